#!/usr/bin/env bash
# compare.sh - times folimark in both of its layouts (the default: the input plus an
# incremental update; --rebuild: a new file) on the generated workloads beside qpdf --overlay
# with a ready stamp document (a page with its label for every page), a PyMuPDF script that
# draws the same label, cp, dd of the input and a write floor, checks the targets, and
# writes bench/RESULTS.md.
# Usage: bench/compare.sh [BUILD_DIR [REFERENCE_BUILD_DIR]]
#   BUILD_DIR            default build/ (a Release build: scripts/build.sh build
#                        -DCMAKE_BUILD_TYPE=Release)
#   REFERENCE_BUILD_DIR  an earlier build whose outputs, in each layout, must be byte-identical
#                        (optional)
# Environment: BENCH_WORK (workload directory, default build-bench-work/), BENCH_RUNS
# (timed runs per figure, best taken; default 3), BENCH_QPDF_RUNS (runs of qpdf and of
# PyMuPDF on the workloads without a target for them; default 1), BENCH_QPDF_TIMEOUT
# (seconds one qpdf or PyMuPDF run may take, default 120; qpdf is far slower on a deep page
# tree), BENCH_PYTHON (the Python that has PyMuPDF, the Debian package python3-fitz; default
# /usr/bin/python3; without it the PyMuPDF figures are "-").
# RESULTS.md: the part above the line $keep_marker is written anew (with bench/NOTES.md at its
# end); what stands below that line is kept as it is (hand-made records of earlier changes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ref=${2:-}
work=${BENCH_WORK:-$root/build-bench-work}
runs=${BENCH_RUNS:-3}
other_runs=${BENCH_QPDF_RUNS:-1}
timeout_s=${BENCH_QPDF_TIMEOUT:-120}
python=${BENCH_PYTHON:-/usr/bin/python3}
mkdir -p "$work"
cli="$build/folimark"
gen="$build/bench/bench_gen"
pymupdf_script="$root/bench/pymupdf_number.py"
[ -x "$cli" ] && [ -x "$gen" ] || { echo "compare.sh: build first (scripts/build.sh build -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }
[ -z "$ref" ] || [ -x "$ref/folimark" ] || { echo "compare.sh: no $ref/folimark" >&2; exit 1; }
command -v qpdf >/dev/null || { echo "compare.sh: qpdf is needed" >&2; exit 1; }
pymupdf_version=$("$python" -c 'import fitz; print(fitz.VersionBind)' 2>/dev/null) || pymupdf_version=""
[ -n "$pymupdf_version" ] || echo "compare.sh: no PyMuPDF in $python (python3-fitz): its figures are left out" >&2
format="Page {n} of {total}"
keep_marker='<!-- compare.sh writes what stands above this line; what follows is kept as it is -->'
workloads="text-1k text-10k text-100k images-200m objstm-10k deep-10k shared-10k pdftex-1k"
# The pdfTeX file pdftex-1k repeats (from the test corpus; the workload is left out without it).
pdftex_source="$root/../shared/corpus/pdftex-tracemonkey-14p.pdf"
[ -f "$pdftex_source" ] || workloads=${workloads% pdftex-1k}
modes="default rebuild"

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
  # The stamp documents qpdf lays over the workloads: one page per page, each with its label.
  make_one stamp-200 "$gen" labels 200
  make_one stamp-1k "$gen" labels 1000
  make_one stamp-10k "$gen" labels 10000
  make_one stamp-100k "$gen" labels 100000
  if [ ! -f "$work/objstm-10k.pdf" ] || [ "$work/text-10k.pdf" -nt "$work/objstm-10k.pdf" ]; then
    qpdf --object-streams=generate "$work/text-10k.pdf" "$work/objstm-10k.pdf"
  fi
  # text-10k encrypted with AES-256 and an empty user password, as documents that open
  # without asking are (the default mode only: the rebuild refuses encrypted files).
  if [ ! -f "$work/aes256-10k.pdf" ] || [ "$work/text-10k.pdf" -nt "$work/aes256-10k.pdf" ]; then
    qpdf --encrypt '' owner 256 -- "$work/text-10k.pdf" "$work/aes256-10k.pdf"
  fi
  # qpdf's merge of one small page 10,000 times: every page its own page object, all naming
  # one content stream and one resources dictionary.
  make_one page-1 "$gen" text 1
  if [ ! -f "$work/shared-10k.pdf" ] || [ "$work/page-1.pdf" -nt "$work/shared-10k.pdf" ]; then
    qpdf --deterministic-id --empty --pages "$work/page-1.pdf" "$(printf '1%.0s,' {1..9999})1" -- "$work/shared-10k.pdf"
  fi
  # A pdfTeX file (14 pages, fonts embedded, a classic table) merged by qpdf 72 times over
  # and cut to 1,000 pages: each copy of a page its own object, sharing content and resources.
  if [[ " $workloads " = *" pdftex-1k "* ]] && { [ ! -f "$work/pdftex-1k.pdf" ] || [ "$pdftex_source" -nt "$work/pdftex-1k.pdf" ]; }; then
    local -a copies=()
    local k
    for ((k = 0; k < 72; k++)); do copies+=("$pdftex_source" 1-z); done
    qpdf --deterministic-id --empty --pages "${copies[@]}" -- "$work/pdftex-1k.all.pdf"
    qpdf --deterministic-id --empty --pages "$work/pdftex-1k.all.pdf" 1-1000 -- "$work/pdftex-1k.pdf"
    rm -f "$work/pdftex-1k.all.pdf"
  fi
}

