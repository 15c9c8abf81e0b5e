// qnhost validate on plug-ins built with one fault each: every check catches its fault, names
// the case and gives the arguments that run it alone; the faultless one passes everything.
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "interface_probe.h"
#include "support.h"

namespace {

using qnhosttest::Result;

constexpr bool kSanitizer = QN_SANITIZER_BUILD;
// The summary of a plug-in with one failing check: in a sanitizer build the real-time check
// can only warn.
const char* const kOthersPass = kSanitizer ? "22 check(s): 20 passed, 1 warning(s), 1 failed"
                                           : "22 check(s): 21 passed, 0 warning(s), 1 failed";

std::string broken(const std::string& fault) {
    return std::string(QN_BROKEN_DIR) + "/validate_broken_" + fault + "/validate_broken_" + fault + ".so";
}

// The report line of a check, or empty.
std::string lineOf(const std::string& out, const std::string& check) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.find("  " + check + " ") != std::string::npos) return line;
    return {};
}

class ValidateTest : public qnhosttest::Scratch {
protected:
    // qnhost under a guard against a run that never ends (killed: status 124 or 137), far
    // beyond what the run needs.
    Result guarded(const std::vector<std::string>& args, int seconds) const {
        std::string command = "timeout -k 5 " + std::to_string(seconds) + " " + qnhosttest::quote(QNHOST_PATH);
        for (const std::string& a : args) command += " " + qnhosttest::quote(a);
        const std::string out = path(".guarded.stdout"), err = path(".guarded.stderr");
        command += " >" + qnhosttest::quote(out) + " 2>" + qnhosttest::quote(err);
        const int raw = std::system(command.c_str());
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = qnhosttest::slurp(out);
        r.err = qnhosttest::slurp(err);
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        return r;
    }

    // The plug-in built with the fault fails check, naming the case, a part of the reason and
    // the arguments that rerun it; the fault is the plug-in's, not the pass-through's: the
    // faultless twin passes that check.
    void expectCaught(const std::string& fault, const std::string& twin, const std::string& check,
                      const std::string& caseId, const std::string& reason, bool strict) const {
        if (kSanitizer && check == "realtime") return;
        const Result r = strict ? run({"validate", broken(fault), "--strict"}) : run({"validate", broken(fault)});
        EXPECT_EQ(r.status, 11) << r.out << r.err;
        const std::string line = lineOf(r.out, check);
        EXPECT_EQ(line.rfind("  FAIL  ", 0), 0u) << r.out;
        EXPECT_NE(line.find(caseId + ": "), std::string::npos) << line;
        EXPECT_NE(line.find(reason), std::string::npos) << line;
        EXPECT_NE(line.find("(--seed 1 --reproduce " + check + ":" + caseId + ")"), std::string::npos) << line;
        EXPECT_EQ(lineOf(run({"validate", broken(twin), "--reproduce", check}).out, check).rfind("  PASS  ", 0), 0u);
    }
};

struct FaultCase {
    const char* fault;
    const char* check;     // the check that must fail
    const char* caseId;    // the case named first ("" when any)
    const char* reason;    // a part of the reason
    bool strict = false;   // a heuristic: a failure with --strict only
    const char* twin = "none";  // the same plug-in without the fault
};

