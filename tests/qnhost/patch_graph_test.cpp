// qnhost patch --graph: the patch drawn by Graphviz, each wire marked as it was at the end,
// and nothing written when the picture cannot be drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// One module fed silence, whose output is static from the start, and one fed a sine.
const char* const kPatch =
    "[input.quiet]\nsource = \"silence\"\n[input.lfo]\nsource = \"sine\"\nfrequency = 3\n"
    "[module.a]\nplugin = \"MoxWaveshaper.so\"\n[module.b]\nplugin = \"JaDs.so\"\n"
    "[[wire]]\nfrom = \"quiet\"\nto = \"a.Signal In\"\n[[wire]]\nfrom = \"lfo\"\nto = \"b.Signal In\"\n"
    "[output]\nchannels = [\"a.Signal Out\", \"b.Signal Out\"]\nseconds = 0.5\n";

class PatchGraph : public testing::Test {
protected:
    void SetUp() override {
        folder_ = makeTempFolder("qnhost-patch-graph");
        ASSERT_FALSE(folder_.empty());
        std::ofstream(folder_ / "patch.toml") << kPatch;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    ProgramRun patch(const std::string& graph, const std::vector<std::string>& environment = {}) {
        return runProgram({QNHOST_PATH, "patch", (folder_ / "patch.toml").string(), "-o", (folder_ / "out.wav").string(),
                           "--graph", (folder_ / graph).string()},
                          environment);
    }
    fs::path folder_;
};

TEST_F(PatchGraph, MarksEachWireAsItWasAtTheEnd) {
    const ProgramRun run = patch("patch.svg");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string svg = slurp(folder_ / "patch.svg");
    ASSERT_NE(svg.find("<svg"), std::string::npos);
    for (const char* wire : {"quiet &#45;&gt; a.Signal In: static", "a.Signal Out &#45;&gt; output channel 1: static",
                             "lfo &#45;&gt; b.Signal In: streaming", "b.Signal Out &#45;&gt; output channel 2: streaming"})
        EXPECT_NE(svg.find(std::string("xlink:title=\"") + wire + "\""), std::string::npos) << wire;
    EXPECT_EQ(filesIn(folder_), (std::set<std::string>{"out.wav", "patch.svg", "patch.toml"}));
}

TEST_F(PatchGraph, DrawsPng) {
    const ProgramRun run = patch("patch.png");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(slurp(folder_ / "patch.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

struct GraphFault {
    const char* label;
    const char* graph;
    std::vector<std::string> environment;
    int status;
    const char* message;
};
void PrintTo(const GraphFault& f, std::ostream* os) {
    *os << f.label;
}

class PatchGraphFaults : public PatchGraph, public testing::WithParamInterface<GraphFault> {};

// Found before the render: neither the audio nor a picture is written.
TEST_P(PatchGraphFaults, WriteNothing) {
    const GraphFault& f = GetParam();
    const ProgramRun run = patch(f.graph, f.environment);
    EXPECT_EQ(run.status, f.status) << run.err;
    EXPECT_NE(run.err.find(f.message), std::string::npos) << run.err;
    EXPECT_EQ(filesIn(folder_), std::set<std::string>{"patch.toml"});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PatchGraphFaults,
    testing::Values(GraphFault{"no_graphviz", "patch.svg", {"PATH=/nonexistent"}, 10, "apt-get install graphviz"},
                    GraphFault{"another_extension", "patch.pdf", {}, 2, "drawn as .svg or .png"},
                    GraphFault{"no_such_folder", "missing/patch.svg", {}, 9, "there is no folder"}),
    [](const testing::TestParamInfo<GraphFault>& i) { return std::string(i.param.label); });

}  // namespace
