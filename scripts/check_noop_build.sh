#!/usr/bin/env bash
# Checks that a build with nothing changed does nothing: scripts/build.sh run again on a
# complete build (configure and build, as scripts/run.sh does after scripts/test.sh) must
# write no object, library, program, generated source, translation, sound or icon.
#
#   bash scripts/check_noop_build.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-${BUILD_DIR:-build}}
stamp=$(mktemp)
trap 'rm -f "$stamp"' EXIT
BUILD_DIR=$BUILD_DIR bash scripts/build.sh >/dev/null
written=$(find "$BUILD_DIR" -type f -newer "$stamp" \
  \( -name '*.o' -o -name '*.a' -o -name '*.so' -o -name 'qrc_*.cpp' -o -name 'moc_*.cpp' \
  -o -name '*.qm' -o -name '*.qrc' -o -name '*.wav' -o -name '*.png' -o -perm -u+x \) | sort)
if [ -n "$written" ]; then
  echo "a build with nothing changed wrote $(echo "$written" | wc -l) files:" >&2
  echo "$written" | head -20 >&2
  exit 1
fi
echo "no-op build: nothing rebuilt"
