#include "validate_runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "session.h"
#include "validate_cases.h"

namespace qnhost::validate {

namespace {

using session::Error;
using session::Status;

const std::vector<std::string> kChecks = {
    "library.load",   "library.exports", "library.links",     "library.reload",     "library.instances",
    "process.noise",  "process.extremes", "process.levels",   "process.nonfinite",  "determinism",
    "realtime",       "sleep",           "threads",           "process.fenced",     "process.denormal",
    "heuristics",
    "interface.identity", "interface.lifetime", "interface.create", "interface.codes", "interface.records",
    "interface.events",
};

// ---- In the worker: selecting, running and reporting the cases --------------------------------

class Runner {
public:
    Runner(const std::string& path, const Options& o, const Sink& sink) : path_(path), o_(o), sink_(sink) {
        const auto colon = o.only.find(':');
        onlyCheck_ = o.only.substr(0, colon);
        if (colon != std::string::npos) onlyCase_ = o.only.substr(colon + 1);
    }

    void run() {
        begin("library.load", "open");
        LoadError error;
        plugin_ = AnyPlugin::load(path_, &error);
        if (!plugin_) {
            // Everything else needs the plug-in.
            report("library.load", "open", Verdict::Fail, error.message);
            return;
        }
        // What the checks allow the module comes from its record: one that cannot be read
        // stops them here, as a library that does not load.
        try {
            session::moduleRecord(plugin_->description());
        } catch (const Error& e) {
            report("library.load", "open", Verdict::Fail, e.what());
            return;
        }
        // Loaded again in a worker started after a crash, but reported once.
        if (selected("library.load", "open")) report("library.load", "open", Verdict::Pass, "");

        const CaseContext cases = context();
        libraryChecks(cases);
        processChecks(cases);
        determinismCheck(cases);
        realtimeCheck(cases);
        sleepCheck(cases);
        threadsCheck(cases);
        fencedCheck(cases);
        denormalCheck(cases);
        heuristicsCheck(cases);
        interfaceChecks(cases);
    }

private:
    bool selected(const std::string& check, const std::string& caseId = {}) const {
        if (!onlyCheck_.empty() && onlyCheck_ != check) return false;
        if (!caseId.empty() && o_.skip.count(check + ":" + caseId)) return false;
        return onlyCase_.empty() || caseId.empty() || onlyCase_ == caseId;
    }
    void begin(const std::string& check, const std::string& caseId) {
        if (sink_.begin) sink_.begin(check, caseId);
    }
    void report(const std::string& check, const std::string& caseId, Verdict v, const std::string& reason) {
        if (sink_.result) sink_.result(CaseResult{check, caseId, v, reason});
    }
    // What every check family gets.
    CaseContext context() {
        CaseContext c;
        c.plugin = plugin_.get();
        c.options = &o_;
        c.selected = [this](const std::string& check, const std::string& caseId) { return selected(check, caseId); };
        c.begin = [this](const std::string& check, const std::string& caseId) { begin(check, caseId); };
        c.report = [this](const std::string& check, const std::string& caseId, Verdict v, const std::string& reason) {
            report(check, caseId, v, reason);
        };
        c.driveNoise = [this](Fence fence, int32_t block, int64_t length, const std::string& check,
                              const std::string& caseId, const std::function<void(InstanceDriver&)>& ready) {
            const PluginDescription& d = plugin_->description();
            auto random = caseRandom(o_.seed, check, caseId);
            Scenario s;
            s.block = block;
            s.length = length;
            feedNoise(d, random, &s);
            s.moves = randomMoves(d, random, s.length);
            std::string why;
            plugin_->setFence(fence);
            auto drivers = makeDrivers(*plugin_, s, 1, &why);
            plugin_->setFence(Fence::None);
            if (drivers.empty()) return std::make_pair("no instance: " + why, true);
            if (ready) ready(*drivers.front());
            const Outcome r = driveWith(d, drivers, s, o_.strict);
            return std::make_pair(r.fault, r.failed);
        };
        return c;
    }

    std::string path_;
    Options o_;
    Sink sink_;
    std::string onlyCheck_, onlyCase_;
    std::shared_ptr<AnyPlugin> plugin_;
};

// ---- The worker processes -----------------------------------------------------------------------

// Fields on the pipe from the worker: tab-separated, tabs and newlines in text replaced.
std::string clean(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\n') c = ' ';
    return s;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t tab = line.find('\t', from);
        out.push_back(line.substr(from, tab - from));
        if (tab == std::string::npos) return out;
        from = tab + 1;
    }
}

void writeAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// The worker: runs the checks in this (child) process and tells the parent as it goes.
[[noreturn]] void work(int fd, const std::string& path, const Options& o) {
    Sink sink;
    sink.begin = [fd](const std::string& check, const std::string& caseId) {
        writeAll(fd, "B\t" + clean(check) + "\t" + clean(caseId) + "\n");
    };
    sink.result = [fd](const CaseResult& r) {
        writeAll(fd, std::string("R\t") + verdictName(r.verdict) + "\t" + clean(r.check) + "\t" +
                         clean(r.caseId) + "\t" + clean(r.reason) + "\n");
    };
    try {
        runChecks(path, o, sink);
    } catch (const std::exception& e) {
        writeAll(fd, std::string("X\t") + clean(e.what()) + "\n");
        _exit(1);
    }
    // A plug-in may end the process itself with status 0: only this marker says the checks ran out.
    writeAll(fd, "E\n");
    _exit(0);
}

void noteCase(CheckLine* line, const std::string& caseId, Verdict v, const std::string& reason) {
    line->notPassed.push_back(std::string(verdictName(v)) + " " + caseId + ": " + reason);
}

}  // namespace

