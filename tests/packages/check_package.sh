#!/usr/bin/env bash
# check_package.sh <archive> windows|linux
# The archive holds exactly the nine shipped plug-ins, each in the folder of its source
# folder with its registration text beside it (and, for Windows, the read-me); the
# Windows libraries pass the same header checks as in the build tree.
set -euo pipefail
archive=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") platform=$2
fail() { echo "FAIL $archive: $*"; exit 1; }
[ -f "$archive" ] || fail "no such archive"

if [ "$platform" = windows ]; then lib=.dll; else lib=.so; fi
expected=$( { cat <<EOF2
modules/waveshaper/MoxWaveshaper$lib
modules/waveshaper/MoxWaveshaper.xml
modules/step_sequencer/Stepper$lib
modules/step_sequencer/Stepper.xml
modules/ladder_filter/MoxMvcflLp2$lib
modules/ladder_filter/MoxMvcflLp2.xml
modules/trig_shaper/JaDs$lib
modules/trig_shaper/JaDs.xml
modules/product_shaper/KW_SDA.qnm
modules/product_shaper/KW_SDA.xml
modules/peak_follower/Module$lib
modules/stereo_balance/Module$lib
modules/pitch_shifter/Transposer$lib
modules/quantizer/qn_gain.qnm
EOF2
  if [ "$platform" = windows ]; then echo README.txt; fi
  # The tools' module records travel with the Linux libraries.
  if [ "$platform" = linux ]; then cat <<EOF3
modules/waveshaper/MoxWaveshaper.toml
modules/step_sequencer/Stepper.toml
modules/ladder_filter/MoxMvcflLp2.toml
modules/trig_shaper/JaDs.toml
modules/product_shaper/KW_SDA.toml
modules/peak_follower/Module.toml
modules/stereo_balance/Module.toml
modules/pitch_shifter/Transposer.toml
modules/quantizer/qn_gain.toml
EOF3
  fi; } | sort)

# Entries below the archive's one top folder; folders themselves are not listed.
listing=$(cmake -E tar tf "$archive")
top=$(head -1 <<<"$listing" | cut -d/ -f1)
actual=$(grep -v '/$' <<<"$listing" | sed "s#^$top/##" | sort)
if [ "$actual" != "$expected" ]; then
  echo "FAIL $archive holds:"; echo "$actual"; echo "expected:"; echo "$expected"; exit 1
fi

if [ "$platform" = windows ]; then
  work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
  (cd "$work" && cmake -E tar xf "$archive")
  here=$(dirname "$0")
  for f in "$work/$top"/modules/*/*; do
    case $f in
      *.xml|*.toml) continue ;;
      */waveshaper/*|*/step_sequencer/*|*/ladder_filter/*|*/trig_shaper/*|*/product_shaper/*)
        exports=(MP_GetFactory) ;;
      *) exports=(getModuleProperties makeModule) ;;
    esac
    out=$(bash "$here/../plugin_files/check_dll.sh" "$f" "${exports[@]}") || fail "$out"
  done
  grep -q 'Module.dll' "$work/$top/README.txt" || fail "read-me does not explain the layout"
fi
echo "ok $archive ($(wc -l <<<"$actual") files)"
