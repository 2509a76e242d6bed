#!/usr/bin/env bash
# The release bundle's figures, in one run:
#   1. its size unpacked and zipped (the zip the updater downloads);
#   2. start to first menu (the status item shown with its menu: the stand-in window, as there is
#      no tray here) from the bundle, moved to a folder with spaces in its path, beside the same
#      build run from the build tree, alternating, on one Xvfb, in a temporary home;
#   3. the real updater installing the bundle (download from the stand-in service, unpacking, every
#      check, the swap started: qx_bench_update gap), and its signature check alone beside
#      sha256sum over the same files.
#   bash bench/release/measure.sh [build-dir] [bundle]   (QX_BENCH_RUNS=5 start-ups of each)
# The bundle defaults to build/release-test/Quorvix.app (made by the release tests' first step,
# or: bash scripts/release/bundle.sh build build/release-test/Quorvix.app).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bundle=${2:-$build/release-test/Quorvix.app}
runs=${QX_BENCH_RUNS:-5}
[[ -x $bundle/Contents/MacOS/quorvix ]] || { echo "no bundle at $bundle" >&2; exit 1; }

if [[ -z ${QX_BENCH_INNER:-} ]]; then
  exec env QX_BENCH_INNER=1 xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$0" "$build" "$bundle"
fi

work=$(mktemp -d /tmp/qx-bench-release-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
echo "load: $(uptime)"

echo "== size"
mkdir -p "$work/My Apps"
cp -a "$bundle" "$work/My Apps/Quorvix.app"
python3 "$root/scripts/release/zip_bundle.py" "$work/My Apps/Quorvix.app" "$work/Quorvix.zip"
unpacked=$(du -sb "$work/My Apps/Quorvix.app" | cut -f1)
files=$(find "$work/My Apps/Quorvix.app" -type f | wc -l)
zipped=$(stat -c %s "$work/Quorvix.zip")
awk -v u="$unpacked" -v z="$zipped" -v f="$files" \
  'BEGIN {printf "bundle: %.1f MB unpacked in %d files, %.1f MB zipped (%.0f%%)\n", u/1e6, f, z/1e6, 100*z/u}'

echo "== start to first menu (median and best of $runs, ms)"
home=$work/home
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share
unset XDG_RUNTIME_DIR
now_ns() { date +%s%N; }
start_once() { # program → ms until the stand-in window with its menu button exists
  local t0 pid ms=timeout
  rm -rf "$home"; mkdir -p "$XDG_CONFIG_HOME/Quorvix"
  # Dashboard-only and just updated: nothing opens but the status item; the update check goes to
  # a closed loopback port.
  printf '[General]\nafterUpdate=true\nstayPut=true\ndashboardBase=http://127.0.0.1:9\n' >"$XDG_CONFIG_HOME/Quorvix/Quorvix.conf"
  t0=$(now_ns)
  "$1" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 4000); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"Quorvix": ("quorvix"'; then ms=$((($(now_ns) - t0) / 1000000)); break; fi
    sleep 0.005
  done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  echo "$ms"
}
stats() { sort -n | awk '{a[NR]=$1} END {printf "median %d, best %d (runs: %d)", a[int((NR+1)/2)], a[1], NR}'; }
start_once "$work/My Apps/Quorvix.app/Contents/MacOS/quorvix" >/dev/null # warm the page cache once each
start_once "$build/src/app/quorvix" >/dev/null
: >"$work/bundle.ms"; : >"$work/tree.ms"
for _ in $(seq "$runs"); do
  start_once "$work/My Apps/Quorvix.app/Contents/MacOS/quorvix" >>"$work/bundle.ms"
  start_once "$build/src/app/quorvix" >>"$work/tree.ms"
done
echo "bundle (its own Qt):        $(stats <"$work/bundle.ms")   [$(tr '\n' ' ' <"$work/bundle.ms")]"
echo "build tree (system Qt):     $(stats <"$work/tree.ms")   [$(tr '\n' ' ' <"$work/tree.ms")]"

echo "== update: the real updater installs the bundle"
bench=$build/bench/update/qx_bench_update
if [[ -x $bench ]]; then
  QX_SOURCE_DIR=$root "$bench" gap "$work/My Apps/Quorvix.app"
  cp -a "$work/My Apps/Quorvix.app" "$work/Check.app"
  "$bench" verify "$work/Check.app" 3
  best=999
  for _ in 1 2 3; do
    t=$( { /usr/bin/time -f %e bash -c "cd '$work/Check.app' && find . -type f -not -path '*/_CodeSignature/*' -print0 | xargs -0 sha256sum >/dev/null"; } 2>&1 )
    best=$(awk -v a="$best" -v b="$t" 'BEGIN {print (b < a) ? b : a}')
  done
  bytes=$(find "$work/Check.app" -type f -not -path '*/_CodeSignature/*' -printf '%s\n' | awk '{s+=$1} END {print s}')
  awk -v b="$bytes" -v t="$best" 'BEGIN {printf "sha256sum over the same files: best of 3 %.3f s (%.0f MB/s)\n", t, b/1e6/t}'
else
  echo "(build $bench for the update figures: cmake --build build --target qx_bench_update)"
fi
echo "load: $(uptime)"