# measure N OUT CMD... -> "best_seconds peak_kib" over N runs (peak of the fastest run);
# "timeout 0" when a run was stopped by timeout(1), "failed 0" when one failed. OUT, the
# file CMD writes ("-" for none), is removed before each run: every tool writes a new file,
# and none pays for dropping the output of the run before (a replaced 27 MB file costs the
# file system several milliseconds, charged to whichever call replaces or truncates it).
measure() {
  local n=$1 out=$2; shift 2
  local best="" bk=0 k
  for ((k = 0; k < n; k++)); do
    local rc=0 t0 t1
    [ "$out" = - ] || rm -f "$out"
    # The wall time from the shell's microsecond clock (GNU time's %e has two decimals,
    # too coarse for the small workloads); the peak from GNU time.
    t0=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || rc=$?
    t1=$EPOCHREALTIME
    if [ "$rc" = 124 ]; then echo "timeout 0"; return; fi
    if [ "$rc" != 0 ]; then
      echo "failed: $*" >&2; cat "$work/stderr.txt" >&2; echo "failed 0"; return
    fi
    read -r kib <"$work/time.txt"
    local s
    s=$(awk -v a="${t0/,/.}" -v b="${t1/,/.}" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$s; bk=$kib
    fi
  done
  echo "$best $bk"
}

# size FILE: its size in bytes, or "-" when it is not there.
size() { stat -c %s "$1" 2>/dev/null || echo -; }

# Figures per workload (and per layout for folimark): T seconds, P peak KiB, N seconds to
# /dev/null, O output bytes, S same as reference; Q* qpdf, M* PyMuPDF; C cp, D dd of the
# input, W write floor of the --rebuild output's size (all seconds).
declare -A T P N O S QT QP QO MT MP MO C D W PAGES IN

# Runs of folimark on W: more for the two trees compared with each other, for a steadier best.
folimark_runs() { case $1 in text-10k | deep-10k | aes256-10k) echo $((runs + 2)) ;; *) echo "$runs" ;; esac; }
# Runs of qpdf and PyMuPDF on W: as many as folimark's where a target compares with them.
other_runs_for() { case $1 in text-1k | text-10k | objstm-10k) echo "$runs" ;; *) echo "$other_runs" ;; esac; }

# run_folimark MODE W: folimark in layout MODE, written to a file and to /dev/null.
run_folimark() {
  local mode=$1 w=$2 in="$work/$2.pdf" res="$work/$2.$1.pdf"
  local -a flags=()
  [ "$mode" = default ] || flags=(--rebuild)
  read -r "T[$mode/$w]" "P[$mode/$w]" < <(measure "$(folimark_runs "$w")" "$res" "$cli" "${flags[@]}" -f "$format" "$in" "$res")
  read -r "N[$mode/$w]" _ < <(measure "$runs" - "$cli" "${flags[@]}" -f "$format" "$in" /dev/null)
  O[$mode/$w]=$(size "$res")
  S[$mode/$w]="-"
  if [ -n "$ref" ]; then
    "$ref/folimark" "${flags[@]}" -f "$format" "$in" "$work/$w.ref.pdf" 2>/dev/null || true
    if cmp -s "$res" "$work/$w.ref.pdf"; then S[$mode/$w]=yes; else S[$mode/$w]=NO; fi
    rm -f "$work/$w.ref.pdf"
  fi
  rm -f "$res"
}

