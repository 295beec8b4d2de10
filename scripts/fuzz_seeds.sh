#!/usr/bin/env bash
# Makes the seed files of the media fuzz targets with the ffmpeg tool: tiny clips (a few
# pictures of 32x24, half a second of sound at 8 kHz) in the common containers and codecs,
# each of a few KB, into the folder given (made when missing). Files already there are kept; a
# seed the installed ffmpeg cannot make is named on stderr and left out.
#
#   bash scripts/fuzz_seeds.sh FOLDER
set -euo pipefail

DIR=${1:?usage: bash scripts/fuzz_seeds.sh FOLDER}
mkdir -p "$DIR"

V="-f lavfi -i testsrc=size=32x24:rate=5:duration=0.6"
A="-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.5"
SUB=$(mktemp --suffix=.srt)
trap 'rm -f "$SUB"' EXIT
printf '1\n00:00:00,000 --> 00:00:00,400\nHi\n' >"$SUB"

# seed NAME ARGS...: the output NAME made from ARGS, unless it exists already.
seed() {
  local name=$1
  shift
  [ -s "$DIR/$name" ] && return 0
  # shellcheck disable=SC2068
  if ! ffmpeg -hide_banner -loglevel error -nostdin -y $@ -fflags +bitexact -map_metadata -1 \
    "$DIR/$name"; then
    echo "fuzz_seeds.sh: could not make $name" >&2
    rm -f "$DIR/$name"
  fi
}

# shellcheck disable=SC2086
{
  seed avi-mpeg4-mp2.avi $V $A -c:v mpeg4 -q:v 20 -c:a mp2 -b:a 32k -ar 16000 -ac 1
  seed avi-mjpeg-pcm.avi $V $A -t 0.3 -c:v mjpeg -q:v 31 -c:a pcm_u8 -ac 1
  seed mp4-h264-aac.mp4 $V $A -c:v libx264 -preset ultrafast -crf 45 -c:a aac -b:a 16k -ac 1
  seed mkv-mpeg4-vorbis-srt.mkv $V $A -i "$SUB" -map 0 -map 1 -map 2 -c:v mpeg4 -q:v 20 \
    -c:a libvorbis -q:a 0 -ac 1 -c:s srt
  seed flv-flv1-mp3.flv $V $A -c:v flv1 -q:v 20 -c:a libmp3lame -b:a 16k -ar 11025 -ac 1
  seed mp3-tone.mp3 $A -c:a libmp3lame -b:a 8k -ac 1
  seed wav-pcm.wav $A -t 0.2 -c:a pcm_s16le -ac 1
  seed ogg-vorbis.ogg $A -c:a libvorbis -q:a 0 -ac 1
  seed ts-mpeg2-mp2.ts $V $A -c:v mpeg2video -q:v 20 -c:a mp2 -b:a 32k -ar 16000 -ac 1
  seed mpg-mpeg1-mp2.mpg -f lavfi -i testsrc=size=32x24:rate=25:duration=0.12 $A -c:v mpeg1video -q:v 20 -c:a mp2 -b:a 32k -ar 16000 -ac 1
  seed webm-vp8-opus.webm $V $A -c:v libvpx -b:v 20k -c:a libopus -b:a 8k -ac 1
  seed wmv-wmv2-wmav2.wmv $V $A -c:v wmv2 -q:v 20 -c:a wmav2 -b:a 24k -ac 1
  seed 3gp-h263-amr.3gp -f lavfi -i testsrc=size=128x96:rate=5:duration=0.6 $A \
    -c:v h263 -q:v 31 -c:a libopencore_amrnb -b:a 4.75k -ac 1
  seed mov-png.mov -f lavfi -i testsrc=size=16x12:rate=5:duration=0.4 -c:v png
  seed gif-anim.gif -f lavfi -i testsrc=size=16x12:rate=5:duration=0.4
}
