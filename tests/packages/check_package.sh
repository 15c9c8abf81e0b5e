#!/usr/bin/env bash
# check_package.sh <archive> windows|linux
# The archive holds exactly the nine shipped plug-ins, each in the folder of its source
# folder with its registration text beside it (and, for Windows, the read-me); the
# Windows libraries pass the same header checks as in the build tree. The Linux archive
# also holds the LV2 bundle (lib/lv2/quarnel.lv2: the bridge, the nine libraries with their
# texts and records, the Turtle), whose bridge exports lv2_descriptor alone and in which
# lv2ls finds the nine.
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
    sed 's#^modules/#lib/lv2/quarnel.lv2/#' <<EOF4
modules/waveshaper/MoxWaveshaper.so
modules/waveshaper/MoxWaveshaper.xml
modules/waveshaper/MoxWaveshaper.toml
modules/step_sequencer/Stepper.so
modules/step_sequencer/Stepper.xml
modules/step_sequencer/Stepper.toml
modules/ladder_filter/MoxMvcflLp2.so
modules/ladder_filter/MoxMvcflLp2.xml
modules/ladder_filter/MoxMvcflLp2.toml
modules/trig_shaper/JaDs.so
modules/trig_shaper/JaDs.xml
modules/trig_shaper/JaDs.toml
modules/product_shaper/KW_SDA.qnm
modules/product_shaper/KW_SDA.xml
modules/product_shaper/KW_SDA.toml
modules/peak_follower/Module.so
modules/peak_follower/Module.toml
modules/stereo_balance/Module.so
modules/stereo_balance/Module.toml
modules/pitch_shifter/Transposer.so
modules/pitch_shifter/Transposer.toml
modules/quantizer/qn_gain.qnm
modules/quantizer/qn_gain.toml
modules/quarnel_lv2.so
modules/manifest.ttl
modules/waveshaper.ttl
modules/step_sequencer.ttl
modules/ladder_filter.ttl
modules/trig_shaper.ttl
modules/product_shaper.ttl
modules/peak_follower.ttl
modules/stereo_balance.ttl
modules/pitch_shifter.ttl
modules/quantizer.ttl
EOF4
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

if [ "$platform" = linux ]; then
  work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
  (cd "$work" && cmake -E tar xf "$archive")
  here=$(dirname "$0")
  out=$(bash "$here/../plugin_files/check_plugin.sh" "$work/$top/lib/lv2/quarnel.lv2/quarnel_lv2.so" lv2_descriptor) \
    || fail "$out"
  command -v lv2ls >/dev/null || fail "lv2ls (Debian: lilv-utils) is needed to check the LV2 bundle"
  listed=$(LV2_PATH="$work/$top/lib/lv2" lv2ls | sort)
  wanted=$(printf 'urn:quarnel-modules:%s\n' waveshaper step_sequencer ladder_filter trig_shaper product_shaper \
             peak_follower stereo_balance pitch_shifter quantizer | sort)
  [ "$listed" = "$wanted" ] || fail "lv2ls in the archive's bundle lists: $listed"
fi
echo "ok $archive ($(wc -l <<<"$actual") files)"
