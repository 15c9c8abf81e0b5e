#pragma once
// How qnhost validate runs the checks on one plug-in: in worker processes of its own with a
// time limit and a watchdog on every audio call, the cases' results coming back over a pipe
// as lines the parent can tell from anything the plug-in writes, so that a crash, a hang or
// a plug-in turning on its host fails the case it happened in and a new worker goes on after
// it; the results gathered one line per check, a check with a case that never reported
// failing.

#include <string>
#include <vector>

#include "validate.h"

namespace qnhost::validate {

// One line per check: the worst of its cases, with the first case of that verdict.
struct CheckLine {
    std::string check;
    Verdict verdict = Verdict::Pass;
    std::string caseId, reason;
    int cases = 0;
    std::vector<std::string> notPassed;  // every case that did not pass, for --verbose
};

struct PluginReport {
    std::string path;
    std::vector<CheckLine> checks;
};


// A case's result into its check's line: the worst verdict's first case wins.
void addResult(PluginReport& report, const std::string& check, const std::string& caseId, Verdict v,
               const std::string& reason);

// Every check on one plug-in: a worker that dies or hangs in a case fails that case, and a
// new one goes on with the cases after it; timeout bounds them all.
PluginReport checkInChild(const std::string& path, Options o, double timeout);

}  // namespace qnhost::validate
