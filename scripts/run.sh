#!/usr/bin/env bash
# The main job: install what is missing, build, and open the handbook sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
sample=build/samples/handbook.tvl
if [ -x build/shell/tavinel ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec build/shell/tavinel "$sample"
fi
if [ -x build/shell/tavinel ]; then
  echo "No display: rendering the first page of the handbook to build/handbook-page1.png instead."
fi
if build/tools/tvl help render >/dev/null 2>&1; then
  build/tools/tvl render "$sample" --page 1 --dpi 144 -o build/handbook-page1.png && echo "Wrote build/handbook-page1.png"
fi
build/tools/tvl info "$sample"
