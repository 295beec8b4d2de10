#!/usr/bin/env bash
# Every format of the catalogue converted with one codec thread and with the threads of a
# machine of CORES cores (default 4; VARNOSK_CORES sets what the engine sizes its threads to):
# prints, per format, the streams' codecs, picture size and sample rate of both outputs, their
# sizes and the ratio, and whether ffprobe decodes both to their end. A size ratio outside
# 0.95..1.05 or a difference in codecs, size or rates is marked with "!".
#
#   bash bench/codec_threads_bitrate.sh [build-dir]
#
# VARNOSK=/path/to/varnosk uses that program instead of building one.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build-bench}
CORES=${CORES:-4}
DURATION=${DURATION:-10}
# shellcheck source=bench/varnosk_setup.sh
source bench/varnosk_setup.sh
CLIP="$WORK/clip.avi"
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i testsrc2=size=640x480:rate=25:duration=$DURATION \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=$DURATION \
  -ac 2 -c:v mpeg4 -q:v 3 -c:a libmp3lame -b:a 128k -shortest "$CLIP"

# codecs, picture size and sample rate of a file, and whether it decodes to its end
describe() {
  ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate -of csv=p=0 "$1" |
    tr '\n' ' '
}
decodes() { ffmpeg -v error -nostdin -i "$1" -f null - >/dev/null 2>&1 && echo ok || echo FAIL; }

printf "%-6s %-44s %10s %10s %7s %5s %5s\n" format "streams (1 thread)" "bytes(1)" "bytes(N)" ratio dec1 decN
for category in 1 2 3 4 5; do
  for index in $(seq 0 20); do
    code=$((category * 100 + index))
    rm -rf "$WORK/one" "$WORK/many"
    status=0
    VARNOSK_CORES=1 "$VARNOSK" --batch --format "$code" --overwrite --out "$WORK/one" "$CLIP" \
      >/dev/null 2>&1 || status=$?
    [ "$status" = 2 ] && continue # no such format
    VARNOSK_CORES=$CORES "$VARNOSK" --batch --format "$code" --overwrite --out "$WORK/many" \
      "$CLIP" >/dev/null 2>&1 || true
    one=$(find "$WORK/one" -type f 2>/dev/null | head -1)
    many=$(find "$WORK/many" -type f 2>/dev/null | head -1)
    if [ -z "$one" ] || [ -z "$many" ]; then
      printf "%-6s %s\n" "$code" "no output (one: ${one:-none}, threaded: ${many:-none})"
      continue
    fi
    d1=$(describe "$one")
    dn=$(describe "$many")
    s1=$(stat -c %s "$one")
    sn=$(stat -c %s "$many")
    mark=$(awk -v a="$s1" -v b="$sn" -v same="$([ "$d1" = "$dn" ] && echo 1 || echo 0)" \
      'BEGIN{ r = b / a; print (r < 0.95 || r > 1.05 || !same) ? "!" : "" }')
    printf "%-6s %-44s %10d %10d %7.3f %5s %5s %s\n" "$code" "$d1" "$s1" "$sn" \
      "$(awk -v a="$s1" -v b="$sn" 'BEGIN{print b / a}')" "$(decodes "$one")" "$(decodes "$many")" "$mark"
  done
done
