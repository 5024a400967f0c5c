#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configure (once) and build into DIR with Ninja.
set -euo pipefail
dir=$1; shift
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
fi
cmake --build "$dir" -j"$(nproc)"
