#!/usr/bin/env bash
# The same two timings done by a plain shell supervisor, as a reference for qx_bench_helper:
#   cycle:   a helper shell is killed; the supervisor loop waits 2 s, then 5 s, and starts it again
#   stopnow: SIGTERM to a group that ignores it, 30 checks 100 ms apart, then SIGKILL
# Prints one line per iteration, in milliseconds. Usage: bench/helper/reference.sh [iterations]
set -u
n=${1:-3}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
now() { date +%s%N; }

for i in $(seq "$n"); do
  # Supervisor: start, wait for the end, 2 s grace, 5 s retry, start again (record the time).
  (
    setsid zsh -c 'exec sleep 600' & echo $! > "$dir/pid1"; wait
    sleep 2; sleep 5
    now > "$dir/respawn"
    setsid zsh -c 'exec sleep 600' & echo $! > "$dir/pid2"
  ) &
  sup=$!
  while [ ! -s "$dir/pid1" ]; do sleep 0.01; done
  sleep 0.2
  t0=$(now); kill -KILL "$(cat "$dir/pid1")"
  wait "$sup"
  t1=$(cat "$dir/respawn")
  kill -KILL "$(cat "$dir/pid2")" 2>/dev/null
  rm -f "$dir"/pid1 "$dir"/pid2 "$dir"/respawn
  echo "cycle $(( (t1 - t0) / 1000000 ))"
done

for i in $(seq "$n"); do
  setsid zsh -c "trap '' TERM; ( trap '' TERM; exec sleep 600 ) & sleep 600" &
  pg=$!
  sleep 0.3
  t0=$(now)
  kill -TERM -- "-$pg"
  for c in $(seq 30); do kill -0 -- "-$pg" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$pg" 2>/dev/null
  t1=$(now)
  wait "$pg" 2>/dev/null
  echo "stopnow $(( (t1 - t0) / 1000000 ))"
done
