#!/usr/bin/env bash
# The whole test suite: a normal build, then the engine and tools again under
# AddressSanitizer + UndefinedBehaviorSanitizer, then each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

echo "== normal build"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVL_WERROR=ON
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j"$jobs"

echo "== sanitizer build"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTVL_WERROR=ON -DTVL_SANITIZE=ON \
  -DTVL_BUILD_SHELL=OFF -DTVL_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

if [ -f fuzz/run.sh ]; then
  echo "== fuzz targets (brief)"
  FUZZ_SECONDS=${FUZZ_SECONDS:-30} bash fuzz/run.sh
fi
