#!/usr/bin/env bash
# Verification speed of the updater's bundle check beside sha256sum over the same files, for the
# app bundle as built and a synthetic 200 MB bundle of 2,000 files, and the longest main-thread
# gap while an installation runs. Everything in a temporary folder, removed at the end.
#   bash bench/update/run.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
bench=$build/bench/update/qx_bench_update
work=$(mktemp -d /tmp/qx-bench-update-XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "load: $(uptime)"

reference() { # sha256sum over every file of the bundle, three runs, best and mean
  local dir=$1 bytes best=999 sum=0 t
  bytes=$(find "$dir" -type f -not -path '*/_CodeSignature/*' -printf '%s\n' | awk '{s+=$1} END {print s}')
  for _ in 1 2 3; do
    t=$( { /usr/bin/time -f %e bash -c "cd '$dir' && find . -type f -not -path '*/_CodeSignature/*' -print0 | xargs -0 sha256sum >/dev/null"; } 2>&1 )
    best=$(awk -v a="$best" -v b="$t" 'BEGIN {print (b < a) ? b : a}')
    sum=$(awk -v a="$sum" -v b="$t" 'BEGIN {print a + b}')
  done
  awk -v b="$bytes" -v best="$best" -v sum="$sum" \
    'BEGIN {printf "sha256sum: %d bytes; best %.3f s (%.0f MB/s), mean %.3f s (%.0f MB/s) over 3 runs\n", b, best, b/1e6/best, sum/3, b/1e6/(sum/3)}'
}

echo "== the app bundle as built"
cp -a "$build/Quorvix.app" "$work/App.app"
"$bench" verify "$work/App.app" 5
reference "$work/App.app"

echo "== synthetic: 200 MB in 2,000 files"
"$bench" synthetic "$work/Synthetic.app" >/dev/null
cat "$work/Synthetic.app"/Contents/Resources/*/* >/dev/null # both start from a warm cache
"$bench" verify "$work/Synthetic.app" 3
reference "$work/Synthetic.app"

echo "== main thread during an installation (the synthetic bundle)"
for _ in 1 2 3; do QX_SOURCE_DIR=$root "$bench" gap "$work/Synthetic.app"; done
echo "load: $(uptime)"
