// qnhost validate PLUGIN...: every check on each plug-in, each plug-in in worker processes
// with a time limit (validate_runner.h), so that a crash or hang fails its case and not the
// run; the report printed and written as JSON.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <memory>

#include "console.h"
#include "session.h"
#include "validate.h"
#include "validate_runner.h"

namespace qnhost::cli {

namespace {

using session::Error;
using session::Status;
using validate::CheckLine;
using validate::PluginReport;
using validate::Verdict;

// Runs the checks on each plug-in in forked worker processes and gathers the results into one
// report. A worker sends a line over a pipe when a case begins, when it has a result, and when all
// checks are through; the parent folds these into one CheckLine per check and remembers the
// finished cases. If a worker dies in a case, that case fails and a new worker starts with the
// finished ones skipped. The reports are then printed, optionally written as JSON, and turned into
// the exit status by throwing ValidationFailed.
struct Args {
    std::vector<std::string> plugins;
    bool strict = false;
    std::string json;
    std::string reproduce;
    double timeout = 300.0;
};

// The arguments that run a case alone; empty for the worker line, which names no check to run.
std::string reproduceArgs(const std::string& check, const std::string& caseId, uint64_t seed) {
    if (check == "worker") return {};
    // With seed 7, check process.noise and case r48000-b17 this gives "--seed 7 --reproduce
    // process.noise:r48000-b17"; a check without a case id stands alone, with no colon. The seed
    // is included because cases can depend on it.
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
        PluginReport r = validate::checkInChild(path, o, a.timeout);
        std::printf("%s\n", path.c_str());
        if (r.checks.empty()) validate::addResult(r, "worker", "", Verdict::Fail, "the worker reported nothing");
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
    cmd->add_option("--timeout", a->timeout, "Seconds each plug-in may take in all (one hung call is found sooner)")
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
        "Each plug-in runs in worker processes of their own: a call that does not return within 100 times the\n"
        "audio it was given (at least 2 s) fails its case as a hang, and a fresh worker goes on with the next;\n"
        "a plug-in that writes on the results channel, starts a process or stops its parent fails that case,\n"
        "and a check with a case that never reported fails.\n"
        "Each line names the first failing case and the arguments that run it alone.\n"
        "Exit status 11 when a check fails (or, with --strict, warns).");
    cmd->callback([a] { run(*a); });
}

}  // namespace qnhost::cli
