#!/usr/bin/env bash
# Runs every test on this machine, installing what is missing first:
#   1. the whole suite (unit, process, socket, window and web-view tests) under Xvfb;
#   2. the same suite built with AddressSanitizer + UndefinedBehaviorSanitizer, web-view tests
#      aside (the web engine is not built for the sanitizers);
#   3. each libFuzzer target for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh

jobs=$(nproc)
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox"

echo "== build (RelWithDebInfo)"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests"
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir build --output-on-failure -j"$jobs"

echo "== build (ASan + UBSan)"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON -DQX_BENCH=OFF -DQX_WEBENGINE=OFF
echo "== tests (ASan + UBSan)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:suppressions=$root/tests/support/asan.supp
export LSAN_OPTIONS=suppressions=$root/tests/support/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE webengine

echo "== fuzz (bounded)"
CC=clang CXX=clang++ bash scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_SANITIZE=ON \
  -DQX_FUZZ=ON -DQX_TESTS=OFF -DQX_BENCH=OFF -DQX_WEBENGINE=OFF
shopt -s nullglob
for target in build-fuzz/fuzz/*/qx_fuzz_*; do
  [[ -x $target ]] || continue
  name=$(basename "$target")
  corpus=$(find fuzz -type d -path "*/corpus/$name" | head -n1)
  work=$(mktemp -d)
  [[ -n $corpus ]] && cp -r "$corpus"/. "$work"/
  echo "-- $name"
  "$target" -max_total_time="${QX_FUZZ_SECONDS:-30}" -print_final_stats=1 "$work" 2>&1 | tail -n 12
  rm -rf "$work"
done
echo "== all tests passed"
