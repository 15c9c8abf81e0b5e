// qnhost validate on plug-ins built with one fault each: every check catches its fault, names
// the case and gives the arguments that run it alone; the faultless one passes everything.
#include <nlohmann/json.hpp>

#include "support.h"

namespace {

using qnhosttest::Result;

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

class ValidateTest : public qnhosttest::Scratch {};

struct FaultCase {
    const char* fault;
    const char* check;     // the check that must fail
    const char* caseId;    // the case named first ("" when any)
    const char* reason;    // a part of the reason
    const char* twin = "none";  // the same plug-in without the fault
};

constexpr bool kSanitizer = QN_SANITIZER_BUILD;

const FaultCase kFaults[] = {
    {"allocate", "realtime", "r48000-b1", "allocated memory"},
    {"lock", "realtime", "r48000-b1", "locked a mutex"},
    {"write_past", "process.noise", "r8000-b1", "written at element 1 of a buffer of 1"},
    {"modify_input", "process.noise", "r8000-b1", "input 0 \"Signal In\" was modified"},
    {"extra_export", "library.exports", "symbols", "also exports qnBrokenExtra"},
    // Noise never holds exactly 0.5; the sweep of exact levels does.
    {"nan_at_one_level", "process.levels", "p0", "is NaN at sample 1152 from finite input"},
    {"never_sleeps", "sleep", "r48000-b64", "no request to sleep came by sample 128"},
    {"moves_while_static", "sleep", "r48000-b64", "away from the level the host holds while it sleeps"},
    {"crash_on_one", "process.noise", "r8000-b1", kSanitizer ? "stopped its worker with status 1" : "crashed with signal 11"},
    // Blocks of 1 and 2 never reach element 3.
    {"skip_one_sample", "process.noise", "r8000-b17", "output 1 \"Signal Out\" was not written at sample 3 (element 3)"},
    {"system_call", "realtime", "r48000-b1", "time(s) (first: getpid (39))"},
    {"read_past", "process.fenced", "end-b64", "read past the end of input 0 \"Signal In\" (element 64 of a buffer of 64"},
    {"read_before", "process.fenced", "start-b64", "read before the start of input 0 \"Signal In\" (element -1 of"},
    {"gen2_event_allocate", "realtime", "r48000-b1", "the event entry allocated memory", "gen2_none"},
};

TEST_F(ValidateTest, EachCheckCatchesItsFault) {
    for (const FaultCase& f : kFaults) {
        SCOPED_TRACE(f.fault);
        if (kSanitizer && std::string(f.check) == "realtime") continue;
        const Result r = run({"validate", broken(f.fault)});
        EXPECT_EQ(r.status, 11) << r.out << r.err;
        const std::string line = lineOf(r.out, f.check);
        EXPECT_EQ(line.rfind("  FAIL  ", 0), 0u) << r.out;
        EXPECT_NE(line.find(std::string(f.caseId) + ": "), std::string::npos) << line;
        EXPECT_NE(line.find(f.reason), std::string::npos) << line;
        EXPECT_NE(line.find("(--seed 1 --reproduce " + std::string(f.check) + ":" + f.caseId + ")"), std::string::npos)
            << line;
        // The fault is the plug-in's, not the pass-through's: the faultless twin passes it.
        EXPECT_EQ(lineOf(run({"validate", broken(f.twin), "--reproduce", f.check}).out, f.check).rfind("  PASS  ", 0), 0u);
    }
}

TEST_F(ValidateTest, TheFaultlessPluginPassesEveryCheck) {
    if (kSanitizer) GTEST_SKIP() << "the real-time check warns in a sanitizer build, so --strict fails there";
    const Result r = run({"validate", broken("none"), broken("gen2_none"), "--strict"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("WARN"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 plug-in(s), 30 check(s): 30 passed, 0 warning(s), 0 failed (strict)"), std::string::npos)
        << r.out;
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
    EXPECT_EQ(lineOf(r.out, "sleep").rfind("  PASS  ", 0), 0u) << r.out;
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
    EXPECT_NE(r.out.find("2 plug-in(s), 19 check(s): "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 1 failed"), std::string::npos) << r.out;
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

}  // namespace
