#!/usr/bin/env bash
# What resumable writing costs and what it saves, with varnosk --batch on one generated clip
# (DURATION seconds, default 60, 640x480, 25 fps, a stereo sound that changes over time) for
# the formats 200 (AVI: MPEG-4 + MP3), 302 (MP4: H.264 + MP3) and 100 (MP3):
#   overhead   wall and CPU time of writing through the work folder against --direct,
#              medians of RUNS runs (default 3), the two alternating;
#   disk       the work folder's largest size during a run, against the output's size;
#   second     a run killed (SIGKILL) once it reported 50 %, then run again: the second run's
#              wall time against an uninterrupted run's of the same clip (format 100 on a sound
#              five times as long: the clip converts too fast to be caught half way), and where
#              it continued; medians of KILLS such cycles (default 3);
#   joins      the killed-and-continued output's sound against the uninterrupted one's, decoded
#              by the ffmpeg tool: largest difference in the 100 ms after the sound's join and
#              anywhere else, as a fraction of the sound's peak.
#
#   bash bench/resume_overhead.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build-bench}
RUNS=${RUNS:-3}
DURATION=${DURATION:-60}
# FORMATS="200 100" measures only those.
# shellcheck source=bench/varnosk_setup.sh
source bench/varnosk_setup.sh
CLIP="$WORK/clip.avi"
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i testsrc2=size=640x480:rate=25:duration=$DURATION \
  -f lavfi -i "aevalsrc=0.3*sin(2*PI*440*t)*sin(2*PI*0.7*t)+0.1*sin(2*PI*3000*t)+0.05*random(0):s=44100:d=$DURATION" \
  -ac 2 -c:v mpeg4 -q:v 3 -c:a pcm_s16le -shortest "$CLIP"
LONG_SOUND="$WORK/sound.wav"
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
  -i "aevalsrc=0.3*sin(2*PI*440*t)*sin(2*PI*0.7*t)+0.1*sin(2*PI*3000*t)+0.05*random(0):s=44100:d=$((DURATION * 5))" \
  -ac 2 "$LONG_SOUND"

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# run FORMAT OUTDIR [ARG...]: one batch; prints its wall time and its CPU time (user +
# system) in seconds.
run() {
  local format=$1 out=$2
  shift 2
  rm -rf "$out"
  /usr/bin/time -f "%e %U %S" -o "$WORK/time" \
    "$VARNOSK" --batch --format "$format" --out "$out" "$@" "$CLIP" >/dev/null 2>&1
  awk '{print $1, $2 + $3}' "$WORK/time"
}

# largest_folder FORMAT OUTDIR: one batch while the work folder's size is sampled; prints the
# largest sample and the output's size in bytes.
largest_folder() {
  local format=$1 out=$2 largest=0 size
  rm -rf "$out"
  "$VARNOSK" --batch --format "$format" --out "$out" "$CLIP" >/dev/null 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    size=$({ du -sb "$out"/.*.varnosk-parts 2>/dev/null || true; } | awk '{s+=$1} END {print s+0}')
    if [ "$size" -gt "$largest" ]; then largest=$size; fi
    sleep 0.05
  done
  wait "$pid" || true
  echo "$largest $(stat -c %s "$out"/clip.*)"
}

# killed_then_again FORMAT OUTDIR CLIP: an uninterrupted batch of CLIP into OUTDIR.whole, then one
# into OUTDIR killed at 50 % and run again; prints the uninterrupted run's wall time, the second
# run's wall time and where it continued (seconds).
killed_then_again() {
  local format=$1 out=$2 clip=$3 killed=0 attempt t0
  rm -rf "$out.whole"
  t0=$(now)
  "$VARNOSK" --batch --format "$format" --out "$out.whole" "$clip" >/dev/null 2>&1
  echo "$(now) - $t0" | bc
  # A fast format can end between two looks at its progress: then it is tried again.
  for attempt in 1 2 3 4 5; do
    rm -rf "$out"
    mkdir -p "$out"
    "$VARNOSK" --batch --format "$format" --out "$out" --progress json "$clip" >"$out/first.json" 2>/dev/null &
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
      if grep -o '"percent":[0-9]*' "$out/first.json" | awk -F: '$2 >= 50 {f=1} END {exit !f}'; then
        kill -9 "$pid" 2>/dev/null && killed=1
        break
      fi
      sleep 0.01
    done
    wait "$pid" 2>/dev/null || true
    if [ "$killed" = 1 ]; then break; fi
  done
  if [ "$killed" != 1 ]; then
    printf "0\n-1\n"  # never caught half way
    return
  fi
  t0=$(now)
  "$VARNOSK" --batch --format "$format" --out "$out" --progress json "$clip" >"$out/second.json" 2>/dev/null
  echo "$(now) - $t0" | bc
  grep '"state":"resumed"' "$out/second.json" | sed 's/.*"time":\([0-9.]*\).*/\1/'
}

