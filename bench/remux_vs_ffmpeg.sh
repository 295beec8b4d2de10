#!/usr/bin/env bash
# Copying streams instead of encoding them, on one generated 60 s, 1280x720, 25 fps Matroska
# clip of H.264 and AAC: `varnosk --batch --remux mp4` against `ffmpeg -c copy` into MP4, and,
# for scale, the same clip through the H.264 format 303 at the source's size and frame rate,
# once copied (its streams fit) and once with --reencode. Medians of RUNS runs (default 5) of
# wall time, CPU time (user + system, children included) and peak resident memory; the load
# average before and after is printed too: other work on the machine skews the figures.
#
#   bash bench/remux_vs_ffmpeg.sh [build-dir]
#
# VARNOSK=/path/to/varnosk measures that program instead of building one.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build-bench}
RUNS=${RUNS:-5}
DURATION=${DURATION:-60}
# shellcheck source=bench/varnosk_setup.sh
source bench/varnosk_setup.sh
CLIP="$WORK/clip.mkv"
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i testsrc2=size=1280x720:rate=25:duration=$DURATION \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=$DURATION \
  -ac 2 -c:v libx264 -preset veryfast -b:v 1000k -pix_fmt yuv420p -c:a aac -b:a 96k \
  -shortest "$CLIP"

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# measure NAME COMMAND...: RUNS runs, medians of wall, cpu, rss.
measure() {
  local name=$1
  shift
  local out="$WORK/$name.txt"
  : >"$out"
  for _ in $(seq "$RUNS"); do python3 bench/measure.py "$@" >>"$out"; done
  printf '%-34s wall %6.2f s  cpu %6.2f s  rss %7d kB\n' "$name" \
    "$(cut -d' ' -f1 "$out" | median)" "$(cut -d' ' -f2 "$out" | median)" \
    "$(cut -d' ' -f3 "$out" | median)"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "clip: $(du -h "$CLIP" | cut -f1), ${DURATION} s 1280x720 H.264 + AAC in Matroska; $RUNS runs"
measure "varnosk --remux mp4" "$VARNOSK" --batch --remux mp4 --overwrite --out "$WORK/out" "$CLIP"
measure "ffmpeg -c copy" ffmpeg -hide_banner -nostdin -y -i "$CLIP" -map 0 -c copy \
  "$WORK/ffmpeg.mp4"
measure "varnosk --format 303 (copied)" "$VARNOSK" --batch --format 303 --options 000410000005 \
  --overwrite --out "$WORK/out" "$CLIP"
RUNS=1 measure "varnosk --format 303 --reencode" "$VARNOSK" --batch --format 303 \
  --options 000410000005 --reencode --overwrite --out "$WORK/out" "$CLIP"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