# The stamp document with as many labelled pages as workload W has pages.
stamp_for() {
  case $1 in
    images-200m) echo "$work/stamp-200.pdf" ;;
    text-1k | pdftex-1k) echo "$work/stamp-1k.pdf" ;;
    text-100k) echo "$work/stamp-100k.pdf" ;;
    *) echo "$work/stamp-10k.pdf" ;;
  esac
}

# run_qpdf W: qpdf --overlay of the stamp document, its page i laid over page i.
run_qpdf() {
  local w=$1 res="$work/$1.qpdf.pdf"
  read -r "QT[$w]" "QP[$w]" < <(measure "$(other_runs_for "$w")" "$res" timeout "$timeout_s" \
    qpdf "$work/$w.pdf" --overlay "$(stamp_for "$w")" -- "$res")
  QO[$w]=$(size "$res")
  rm -f "$res"
}

# run_pymupdf W: bench/pymupdf_number.py ("-" figures when PyMuPDF is missing).
run_pymupdf() {
  local w=$1 res="$work/$1.pymupdf.pdf"
  if [ -z "$pymupdf_version" ]; then MT[$w]="-"; MP[$w]=0; MO[$w]="-"; return; fi
  read -r "MT[$w]" "MP[$w]" < <(measure "$(other_runs_for "$w")" "$res" timeout "$timeout_s" \
    "$python" "$pymupdf_script" "$work/$w.pdf" "$res")
  MO[$w]=$(size "$res")
  rm -f "$res"
}

# run_copies W: cp of the input, dd of the input flushed (conv=fsync) and the write floor (dd
# of zeros, flushed, as many MiB as the --rebuild output has).
run_copies() {
  local w=$1 in="$work/$1.pdf" res="$work/$1.copy.pdf"
  read -r "C[$w]" _ < <(measure "$runs" "$res" cp "$in" "$res")
  read -r "D[$w]" _ < <(measure "$runs" "$res" dd if="$in" of="$res" bs=1M conv=fsync)
  local out=${O[rebuild/$w]}
  [ "$out" != - ] || out=0
  read -r "W[$w]" _ < <(measure "$runs" "$res" dd if=/dev/zero of="$res" bs=1M count=$(((out + 1048575) / 1048576)) conv=fsync)
  rm -f "$res"
}

# The awk helpers every table uses: sec(x) shows a time ("> T" when stopped at the timeout,
# "-" when not measured), mb(x) bytes as MiB, peak(k) KiB as MiB ("-" when not measured),
# per(a, b) the ratio a / b as it is shown and checked (a lower bound "> r" when a was
# stopped at the timeout).
awk_lib='
function num(x) { return (x == "timeout") ? tmo : x + 0 }
function bad(x) { return x == "-" || x == "failed" || x == "" }
function sec(x) { return bad(x) ? x : (x == "timeout" ? "> " tmo : sprintf(x < 1 ? "%.3f" : "%.2f", x)) }
function mb(x) { return bad(x) ? "-" : sprintf("%.1f", x / 1048576) }
function peak(k) { return k > 0 ? sprintf("%.1f", k / 1024) : "-" }
function grown(o, i, p) { return bad(o) ? "-" : sprintf("%.0f", (o - i) / p) }
function per(a, b,   r) {
  if (bad(a) || bad(b)) return "-";
  r = num(a) / (num(b) > 0 ? num(b) : 0.01);
  return (a == "timeout" ? "> " : "") sprintf(r >= 100 ? "%.0f" : "%.2f", r);
}'
fig() { awk -v tmo="$timeout_s" "$awk_lib BEGIN { print $1 }"; }

header() {
  echo "# Benchmark results"
  echo
  echo "Machine: $(uname -srm), $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
  echo "Load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $(qpdf --version | head -1); PyMuPDF ${pymupdf_version:-not installed (python3-fitz): its columns are \"-\"}"
  echo "Date: $(date -u +%Y-%m-%d); best of $runs runs per figure ($((runs + 2)) for folimark on text-10k and deep-10k; qpdf and PyMuPDF: $runs on text-1k, text-10k and objstm-10k, else $other_runs, at most ${timeout_s} s a run)"
  echo
  echo "Every tool labels every page \"$format\" (Helvetica 12 pt, bottom centre). folimark"
  echo "writes the file atomically (temporary copy, flushed with fsync, renamed); \"compute s\""
  echo "is the same run written to /dev/null, which has no flush. MB are MiB (2^20 bytes)."
}

# The peak allowed with --rebuild, in KiB: the input, 1.5 times the output and 64 MiB.
rebuild_limit() { awk -v i="${IN[$1]}" -v o="${O[rebuild/$1]}" 'BEGIN { printf "%.0f", (i + 1.5 * o) / 1024 + 65536 }'; }

