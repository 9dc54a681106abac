#!/usr/bin/env bash
# compare.sh - times folimark on the generated workloads beside qpdf --overlay, a plain copy
# of the input and a plain write of the output's size, and writes bench/RESULTS.md.
# Usage: bench/compare.sh [BUILD_DIR]   (default build/, built Release by scripts/run.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=${BENCH_WORK:-$root/build-bench-work}
mkdir -p "$work"
cli="$build/folimark"
gen="$build/bench/bench_gen"
[ -x "$cli" ] && [ -x "$gen" ] || { echo "compare.sh: build first (scripts/run.sh)" >&2; exit 1; }
command -v qpdf >/dev/null || { echo "compare.sh: qpdf is needed" >&2; exit 1; }

make_workloads() {
  [ -f "$work/text-1k.pdf" ] || "$gen" text 1000 "$work/text-1k.pdf"
  [ -f "$work/text-10k.pdf" ] || "$gen" text 10000 "$work/text-10k.pdf"
  [ -f "$work/text-100k.pdf" ] || "$gen" text 100000 "$work/text-100k.pdf"
  [ -f "$work/images-200m.pdf" ] || "$gen" image 200 "$work/images-200m.pdf"
  [ -f "$work/deep-10k.pdf" ] || "$gen" deep 10000 "$work/deep-10k.pdf"
  [ -f "$work/objstm-10k.pdf" ] || qpdf --object-streams=generate "$work/text-10k.pdf" "$work/objstm-10k.pdf"
  [ -f "$work/stamp.pdf" ] || "$gen" text 1 "$work/stamp.pdf"
}

# measure CMD... -> "seconds peak_kib"
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
    echo "failed: $*" >&2; cat "$work/stderr.txt" >&2; echo "nan 0"; return; }
  cat "$work/time.txt"
}

make_workloads
out="$root/bench/RESULTS.md"
{
  echo "# Benchmark results"
  echo
  echo "Machine: $(uname -srm), $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
  echo "Date: $(date -u +%Y-%m-%d)"
  echo
  echo "| workload | pages | input MB | folimark s | pages/s | MB/s | peak MB | qpdf --overlay s | qpdf peak MB | cp s | write floor s | qpdf / folimark | folimark / (cp + write) |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
} >"$out"
for w in text-1k text-10k text-100k images-200m objstm-10k deep-10k; do
  in="$work/$w.pdf"
  pages=$(qpdf --show-npages "$in")
  read -r fs fk < <(measure "$cli" -f "Page {n} of {total}" "$in" "$work/$w.out.pdf")
  outsize=$(stat -c %s "$work/$w.out.pdf" 2>/dev/null || echo 0)
  insize=$(stat -c %s "$in")
  read -r qs qk < <(measure qpdf "$in" --overlay "$work/stamp.pdf" --repeat=1 -- "$work/$w.qpdf.pdf")
  read -r cs _ < <(measure cp "$in" "$work/$w.copy.pdf")
  read -r ws _ < <(measure dd if=/dev/zero of="$work/$w.floor" bs=1M count=$(( (outsize + 1048575) / 1048576 )) conv=fsync)
  awk -v w="$w" -v p="$pages" -v ins="$insize" -v fs="$fs" -v fk="$fk" -v qs="$qs" -v qk="$qk" -v cs="$cs" -v ws="$ws" 'BEGIN {
    mb = ins / 1048576; f = (fs > 0 ? fs : 0.001);
    printf "| %s | %d | %.1f | %.3f | %.0f | %.1f | %.1f | %.2f | %.1f | %.3f | %.3f | %.1f | %.2f |\n",
      w, p, mb, fs, p / f, mb / f, fk / 1024, qs, qk / 1024, cs, ws, qs / f, f / ((cs + ws) > 0 ? (cs + ws) : 0.001) }' >>"$out"
  rm -f "$work/$w.qpdf.pdf" "$work/$w.copy.pdf" "$work/$w.floor"
done
cat "$out"
