#!/usr/bin/env bash
# What each row of the main window's list costs: 500, 2000 and 10000 short files named on the
# command line are added to the list, headless, each count in a process of its own so the
# memory figures do not mix. For each: the add's time, the resident memory above the empty
# window (in all and per row), the open file descriptors with the rows listed, the time to
# select every row, to remove them ("删除选择"), to add them again and to clear the list
# ("清空文件"), then the descriptors and memory left once cleared.
#
#   bash bench/list_rows.sh [build-dir]
#
# COUNTS (default "500 2000 10000"): the row counts. The files are 3-second MP3s (mono,
# 44100 Hz), one made with ffmpeg and copied, in a temporary folder. TIMEOUT (default 1800)
# seconds end one count's process; what it measured until then is kept.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build-bench}
COUNTS=${COUNTS:-500 2000 10000}
TIMEOUT=${TIMEOUT:-1800}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -DVARNOSK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target list_rows_bench -j"${JOBS:-2}" >/dev/null

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
max=0
for n in $COUNTS; do
  [ "$n" -gt "$max" ] && max=$n
done
mkdir -p "$WORK/in"
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
  -i sine=frequency=440:sample_rate=44100:duration=3 -ac 1 -c:a libmp3lame -b:a 64k \
  "$WORK/in/t00000.mp3"
for i in $(seq 1 $((max - 1))); do
  cp "$WORK/in/t00000.mp3" "$WORK/in/$(printf 't%05d.mp3' "$i")"
done

echo "3-second MP3 files, $(nproc) cores, $(nproc --all) in all"
header=$(printf '%6s %6s %8s %8s %7s %6s %8s %8s %8s %8s %6s %8s' N rows "add s" \
  "MB" "KB/row" fds "select s" "remove s" "re-add s" "clear s" fds "MB")
notes=""
for n in $COUNTS; do
  # A fresh settings folder each time: no list of an earlier count comes back.
  export VARNOSK_HOME="$WORK/home-$n"
  mkdir -p "$VARNOSK_HOME" "$WORK/out-$n"
  # No action after a run; the outputs go to a temporary folder.
  printf '[Options]\nAfter_Done=3\n[OutPath]\nOutPath=%s\n' "$WORK/out-$n" \
    >"$VARNOSK_HOME/option.ini"
  code=0
  timeout "$TIMEOUT" "$BUILD_DIR/bench/list_rows_bench" "$WORK/in" "$n" \
    >"$WORK/run-$n.txt" 2>"$WORK/err-$n.txt" || code=$?
  if [ -z "$notes" ]; then
    head -n 1 "$WORK/run-$n.txt"
    echo
    echo "                          above the empty window     all rows selected          cleared"
    echo "$header"
  fi
  line=$(sed -n 2p "$WORK/run-$n.txt")
  case $code in
    0) echo "$line" ;;
    124) echo "$line  (ended by the ${TIMEOUT}-second timeout)" ;;
    *) echo "$line  (failed: exit code $code)" ;;
  esac
  notes+="N=$n: $(sed -n '3,$p' "$WORK/run-$n.txt" | tr '\n' ' ')"$'\n'
  if [ "$code" -ne 0 ] && [ -s "$WORK/err-$n.txt" ]; then
    notes+="  $(tail -n 3 "$WORK/err-$n.txt" | tr '\n' ' ')"$'\n'
  fi
done
echo
printf '%s' "$notes"
echo
echo "goal: 10000 rows within 150 MB above the empty window, at most 50 fds,"
echo "      remove and clear of 10000 rows in less than 0.5 s each"
