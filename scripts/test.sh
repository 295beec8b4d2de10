#!/usr/bin/env bash
# Sets up, builds and runs every test headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check_format.sh
bash scripts/check_translations.sh
bash scripts/build.sh
# run.sh and every later build must not redo the work of this one.
bash scripts/check_noop_build.sh
bash scripts/check_architecture.sh
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j2 --timeout 600
# The Debian package: built, installed on this machine, the installed program tried.
bash scripts/package_check.sh "${BUILD_DIR:-build}"
