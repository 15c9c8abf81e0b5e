#pragma once
// The worker processes validate runs a plug-in's cases in: each behind an intermediate
// parent, in a process group of its own, its results coming back as signed, numbered lines
// on a pipe, read in bounded pieces and judged against the watchdog page and the clock. A
// crash, a hang, a stop or a forged line ends the worker and fails the case it was in.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "validate.h"
#include "validate_runner.h"

namespace qnhost::validate::worker {

// The children of this process, from every thread's list (a plug-in may start a process from
// a thread of its own).
std::vector<pid_t> children();
// "12, 13", for a fault's text.
std::string pidList(const std::vector<pid_t>& pids);

// Workers for one plug-in, one after another. While one of these lives, this process takes
// in what the workers' processes leave (a subreaper), kills the running worker's group when
// it is interrupted, and holds the page the watchdog writes.
class Workers {
public:
    Workers();
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // One worker process; the cases it ran go into done and their results into report, what
    // it listed into planned. True when it died in a case not done before (so a new worker
    // may go on after it); otherwise stopped says why no other worker goes on, when that
    // leaves cases unrun. Throws session::Error (Internal) when no worker can be started.
    bool run(const std::string& path, const Options& o, std::chrono::steady_clock::time_point deadline,
             double timeout, PluginReport& report, std::set<std::string>& done,
             std::vector<std::pair<std::string, std::string>>& planned, std::string& stopped);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace qnhost::validate::worker
