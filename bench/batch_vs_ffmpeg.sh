#!/usr/bin/env bash
# varnosk --batch against the ffmpeg tool with its default (automatic) threads, on one
# generated 60 s, 640x480, 25 fps clip with stereo sound, for three catalogue formats with the
# same settings on both sides:
#   200  AVI: MPEG-4 816 kbit/s + MP3 128 kbit/s
#   302  MP4: H.264 (libx264, the built-in default preset) 1200 kbit/s + MP3, the input's size
#   100  MP3 128 kbit/s
# and a batch of four such clips (format 200) with thread count 1 and 2, against the ffmpeg tool
# converting the four one after another. The runs of the sides alternate; the figures are
# medians of RUNS runs (default 5): wall time, CPU time (user + system, children included),
# peak resident memory, and the ratios varnosk / ffmpeg. The load average before and after is
# printed too: other work on the machine skews the figures.
#
#   bash bench/batch_vs_ffmpeg.sh [build-dir]
#
# VARNOSK=/path/to/varnosk measures that program instead of building one. BEFORE=/path/to/varnosk
# adds an older program (for example the one of the commit before a change) to every row,
# alternating with the others, and prints its wall and CPU time and how much faster the measured
# one is (old/new above 1: the measured one is faster).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build-bench}
RUNS=${RUNS:-5}
DURATION=${DURATION:-60}  # seconds of the generated clip
# shellcheck source=bench/varnosk_setup.sh
source bench/varnosk_setup.sh
mkdir -p "$WORK/batch"
CLIP="$WORK/clip.avi"
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i testsrc=size=640x480:rate=25:duration=$DURATION \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=$DURATION \
  -ac 2 -c:v mpeg4 -q:v 3 -c:a libmp3lame -b:a 128k -shortest "$CLIP"
for i in 1 2 3 4; do cp "$CLIP" "$WORK/batch/clip$i.avi"; done

# The lines of the built-in preset libx264-default, for ffmpeg's -fpre.
cat >"$WORK/libx264-default.ffpreset" <<'PRESET'
coder=1
flags=+loop
cmp=+chroma
partitions=i8x8,i4x4,p8x8,b8x8
me_method=hex
subq=7
me_range=16
g=250
keyint_min=25
sc_threshold=40
i_qfactor=0.71
b_strategy=1
qcomp=0.6
qmin=10
qmax=51
qdiff=4
bf=3
refs=3
direct-pred=1
trellis=1
mixed-refs=1
weightb=1
8x8dct=1
fast-pskip=1
wpredp=2
PRESET

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

median() {  # median <file> <column>: the median of one column
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# name | format code | output extension | ffmpeg output options
SETS=(
  "200 AVI mpeg4+mp3|200|avi|-c:v mpeg4 -vtag XVID -r 25 -b:v 816000 -c:a libmp3lame -ac 2 -ar 44100 -b:a 128000"
  "302 MP4 libx264+mp3|302|mp4|-c:v libx264 -fpre $WORK/libx264-default.ffpreset -r 25 -b:v 1200000 -c:a libmp3lame -ac 2 -ar 44100 -b:a 128000"
  "100 MP3|100|mp3|-vn -c:a libmp3lame -ac 2 -ar 44100 -b:a 128000"
)

# The older program's medians and how much faster the measured one is: " wall(o) cpu(o) old/new".
before_columns() {
  [ -n "${BEFORE:-}" ] || return 0
  awk -v ow="$(median "$WORK/o.txt" 1)" -v oc="$(median "$WORK/o.txt" 2)" -v vw="$1" \
    'BEGIN{ printf " %9.2f %9.2f %9.2f", ow, oc, ow/vw }'
}

printf "%-22s %8s %8s %8s %8s %9s %9s %7s %7s %7s" "one file" "wall(v)" "wall(f)" "cpu(v)" \
  "cpu(f)" "rss(v)MB" "rss(f)MB" "wall x" "cpu x" "rss x"
[ -n "${BEFORE:-}" ] && printf " %9s %9s %9s" "wall(old)" "cpu(old)" "old/new"
printf "\n"
for set in "${SETS[@]}"; do
  IFS='|' read -r name code ext ffmpeg_opts <<<"$set"
  : >"$WORK/v.txt"
  : >"$WORK/f.txt"
  : >"$WORK/o.txt"
  for _ in $(seq "$RUNS"); do
    rm -rf "$WORK/out"
    python3 bench/measure.py "$VARNOSK" --batch --format "$code" --overwrite --out "$WORK/out" \
      "$CLIP" >>"$WORK/v.txt"
    # shellcheck disable=SC2086
    python3 bench/measure.py ffmpeg -hide_banner -nostdin -y -i "$CLIP" $ffmpeg_opts \
      "$WORK/ffmpeg.$ext" >>"$WORK/f.txt"
    if [ -n "${BEFORE:-}" ]; then
      rm -rf "$WORK/out"
      python3 bench/measure.py "$BEFORE" --batch --format "$code" --overwrite --out "$WORK/out" \
        "$CLIP" >>"$WORK/o.txt"
    fi
  done
  vw=$(median "$WORK/v.txt" 1) vc=$(median "$WORK/v.txt" 2) vr=$(median "$WORK/v.txt" 3)
  fw=$(median "$WORK/f.txt" 1) fc=$(median "$WORK/f.txt" 2) fr=$(median "$WORK/f.txt" 3)
  awk -v n="$name" -v vw="$vw" -v fw="$fw" -v vc="$vc" -v fc="$fc" -v vr="$vr" -v fr="$fr" 'BEGIN{
    printf "%-22s %8.2f %8.2f %8.2f %8.2f %9.1f %9.1f %7.2f %7.2f %7.2f",
      n, vw, fw, vc, fc, vr/1024, fr/1024, vw/fw, vc/fc, vr/fr }'
  before_columns "$vw"
  printf "\n"
