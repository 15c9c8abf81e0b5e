#!/usr/bin/env bash
# compare_paths.sh <qn_scenarios> <folder>
# Runs the scenario table on every instruction-set path this processor runs (QN_ISA) and
# compares each table with the SSE2 path's: samples bit for bit, NaNs included, and every
# host call. The tables and the comparisons land in the folder.
set -euo pipefail
scenarios=$1 folder=$2
mkdir -p "$folder"
mapfile -t paths < <("$scenarios" paths)
if [ "${paths[0]:-}" != sse2 ]; then
  echo "FAIL qn_scenarios paths gave '${paths[*]:-}', not sse2 first" >&2
  exit 1
fi
for path in "${paths[@]}"; do
  QN_ISA=$path "$scenarios" run "$folder/$path.txt"
done
verdict=0
for path in "${paths[@]:1}"; do
  if "$scenarios" compare --exact "$folder/sse2.txt" "$folder/$path.txt" >"$folder/sse2-$path.txt"; then
    echo "$path: $(tail -1 "$folder/sse2-$path.txt")"
  else
    grep -v ' identical ' "$folder/sse2-$path.txt" >&2 || true
    echo "FAIL the $path path differs from the SSE2 path" >&2
    verdict=1
  fi
done
[ ${#paths[@]} -gt 1 ] || echo "this processor runs the SSE2 path only: nothing to compare"
exit $verdict
