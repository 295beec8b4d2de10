#!/usr/bin/env bash
# Builds the Debian package and its debug-symbol package and checks both with lintian (Debian's
# profile; any error or warning fails the check), checks that the debug package holds the
# symbols of every program, installs the package on this machine with apt-get and tries the
# installed program: --version, a --batch of a generated clip with its settings under a
# temporary XDG_CONFIG_HOME, nothing written into the install tree; validates the installed
# desktop entry and AppStream metainfo. Needs root (or sudo) for the install.
#
#   bash scripts/package_check.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-${BUILD_DIR:-build}}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

desktop-file-validate data/org.varnosk.Varnosk.desktop
appstreamcli validate --no-net "$BUILD_DIR/src/app/org.varnosk.Varnosk.metainfo.xml"

rm -f "$BUILD_DIR"/varnosk_*.deb "$BUILD_DIR"/varnosk-dbgsym_*.ddeb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
deb=$(ls "$PWD/$BUILD_DIR"/varnosk_*.deb)
ddeb=$(ls "$PWD/$BUILD_DIR"/varnosk-dbgsym_*.ddeb)
echo "packages: $(basename "$deb") $(basename "$ddeb")"
dpkg-deb --field "$deb" Depends

# lintian, as an unprivileged user when this runs as root (lintian unpacks what it checks and
# asks not to be run as root). Its tags are printed; an error or a warning fails the check.
lint=$(mktemp -d)
cp "$deb" "$ddeb" "$lint/"
chmod 755 "$lint" && chmod 644 "$lint"/*
as_user=()
if [ "$(id -u)" -eq 0 ]; then as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups); fi
lint_status=0
lint_out=$(cd "$lint" && "${as_user[@]}" lintian --fail-on error,warning ./*.deb ./*.ddeb 2>&1) ||
  lint_status=$?
rm -rf "$lint"
[ -z "$lint_out" ] || echo "$lint_out"
if [ $lint_status -ne 0 ] || grep -qE '^[EW]: ' <<<"$lint_out"; then
  echo "lintian: errors or warnings in the packages (status $lint_status)" >&2
  exit 1
fi
echo "lintian: no error, no warning"

# Each program's debug symbols are in the debug package under its build id.
debug_files=$(dpkg-deb --contents "$ddeb")
unpacked=$(mktemp -d)
dpkg-deb --extract "$deb" "$unpacked"
for program in varnosk varnosk-engine; do
  id=$(readelf --notes "$unpacked/usr/bin/$program" | sed -n 's/^ *Build ID: *//p')
  grep -q "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug\$" <<<"$debug_files" ||
    { echo "no debug symbols of $program (build id '$id') in $(basename "$ddeb")" >&2; exit 1; }
done
rm -rf "$unpacked"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get install -y -qq --reinstall "$deb" >/dev/null

for f in /usr/bin/varnosk /usr/bin/varnosk-engine /usr/share/varnosk/sounds/ring001.wav \
  /usr/share/doc/varnosk/copyright /usr/share/doc/varnosk/changelog.gz \
  /usr/share/man/man1/varnosk.1.gz /usr/share/man/man1/varnosk-engine.1.gz \
  /usr/share/applications/org.varnosk.Varnosk.desktop \
  /usr/share/metainfo/org.varnosk.Varnosk.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/org.varnosk.Varnosk.svg \
  /usr/share/icons/hicolor/48x48/apps/org.varnosk.Varnosk.png; do
  [ -f "$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
desktop-file-validate /usr/share/applications/org.varnosk.Varnosk.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.varnosk.Varnosk.metainfo.xml

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config" "$work/in" "$work/run"
chmod 700 "$work/run"
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=64x48:rate=25:duration=2 \
  -f lavfi -i sine=duration=2 -c:v mpeg4 -c:a mp2 -shortest "$work/in/clip.avi"
touch "$work/stamp"
run() {
  env -u VARNOSK_HOME HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
    QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy "$@"
}
run /usr/bin/varnosk --version
run /usr/bin/varnosk --batch --format 100 --out "$work/out" "$work/in/clip.avi"
codec=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$work/out/clip.mp3")
[ "$codec" = mp3 ] || { echo "the installed program's output is '$codec', not mp3" >&2; exit 1; }
[ -f "$work/config/varnosk/option.ini" ] ||
  { echo "the installed program did not keep option.ini in XDG_CONFIG_HOME" >&2; exit 1; }
written=$(find /usr -newer "$work/stamp" -path '*varnosk*' 2>/dev/null || true)
[ -z "$written" ] || { echo "the installed program wrote into /usr: $written" >&2; exit 1; }
echo "package check: installed, converted, settings in XDG_CONFIG_HOME, nothing written to /usr"
