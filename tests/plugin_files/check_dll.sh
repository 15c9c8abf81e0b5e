#!/usr/bin/env bash
# check_dll.sh <library> <export>...
# A Windows plug-in is a 32-bit i386 DLL that exports exactly its entry points under their
# plain names and needs nothing beyond KERNEL32.dll and msvcrt.dll; no maths function
# comes from msvcrt.dll, whose results differ between Windows versions.
set -euo pipefail
lib=$1; shift
objdump=${QN_OBJDUMP:-i686-w64-mingw32-objdump}
headers=$("$objdump" -p "$lib")
fail() { echo "FAIL $lib: $*"; exit 1; }

grep -q 'file format pei-i386' <<<"$headers" || fail "not a PE32 file for i386"
grep -Eq '^Magic[[:space:]]+010b' <<<"$headers" || fail "optional header is not PE32"
chars=$(sed -n 's/^Characteristics 0x\([0-9a-f]*\)$/\1/p' <<<"$headers" | head -1)
[ -n "$chars" ] && (( 0x$chars & 0x2000 )) || fail "not a DLL (characteristics 0x$chars)"

expected=$(printf '%s\n' "$@" | sort)
actual=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" \
         | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
if [ "$actual" != "$expected" ]; then
  echo "FAIL $lib exports:"; echo "$actual"; echo "expected:"; echo "$expected"; exit 1
fi

dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort -u)
bad=$(grep -Evx 'KERNEL32.dll|msvcrt.dll' <<<"$dlls" || true)
[ -z "$bad" ] || fail "imports from more than KERNEL32.dll and msvcrt.dll: $(echo $bad)"

# The names imported from msvcrt.dll, checked against the C library's maths functions.
crt=$(awk '/DLL Name: /{inside = ($3 == "msvcrt.dll"); next}
           inside && NF == 3 && $1 ~ /^[0-9a-f]+$/ {print $3}
           inside && NF == 0 {inside = 0}' <<<"$headers")
[ -n "$crt" ] || fail "no imports read from msvcrt.dll (objdump output changed?)"
maths='_?(a?(sin|cos|tan)h?|atan2|exp|exp2|expm1|log|log10|log1p|log2|pow|sqrt|cbrt|hypot|fmod|remainder|floor|ceil|round|lround|llround|rint|lrint|llrint|nearbyint|trunc|modf|frexp|ldexp|scalbn|erf|erfc|tgamma|lgamma|fma|fmin|fmax|fdim|j0|j1|jn|y0|y1|yn|logb|ilogb|nextafter|copysign|CI[a-z0-9]+|_?fpclass|_?finite|_?isnan)[fl]?'
hits=$(grep -Ex "$maths" <<<"$crt" || true)
[ -z "$hits" ] || fail "takes maths functions from msvcrt.dll: $(echo $hits)"
echo "ok $lib"
