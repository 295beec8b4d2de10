#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (address and undefined-behaviour
# sanitizers), outside the normal build, and runs each of them for a while:
#
#   bash scripts/fuzz.sh [seconds per target, default 180] [target ...]
#
# Targets are the file names of fuzz/*_fuzz.cpp without ".cpp" (default: all): two read option
# text, two read bytes as a media file (media_probe_fuzz through the probe, media_engine_fuzz
# through one engine task converting it), seeded by scripts/fuzz_seeds.sh. The build and the
# corpora go to build-fuzz beside this folder (FUZZ_DIR overrides); the corpora grow from run to
# run, and a crash, leak, hang or sanitizer report stops the run, fails the script and leaves the
# input in build-fuzz/artifacts (run the target on that file to see the report again). JOBS
# sets the number of parallel compile jobs (default 1); FUZZ_ARGS adds libFuzzer flags (for
# example "-jobs=2 -workers=2"). scripts/test.sh runs every target briefly; a long run is the
# same script with a longer time, e.g. `nice -n 10 bash scripts/fuzz.sh 3600 media_engine_fuzz`.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-180}
shift || true
OUT=${FUZZ_DIR:-$PWD/build-fuzz}
mkdir -p "$OUT/obj" "$OUT/corpus" "$OUT/artifacts"

MODULES="libavformat libavcodec libavutil libswscale libswresample libavfilter"
SANITIZE="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
CXXFLAGS="-std=c++20 -gline-tables-only -O1 -fno-omit-frame-pointer $SANITIZE -D__STDC_CONSTANT_MACROS -I. -Isrc \
  $(pkg-config --cflags $MODULES)"
LIBS="$(pkg-config --libs $MODULES) -ldl -lpthread"

# The media core up to the task manager (every .cpp of those folders and their sub-folders); the
# player is not fuzzed.
SOURCES=$(find src/media/{base,log,loader,picture,probe,engine,tasks} -name '*.cpp' | sort)

# One build at a time: runs of other targets started beside this one share the objects.
exec 9>"$OUT/build.lock"
flock 9

# Objects built with other flags are all rebuilt; an object is rebuilt when it is missing or
# older than its source or any header it read (the list clang wrote beside it).
if [ "$(cat "$OUT/obj/flags" 2>/dev/null)" != "$CXXFLAGS" ]; then
  rm -f "$OUT"/obj/*.o
  printf '%s' "$CXXFLAGS" >"$OUT/obj/flags"
fi
stale() {  # stale <object> <source>
  [ -f "$1" ] && [ -f "$1.d" ] && [ "$2" -ot "$1" ] || return 0
  local dep
  for dep in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$1.d"); do
    [ "$dep" -nt "$1" ] && return 0
  done
  return 1
}

objects=()
pids=()
for src in $SOURCES; do
  obj="$OUT/obj/$(echo "$src" | tr / _).o"
  objects+=("$obj")
  if stale "$obj" "$src"; then
    echo "compiling $src" >&2
    # shellcheck disable=SC2086
    clang++ $CXXFLAGS -fsanitize=fuzzer-no-link -MMD -MF "$obj.d" -c "$src" -o "$obj" &
    pids+=($!)
    while [ "$(jobs -rp | wc -l)" -ge "${JOBS:-1}" ]; do wait -n || true; done
  fi
done
# Each compilation's own status: a failed one fails the build.
for pid in "${pids[@]}"; do wait "$pid"; done

TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do TARGETS+=("$(basename "$f" .cpp)"); done
fi
for target in "${TARGETS[@]}"; do
  echo "building $target" >&2
  # shellcheck disable=SC2086
  clang++ $CXXFLAGS -fsanitize=fuzzer "fuzz/$target.cpp" "${objects[@]}" $LIBS -o "$OUT/$target"
done
flock -u 9

seed() {  # seed <corpus dir> <name> <bytes as printf format>
  [ -f "$1/$2" ] || printf "$3" >"$1/$2"
}

# Each target's temporary files go to one folder of the build (media targets leave their input
# and output there when a report stops them).
export TMPDIR="$OUT/tmp"
mkdir -p "$TMPDIR"
# Leaks inside the media libraries that the project cannot avoid, each with its reason.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/scripts/fuzz_lsan.supp print_suppressions=0}"

for target in "${TARGETS[@]}"; do
  corpus="$OUT/corpus/$target"
  mkdir -p "$corpus"
  # Text targets take a few KB; a media target's input is a whole (tiny) file. One input may run
  # for 25 s (a media target converts it, under the sanitizers). A media file of a few KB may
  # hold a picture of any size its codec allows (a VP8 key frame of 11436x11436 took 1.9 GB
  # through the probe's decoding and bitmap copies; the formats' limit is near 268 megapixels),
  # so the memory limit leaves room for the largest.
  limits=(-max_len=4096 -timeout=30 -rss_limit_mb=4096)
  case "$target" in
    option_text_fuzz)
      seed "$corpus" crlf ' TimeStart=7000<CRLF>vcodec=mpeg4\r\nHook=0\rJoin\n\nb=2000000 '
      ;;
    parse_option_fuzz)
      seed "$corpus" map '\000\014x0:1:2.3'
      seed "$corpus" name '\001intra_matrix\0001,2,3'
      seed "$corpus" record '\002vcodec=libx264\nnewvideo=1\nvpre=default\ns=cif\ncroptop=10\ntarget=pal-dvd'
      seed "$corpus" input '\003itsscale=3:0.5\nstreamid=2:301\nmetadata=a=b\nvbsf=null=x'
      ;;
    media_*)
      bash scripts/fuzz_seeds.sh "$corpus"
      limits=(-max_len=16384 -timeout=25 -rss_limit_mb=6144)
      ;;
  esac
  echo "running $target for $SECONDS_PER_TARGET s" >&2
  # shellcheck disable=SC2086
  "$OUT/$target" "$corpus" -max_total_time="$SECONDS_PER_TARGET" "${limits[@]}" \
    -print_final_stats=1 -artifact_prefix="$OUT/artifacts/$target-" ${FUZZ_ARGS:-}
done
