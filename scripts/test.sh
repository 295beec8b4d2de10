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
# The fuzz targets under the sanitizers, 45 s each (from the seeds on a fresh machine, else from
# the corpus earlier runs left): a crash, leak, hang or sanitizer report fails the run (the
# input stays in build-fuzz/artifacts).
JOBS=2 bash scripts/fuzz.sh 45
# The Debian package: built, installed on this machine, the installed program tried.
bash scripts/package_check.sh "${BUILD_DIR:-build}"
