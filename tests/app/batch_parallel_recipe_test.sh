#!/usr/bin/env bash
# The README's recipe for a batch spread over machines with GNU parallel, run on this machine
# only (the sshlogin ":" is the local computer, two jobs at a time): every generated input
# comes back converted, and ffprobe reads each output as MP3 of the input's length.
#
#   bash batch_parallel_recipe_test.sh /path/to/varnosk
set -euo pipefail
VARNOSK=${1:?usage: batch_parallel_recipe_test.sh VARNOSK}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VARNOSK_HOME="$work/home" HOME="$work/home" QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
mkdir -p "$VARNOSK_HOME" "$work/jobs"
printf '[Options]\nAfter_Done=3\n' >"$VARNOSK_HOME/option.ini"

cd "$work/jobs"
for i in 1 2 3 4 5; do
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "sine=frequency=$((300 + 100 * i)):duration=$i" \
    "tone $i.wav"
done
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=64x48:rate=25:duration=2 \
  -f lavfi -i sine=duration=2 -c:v mpeg4 -c:a mp2 -shortest "clip.avi"

parallel --will-cite -j2 --sshlogin 2/: --transferfile {} --return {/.}.mp3 --cleanup \
  "$VARNOSK" --batch --format 100 --out . {} ::: *.wav *.avi 2>"$work/parallel.err" ||
  { cat "$work/parallel.err" >&2; exit 1; }

status=0
check() {  # check <output> <seconds>
  local codec duration
  codec=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$1" || true)
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" || echo 0)
  if [ "$codec" != mp3 ] || ! awk -v d="$duration" -v s="$2" 'BEGIN { exit !(d > s - 0.1 && d < s + 0.1) }'; then
    echo "FAIL: $1: codec '$codec', duration $duration, expected mp3 of $2 s" >&2
    status=1
  else
    echo "ok: $1 ($codec, $duration s)"
  fi
}
for i in 1 2 3 4 5; do check "tone $i.mp3" "$i"; done
check clip.mp3 2
exit $status
