#!/usr/bin/env bash
# check_install.sh BUILD_DIR - installs the build into a temporary prefix, builds and runs
# the consumer project through find_package and through pkg-config, then builds the
# Debian package and (as root) installs it with dpkg and checks the installed tool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sample="$root/examples/sample.pdf"

echo "== install into $tmp/prefix"
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for f in include/folimark.h bin/folimark lib/pkgconfig/folimark.pc lib/cmake/folimark/folimarkConfig.cmake \
         lib/cmake/folimark/folimarkConfigVersion.cmake share/man/man1/folimark.1; do
  [ -e "$tmp/prefix/$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
ls "$tmp/prefix/lib/"libfolimark.so* >/dev/null
# The SONAME carries the major version, the tool and the man page the whole version.
version=$(sed -n 's/^project(folimark VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
readelf -d "$tmp/prefix/lib/libfolimark.so" | grep -q "SONAME.*\[libfolimark.so.${version%%.*}\]" ||
  { echo "libfolimark.so lacks the SONAME libfolimark.so.${version%%.*}" >&2; exit 1; }
# Exactly the six functions are exported, and nothing else (A marks the version node).
exported=$(nm -D --defined-only "$tmp/prefix/lib/libfolimark.so" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort | tr '\n' ' ')
[ "$exported" = "folimark_add folimark_cleanup folimark_init folimark_last_error folimark_range folimark_skip " ] ||
  { echo "unexpected exported functions: $exported" >&2; exit 1; }
grep -q "folimark $version" "$tmp/prefix/share/man/man1/folimark.1" ||
  { echo "the man page does not carry version $version" >&2; exit 1; }
# The tool finds its library through its run path, with no help from the environment.
[ "$("$tmp/prefix/bin/folimark" --version)" = "folimark $version" ] ||
  { echo "folimark --version does not say $version" >&2; exit 1; }
"$tmp/prefix/bin/folimark" --version
"$tmp/prefix/bin/folimark" "$sample" "$tmp/tool.pdf"
export LD_LIBRARY_PATH="$tmp/prefix/lib"

for mode in cmake pkgconfig; do
  echo "== consumer through $mode"
  flag=OFF; [ $mode = pkgconfig ] && flag=ON
  PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig" cmake -S "$root/examples/consumer" -B "$tmp/consumer-$mode" \
    -DCMAKE_PREFIX_PATH="$tmp/prefix" -DUSE_PKG_CONFIG=$flag >/dev/null
  cmake --build "$tmp/consumer-$mode" >/dev/null
  "$tmp/consumer-$mode/consumer_c" "$sample" "$tmp/c-$mode.pdf"
  "$tmp/consumer-$mode/consumer_cpp" "$sample" "$tmp/cpp-$mode.pdf"
  # A failure must reach the host as a message.
  if "$tmp/consumer-$mode/consumer_c" "$tmp/missing.pdf" "$tmp/x.pdf" 2>"$tmp/err.txt"; then
    echo "consumer succeeded on a missing file" >&2; exit 1
  fi
  grep -q "cannot open" "$tmp/err.txt"
done
unset LD_LIBRARY_PATH

echo "== Debian package"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/folimark_*.deb | head -1)
dpkg-deb --info "$deb" >/dev/null
if [ "$(id -u)" = 0 ]; then
  dpkg -i "$deb" >/dev/null
  # The package comes off again however the checks end.
  trap 'dpkg --purge folimark >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
  [ "$(/usr/bin/folimark --version)" = "folimark $version" ]
  /usr/bin/folimark --version
  /usr/bin/folimark "$sample" "$tmp/deb.pdf"
  cc -o "$tmp/deb-consumer" "$root/examples/number.c" $(pkg-config --cflags --libs folimark)
  "$tmp/deb-consumer" "$sample" "$tmp/deb-c.pdf"
  cmake -S "$root/examples/consumer" -B "$tmp/deb-cmake" >/dev/null
  cmake --build "$tmp/deb-cmake" >/dev/null
  "$tmp/deb-cmake/consumer_cpp" "$sample" "$tmp/deb-cpp.pdf"
  dpkg --purge folimark >/dev/null
  trap 'rm -rf "$tmp"' EXIT
else
  echo "(not root: dpkg -i skipped)"
fi
echo "install checks passed"
