#!/usr/bin/env bash
# test.sh - sets up (every package: scripts/setup.sh test), builds folimark (in build-test/,
# warnings as errors) and runs every test.
#
# Usage: scripts/test.sh [CTEST_ARGS...]   e.g. scripts/test.sh -R e2e
# Exits non-zero when the build or any test fails. Tests that need ../shared/corpus report
# themselves skipped when it is absent. FOLIMARK_WERROR=OFF in the environment builds without
# -Werror (for a compiler newer than the project has been checked with).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

echo "== setup"
scripts/setup.sh test

# Optimised with debug information (-O2 -g), in a directory of its own so that it does not
# rebuild the Release tree of scripts/run.sh.
echo "== build (RelWithDebInfo, build-test/)"
scripts/build.sh build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLIMARK_WERROR="${FOLIMARK_WERROR:-ON}"

echo "== test"
ctest --test-dir build-test --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)" "$@"
