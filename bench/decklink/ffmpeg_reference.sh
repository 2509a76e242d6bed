#!/usr/bin/env bash
# Reference for the input frame path: ffmpeg turning raw 1920x1080 UYVY frames into 1280x720
# Motion-JPEG on one thread (about quality 0.6: -q:v 5), the same work QXDeckLinkInput does per
# encoded frame. Prints milliseconds per frame. Usage: ffmpeg_reference.sh [frames]
set -euo pipefail
frames=${1:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Moving colour bars as raw 4:2:2 input, made once and kept in memory (tmpfs where /tmp is one).
ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=60" -frames:v "$frames" \
  -pix_fmt uyvy422 -f rawvideo -y "$work/in.raw"

# Times three runs and keeps the best: wall-clock and CPU (user + system) time per frame. On a
# busy machine the CPU figure is the one to compare with the benchmark's CPU column.
python3 - "$work/in.raw" "$frames" <<'PY'
import resource, subprocess, sys, time
raw, frames = sys.argv[1], int(sys.argv[2])
cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", "1", "-filter_threads", "1",
       "-f", "rawvideo", "-pix_fmt", "uyvy422", "-s", "1920x1080", "-i", raw,
       "-vf", "scale=1280:720", "-threads", "1", "-q:v", "5", "-f", "mjpeg", "-y", "/dev/null"]
subprocess.run(cmd, check=True)  # warm the page cache
best_wall = best_cpu = None
for _ in range(3):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    subprocess.run(cmd, check=True)
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    best_wall = wall if best_wall is None else min(best_wall, wall)
    best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
print(f"ffmpeg uyvy422 1920x1080 -> 1280x720 mjpeg (-q:v 5, 1 thread), {frames} frames, best of 3: "
      f"{best_wall * 1000 / frames:.2f} ms/frame wall, {best_cpu * 1000 / frames:.2f} ms/frame CPU")
PY
