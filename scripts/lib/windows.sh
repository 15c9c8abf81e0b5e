# The Windows stage of scripts/test: cross-build the DLLs and their tests, run the tests
# under Wine, compare every DLL with its Linux library on the scenario table, and build
# and check the archives for both platforms. Needs common.sh.

QN_WIN_BUILD=$QN_ROOT/build-windows-x86

# Wine in the build folder's own prefix (the one the ctest emulator uses), quiet, and
# without the .NET and HTML engines a console program never needs.
qn_wine_env() {
  export WINEPREFIX=$QN_WIN_BUILD/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
}

qn_wine_cannot_run() {
  echo "The Windows stage cannot run: $1" >&2
  echo "It needs a working 32-bit Wine (Debian's wine and wine32 with the i386 architecture;" >&2
  echo "scripts/test installs them when run as root). The Windows tests did not run." >&2
  exit 1
}

# Makes the prefix once (the first run takes a few seconds), keeps one Wine server for
# the whole stage, and proves that a Windows program of this build runs.
qn_wine_start() {
  qn_wine_env
  command -v wine >/dev/null || qn_wine_cannot_run "there is no wine command."
  mkdir -p "$WINEPREFIX"
  # A server of this prefix left from an earlier run goes; ours stays until the stage ends.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p || qn_wine_cannot_run "the Wine server does not start."
  trap 'qn_wine_env; wineserver -k 2>/dev/null || true' EXIT
  if ! wineboot -i >"$QN_WIN_BUILD/wineboot.log" 2>&1; then
    qn_wine_cannot_run "wineboot failed to make $WINEPREFIX (see $QN_WIN_BUILD/wineboot.log)."
  fi
  local out
  if ! out=$(wine "$QN_WIN_BUILD/tests/gen3/gen3_tests.exe" --gtest_list_tests 2>&1) \
      || ! grep -q '^Gen3' <<<"$out"; then
    qn_wine_cannot_run "Wine does not run the cross-built gen3_tests.exe: ${out:0:400}"
  fi
}

qn_windows_stage() {
  echo "=== windows-x86 build (32-bit DLLs and their tests, run under Wine) ==="
  qn_ensure_windows_packages
  qn_timed "windows-x86 build" qn_build windows-x86
  qn_timed "Wine prefix" qn_wine_start
  # The preset runs a failed test up to three times: under heavy parallel load Wine 8 now
  # and then dies of a segmentation fault of its own while a test program exits, after the
  # test has passed (about one in a few thousand runs). A real failure fails every time.
  qn_timed "windows-x86 tests under Wine" \
    ctest --preset windows-x86 --parallel "$QN_JOBS" --timeout 300

  echo "=== Linux release build, the same scenarios on both platforms ==="
  qn_timed "release build" qn_build release
  local linux_out=$QN_ROOT/build-release/scenarios-linux.txt
  local windows_out=$QN_WIN_BUILD/scenarios-windows.txt
  "$QN_ROOT/build-release/tools/scenarios/qn_scenarios" run "$linux_out"
  wine "$QN_WIN_BUILD/tools/scenarios/qn_scenarios.exe" run "$windows_out"
  local table=$QN_WIN_BUILD/scenarios-comparison.txt verdict=0
  "$QN_ROOT/build-release/tools/scenarios/qn_scenarios" compare "$linux_out" "$windows_out" \
    >"$table" || verdict=$?
  grep -v ' identical ' "$table" || true
  echo "(every row: $table)"
  if [ "$verdict" -ne 0 ]; then
    echo "The Windows DLLs and the Linux libraries differ beyond what is allowed (see above)." >&2
    exit 1
  fi
  # Every instruction-set path the processor runs under Wine (QN_ISA in Wine's environment):
  # each Windows table against the Linux SSE2 one, with what the rows allow between the two
  # builds, and against the Windows SSE2 one, bit for bit.
  local linux_sse2=$QN_ROOT/build-release/scenarios-linux-sse2.txt path
  QN_ISA=sse2 "$QN_ROOT/build-release/tools/scenarios/qn_scenarios" run "$linux_sse2"
  local -a paths
  mapfile -t paths < <(wine "$QN_WIN_BUILD/tools/scenarios/qn_scenarios.exe" paths | tr -d '\r')
  [ "${paths[0]:-}" = sse2 ] || { echo "qn_scenarios.exe paths gave '${paths[*]:-}'" >&2; exit 1; }
  for path in "${paths[@]}"; do
    local path_out=$QN_WIN_BUILD/scenarios-windows-$path.txt
    QN_ISA=$path wine "$QN_WIN_BUILD/tools/scenarios/qn_scenarios.exe" run "$path_out"
    if ! "$QN_ROOT/build-release/tools/scenarios/qn_scenarios" compare "$linux_sse2" "$path_out" \
        >"$QN_WIN_BUILD/scenarios-comparison-$path.txt"; then
      grep -v ' identical ' "$QN_WIN_BUILD/scenarios-comparison-$path.txt" >&2 || true
      echo "The DLLs on the $path path and the Linux SSE2 path differ beyond what is allowed." >&2
      exit 1
    fi
    if ! "$QN_ROOT/build-release/tools/scenarios/qn_scenarios" compare --exact \
        "$QN_WIN_BUILD/scenarios-windows-sse2.txt" "$path_out" >"$QN_WIN_BUILD/scenarios-sse2-$path.txt"; then
      grep -v ' identical ' "$QN_WIN_BUILD/scenarios-sse2-$path.txt" >&2 || true
      echo "The DLLs on the $path path differ from their SSE2 path." >&2
      exit 1
    fi
    echo "DLLs on $path, against Linux SSE2: $(tail -1 "$QN_WIN_BUILD/scenarios-comparison-$path.txt")"
    echo "DLLs on $path, against their SSE2 path: $(tail -1 "$QN_WIN_BUILD/scenarios-sse2-$path.txt")"
  done

  # The host application runs the x87 unit at 53-bit precision (the Microsoft runtime's
  # setting); what the DLLs compute must not depend on it.
  local x87_out=$QN_WIN_BUILD/scenarios-windows-x87-53.txt
  wine "$QN_WIN_BUILD/tools/scenarios/qn_scenarios.exe" run "$x87_out" --x87-53
  if ! "$QN_ROOT/build-release/tools/scenarios/qn_scenarios" compare --exact "$windows_out" "$x87_out" \
      >"$QN_WIN_BUILD/scenarios-x87-53-comparison.txt"; then
    grep -v ' identical ' "$QN_WIN_BUILD/scenarios-x87-53-comparison.txt" >&2
    echo "The DLLs compute differently when the host sets the x87 unit to 53-bit precision." >&2
    exit 1
  fi
  echo "Under a host with the x87 unit at 53-bit precision: $(tail -1 "$QN_WIN_BUILD/scenarios-x87-53-comparison.txt")"

  echo "=== packages ==="
  rm -rf "$QN_WIN_BUILD/packages" "$QN_ROOT/build-release/packages"
  (cd "$QN_WIN_BUILD" && cpack -G ZIP >/dev/null)
  (cd "$QN_ROOT/build-release" && cpack -G TGZ >/dev/null)
  local archive
  for archive in "$QN_WIN_BUILD"/packages/*.zip; do
    bash "$QN_ROOT/tests/packages/check_package.sh" "$archive" windows
  done
  for archive in "$QN_ROOT"/build-release/packages/*.tar.gz; do
    bash "$QN_ROOT/tests/packages/check_package.sh" "$archive" linux
  done
}
