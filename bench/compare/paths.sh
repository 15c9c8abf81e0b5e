#!/usr/bin/env bash
# Runs the comparison suite once per instruction set this processor has (QN_ISA=sse2, avx2,
# avx512) and prints each run's first line and its table of targets. Each run's whole output
# is kept in the output folder.
#   bench/compare/paths.sh [-c CORE] [-b BINARY] [-o FOLDER] [-- BENCHMARK FLAGS...]
# -c pins every run to one core (taskset). The flags after -- come after the defaults
# (5 interleaved repetitions, no subnormal rows) and override them.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
binary="$root/build-release/bench/compare/compare_bench"
core=""
out=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    -c) core="$2"; shift 2 ;;
    -b) binary="$2"; shift 2 ;;
    -o) out="$2"; shift 2 ;;
    --) shift; break ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "paths.sh: unknown argument $1 (see -h)" >&2; exit 2 ;;
  esac
done
[[ -x "$binary" ]] || { echo "paths.sh: no $binary (build the release preset first, or give -b)" >&2; exit 1; }
[[ -n "$out" ]] || out="$(mktemp -d "${TMPDIR:-/tmp}/compare-paths.XXXXXX")"
mkdir -p "$out"
pin=()
[[ -n "$core" ]] && pin=(taskset -c "$core")
defaults=(--benchmark_filter=-denormal --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
          --benchmark_report_aggregates_only=true)
for path in $("$binary" --paths); do
  log="$out/$path.txt"
  QN_ISA="$path" "${pin[@]}" "$binary" "${defaults[@]}" "$@" >"$log" 2>&1 || {
    echo "paths.sh: the $path run failed (see $log)" >&2
    exit 1
  }
  grep -q '^targets on the ' "$log" || { echo "paths.sh: the $path run printed no targets (see $log)" >&2; exit 1; }
  echo "=== $path"
  head -n 1 "$log"
  sed -n '/^targets on the /,$p' "$log"
  echo
done
echo "whole outputs: $out"
