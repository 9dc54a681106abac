#!/usr/bin/env bash
# make_readme_image.sh - renders the first page of examples/sample.pdf after numbering into
# docs/sample-page1.png, the picture the README shows.
#
# Usage: scripts/make_readme_image.sh [BUILD_DIR]   (default: build/; it must hold a built
# folimark tool). Needs pdftoppm (poppler-utils). Run it again when the label's look changes
# and commit the new PNG.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$root/$build"
cli="$build/folimark"
[ -x "$cli" ] || { echo "make_readme_image: no folimark tool at $cli (build first)" >&2; exit 1; }
command -v pdftoppm >/dev/null || { echo "make_readme_image: pdftoppm not found (poppler-utils)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$cli" -f "Page {n} of {total}" "$root/examples/sample.pdf" "$tmp/numbered.pdf"
pdftoppm -png -r 50 -f 1 -l 1 -singlefile "$tmp/numbered.pdf" "$tmp/page1"
mkdir -p "$root/docs"
cp "$tmp/page1.png" "$root/docs/sample-page1.png"
echo "wrote docs/sample-page1.png"