const FaultCase kFaults[] = {
    {"allocate", "realtime", "r48000-b1", "allocated memory"},
    {"lock", "realtime", "r48000-b1", "locked a mutex"},
    {"write_past", "process.noise", "r8000-b1", "written at element 1 of a buffer of 1"},
    {"modify_input", "process.noise", "r8000-b1", "input 0 \"Signal In\" was modified"},
    // A static input too: a host may fill its buffer once and keep it.
    {"modify_input", "process.extremes", "p0-min", "input 0 \"Signal In\" was modified: element 0 of its static level"},
    {"extra_export", "library.exports", "symbols", "also exports qnBrokenExtra"},
    // Noise never holds exactly 0.5; the sweep of exact levels does.
    {"nan_at_one_level", "process.levels", "p0", "is NaN at sample 1152 from finite input"},
    {"never_sleeps", "sleep", "r48000-b64", "no request to sleep came by sample 128"},
    {"moves_while_static", "sleep", "r48000-b64", "away from the level the host holds while it sleeps"},
    // Only inputs that fall static a second time show it.
    {"sleeps_once", "sleep", "moving-r48000-b64", "but no request to sleep came by sample"},
    {"streams_while_static", "heuristics", "could-sleep", "could-sleep heuristic: every input static at its default", true},
    {"gain_blowup", "heuristics", "gain", "gain heuristic: output 1 \"Signal Out\" reached", true},
    {"crash_on_one", "process.noise", "r8000-b1", kSanitizer ? "stopped its worker with status 1" : "crashed with signal 11"},
    // Status 0 from inside a case is no end of the checks.
    {"exit_on_one", "process.noise", "r8000-b1", "the plug-in ended the process (status 0) in this case"},
    // Blocks of 1 and 2 never reach element 3.
    {"skip_one_sample", "process.noise", "r8000-b17", "output 1 \"Signal Out\" was not written at sample 3 (element 3)"},
    {"system_call", "realtime", "r48000-b1", "time(s) (first: getpid (39))"},
    {"read_past", "process.fenced", "end-b64", "read past the end of input 0 \"Signal In\" (element 64 of a buffer of 64"},
    {"read_before", "process.fenced", "start-b64", "read before the start of input 0 \"Signal In\" (element -1 of"},
    {"gen2_event_allocate", "realtime", "r48000-b1", "the event entry allocated memory", false, "gen2_none"},
    // The shipped modules' ids excuse nothing: not an output left unwritten until a control
    // first holds a valid value, not allocation in the event entry.
    {"unwritten_until_curve", "process.extremes", "p3-below", "output 2 \"Signal Out\" was not written at sample 0"},
    {"gen2_event_allocate_pitch_shifter_id", "realtime", "r48000-b1", "the event entry allocated memory", false,
     "gen2_none"},
};

TEST_F(ValidateTest, EachCheckCatchesItsFault) {
    for (const FaultCase& f : kFaults) {
        SCOPED_TRACE(f.fault);
        expectCaught(f.fault, f.twin, f.check, f.caseId, f.reason, f.strict);
    }
}

TEST_F(ValidateTest, AHeuristicWarnsAndFailsOnlyWithStrict) {
    struct Row {
        bool strict;
        int status;
        const char* verdict;
    };
    const Row rows[] = {{false, 0, "WARN"}, {true, 11, "FAIL"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.strict);
        std::vector<std::string> args{"validate", broken("gain_blowup"), "--reproduce", "heuristics:gain"};
        if (row.strict) args.push_back("--strict");
        const Result r = run(args);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_EQ(lineOf(r.out, "heuristics").rfind("  " + std::string(row.verdict) + "  heuristics", 0), 0u) << r.out;
    }
}

// Under the ladder filter's id, beside its record: non-finite output is allowed in a call in
// which an input lies outside its range, never in one within range.
TEST_F(ValidateTest, NonFiniteOutputOnlyWhileAnInputIsOutsideItsRange) {
    struct Row {
        const char* fixture;
        const char* check;
        const char* verdict;
        const char* text;
    };
    const Row rows[] = {
        {"diverges_recovers", "process.extremes", "PASS", "non-finite output while an input was outside its range"},
        {"diverges_recovers", "process.levels", "PASS", ""},
        {"diverges_stays_nonfinite", "process.extremes", "FAIL", "still after the input returned to its range"},
        {"diverges_nan_in_range", "process.levels", "FAIL", "in a call (samples 1152 to 1215) in which every input lies within its range"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.fixture) + " " + row.check);
        const Result r = run({"validate", broken(row.fixture), "--strict", "--reproduce", row.check});
        const std::string line = lineOf(r.out, row.check);
        EXPECT_EQ(line.rfind("  " + std::string(row.verdict) + "  ", 0), 0u) << r.out;
        EXPECT_NE(line.find(row.text), std::string::npos) << line;
    }
}

