#!/usr/bin/env bash
# build.sh - configures and builds folimark in a build directory (default: build/).
#
# Usage: scripts/build.sh [BUILD_DIR [CMAKE_ARGS...]]
# A relative BUILD_DIR is taken from the project's root. The first configure of a directory
# uses Ninja when it is installed; later runs keep the directory's generator and cache and
# apply any CMAKE_ARGS given. Builds every target, or those named in BUILD_TARGETS (separated
# by spaces), with CMAKE_BUILD_PARALLEL_LEVEL jobs, by default as many as the CPUs this
# process may run on (nproc honours the CPU affinity, e.g. under taskset).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-build}
shift || true
[[ "$build_dir" = /* ]] || build_dir="$root/$build_dir"

generator=()
if [[ ! -f "$build_dir/CMakeCache.txt" ]] && command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
targets=()
[[ -z ${BUILD_TARGETS:-} ]] || read -r -a targets <<<"$BUILD_TARGETS"
[[ ${#targets[@]} -eq 0 ]] || targets=(--target "${targets[@]}")
cmake -S "$root" -B "$build_dir" "${generator[@]}" "$@"
cmake --build "$build_dir" --parallel "$jobs" "${targets[@]}"
