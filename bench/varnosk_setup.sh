# Sourced by the bench scripts that run `varnosk --batch`, from the project folder, with
# BUILD_DIR set: VARNOSK becomes the program to measure (the one VARNOSK names, else one built
# in BUILD_DIR), WORK a scratch folder removed on exit, and the program runs headless with its
# settings in WORK/home and no completion action.
if [ -z "${VARNOSK:-}" ]; then
  if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD_DIR" -DVARNOSK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$BUILD_DIR" --target varnosk -j2 >/dev/null
  VARNOSK="$BUILD_DIR/src/app/varnosk"
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export VARNOSK_HOME="$WORK/home" SDL_AUDIODRIVER=dummy
# A batch chooses its own Qt platform when none is set, as it does for its users.
unset QT_QPA_PLATFORM
mkdir -p "$VARNOSK_HOME"
printf '[Options]\nAfter_Done=3\n' >"$VARNOSK_HOME/option.ini"