// One filter settling after its input falls static: the ladder filter's record allows it to
// ring out for one block after its announcement; under any other id that record is not its
// own, so rounding only.
TEST_F(ValidateTest, AStaticOutputMovesOnlyWithinItsModulesAllowance) {
    struct Row {
        const char* fixture;
        const char* verdict;
        const char* text;
    };
    const Row rows[] = {
        {"diverges_recovers", "PASS", ""},
        {"diverges_rings_out_foreign", "FAIL", "away from the level the host holds while it sleeps"},
        {"diverges_rings_out_foreign", "FAIL", "allowed there 1e-06: rounding only"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        const Result r = run({"validate", broken(row.fixture), "--reproduce", "sleep:moving-r48000-b64"});
        const std::string line = lineOf(r.out, "sleep");
        EXPECT_EQ(line.rfind("  " + std::string(row.verdict) + "  ", 0), 0u) << r.out;
        EXPECT_NE(line.find(row.text), std::string::npos) << line;
    }
}

TEST_F(ValidateTest, TheFaultlessPluginPassesEveryCheck) {
    if (kSanitizer) GTEST_SKIP() << "the real-time check warns in a sanitizer build, so --strict fails there";
    const Result r = run({"validate", broken("none"), broken("gen2_none"), "--strict"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("WARN"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 plug-in(s), 44 check(s): 44 passed, 0 warning(s), 0 failed (strict)"), std::string::npos)
        << r.out;
}

// The registration text is judged as the loader reads it: attributes in single quotes and
// entities are XML like any other.
TEST_F(ValidateTest, ARegistrationInSingleQuotesIsReadAsTheLoaderReadsIt) {
    for (const char* check : {"interface.records", "interface.create"}) {
        SCOPED_TRACE(check);
        const Result r = run({"validate", broken("single_quoted"), "--reproduce", check});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(lineOf(r.out, check).rfind("  PASS  ", 0), 0u) << r.out;
    }
}

// A registration text with an attribute of 30,000 characters (the plug-in's name) is read
// like any other: every command that reads it runs, and the name comes back whole.
TEST_F(ValidateTest, ARegistrationTextWithAThirtyThousandCharacterAttributeIsRead) {
    const std::string plugin = broken("long_attribute");
    const std::string folder = std::filesystem::path(plugin).parent_path().string();
    std::string name;
    for (int i = 0; i < 30000; ++i) name += char('A' + i % 26);
    const auto nameOf = [](const std::string& json) {
        const nlohmann::json j = nlohmann::json::parse(json);
        return (j.is_array() ? j.at(0) : j).at("name").get<std::string>();
    };
    struct Row {
        std::vector<std::string> args;
        std::string passes;  // a check whose line must pass; empty: the output is JSON naming the plug-in
    };
    const Row rows[] = {{{"info", plugin, "--json"}, ""},
                        {{"list", "--json", folder}, ""},
                        {{"validate", plugin, "--reproduce", "interface.records"}, "interface.records"},
                        {{"validate", plugin, "--reproduce", "interface.create"}, "interface.create"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.front() + " " + row.args.back());
        const Result r = run(row.args);
        ASSERT_EQ(r.status, 0) << r.err;
        if (row.passes.empty()) EXPECT_EQ(nameOf(r.out), name);
        else EXPECT_EQ(lineOf(r.out, row.passes).rfind("  PASS  ", 0), 0u) << r.out;
    }
}

TEST_F(ValidateTest, ReproduceRunsTheOneCaseAgainWithTheSameResult) {
    const Result all = run({"validate", broken("write_past")});
    const Result one = run({"validate", broken("write_past"), "--seed", "1", "--reproduce", "process.noise:r8000-b1"});
    EXPECT_EQ(one.status, 11);
    const std::string line = lineOf(one.out, "process.noise");
    EXPECT_NE(line.find("1 case, r8000-b1:"), std::string::npos) << one.out;
    // Same reason as in the full run.
    const std::string full = lineOf(all.out, "process.noise");
    EXPECT_EQ(line.substr(line.find("r8000-b1:")), full.substr(full.find("r8000-b1:")));
    EXPECT_EQ(lineOf(one.out, "determinism"), "");
}

TEST_F(ValidateTest, ACrashFailsItsCaseAndTheCasesAfterItStillRun) {
    const Result r = run({"validate", broken("crash_on_one")});
    EXPECT_EQ(r.status, 11);
    // Every block-of-one case crashes; the 72 cases are all accounted for.
    EXPECT_EQ(lineOf(r.out, "process.noise").rfind("  FAIL  process.noise       72 cases, r8000-b1:", 0), 0u) << r.out;
    // A sub-block of one sample comes from an event one sample before a block's end.
    EXPECT_EQ(lineOf(r.out, "determinism").rfind("  FAIL  ", 0), 0u) << r.out;
    // Inputs held static at their defaults make no sub-block of one.
    EXPECT_EQ(lineOf(run({"validate", broken("crash_on_one"), "--reproduce", "sleep:r48000-b64"}).out, "sleep")
                  .rfind("  PASS  ", 0),
              0u)
        << r.out;
}

// Every worker loads the plug-in first: a crash there is reported once, with no worker
// started again for it.
TEST_F(ValidateTest, ACrashWhileLoadingFailsTheLoadOnce) {
    const Result r = run({"validate", broken("crash_on_load")});
    EXPECT_EQ(r.status, 11) << r.out << r.err;
    const std::string line = lineOf(r.out, "library.load");
    EXPECT_EQ(line.rfind("  FAIL  library.load        1 case, open: the plug-in ", 0), 0u) << r.out;
    EXPECT_NE(line.find("in this case; no other check can run without it loaded"), std::string::npos) << line;
    EXPECT_EQ(lineOf(r.out, "worker"), "") << r.out;
    EXPECT_NE(r.out.find("1 plug-in(s), 1 check(s): 0 passed, 0 warning(s), 1 failed"), std::string::npos) << r.out;
}

// A crash after the last case (the library's static destructor, as it is unloaded) is the
// worker's line, which names no check that could be run alone.
TEST_F(ValidateTest, ACrashBetweenCasesIsTheWorkersLineWithNoReproduceHint) {
    const std::string file = path("report.json");
    const Result r = run({"validate", broken("crash_on_unload"), "--reproduce", "library.exports", "--json", file});
    EXPECT_EQ(r.status, 11) << r.out << r.err;
    EXPECT_EQ(lineOf(r.out, "library.exports").rfind("  PASS  ", 0), 0u) << r.out;
    const std::string line = lineOf(r.out, "worker");
    EXPECT_EQ(line.rfind("  FAIL  worker ", 0), 0u) << r.out;
    EXPECT_NE(line.find("between cases"), std::string::npos) << line;
    EXPECT_EQ(line.find("--reproduce"), std::string::npos) << line;
    const nlohmann::json j = nlohmann::json::parse(qnhosttest::slurp(file));
    bool found = false;
    for (const auto& c : j["plugins"][0]["checks"])
        if (c["check"] == "worker") {
            found = true;
            EXPECT_EQ(c["verdict"], "FAIL");
            EXPECT_FALSE(c.contains("reproduce")) << c.dump();
        }
    EXPECT_TRUE(found);
}

TEST_F(ValidateTest, AHangFailsThatPluginAndTheRunGoesOn) {
    // Time enough for the sound plug-in even in a loaded sanitizer build.
    const Result r = run({"validate", broken("hang"), broken("none"), "--timeout", "15"});
    EXPECT_EQ(r.status, 11) << r.err;
    EXPECT_NE(r.out.find("did not finish within 15 s"), std::string::npos) << r.out;
    // The second plug-in is checked in full after the first hung.
    const size_t second = r.out.find(broken("none"));
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  PASS  sleep", second), std::string::npos) << r.out;
    // Every check of the hung plug-in has its line: those whose cases the time limit left
    // unrun fail for it.
    EXPECT_NE(r.out.find("2 plug-in(s), 44 check(s): "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("FAIL", second), std::string::npos) << r.out;
    const std::string hung = r.out.substr(0, second);
    EXPECT_NE(lineOf(hung, "interface.events").find("not run: the plug-in did not finish within 15 s"), std::string::npos)
        << hung;
}

// Processes that have the library file at path mapped.
std::vector<pid_t> processesMapping(const std::string& path) {
    std::vector<pid_t> found;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream maps(e.path() / "maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find(path) != std::string::npos) {
                found.push_back(pid_t(std::stol(name)));
                break;
            }
    }
    return found;
}

// The real-time check drives a case in a process of its own: a worker killed for its time
// limit takes that process with it, hung as it is.
TEST_F(ValidateTest, AWorkerOutOfTimeLeavesNoCaseRunning) {
    if (kSanitizer) GTEST_SKIP() << "the real-time check drives nothing in a sanitizer build";
    // A copy of its own, so that only this run's processes have it mapped.
    std::filesystem::create_directory(path("hang"));
    const std::string plugin = path("hang/validate_broken_hang.so");
    const std::string original = broken("hang");
    std::filesystem::copy_file(original, plugin);
    std::filesystem::copy_file(original.substr(0, original.size() - 3) + ".xml", path("hang/validate_broken_hang.xml"));
    const Result r = run({"validate", plugin, "--reproduce", "realtime:r48000-b1", "--timeout", "2"});
    EXPECT_EQ(r.status, 11) << r.out << r.err;
    EXPECT_NE(lineOf(r.out, "realtime").find("did not finish within 2 s"), std::string::npos) << r.out;
    std::vector<pid_t> left = processesMapping(plugin);
    for (int i = 0; i < 50 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        left = processesMapping(plugin);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " process(es) still running the hung case";
    for (pid_t pid : left) kill(pid, SIGKILL);
}

// A copy of a fixture in the scratch folder, so that only this test's processes map it.
std::string privateCopy(const std::string& fault, const std::string& folder) {
    std::filesystem::create_directory(folder);
    const std::string original = broken(fault);
    const std::string stem = "validate_broken_" + fault;
    std::filesystem::copy_file(original, folder + "/" + stem + ".so");
    std::filesystem::copy_file(original.substr(0, original.size() - 3) + ".xml", folder + "/" + stem + ".xml");
    return folder + "/" + stem + ".so";
}

// What is left of the processes with path mapped, after a while to let them go.
std::vector<pid_t> processesLeft(const std::string& path) {
    std::vector<pid_t> left = processesMapping(path);
    for (int i = 0; i < 50 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        left = processesMapping(path);
    }
    for (pid_t pid : left) kill(pid, SIGKILL);
    return left;
}

// The plug-in shares the worker's descriptors: results it writes there, while loading or
// from its first call, with the end marker and an exit as if all went well, are not the
// worker's and fail the case they came in. Never a pass, never status 0.
TEST_F(ValidateTest, APluginCannotWriteTheReport) {
    struct Row {
        const char* fixture;
        const char* check;  // the case the forgery came in
        const char* text;
        const char* summary;  // only what ran before it passes
    };
    const Row rows[] = {
        {"forge_pass", "library.load", "wrote on the validator's result channel: \"R\\x09PASS\\x09library.load",
         "1 plug-in(s), 1 check(s): 0 passed, 0 warning(s), 1 failed"},
        {"forge_end", "library.reload", "wrote on the validator's result channel: \"E\", which the worker did not send",
         "1 plug-in(s), 23 check(s): 3 passed, 0 warning(s), 20 failed"},
        // Zeros where the real-time check's counts come back (none counted), from one that
        // allocates.
        {"forge_counts", "realtime", "the plug-in wrote on ", "1 plug-in(s), 1 check(s): 0 passed, 0 warning(s), 1 failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        if (kSanitizer && std::string(row.check) == "realtime") continue;  // nothing trapped there
        std::vector<std::string> args{"validate", broken(row.fixture)};
        if (std::string(row.check) == "realtime") args.insert(args.end(), {"--reproduce", "realtime"});
        const Result r = guarded(args, 120);
        EXPECT_EQ(r.status, 11) << r.out << r.err;
        const std::string line = lineOf(r.out, row.check);
        EXPECT_EQ(line.rfind("  FAIL  ", 0), 0u) << r.out;
        EXPECT_NE(line.find(row.text), std::string::npos) << line;
        EXPECT_NE(r.out.find(row.summary), std::string::npos) << r.out;
    }
}

// A process the plug-in starts while loading, holding every descriptor open: the case fails,
// the run ends as soon as its checks do, and the process goes with it.
TEST_F(ValidateTest, AProcessThePluginStartsFailsItsCaseAndDoesNotOutliveValidate) {
    const std::string plugin = privateCopy("fork_on_load", path("fork"));
    const Result r = guarded({"validate", plugin, "--timeout", "100"}, 200);
    EXPECT_EQ(r.status, 11) << r.out << r.err;
    const std::string line = lineOf(r.out, "library.load");
    EXPECT_EQ(line.rfind("  FAIL  ", 0), 0u) << r.out;
    EXPECT_NE(line.find("the plug-in started a process (pid "), std::string::npos) << line;
    EXPECT_EQ(r.out.find("did not finish"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kOthersPass), std::string::npos) << r.out;
    const std::vector<pid_t> left = processesLeft(plugin);
    EXPECT_TRUE(left.empty()) << left.size() << " process(es) the plug-in started still running";
}

// Half a gigabyte without a newline on the channel: the case fails at the line's bound, and
// validate (with its worker) stays small.
TEST_F(ValidateTest, AFloodOnTheChannelFailsItsCaseWithoutGrowingValidate) {
    const std::string rss = path("rss"), report = path("report");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const Result r = guarded({"validate", broken("flood"), "--timeout", "60"}, 120);
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        std::ofstream(rss) << usage.ru_maxrss << "\n";
        std::ofstream(report) << r.status << "\n" << r.out;
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::istringstream text(qnhosttest::slurp(report));
    int exitStatus = -1;
    text >> exitStatus;
    const std::string out((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    EXPECT_EQ(exitStatus, 11) << out;
    const std::string line = lineOf(out, "library.reload");
    EXPECT_EQ(line.rfind("  FAIL  ", 0), 0u) << out;
    EXPECT_NE(line.find("a line of more than 16384 bytes without its end"), std::string::npos) << line;
    long kilobytes = 0;
    std::istringstream(qnhosttest::slurp(rss)) >> kilobytes;
    // A sanitizer's runtime keeps freed memory aside (its quarantine), a little more with
    // every worker.
    if (!kSanitizer) {
        EXPECT_LT(kilobytes, 256L * 1024) << "the largest process of the run grew to " << kilobytes << " KiB";
    }
}

// The plug-in's parent is a process that only reports how the worker ended: a stop sent
// there, or to the whole process group, fails the case and validate goes on.
TEST_F(ValidateTest, AStopSentByThePluginDoesNotStopValidate) {
    struct Row {
        const char* fixture;
        const char* text;
    };
    const Row rows[] = {
        {"stop_parent", "stopped the process that started it with signal 19"},
        {"stop_group", "stopped the process that started it with signal 20"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        const Result r = guarded({"validate", broken(row.fixture), broken("none")}, 200);
        EXPECT_EQ(r.status, 11) << r.out << r.err;
        // The first failing line: the stopped parent may be seen in the case after the one
        // that stopped it (only the worker's parent stops), never as a pass.
        const size_t fail = r.out.find("  FAIL  ");
        ASSERT_NE(fail, std::string::npos) << r.out;
        const std::string line = r.out.substr(fail, r.out.find('\n', fail) - fail);
        EXPECT_NE(line.find(row.text), std::string::npos) << line;
        EXPECT_NE(r.out.find("  PASS  library.links"), std::string::npos) << r.out;
        // The next plug-in is checked in full.
        const size_t second = r.out.find(broken("none"));
        ASSERT_NE(second, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("FAIL", second), std::string::npos) << r.out.substr(second);
        // Every check of the first plug-in is reported for the second too. The first may add
        // a worker line: whether the stops reach its limit of ended workers depends on timing.
        const auto checks = [](const std::string& text) {
            std::set<std::string> names;
            std::istringstream lines(text);
            for (std::string l; std::getline(lines, l);) {
                std::istringstream words(l);
                std::string verdict, name;
                if (words >> verdict >> name && (verdict == "PASS" || verdict == "FAIL" || verdict == "WARN"))
                    names.insert(name);
            }
            return names;
        };
        std::set<std::string> first = checks(r.out.substr(0, second));
        first.erase("worker");
        EXPECT_EQ(checks(r.out.substr(second)), first) << r.out;
        EXPECT_NE(r.out.find("2 plug-in(s), "), std::string::npos) << r.out;
    }
}

// A call that never returns at rates above 96 kHz: each such case fails as a hang within its
// call's bound (100 times the audio of the call, at least 2 s), a fresh worker goes on, and
// every other check reports.
TEST_F(ValidateTest, AHangFailsItsCaseWithinSecondsAndEveryOtherCheckReports) {
    const Result r = guarded({"validate", broken("hang_above_96k"), "--verbose"}, 200);
    EXPECT_EQ(r.status, 11) << r.out << r.err;
    const std::string line = lineOf(r.out, "process.noise");
    EXPECT_EQ(line.rfind("  FAIL  process.noise       72 cases, r192000-b1: the plug-in did not return from a call "
                         "within 2 s (a hang",
                         0),
              0u)
        << r.out;
    std::istringstream lines(r.out);
    std::string l;
    int hung = 0;
    while (std::getline(lines, l)) {
        const size_t at = l.find("FAIL r192000-b");
        if (at == std::string::npos) continue;
        ++hung;
        const size_t within = l.find("did not return from a call within ");
        ASSERT_NE(within, std::string::npos) << l;
        EXPECT_LT(std::stod(l.substr(within + 34)), 10.0) << l;
    }
    EXPECT_EQ(hung, 8) << r.out;
    for (const char* check : {"library.load", "library.instances", "process.extremes", "determinism", "realtime",
                              "sleep", "threads", "process.fenced", "heuristics", "interface.events"})
        EXPECT_EQ(lineOf(r.out, check).rfind(kSanitizer && std::string(check) == "realtime" ? "  WARN  " : "  PASS  ", 0),
                  0u)
            << check << "\n" << r.out;
    EXPECT_NE(r.out.find(std::string("1 plug-in(s), ") + kOthersPass), std::string::npos) << r.out;
}

TEST_F(ValidateTest, AFaultOnAFencedPageEndsOnlyItsCase) {
    const Result r = run({"validate", broken("read_past"), "--reproduce", "process.fenced"});
    EXPECT_EQ(r.status, 11) << r.out << r.err;
    // Every case reported once, and no worker line for the process that ended after its report.
    EXPECT_EQ(lineOf(r.out, "process.fenced").rfind("  FAIL  process.fenced      6 cases, end-b64:", 0), 0u) << r.out;
    EXPECT_EQ(lineOf(r.out, "worker"), "") << r.out;
}

// Timing belongs to the validator; here only a plug-in slowed down enormously on purpose.
TEST_F(ValidateTest, SubnormalSlowdownWarnsWithTheRatio) {
    const Result slow = run({"validate", broken("slow_on_subnormal"), "--reproduce", "process.denormal"});
    EXPECT_EQ(slow.status, 0) << slow.out << slow.err;
    const std::string line = lineOf(slow.out, "process.denormal");
    EXPECT_EQ(line.rfind("  WARN  process.denormal    1 case, r48000-b64: time on subnormal input", 0), 0u) << slow.out;
    EXPECT_NE(line.find("a warning above 4.00x"), std::string::npos) << line;
    EXPECT_EQ(run({"validate", broken("slow_on_subnormal"), "--reproduce", "process.denormal", "--strict"}).status, 11);
}

TEST_F(ValidateTest, JsonHoldsTheSameReport) {
    const std::string file = path("report.json");
    const Result r = run({"validate", broken("extra_export"), "--reproduce", "library.exports", "--json", file});
    EXPECT_EQ(r.status, 11);
    const nlohmann::json j = nlohmann::json::parse(qnhosttest::slurp(file));
    ASSERT_EQ(j["plugins"].size(), 1u);
    bool found = false;
    for (const auto& c : j["plugins"][0]["checks"])
        if (c["check"] == "library.exports") {
            found = true;
            EXPECT_EQ(c["verdict"], "FAIL");
            EXPECT_EQ(c["reproduce"], "--seed 1 --reproduce library.exports:symbols");
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(j["summary"]["failed"], 1);
}

TEST_F(ValidateTest, UserErrorsNameWhatIsWrong) {
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Row rows[] = {
        {{"validate", broken("none"), "--reproduce", "nosuch:case"}, 2, "names no check"},
        {{"validate", "/nonexistent/plugin.so"}, 11, "library.load"},
    };
    for (const Row& row : rows) {
        const Result r = run(row.args);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(row.message), std::string::npos) << r.out << r.err;
    }
}

// Faults of the binary interface, and generation-2 plug-ins with faults of their audio
// routine: each caught by its check, the faultless plug-in of the same generation passing it.
struct InterfaceFault {
    const char* fault;
    const char* twin;  // the faultless plug-in of its generation
    const char* check;
    const char* caseId;
    const char* reason;
};

const InterfaceFault kInterfaceFaults[] = {
    {"query_any", "none", "interface.identity", "instance-unknown-ids",
     "the COM base id {00000000-0000-0000-C000-000000000046} gave MP_OK and an object"},
    {"release_keeps", "none", "interface.lifetime", "dies-at-zero",
     "after the last release the instance still holds 1 reference(s) to the host interface: it was not destroyed"},
    {"gen2_opcode_answered", "gen2_none", "interface.codes", "unknown-opcodes", "opcode 9 gave 1"},
    {"gen2_describes_minus_one", "gen2_none", "interface.codes", "pin-properties-outside", "(-1 gave 1, -2 gave 1)"},
    {"gen2_text_outside", "gen2_none", "interface.records", "module-properties",
     "the name \"Validate Broken 2\" is not static in the library"},
    {"gen2_allocate", "gen2_none", "realtime", "r48000-b1", "allocated memory"},
    {"gen2_write_past", "gen2_none", "process.noise", "r8000-b1", "written at element 1 of a buffer of 1"},
    {"gen2_crash_on_one", "gen2_none", "process.noise", "r8000-b1",
     kSanitizer ? "stopped its worker with status 1" : "crashed with signal 11"},
};

TEST_F(ValidateTest, EachInterfaceAndGeneration2FaultIsCaught) {
    for (const InterfaceFault& f : kInterfaceFaults) {
        SCOPED_TRACE(f.fault);
        expectCaught(f.fault, f.twin, f.check, f.caseId, f.reason, false);
    }
}

TEST_F(ValidateTest, TheFaultlessGeneration2PluginPassesEveryCheck) {
    if (kSanitizer) GTEST_SKIP() << "the real-time check warns in a sanitizer build, so --strict fails there";
    const Result r = run({"validate", broken("gen2_none"), "--strict"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1 plug-in(s), 22 check(s): 22 passed, 0 warning(s), 0 failed (strict)"), std::string::npos)
        << r.out;
}

// Texts in a plug-in's records are read without trusting them: a text that runs into memory
// that cannot be read, or on past the limit, is reported instead of crashed on.
TEST(InterfaceProbe, ReadsTextsWithoutTrustingThem) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // A page of letters with no NUL, then a page that cannot be read.
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* letters = static_cast<char*>(map);
    std::memset(letters, 'a', page);
    ASSERT_EQ(mprotect(letters + page, page, PROT_NONE), 0);
    const std::string longText(100, 'x');
    struct Row {
        const char* what;
        const void* address;
        size_t limit;
        qn::host::probe::TextState state;
        std::string text;
    };
    const Row rows[] = {
        {"null", nullptr, 64, qn::host::probe::TextState::Null, ""},
        {"terminated", "Signal In", 64, qn::host::probe::TextState::Ok, "Signal In"},
        {"empty", "", 64, qn::host::probe::TextState::Ok, ""},
        {"longer than the limit", longText.c_str(), 64, qn::host::probe::TextState::Unterminated, std::string(64, 'x')},
        {"into an unreadable page", letters + page - 10, 64, qn::host::probe::TextState::Unreadable, ""},
        {"ending just before it", letters + page - 10, 10, qn::host::probe::TextState::Unterminated, std::string(10, 'a')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string text;
        EXPECT_EQ(qn::host::probe::readText(row.address, row.limit, &text), row.state);
        if (row.state != qn::host::probe::TextState::Unreadable) {
            EXPECT_EQ(text, row.text);
        }
    }
    munmap(map, 2 * page);
}

}  // namespace
