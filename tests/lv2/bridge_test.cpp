// The bridge from the LV2 side: a host that loads it from the bundle, instantiates each
// module and runs it, against the same module driven straight through the host library.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "plan.h"

namespace lv2test {
namespace {

std::string folderName(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}

TEST(Descriptors, OnePerModuleNamedAfterItsFolder) {
    const auto all = descriptors();
    std::vector<std::string> uris;
    for (const LV2_Descriptor* d : all) uris.push_back(d->URI);
    std::vector<std::string> expected;
    for (const std::string& folder : bundledFolders()) expected.push_back("urn:quarnel-modules:" + folder);
    EXPECT_EQ(uris, expected);
}

TEST(Descriptors, AModuleMissingFromTheBundleGivesNoInstance) {
    const LV2_Descriptor* d = descriptor("waveshaper");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->instantiate(d, 48000.0, "/nonexistent/quarnel.lv2/", nullptr), nullptr);
    EXPECT_EQ(d->instantiate(d, 0.0, QN_LV2_BUNDLE, nullptr), nullptr);
}

// ---- Run lengths: whatever the host's lengths, the module sees the blocks the driver
// would cut from them.

struct Lengths {
    const char* name;
    BlockOptions options;
    std::vector<uint32_t> runs;
};

void PrintTo(const Lengths& l, std::ostream* os) {
    *os << l.name;
}

std::vector<uint32_t> repeat(uint32_t n, size_t times) {
    return std::vector<uint32_t>(times, n);
}

const Lengths kLengths[] = {
    {"one_sample_at_a_time", {}, repeat(1, 300)},
    {"blocks_of_64", {64, 0}, repeat(64, 20)},
    {"blocks_of_4096", {4096, 0}, {4096, 4096}},
    {"longer_than_the_block", {512, 0}, {4096, 1000, 513}},
    {"nominal_length_only", {0, 256}, {256, 256, 100, 1000}},
    {"changing_from_run_to_run", {}, {1, 2, 3, 64, 511, 512, 513, 4095, 7}},
    {"changing_and_split", {100, 0}, {1, 250, 99, 100, 101, 3}},
};

class RunLengths : public testing::TestWithParam<std::tuple<std::string, Lengths>> {};

TEST_P(RunLengths, SameSamplesAsTheDriverInTheSameBlocks) {
    const auto& [folder, lengths] = GetParam();
    Plan plan;
    plan.folder = folder;
    plan.options = lengths.options;
    for (uint32_t n : lengths.runs) plan.steps.push_back(Step{n, {}, {}, {}});
    plan.steps.front().set = movedControls(module(folder));
    const Channels bridge = runBridge(plan), reference = runReference(plan);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(firstDifference(bridge, reference), "");
}

INSTANTIATE_TEST_SUITE_P(Modules, RunLengths,
                         testing::Combine(testing::ValuesIn(bundledFolders()), testing::ValuesIn(kLengths)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

// ---- What a host may do between runs

struct HostHabit {
    const char* name;
    bool inPlace;
    bool reconnect;
    std::vector<uint32_t> runs;  // 0: run(0)
};

void PrintTo(const HostHabit& h, std::ostream* os) {
    *os << h.name;
}

const HostHabit kHabits[] = {
    {"run_zero_first_and_between", false, false, {0, 300, 0, 0, 77, 0}},
    {"in_place_buffers", true, false, {300, 64, 1, 1000}},
    {"connect_again_before_every_run", false, true, {300, 64, 1, 1000}},
    {"in_place_and_connected_again", true, true, {5, 4096, 17}},
};

class Habits : public testing::TestWithParam<std::tuple<std::string, HostHabit>> {};

TEST_P(Habits, SameSamplesAsTheDriver) {
    const auto& [folder, habit] = GetParam();
    Plan plan;
    plan.folder = folder;
    plan.inPlace = habit.inPlace;
    plan.reconnect = habit.reconnect;
    for (uint32_t n : habit.runs) plan.steps.push_back(Step{n, {}, {}, {}});
    plan.steps.front().set = movedControls(module(folder));
    const Channels bridge = runBridge(plan), reference = runReference(plan);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(firstDifference(bridge, reference), "");
}

INSTANTIATE_TEST_SUITE_P(Modules, Habits,
                         testing::Combine(testing::ValuesIn(bundledFolders()), testing::ValuesIn(kHabits)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

// ---- Settings

class Controls : public testing::TestWithParam<std::string> {};

// Every control port moved between runs, twice, and back: each change is a static value
// from the run's first sample.
TEST_P(Controls, AChangeIsAStaticValueFromTheRunsFirstSample) {
    const Module& m = module(GetParam());
    Plan plan;
    plan.folder = GetParam();
    plan.options = {256, 0};
    plan.steps = {Step{200, {}, {}, {}}, Step{300, movedControls(m, 1), {}, {}}, Step{7000, {}, {}, {}},
                  Step{256, movedControls(m, 2), {}, {}}, Step{100, movedControls(m, 0), {}, {}}};
    const Channels bridge = runBridge(plan), reference = runReference(plan);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(firstDifference(bridge, reference), "");
    // And the changes are heard: the same runs with the settings left alone differ.
    Plan still = plan;
    for (Step& s : still.steps) s.set.clear();
    EXPECT_NE(firstDifference(runBridge(still), bridge), "") << "no setting changed what came out";
}

INSTANTIATE_TEST_SUITE_P(Modules, Controls, testing::ValuesIn(bundledFolders()), folderName);

std::vector<float> ramp(size_t n, float from, float to) {
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = from + (to - from) * float(i) / float(n);
    return s;
}

// A CV port connected to a moving signal streams its setting (control + CV); held at one
// value it is a static level; disconnected again the pin holds the control port's value.
TEST(Cv, ConnectedStreamsHeldIsStaticDisconnectedHoldsTheControl) {
    for (const std::string folder : {"waveshaper", "ladder_filter", "stereo_balance"}) {
        SCOPED_TRACE(folder);
        const Module& m = module(folder);
        const Port* setting = m.of(PortKind::Setting).front();
        const Port& cv = m.ports[setting->twin];
        const float control = float(setting->defaultValue + (setting->maximum - setting->defaultValue) / 3.0);
        Plan plan;
        plan.folder = folder;
        plan.options = {512, 0};
        plan.steps = {Step{300, {{setting->symbol, control}}, {}, {}},
                      Step{700, {}, {{cv.symbol, ramp(700, -2.0f, 1.5f)}}, {}},
                      Step{300, {}, {{cv.symbol, std::vector<float>(300, 1.25f)}}, {}},
                      Step{300, {}, {}, {cv.symbol}},
                      Step{300, {}, {}, {}}};
        const Channels bridge = runBridge(plan), reference = runReference(plan);
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(firstDifference(bridge, reference), "");
        // The CV was heard, and once disconnected the output is what the control alone gives.
        Plan plain = plan;
        for (Step& s : plain.steps) {
            s.cv.clear();
            s.disconnectCv.clear();
        }
        const Channels alone = runBridge(plain);
        ASSERT_EQ(alone.size(), bridge.size());
        EXPECT_NE(firstDifference(alone, bridge), "");
        const size_t tail = 300;
        const Channels lastAlone = {std::vector<float>(alone[0].end() - long(tail), alone[0].end())};
        const Channels lastBridge = {std::vector<float>(bridge[0].end() - long(tail), bridge[0].end())};
        if (folder != "ladder_filter") {  // a filter's state remembers the CV a while
            EXPECT_EQ(firstDifference(lastAlone, lastBridge), "");
        }
    }
}

// A CV port that a host connects to silence leaves the setting where the control port puts
// it: the same samples as no CV at all.
TEST(Cv, ConnectedToSilenceIsTheControlAlone) {
    for (const std::string& folder : bundledFolders()) {
        SCOPED_TRACE(folder);
        const Module& m = module(folder);
        Plan plan;
        plan.folder = folder;
        plan.steps = {Step{500, movedControls(m), {}, {}}, Step{500, {}, {}, {}}};
        Plan silent = plan;
        for (const Port* cv : m.of(PortKind::SettingCv)) silent.steps[0].cv[cv->symbol] = std::vector<float>(500, 0.0f);
        EXPECT_EQ(firstDifference(runBridge(silent), runBridge(plan)), "");
    }
}

// An audio input the host leaves unconnected is a static zero: a module whose inputs are all
// static may sleep, and the bridge holds its outputs at the level it announced.
TEST(Sleep, AModuleAskingToSleepIsNotRunAndItsOutputsHold) {
    for (const std::string folder : {"product_shaper", "trig_shaper", "quantizer", "peak_follower"}) {
        SCOPED_TRACE(folder);
        Plan plan;
        plan.folder = folder;
        plan.options = {64, 0};
        for (const Port* p : module(folder).of(PortKind::AudioIn)) plan.unconnectedAudio.push_back(p->symbol);
        plan.steps = {Step{64 * 40, movedControls(module(folder)), {}, {}}, Step{1000, {}, {}, {}}};
        int64_t asleep = 0;
        const Channels bridge = runBridge(plan), reference = runReference(plan, &asleep);
        EXPECT_GT(asleep, 0) << "the module never slept, so this shows nothing";
        EXPECT_EQ(firstDifference(bridge, reference), "");
    }
}

}  // namespace
}  // namespace lv2test
