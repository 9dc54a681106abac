#!/usr/bin/env bash
# compare.sh - times folimark on the generated workloads beside qpdf --overlay, a plain copy
# of the input and a plain write of the output's size, checks the targets, and writes
# bench/RESULTS.md.
# Usage: bench/compare.sh [BUILD_DIR [REFERENCE_BUILD_DIR]]
#   BUILD_DIR            default build/ (built Release by scripts/run.sh)
#   REFERENCE_BUILD_DIR  an earlier build whose outputs must be byte-identical (optional)
# Environment: BENCH_WORK (workload directory, default build-bench-work/), BENCH_RUNS
# (timed runs per figure, best taken; default 3), BENCH_QPDF_RUNS (runs of qpdf on the
# workloads without a qpdf target; default 1), BENCH_QPDF_TIMEOUT (seconds one qpdf run may
# take, default 120; qpdf is far slower on a deep page tree).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ref=${2:-}
work=${BENCH_WORK:-$root/build-bench-work}
runs=${BENCH_RUNS:-3}
qpdf_runs=${BENCH_QPDF_RUNS:-1}
qpdf_timeout=${BENCH_QPDF_TIMEOUT:-120}
mkdir -p "$work"
cli="$build/folimark"
gen="$build/bench/bench_gen"
[ -x "$cli" ] && [ -x "$gen" ] || { echo "compare.sh: build first (scripts/run.sh)" >&2; exit 1; }
[ -z "$ref" ] || [ -x "$ref/folimark" ] || { echo "compare.sh: no $ref/folimark" >&2; exit 1; }
command -v qpdf >/dev/null || { echo "compare.sh: qpdf is needed" >&2; exit 1; }
format="Page {n} of {total}"

# make NAME CMD...: (re)makes $work/NAME.pdf when missing or older than the generator.
make_one() {
  local f="$work/$1.pdf"; shift
  if [ ! -f "$f" ] || [ "$gen" -nt "$f" ]; then "$@" "$f.part" && mv "$f.part" "$f"; fi
}
make_workloads() {
  make_one text-1k "$gen" text 1000
  make_one text-10k "$gen" text 10000
  make_one text-100k "$gen" text 100000
  make_one images-200m "$gen" image 200
  make_one deep-10k "$gen" deep 10000
  make_one stamp "$gen" text 1
  if [ ! -f "$work/objstm-10k.pdf" ] || [ "$work/text-10k.pdf" -nt "$work/objstm-10k.pdf" ]; then
    qpdf --object-streams=generate "$work/text-10k.pdf" "$work/objstm-10k.pdf"
  fi
}

# measure N CMD... -> "best_seconds peak_kib" over N runs (peak of the fastest run).
measure() {
  local n=$1; shift
  local best="" bk=0 k
  for ((k = 0; k < n; k++)); do
    local rc=0
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || rc=$?
    if [ "$rc" = 124 ]; then echo "timeout 0"; return; fi
    if [ "$rc" != 0 ]; then
      echo "failed: $*" >&2; cat "$work/stderr.txt" >&2; echo "nan 0"; return
    fi
    read -r s kib <"$work/time.txt"
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$s; bk=$kib
    fi
  done
  echo "$best $bk"
}

