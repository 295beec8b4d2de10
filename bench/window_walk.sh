#!/usr/bin/env bash
# The random walk through the window (tests/app/window_walk_test.cpp) over fresh seeds, one
# process a seed, for as long as asked; headless. Prints each seed with its steps and what it
# found (a broken promise, or the step a crash ended), then the totals; exits 1 when something
# was found.
#
#   bash bench/window_walk.sh MINUTES [build-dir]
#
# STEPS (default 80): steps a seed. VARNOSK_WALK_IGNORE=estimate,params,...: promises not
# checked (faults already known; the names are those in the brackets of a report). The log of
# every seed that found something is kept in $LOGS (default a folder under /tmp, printed).
# Replay a seed: VARNOSK_WALK_SEEDS=SEED VARNOSK_WALK_STEPS=N build/tests/window_walk_test
set -uo pipefail
cd "$(dirname "$0")/.."
MINUTES=${1:?usage: window_walk.sh MINUTES [build-dir]}
BUILD_DIR=${2:-build}
STEPS=${STEPS:-80}
cmake --build "$BUILD_DIR" --target window_walk_test -j"${JOBS:-2}" >/dev/null || exit 2
WALK="$BUILD_DIR/tests/window_walk_test"
LOGS=${LOGS:-$(mktemp -d /tmp/window-walk-XXXXXX)}
mkdir -p "$LOGS"
# The clips are made once, by the first seed, and copied by the others.
export VARNOSK_WALK_CLIPS="$LOGS/clips" VARNOSK_WALK_STEPS="$STEPS"
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy

end=$(($(date +%s) + MINUTES * 60))
seeds=0 steps=0 found=0
while [ "$(date +%s)" -lt "$end" ]; do
  seed=$(( (RANDOM << 15 | RANDOM) % 1000000000 ))
  log="$LOGS/seed-$seed.log"
  VARNOSK_WALK_SEEDS=$seed timeout $((STEPS * 20 + 120)) "$WALK" >"$log" 2>&1
  status=$?
  walked=$(grep -oE "^walk $seed\.[0-9]+:" "$log" | sort -u | wc -l)
  seeds=$((seeds + 1))
  steps=$((steps + walked))
  if [ $status -eq 0 ]; then
    echo "seed $seed: $walked steps, nothing found"
    rm -f "$log"
    continue
  fi
  found=$((found + 1))
  broken=$(sed -n '/^  broken: /,/^  the steps:/p' "$log" | sed '$d' | sed 's/^  broken: //' | head -8)
  if [ -z "$broken" ]; then
    last=$(grep -E "^walk $seed\.[0-9]+: " "$log" | tail -1)
    broken="the process ended (status $status) during: $last"
  fi
  echo "seed $seed: $walked steps, FOUND:"
  echo "$broken" | sed 's/^/    /'
  echo "    log: $log"
done
echo "$seeds seeds, $steps steps in $MINUTES min ($((steps / (MINUTES > 0 ? MINUTES : 1))) steps/min); $found found something"
[ "$found" -eq 0 ]
