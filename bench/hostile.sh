#!/usr/bin/env bash
# hostile.sh - runs the folimark tool on every hostile input of bench_hostile at scale 1 and
# scale 8 and prints, per input, the input size, the wall time and the peak memory of each
# run, and the ratio of the times (linear growth gives about 8).
# Usage: bench/hostile.sh [BUILD_DIR] [KIND...]   (default build/, every kind)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
gen="$build/bench/bench_hostile"
cli="$build/folimark"
[ -x "$gen" ] && [ -x "$cli" ] || { echo "hostile.sh: build first (scripts/run.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || mapfile -t kinds < <("$gen" --list)

printf '| input | size 1x | time 1x | peak 1x | size 8x | time 8x | peak 8x | time 8x / 1x |\n'
printf '| --- | --- | --- | --- | --- | --- | --- | --- |\n'
for k in "${kinds[@]}"; do
  row="| $k"
  times=()
  for scale in 1 8; do
    "$gen" "$k" "$scale" "$work/in.pdf"
    size=$(stat -c %s "$work/in.pdf")
    /usr/bin/time -f '%e %M' -o "$work/time" "$cli" "$work/in.pdf" "$work/out.pdf" \
      >/dev/null 2>"$work/err" || true
    read -r secs kb < <(tail -n 1 "$work/time")
    times+=("$secs")
    row+=" | $((size / 1000)) kB | $secs s | $((kb / 1024)) MB"
  done
  ratio=$(awk -v a="${times[0]}" -v b="${times[1]}" 'BEGIN { if (a > 0) printf "%.1f", b / a; else print "-" }')
  printf '%s | %s |\n' "$row" "$ratio"
done
