#include "validate_runner.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <set>

#include "session.h"
#include "validate_cases.h"
#include "validate_watchdog.h"
#include "validate_worker.h"

namespace qnhost::validate {

namespace {

using session::Error;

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
        // Every case named before any runs: each family asks whether a case is selected
        // before it does anything for it, so asking and answering no lists them all.
        planning_ = true;
        families(cases);
        planning_ = false;
        if (sink_.plan) sink_.plan(planned_);
        families(cases);
    }

private:
    void families(const CaseContext& cases) {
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
    bool chosen(const std::string& check, const std::string& caseId) const {
        if (!onlyCheck_.empty() && onlyCheck_ != check) return false;
        if (!caseId.empty() && o_.skip.count(check + ":" + caseId)) return false;
        return onlyCase_.empty() || caseId.empty() || onlyCase_ == caseId;
    }
    bool selected(const std::string& check, const std::string& caseId = {}) {
        if (!planning_) return chosen(check, caseId);
        if (chosen(check, caseId) && planSeen_.insert(check + ":" + caseId).second) planned_.push_back({check, caseId});
        return false;
    }
    void begin(const std::string& check, const std::string& caseId) {
        watchdog::startCase();
        if (sink_.begin) sink_.begin(check, caseId);
    }
    void report(const std::string& check, const std::string& caseId, Verdict v, std::string reason) {
        // A plug-in starts no process: one still there when its case ends is its own (the
        // checks wait for every process they start).
        const std::vector<pid_t> started = worker::children();
        if (!started.empty()) {
            for (pid_t p : started) kill(p, SIGKILL);
            for (pid_t p : started)
                while (waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
                }
            reason = (reason.empty() || v == Verdict::Pass ? std::string() : reason + "; ") + "the plug-in started " +
                     (started.size() == 1 ? "a process" : std::to_string(started.size()) + " processes") + " (pid " +
                     worker::pidList(started) + ") that still ran when the case ended; a plug-in starts none (killed)";
            v = Verdict::Fail;
        }
        watchdog::beat();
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
    bool planning_ = false;
    std::vector<std::pair<std::string, std::string>> planned_;
    std::set<std::string> planSeen_;
};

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

PluginReport checkInChild(const std::string& path, Options o, double timeout) {
    PluginReport report{path, {}};
    std::set<std::string> done;
    std::vector<std::pair<std::string, std::string>> planned;
    std::string stopped;
    worker::Workers workers;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout));
    constexpr int kWorkers = 64;
    for (int worker = 0;; ++worker) {
        if (worker == kWorkers) {
            addResult(report, "worker", "", Verdict::Fail,
                      "the plug-in ended its worker in " + std::to_string(kWorkers) +
                          " cases; the cases after those were not run");
            stopped = "not run: the plug-in ended its worker in " + std::to_string(kWorkers) + " cases before it";
            break;
        }
        o.skip = done;
        if (!workers.run(path, o, deadline, timeout, report, done, planned, stopped)) break;
    }
    // A check counts only with every case it has: one that never reported fails.
    for (const auto& c : planned)
        if (!done.count(c.first + ":" + c.second))
            addResult(report, c.first, c.second, Verdict::Fail,
                      stopped.empty() ? "its result never reached the validator" : stopped);
    // In the order the checks run, the worker's line last.
    const auto rank = [](const CheckLine& l) {
        return size_t(std::find(kChecks.begin(), kChecks.end(), l.check) - kChecks.begin());
    };
    std::stable_sort(report.checks.begin(), report.checks.end(),
                     [&](const CheckLine& a, const CheckLine& b) { return rank(a) < rank(b); });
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
