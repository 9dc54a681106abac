#!/usr/bin/env bash
# run.sh TARGET SECONDS [LIBFUZZER-FLAGS...] - fuzzes one target (pipeline, lex, decode,
# label, crypt, update, decrypt) for SECONDS with clang's libFuzzer under ASan+UBSan; new
# findings land in fuzz/findings/TARGET. Extra flags go to libFuzzer (e.g. -fork=4 -ignore_crashes=1).
# FUZZ_RSS_MB bounds each fuzzing process's memory (default 4096); FUZZ_CORPUS names the
# working corpus directory (default build-fuzz/corpus/TARGET); FUZZ_NO_SHARED_CORPUS=1 starts
# from the target's seeds and regressions alone.
set -euo pipefail
target=${1:?usage: fuzz/run.sh TARGET SECONDS}
seconds=${2:?usage: fuzz/run.sh TARGET SECONDS}
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
if [ ! -x "$build/fuzz/fuzz_$target" ] || [ -n "${FUZZ_REBUILD:-}" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFOLIMARK_FUZZ=ON -DFOLIMARK_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link" >/dev/null
  ninja -C "$build" "fuzz_$target" >/dev/null
fi
corpus="${FUZZ_CORPUS:-$build/corpus/$target}"
findings="$root/fuzz/findings/$target"
mkdir -p "$corpus" "$findings"
seeds=("$root/fuzz/seeds/$target")
[ -d "$root/fuzz/regressions/$target" ] && seeds+=("$root/fuzz/regressions/$target")
# The shared real-world corpus seeds the whole-pipeline and update targets when it is present.
{ [ "$target" = pipeline ] || [ "$target" = update ]; } && [ -z "${FUZZ_NO_SHARED_CORPUS:-}" ] &&
  [ -d "$root/../shared/corpus" ] && seeds+=("$root/../shared/corpus")
dict=()
[ -f "$root/fuzz/pdf.dict" ] && [ "$target" != label ] && [ "$target" != crypt ] &&
  dict=(-dict="$root/fuzz/pdf.dict")
exec "$build/fuzz/fuzz_$target" "$corpus" "${seeds[@]}" "${dict[@]}" \
  -max_total_time="$seconds" -max_len=1048576 -rss_limit_mb="${FUZZ_RSS_MB:-4096}" -timeout=20 \
  -artifact_prefix="$findings/" -print_final_stats=1 "$@"
