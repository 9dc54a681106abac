#!/usr/bin/env bash
# build_deb.sh - builds folimark's Debian packages (libfolimark1, libfolimark-dev, folimark).
#
# Usage: packaging/build_deb.sh [BUILD_DIR]   (default: build-deb/; relative to the root)
# Configures BUILD_DIR for /usr (so the library goes to the multiarch directory) with
# Debian's hardening build flags (dpkg-buildflags, from dpkg-dev), without the tests, builds
# it and runs `cpack -G DEB` there. Prints the path of each package written.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-build-deb}
[[ "$build_dir" = /* ]] || build_dir="$root/$build_dir"
command -v dpkg-buildflags >/dev/null ||
  { echo "build_deb: dpkg-buildflags not found (install dpkg-dev)" >&2; exit 1; }

# CMake reads no CPPFLAGS, so the preprocessor flags (_FORTIFY_SOURCE) join the compiler's.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
"$root/scripts/build.sh" "$build_dir" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=None \
  -DFOLIMARK_TESTS=OFF \
  -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" \
  >/dev/null
rm -f "$build_dir"/*.deb
(cd "$build_dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$build_dir/cpack.log" >&2; exit 1; }
ls "$build_dir"/*.deb
