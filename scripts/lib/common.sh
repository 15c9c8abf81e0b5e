# Shared by scripts/demo and scripts/test: make sure the Debian packages the build
# needs are present, installing them when we are root.
set -euo pipefail

QN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
QN_PACKAGES=(cmake ninja-build g++ g++-multilib binutils libc-bin
             libgtest-dev libgmock-dev libbenchmark-dev
             pkg-config libsndfile1-dev libcli11-dev nlohmann-json3-dev libexpat1-dev
             libtomlplusplus-dev)

# qnhost plot and the demonstration: spectra (FFTW3) and pictures (gnuplot); qnhost
# patch --graph and the demonstration's patches: Graphviz's dot.
QN_PACKAGES+=(libfftw3-dev gnuplot-nox graphviz)
# The Faust peers of the reference loops (qnhost bench, the comparison benchmark), generated
# from the Faust libraries at build time.
QN_PACKAGES+=(faust)
# The demonstration page's check in a headless browser; groff renders the man page's check.
QN_PACKAGES+=(chromium-headless-shell groff-base)
# The LV2 bundle: the LV2 headers and lv2_validate (which runs sord_validate from sordi);
# lilv for the tests that read the bundle as a host does, and the command-line hosts the
# tests run it in.
QN_PACKAGES+=(lv2-dev sordi liblilv-dev lilv-utils lv2file lv2proc)

# The Windows stage of scripts/test: the 32-bit MinGW-w64 cross compiler, GoogleTest's
# sources to build for Windows, and Wine (32-bit) to run what it builds.
QN_WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest wine wine32:i386)
# The fuzz stage of scripts/test: clang and its libFuzzer runtime.
QN_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# Parallel build and test jobs (default: every core).
QN_JOBS=${QN_JOBS:-$(nproc)}

# How long a package step waits for another apt or dpkg run to let go of the package lock,
# and how often it tries again, in seconds.
QN_LOCK_TIMEOUT=${QN_LOCK_TIMEOUT:-600}
QN_LOCK_POLL=${QN_LOCK_POLL:-5}
# apt-get waits for dpkg's lock itself; the lists lock of update and dpkg's own commands
# are waited for by qn_wait_for_lock.
QN_APT_GET=(apt-get -o "DPkg::Lock::Timeout=$QN_LOCK_TIMEOUT")
# What apt-get and dpkg print when another run holds a lock.
QN_LOCK_MESSAGE='Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock|locked by another process'

# qn_package_state package: installed, unconfigured or missing. A package dpkg has unpacked
# but not yet configured (half-configured, waiting for triggers) has its files in place.
qn_package_state() {
  local line state=missing
  while IFS= read -r line; do
    case $line in
      *" ok installed") state=installed ;;
      *" ok unpacked" | *" ok half-configured" | *" ok triggers-awaited" | *" ok triggers-pending")
        [ "$state" = installed ] || state=unconfigured ;;
    esac
  done < <(dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null || true)
  echo "$state"
}

# qn_missing_packages package...: those of them whose files are not on the machine.
qn_missing_packages() {
  local pkg
  for pkg in "$@"; do
    [ "$(qn_package_state "$pkg")" != missing ] || printf '%s\n' "$pkg"
  done
}

# qn_unconfigured_packages package...: those of them unpacked but not configured.
qn_unconfigured_packages() {
  local pkg
  for pkg in "$@"; do
    [ "$(qn_package_state "$pkg")" != unconfigured ] || printf '%s\n' "$pkg"
  done
}

qn_is_root() { [ "$(id -u)" -eq 0 ]; }

# qn_show_command command...: the command as one would type it.
qn_show_command() {
  local word line=""
  for word in "$@"; do line+=$(printf '%q' "$word")" "; done
  echo "  ${line% }"
}

