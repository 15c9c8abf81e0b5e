#!/usr/bin/env bash
# check.sh <generation> <source tree> <work folder> <c++ compiler>
# What a new author gets from scripts/new-module: in a copy of the tree, the new module
# builds without warnings, its test passes (static inputs included: it sleeps or idles),
# its plug-in file test passes, and a second run refuses to overwrite it.
set -euo pipefail
generation=$1 source=$2 work=$3 compiler=$4
name=my_gain class=MyGain

rm -rf "$work"
mkdir -p "$work/tree"
trap 'rm -rf "$work"' EXIT
tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/tree" -xf -
tree=$work/tree

bash "$tree/scripts/new-module" "$generation" "$name"
if bash "$tree/scripts/new-module" "$generation" "$name" 2>/dev/null; then
  echo "FAIL: a second new-module $name overwrote the first"; exit 1
fi

cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$compiler" \
      -DQN_BUILD_BENCHMARKS=OFF -DQN_BUILD_TOOLS=OFF >"$work/configure.log" \
  || { cat "$work/configure.log"; exit 1; }
cmake --build "$tree/build" --parallel 4 --target "$name" "${name}_test" qn_regcheck \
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
echo "ok: scripts/new-module $generation $name builds, passes its tests and its plug-in file test"
