#!/usr/bin/env bash
# Checks that the C++ lines changed since a base commit follow .clang-format:
#
#   bash scripts/check_format.sh [base]
#
# The base defaults to the commit that formatted the whole tree (the one that added
# .clang-format), so every line written since is checked. Prints the reformatting it wants
# and fails when there is any; `git clang-format <base>` applies it.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-$(git log --diff-filter=A --format=%H -- .clang-format | tail -n 1)}
if [ -z "$base" ]; then
  echo "no base commit to compare with" >&2
  exit 2
fi
out=$(git clang-format --binary clang-format --diff --extensions cpp,h "$base" -- 2>&1 || true)
case "$out" in
  *"no modified files to format"* | *"clang-format did not modify any files"* | "")
    echo "format: lines changed since ${base:0:12} follow .clang-format"
    ;;
  *)
    echo "$out"
    echo "format: these changes do not follow .clang-format (git clang-format $base)" >&2
    exit 1
    ;;
esac
