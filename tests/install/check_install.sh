#!/usr/bin/env bash
# check_install.sh <build folder> <scratch folder>: cmake --install of the build puts qnhost on
# the PATH with its man page and bash completion; the installed qnhost finds the installed
# plug-ins from its own place (also once the tree is moved), and a qnhost installed without
# plug-ins falls back to the build's.
set -euo pipefail
build=$1 scratch=$2
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
rm -rf "$scratch"
mkdir -p "$scratch"
full=$scratch/prefix moved=$scratch/moved bare=$scratch/bare

cmake --install "$build" --prefix "$full" >"$scratch/install.log" || { cat "$scratch/install.log"; exit 1; }
cmake --install "$build" --prefix "$bare" --component qnhost >>"$scratch/install.log"
cp -a "$full" "$moved"

for f in bin/qnhost share/man/man1/qnhost.1 share/bash-completion/completions/qnhost; do
  [ -f "$full/$f" ] || fail "cmake --install made no $f"
done
[ -x "$full/bin/qnhost" ] || fail "bin/qnhost is not executable"

# Found on the PATH, by its name.
out=$(PATH="$full/bin:$PATH" qnhost --help 2>&1) || fail "qnhost --help: $out"
grep -q '^Usage: qnhost ' <<<"$out" || fail "qnhost --help says no usage: $out"

# Which folder `qnhost list` reads, for each way of installing.
plugins="waveshaper/MoxWaveshaper.so step_sequencer/Stepper.so ladder_filter/MoxMvcflLp2.so
trig_shaper/JaDs.so product_shaper/KW_SDA.qnm peak_follower/Module.so stereo_balance/Module.so
pitch_shifter/Transposer.so quantizer/qn_gain.qnm"
build_modules=$(cd "$build/modules" && pwd)
while read -r label program folder; do
  out=$("$program" list 2>&1) || { fail "$label: qnhost list failed: $out"; continue; }
  for p in $plugins; do
    grep -q "^$folder/$p " <<<"$out" || fail "$label: qnhost list does not show $folder/$p:
$out"
  done
done <<EOF
installed $full/bin/qnhost $full/modules
moved $moved/bin/qnhost $moved/modules
without-plug-ins $bare/bin/qnhost $build_modules
EOF

# The man page renders, with no warnings from groff.
page=$full/share/man/man1/qnhost.1
if command -v man >/dev/null; then
  text=$(MANPAGER=cat MANWIDTH=100 man -l "$page" 2>&1) || fail "man -l failed: $text"
elif command -v groff >/dev/null; then
  text=$(groff -man -Tutf8 "$page" 2>&1) || fail "groff failed: $text"
else
  fail "neither man nor groff is installed to read the man page (apt-get install groff-base)"
  text=""
fi
for heading in NAME SYNOPSIS DESCRIPTION COMMANDS; do
  grep -q "^$heading" <<<"$text" || fail "the man page has no $heading section"
done
for command in list info render bench plot demo validate patch; do
  grep -q "^ *qnhost $command\$" <<<"$text" || fail "the man page has no part for qnhost $command"
done
grep -q -- '--tail' <<<"$text" || fail "the man page lacks the options of render"
if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about the man page: $warnings"
fi

# The completion: sourced by a plain bash without a word, then asked as bash asks it.
mkdir -p "$scratch/files"
touch "$scratch/files/drums.wav" "$scratch/files/dry.flac"
completion=$full/share/bash-completion/completions/qnhost
complete_words() {
  bash --norc --noprofile -c '
    source "$1" || exit 3
    spec=$(complete -p qnhost) || exit 4
    function=$(sed -n "s/.* -F \([^ ]*\) .*/\1/p" <<<"$spec")
    shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    "$function" qnhost "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" 2>&1
}
out=$(bash --norc --noprofile -c 'source "$1"' _ "$completion" 2>&1) || fail "sourcing the completion failed: $out"
[ -z "$out" ] || fail "sourcing the completion printed: $out"
# words typed (the last is being completed; a space at the end starts an empty one) | what the completion must offer (space-separated)
while IFS='|' read -r words expected; do
  [ -n "$words" ] || continue
  read -ra typed <<<"$words"
  [[ $words != *" " ]] || typed+=("")  # a space at the end: completing a new, empty word
  got=$(complete_words "${typed[@]}" | tr '\n' ' ')
  got=${got% }
  [ "$got" = "$expected" ] || fail "completing \"$words\": \"$got\", expected \"$expected\""
done <<EOF
qnhost re|render
qnhost v|validate
qnhost --q|--quiet
qnhost --seed 3 pl|plot
qnhost pa|patch
qnhost render --fo|--format
qnhost render --b|--block
qnhost validate --st|--strict
qnhost demo --p|--plugins
qnhost render x.so -i $scratch/files/dr|$scratch/files/drums.wav $scratch/files/dry.flac
qnhost render x.so --tail |
EOF

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "installed qnhost, its man page and completion: as expected"
