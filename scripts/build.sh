#!/usr/bin/env bash
# build.sh - configures and builds folimark in a build directory (default: build/).
#
# Usage: scripts/build.sh [BUILD_DIR [CMAKE_ARGS...]]
# A relative BUILD_DIR is taken from the project's root. The first configure of a directory
# uses Ninja when it is installed; later runs keep the directory's generator and cache and
# apply any CMAKE_ARGS given. Builds with as many jobs as the machine has cores.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-build}
shift || true
[[ "$build_dir" = /* ]] || build_dir="$root/$build_dir"

generator=()
if [[ ! -f "$build_dir/CMakeCache.txt" ]] && command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$build_dir" "${generator[@]}" "$@"
cmake --build "$build_dir" --parallel "$jobs"
