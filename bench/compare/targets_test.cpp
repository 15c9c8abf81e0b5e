// The target table's judgement on made-up figures: which rows a target reads, its bound at
// each block, and the results it gives.
#include "targets.h"

#include <gtest/gtest.h>

#include <map>

namespace cmp::targets {
namespace {

struct Figures {
    std::map<std::string, double> ns;  // "key/block"
    void set(const std::string& key, int32_t block, double v) { ns[key + "/" + std::to_string(block)] = v; }
    void every(const std::string& key, double v) {
        for (int32_t b : {32, 64, 256, 1024}) set(key, b, v);
    }
    Figure figure() const {
        return [this](const std::string& key, int32_t block) {
            auto f = ns.find(key + "/" + std::to_string(block));
            return f == ns.end() ? -1.0 : f->second;
        };
    }
};

const Line& find(const std::vector<Line>& lines, const std::string& target) {
    for (const Line& l : lines)
        if (l.target == target) return l;
    static const Line none{"(none)", {}, false, "absent"};
    ADD_FAILURE() << "no line " << target;
    return none;
}

RunningOf noIdleRows() {
    return [](const std::string&) { return std::string(); };
}

TEST(Targets, ARatioIsJudgedAtEveryBlockAgainstItsBound) {
    struct Case {
        double at32, at256, at1024;
        const char* result;
    };
    const Case cases[] = {{1.0, 1.02, 0.9, "met"}, {1.0, 1.03, 1.0, "missed at 256"},
                          {1.1, 1.0, 1.05, "missed at 32, 1024"}, {-1.0, 1.0, 1.0, "met; not run at 32"},
                          {-1.0, 1.1, -1.0, "missed at 256; not run at 32, 1024"}};
    for (const Case& c : cases) {
        Figures f;
        f.every("ladder_filter/bare", 100.0);
        f.set("ladder_filter/host", 32, 100.0 * c.at32);
        f.set("ladder_filter/host", 256, 100.0 * c.at256);
        f.set("ladder_filter/host", 1024, 100.0 * c.at1024);
        const auto lines = evaluate(f.figure(), noIdleRows(), "avx2");
        EXPECT_EQ(result(find(lines, "ladder_filter / its bare loop")), c.result) << c.at32 << " " << c.at256;
    }
}

TEST(Targets, CopiesAreThePathsKernel) {
    Figures f;
    f.every("copy/avx512/1ch", 10.0);
    f.every("copy/1ch", 1.0);  // memcpy, not what the target reads
    f.every("waveshaper/host", 50.0);
    const auto lines = evaluate(f.figure(), noIdleRows(), "avx512");
    const Line& w = find(lines, "waveshaper / copy");
    ASSERT_EQ(w.cells.size(), 3u);
    EXPECT_DOUBLE_EQ(w.cells[0].ratio, 5.0);
    EXPECT_EQ(result(w), "met");
    EXPECT_EQ(result(find(lines, "waveshaper/divisions / copy")), "");  // a limit is not judged
}

TEST(Targets, TrigModesAreHeldByThePrecisionOfTheirCall) {
    struct Case {
        int mode;
        const char* target;
        double bound;
    };
    const Case cases[] = {{0, "trig_shaper/mode0 (double, no call) / libm_scalar", 0.10},
                          {6, "trig_shaper/mode6 (double, pow) / libm_scalar", 0.10},
                          {3, "trig_shaper/mode3 (double, tanh) / libm_scalar", 0.10},
                          {2, "trig_shaper/mode2 (float, sinf) / libm_scalar", 0.25},
                          {10, "trig_shaper/mode10 (float, cosf) / libm_scalar", 0.25}};
    Figures f;
    const auto lines = evaluate(f.figure(), noIdleRows(), "sse2");
    for (const Case& c : cases) {
        const Line& l = find(lines, c.target);
        ASSERT_FALSE(l.cells.empty()) << c.mode;
        for (const Cell& cell : l.cells) EXPECT_DOUBLE_EQ(cell.bound, c.bound) << c.mode;
    }
}

TEST(Targets, AFamilyGivesItsMedianJudgedAndItsWorstNamed) {
    Figures f;
    f.every("copy/sse2/1ch", 10.0);
    // Curves 0..22 at 1x..23x the copy: the median is 12x, the worst curve 22.
    for (int c = 0; c < 23; ++c) f.every("product_shaper/curve" + std::to_string(c) + "/host", 10.0 * (c + 1));
    const auto lines = evaluate(f.figure(), noIdleRows(), "sse2");
    const Line& median = find(lines, "product_shaper / copy (23 curves), median");
    EXPECT_DOUBLE_EQ(median.cells[0].ratio, 12.0);
    EXPECT_EQ(result(median), "missed at 32, 256, 1024");
    const Line& worst = find(lines, "product_shaper / copy (23 curves), worst");
    EXPECT_DOUBLE_EQ(worst.cells[2].ratio, 23.0);
    EXPECT_EQ(worst.cells[2].note, "curve22");
    EXPECT_EQ(result(worst), "");
    // One configuration that did not run leaves no median at its block.
    f.ns.erase("product_shaper/curve4/host/256");
    EXPECT_EQ(result(find(evaluate(f.figure(), noIdleRows(), "sse2"), "product_shaper / copy (23 curves), median")),
              "missed at 32, 1024; not run at 256");
    // Nothing ran: not run.
    EXPECT_EQ(result(find(evaluate(Figures().figure(), noIdleRows(), "sse2"), "product_shaper / copy (23 curves), median")),
              "not run");
}

TEST(Targets, IdleRowsAreHeldAgainstTheirRunningRowAt32And1024) {
    Figures f;
    f.every("quantizer/block_rate/host", 100.0);
    f.set("idle/quantizer", 32, 4.0);     // 4 %: under 5 %
    f.set("idle/quantizer", 256, 50.0);   // not judged
    f.set("idle/quantizer", 1024, 2.0);   // 2 %: over 1 %
    const RunningOf running = [](const std::string& idle) {
        return idle == "idle/quantizer" ? std::string("quantizer/block_rate/host") : std::string();
    };
    const auto lines = evaluate(f.figure(), running, "avx2");
    EXPECT_EQ(result(find(lines, "idle/quantizer / running")), "missed at 1024");
    EXPECT_EQ(result(find(lines, "idle/step_sequencer / running")), "no row");
}

}  // namespace
}  // namespace cmp::targets
