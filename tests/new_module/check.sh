#!/usr/bin/env bash
# check.sh <generation> <source tree> <work folder> <c++ compiler>
# What a new author gets from scripts/new-module: in a copy of the tree, the new module
# builds without warnings, its test passes (static inputs included: it sleeps or idles),
# its plug-in file test passes, and a second run refuses to overwrite it. Its module record
# is what the tools go by: ctest validates it (--strict) with its record beside it, plot
# draws the picture the record names, and the demonstration shows it only when its record
# asks (new-module --demo); the package holds it and passes the package check.
set -euo pipefail
generation=$1 source=$2 work=$3 compiler=$4
name=my_gain class=MyGain
shown=my_shown shownClass=MyShown  # the same module, made with --demo

rm -rf "$work"
mkdir -p "$work/tree"
trap 'rm -rf "$work"' EXIT
tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/tree" -xf -
tree=$work/tree

bash "$tree/scripts/new-module" "$generation" "$name"
if bash "$tree/scripts/new-module" "$generation" "$name" 2>/dev/null; then
  echo "FAIL: a second new-module $name overwrote the first"; exit 1
fi
bash "$tree/scripts/new-module" --demo "$generation" "$shown" >/dev/null
record=$tree/modules/$name/$class.toml
[ -f "$record" ] || { echo "FAIL: new-module wrote no record $record"; exit 1; }
if grep -q '^\[demo\]' "$record"; then echo "FAIL: a record asked for no demonstration has [demo]"; cat "$record"; exit 1; fi
grep -q '^\[demo\]' "$tree/modules/$shown/$shownClass.toml" || { echo "FAIL: new-module --demo wrote no [demo]"; exit 1; }
for m in "$name" "$shown"; do
  sed -n '/^set(QN_SHIPPED_PLUGINS$/,/^)$/p' "$tree/cmake/QnPlugin.cmake" | grep -qx "  $m" \
    || { echo "FAIL: $m is not in the shipped list"; exit 1; }
done

cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$compiler" \
      -DQN_BUILD_BENCHMARKS=OFF >"$work/configure.log" \
  || { cat "$work/configure.log"; exit 1; }
cmake --build "$tree/build" --parallel 4 --target "$name" "${name}_test" "$shown" quantizer qn_regcheck qnhost \
  >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
if grep -q 'warning:' "$work/build.log"; then
  grep -B2 -A4 'warning:' "$work/build.log"; echo "FAIL: the new module does not build cleanly"; exit 1
fi

selection="^(gen3\\.)?${class}Test\\.|^plugin_file\\.${name}\$"
static_case=$([ "$generation" = 3 ] && echo StaticInputsWriteOneBlockThenSleep || echo StaticInputsIdleAfterOneBlock)
listed=$(ctest --test-dir "$tree/build" -N -R "$selection")
grep -q "${class}Test\\.${static_case}" <<<"$listed" || { echo "$listed"; echo "FAIL: no static-input case"; exit 1; }
grep -q "plugin_file\\.${name}\$" <<<"$listed" || { echo "$listed"; echo "FAIL: no plug-in file test"; exit 1; }
ctest --test-dir "$tree/build" -R "$selection" --output-on-failure

# Validated as CI validates every shipped module, by the record beside its library.
qnhost=$tree/build/tools/qnhost/qnhost
lib=$tree/build/modules/$name/$class.so
built_record=$tree/build/modules/$name/$class.toml
cmp -s "$record" "$built_record" || { echo "FAIL: the build holds no copy of the record beside $lib"; exit 1; }
cp "$built_record" "$work/record.toml"
printf 'held_bound = 1\n' >>"$built_record"  # a key no record has: validate must refuse it
out=$("$qnhost" validate "$lib" --reproduce library.load 2>&1) && { echo "$out"; echo "FAIL: validate took a record it cannot read"; exit 1; }
grep -q "FAIL  library.load.*$class.toml:[0-9]*:1: unknown key [a-z._]*held_bound" <<<"$out" \
  || { echo "$out"; echo "FAIL: validate does not read the record beside $lib"; exit 1; }
cp "$work/record.toml" "$built_record"
listed=$(ctest --test-dir "$tree/build" -N -R "^qnhost\\.validate\\.${name}\$")
grep -q "qnhost\\.validate\\.${name}\$" <<<"$listed" || { echo "$listed"; echo "FAIL: CI does not validate $name"; exit 1; }
ctest --test-dir "$tree/build" -R "^qnhost\\.validate\\.${name}\$" --output-on-failure

# Plotted with the picture its record names: transfer curves at the record's three gains.
out=$("$qnhost" plot "$lib" -o "$work/$name.svg" 2>&1)
grep -q "transfer curves" <<<"$out" || { echo "$out"; echo "FAIL: plot did not draw the record's picture"; exit 1; }
for gain in "Gain 2.5 V" "Gain 5 V" "Gain 10 V"; do
  grep -q "$gain" "$work/$name.svg" || { echo "FAIL: no curve \"$gain\" in the picture"; exit 1; }
done

# In the demonstration only when its record asks: the quantizer and the --demo module, in
# their records' order, and nothing of the other.
out=$("$qnhost" --quiet demo --plugins "$tree/build/modules" --out "$work/demo" --rate 8000)
ls "$work/demo/01_quantizer.png" "$work/demo/02_${shown}_before.wav" "$work/demo/02_${shown}_after.wav" \
   "$work/demo/02_${shown}.png" >/dev/null || { ls "$work/demo"; echo "FAIL: the demonstration lacks a module"; exit 1; }
if ls "$work/demo" | grep -q "$name" || grep -q "$class" "$work/demo/index.html"; then
  ls "$work/demo"; echo "FAIL: a module whose record has no [demo] is in the demonstration"; exit 1
fi
# Packaged with the shipped modules: the Linux archive, checked as scripts/test checks it.
cmake --build "$tree/build" --parallel 4 --target qn_lv2_bundle >"$work/bundle.log" 2>&1 \
  || { cat "$work/bundle.log"; exit 1; }
(cd "$tree/build" && cpack -G TGZ >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
out=$(bash "$tree/tests/packages/check_package.sh" "$tree"/build/packages/*.tar.gz linux) \
  || { echo "$out"; echo "FAIL: the archive with $name is not what the package check expects"; exit 1; }
listing=$(cmake -E tar tf "$tree"/build/packages/*.tar.gz)
grep -q "/modules/$name/$class\.so$" <<<"$listing" || { echo "$listing"; echo "FAIL: the archive holds no $name"; exit 1; }

echo "ok: scripts/new-module $generation $name builds, passes its tests, its plug-in file test and validate with its record, is drawn by its record, shown only when its record asks and packaged"
