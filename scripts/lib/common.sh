# Shared by scripts/demo and scripts/test: make sure the Debian packages the build
# needs are present, installing them when we are root.
set -euo pipefail

QN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
QN_PACKAGES=(cmake ninja-build g++ g++-multilib binutils libc-bin
             libgtest-dev libgmock-dev libbenchmark-dev)
# The fuzz stage of scripts/test: clang and its libFuzzer runtime.
QN_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# qn_missing_packages [extra...]: QN_PACKAGES and the extra ones not installed.
qn_missing_packages() {
  local pkg
  for pkg in "${QN_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' \
      || printf '%s\n' "$pkg"
  done
}

# qn_ensure_packages [extra...]: installs what qn_missing_packages names.
qn_ensure_packages() {
  local missing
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

# qn_build <preset>: configure and build one preset.
qn_build() {
  (cd "$QN_ROOT" && cmake --preset "$1" && cmake --build --preset "$1" --parallel "$(nproc)")
}
