#pragma once
// qnhost validate's checks: what a plug-in of either generation must stand, driven through
// host/any_plugin.h as the host application drives it.
//
//   validate::Options o;  o.seed = 7;
//   validate::runChecks("build/modules/waveshaper/MoxWaveshaper.so", o, sink);
//
// Each check runs as cases (a sample rate and block size, a pin at an extreme, ...); every
// case is named so that `--reproduce CHECK:CASE` runs it alone, with the same seed, the same
// way. runChecks runs in the process that calls it: a crash or hang there is the caller's to
// catch (qnhost validate runs it in a child process).

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qnhost::validate {

enum class Verdict { Pass, Warn, Fail };

// A worker that reported its case and then had to end (the plug-in faulted on a fenced page,
// and the handler said what it touched) exits with this: go on after that case.
constexpr int kWorkerEndedAfterReport = 86;
const char* verdictName(Verdict v);  // "PASS", "WARN", "FAIL"

struct CaseResult {
    std::string check;   // e.g. "process.noise"
    std::string caseId;  // e.g. "r48000-b17"
    Verdict verdict = Verdict::Pass;
    std::string reason;  // empty for a pass
};

struct Options {
    uint64_t seed = 1;
    bool strict = false;  // subnormal output fails instead of warning
    // "CHECK:CASE": that case alone; "CHECK": every case of that check; empty: everything.
    std::string only;
    // "CHECK:CASE" of cases already run (a worker started again after a crash): not again.
    std::set<std::string> skip;
};

struct Sink {
    // Called before a case starts, so that whoever watches knows which one was running
    // when the process died.
    std::function<void(const std::string& check, const std::string& caseId)> begin;
    std::function<void(const CaseResult&)> result;
    // Once the plug-in is loaded and before any other case begins: every case that will
    // run (check and case), so that a watcher knows which ones never reported.
    std::function<void(const std::vector<std::pair<std::string, std::string>>& cases)> plan;
};

// The checks in the order they run.
const std::vector<std::string>& checkNames();
// Whether "CHECK" or "CHECK:CASE" names a check that exists (the case is not looked up: case
// names depend on the plug-in).
bool knownSelection(const std::string& only);

// Every selected case on one plug-in file.
void runChecks(const std::string& path, const Options& options, const Sink& sink);

}  // namespace qnhost::validate
