#!/usr/bin/env bash
# bad_request.sh <qn_scenarios> <folder>
# A QN_ISA value no path answers: the table is the one the processor's own choice gives,
# and the note saying so comes once, not once for every library loaded.
set -euo pipefail
scenarios=$1 folder=$2
mkdir -p "$folder"
env -u QN_ISA "$scenarios" run "$folder/chosen.txt"
QN_ISA=no-such-path "$scenarios" run "$folder/asked.txt" 2>"$folder/asked.err"
cmp -s "$folder/chosen.txt" "$folder/asked.txt" || { echo "FAIL the table differs from the processor's choice"; exit 1; }
notes=$(grep -c 'QN_ISA=no-such-path' "$folder/asked.err" || true)
if [ "$notes" != 1 ]; then
  head -5 "$folder/asked.err"; echo "FAIL the note on QN_ISA came $notes times, not once"; exit 1
fi
echo "ok: $(cat "$folder/asked.err")"
