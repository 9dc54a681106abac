#!/usr/bin/env bash
# run.sh - sets up, builds folimark (Release, in build/) and numbers the shipped sample PDF.
#
# Usage: scripts/run.sh [FOLIMARK_OPTIONS...]
# Numbers examples/sample.pdf into out/sample-numbered.pdf. Without options the label reads
# "Page N of TOTAL"; options given replace that (see `build/folimark --help`).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

echo "== setup"
scripts/setup.sh

echo "== build (Release, build/)"
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release

options=("$@")
if [[ ${#options[@]} -eq 0 ]]; then
  options=(-f "Page {n} of {total}")
fi

mkdir -p out
input=examples/sample.pdf
output=out/sample-numbered.pdf
rm -f "$output"
echo "== number $input"
build/folimark "${options[@]}" "$input" "$output"
echo "Numbered $input into $root/$output"
