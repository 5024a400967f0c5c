#!/usr/bin/env bash
# fidelity.sh TVL DOC... : exports each document as a PDF, draws every page
# with mutool at 96 and 300 dpi, renders every page with `tvl export --png`
# (the pixels of `tvl render`) at the same resolution, and prints the mean
# absolute difference per page (0-255, over the three channels), then the
# worst page per document and resolution. Not run by ctest: a sweep over the
# long sample at 300 dpi takes minutes.
#
# mutool draws at exactly the resolution the renderer uses: the renderer
# turns a dpi into a whole scale (scale/128 pixels per page unit), so the
# PDF is drawn at scale x page resolution / 128 dpi and both pictures have
# the same geometry.
#   bash tests/export/fidelity.sh build/tools/tvl build/samples/handbook.tvl build/samples/long.tvl
set -euo pipefail
tvl=$1; shift
work=$(mktemp -d /tmp/tvl_fidelity_XXXXXX)
trap 'rm -rf "$work"' EXIT
for doc in "$@"; do
  name=$(basename "$doc" .tvl)
  "$tvl" export "$doc" -o "$work/$name.pdf"
  res=$("$tvl" dump "$doc" --page 1 --json | python3 -c 'import json,sys; print(json.load(sys.stdin)["resX"])')
  for dpi in 96 300; do
    scale=$(python3 -c "print(round($dpi*128/$res))")
    exact=$(python3 -c "print($scale*$res/128)")
    mkdir -p "$work/$name-$dpi-tvl" "$work/$name-$dpi-pdf"
    "$tvl" export "$doc" --png "$work/$name-$dpi-tvl" --dpi "$dpi" 2>/dev/null
    mutool draw -q -r "$exact" -c rgb -o "$work/$name-$dpi-pdf/page-%03d.png" "$work/$name.pdf" 2>/dev/null
    worst=0; worstPage=0
    for a in "$work/$name-$dpi-tvl"/page-*.png; do
      b="$work/$name-$dpi-pdf/$(basename "$a")"
      # Compare over the area both pictures have (they may differ by a row).
      size=$(identify -format '%w %h\n' "$a" "$b" | awk 'NR==1{w=$1;h=$2} NR==2{if($1<w)w=$1; if($2<h)h=$2} END{print w"x"h"+0+0"}')
      convert "$a" -crop "$size" +repage "$work/a.ppm"
      convert "$b" -crop "$size" +repage "$work/b.ppm"
      mae=$(compare -metric MAE "$work/a.ppm" "$work/b.ppm" null: 2>&1 | sed -E 's/.*\(([0-9.e-]+)\).*/\1/' || true)
      diff=$(python3 -c "print(f'{float(\"$mae\")*255:.3f}')")
      page=$(basename "$a" .png | sed 's/page-0*//')
      echo "$name $dpi dpi page $page: $diff"
      if python3 -c "import sys; sys.exit(0 if $diff > $worst else 1)"; then worst=$diff; worstPage=$page; fi
    done
    echo "== $name $dpi dpi: worst page $worstPage, mean absolute difference $worst"
  done
done
