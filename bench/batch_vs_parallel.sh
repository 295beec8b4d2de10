#!/usr/bin/env bash
# varnosk --batch against GNU parallel running one ffmpeg tool per core, on FILES (default 4)
# generated 60 s, 640x480, 25 fps clips with stereo sound, converted to format 200 (AVI:
# MPEG-4 816 kbit/s + MP3 128 kbit/s) with the same settings on both sides:
#   varnosk --batch --format 200 --threads N   for each N of THREADS (default: the cores)
#   varnosk --batch --format 200               the batch's own default (one file per core)
#   parallel -j CORES ffmpeg -i FILE ...        the tool with its default (automatic) threads
# The sides alternate within each of RUNS rounds (default 5); the figures are medians: wall time,
# CPU time (user + system, children included), peak resident memory (of the largest process),
# and varnosk's wall time over parallel's (the goal: at most 0.9). The load average before each
# round and after the last is printed too: other work on the machine skews the figures. With the
# kernel's autogroups (/proc/sys/kernel/sched_autogroup_enabled) a niced program started from
# another session still takes up to half of the cores: wait until it has ended.
#
#   bash bench/batch_vs_parallel.sh [build-dir]
#
# VARNOSK=/path/to/varnosk measures that program instead of building one. BEFORE=/path/to/varnosk
# adds an older program's rows (the same thread counts), alternating with the others.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build-bench}
RUNS=${RUNS:-5}
FILES=${FILES:-4}
DURATION=${DURATION:-60}  # seconds of each generated clip
CORES=$(nproc)
THREADS=${THREADS:-$CORES}
command -v parallel >/dev/null || { echo "GNU parallel is not installed" >&2; exit 1; }
# shellcheck source=bench/varnosk_setup.sh
source bench/varnosk_setup.sh
mkdir -p "$WORK/batch" "$WORK/par"
CLIP="$WORK/clip.avi"
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i testsrc=size=640x480:rate=25:duration="$DURATION" \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration="$DURATION" \
  -ac 2 -c:v mpeg4 -q:v 3 -c:a libmp3lame -b:a 128k -shortest "$CLIP"
for i in $(seq "$FILES"); do cp "$CLIP" "$WORK/batch/clip$i.avi"; done

# The options of format 200, as bench/batch_vs_ffmpeg.sh gives them to the tool.
FFMPEG_200="-c:v mpeg4 -vtag XVID -r 25 -b:v 816000 -c:a libmp3lame -ac 2 -ar 44100 -b:a 128000"

median() {  # median <file> <column>: the median of one column
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The sides: a name, and the command after "measure.py". A thread count of "default" leaves
# --threads out.
NAMES=()
COMMANDS=()
add_varnosk() {  # add_varnosk <label> <program>
  for t in $THREADS default; do
    local threads=(--threads "$t") name="$1 --threads $t"
    [ "$t" = default ] && threads=() name="$1 (default)"
    NAMES+=("$name")
    COMMANDS+=("$2 --batch --format 200 ${threads[*]} --overwrite --out $WORK/out $WORK/batch")
  done
}
add_varnosk varnosk "$VARNOSK"
[ -n "${BEFORE:-}" ] && add_varnosk "before" "$BEFORE"
NAMES+=("parallel -j $CORES ffmpeg")
COMMANDS+=("parallel --will-cite -j $CORES ffmpeg -hide_banner -nostdin -y -i {} $FFMPEG_200 \
$WORK/par/{/.}.avi ::: $(echo "$WORK"/batch/*.avi)")
PARALLEL=$((${#NAMES[@]} - 1))

echo "$FILES files of ${DURATION} s, 640x480, format 200; $CORES cores; medians of $RUNS runs"
for i in "${!NAMES[@]}"; do : >"$WORK/side$i.txt"; done
for round in $(seq "$RUNS"); do
  echo "round $round, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  for i in "${!NAMES[@]}"; do
    rm -rf "$WORK/out" "$WORK/par"/*
    # shellcheck disable=SC2086
    python3 bench/measure.py ${COMMANDS[$i]} >>"$WORK/side$i.txt"
  done
done

pw=$(median "$WORK/side$PARALLEL.txt" 1)
printf "%-32s %8s %8s %9s %8s\n" "side" "wall s" "cpu s" "rss MB" "wall x"
for i in "${!NAMES[@]}"; do
  awk -v n="${NAMES[$i]}" -v w="$(median "$WORK/side$i.txt" 1)" \
    -v c="$(median "$WORK/side$i.txt" 2)" -v r="$(median "$WORK/side$i.txt" 3)" -v pw="$pw" \
    'BEGIN{ printf "%-32s %8.2f %8.2f %9.1f %8.2f\n", n, w, c, r/1024, w/pw }'
done
echo "wall x: the side's wall time over parallel's (goal for varnosk: at most 0.90)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
