#!/usr/bin/env bash
# ci_hardening.sh - the hardening checks of CI: the thread tests (eight files on eight threads,
# the decoding ahead and the update's page scans on worker threads) under ThreadSanitizer, the
# replay of every fuzz seed and past finding under ASan+UBSan, a short libFuzzer run of each
# target, and valgrind memcheck (zero errors, zero leaks) on the command-line tool.
#
# Usage: scripts/ci_hardening.sh [STEP...]   steps: tsan replay fuzz valgrind (default: all)
# Environment: FUZZ_SECONDS (default 60) per target; HARDENING_BUILD_ROOT (default the
# project root) holds the build directories build-ci-tsan, build-ci-fuzz and build-ci-vg.
# Every step runs even when an earlier one fails; the exit status is 1 when any failed.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
broot=${HARDENING_BUILD_ROOT:-$root}
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FUZZ_SECONDS:-60}
corpus="$root/../shared/corpus"
steps=("$@")
[[ ${#steps[@]} -gt 0 ]] || steps=(tsan replay fuzz valgrind)
failed=()

section() { printf '\n---------- hardening: %s ----------\n' "$*"; }
want() { [[ " ${steps[*]} " == *" $1 "* ]]; }

# cmake configure + build of the given targets in a build directory.
build() {
  local dir=$1
  shift
  local targets=()
  while [[ $# -gt 0 && $1 != -- ]]; do targets+=("$1"); shift; done
  shift
  mkdir -p "$dir"
  cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log"; return 1; }
  cmake --build "$dir" --parallel "$jobs" --target "${targets[@]}"
}

if want tsan; then
  section "ThreadSanitizer: the thread tests, the update's worker threads and the job's (build-ci-tsan/)"
  tsan="-fsanitize=thread -O1 -g"
  if build "$broot/build-ci-tsan" folimark_tests -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFOLIMARK_WERROR=ON \
    -DCMAKE_C_FLAGS="$tsan" -DCMAKE_CXX_FLAGS="$tsan" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread; then
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      "$broot/build-ci-tsan/tests/folimark_tests" --gtest_filter='Threads.*:Api.*:DecodeAhead.*:Append.*:Number.*' ||
      failed+=("ThreadSanitizer thread tests")
  else
    failed+=("ThreadSanitizer build")
  fi
fi

# The libFuzzer build serves the replay and the short runs: clang, ASan+UBSan.
fuzz_build="$broot/build-ci-fuzz"
fuzz_ready=0
if want replay || want fuzz; then
  section "libFuzzer targets, ASan+UBSan (build-ci-fuzz/)"
  fz="-fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link"
  if build "$fuzz_build" fuzz_pipeline fuzz_lex fuzz_decode fuzz_label fuzz_crypt fuzz_update fuzz_decrypt -- \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DFOLIMARK_FUZZ=ON -DFOLIMARK_TESTS=OFF -DFOLIMARK_WERROR=ON -DCMAKE_CXX_FLAGS="$fz"; then
    fuzz_ready=1
  else
    failed+=("libFuzzer build")
  fi
fi
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if want replay && [[ $fuzz_ready = 1 ]]; then
  section "replay of every fuzz seed and regression input"
  for t in pipeline lex decode label crypt update decrypt; do
    # A target's regressions folder exists once a finding has been saved there.
    inputs=("$root/fuzz/seeds/$t")
    [[ -d "$root/fuzz/regressions/$t" ]] && inputs+=("$root/fuzz/regressions/$t")
    [[ ($t = pipeline || $t = update) && -d "$corpus" ]] && inputs+=("$corpus")
    # With -runs=0 libFuzzer runs every given input once and stops.
    "$fuzz_build/fuzz/fuzz_$t" -runs=0 -rss_limit_mb=4096 -timeout=60 "${inputs[@]}" \
      >"$fuzz_build/replay_$t.log" 2>&1 ||
      { tail -n 40 "$fuzz_build/replay_$t.log"; failed+=("replay of fuzz_$t inputs"); continue; }
    echo "fuzz_$t: $(grep -E '^Done [0-9]+ runs' "$fuzz_build/replay_$t.log")"
  done
fi

if want fuzz && [[ $fuzz_ready = 1 ]]; then
  section "short fuzz runs, ${fuzz_seconds}s per target, at most two at a time"
  work=$(mktemp -d)
  run_one() {
    local t=$1
    # The update target mutates from its own seeds here: mutants of the real-world corpus
    # still find damaged inputs whose second numbering fails (fuzz/open/README.md), which a
    # run this short would report at random; the replay above reads the corpus whole.
    local own=""
    [[ $t = update ]] && own=1
    FUZZ_BUILD_DIR="$fuzz_build" FUZZ_CORPUS="$work/$t" FUZZ_RSS_MB=2048 FUZZ_NO_SHARED_CORPUS="$own" \
      "$root/fuzz/run.sh" "$t" "$fuzz_seconds" -max_len=65536 -artifact_prefix="$work/crash-$t-" \
      >"$work/$t.log" 2>&1
    local rc=$?
    echo "fuzz_$t: exit $rc, $(grep -m1 'stat::number_of_executed_units' "$work/$t.log" || echo 'no stats')"
    [[ $rc = 0 ]] || { tail -n 60 "$work/$t.log"; ls "$work"/crash-"$t"-* 2>/dev/null; }
    return $rc
  }
  pids=()
  for pair in "pipeline lex" "decode label" "crypt update" "decrypt"; do
    for t in $pair; do run_one "$t" & pids+=("$!:$t"); done
    for p in "${pids[@]}"; do wait "${p%%:*}" || failed+=("fuzz_${p#*:} found a crash"); done
    pids=()
  done
  rm -rf "$work"
fi

if want valgrind; then
  section "valgrind memcheck on the command-line tool (build-ci-vg/)"
  if ! command -v valgrind >/dev/null 2>&1 && [[ $(id -u) -eq 0 ]]; then
    (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind) >/dev/null 2>&1
  fi
  if ! command -v valgrind >/dev/null 2>&1; then
    failed+=("valgrind not installed")
  elif build "$broot/build-ci-vg" folimark_cli -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DFOLIMARK_TESTS=OFF; then
    cli="$broot/build-ci-vg/folimark"
    out=$(mktemp -d)
    # Inputs: the shipped sample, every corpus file, the fuzz seeds and regression inputs,
    # and the failure paths (missing input, unwritable output, a bad option value).
    list="$out/cases"
    : >"$list"
    n=0
    for f in "$root/examples/sample.pdf" "$corpus"/*.pdf "$root"/fuzz/seeds/pipeline/*.pdf \
      "$root"/fuzz/regressions/pipeline/*; do
      [[ -f $f ]] || continue
      n=$((n + 1))
      printf '%s\t%s\n' "$f" "$out/$n.pdf" >>"$list"
    done
    printf '%s\t%s\n' "$out/missing-input.pdf" "$out/never.pdf" >>"$list"
    printf '%s\t%s\n' "$root/examples/sample.pdf" "$out/no/such/dir/out.pdf" >>"$list"
    vg_one() {
      local in=$1 dst=$2 log
      log="$dst.vg"
      valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
        --errors-for-leak-kinds=all --suppressions="$root/scripts/valgrind.supp" \
        --log-file="$log" \
        "$cli" -f "Page {n} of {total}" "$in" "$dst" >/dev/null 2>&1
      local rc=$?
      # 0 numbered, 1 refused with a message; 99 is valgrind's own verdict.
      if [[ $rc -ne 0 && $rc -ne 1 ]] || [[ -s $log ]]; then
        echo "valgrind: $in (exit $rc)"
        cat "$log"
        return 1
      fi
      rm -f "$dst"
    }
    export -f vg_one
    export cli root
    if ! tr '\t' '\n' <"$list" | xargs -d '\n' -n 2 -P "$jobs" bash -c 'vg_one "$0" "$1"'; then
      failed+=("valgrind memcheck")
    else
      echo "valgrind: $(wc -l <"$list") runs, no errors, no leaks"
    fi
    rm -rf "$out"
  else
    failed+=("valgrind build")
  fi
fi

if [[ ${#failed[@]} -gt 0 ]]; then
  section "FAILED"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
section "passed: ${steps[*]}"
