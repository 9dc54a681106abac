#!/usr/bin/env bash
# hostile.sh - runs the folimark tool on every hostile input of bench_hostile at scale 1 and
# scale 8, in its default mode (the incremental update) and with --rebuild, and prints, per
# input and mode, the input size, the wall time, the peak memory and the exit status of each
# run, and the ratio of the times (linear growth gives about 8).
# Usage: bench/hostile.sh [BUILD_DIR] [--mode default|rebuild|both] [KIND...]
#   (default build/, both modes, every kind)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
modes="default rebuild"
if [ "${1:-}" = --mode ]; then
  case ${2:-} in
    default | rebuild) modes=$2 ;;
    both) ;;
    *) echo "hostile.sh: --mode takes default, rebuild or both" >&2; exit 2 ;;
  esac
  shift 2
fi
gen="$build/bench/bench_hostile"
cli="$build/folimark"
[ -x "$gen" ] && [ -x "$cli" ] || { echo "hostile.sh: build first (scripts/build.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || mapfile -t kinds < <("$gen" --list)

# run MODE IN: numbers IN in layout MODE -> "seconds peak_kib exit_status".
run() {
  local -a flags=()
  [ "$1" = default ] || flags=(--rebuild)
  local rc=0
  /usr/bin/time -f '%e %M' -o "$work/time" "$cli" "${flags[@]}" "$2" "$work/out.pdf" \
    >/dev/null 2>"$work/err" || rc=$?
  rm -f "$work/out.pdf"
  read -r secs kb < <(tail -n 1 "$work/time")
  echo "$secs $kb $rc"
}

printf '| input | mode | size 1x | time 1x | peak 1x | status 1x | size 8x | time 8x | peak 8x | status 8x | time 8x / 1x |\n'
printf '| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n'
for k in "${kinds[@]}"; do
  declare -A row=() first=()
  for scale in 1 8; do
    "$gen" "$k" "$scale" "$work/in.pdf"
    size=$(stat -c %s "$work/in.pdf")
    for mode in $modes; do
      read -r secs kb rc < <(run "$mode" "$work/in.pdf")
      row[$mode]+=" | $((size / 1000)) kB | $secs s | $((kb / 1024)) MB | $rc"
      if [ "$scale" = 1 ]; then
        first[$mode]=$secs
      else
        row[$mode]+=$(awk -v a="${first[$mode]}" -v b="$secs" 'BEGIN { if (a > 0) printf " | %.1f", b / a; else print " | -" }')
      fi
    done
  done
  for mode in $modes; do
    printf '| %s | %s%s |\n' "$k" "$([ "$mode" = default ] && echo default || echo --rebuild)" "${row[$mode]}"
  done
done
