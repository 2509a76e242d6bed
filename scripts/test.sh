#!/usr/bin/env bash
# Runs every test on this machine, installing what is missing first:
#   1. the whole suite (unit, process, socket, window and web-view tests) under Xvfb;
#   2. the same suite built with AddressSanitizer + UndefinedBehaviorSanitizer, web-view tests
#      aside (the web engine is not built for the sanitizers);
#   3. the tests of the thread-heavy libraries (QX_TSAN_AREAS in tests/CMakeLists.txt) built with
#      ThreadSanitizer;
#   4. each libFuzzer target for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh

# The decimal-comma locale that the locale tests switch to, made once for the whole machine: a
# test process that had to make it itself runs localedef as a child, and a child started from an
# uninstrumented library (Qt) confuses ThreadSanitizer's view of that process.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true
fi

jobs=$(nproc)
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox"

echo "== build (RelWithDebInfo)"
# This build approves the committed test key, with which the tests and the demo sign updates. A
# build configured without QX_UPDATE_APPROVED_KEYS approves none: never ship one configured so.
test_key=$(sed -n 2p tests/update/keys/test-update-signing.pub)
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_UPDATE_APPROVED_KEYS="$test_key"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# Runs one ctest pass, keeping its output for the closing count.
run_ctest() {
  local name=$1; shift
  # A display number of our own, so test runs on one machine don't share (or fight over) :99.
  # -noreset: by default the X server resets whenever its last client leaves, and a test that
  # connects during that reset is refused ("could not connect to display").
  xvfb-run -a -n $((100 + $$ % 400)) -s "-screen 0 1920x1080x24 -noreset" ctest --output-on-failure -j"$jobs" "$@" 2>&1 | tee "$logs/$name.log"
  return "${PIPESTATUS[0]}"
}

echo "== tests"
run_ctest plain --test-dir build -LE release

echo "== release (the bundle and the package in fresh Debian 12 roots, cached in /var/cache/quorvix-test-roots)"
run_ctest release --test-dir build -L release

echo "== build (ASan + UBSan)"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON -DQX_BENCH=OFF -DQX_WEBENGINE=OFF
echo "== tests (ASan + UBSan)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:suppressions=$root/tests/support/asan.supp
export LSAN_OPTIONS=suppressions=$root/tests/support/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_ctest asan --test-dir build-asan -LE webengine

echo "== build (ThreadSanitizer: the tests of the libraries that run threads of their own)"
# Only those tests (label "tsan", target qx_tsan_tests): the others run on the main thread alone.
cmake -S "$root" -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_TSAN=ON -DQX_BENCH=OFF \
  -DQX_WEBENGINE=OFF -DQX_UPDATE_APPROVED_KEYS="$test_key" >/dev/null
cmake --build build-tsan -j"$jobs" --target qx_tsan_tests
echo "== tests (ThreadSanitizer)"
(
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
  # Child processes (the helper, installers, tools) are started after threads exist and exec at
  # once: die_after_fork=0 lets that be.
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$root/tests/support/tsan.supp"
  run_ctest tsan --test-dir build-tsan -L tsan
)

echo "== fuzz (bounded)"
CC=clang CXX=clang++ bash scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_SANITIZE=ON \
  -DQX_FUZZ=ON -DQX_TESTS=OFF -DQX_BENCH=OFF -DQX_WEBENGINE=OFF
shopt -s nullglob
for target in build-fuzz/fuzz/*/qx_fuzz_*; do
  [[ -f $target && -x $target ]] || continue  # skip the autogen folders beside the programs
  name=$(basename "$target")
  corpus=$(find fuzz -type d -path "*/corpus/$name" | head -n1)
  work=$(mktemp -d)
  [[ -n $corpus ]] && cp -r "$corpus"/. "$work"/
  echo "-- $name"
  "$target" -max_total_time="${QX_FUZZ_SECONDS:-30}" -print_final_stats=1 "$work" 2>&1 | tail -n 12
  rm -rf "$work"
done
# One closing line over both passes: ctest prints "N% tests passed, F tests failed out of T".
total=0; failed=0
for log in "$logs"/*.log; do
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1 || true)
  [[ -n $line ]] || continue
  f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$((total + t)); failed=$((failed + f))
done
echo "all test passes done"
echo "$((total - failed)) passed, $failed failed"
