# The fuzz stage of scripts/test: build the fuzz preset and run each target from its seed
# corpus, side by side, bounded in runs and in time. Needs common.sh.

# The targets, each with its seeds in fuzz/corpus/<target>: the plug-ins of both generations
# through the host, qnhost's automation and PIN=VALUE parsers, the registration-text reader
# with the description made of it, and the module-record reader.
QN_FUZZ_TARGETS="gen2 gen3 automation assignment registration record"

qn_fuzz_stage() {
  echo "=== fuzz build ==="
  qn_timed "fuzz build" qn_build fuzz
  # Each target starts from the seeds in fuzz/corpus/<target> and grows a corpus of its own
  # in the build folder, so the stage stays about a minute on any machine. A finding stops
  # the suite with its input saved under build-fuzz/findings/.
  local runs=${QN_FUZZ_RUNS:-500000} seconds=${QN_FUZZ_SECONDS:-60}
  local target pids=() status=0 i
  mkdir -p "$QN_ROOT/build-fuzz/findings"
  for target in $QN_FUZZ_TARGETS; do
    mkdir -p "$QN_ROOT/build-fuzz/corpus/$target"
    "$QN_ROOT/build-fuzz/fuzz/${target}_fuzz" -runs="$runs" -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix="$QN_ROOT/build-fuzz/findings/${target}-" \
      "$QN_ROOT/build-fuzz/corpus/$target" "$QN_ROOT/fuzz/corpus/$target" \
      >"$QN_ROOT/build-fuzz/${target}_fuzz.log" 2>&1 &
    pids+=("$!")
  done
  i=0
  for target in $QN_FUZZ_TARGETS; do
    local log=$QN_ROOT/build-fuzz/${target}_fuzz.log
    if wait "${pids[$i]}"; then
      echo "${target}_fuzz: $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") cases," \
           "$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log") per second, no finding"
    else
      echo "${target}_fuzz: FINDING (see $log and build-fuzz/findings/)" >&2
      tail -n 40 "$log" >&2
      status=1
    fi
    i=$((i + 1))
  done
  return "$status"
}
