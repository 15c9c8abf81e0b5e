#!/usr/bin/env bash
# package_steps.sh <scripts/lib/common.sh>: the package steps of scripts/test and scripts/demo
# against a fake dpkg-query, dpkg, apt-get and id on PATH. Nothing is installed.
set -euo pipefail
common=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fake=$work/bin
mkdir -p "$fake"
failures=0
fail() { echo "FAIL $case_name: $*"; failures=$((failures + 1)); }

# dpkg-query -W -f='${Status}\n' PACKAGE: the lines of $FAKE_STATUS (package|status) for it,
# as dpkg prints them (one per architecture installed).
cat >"$fake/dpkg-query" <<'EOF'
#!/usr/bin/env bash
pkg=${!#} found=0
while IFS='|' read -r name status; do
  if [ "$name" = "$pkg" ]; then printf '%s\n' "$status"; found=1; fi
done <"$FAKE_STATUS"
[ "$found" = 1 ] || { echo "dpkg-query: no packages found matching $pkg" >&2; exit 1; }
EOF
# $FAKE_LOCKED holds "N [WORD]": the next N calls of apt-get or dpkg (those with the word
# WORD among their arguments) find the lock held, and say so as they do; apt-get install fails as for an unknown package when $FAKE_INSTALL_FAILS is set.
cat >"$fake/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE_LOG"
read -r held on <"$FAKE_LOCKED"
if [ "$held" -gt 0 ] && { [ -z "${on:-}" ] || [[ " $* " == *" $on "* ]]; }; then
  echo "$((held - 1)) ${on:-}" >"$FAKE_LOCKED"
  if [[ " $* " == *" update "* ]]; then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
    echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
  else
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
    echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
  fi
  exit 100
fi
if [ -n "${FAKE_INSTALL_FAILS:-}" ] && [[ " $* " == *" install "* ]]; then
  echo "E: Unable to locate package ${!#}" >&2
  exit 100
fi
EOF
cat >"$fake/dpkg" <<'EOF'
#!/usr/bin/env bash
if [ "$1" = --print-foreign-architectures ]; then
  [ -z "${FAKE_FOREIGN:-}" ] || echo "$FAKE_FOREIGN"
  exit 0
fi
echo "dpkg $*" >>"$FAKE_LOG"
read -r held on <"$FAKE_LOCKED"
if [ "$held" -gt 0 ] && { [ -z "${on:-}" ] || [[ " $* " == *" $on "* ]]; }; then
  echo "$((held - 1)) ${on:-}" >"$FAKE_LOCKED"
  echo "dpkg: error: dpkg frontend lock was locked by another process with pid 4242" >&2
  exit 2
fi
EOF
cat >"$fake/id" <<'EOF'
#!/usr/bin/env bash
[ "$1" = -u ] && echo "$FAKE_UID"
EOF
chmod +x "$fake"/*

cat >"$work/status" <<'EOF'
p-installed|install ok installed
p-held|hold ok installed
p-unpacked|install ok unpacked
p-half-configured|install ok half-configured
p-triggers-pending|install ok triggers-pending
p-triggers-awaited|install ok triggers-awaited
p-not-installed|unknown ok not-installed
p-config-files|deinstall ok config-files
p-half-installed|install reinstreq half-installed
p-two-arches|install ok installed
p-two-arches|purge ok not-installed
EOF

# run UID "N [WORD]" TIMEOUT INSTALL_FAILS FOREIGN SNIPPET: the snippet in bash after sourcing
# common.sh, with the fakes first on PATH; sets status, out, err and calls (one per line).
run() {
  : >"$work/log"
  echo "$2" >"$work/locked"
  status=0
  env PATH="$fake:$PATH" FAKE_STATUS="$work/status" FAKE_LOG="$work/log" FAKE_LOCKED="$work/locked" \
      FAKE_UID="$1" FAKE_INSTALL_FAILS="$4" FAKE_FOREIGN="$5" QN_LOCK_TIMEOUT="$3" QN_LOCK_POLL=0 \
      bash -c 'source "$1"; eval "$2"' _ "$common" "$6" >"$work/out" 2>"$work/err" || status=$?
  out=$(cat "$work/out") err=$(cat "$work/err") calls=$(cat "$work/log")
}

# Which dpkg states count as present, and which of those still want configuring.
case_name="states"
run 0 0 600 "" "" 'qn_missing_packages $(cut -d"|" -f1 "$FAKE_STATUS" | uniq) p-unknown; echo ---;
                   qn_unconfigured_packages $(cut -d"|" -f1 "$FAKE_STATUS" | uniq) p-unknown'
expected="p-not-installed
p-config-files
p-half-installed
p-unknown
---
p-unpacked
p-half-configured
p-triggers-pending
p-triggers-awaited"
[ "$status" -eq 0 ] || fail "status $status: $err"
[ "$out" = "$expected" ] || fail "missing, then unconfigured:
$out
expected:
$expected"

# Each case: name | uid | calls that find the lock held ("N [WORD]", as above) | lock timeout | install fails |
# foreign architectures | snippet | status | the fake calls (; between) | text in the output.
A="apt-get -o DPkg::Lock::Timeout=600"
while IFS='|' read -r case_name uid locked timeout install_fails foreign snippet want_status want_calls want_text; do
  [ -n "$case_name" ] || continue
  run "$uid" "$locked" "$timeout" "$install_fails" "$foreign" "$snippet"
  want_calls=${want_calls//\$A/$A}
  want_text=${want_text//\$A/$A}
  [ "$status" -eq "$want_status" ] || fail "status $status, expected $want_status; output: $out $err"
  [ "$calls" = "$(tr ';' '\n' <<<"$want_calls")" ] || fail "calls:
$calls
expected:
$(tr ';' '\n' <<<"$want_calls")"
  grep -qF -- "$want_text" <<<"$out
$err" || fail "no \"$want_text\" in the output: $out $err"
done <<'EOF'
all present|0|0|600|||qn_ensure_packages p-installed p-held p-two-arches; echo done|0||done
waiting on triggers, as root|0|0|600|||qn_ensure_packages p-installed p-triggers-pending; echo done|0|dpkg --configure -a|Configuring unpacked packages: p-triggers-pending
waiting on triggers, lock held|0|2|600|||qn_ensure_packages p-half-configured; echo done|0|dpkg --configure -a;dpkg --configure -a;dpkg --configure -a|waiting for it
waiting on triggers, not root|1000|0|600|||qn_ensure_packages p-triggers-awaited; echo done|0||  sudo dpkg --configure -a
missing, lock held a while|0|3|600|||qn_ensure_packages p-installed p-not-installed|0|$A update -q;$A update -q;$A update -q;$A update -q;$A install -y -q --no-install-recommends p-not-installed|waiting for it (up to 600 s)
missing, lock held on install|0|1 install|600|||qn_ensure_packages p-config-files|0|$A update -q;$A install -y -q --no-install-recommends p-config-files;$A install -y -q --no-install-recommends p-config-files|Installing: p-config-files
missing, lock never released|0|1000|0|||qn_ensure_packages p-unknown|1|apt-get -o DPkg::Lock::Timeout=0 update -q|  apt-get -o DPkg::Lock::Timeout=0 update -q
missing, install fails|0|0|600|yes||qn_ensure_packages p-unknown p-half-installed|1|$A update -q;$A install -y -q --no-install-recommends p-unknown p-half-installed|  $A install -y -q --no-install-recommends p-unknown p-half-installed
missing, not root|1000|0|600|||qn_ensure_packages p-installed p-unknown|1||  sudo apt-get install p-unknown
windows, lock held on the architecture|0|1|600|||QN_WINDOWS_PACKAGES=(p-installed p-unknown); qn_ensure_windows_packages|0|dpkg --add-architecture i386;dpkg --add-architecture i386;$A update -q;$A install -y -q --no-install-recommends p-unknown|Adding the i386 architecture
windows, architecture there|0|0|600||i386|QN_WINDOWS_PACKAGES=(p-unknown); qn_ensure_windows_packages|0|$A update -q;$A install -y -q --no-install-recommends p-unknown|Installing: p-unknown
windows, lock never released|0|1000|0|||QN_WINDOWS_PACKAGES=(p-unknown); qn_ensure_windows_packages|1|dpkg --add-architecture i386|  dpkg --add-architecture i386
EOF

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "package steps: every case as expected"
