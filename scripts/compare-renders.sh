#!/usr/bin/env bash
# compare-renders.sh: proves that a change leaves every rendered pixel alone.
#
#   scripts/compare-renders.sh save DIR [BUILD]   render every page of the samples into DIR
#   scripts/compare-renders.sh compare DIR1 DIR2  cmp every PNG of DIR1 with DIR2's
#
# `save` renders each page of every build/samples/*.tvl (or BUILD/samples) at
# 96 and 300 dpi (or the resolutions in TVL_COMPARE_DPIS, e.g. "96 112 300")
# in 24, 8 and 1 bits with BUILD/tools/tvl (default: build),
# two renders at a time. Render once before the change (from a build of the
# old state), once after, then compare. Not part of CI: it takes minutes.
# `compare` compares the decoded pixels where the files differ (a change of
# PNG encoding changes the bytes, not the pixels): it needs pngtopnm (Debian's
# netpbm).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
  save)
    out=${2:?usage: compare-renders.sh save DIR [BUILD]}
    build=${3:-build}
    tvl=$build/tools/tvl
    [ -x "$tvl" ] || { echo "no $tvl: build first" >&2; exit 2; }
    mkdir -p "$out"
    jobs=$(mktemp)
    trap 'rm -f "$jobs"' EXIT
    for doc in "$build"/samples/*.tvl; do
      name=$(basename "$doc" .tvl)
      pages=$("$tvl" info --json "$doc" | sed -n 's/.*"pageCount": *\([0-9]*\).*/\1/p')
      [ -n "$pages" ] || { echo "no page count for $doc" >&2; exit 1; }
      for ((p = 1; p <= pages; ++p)); do
        for dpi in ${TVL_COMPARE_DPIS:-96 300}; do
          for bpp in 24 8 1; do
            printf '%s\0%s\0%s\0%s\0%s\0' "$doc" "$p" "$dpi" "$bpp" \
              "$out/$name-p$p-d$dpi-b$bpp.png" >>"$jobs"
          done
        done
      done
    done
    export tvl
    xargs -0 -n5 -P2 sh -c '"$tvl" render "$0" --page "$1" --dpi "$2" --bpp "$3" -o "$4"' <"$jobs"
    echo "$(find "$out" -name '*.png' | wc -l) PNGs in $out"
    ;;
  compare)
    a=${2:?usage: compare-renders.sh compare DIR1 DIR2}
    b=${3:?usage: compare-renders.sh compare DIR1 DIR2}
    total=0 differ=0 missing=0
    while IFS= read -r -d '' f; do
      name=$(basename "$f")
      total=$((total + 1))
      if [ ! -f "$b/$name" ]; then
        echo "missing: $b/$name"
        missing=$((missing + 1))
      elif ! cmp -s "$f" "$b/$name" && ! cmp -s <(pngtopnm "$f") <(pngtopnm "$b/$name"); then
        echo "differs: $name"
        differ=$((differ + 1))
      fi
    done < <(find "$a" -name '*.png' -print0 | sort -z)
    extra=$(comm -13 <(cd "$a" && ls | sort) <(cd "$b" && ls | sort) | wc -l)
    echo "$total compared, $differ differ, $missing missing, $extra only in $b"
    [ "$total" -gt 0 ] && [ "$differ" -eq 0 ] && [ "$missing" -eq 0 ] && [ "$extra" -eq 0 ]
    ;;
  *)
    echo "usage: compare-renders.sh save DIR [BUILD] | compare DIR1 DIR2" >&2
    exit 2
    ;;
esac
