#!/usr/bin/env bash
# setup.sh - makes sure the Debian packages that folimark's build (and its tests) need are
# installed.
#
# Usage: scripts/setup.sh [run|test]   (default: test)
#   run   what building the library and the tool needs: a C++ compiler, make, cmake, zlib,
#         Nettle and libidn (found through pkg-config)
#   test  that, and what the tests, the sanitizer and hardening builds and the package checks
#         need
# As root, missing packages are installed with apt-get (the package lists are refreshed only
# when something is missing). As any other user, the exact install command is printed and the
# script exits with status 1 if anything is missing. With everything present it does nothing
# and exits 0 quickly, so the other scripts call it every time.
set -euo pipefail

run_packages=(g++ make cmake zlib1g-dev nettle-dev libidn-dev pkg-config
  libharfbuzz-dev libfribidi-dev libfontconfig-dev)
# clang and its sanitizer runtimes, clang-format for the formatting check, ninja, GoogleTest,
# the tools the end-to-end tests use to check the output (qpdf, poppler-utils, mupdf-tools as
# the second rendering engine for the label's placement) and drive them (python3), valgrind
# for the memory checks, locales for the comma-locale test, binutils, file and
# bash-completion for the install checks (which use pkg-config too, a run package), dpkg-dev
# and lintian to build and check the Debian packages; hb-view (libharfbuzz-bin) and the fonts
# the font tests draw labels in: DejaVu (Latin, Greek, Cyrillic, Arabic, Hebrew), WenQuanYi
# Micro Hei (CJK, a .ttc), Lohit Devanagari, Garuda (Thai), Lobster (CFF outlines, ligatures)
# and Liberation (PDF/A); PyMuPDF (python3-fitz), which bench/compare.sh times beside folimark.
test_packages=(
  build-essential clang libclang-rt-14-dev clang-format ninja-build
  libgtest-dev libgmock-dev
  qpdf poppler-utils mupdf-tools python3 valgrind locales dpkg-dev binutils file bash-completion lintian
  libharfbuzz-bin fonts-dejavu-core fonts-wqy-microhei fonts-lohit-deva fonts-tlwg-garuda-ttf
  fonts-liberation2 fonts-lobster python3-fitz
)
case ${1:-test} in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [run|test]" >&2
    exit 2
    ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "setup: this script expects a Debian-based system (dpkg-query not found)." >&2
  echo "setup: install by hand: ${packages[*]}" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  if [[ "$status" != "installed" ]]; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "setup: all required packages are installed."
  exit 0
fi

echo "setup: missing packages: ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  echo "setup: run this as root, or install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "setup: installed ${missing[*]}."