done

# The four files with the ffmpeg tool, one after another, as one measured command.
FOUR_FFMPEG="$WORK/four_ffmpeg.sh"
ffmpeg_avi=${SETS[0]##*|}
{
  echo 'for f in "$@"; do'
  echo "  ffmpeg -hide_banner -nostdin -y -i \"\$f\" $ffmpeg_avi \"$WORK/ffmpeg4.avi\" || exit 1"
  echo 'done'
} >"$FOUR_FFMPEG"

printf "\n%-22s %8s %8s %8s %8s %9s %9s %7s %7s %7s" "four files, format 200" "wall(v)" \
  "wall(f)" "cpu(v)" "cpu(f)" "rss(v)MB" "rss(f)MB" "wall x" "cpu x" "rss x"
[ -n "${BEFORE:-}" ] && printf " %9s %9s %9s" "wall(old)" "cpu(old)" "old/new"
printf "\n"
for threads in 1 2; do
  : >"$WORK/v.txt"
  : >"$WORK/f.txt"
  : >"$WORK/o.txt"
  for _ in $(seq "$RUNS"); do
    rm -rf "$WORK/out"
    python3 bench/measure.py "$VARNOSK" --batch --format 200 --threads "$threads" --overwrite \
      --out "$WORK/out" "$WORK/batch" >>"$WORK/v.txt"
    python3 bench/measure.py bash "$FOUR_FFMPEG" "$WORK"/batch/clip*.avi >>"$WORK/f.txt"
    if [ -n "${BEFORE:-}" ]; then
      rm -rf "$WORK/out"
      python3 bench/measure.py "$BEFORE" --batch --format 200 --threads "$threads" --overwrite \
        --out "$WORK/out" "$WORK/batch" >>"$WORK/o.txt"
    fi
  done
  vw=$(median "$WORK/v.txt" 1) vc=$(median "$WORK/v.txt" 2) vr=$(median "$WORK/v.txt" 3)
  fw=$(median "$WORK/f.txt" 1) fc=$(median "$WORK/f.txt" 2) fr=$(median "$WORK/f.txt" 3)
  awk -v n="thread count $threads" -v vw="$vw" -v fw="$fw" -v vc="$vc" -v fc="$fc" -v vr="$vr" \
    -v fr="$fr" 'BEGIN{ printf "%-22s %8.2f %8.2f %8.2f %8.2f %9.1f %9.1f %7.2f %7.2f %7.2f",
      n, vw, fw, vc, fc, vr/1024, fr/1024, vw/fw, vc/fc, vr/fr }'
  before_columns "$vw"
  printf "\n"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
