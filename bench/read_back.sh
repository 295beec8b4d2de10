#!/usr/bin/env bash
# What an output that appears whole or not at all costs: the read-back of a finished one-minute
# output in each kind of container (its header's duration and its last packets; MPEG program
# and transport streams by their last packets; raw sound by all of its packets), and a copy of a
# one-minute file written under its own name against one written under a hidden name, read
# back and renamed: into a new name, and over the output of the run before.
#
#   bash bench/read_back.sh [build-dir]
#
# RUNS (default 9): runs of each figure, whose median is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build-bench}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -DVARNOSK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target read_back_bench -j"${JOBS:-2}" >/dev/null

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
src="-f lavfi -i testsrc2=size=1280x720:rate=25:duration=60 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 -ac 2"
# shellcheck disable=SC2086
ff $src -c:v libx264 -preset ultrafast -b:v 2M -pix_fmt yuv420p -c:a aac "$WORK/h264-aac.mp4"
ff -i "$WORK/h264-aac.mp4" -c copy "$WORK/h264-aac.mkv"
ff -i "$WORK/h264-aac.mp4" -c copy "$WORK/h264-aac.ts"
# shellcheck disable=SC2086
ff $src -c:v mpeg4 -q:v 4 -c:a libmp3lame "$WORK/mpeg4-mp3.avi"
# shellcheck disable=SC2086
ff $src -c:v mpeg2video -b:v 4M -c:a mp2 -f dvd "$WORK/dvd.vob"
# shellcheck disable=SC2086
ff $src -c:v wmv2 -b:v 2M -c:a wmav2 "$WORK/wmv2.wmv"
ff -i "$WORK/h264-aac.mp4" -vn -c:a copy "$WORK/aac.aac"
ff -i "$WORK/h264-aac.mp4" -vn -c:a libmp3lame "$WORK/sound.mp3"
ff -i "$WORK/h264-aac.mp4" -vn -c:a flac "$WORK/sound.flac"
ff -i "$WORK/h264-aac.mp4" -t 10 -vf fps=10,scale=320:-1 "$WORK/ten-seconds.gif"

echo "read-back of a finished one-minute output (1280x720, 25 fps, stereo 48 kHz), median of ${RUNS:-9}:"
"$BUILD_DIR/bench/read_back_bench" "$WORK"/*.mp4 "$WORK"/*.mkv "$WORK"/*.ts "$WORK"/*.avi \
  "$WORK"/*.vob "$WORK"/*.wmv "$WORK"/*.aac "$WORK"/*.mp3 "$WORK"/*.flac "$WORK"/*.gif
echo
"$BUILD_DIR/bench/read_back_bench" --copy "$WORK/h264-aac.mp4"
