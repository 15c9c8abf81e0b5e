// qnhost validate PLUGIN...: every check on each plug-in, each plug-in in a child process
// with a time limit, so that a crash or hang fails that plug-in and not the run.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "console.h"
#include "session.h"
#include "validate.h"

namespace qnhost::cli {

namespace {

using session::Error;
using session::Status;
using validate::Verdict;

struct Args {
    std::vector<std::string> plugins;
    bool strict = false;
    std::string json;
    std::string reproduce;
    double timeout = 300.0;
};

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
[[noreturn]] void work(int fd, const std::string& path, const validate::Options& o) {
    validate::Sink sink;
    sink.begin = [fd](const std::string& check, const std::string& caseId) {
        writeAll(fd, "B\t" + clean(check) + "\t" + clean(caseId) + "\n");
    };
    sink.result = [fd](const validate::CaseResult& r) {
        writeAll(fd, std::string("R\t") + validate::verdictName(r.verdict) + "\t" + clean(r.check) + "\t" +
                         clean(r.caseId) + "\t" + clean(r.reason) + "\n");
    };
    try {
        validate::runChecks(path, o, sink);
    } catch (const std::exception& e) {
        writeAll(fd, std::string("X\t") + clean(e.what()) + "\n");
        _exit(1);
    }
    // A plug-in may end the process itself with status 0: only this marker says the checks ran out.
    writeAll(fd, "E\n");
    _exit(0);
}

void noteCase(CheckLine* line, const std::string& caseId, Verdict v, const std::string& reason) {
    line->notPassed.push_back(std::string(validate::verdictName(v)) + " " + caseId + ": " + reason);
}

void add(PluginReport& report, const std::string& check, const std::string& caseId, Verdict v, const std::string& reason) {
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

// One worker process; the cases it ran go into done. True when it died in a case not done
// before (so a new worker may go on after it).
bool runWorker(const std::string& path, const validate::Options& o, double timeout, PluginReport& report,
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
                add(report, f[2], f[3], v, f[4]);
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
    if (!timedOut && !running && WIFEXITED(status) && WEXITSTATUS(status) == validate::kWorkerEndedAfterReport)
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
        add(report, "worker", "", Verdict::Fail, "the plug-in " + why + " between cases");
        return false;
    }
    // A case done before that died again made no progress: a new worker would only repeat it.
    if (!done.insert(check + ":" + caseId).second) return false;
    // Every other case needs the plug-in loaded.
    const bool loading = check == "library.load";
    add(report, check, caseId, Verdict::Fail,
        "the plug-in " + why + " in this case" + (loading ? "; no other check can run without it loaded" : ""));
    return !timedOut && !loading;  // a hang has used up the time
}

// Every check on one plug-in: a worker that dies in a case fails that case, and a new one
// goes on with the cases after it (up to kWorkers times).
PluginReport checkInChild(const std::string& path, validate::Options o, double timeout) {
    PluginReport report{path, {}};
    std::set<std::string> done;
    constexpr int kWorkers = 64;
    for (int worker = 0;; ++worker) {
        if (worker == kWorkers) {
            add(report, "worker", "", Verdict::Fail,
                "the plug-in crashed in " + std::to_string(kWorkers) + " cases; the cases after those were not run");
            break;
        }
        o.skip = done;
        if (!runWorker(path, o, timeout, report, done)) break;
    }
    return report;
}

// The arguments that run a case alone; empty for the worker line, which names no check to run.
std::string reproduceArgs(const std::string& check, const std::string& caseId, uint64_t seed) {
    if (check == "worker") return {};
    return "--seed " + std::to_string(seed) + " --reproduce " + check + (caseId.empty() ? "" : ":" + caseId);
}

void run(const Args& a) {
    if (!a.reproduce.empty() && !validate::knownSelection(a.reproduce)) {
        std::string names;
        for (const std::string& c : validate::checkNames()) names += (names.empty() ? "" : ", ") + c;
        throw Error(Status::Usage, "--reproduce " + a.reproduce + " names no check; write CHECK:CASE as a report line "
                                   "shows it, with CHECK one of " + names);
    }
    for (const std::string& path : a.plugins)
        if (!a.json.empty()) session::refuseOutputOverInput(a.json, session::pluginFiles(path));
    validate::Options o;
    o.seed = options().seed;
    o.strict = a.strict;
    o.only = a.reproduce;

    std::vector<PluginReport> reports;
    int pass = 0, warn = 0, fail = 0;
    for (const std::string& path : a.plugins) {
        note("validating " + path);
        PluginReport r = checkInChild(path, o, a.timeout);
        std::printf("%s\n", path.c_str());
        if (r.checks.empty()) add(r, "worker", "", Verdict::Fail, "the worker reported nothing");
        for (const CheckLine& l : r.checks) {
            const std::string cases = l.cases == 1 ? "1 case" : std::to_string(l.cases) + " cases";
            if (l.verdict == Verdict::Pass) {
                std::printf("  PASS  %-18s  %s%s\n", l.check.c_str(), cases.c_str(),
                            l.reason.empty() ? "" : (" (" + l.caseId + ": " + l.reason + ")").c_str());
                ++pass;
            } else {
                const std::string again = reproduceArgs(l.check, l.caseId, o.seed);
                std::printf("  %s  %-18s  %s, %s: %s%s\n", validate::verdictName(l.verdict), l.check.c_str(),
                            cases.c_str(), l.caseId.c_str(), l.reason.c_str(),
                            again.empty() ? "" : (" (" + again + ")").c_str());
                ++(l.verdict == Verdict::Warn ? warn : fail);
                if (options().verbose)
                    for (const std::string& o : l.notPassed) std::printf("          %s\n", o.c_str());
            }
        }
        reports.push_back(std::move(r));
    }
    const int total = pass + warn + fail;
    std::printf("%zu plug-in(s), %d check(s): %d passed, %d warning(s), %d failed%s\n", a.plugins.size(), total, pass,
                warn, fail, a.strict ? " (strict)" : "");

    if (!a.json.empty()) {
        nlohmann::json j;
        j["seed"] = o.seed;
        j["strict"] = a.strict;
        j["plugins"] = nlohmann::json::array();
        for (const PluginReport& r : reports) {
            nlohmann::json p;
            p["path"] = r.path;
            p["checks"] = nlohmann::json::array();
            for (const CheckLine& l : r.checks) {
                nlohmann::json c{{"check", l.check}, {"verdict", validate::verdictName(l.verdict)}, {"cases", l.cases}};
                if (l.verdict != Verdict::Pass) {
                    c["case"] = l.caseId;
                    c["reason"] = l.reason;
                    const std::string again = reproduceArgs(l.check, l.caseId, o.seed);
                    if (!again.empty()) c["reproduce"] = again;
                } else if (!l.reason.empty()) {
                    c["note"] = l.caseId + ": " + l.reason;
                }
                p["checks"].push_back(c);
            }
            j["plugins"].push_back(p);
        }
        j["summary"] = {{"plugins", a.plugins.size()}, {"checks", total}, {"passed", pass}, {"warnings", warn}, {"failed", fail}};
        session::writeOutput(a.json, j.dump(2) + "\n");
    }
    std::fflush(stdout);
    if (fail > 0 || (a.strict && warn > 0))
        throw Error(Status::ValidationFailed, std::to_string(fail) + " check(s) failed" +
                                                  (a.strict && warn ? " and " + std::to_string(warn) + " warned under --strict" : std::string()));
}

}  // namespace

void addValidateCommand(CLI::App& app) {
    auto a = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand("validate", "Check plug-ins against the host's rules, each in a child process");
    cmd->add_option("PLUGIN", a->plugins, "Plug-in files")->required();
    cmd->add_flag("--strict", a->strict, "Warnings fail too (the heuristics: subnormal output, could-sleep, gain)");
    cmd->add_option("--json", a->json, "Also write the report to this file as JSON");
    cmd->add_option("--reproduce", a->reproduce, "CHECK:CASE (or CHECK) as a report line gives it: that alone");
    cmd->add_option("--timeout", a->timeout, "Seconds each plug-in may take before it counts as hung")
        ->check(finiteRange(0.1, 86400.0))
        ->capture_default_str();
    cmd->footer(
        "\nExamples:\n"
        "  qnhost validate build/modules/*/*.so\n"
        "  qnhost validate build/modules/waveshaper/MoxWaveshaper.so --seed 7 --reproduce process.noise:r48000-b17\n\n"
        "Checks: the library (exports, linked libraries, repeated loading, 32 instances at once); processing at\n"
        "rates 8000..192000 (fractional too) and blocks 1, 2, 17, 64, 1024, 4096 and two seeded random ones, on\n"
        "noise with every input moved at random times, each control at its extremes and beyond, sweeps of every\n"
        "level k/256 in -4..4, and NaN, infinities and subnormals on the inputs; every buffer between guard\n"
        "zones, streaming inputs unmodified, every output sample the plug-in owes written, NaN/Inf output from\n"
        "finite input (subnormal: a warning); every buffer against an inaccessible page at its end and at its\n"
        "start (a read one past faults); the slowdown on subnormal input (a warning above 4x);\n"
        "determinism of two instances, and of four on threads of their own; allocation, locking and system calls\n"
        "inside the audio routine and the event entry; the sleep and idle protocol with every input static, and\n"
        "with inputs that move and fall static again (the request within one block of every output announced\n"
        "static, asked again while the host keeps calling, the output within the module's own allowance of the\n"
        "level the host holds, an event waking it); the binary interface of each generation (identity queries,\n"
        "reference counts and destruction, creation with unknown ids and sub-types, result codes and unknown\n"
        "opcodes, the records and registration text, unknown event types ignored); heuristics that warn (fail\n"
        "with --strict): subnormal output, a module that could sleep and does not, a gain above 40 dB from\n"
        "inputs in their use.\n"
        "Each line names the first failing case and the arguments that run it alone.\n"
        "Exit status 11 when a check fails (or, with --strict, warns).");
    cmd->callback([a] { run(*a); });
}

}  // namespace qnhost::cli