# qn_wait_for_lock command...: runs a package command; while it fails because another apt or
# dpkg run holds the lock, runs it again every QN_LOCK_POLL seconds for up to QN_LOCK_TIMEOUT
# seconds. Returns the command's status; 75 when the lock was still held at the end.
qn_wait_for_lock() {
  local deadline=$((SECONDS + QN_LOCK_TIMEOUT)) err status held waiting=""
  err=$(mktemp)
  while :; do
    status=0 held=""
    "$@" 2>"$err" || status=$?
    if [ "$status" -ne 0 ] && grep -Eq "$QN_LOCK_MESSAGE" "$err"; then held=1; fi
    # While waiting, the same complaint once, not at every try.
    if [ -z "$held" ] || [ -z "$waiting" ]; then cat "$err" >&2; fi
    [ -n "$held" ] || break
    if [ "$SECONDS" -ge "$deadline" ]; then status=75; break; fi
    if [ -z "$waiting" ]; then
      echo "Another apt or dpkg run holds the package lock; waiting for it (up to $QN_LOCK_TIMEOUT s)"
      waiting=1
    fi
    sleep "$QN_LOCK_POLL"
  done
  rm -f "$err"
  return "$status"
}

# qn_package_step command...: runs it as qn_wait_for_lock does; on failure says why and the
# exact command to run, and stops.
qn_package_step() {
  local status=0
  qn_wait_for_lock "$@" || status=$?
  [ "$status" -eq 0 ] && return 0
  if [ "$status" -eq 75 ]; then
    echo "Another apt or dpkg run still holds the package lock after $QN_LOCK_TIMEOUT s." >&2
    echo "When it has finished, run this and then this script again:" >&2
  else
    echo "This package step failed (status $status). Run it yourself, mend what it says, then run this script again:" >&2
  fi
  qn_show_command "$@" >&2
  exit 1
}

# qn_configure_pending package...: dpkg --configure -a for unpacked packages (as root);
# their files are in place, so a failure here only warns.
qn_configure_pending() {
  if qn_is_root; then
    echo "Configuring unpacked packages: $*"
    if ! qn_wait_for_lock dpkg --configure -a; then
      echo "dpkg --configure -a failed; the packages' files are in place, so the build goes on." >&2
      echo "To finish configuring them, run:" >&2
      qn_show_command dpkg --configure -a >&2
    fi
  else
    echo "Unpacked but not configured: $*; the build uses their files as they are." >&2
    echo "To finish configuring them, run:" >&2
    qn_show_command sudo dpkg --configure -a >&2
  fi
}

# qn_ensure_packages [package...]: the given packages (default: QN_PACKAGES).
qn_ensure_packages() {
  local missing unconfigured
  if [ $# -eq 0 ]; then set -- "${QN_PACKAGES[@]}"; fi
  unconfigured=$(qn_unconfigured_packages "$@" | tr '\n' ' ')
  # shellcheck disable=SC2086
  [ -z "${unconfigured// /}" ] || qn_configure_pending $unconfigured
  missing=$(qn_missing_packages "$@" | tr '\n' ' ')
  [ -z "${missing// /}" ] && return 0
  if qn_is_root; then
    echo "Installing: $missing"
    export DEBIAN_FRONTEND=noninteractive
    qn_package_step "${QN_APT_GET[@]}" update -q
    # shellcheck disable=SC2086
    qn_package_step "${QN_APT_GET[@]}" install -y -q --no-install-recommends $missing
  else
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install $missing" >&2
    exit 1
  fi
}

# The Windows stage's packages; Wine's 32-bit half needs the i386 architecture first.
qn_ensure_windows_packages() {
  local missing
  missing=$(qn_missing_packages "${QN_WINDOWS_PACKAGES[@]}" | tr '\n' ' ')
  [ -z "${missing// /}" ] && return 0
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    if qn_is_root; then
      echo "Adding the i386 architecture for Wine's 32-bit half"
      qn_package_step dpkg --add-architecture i386
    else
      echo "Missing Debian packages for the Windows stage. Install them with:" >&2
      echo "  sudo dpkg --add-architecture i386" >&2
      echo "  sudo apt-get update" >&2
      echo "  sudo apt-get install $missing" >&2
      exit 1
    fi
  fi
  qn_ensure_packages "${QN_WINDOWS_PACKAGES[@]}"
}

# qn_build <preset>: configure and build one preset.
qn_build() {
  (cd "$QN_ROOT" && cmake --preset "$1" && cmake --build --preset "$1" --parallel "$QN_JOBS")
}

# qn_timed <label> <command...>: runs the command and says how long it took.
qn_timed() {
  local label=$1 start=$SECONDS; shift
  "$@"
  echo "--- $label: $((SECONDS - start)) s"
}