void addResult(PluginReport& report, const std::string& check, const std::string& caseId, Verdict v,
               const std::string& reason) {
    CheckLine* line = nullptr;
    for (CheckLine& l : report.checks)
        if (l.check == check) line = &l;
    if (!line) {
        report.checks.push_back(CheckLine{check, Verdict::Pass, {}, {}, 0, {}});
        line = &report.checks.back();
    }
    ++line->cases;
    if (v != Verdict::Pass) noteCase(line, caseId, v, reason);
    // Passes may carry a note (a documented result); the worst verdict's first case wins.
    if (int(v) > int(line->verdict) || (line->reason.empty() && v == line->verdict)) {
        line->verdict = v;
        line->caseId = caseId;
        line->reason = reason;
    }
}

namespace {

// One worker process; the cases it ran go into done. True when it died in a case not done
// before (so a new worker may go on after it).
bool runWorker(const std::string& path, const Options& o, double timeout, PluginReport& report,
               std::set<std::string>& done) {
    int fds[2];
    if (pipe(fds) != 0) throw Error(Status::Internal, std::string("cannot make a pipe: ") + std::strerror(errno));
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) throw Error(Status::Internal, std::string("cannot start a worker process: ") + std::strerror(errno));
    if (pid == 0) {
        close(fds[0]);
        work(fds[1], path, o);
    }
    close(fds[1]);

    std::string pending, check, caseId, exception;
    bool running = false;  // a case began and has no result yet
    bool ended = false;    // the worker wrote its end marker
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, int(std::min<int64_t>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, size_t(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::vector<std::string> f = split(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            if (f[0] == "B" && f.size() >= 3) {
                check = f[1];
                caseId = f[2];
                running = true;
            } else if (f[0] == "R" && f.size() >= 5) {
                const Verdict v = f[1] == "PASS" ? Verdict::Pass : f[1] == "WARN" ? Verdict::Warn : Verdict::Fail;
                addResult(report, f[2], f[3], v, f[4]);
                done.insert(f[2] + ":" + f[3]);
                running = false;
            } else if (f[0] == "X" && f.size() >= 2) {
                exception = f[1];
            } else if (f[0] == "E") {
                ended = true;
            }
        }
    }
    close(fds[0]);
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!timedOut && !running && WIFEXITED(status) && WEXITSTATUS(status) == kWorkerEndedAfterReport)
        return true;
    std::string why;
    if (timedOut)
        why = "did not finish within " + session::formatNumber(timeout) + " s (a hang; --timeout gives more time)";
    else if (WIFSIGNALED(status))
        why = std::string("crashed with signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        why = "stopped its worker with status " + std::to_string(WEXITSTATUS(status)) +
              (exception.empty() ? std::string() : ": " + exception);
    else if (!ended)
        why = "ended the process (status 0)";
    if (why.empty()) return false;
    if (!running) {
        addResult(report, "worker", "", Verdict::Fail, "the plug-in " + why + " between cases");
        return false;
    }
    // A case done before that died again made no progress: a new worker would only repeat it.
    if (!done.insert(check + ":" + caseId).second) return false;
    // Every other case needs the plug-in loaded.
    const bool loading = check == "library.load";
    addResult(report, check, caseId, Verdict::Fail,
              "the plug-in " + why + " in this case" + (loading ? "; no other check can run without it loaded" : ""));
    return !timedOut && !loading;  // a hang has used up the time
}

}  // namespace

PluginReport checkInChild(const std::string& path, Options o, double timeout) {
    PluginReport report{path, {}};
    std::set<std::string> done;
    constexpr int kWorkers = 64;
    for (int worker = 0;; ++worker) {
        if (worker == kWorkers) {
            addResult(report, "worker", "", Verdict::Fail,
                      "the plug-in crashed in " + std::to_string(kWorkers) + " cases; the cases after those were not run");
            break;
        }
        o.skip = done;
        if (!runWorker(path, o, timeout, report, done)) break;
    }
    return report;
}

const char* verdictName(Verdict v) {
    switch (v) {
        case Verdict::Pass:
            return "PASS";
        case Verdict::Warn:
            return "WARN";
        default:
            return "FAIL";
    }
}

const std::vector<std::string>& checkNames() {
    return kChecks;
}

bool knownSelection(const std::string& only) {
    const std::string check = only.substr(0, only.find(':'));
    return std::find(kChecks.begin(), kChecks.end(), check) != kChecks.end();
}

void runChecks(const std::string& path, const Options& options, const Sink& sink) {
    Runner(path, options, sink).run();
}

}  // namespace qnhost::validate
