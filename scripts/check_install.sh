#!/usr/bin/env bash
# check_install.sh BUILD_DIR - installs the build into a temporary prefix, checks the installed
# files and the bash completion, builds and runs the consumer project through find_package and
# through pkg-config, then builds the Debian packages (packaging/build_deb.sh, into
# BUILD_DIR-deb), checks them with lintian and (as root) installs them with dpkg, checks the
# installed tool, completion and a consumer of each kind, and purges them again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
[[ "$build" = /* ]] || build="$root/$build"
build=${build%/}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sample="$root/examples/sample.pdf"
url=https://github.com/folimark/folimark
version=$(sed -n 's/^project(folimark VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
deb_packages=(folimark libfolimark-dev "libfolimark${version%%.*}")

fail() {
  echo "check_install: $*" >&2
  exit 1
}

# check_completion FILE TOOL: sources the completion FILE in a fresh bash and checks what its
# function offers for a table of command lines, and that it knows every option TOOL's --help
# lists.
check_completion() {
  local file=$1 tool=$2 dir="$tmp/completion"
  mkdir -p "$dir/sub"
  touch "$dir/a.pdf" "$dir/B.PDF" "$dir/notes.txt"
  local help_opts
  help_opts=$("$tool" --help | sed -nE 's/^  (-[a-zA-Z]), (--[a-z-]+).*/\1 \2/p; s/^      (--[a-z-]+).*/\1/p' |
    tr ' ' '\n' | sort | tr '\n' ' ')
  # Each case: the words so far (the last one being completed) | the offers, sorted.
  local cases=(
    "folimark -p top|top-center top-inside top-left top-outside top-right"
    "folimark --position bottom-l|bottom-left"
    "folimark -p bottom-o|bottom-outside"
    "folimark --position =|bottom-center bottom-inside bottom-left bottom-outside bottom-right top-center top-inside top-left top-outside top-right"
    "folimark --position = top-r|top-right"
    "folimark --ver|--version"
    "folimark --in|--in-place"
    "folimark |B.PDF a.pdf sub"
    "folimark a.pdf s|sub"
    "folimark --out-dir |sub"
    "folimark -s |"
    "folimark --format |"
    "folimark --margin |"
    "folimark --background |"
    "folimark --log |B.PDF a.pdf notes.txt sub"
    "folimark -|$help_opts"
  )
  local c words want got
  for c in "${cases[@]}"; do
    words=${c%%|*}
    want=${c#*|}
    got=$(cd "$dir" && FILE=$file WORDS=$words bash --norc --noprofile -c '
      source "$FILE"
      read -r -a COMP_WORDS <<<"$WORDS"
      [[ $WORDS == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      _folimark
      printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "')
    [ "${got% }" = "${want% }" ] || fail "completion of '$words': got '${got% }', want '${want% }'"
  done
  echo "completion: ${#cases[@]} cases pass ($file)"
}

# check_tool TOOL MANPAGE: the version line, with the project's address, in the tool and in
# its (gzipped) man page; the tool numbers the sample.
check_tool() {
  local tool=$1 man=$2
  [ "$("$tool" --version)" = "folimark $version ($url)" ] ||
    fail "$tool --version says '$("$tool" --version)', not 'folimark $version ($url)'"
  gzip -t "$man" || fail "$man is not gzipped"
  zcat "$man" | grep -q "folimark $version" || fail "$man does not carry version $version"
  zcat "$man" | grep -q "$url" || fail "$man does not name $url"
  "$tool" --version
  "$tool" "$sample" "$tmp/tool.pdf"
}

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
prefix="$tmp/prefix"
echo "== install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/folimark.h bin/folimark "$libdir/pkgconfig/folimark.pc" \
  "$libdir/cmake/folimark/folimarkConfig.cmake" "$libdir/cmake/folimark/folimarkConfigVersion.cmake" \
  share/man/man1/folimark.1.gz share/bash-completion/completions/folimark share/doc/folimark/LICENSE; do
  [ -e "$prefix/$f" ] || fail "missing after install: $f"
done
ls "$prefix/$libdir/"libfolimark.so* >/dev/null
# The SONAME carries the major version, the tool and the man page the whole version.
readelf -d "$prefix/$libdir/libfolimark.so" | grep -q "SONAME.*\[libfolimark.so.${version%%.*}\]" ||
  fail "libfolimark.so lacks the SONAME libfolimark.so.${version%%.*}"
# Exactly the six functions are exported, and nothing else (A marks the version node).
exported=$(nm -D --defined-only "$prefix/$libdir/libfolimark.so" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort | tr '\n' ' ')
[ "$exported" = "folimark_add folimark_cleanup folimark_init folimark_last_error folimark_range folimark_skip " ] ||
  fail "unexpected exported functions: $exported"
# The tool carries the library's code inside: it needs no libfolimark and no run path to
# find one. The pkg-config file finds the prefix from its own place.
! readelf -d "$prefix/bin/folimark" | grep -q 'NEEDED.*libfolimark' || fail "bin/folimark needs libfolimark"
! readelf -d "$prefix/bin/folimark" | grep -q 'R.*PATH' || fail "bin/folimark has a run path"
grep -q '^prefix=${pcfiledir}/' "$prefix/$libdir/pkgconfig/folimark.pc" ||
  fail "the private prefix's folimark.pc does not find the prefix from its own place"
check_tool "$prefix/bin/folimark" "$prefix/share/man/man1/folimark.1.gz"
check_completion "$prefix/share/bash-completion/completions/folimark" "$prefix/bin/folimark"
export LD_LIBRARY_PATH="$prefix/$libdir"

for mode in cmake pkgconfig; do
  echo "== consumer through $mode"
  flag=OFF; [ $mode = pkgconfig ] && flag=ON
  PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" cmake -S "$root/examples/consumer" -B "$tmp/consumer-$mode" \
    -DCMAKE_PREFIX_PATH="$prefix" -DUSE_PKG_CONFIG=$flag >/dev/null
  cmake --build "$tmp/consumer-$mode" >/dev/null
  "$tmp/consumer-$mode/consumer_c" "$sample" "$tmp/c-$mode.pdf"
  "$tmp/consumer-$mode/consumer_cpp" "$sample" "$tmp/cpp-$mode.pdf"
  # A failure must reach the host as a message.
  if "$tmp/consumer-$mode/consumer_c" "$tmp/missing.pdf" "$tmp/x.pdf" 2>"$tmp/err.txt"; then
    fail "consumer succeeded on a missing file"
  fi
  grep -q "cannot open" "$tmp/err.txt"
done
unset LD_LIBRARY_PATH

echo "== Debian packages (${build}-deb)"
mapfile -t debs < <("$root/packaging/build_deb.sh" "${build}-deb")
[ ${#debs[@]} -eq ${#deb_packages[@]} ] || fail "expected ${#deb_packages[@]} packages, got: ${debs[*]}"
for d in "${debs[@]}"; do dpkg-deb --info "$d" >/dev/null; done
# The tool's package does not depend on the library's.
tool_deb=$(printf '%s\n' "${debs[@]}" | grep '/folimark_')
! dpkg-deb --field "$tool_deb" Depends | grep -q libfolimark ||
  fail "the folimark package depends on libfolimark: $(dpkg-deb --field "$tool_deb" Depends)"
if command -v lintian >/dev/null 2>&1; then
  # Errors fail the check; the warnings left are explained in the README ("Installing").
  lintian_ok=1
  lintian --fail-on error "${debs[@]}" >"$tmp/lintian.txt" 2>&1 || lintian_ok=0
  grep -v '^running with root privileges' "$tmp/lintian.txt" || true
  [ $lintian_ok = 1 ] || fail "lintian reports errors"
else
  echo "(lintian not installed: package checks skipped)"
fi
if [ "$(id -u)" = 0 ]; then
  # The packages come off again however the checks end.
  trap 'dpkg --purge "${deb_packages[@]}" >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
  dpkg -i "${debs[@]}" >/dev/null
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
  for f in "/usr/lib/$multiarch/libfolimark.so.${version%%.*}" /usr/share/doc/folimark/copyright \
    /usr/share/bash-completion/completions/folimark; do
    [ -e "$f" ] || fail "missing after dpkg -i: $f"
  done
  ! readelf -d /usr/bin/folimark | grep -q 'R.*PATH' || fail "/usr/bin/folimark has a run path"
  cflags=$(PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 pkg-config --cflags folimark)
  [ "${cflags% }" = "-I/usr/include" ] || fail "pkg-config --cflags folimark is '$cflags', not plain -I/usr/include"
  check_tool /usr/bin/folimark /usr/share/man/man1/folimark.1.gz
  check_completion /usr/share/bash-completion/completions/folimark /usr/bin/folimark
  # bash-completion's loader finds the file by the command's name.
  loader=/usr/share/bash-completion/bash_completion
  if [ -f $loader ]; then
    bash --norc --noprofile -c "source $loader; __load_completion folimark; complete -p folimark" |
      grep -q -- '-F _folimark' || fail "bash-completion does not load the completion of folimark"
  fi
  cc -o "$tmp/deb-consumer" "$root/examples/number.c" $(pkg-config --cflags --libs folimark)
  "$tmp/deb-consumer" "$sample" "$tmp/deb-c.pdf"
  cmake -S "$root/examples/consumer" -B "$tmp/deb-cmake" >/dev/null
  cmake --build "$tmp/deb-cmake" >/dev/null
  "$tmp/deb-cmake/consumer_cpp" "$sample" "$tmp/deb-cpp.pdf"
  # Purged, the packages leave none of their files behind.
  installed=$(dpkg -L "${deb_packages[@]}" | sort -u)
  dpkg --purge "${deb_packages[@]}" >/dev/null
  trap 'rm -rf "$tmp"' EXIT
  while read -r f; do
    [ -d "$f" ] || [ ! -e "$f" ] || fail "left behind after dpkg --purge: $f"
  done <<<"$installed"
  echo "dpkg: installed, checked and purged ${deb_packages[*]}"
else
  echo "(not root: dpkg -i skipped)"
fi
echo "install checks passed"
