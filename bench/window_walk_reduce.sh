#!/usr/bin/env bash
# Reduces a walk of tests/app/window_walk_test.cpp that broke a promise (or crashed) to the
# steps it needs: steps are left out (VARNOSK_WALK_ONLY; the others are still drawn, so the
# steps kept stay the same gestures) as long as the walk still breaks the same promise, first
# in halves, then one by one. A run that breaks it once in TRIES (default 3) counts: what a
# run has reached when a gesture comes varies.
#
#   bash bench/window_walk_reduce.sh SEED STEP PROMISE [build-dir]
#
# PROMISE: the name in brackets of the report ("replaced", "estimate", ...) or "crash" (the
# process ended by a signal). The other promises are not checked meanwhile.
set -uo pipefail
cd "$(dirname "$0")/.."
SEED=${1:?usage: window_walk_reduce.sh SEED STEP PROMISE [build-dir]}
STEP=${2:?}
PROMISE=${3:?}
BUILD_DIR=${4:-build}
TRIES=${TRIES:-3}
WALK="$BUILD_DIR/tests/window_walk_test"
ALL="figures restart newrows plainformat log inputs outside replaced partial whole nostream kept early
     panel params finished shortdamaged fps estimate folderrows dts"
IGNORE=$(for p in $ALL; do [ "$p" != "$PROMISE" ] && printf '%s,' "$p"; done)
WORK=$(mktemp -d /tmp/window-walk-reduce-XXXXXX)
export VARNOSK_WALK_CLIPS="$WORK/clips" VARNOSK_WALK_SEEDS=$SEED VARNOSK_WALK_STEPS=$STEP
export VARNOSK_WALK_IGNORE=$IGNORE QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy

# Whether the walk with the steps "$@" breaks the promise (in one of TRIES runs).
breaks() {
  local only
  only=$(IFS=,; echo "$*")
  for _ in $(seq "$TRIES"); do
    VARNOSK_WALK_ONLY=$only timeout 900 "$WALK" >"$WORK/last.log" 2>&1
    local status=$?
    if [ "$PROMISE" = crash ]; then
      [ $status -gt 128 ] && [ $status -ne 137 ] && return 0
    elif grep -q "^  broken: \[$PROMISE\]\|^    \[$PROMISE\]" "$WORK/last.log"; then
      return 0
    fi
  done
  return 1
}

steps=($(seq 1 "$STEP"))
if ! breaks "${steps[@]}"; then
  echo "seed $SEED does not break \"$PROMISE\" within $STEP steps (in $TRIES runs)"
  exit 1
fi
# Halves, quarters, ... then single steps.
chunk=$(( ${#steps[@]} / 2 ))
while [ "$chunk" -ge 1 ]; do
  i=0
  while [ $i -lt ${#steps[@]} ]; do
    try=("${steps[@]:0:$i}" "${steps[@]:$((i + chunk))}")
    if [ ${#try[@]} -gt 0 ] && breaks "${try[@]}"; then
      steps=("${try[@]}")
      echo "  still breaks with $(IFS=,; echo "${steps[*]}")"
    else
      i=$((i + chunk))
    fi
  done
  chunk=$((chunk / 2))
done
only=$(IFS=,; echo "${steps[*]}")
breaks "${steps[@]}"
echo "seed $SEED breaks \"$PROMISE\" with the steps $only:"
grep -E "^walk $SEED\.[0-9]+: " "$WORK/last.log" | awk '!seen[$0]++' | sed 's/^/    /'
sed -n '/^  broken: /,/^  the steps:/p' "$WORK/last.log" | sed '$d' | head -12
grep -m1 -A2 "terminate called\|Received signal" "$WORK/last.log"
echo "replay: VARNOSK_WALK_SEEDS=$SEED VARNOSK_WALK_STEPS=$STEP VARNOSK_WALK_ONLY=$only $WALK"
rm -rf "$WORK"
