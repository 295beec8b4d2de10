#!/usr/bin/env bash
# Adding a folder of many short files to the main window's list: the files checked one after
# another on the window's thread against the checks on worker threads, alternating, headless.
# For each add: wall time, CPU time, the longest pause of the window (how long an event posted
# to it waited) and the rows added; then the medians of RUNS runs (default 5) of each.
#
#   bash bench/add_files.sh [build-dir]
#
# FILES (default 400) one-second WAV files (mono, 44100 Hz) are made with ffmpeg in a
# temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build-bench}
RUNS=${RUNS:-5}
FILES=${FILES:-400}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -DVARNOSK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target add_files_bench -j"${JOBS:-2}" >/dev/null

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export VARNOSK_HOME="$WORK/home" HOME="$WORK/home" QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
mkdir -p "$VARNOSK_HOME" "$WORK/in"
printf '[Options]\nAfter_Done=3\n' >"$VARNOSK_HOME/option.ini"
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
  -i sine=frequency=440:sample_rate=44100:duration=1 "$WORK/in/t0000.wav"
for i in $(seq 1 $((FILES - 1))); do
  cp "$WORK/in/t0000.wav" "$WORK/in/$(printf 't%04d.wav' "$i")"
done
echo "$FILES one-second WAV files, $(nproc) cores"
TMPDIR="$WORK" "$BUILD_DIR/bench/add_files_bench" "$WORK/in" "$RUNS"
