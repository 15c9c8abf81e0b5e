#!/usr/bin/env bash
# check_plugin.sh [--registration <text> --checker <qn_regcheck>] <library> <export>...
# A plug-in exports exactly its entry points and needs nothing beyond the C and C++ runtime;
# a generation-3 plug-in's registration text agrees with the library.
set -euo pipefail
registration=""
checker=""
while [ "${1:-}" = --registration ] || [ "${1:-}" = --checker ]; do
  case $1 in
    --registration) registration=$2 ;;
    --checker) checker=$2 ;;
  esac
  shift 2
done
lib=$1; shift
expected=$(printf '%s\n' "$@" | sort)

actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "FAIL $lib exports:"; echo "$actual"; echo "expected:"; echo "$expected"
  exit 1
fi

allowed='^(linux-vdso\.so|libstdc\+\+\.so|libm\.so|libgcc_s\.so|libc\.so|ld-linux[-a-z0-9_]*\.so)'
if [ "${QN_ALLOW_SANITIZER_RUNTIME:-0}" = 1 ]; then
  allowed="${allowed%)}|libasan\.so|libubsan\.so|libdl\.so|libpthread\.so|librt\.so)"
fi
needed=$(ldd "$lib" | awk '{print $1}' | sed 's#.*/##')
bad=$(printf '%s\n' "$needed" | grep -Ev "$allowed" || true)
if [ -n "$bad" ]; then
  echo "FAIL $lib depends on more than the C and C++ runtime:"; echo "$bad"
  exit 1
fi
if ldd "$lib" | grep -q 'not found'; then
  echo "FAIL $lib has unresolved dependencies:"; ldd "$lib"; exit 1
fi
if [ -n "$registration" ]; then
  "$checker" "$lib" "$registration"
fi
echo "ok $lib"
