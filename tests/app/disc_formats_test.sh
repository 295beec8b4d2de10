#!/usr/bin/env bash
# The disc formats' outputs are what the authoring tools take without a complaint: each of a
# table of inputs (PAL and NTSC rates, several picture sizes, 32, 44.1 and 48 kHz sound, mono
# and stereo) converted by `varnosk --batch` to DVD (format 211) goes through dvdauthor, to SVCD
# (212) and VCD (213) through vcdimager, and neither prints a warning or an error.
#
#   bash disc_formats_test.sh /path/to/varnosk
set -euo pipefail
VARNOSK=${1:?usage: disc_formats_test.sh VARNOSK}
for tool in dvdauthor vcdimager ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VARNOSK_HOME="$work/home" HOME="$work/home" QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
mkdir -p "$VARNOSK_HOME"
printf '[Options]\nAfter_Done=3\n' >"$VARNOSK_HOME/option.ini"

# name | picture size | frame rate | sample rate | channels | codecs of the input
INPUTS=(
  "h264-pal-small|320x240|25|44100|2|-c:v libx264 -c:a aac"
  "mpeg4-ntsc-vga|640x480|30000/1001|48000|1|-c:v mpeg4 -q:v 4 -c:a mp2"
  "h264-pal-full|720x576|25|32000|2|-c:v libx264 -preset ultrafast -c:a aac"
  "mpeg4-ntsc-sif|352x240|30000/1001|44100|1|-c:v mpeg4 -q:v 4 -c:a libmp3lame"
  "h264-film-hd|1280x720|24|48000|2|-c:v libx264 -preset ultrafast -c:a aac"
)

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
for input in "${INPUTS[@]}"; do
  IFS='|' read -r name size rate srate channels codecs <<<"$input"
  in="$work/$name.mp4"
  # shellcheck disable=SC2086
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc=size=$size:rate=$rate:duration=5" \
    -f lavfi -i "sine=frequency=440:sample_rate=$srate:duration=5" -ac "$channels" $codecs -shortest "$in"
  for code in 211 212 213; do
    out="$work/out-$code"
    rm -rf "$out"
    if ! "$VARNOSK" --batch --format "$code" --out "$out" "$in" >"$work/batch.log" 2>&1; then
      fail "$name to format $code: the batch failed: $(tail -n 3 "$work/batch.log")"
      continue
    fi
    mpg="$out/$name.mpg"
    [ -s "$mpg" ] || { fail "$name to format $code: no output"; continue; }
    case $code in
      211)
        fps=$(ffprobe -v error -select_streams v -show_entries stream=r_frame_rate -of csv=p=0 "$mpg")
        norm=ntsc
        [ "$fps" = 25/1 ] && norm=pal
        rm -rf "$work/dvd"
        log=$({ VIDEO_FORMAT=${norm^^} dvdauthor -o "$work/dvd" -t "$mpg" &&
          VIDEO_FORMAT=${norm^^} dvdauthor -o "$work/dvd" -T; } 2>&1 || echo "ERR: dvdauthor failed")
        ;;
      212 | 213)
        type=svcd
        [ "$code" = 213 ] && type=vcd2
        log=$(cd "$out" && vcdimager -t "$type" -c disc.cue -b disc.bin "$mpg" 2>&1 || echo "ERR: vcdimager failed")
        ;;
    esac
    problems=$(grep -iE 'warn|err' <<<"$log" || true)
    if [ -n "$problems" ]; then
      fail "$name to format $code:"$'\n'"$(head -n 6 <<<"$problems")"
    else
      echo "ok: $name to format $code"
    fi
  done
done
exit $status
