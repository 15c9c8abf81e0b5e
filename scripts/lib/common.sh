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
# The comparison benchmark's peers, generated from the Faust libraries at build time.
QN_PACKAGES+=(faust)

# The Windows stage of scripts/test: the 32-bit MinGW-w64 cross compiler, GoogleTest's
# sources to build for Windows, and Wine (32-bit) to run what it builds.
QN_WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest wine wine32:i386)
# The fuzz stage of scripts/test: clang and its libFuzzer runtime.
QN_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# Parallel build and test jobs (default: every core).
QN_JOBS=${QN_JOBS:-$(nproc)}

# qn_missing_packages package...: those of them not installed.
qn_missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' \
      || printf '%s\n' "$pkg"
  done
}

# qn_ensure_packages [package...]: the given packages (default: QN_PACKAGES).
qn_ensure_packages() {
  local missing
  if [ $# -eq 0 ]; then set -- "${QN_PACKAGES[@]}"; fi
  missing=$(qn_missing_packages "$@" | tr '\n' ' ')
  [ -z "${missing// /}" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: $missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing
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
    if [ "$(id -u)" -eq 0 ]; then
      echo "Adding the i386 architecture for Wine's 32-bit half"
      dpkg --add-architecture i386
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