# join_difference WHOLE CONTINUED RATE AT: largest sample difference after AT seconds (100 ms)
# and elsewhere, over the peak.
join_difference() {
  python3 - "$@" <<'EOF'
import array, subprocess, sys
whole, continued, rate, at = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
def pcm(f):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", f, "-map", "0:a:0", "-ac", "1", "-f",
                          "f32le", "-"], capture_output=True, check=True).stdout
    return array.array("f", raw)
a, b = pcm(whole), pcm(continued)
n = min(len(a), len(b))
j = int(at * rate)
def largest(lo, hi):
    return max((abs(a[i] - b[i]) for i in range(max(lo, 0), min(hi, n))), default=0)
peak = max(abs(v) for v in a) or 1
before, near, after = largest(0, j - rate // 100), largest(j - rate // 100, j + rate // 10), largest(j + rate // 10, n)
print(f"samples {len(a)} / {len(b)}; largest difference over the peak: before the join "
      f"{before / peak:.5f}, 10 ms before to 100 ms after it {near / peak:.5f}, later {after / peak:.5f}")
EOF
}

printf '%-6s %9s %9s %8s %9s %9s %8s | %12s %12s | %8s %6s %7s\n' format "direct s" "pieces s" \
  overhead "direct cpu" "pieces cpu" overhead "folder peak" output "second s" ratio "from s"
for format in ${FORMATS:-200 302 100}; do
  : >"$WORK/direct.times"
  : >"$WORK/pieces.times"
  for ((r = 0; r < RUNS; r++)); do
    run $format "$WORK/direct" --direct >>"$WORK/direct.times"
    run $format "$WORK/pieces" >>"$WORK/pieces.times"
  done
  d=$(awk '{print $1}' "$WORK/direct.times" | median)
  p=$(awk '{print $1}' "$WORK/pieces.times" | median)
  dc=$(awk '{print $2}' "$WORK/direct.times" | median)
  pc=$(awk '{print $2}' "$WORK/pieces.times" | median)
  read -r peak size < <(largest_folder $format "$WORK/disk")

  # Sound alone converts too fast to be caught half way in one progress report: it is killed
  # and continued on a clip five times as long.
  clip=$CLIP
  if [ "$format" = 100 ]; then clip=$LONG_SOUND; fi
  # KILLS kill-and-continue cycles (default 3): medians of the three figures.
  : >"$WORK/again.times"
  for ((k = 0; k < ${KILLS:-3}; k++)); do
    killed_then_again $format "$WORK/again" "$clip" | paste -sd' ' >>"$WORK/again.times"
  done
  whole=$(awk '{print $1}' "$WORK/again.times" | median)
  second=$(awk '{print $2}' "$WORK/again.times" | median)
  from=$(awk '{print $3}' "$WORK/again.times" | median)
  last_from=$(awk 'END {print $3}' "$WORK/again.times")  # of the output compared below
  printf '%-6s %9.2f %9.2f %7.1f%% %9.2f %9.2f %7.1f%% | %12d %12d | %8.2f %5.0f%% %7.2f\n' \
    $format "$d" "$p" "$(echo "($p / $d - 1) * 100" | bc -l)" "$dc" "$pc" \
    "$(echo "($pc / $dc - 1) * 100" | bc -l)" "$peak" "$size" "$second" \
    "$(echo "$second / $whole * 100" | bc -l)" "${from:-0}"
  whole_out=$(ls "$WORK"/again.whole/*)
  rate=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$whole_out")
  echo "       sound: $(join_difference "$whole_out" "$WORK/again/$(basename "$whole_out")" "$rate" "${last_from:-0}")"
done
