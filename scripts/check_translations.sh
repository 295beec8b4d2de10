#!/usr/bin/env bash
# Checks that the English translation covers every user text of the code: lupdate run on the
# sources into a copy of src/app/translations/varnosk_en.ts must find no new or vanished text,
# and no text may be left untranslated.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ts=src/app/translations/varnosk_en.ts
cp "$ts" "$work/copy.ts"
LUPDATE=$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)
"$LUPDATE" -silent -locations none -no-obsolete -source-language zh_CN -target-language en \
  -tr-function-alias QT_TRANSLATE_NOOP+=CATALOGUE_TEXT -I src \
  src/app src/settings src/presets -ts "$work/copy.ts"
status=0
if ! diff -q "$ts" "$work/copy.ts" >/dev/null; then
  echo "the texts of the code and $ts differ; run scripts/update_translations.sh and translate:" >&2
  diff "$ts" "$work/copy.ts" | grep '^[<>].*<source>' | head -20 >&2
  status=1
fi
if grep -q 'type="unfinished"' "$work/copy.ts"; then
  echo "untranslated texts in $ts:" >&2
  grep -B2 'type="unfinished"' "$work/copy.ts" | grep '<source>' | head -20 >&2
  status=1
fi
[ $status -eq 0 ] && echo "translations: every text of the code has its English translation"
exit $status