# table TITLE MODE COLUMNS ROW: a section TITLE with a table of COLUMNS (separated by " | ")
# and one row a workload, printed by the awk statements ROW from folimark's figures in layout
# MODE (fs seconds, fk peak KiB, ns seconds to /dev/null, outs output bytes, same) and the
# workload's (w, p pages, ins input bytes, od and orb the default and --rebuild output bytes,
# qs qk qo qpdf's seconds, peak and output, ms mk mo PyMuPDF's, cs cp, ds dd of the input,
# ws write floor, lim the --rebuild peak limit in KiB); f is fs, at least 0.01.
table() {
  local mode=$2 columns=$3 row=$4 w
  echo
  echo "## $1"
  echo
  echo "| $columns |"
  echo "$columns" | awk -F ' [|] ' '{ s = "|"; for (i = 1; i <= NF; i++) s = s "---|"; print s }'
  for w in $workloads; do
    awk -v tmo="$timeout_s" -v w="$w" -v p="${PAGES[$w]}" -v ins="${IN[$w]}" \
      -v fs="${T[$mode/$w]}" -v fk="${P[$mode/$w]}" -v ns="${N[$mode/$w]}" -v outs="${O[$mode/$w]}" \
      -v same="${S[$mode/$w]}" -v od="${O[default/$w]}" -v orb="${O[rebuild/$w]}" \
      -v qs="${QT[$w]}" -v qk="${QP[$w]}" -v qo="${QO[$w]}" -v ms="${MT[$w]}" -v mk="${MP[$w]}" \
      -v mo="${MO[$w]}" -v cs="${C[$w]}" -v ds="${D[$w]}" -v ws="${W[$w]}" \
      -v lim="$(rebuild_limit "$w")" "$awk_lib BEGIN { f = (fs > 0 ? fs : 0.01); $row }"
  done
}

default_table() {
  table "The default mode (the input plus an incremental update)" default \
    "workload | pages | input MB | output MB | folimark s | pages/s | MB/s | peak MB | peak - input MB | compute s | qpdf --overlay s | qpdf peak MB | PyMuPDF s | PyMuPDF peak MB | dd input s | qpdf / folimark | PyMuPDF / folimark | folimark / dd | same as reference" \
    'printf "| %s | %d | %s | %s | %s | %.0f | %.1f | %s | %.1f | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
       w, p, mb(ins), mb(outs), sec(fs), p / f, ins / 1048576 / f, peak(fk), (fk * 1024 - ins) / 1048576,
       sec(ns), sec(qs), peak(qk), sec(ms), peak(mk), sec(ds), per(qs, fs), per(ms, fs), per(fs, ds), same'
}

rebuild_table() {
  table "--rebuild (a new PDF 1.4 file in the library's layout)" rebuild \
    "workload | pages | input MB | output MB | folimark s | pages/s | MB/s | peak MB | peak limit MB | compute s | qpdf --overlay s | qpdf peak MB | cp s | write floor s | qpdf / folimark | folimark / (cp + write) | same as reference" \
    'printf "| %s | %d | %s | %s | %s | %.0f | %.1f | %s | %.0f | %s | %s | %s | %s | %s | %s | %s | %s |\n",
       w, p, mb(ins), mb(outs), sec(fs), p / f, ins / 1048576 / f, peak(fk), lim / 1024, sec(ns),
       sec(qs), peak(qk), sec(cs), sec(ws), per(qs, fs), per(fs, cs + ws), same'
}

size_table() {
  table "Output sizes" default \
    "workload | input MB | default output MB | --rebuild output MB | qpdf --overlay output MB | PyMuPDF output MB | default / qpdf | default bytes a page | qpdf bytes a page" \
    'printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", w, mb(ins), mb(od), mb(orb), mb(qo), mb(mo), per(od, qo), grown(od, ins, p), grown(qo, ins, p)'
}

# check NAME VALUE OP LIMIT: one line of a targets table. VALUE is a number, "> N" (a lower
# bound: a competitor stopped at the timeout) or "-" (not measured).
check() {
  awk -v n="$1" -v v="$2" -v op="$3" -v lim="$4" 'BEGIN {
    if (v == "-" || v == "") { printf "| %s | - | %s %s | not measured |\n", n, op, lim; exit }
    x = v; sub(/^> /, "", x); x += 0;
    ok = (op == ">=") ? (x >= lim) : (v !~ /^>/ && x <= lim);
    printf "| %s | %s | %s %s | %s |\n", n, v, op, lim, ok ? "met" : "NOT met" }'
}
targets_header() {
  echo
  echo "## Targets: $1"
  echo
  echo "| target | value | required | result |"
  echo "|---|---|---|---|"
}

