#pragma once
// How qnhost validate runs the checks on one plug-in: the cases selected and run in a
// worker process (validate_worker.h, which keeps a crash, a hang or a plug-in turning on its
// host to the case it happened in, a new worker going on after it), their results gathered
// one line per check, a check with a case that never reported failing.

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
