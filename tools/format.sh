#!/usr/bin/env bash
# Keeps the project's C and C++ files in the style of .clang-format.
#
# Usage: tools/format.sh --check   report every file that differs (status 1)
#        tools/format.sh --apply   rewrite the files that differ in place
#
# Files: *.c, *.cc, *.cpp, *.h, *.hpp, *.inc under the folders below, except
#   routines/objects/record_layout.inc  written by tools/gen_record_layout.py,
#                                       whose --check compares it byte for byte
#   tests/fuzz/corpus/                  inputs of the fuzz targets, not code
# The output of clang-format changes between its major versions, so the
# version the settings are kept with is required (Debian's clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."

REQUIRED_MAJOR=14
FOLDERS=(bench examples include kvllib launcher libsaxs routines tests)
EXCLUDED=(routines/objects/record_layout.inc)
EXCLUDED_FOLDERS=(tests/fuzz/corpus)

usage() {
  echo "usage: $0 --check | --apply" >&2
  exit 2
}
[ $# -eq 1 ] || usage
case "$1" in
  --check) mode=check ;;
  --apply) mode=apply ;;
  *) usage ;;
esac

if ! command -v clang-format > /dev/null; then
  echo "$0: clang-format not found (Debian package clang-format)" >&2
  exit 2
fi
version=$(clang-format --version)
major=$(sed -n 's/.*clang-format version \([0-9]*\)\..*/\1/p' <<< "$version")
if [ "$major" != "$REQUIRED_MAJOR" ]; then
  echo "$0: clang-format $REQUIRED_MAJOR is required, found: $version" >&2
  exit 2
fi

# The file list, sorted so that every run sees the same order.
prune=()
for d in "${EXCLUDED_FOLDERS[@]}"; do prune+=(-path "./$d" -prune -o); done
existing=()
for d in "${FOLDERS[@]}"; do [ -d "$d" ] && existing+=("./$d"); done
list=$(mktemp)
trap 'rm -f "$list"' EXIT
find "${existing[@]}" "${prune[@]}" -type f \
    \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.inc' \) -print0 |
  LC_ALL=C sort -z |
  while IFS= read -r -d '' f; do
    f=${f#./}
    skip=0
    for e in "${EXCLUDED[@]}"; do [ "$f" = "$e" ] && skip=1; done
    [ $skip -eq 1 ] || printf '%s\0' "$f"
  done > "$list"

jobs=${JOBS:-$(nproc)}
if [ "$mode" = check ]; then
  if xargs -0 -n 16 -P "$jobs" clang-format --style=file --dry-run --Werror < "$list"; then
    exit 0
  fi
  echo "$0: files differ from .clang-format (tools/format.sh --apply rewrites them)" >&2
  exit 1
fi
xargs -0 -n 16 -P "$jobs" clang-format --style=file -i < "$list"
