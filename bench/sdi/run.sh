#!/usr/bin/env bash
# Runs the SDI benchmark on a display of its own (1920x1080, like the demo's), with the load
# average beside it: a web page that redraws all its pixels each frame, copied by X11 capture from
# a window on the display ("full") and drawn offscreen ("offscreen", the screens' path), then the
# X11 capture of a page that redraws a band and of a Qt window without the web engine; last, the
# offscreen page under GNOME's compositor (mutter, headless) on Qt's Wayland platform, where mutter
# is installed.   bash bench/sdi/run.sh [build-dir] [seconds]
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
bench=$build/bench/sdi/qx_bench_sdi
# The first X display number tried (xvfb-run's own default, 99, unless given).
server_num=${QX_BENCH_SERVER_NUM:-99}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for page in full offscreen full offscreen light native; do
  xvfb-run -a -n "$server_num" -s "-screen 0 1920x1080x24 -noreset" "$bench" "$seconds" "$page"
done
if command -v mutter >/dev/null; then
  runtime=$(mktemp -d)
  socket=qx-bench-sdi-$$
  # Its own session bus and process group, ended with the run.
  setsid env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" dbus-run-session -- \
    mutter --headless --wayland --no-x11 --wayland-display "$socket" --virtual-monitor 1920x1080 \
    >"$runtime/mutter.log" 2>&1 &
  mutter_pid=$!
  for _ in $(seq 100); do [[ -S $runtime/$socket ]] && break; sleep 0.1; done
  echo "under mutter --headless (Wayland):"
  env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland \
    "$bench" "$seconds" offscreen || true
  kill -TERM -- "-$mutter_pid" 2>/dev/null || true
  wait "$mutter_pid" 2>/dev/null || true
  rm -rf --one-file-system "$runtime"
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
