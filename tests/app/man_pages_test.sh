#!/usr/bin/env bash
# The manual pages against the programs they describe: man reads each page without a warning
# (the check lintian makes), and each page names every option its program's help lists:
# `varnosk --help` and `varnosk --batch --help` for varnosk(1), varnosk-engine's usage for
# varnosk-engine(1).
#
#   bash man_pages_test.sh VARNOSK VARNOSK_ENGINE MAN_DIR
set -euo pipefail
VARNOSK=${1:?usage: man_pages_test.sh VARNOSK VARNOSK_ENGINE MAN_DIR}
ENGINE=${2:?usage: man_pages_test.sh VARNOSK VARNOSK_ENGINE MAN_DIR}
MAN_DIR=${3:?usage: man_pages_test.sh VARNOSK VARNOSK_ENGINE MAN_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VARNOSK_HOME="$work/home" HOME="$work/home" QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
mkdir -p "$VARNOSK_HOME"

status=0
fail() {
  echo "$*" >&2
  status=1
}

# What man warns about the page (run as lintian runs it), then the page as a reader sees it,
# without formatting and one paragraph a line (no line is broken, so no option is hyphenated
# across two).
render() {  # render <page> <text-out>
  LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" \
    >/dev/null 2>"$work/warnings"
  if [ -s "$work/warnings" ]; then
    fail "man warns about $(basename "$1"):"
    cat "$work/warnings" >&2
  fi
  LC_ALL=C.UTF-8 MAN_KEEP_FORMATTING='' MANWIDTH=4000 man -E UTF-8 -l "$1" >"$2"
}

# The options a help text lists: every --long-option it names, and the short ones of its
# option lines ("  -h, --help").
options_of() {  # options_of <help-text>
  {
    grep -oE -- '--[a-z][a-z0-9-]*' "$1" || true
    grep -oE -- '^ +-[a-zA-Z],' "$1" | tr -d ' ,' || true
  } | sort -u
}

check_page() {  # check_page <page> <help-text>...
  local page=$1 text="$work/$(basename "$1").txt" help option
  shift
  [ -f "$page" ] || { fail "no manual page $page"; return; }
  render "$page" "$text"
  for help in "$@"; do
    [ -s "$help" ] || fail "no help text in $help"
    for option in $(options_of "$help"); do
      grep -qE -- "(^|[^a-zA-Z0-9-])${option}([^a-zA-Z0-9-]|$)" "$text" ||
        fail "$(basename "$page") does not name $option (listed by $(basename "$help"))"
    done
  done
}

"$VARNOSK" --help >"$work/varnosk-help" 2>&1 || true
"$VARNOSK" --batch --help >"$work/varnosk-batch-help" 2>&1 || true
"$ENGINE" >"$work/varnosk-engine-usage" 2>&1 || true
check_page "$MAN_DIR/varnosk.1" "$work/varnosk-help" "$work/varnosk-batch-help"
check_page "$MAN_DIR/varnosk-engine.1" "$work/varnosk-engine-usage"

[ $status -eq 0 ] && echo "manual pages: read without warnings, every option of the help named"
exit $status
