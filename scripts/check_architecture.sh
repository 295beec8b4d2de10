#!/usr/bin/env bash
# Checks that the library graph CMake writes (cmake --graphviz) has no cycle and has exactly
# the edges between the project's libraries that docs/architecture.md lists:
#
#   bash scripts/check_architecture.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-${BUILD_DIR:-build}}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$BUILD_DIR" -DVARNOSK_BUILD_APP=ON --graphviz="$work/deps.dot" >/dev/null
# Edge comments in the dot file read "// from -> to"; keep those between our libraries.
grep -oE '// varnosk[-_a-z]* -> varnosk[-_a-z]*$' "$work/deps.dot" | sed 's#^// ##' | sort -u >"$work/built"
sed -n '/^```deps$/,/^```$/p' docs/architecture.md | grep -- '->' | sort -u >"$work/documented"

status=0
if ! diff -u "$work/documented" "$work/built" >"$work/diff"; then
  echo "docs/architecture.md and the library graph differ (- documented, + built):" >&2
  cat "$work/diff" >&2
  status=1
fi
if ! sed 's/ -> / /' "$work/built" | tsort >/dev/null 2>"$work/tsort"; then
  echo "the library graph has a cycle:" >&2
  cat "$work/tsort" >&2
  status=1
fi
[ $status -eq 0 ] && echo "library graph: $(wc -l <"$work/built") edges, no cycle, as documented"
exit $status
