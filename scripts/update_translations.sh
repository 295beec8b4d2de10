#!/usr/bin/env bash
# Brings the English translation's source (src/app/translations/varnosk_en.ts) up to date with
# the texts of the code: new texts are added unfinished, texts no longer in the code are dropped.
# Translate the new ones with Qt Linguist (or in the file itself); the build compiles it.
set -euo pipefail
cd "$(dirname "$0")/.."
LUPDATE=$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)
"$LUPDATE" -silent -locations none -no-obsolete -source-language zh_CN -target-language en \
  -tr-function-alias QT_TRANSLATE_NOOP+=CATALOGUE_TEXT -I src \
  src/app src/settings src/presets -ts src/app/translations/varnosk_en.ts
