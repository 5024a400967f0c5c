#!/usr/bin/env bash
# Builds every libFuzzer target with clang into build-fuzz, writes the seed
# corpora, then runs each fuzz_* target for FUZZ_SECONDS (default 30) seconds.
# Corpora grow in build-fuzz/corpus/<name>; crashes land in
# build-fuzz/artifacts/. Exits 1 when any target finds a crash, leak or timeout.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
dir=build-fuzz

if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTVL_BUILD_FUZZ=ON -DTVL_BUILD_SHELL=OFF -DTVL_BUILD_BENCH=OFF >/dev/null
fi
# Only the fuzz targets and the seed generator: the rest of the tree is not needed here.
targets=(tvl_fuzz_seeds)
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  [ "$name" = seeds ] || targets+=("fuzz_$name")
done
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"

seeds=$dir/seeds
rm -rf "$seeds"
mkdir -p "$seeds" "$dir/corpus" "$dir/artifacts"
"$dir/fuzz/tvl_fuzz_seeds" "$seeds" samples

status=0
found=0
for bin in "$dir"/fuzz/fuzz_*; do
  [ -f "$bin" ] && [ -x "$bin" ] || continue
  found=1
  name=${bin##*/fuzz_}
  corpus=$dir/corpus/$name
  mkdir -p "$corpus"
  inputs=("$corpus")
  if [ -d "$seeds/$name" ]; then inputs+=("$seeds/$name"); fi
  log=$dir/fuzz-$name.log
  if "$bin" "${inputs[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -timeout=10 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz_$name: clean, ${runs:-?} executions in ${seconds}s"
  else
    echo "fuzz_$name: FAILED (log: $log)"
    tail -n 60 "$log"
    status=1
  fi
done
if [ "$found" = 0 ]; then
  echo "no fuzz targets were built" >&2
  exit 1
fi
exit "$status"
