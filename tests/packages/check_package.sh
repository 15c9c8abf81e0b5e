#!/usr/bin/env bash
# check_package.sh <archive> windows|linux
# The archive holds exactly the shipped plug-ins (QN_SHIPPED_PLUGINS in cmake/QnPlugin.cmake,
# each named as its qn_add_plugin call names it), each in the folder of its source folder
# with its registration text beside it (and, for Windows, the read-me); the Windows
# libraries pass the same header checks as in the build tree. The Linux archive also holds
# the modules' records and the LV2 bundle (lib/lv2/quarnel.lv2: the bridge, the libraries
# with their texts and records, the Turtle), whose bridge exports lv2_descriptor alone and
# in which lv2ls finds every shipped module.
set -euo pipefail
archive=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") platform=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
fail() { echo "FAIL $archive: $*"; exit 1; }
[ -f "$archive" ] || fail "no such archive"

if [ "$platform" = windows ]; then lib=.dll; else lib=.so; fi

# The shipped list, one entry a line: <target>[=<STEM>].
mapfile -t targets < <(sed -n '/^set(QN_SHIPPED_PLUGINS$/,/^)$/p' "$root/cmake/QnPlugin.cmake" | sed '1d;$d' \
                         | sed 's/^[[:space:]]*//; s/[[:space:]]*$//; s/=.*//')
[ ${#targets[@]} -gt 0 ] || fail "no shipped list in $root/cmake/QnPlugin.cmake"

# What each module's qn_add_plugin call says: its source folder, library file, registration
# text, record and entry points.
declare -a folders=() files=() texts=() records=()
declare -A exports_of=()
value() { sed -n "s/.*[[:space:]]$1[[:space:]][[:space:]]*\([^[:space:])]*\).*/\1/p" <<<"$call"; }
for target in "${targets[@]}"; do
  call="" folder=""
  for cmakelists in "$root"/modules/*/CMakeLists.txt; do
    call=$(tr '\n' ' ' <"$cmakelists" | grep -o "qn_add_plugin($target[[:space:]][^)]*)" || true)
    if [ -n "$call" ]; then folder=$(basename "$(dirname "$cmakelists")"); break; fi
  done
  [ -n "$call" ] || fail "no qn_add_plugin($target ...) in $root/modules/*/CMakeLists.txt"
  stem=$(value FILE) extension=$(value EXTENSION) generation=$(value GENERATION) text=$(value REGISTRATION)
  folders+=("$folder") files+=("${stem:-$target}${extension:-$lib}") texts+=("$text")
  if [ -f "$root/modules/$folder/${stem:-$target}.toml" ]; then records+=("${stem:-$target}.toml"); else records+=(""); fi
  [ "$platform" != linux ] || [ -n "${records[-1]}" ] || fail "$folder has no module record: the LV2 bundle needs one"
  if [ "$generation" = 3 ]; then exports_of[$folder]=MP_GetFactory; else exports_of[$folder]="getModuleProperties makeModule"; fi
done

expected=$( {
  for i in "${!folders[@]}"; do
    echo "modules/${folders[$i]}/${files[$i]}"
    [ -z "${texts[$i]}" ] || echo "modules/${folders[$i]}/${texts[$i]}"
  done
  if [ "$platform" = windows ]; then echo README.txt; fi
  if [ "$platform" = linux ]; then
    # The tools' module records travel with the Linux libraries, and the LV2 bundle holds
    # every module with its text and record.
    bundle=lib/lv2/quarnel.lv2
    echo "$bundle/quarnel_lv2.so"
    echo "$bundle/manifest.ttl"
    for i in "${!folders[@]}"; do
      echo "modules/${folders[$i]}/${records[$i]}"
      echo "$bundle/${folders[$i]}/${files[$i]}"
      [ -z "${texts[$i]}" ] || echo "$bundle/${folders[$i]}/${texts[$i]}"
      echo "$bundle/${folders[$i]}/${records[$i]}"
      echo "$bundle/${folders[$i]}.ttl"
    done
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
  for f in "$work/$top"/modules/*/*; do
    case $f in
      *.xml|*.toml) continue ;;
    esac
    read -r -a exports <<<"${exports_of[$(basename "$(dirname "$f")")]}"
    out=$(bash "$here/../plugin_files/check_dll.sh" "$f" "${exports[@]}") || fail "$out"
  done
  grep -q 'Module.dll' "$work/$top/README.txt" || fail "read-me does not explain the layout"
fi

if [ "$platform" = linux ]; then
  work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
  (cd "$work" && cmake -E tar xf "$archive")
  out=$(bash "$here/../plugin_files/check_plugin.sh" "$work/$top/lib/lv2/quarnel.lv2/quarnel_lv2.so" lv2_descriptor) \
    || fail "$out"
  command -v lv2ls >/dev/null || fail "lv2ls (Debian: lilv-utils) is needed to check the LV2 bundle"
  listed=$(LV2_PATH="$work/$top/lib/lv2" lv2ls | sort)
  wanted=$(printf 'urn:quarnel-modules:%s\n' "${folders[@]}" | sort)
  [ "$listed" = "$wanted" ] || fail "lv2ls in the archive's bundle lists: $listed"
fi
echo "ok $archive ($(wc -l <<<"$actual") files)"
