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

run() {
  ffmpeg -hide_banner -loglevel error -threads 1 -filter_threads 1 \
    -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -i "$work/in.raw" \
    -vf scale=1280:720 -threads 1 -q:v 5 -f mjpeg -y /dev/null
}
run # warm the page cache
times=()
for _ in 1 2 3; do
  start=$(date +%s%N)
  run
  end=$(date +%s%N)
  times+=($((end - start)))
done
python3 -c 'import sys; f=int(sys.argv[1]); t=min(map(int, sys.argv[2:])); print(f"ffmpeg uyvy422 1920x1080 -> 1280x720 mjpeg q:v 5, 1 thread: {t/1e6/f:.2f} ms/frame (best of 3, {f} frames)")' "$frames" "${times[@]}"
