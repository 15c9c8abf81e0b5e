#!/usr/bin/env bash
# demo_page_test.sh <qnhost> <check_page.sh> <scratch folder> complete|faults
#   complete: the page qnhost demo writes passes the browser check;
#   faults:   the check fails, naming the fault, on copies with one file of the page removed
#             or garbled, or with a script error or a console error in the page.
set -euo pipefail
qnhost=$1 check=$2 scratch=$3 mode=$4
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
"$qnhost" --quiet demo --out "$scratch/demo" >"$scratch/demo.log" 2>&1 || { cat "$scratch/demo.log"; exit 1; }

if [ "$mode" = complete ]; then
  bash "$check" "$scratch/demo"
  exit
fi

failures=0
# what is done | to which file | what the check's report must say
while IFS='|' read -r how file expected; do
  [ -n "$how" ] || continue
  copy=$scratch/copy
  rm -rf "$copy"
  cp -r "$scratch/demo" "$copy"
  [ -f "$copy/$file" ] || { echo "FAIL the demo wrote no $file"; failures=$((failures + 1)); continue; }
  case $how in
    remove) rm "$copy/$file" ;;
    garble) echo "not what its name says" >"$copy/$file" ;;
    script) sed -i 's#</body>#<script>noSuchFunction();</script>\n</body>#' "$copy/$file" ;;
    console) sed -i "s#</body>#<script>console.error('a fault the page reports');</script>\n</body>#" "$copy/$file" ;;
  esac
  status=0
  out=$(bash "$check" "$copy" 2>&1) || status=$?
  if [ "$status" -eq 0 ]; then
    echo "FAIL the check passed with $file: $how: $out"
    failures=$((failures + 1))
  elif ! grep -qF -- "$expected" <<<"$out"; then
    echo "FAIL with $file: $how the check did not say \"$expected\": $out"
    failures=$((failures + 1))
  else
    echo "ok $how $file: $expected"
  fi
done <<'EOF'
remove|03_ladder_filter.png|FAIL image 03_ladder_filter.png: not decoded
remove|07_stereo_balance_after.wav|FAIL player 07_stereo_balance_after.wav: duration NaN
garble|01_waveshaper_before.wav|FAIL player 01_waveshaper_before.wav: duration NaN
garble|09_quantizer.png|FAIL image 09_quantizer.png: not decoded
script|index.html|FAIL error: Uncaught ReferenceError: noSuchFunction is not defined
console|index.html|FAIL console.error: a fault the page reports
EOF
[ "$failures" -eq 0 ]
