#!/usr/bin/env bash
# Runs every screens benchmark, each mode in a fresh process, with the load average beside them.
#   bash bench/screens/run.sh [build-dir] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
rounds=${2:-5}
bench=$build/bench/screens/qx_bench_screens
if [[ $(id -u) -eq 0 ]]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
  export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox"
fi
# No GPU under Xvfb: Qt Quick's software backend, as the run script sets it.
export QT_QUICK_BACKEND=${QT_QUICK_BACKEND:-software}
work=$(mktemp -d)
standin_pid=
cleanup() {
  [[ -n $standin_pid ]] && kill "$standin_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
python3 "$root/tools/standin_service.py" --port 0 >"$work/standin.out" 2>/dev/null &
standin_pid=$!
for _ in $(seq 100); do grep -q '^QX-STANDIN ' "$work/standin.out" 2>/dev/null && break; sleep 0.05; done
base=$(sed -n 's/^QX-STANDIN //p' "$work/standin.out")

load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"; }
load
echo "== bridge round trip"
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$bench" roundtrip
load
echo "== first show and memory, first launch (no web profile store yet), $rounds rounds, alternating"
for i in $(seq "$rounds"); do
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$bench" show-minimal "$base"
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$bench" show-app "$base"
done
echo "== first show and memory, later launches (the store made by one run before), $rounds rounds, alternating"
export QX_BENCH_HOME=$work/home
mkdir -p "$QX_BENCH_HOME"
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$bench" show-minimal "$base" >/dev/null 2>&1
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$bench" show-app "$base" >/dev/null 2>&1
for i in $(seq "$rounds"); do
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$bench" show-minimal "$base"
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$bench" show-app "$base"
done
unset QX_BENCH_HOME
load
echo "== unplug to replaced"
xvfb-run -a -s "-screen 0 5760x1080x24 -noreset" "$bench" unplug
load
