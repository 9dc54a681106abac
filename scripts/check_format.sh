#!/usr/bin/env bash
# check_format.sh - fails when a tracked C or C++ file differs from what clang-format (with the
# repository's .clang-format) makes of it, and names each such file.
#
# Usage: scripts/check_format.sh. Set CLANG_FORMAT to use another clang-format binary.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "check_format: $clang_format not found (Debian package clang-format)" >&2
  exit 1
fi

# Files the check leaves out, as git pathspecs: the public header and the C example are C,
# written in C's pointer style (`char *p`), which the C++ style of .clang-format would turn;
# the README quotes the example as it stands.
excluded=(
  include/folimark.h
  examples/number.c
)

pathspecs=('*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
for e in "${excluded[@]}"; do pathspecs+=(":(exclude)$e"); done

mapfile -t files < <(git ls-files -- "${pathspecs[@]}")
bad=()
for f in "${files[@]}"; do
  "$clang_format" --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [[ ${#bad[@]} -gt 0 ]]; then
  printf 'check_format: not formatted (run clang-format -i on it): %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