make_workloads
out="$root/bench/RESULTS.md"
tmp="$work/results.md"
declare -A T Q F C W P L
workloads="text-1k text-10k text-100k images-200m objstm-10k deep-10k"
{
  echo "# Benchmark results"
  echo
  echo "Machine: $(uname -srm), $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
  echo "Load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $(qpdf --version | head -1)"
  echo "Date: $(date -u +%Y-%m-%d); best of $runs runs per figure ($((runs + 2)) for folimark on text-10k and deep-10k; qpdf: $runs on text-10k and objstm-10k, else $qpdf_runs, at most ${qpdf_timeout} s a run)"
  echo
  echo "folimark numbers every page (\"$format\") and writes the file atomically (temporary"
  echo "copy, flushed with fsync, renamed); \"compute s\" is the same run written to /dev/null,"
  echo "which has no flush. The write floor is dd of the output's size with conv=fsync."
  echo
  echo "| workload | pages | input MB | output MB | folimark s | pages/s | MB/s | peak MB | peak limit MB | compute s | qpdf --overlay s | qpdf peak MB | cp s | write floor s | qpdf / folimark | folimark / (cp + write) | same as reference |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
} >"$tmp"
for w in $workloads; do
  in="$work/$w.pdf"
  echo "compare.sh: $w" >&2
  pages=$(qpdf --show-npages "$in")
  fn=$runs
  # The deep and flat trees are compared with each other: more runs for a steadier best.
  case $w in text-10k | deep-10k) fn=$((runs + 2)) ;; esac
  read -r fs fk < <(measure "$fn" "$cli" -f "$format" "$in" "$work/$w.out.pdf")
  read -r ns _ < <(measure "$runs" "$cli" -f "$format" "$in" /dev/null)
  outsize=$(stat -c %s "$work/$w.out.pdf" 2>/dev/null || echo 0)
  insize=$(stat -c %s "$in")
  same="-"
  if [ -n "$ref" ]; then
    "$ref/folimark" -f "$format" "$in" "$work/$w.ref.pdf" 2>/dev/null || true
    if cmp -s "$work/$w.out.pdf" "$work/$w.ref.pdf"; then same=yes; else same=NO; fi
    rm -f "$work/$w.ref.pdf"
  fi
  qn=$qpdf_runs
  case $w in text-10k | objstm-10k) qn=$runs ;; esac
  read -r qs qk < <(measure "$qn" timeout "$qpdf_timeout" qpdf "$in" --overlay "$work/stamp.pdf" --repeat=1 -- "$work/$w.qpdf.pdf")
  read -r cs _ < <(measure "$runs" cp "$in" "$work/$w.copy.pdf")
  read -r ws _ < <(measure "$runs" dd if=/dev/zero of="$work/$w.floor" bs=1M count=$(( (outsize + 1048575) / 1048576 )) conv=fsync)
  T[$w]=$fs; Q[$w]=$qs; C[$w]=$cs; W[$w]=$ws; P[$w]=$fk
  L[$w]=$(awk -v i="$insize" -v o="$outsize" 'BEGIN { printf "%.0f", (i + 1.5 * o) / 1024 + 65536 }')
  awk -v w="$w" -v p="$pages" -v ins="$insize" -v outs="$outsize" -v fs="$fs" -v fk="$fk" -v ns="$ns" \
      -v qs="$qs" -v qk="$qk" -v tmo="$qpdf_timeout" -v cs="$cs" -v ws="$ws" -v lim="${L[$w]}" -v same="$same" 'BEGIN {
    mb = ins / 1048576; f = (fs > 0 ? fs : 0.01);
    if (qs == "timeout") { qtext = "> " tmo; qr = "> " sprintf("%.0f", tmo / f) } else { qtext = sprintf("%.2f", qs); qr = sprintf("%.1f", qs / f) }
    printf "| %s | %d | %.1f | %.1f | %.2f | %.0f | %.1f | %.1f | %.0f | %.2f | %s | %.1f | %.2f | %.2f | %s | %.2f | %s |\n",
      w, p, mb, outs / 1048576, fs, p / f, mb / f, fk / 1024, lim / 1024, ns, qtext, qk / 1024, cs, ws,
      qr, f / ((cs + ws) > 0 ? (cs + ws) : 0.01), same }' >>"$tmp"
  rm -f "$work/$w.out.pdf" "$work/$w.qpdf.pdf" "$work/$w.copy.pdf" "$work/$w.floor"
done

# check NAME VALUE OP LIMIT: one line of the targets table.
check() {
  awk -v n="$1" -v v="$2" -v op="$3" -v lim="$4" 'BEGIN {
    ok = (op == ">=") ? (v >= lim) : (v <= lim);
    printf "| %s | %.2f | %s %s | %s |\n", n, v, op, lim, ok ? "met" : "NOT met" }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / (b > 0 ? b : 0.01) }'; }
{
  echo
  echo "## Targets"
  echo
  echo "| target | value | required | result |"
  echo "|---|---|---|---|"
  check "qpdf --overlay / folimark, text-10k" "$(ratio "${Q[text-10k]}" "${T[text-10k]}")" ">=" 20
  check "qpdf --overlay / folimark, objstm-10k" "$(ratio "${Q[objstm-10k]}" "${T[objstm-10k]}")" ">=" 20
  check "folimark / (cp + write floor), images-200m" "$(ratio "${T[images-200m]}" "$(awk -v a="${C[images-200m]}" -v b="${W[images-200m]}" 'BEGIN { print a + b }')")" "<=" 4
  check "text-100k / text-10k" "$(ratio "${T[text-100k]}" "${T[text-10k]}")" "<=" 11
  # Deep and flat trees hold the same pages; 5% allows for the timer's noise.
  check "deep-10k / text-10k (same pages, 5% timing noise allowed)" "$(ratio "${T[deep-10k]}" "${T[text-10k]}")" "<=" 1.05
  for w in $workloads; do
    check "peak MB / (input + 1.5 output + 64 MB), $w" "$(ratio "${P[$w]}" "${L[$w]}")" "<=" 1
  done
} >>"$tmp"
if [ -f "$root/bench/NOTES.md" ]; then { echo; cat "$root/bench/NOTES.md"; } >>"$tmp"; fi
mv "$tmp" "$out"
cat "$out"
