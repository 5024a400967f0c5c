#!/usr/bin/env bash
# check-layers.sh [SOURCE_DIR] [AREA...]: fails when an include breaks the
# engine's stack of areas.
#
# The areas are given bottom up (default: the order below, which
# engine/CMakeLists.txt passes in from its own list). A file in engine/AREA may
# include only headers of AREA itself or of the areas below it: never one
# above (upward) or one of another area that is not below (sideways), and
# nothing outside the engine. The shell may include only the headers of
# engine/services, and the headers those include directly (the types that the
# services' functions take and return): nothing that lets it reach around the
# front door.
#
# Inside an area, the modules named in `modules` below stack the same way
# (first = lowest): the rasterizer's filler must not reach back up into image
# drawing or rendering. Names joined by | are the files of one module, on one
# level. Modules not named there are free within their area.
#
# A header named in `private` below belongs to its area's own .cpp files:
# no header (whose includers would inherit it) and no other area includes it.
#
# Every offending line is printed as FILE:LINE: include "X" (why); the exit
# status is 1 when there is one. Runs in CI as the ctest test `layers`.
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/.." && pwd)}
shift || true
if [ $# -gt 0 ]; then
  areas=("$@")
else
  areas=(platform container loading content text reflow raster print services)
fi

declare -A rank
for i in "${!areas[@]}"; do rank[${areas[$i]}]=$i; done

# Module stacks inside an area, bottom up.
declare -A modules=(
  [raster]="context shapefill|fillstate|outlinecache|fillaccum|fillpaint images render"
)
declare -A mrank
for area in "${!modules[@]}"; do
  i=0
  for level in ${modules[$area]}; do
    for m in ${level//|/ }; do mrank[$area/$m]=$i; done
    i=$((i + 1))
  done
done

# Private headers and the area whose .cpp files alone may include them.
declare -A private=(
  [raster/fillstate.h]=raster
)

bad=0
report() {
  echo "$1"
  bad=1
}

# Prints FILE<TAB>LINE<TAB>HEADER for every #include "..." or <...> of the files given.
includes() {
  awk '
    match($0, /^[ \t]*#[ \t]*include[ \t]*["<][^">]+[">]/) {
      h = substr($0, RSTART, RLENGTH)
      sub(/^[^"<]*["<]/, "", h)
      sub(/[">]$/, "", h)
      print FILENAME "\t" FNR "\t" h
    }' "$@"
}

# ---- the engine ---------------------------------------------------------------
while IFS= read -r dir; do
  area=$(basename "$dir")
  if [ -z "${rank[$area]+x}" ]; then
    report "engine/$area: an area that is not in the stack (add it to the list in engine/CMakeLists.txt)"
    continue
  fi
  mapfile -t files < <(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
  [ ${#files[@]} -gt 0 ] || continue
  while IFS=$'\t' read -r file line header; do
    case "$header" in
      */*) ;;
      *) continue ;;  # a system or library header (<cstdint>, <zlib.h>, <jpeglib.h>)
    esac
    to=${header%%/*}
    rel=${file#"$src"/}
    if [ -n "${private[$header]+x}" ] && { [ "${private[$header]}" != "$area" ] || [ "${file%.cpp}" = "$file" ]; }; then
      report "$rel:$line: include \"$header\" (private to the .cpp files of engine/${private[$header]})"
    fi
    if [ -z "${rank[$to]+x}" ]; then
      # Paths such as <sys/types.h> name no engine area and no project folder.
      if [ -d "$src/$to" ] || [ -d "$src/tools/$to" ] || [ -d "$src/shell/$to" ]; then
        report "$rel:$line: include \"$header\" (the engine uses nothing outside engine/)"
      fi
    elif [ "${rank[$to]}" -gt "${rank[$area]}" ]; then
      report "$rel:$line: include \"$header\" ($area may not use $to, which lies above it)"
    elif [ "$to" = "$area" ]; then
      from=$(basename "${file%.*}")
      target=$(basename "${header%.*}")
      if [ -n "${mrank[$area/$from]+x}" ] && [ -n "${mrank[$area/$target]+x}" ] &&
        [ "${mrank[$area/$target]}" -gt "${mrank[$area/$from]}" ]; then
        report "$rel:$line: include \"$header\" ($area/$from may not use $area/$target, which lies above it)"
      fi
    fi
  done < <(includes "${files[@]}")
done < <(find "$src/engine" -mindepth 1 -maxdepth 1 -type d | sort)

# ---- the shell ----------------------------------------------------------------
if [ -d "$src/shell" ]; then
  declare -A allowed
  mapfile -t front < <(find "$src/engine/services" -type f -name '*.h' | sort)
  for f in "${front[@]}"; do allowed["services/$(basename "$f")"]=1; done
  if [ ${#front[@]} -gt 0 ]; then
    while IFS=$'\t' read -r _ _ header; do allowed[$header]=1; done < <(includes "${front[@]}")
  fi
  mapfile -t files < <(find "$src/shell" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
  if [ ${#files[@]} -gt 0 ]; then
    while IFS=$'\t' read -r file line header; do
      to=${header%%/*}
      [ -n "${rank[$to]+x}" ] || continue
      [ "$header" != "$to" ] || continue
      # shell/print is the shell's own folder beside engine/print: its
      # headers are the shell's, as long as no engine header has the name.
      if [ -f "$src/shell/$header" ]; then
        if [ -f "$src/engine/$header" ]; then
          report "${file#"$src"/}:$line: include \"$header\" (names a header of both the shell and the engine)"
        fi
        continue
      fi
      if [ -z "${allowed[$header]+x}" ]; then
        report "${file#"$src"/}:$line: include \"$header\" (the shell talks to the engine through engine/services only)"
      fi
    done < <(includes "${files[@]}")
  fi
fi

if [ "$bad" -ne 0 ]; then
  echo "check-layers: includes above break the engine's stack (${areas[*]}, bottom up)"
  exit 1
fi
echo "check-layers: every include keeps to the stack (${areas[*]}, bottom up)"
