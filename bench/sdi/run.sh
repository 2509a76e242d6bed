#!/usr/bin/env bash
# Runs the SDI benchmark on a display of its own (1920x1080, like the demo's), with the load
# average beside it: a web page that redraws all its pixels each frame, one that redraws a band,
# and a Qt window without the web engine that draws what the first one draws.   bash bench/sdi/run.sh [build-dir] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
seconds=${2:-10}
if [[ $(id -u) -eq 0 ]]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
  export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox"
fi
# No GPU under Xvfb: Qt Quick's software backend, as the run script sets it.
export QT_QUICK_BACKEND=${QT_QUICK_BACKEND:-software}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for page in full light native; do
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$build/bench/sdi/qx_bench_sdi" "$seconds" "$page"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