default_targets() {
  targets_header "the default mode"
  local w
  for w in text-10k text-1k; do
    check "qpdf --overlay / folimark, $w" "$(fig "per(\"${QT[$w]}\", \"${T[default/$w]}\")")" ">=" 40
    check "PyMuPDF / folimark, $w" "$(fig "per(\"${MT[$w]}\", \"${T[default/$w]}\")")" ">=" 40
    check "folimark output / qpdf --overlay output, $w" "$(fig "per(\"${O[default/$w]}\", \"${QO[$w]}\")")" "<=" 1
  done
  for w in text-10k shared-10k; do
    check "bytes a labelled page (output - input) / pages, $w" "$(fig "grown(\"${O[default/$w]}\", ${IN[$w]}, ${PAGES[$w]})")" "<=" 150
  done
  for w in objstm-10k pdftex-1k; do
    [[ " $workloads " = *" $w "* ]] || continue
    check "folimark output / qpdf --overlay output, $w" "$(fig "per(\"${O[default/$w]}\", \"${QO[$w]}\")")" "<=" 1
  done
  check "folimark / dd of the input (conv=fsync), images-200m" "$(fig "per(\"${T[default/images-200m]}\", \"${D[images-200m]}\")")" "<=" 2
  check "peak MB - input MB, images-200m" "$(fig "sprintf(\"%.2f\", (${P[default/images-200m]} * 1024 - ${IN[images-200m]}) / 1048576)")" "<=" 64
  check "AES-256 text-10k / text-10k (seconds: ${T[default/aes256-10k]} / ${T[default/text-10k]})" "$(fig "per(\"${T[default/aes256-10k]}\", \"${T[default/text-10k]}\")")" "<=" 2
}

rebuild_targets() {
  targets_header "--rebuild"
  check "qpdf --overlay / folimark, text-10k" "$(fig "per(\"${QT[text-10k]}\", \"${T[rebuild/text-10k]}\")")" ">=" 20
  check "qpdf --overlay / folimark, objstm-10k" "$(fig "per(\"${QT[objstm-10k]}\", \"${T[rebuild/objstm-10k]}\")")" ">=" 20
  check "folimark / (cp + write floor), images-200m" "$(fig "per(\"${T[rebuild/images-200m]}\", ${C[images-200m]} + ${W[images-200m]})")" "<=" 4
  check "text-100k / text-10k" "$(fig "per(\"${T[rebuild/text-100k]}\", \"${T[rebuild/text-10k]}\")")" "<=" 11
  # Deep and flat trees hold the same pages; 5% allows for the timer's noise.
  check "deep-10k / text-10k (same pages, 5% timing noise allowed)" "$(fig "per(\"${T[rebuild/deep-10k]}\", \"${T[rebuild/text-10k]}\")")" "<=" 1.05
  local w
  for w in $workloads; do
    check "peak MB / (input + 1.5 output + 64 MB), $w" "$(fig "per(${P[rebuild/$w]}, $(rebuild_limit "$w"))")" "<=" 1
  done
}

# kept_records: what stands below the marker line in the current RESULTS.md (all of it,
# when it has no such line, so that nothing is lost).
kept_records() {
  local old="$root/bench/RESULTS.md"
  [ -f "$old" ] || return 0
  echo
  echo "$keep_marker"
  if grep -qxF "$keep_marker" "$old"; then
    awk -v m="$keep_marker" 'kept { print } $0 == m { kept = 1 }' "$old"
  else
    echo
    cat "$old"
  fi
}

make_workloads
for w in $workloads; do
  echo "compare.sh: $w" >&2
  PAGES[$w]=$(qpdf --show-npages "$work/$w.pdf")
  IN[$w]=$(size "$work/$w.pdf")
  for mode in $modes; do run_folimark "$mode" "$w"; done
  run_qpdf "$w"
  run_pymupdf "$w"
  run_copies "$w"
done
echo "compare.sh: aes256-10k" >&2
run_folimark default aes256-10k

tmp="$work/results.md"
{
  header
  default_table
  default_targets
  rebuild_table
  rebuild_targets
  size_table
  if [ -f "$root/bench/NOTES.md" ]; then echo; cat "$root/bench/NOTES.md"; fi
  kept_records
} >"$tmp"
mv "$tmp" "$root/bench/RESULTS.md"
awk -v m="$keep_marker" '$0 == m { exit } { print }' "$root/bench/RESULTS.md"
