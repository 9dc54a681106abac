#!/usr/bin/env bash
# run.sh - sets up and builds the folimark tool (Release, in build/) and numbers the shipped
# sample PDF.
#
# Usage: scripts/run.sh [-j N] [FOLIMARK_OPTIONS...]
# Installs (as root) or asks for only what the tool needs (scripts/setup.sh run: compiler,
# make, cmake, zlib) and builds only the library and the tool, no tests. A leading -j N (or
# -jN) builds with N jobs; by default CMAKE_BUILD_PARALLEL_LEVEL, else as many as the CPUs
# this process may run on (nproc honours the CPU affinity). Numbers examples/sample.pdf into
# out/sample-numbered.pdf. Without options the label reads "Page N of TOTAL"; options given
# replace that (see `build/folimark --help`).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

case ${1:-} in
  -j)
    [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: -j needs a number of jobs" >&2; exit 2; }
    export CMAKE_BUILD_PARALLEL_LEVEL=$2
    shift 2
    ;;
  -j*)
    [[ ${1#-j} =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: -j needs a number of jobs" >&2; exit 2; }
    export CMAKE_BUILD_PARALLEL_LEVEL=${1#-j}
    shift
    ;;
esac

echo "== setup"
scripts/setup.sh run

echo "== build (Release, build/, the tool only)"
BUILD_TARGETS=folimark_cli scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DFOLIMARK_TESTS=OFF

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
# The configure step writes the manual page into the build's packaging/ folder.
echo "The manual page: man -l $root/build/packaging/folimark.1"
