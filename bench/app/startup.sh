#!/usr/bin/env bash
# Start-up to status item shown, idle CPU and resident memory of Quorvix before the dashboard is
# first opened, beside the same figures of a reference X client (xmessage) measured in the same
# run. Runs in its own Xvfb with a tray host (trayer) when one is installed, in a temporary home
# folder (never the user's).
#   bash bench/app/startup.sh [build-dir]       (QX_BENCH_IDLE_S=60 sets the idle window)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
app=$build/src/app/quorvix
idle=${QX_BENCH_IDLE_S:-60}

if [[ -z ${QX_BENCH_INNER:-} ]]; then
  exec env QX_BENCH_INNER=1 xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$build"
fi

home=$(mktemp -d /tmp/qx-bench-home-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share
unset XDG_RUNTIME_DIR
mkdir -p "$XDG_CONFIG_HOME/Quorvix"
# A dashboard-only computer that has just updated: nothing opens but the status item.
# Its update check goes to a closed loopback port, never to the real service.
printf '[General]\nafterUpdate=true\ndashboardBase=http://127.0.0.1:9\n' >"$XDG_CONFIG_HOME/Quorvix/Quorvix.conf"

tray=none
if command -v trayer >/dev/null; then
  trayer --edge top --align right --widthtype request --height 24 --transparent false --tint 0xdddddd &
  for _ in $(seq 100); do xwininfo -root -tree | grep -q '"panel"' && break; sleep 0.05; done
  tray=trayer
fi

now_ns() { date +%s%N; }
# Waits until a top-level or embedded window of the given name exists; prints the elapsed ms.
wait_window() {
  local pattern=$1 t0=$2
  for _ in $(seq 2000); do
    if xwininfo -root -tree | grep -q -- "$pattern"; then
      echo $((($(now_ns) - t0) / 1000000)); return 0
    fi
    sleep 0.005
  done
  echo "timeout"; return 1
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_mb() { awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

measure() {
  local name=$1 pattern=$2; shift 2
  local t0 pid ms a b
  t0=$(now_ns)
  "$@" >/dev/null 2>&1 &
  pid=$!
  ms=$(wait_window "$pattern" "$t0")
  sleep 2
  a=$(cpu_ticks "$pid")
  sleep "$idle"
  b=$(cpu_ticks "$pid")
  local hz; hz=$(getconf CLK_TCK)
  local cpu; cpu=$(awk -v d=$((b - a)) -v hz="$hz" -v s="$idle" 'BEGIN {printf "%.3f", 100 * d / hz / s}')
  local web; web=$(pgrep -P "$pid" -c QtWebEngineProc || true)
  printf '%-10s start-up %6s ms   idle CPU %6s %% of a core over %ss   RSS %6s MB   web-engine processes %s\n' \
    "$name" "$ms" "$cpu" "$idle" "$(rss_mb "$pid")" "${web:-0}"
  kill "$pid"; wait "$pid" 2>/dev/null || true
}

echo "tray host: $tray"
measure quorvix '"Quorvix' "$app"
measure xmessage '"xmessage"' xmessage -geometry 200x50+10+10 "reference"
