#!/usr/bin/env bash
# The target size and the size estimate over a table of generated inputs: six clips (10 s to
# 10 min, a busy picture and a still one, with and without sound) times targets (MB) times the
# H.264 (304, a bit rate), H.265 (500, CRF 28) and VP9 (503, CRF 31) formats.
#
#   bash bench/target_size.sh [build-dir]
#
# Prints two tables. "target": per input, format and target, the size reached, its share of
# the target (every one must be at most 100 %, and 95 % or more unless the row says the input
# cannot fill it), the row's note and the time taken. "estimate": per input and format, the
# 预计大小 the list shows (`varnosk --batch --estimate`) against the size of the format's own
# conversion, the error (goal: +-5 % for a bit rate, +-20 % for constant quality) and the time
# the estimate took. A "!" marks a figure outside its goal.
#
# INPUTS (names below), TARGETS ("2 10 25 100"), FORMATS ("304 500 503") and TABLES
# ("estimate target") choose a part of the table; SIZE sets the pictures' size (default 640x360). VARNOSK=/path/to/varnosk uses
# that program instead of building one.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build-bench}
SIZE=${SIZE:-640x360}
TARGETS=${TARGETS:-2 10 25 100}
FORMATS=${FORMATS:-304 500 503}
INPUTS=${INPUTS:-busy10s-sound still30s-sound busy60s still180s busy300s-sound still600s-sound}
TABLES=${TABLES:-estimate target}
# shellcheck source=bench/varnosk_setup.sh
source bench/varnosk_setup.sh

# NAME: busy|still, seconds, -sound or nothing
make_input() {
  local name=$1 kind seconds sound picture
  kind=${name%%[0-9]*}
  seconds=${name#"$kind"}
  seconds=${seconds%%s*}
  sound=()
  # A tone over a quiet noise floor, as recorded sound has: ffmpeg's AAC encoder spends 85 or
  # 128 kbit/s of a 128 kbit/s setting on a pure tone depending on where it starts, which no
  # sample can tell.
  [[ $name == *-sound ]] && sound=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds[a];anoisesrc=color=pink:amplitude=0.05:sample_rate=48000:duration=$seconds[b];[a][b]amix=inputs=2:normalize=0[out0]")
  if [ "$kind" = busy ]; then
    picture="testsrc2=size=$SIZE:rate=25:duration=$seconds,noise=alls=12:allf=t"
  else
    picture="smptehdbars=size=$SIZE:rate=25:duration=$seconds"
  fi
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "$picture" "${sound[@]}" \
    -c:v libx264 -preset ultrafast -qp 10 -c:a aac -shortest "$WORK/$name.mkv"
}

ext_of() { case $1 in 503) echo webm ;; *) echo mp4 ;; esac; }
mb() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1048576 }'; }

for name in $INPUTS; do make_input "$name"; done

if [[ " $TABLES " == *" estimate "* ]]; then
echo "estimate"
printf "%-18s %-6s %10s %10s %8s %8s\n" input format estimate real error time
for name in $INPUTS; do
  for code in $FORMATS; do
    start=$(date +%s.%N)
    estimate=$("$VARNOSK" --batch --estimate --format "$code" "$WORK/$name.mkv" |
      sed -n 's/.*约 \([0-9.]*\)MB.*/\1/p')
    took=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
    rm -rf "$WORK/plain"
    "$VARNOSK" --batch --format "$code" --out "$WORK/plain" --quiet "$WORK/$name.mkv" >/dev/null
    real=$(stat -c %s "$WORK/plain/$name.$(ext_of "$code")")
    goal=5
    [ "$code" != 304 ] && goal=20
    printf "%-18s %-6s %10s %10s %8s %8s\n" "$name" "$code" "$estimate" "$(mb "$real")" \
      "$(awk -v e="$estimate" -v r="$real" -v g="$goal" 'BEGIN { x = (e * 1048576 - r) / r * 100;
        printf "%+.1f%%%s", x, (((x > g) || (x < -g)) && (r >= 104858)) ? "!" : "" }')" "${took}s"
  done
done

fi

if [[ " $TABLES " == *" target "* ]]; then
echo "target"
printf "%-18s %-6s %7s %9s %7s %8s  %s\n" input format target reached share time note
for name in $INPUTS; do
  for code in $FORMATS; do
    for target in $TARGETS; do
      rm -rf "$WORK/out"
      start=$(date +%s.%N)
      line=$("$VARNOSK" --batch --format "$code" --target-size "$target" --out "$WORK/out" \
        "$WORK/$name.mkv" 2>&1 | grep "目标" || true)
      took=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.0f", e - s }')
      file="$WORK/out/$name.$(ext_of "$code")"
      size=$([ -f "$file" ] && stat -c %s "$file" || echo 0)
      note=$(sed -n 's/.*%)，//p' <<<"$line")
      [ -f "$file" ] || note="failed: ${line##*: }"
      printf "%-18s %-6s %7s %9s %7s %8s  %s\n" "$name" "$code" "$target" "$(mb "$size")" \
        "$(awk -v s="$size" -v t="$target" -v n="$note" 'BEGIN { x = s / (t * 1048576) * 100;
          printf "%.1f%%%s", x, ((x > 100) || ((x < 95) && (n == ""))) ? "!" : "" }')" "${took}s" "$note"
    done
  done
done
fi
