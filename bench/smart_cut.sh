#!/usr/bin/env bash
# A 60 s part from the middle of a 10-minute 720p H.264 + AAC Matroska file, made at run time
# (25 fps, a key frame every GOP pictures, default 50, two B-frames), cut by varnosk-engine with
# its pictures and sound copied (the smart cut: whole groups of pictures copied, the edges
# re-encoded) against the same part re-encoded (libx264 with the built-in libx264-default
# preset, AAC), as a trimmed row of the program converts it. Prints the wall and CPU time of
# each, the best of RUNS runs (default 3), the ratio (goal: the cut at most 5 % of the
# re-encode's time), and checks the cut: its pictures counted and decoded without an error.
#
#   bash bench/smart_cut.sh [build-dir]        (GOP=250 for x264's default key frame distance)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
RUNS=${RUNS:-3}
GOP=${GOP:-50}
START=${START:-270.5}
LENGTH=${LENGTH:-60}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -DVARNOSK_BUILD_APP=OFF -DVARNOSK_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target varnosk-engine -j2 >/dev/null
ENGINE="$BUILD_DIR/src/engine_cli/varnosk-engine"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
INPUT="$WORK/long.mkv"
echo "making the 10-minute input (GOP $GOP)..."
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i testsrc2=size=1280x720:rate=25:duration=600 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=600 \
  -c:v libx264 -preset veryfast -g "$GOP" -bf 2 -pix_fmt yuv420p -c:a aac -b:a 128k -shortest \
  "$INPUT"

start_us=$(python3 -c "print(round($START * 1e6))")
length_us=$(python3 -c "print(round($LENGTH * 1e6))")

# Runs the engine with the output options $@ into $WORK/$name; prints "wall cpu" seconds.
measure() {
  local out=$1
  shift
  local opts=()
  for o in "$@"; do opts+=(--opt "$o"); done
  python3 - "$ENGINE" "$INPUT" "$start_us" "$out" "$length_us" "${opts[@]}" <<'PY'
import os, resource, subprocess, sys, time
engine, inp, start, out, length, *opts = sys.argv[1:]
cmd = [engine, "--in", inp, "--in-opt", "TimeStart=" + start, "--out", out,
       "--opt", "TimeLength=" + length] + opts
before = resource.getrusage(resource.RUSAGE_CHILDREN)
t = time.monotonic()
subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.monotonic() - t
after = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
print(f"{wall:.3f} {cpu:.3f}")
PY
}

best() { sort -n | head -n 1; }

cut_runs=()
enc_runs=()
for ((r = 0; r < RUNS; ++r)); do
  cut_runs+=("$(measure "$WORK/cut.mkv" vcodec=copy acodec=copy)")
  enc_runs+=("$(measure "$WORK/reencoded.mkv" vcodec=libx264 vpre=libx264-default acodec=aac)")
done
cut_best=$(printf '%s\n' "${cut_runs[@]}" | best)
enc_best=$(printf '%s\n' "${enc_runs[@]}" | best)
read -r cut_wall cut_cpu <<<"$cut_best"
read -r enc_wall enc_cpu <<<"$enc_best"

frames=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
  -of csv=p=0 "$WORK/cut.mkv")
errors=$(ffmpeg -v error -nostdin -i "$WORK/cut.mkv" -f null - 2>&1 | head -n 3)
copied=$(comm -12 \
  <(ffprobe -v error -select_streams v:0 -show_entries packet=data_hash -show_data_hash md5 \
    -of csv=p=0 "$INPUT" | sort) \
  <(ffprobe -v error -select_streams v:0 -show_entries packet=data_hash -show_data_hash md5 \
    -of csv=p=0 "$WORK/cut.mkv" | sort) | wc -l)

echo "part: ${LENGTH} s from ${START} s of a 600 s 1280x720 H.264 + AAC file, GOP $GOP"
printf '%-12s %9s %9s\n' "" "wall s" "cpu s"
printf '%-12s %9s %9s\n' "smart cut" "$cut_wall" "$cut_cpu"
printf '%-12s %9s %9s\n' "re-encode" "$enc_wall" "$enc_cpu"
python3 -c "print(f'cut / re-encode: wall {100*$cut_wall/$enc_wall:.1f} %, cpu {100*$cut_cpu/$enc_cpu:.1f} %')"
echo "cut: $frames pictures (expected $((LENGTH * 25))), $copied packets copied as they are," \
  "decode errors: ${errors:-none}"
