// Stepper through the built library: its registration text, the gate, steps and reset rules,
// the sample-and-hold read at sub-block starts, and its streaming and sleep behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "trace.h"

using qn::host::Gen3EventList;
using qn::host::Gen3Instance;
using Lines = std::vector<std::string>;

namespace {

// Pin ids as in the registration text. The sixteen step inputs take 4 to 19, so input i, counted
// from 0, is kFirstStep + i, and kResetTo follows directly after the last.
constexpr int32_t kGate = 0, kReset = 1, kStepsPin = 2, kOut = 3, kFirstStep = 4, kResetTo = 20;
constexpr int32_t kBlock = 32;
// Differs from the values the tests feed to the step inputs, so a sample that still holds it after
// process was not written.
constexpr float kUnwritten = -99.0f;
// Used as input only: NaN compares unequal to itself, so an expected vector holding it could not
// match.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const float kMax = std::numeric_limits<float>::max();

// What the host reads: tabs between elements, no line breaks, 21 pins.
// clang-format off
const char kExpectedRegistration[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><PluginList>"
    "\t<Plugin id=\"QN Step Sequencer\" name=\"Step Sequencer\" category=\"BX\\sequencing\" graphicsApi=\"none\" helpUrl=\"Stepper.htm\">"
    "\t\t<Audio>"
    "\t\t\t<Pin id=\"0\" name=\"gate\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"1\" name=\"reset\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"2\" name=\"steps\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"1.6\"/>"
    "\t\t\t<Pin id=\"3\" name=\"out\" direction=\"out\" datatype=\"float\" rate=\"audio\"/>"
    "\t\t\t<Pin id=\"4\" name=\"1\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"5\" name=\"2\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"6\" name=\"3\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"7\" name=\"4\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"8\" name=\"5\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"9\" name=\"6\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"10\" name=\"7\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"11\" name=\"8\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"12\" name=\"9\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"13\" name=\"10\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"14\" name=\"11\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"15\" name=\"12\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"16\" name=\"13\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"17\" name=\"14\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"18\" name=\"15\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"19\" name=\"16\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0\"/>"
    "\t\t\t<Pin id=\"20\" name=\"reset to\" direction=\"in\" datatype=\"float\" rate=\"audio\" default=\"0.1\"/>"
    "\t\t</Audio>"
    "\t</Plugin></PluginList>";
// clang-format on

std::string readFile(const char* path) {
    // Binary mode keeps the bytes as they are on disk; newline translation would spoil the exact
    // comparison and the search through the library.
    std::ifstream in(path, std::ios::binary);
    // A non-fatal check, because ASSERT macros cannot be used in a function that returns a value.
    // If the file cannot be opened the result is an empty string, and the caller's comparison
    // fails too.
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(StepSequencerRegistration, InstalledTextIsTheModulesDescription) {
    const std::string expected = kExpectedRegistration;
    // The two ASSERTs check the test's own literal before anything is compared with it: no line
    // break slipped into the joined pieces, and the pin list is complete.
    ASSERT_EQ(expected.find('\n'), std::string::npos);
    size_t pins = 0;
    for (size_t at = expected.find("<Pin "); at != std::string::npos;
         at = expected.find("<Pin ", at + 1))
        ++pins;
    // Gate, reset, steps and out, sixteen step inputs, and reset to: 4 + 16 + 1 = 21.
    ASSERT_EQ(pins, 21u);

    EXPECT_EQ(readFile(QN_STEPPER_XML_PATH), expected);
    // The library carries the same bytes as its NUL-terminated constant.
    const std::string library = readFile(QN_STEPPER_PATH);
    // The length plus one takes the terminating NUL into the search text, so a longer constant
    // that merely begins with the expected text does not match.
    EXPECT_NE(library.find(std::string(expected.c_str(), expected.size() + 1)), std::string::npos);
}

TEST(StepSequencerRegistration, FactoryIdentity) {
    auto plugin = gen3test::loadPlugin(QN_STEPPER_PATH);
    ASSERT_TRUE(plugin);
    const qn::host::Gen3SdkInformation info = plugin->sdkInformation();
    EXPECT_EQ(info.revision, 30200);
    EXPECT_EQ(info.compiler, u"MS Compiler V1600");
    int32_t result = qnmp::MP_FAIL;
    EXPECT_TRUE(plugin->createInstance(u"QN Step Sequencer", kBlock, 44100.0f, &result));
    EXPECT_EQ(result, qnmp::MP_OK);
    EXPECT_FALSE(plugin->createInstance(u"QN step sequencer", kBlock, 44100.0f, &result));
    EXPECT_EQ(result, qnmp::MP_UNSUPPORTED);
    EXPECT_FALSE(plugin->createInstance(u"QN Step Sequencer", kBlock, 44100.0f, &result,
                                        qnmp::MP_SUB_TYPE_GUI));
    EXPECT_EQ(result, qnmp::MP_UNSUPPORTED);
}

// ---- Driving an instance ----------------------------------------------------------------

std::vector<int32_t> allPins() {
    std::vector<int32_t> ids;
    // The bound is inclusive: ids 0 to 20, the 21 pins of the registration.
    for (int32_t id = 0; id <= kResetTo; ++id) ids.push_back(id);
    return ids;
}

// An opened instance whose step input i holds i + 1, so the output names the step it plays;
// steps and reset to at their defaults unless given.
std::unique_ptr<Gen3Instance> openStepper(qn::host::Gen3Plugin& plugin, float steps = 1.6f,
                                          float resetTo = 0.1f) {
    std::string error;
    auto s = plugin.openInstance(u"QN Step Sequencer", allPins(), kBlock, 48000.0f, &error);
    EXPECT_TRUE(s) << error;
    if (!s) return s;
    for (int32_t i = 0; i < 16; ++i) s->fill(kFirstStep + i, float(i + 1));
    s->fill(kStepsPin, steps);
    s->fill(kResetTo, resetTo);
    return s;
}

// One block with the output pre-set to a marker; the host calls it made.
Lines runBlock(Gen3Instance& s, Gen3EventList& events) {
    // Setting the marker anew before each process call lets a caller see what that block alone
    // wrote.
    s.fill(kOut, kUnwritten);
    s.process(kBlock, events);
    return gen3test::take(s);
}
Lines runBlock(Gen3Instance& s) {
    Gen3EventList none;
    return runBlock(s, none);
}

// Cuts out the index-th 32-sample block. A short last block is padded with the final sample, which
// keeps the level and so adds no edge: of 70 samples, block 2 holds samples 64 to 69 and 26 copies
// of sample 69. An empty vector gives zeros.
std::vector<float> block(const std::vector<float>& samples, int32_t index) {
    std::vector<float> part(kBlock, samples.empty() ? 0.0f : samples.back());
    for (int32_t i = 0; i < kBlock && index * kBlock + i < int32_t(samples.size()); ++i)
        part[i] = samples[index * kBlock + i];
    return part;
}

// Feeds gate and reset (streaming from graph start on) block by block; the output samples.
std::vector<float> play(Gen3Instance& s, const std::vector<float>& gate,
                        const std::vector<float>& reset) {
    std::vector<float> output;
    // Rounds up, so 36 samples need (36 + 31) / 32 = 2 blocks. The gate alone sets the length; a
    // shorter reset is padded by block().
    const int32_t blocks = int32_t((gate.size() + kBlock - 1) / kBlock);
    for (int32_t b = 0; b < blocks; ++b) {
        s.write(kGate, block(gate, b));
        s.write(kReset, block(reset, b));
        Gen3EventList events;
        // Gate and reset stay streaming after the first block, so later blocks need just new
        // buffer contents. A second play() on the same instance would send graph start again.
        if (b == 0) events.graphStart(0).streamingStart(0, kGate).streamingStart(0, kReset);
        runBlock(s, events);
        const std::vector<float> out = s.read(kOut, kBlock);
        output.insert(output.end(), out.begin(), out.end());
    }
    // Drops the outputs made from padding, so the result lines up with the gate sample for sample.
    output.resize(gate.size());
    return output;
}

// Actions two samples each, an edge then low: g gate, r reset, b both, . neither. Returns
// the output at each action's edge, after checking that it holds over the second sample.
std::vector<float> playActions(Gen3Instance& s, const std::string& actions) {
    std::vector<float> gate, reset;
    for (char a : actions) {
        // The low second sample gives each letter a rise of its own, so "gg" is two steps, not one
        // held gate. Action i has its edge at sample 2 * i.
        gate.insert(gate.end(), {a == 'g' || a == 'b' ? 1.0f : 0.0f, 0.0f});
        reset.insert(reset.end(), {a == 'r' || a == 'b' ? 1.0f : 0.0f, 0.0f});
    }
    // The longest sequence has 18 actions, hence 36 samples, so it also steps across a block
    // start.
    const std::vector<float> out = play(s, gate, reset);
    std::vector<float> shown;
    for (size_t i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(out[2 * i + 1], out[2 * i]) << "action " << i;
        shown.push_back(out[2 * i]);
    }
    return shown;
}

class StepSequencer : public testing::Test {
protected:
    void SetUp() override {
        plugin_ = gen3test::loadPlugin(QN_STEPPER_PATH);
        ASSERT_TRUE(plugin_);
    }
    std::shared_ptr<qn::host::Gen3Plugin> plugin_;
};

// ---- Gate, steps and reset --------------------------------------------------------------

struct SequenceCase {
    const char* name;
    // Pin values held constant for the whole sequence, a tenth per step: steps 0.8 is eight steps,
    // reset to 0.5 is step 5.
    float steps, resetTo;
    std::string actions;
    std::vector<float> shown;  // step number at each action
};

// Steps rounds to the nearest count: 0.15 gives 1.5 + 0.5, cut to 2, while 0.14 gives 1.9, cut to
// 1. Reset to is cut without rounding, so 0.71 is step 7 but 0.7f is step 6. Both are held within
// 1 to 16. A reset parks one before its target, showing input target - 1, or 16 for step 1, and
// the next gate moves on to the target. When both rise together the reset goes first, so the
// target itself plays.
const SequenceCase kSequences[] = {
    {"default steps run through all sixteen, then step 1",
     1.6f,
     0.1f,
     ".ggggggggggggggggg",
     {16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1}},
    {"steps 0.8: after step 8 back to 1", 0.8f, 0.1f, "ggggggggg", {1, 2, 3, 4, 5, 6, 7, 8, 1}},
    {"steps 0.15 rounds up to two", 0.15f, 0.1f, "ggg", {1, 2, 1}},
    {"steps 0.14 is one step", 0.14f, 0.1f, "ggg", {1, 1, 1}},
    {"steps 0.05 is one step", 0.05f, 0.1f, "gg", {1, 1}},
    {"steps 0 plays step 1", 0.0f, 0.1f, "gg", {1, 1}},
    {"negative steps play step 1", -0.7f, 0.1f, "gg", {1, 1}},
    // 1.55f lies below 1.55: 15.4999... + 0.5 truncates to 15 in double precision.
    {"steps 1.55 is fifteen steps", 1.55f, 2.0f, "rgg", {15, 1, 2}},
    {"reset to 0.1 shows input 16, then step 1", 1.6f, 0.1f, "ggrg", {1, 2, 16, 1}},
    {"reset to 0.5 shows input 4, then step 5", 1.6f, 0.5f, "grgg", {1, 4, 5, 6}},
    // 0.7f lies below seven tenths.
    {"reset to 0.7 plays step 6", 1.6f, 0.7f, "rg", {5, 6}},
    {"reset to 0.71 plays step 7", 1.6f, 0.71f, "rg", {6, 7}},
    {"reset to 2.0 plays step 16", 1.6f, 2.0f, "rgg", {15, 16, 1}},
    {"reset to 1.5 plays step 15", 1.6f, 1.5f, "rg", {14, 15}},
    {"reset to 0 plays step 1", 1.6f, 0.0f, "gggrg", {1, 2, 3, 16, 1}},
    {"negative reset to plays step 1", 1.6f, -0.3f, "grg", {1, 16, 1}},
    {"reset outside the active steps wraps to step 1", 0.3f, 0.5f, "rgg", {4, 1, 2}},
    {"reset and gate on one sample play the target", 1.6f, 0.5f, "gbg", {1, 5, 6}},
    {"reset to 0.1 and gate on one sample play step 1", 1.6f, 0.1f, "gggbg", {1, 2, 3, 1, 2}},
    {"repeated resets stay at the target", 1.6f, 0.5f, "rrrg", {4, 4, 4, 5}},
    // Values outside the useful range act as its nearest end.
    {"steps 7.5 count as sixteen", 7.5f, 2.0f, "rgg", {15, 16, 1}},
    {"huge steps count as sixteen", kMax, 2.0f, "rgg", {15, 16, 1}},
    {"infinite steps count as sixteen", kInf, 2.0f, "rgg", {15, 16, 1}},
    {"minus infinite steps play step 1", -kInf, 0.1f, "gg", {1, 1}},
    {"huge negative steps play step 1", -kMax, 0.1f, "gg", {1, 1}},
    {"NaN steps play step 1", kNaN, 0.1f, "ggg", {1, 1, 1}},
    {"huge reset to plays step 16", 1.6f, kMax, "grg", {1, 15, 16}},
    {"infinite reset to plays step 16", 1.6f, kInf, "grg", {1, 15, 16}},
    {"reset to 3e9 plays step 16", 1.6f, 3e9f, "grg", {1, 15, 16}},
    {"minus infinite reset to plays step 1", 1.6f, -kInf, "ggrg", {1, 2, 16, 1}},
    {"huge negative reset to plays step 1", 1.6f, -kMax, "ggrg", {1, 2, 16, 1}},
    {"NaN reset to plays step 1", 1.6f, kNaN, "ggrg", {1, 2, 16, 1}},
};

TEST_F(StepSequencer, GateStepsAndReset) {
    for (const SequenceCase& c : kSequences) {
        SCOPED_TRACE(c.name);
        // Each sequence needs its own instance, since the step position carries over from block to
        // block.
        auto s = openStepper(*plugin_, c.steps, c.resetTo);
        ASSERT_TRUE(s);
        EXPECT_EQ(playActions(*s, c.actions), c.shown);
    }
}

// Levels given sample by sample rather than as actions. An empty reset stands for low throughout.
struct LevelCase {
    const char* name;
    std::vector<float> gate, reset;
    std::vector<float> out;
};

// A high sample 0 counts as a rise, as in {1, 0, 1, 0, 1}, so the level before the first sample is
// taken as low. Before any edge the output shows input 16, even with reset to at 0.5: the target
// matters only once a reset comes.
const LevelCase kLevels[] = {
    {"a gate that stays high is one step", {0, 1, 1, 1, 1}, {}, {16, 1, 1, 1, 1}},
    {"every rise is a step", {1, 0, 1, 0, 1}, {}, {1, 1, 2, 2, 3}},
    {"zero, minus zero, negative and NaN are low",
     {0, -0.0f, -1, kNaN, -kInf, 0},
     {},
     {16, 16, 16, 16, 16, 16}},
    {"a rise after NaN is a step", {1, kNaN, 1, kNaN}, {}, {1, 1, 2, 2}},
    {"the smallest positive value and infinity are high",
     {std::numeric_limits<float>::denorm_min(), 0, kInf, kInf},
     {},
     {1, 1, 2, 2}},
    // Reset to 0.5 throughout: a reset shows input 4.
    {"a reset that stays high is one reset",
     {0, 0, 1, 0, 1, 0},
     {1, 1, 1, 1, 1, 1},
     {4, 4, 5, 5, 6, 6}},
    {"NaN and zero resets are low", {0, 0, 0}, {kNaN, 0, -2}, {16, 16, 16}},
};

TEST_F(StepSequencer, LevelsAndEdges) {
    for (const LevelCase& c : kLevels) {
        SCOPED_TRACE(c.name);
        auto s = openStepper(*plugin_, 1.6f, 0.5f);
        ASSERT_TRUE(s);
        // A copy, as the case is const; resize turns an empty reset into as many zeros as the gate
        // has samples.
        std::vector<float> reset = c.reset;
        reset.resize(c.gate.size(), 0.0f);
        EXPECT_EQ(play(*s, c.gate, reset), c.out);
    }
}

TEST_F(StepSequencer, GateHeldAcrossBlocksIsOneStep) {
    auto s = openStepper(*plugin_);
    ASSERT_TRUE(s);
    // The gate is low at 0 and at 2 * 32 + 5 = 69, so it rises at 1 and at 70. The block starts at
    // 32 and 64 lie inside a held gate, so the module has to carry the last level from block to
    // block for the output to stay at 1.
    std::vector<float> gate(3 * kBlock, 1.0f);
    gate[0] = 0.0f;
    gate[kBlock * 2 + 5] = 0.0f;  // one low sample in the third block
    const std::vector<float> out = play(*s, gate, std::vector<float>(gate.size(), 0.0f));
    EXPECT_EQ(out[0], 16.0f);
    // The bound takes in the low sample 69 itself: a fall changes nothing, and step 2 begins at
    // 70.
    for (int32_t i = 1; i < kBlock * 2 + 6; ++i) ASSERT_EQ(out[i], 1.0f) << i;
    EXPECT_EQ(out[kBlock * 2 + 6], 2.0f);
    EXPECT_EQ(out.back(), 2.0f);
}

TEST_F(StepSequencer, StepsAndResetToAreReadAtTheEdge) {
    auto s = openStepper(*plugin_);
    ASSERT_TRUE(s);
    std::vector<float> gate(kBlock, 0.0f), reset(kBlock, 0.0f);
    // Gates at 2, 4 and 6 play 1, 2, 3. At 8 there are two steps, so the move to 4 wraps to 1, and
    // 10 plays 2. The reset at 12 shows input 4, and the gate at 14 plays 5 though reset to is
    // back at 0.1 by then: the target is kept from the reset sample.
    for (int32_t at : {2, 4, 6, 8, 10, 14}) gate[at] = 1.0f;
    reset[12] = 1.0f;
    std::vector<float> steps(kBlock, 1.6f), resetTo(kBlock, 0.1f);
    steps[8] = 0.2f;     // two steps, at the fourth gate only
    resetTo[12] = 0.5f;  // at the reset only
    // play() writes just the gate and reset buffers, so these two stay as written for its single
    // block. No event announces them, yet their one-sample changes must take effect.
    s->write(kStepsPin, steps);
    s->write(kResetTo, resetTo);
    const std::vector<float> out = play(*s, gate, reset);
    const std::vector<float> shown = {out[2], out[4], out[6], out[8], out[10], out[12], out[14]};
    EXPECT_EQ(shown, (std::vector<float>{1, 2, 3, 1, 2, 4, 5}));
}

// ---- Sample-and-hold --------------------------------------------------------------------

TEST_F(StepSequencer, StepInputIsReadAtStepChangesAndSubBlockStarts) {
    auto s = openStepper(*plugin_);
    ASSERT_TRUE(s);
    // A ramp makes the output value tell which sample was read: with base 100, an output of 102
    // was taken at sample 2.
    auto ramp = [&](float base) {
        std::vector<float> v(kBlock);
        for (int32_t i = 0; i < kBlock; ++i) v[i] = base + float(i);
        s->write(kFirstStep, v);  // input 1
    };
    std::vector<float> gate(kBlock, 0.0f);
    gate[2] = 1.0f;
    s->write(kGate, gate);
    ramp(100.0f);
    Gen3EventList start;
    start.graphStart(0).streamingStart(0, kGate);
    runBlock(*s, start);
    std::vector<float> out = s->read(kOut, kBlock);
    // No step yet, so input 16 shows, which holds the constant 16 from openStepper.
    EXPECT_EQ(out[0], 16.0f);
    EXPECT_EQ(out[1], 16.0f);
    // The rise at 2 takes input 1 at that sample and holds it while the ramp climbs on to 131.
    for (int32_t i = 2; i < kBlock; ++i) ASSERT_EQ(out[i], 102.0f) << i;

    // A new block starts a sub-block: the value is taken afresh at 0 and held.
    s->fill(kGate, 0.0f);
    // The gate is low throughout, so the change from 102 to 200 comes from the block start and not
    // from a step.
    ramp(200.0f);
    runBlock(*s);
    EXPECT_EQ(s->read(kOut, kBlock), std::vector<float>(kBlock, 200.0f));

    // An event at 20 for another pin starts a sub-block there.
    ramp(300.0f);
    Gen3EventList other;
    // kFirstStep + 5 is input 6, which is not playing. Its event still splits the block into 0 to
    // 19 and 20 to 31, and input 1 is read at the start of both.
    other.streamingStart(20, kFirstStep + 5);
    EXPECT_EQ(runBlock(*s, other), (Lines{"stream(@20,p3,1)"}));
    out = s->read(kOut, kBlock);
    for (int32_t i = 0; i < 20; ++i) ASSERT_EQ(out[i], 300.0f) << i;
    for (int32_t i = 20; i < kBlock; ++i) ASSERT_EQ(out[i], 320.0f) << i;
}

// ---- Streaming and sleep ----------------------------------------------------------------

TEST_F(StepSequencer, HostHearsEachStepChangeAtItsSample) {
    auto s = openStepper(*plugin_, 1.6f, 0.5f);
    ASSERT_TRUE(s);
    Gen3EventList start;
    start.graphStart(0).streamingStart(0, kGate).streamingStart(0, kReset);
    // Graph start announces the output, then the pin changes declare it streaming.
    EXPECT_EQ(runBlock(*s, start), (Lines{"stream(@0,p3,1)", "stream(@0,p3,1)"}));

    std::vector<float> gate(kBlock, 0.0f), reset(kBlock, 0.0f);
    gate[5] = gate[12] = 1.0f;
    reset[12] = reset[20] = 1.0f;
    s->write(kGate, gate);
    s->write(kReset, reset);
    // One call per edge, with flag 0 since the held value is constant from there on. At 12 both
    // pins rise, which makes two calls on one sample.
    EXPECT_EQ(runBlock(*s), (Lines{"stream(@5,p3,0)", "stream(@12,p3,0)", "stream(@12,p3,0)",
                                   "stream(@20,p3,0)"}));
    const std::vector<float> out = s->read(kOut, kBlock);
    EXPECT_EQ(out[5], 1.0f);
    // The reset goes to just before step 5 and the gate then plays it. The lone reset at 20 goes
    // back to showing input 4.
    EXPECT_EQ(out[12], 5.0f);
    EXPECT_EQ(out[20], 4.0f);

    // The gate keeps streaming, so the instance never asks to sleep.
    for (int b = 0; b < 3; ++b) {
        s->fill(kGate, 0.0f);
        s->fill(kReset, 0.0f);
        // An empty list rules out a sleep line as well as further stream lines, while the output
        // is still written in full.
        EXPECT_EQ(runBlock(*s), Lines{}) << "block " << b;
        EXPECT_EQ(s->read(kOut, kBlock), std::vector<float>(kBlock, 4.0f));
    }
}

TEST_F(StepSequencer, NewInstanceRunsNothingAndSleeps) {
    auto s = openStepper(*plugin_);
    ASSERT_TRUE(s);
    // Neither graph start nor a pin event was sent, so there is nothing to play; the marker shows
    // that the output buffer was left alone.
    EXPECT_EQ(runBlock(*s), (Lines{"sleep"}));
    EXPECT_EQ(s->read(kOut, kBlock), std::vector<float>(kBlock, kUnwritten));
}

TEST_F(StepSequencer, GateAsConstantLevelsSleepsBetweenGates) {
    auto s = openStepper(*plugin_);
    ASSERT_TRUE(s);
    // Counts the samples the last process call wrote, being those that no longer hold the marker:
    // 0 if no samples ran, 32 for a full block.
    auto written = [&] {
        int n = 0;
        for (float v : s->read(kOut, kBlock)) n += v != kUnwritten;
        return n;
    };
    // Static inputs: the output streams (it may still change) until a step change.
    Gen3EventList start;
    start.graphStart(0).streamingStop(0, kGate);
    EXPECT_EQ(runBlock(*s, start), (Lines{"stream(@0,p3,1)", "stream(@0,p3,1)"}));
    // The output was declared streaming and not stopped since, so no countdown runs and a block
    // without events is still processed in full.
    EXPECT_EQ(runBlock(*s), Lines{});
    EXPECT_EQ(s->read(kOut, kBlock), std::vector<float>(kBlock, 16.0f));

    // The gate rises to a new constant at 8: step 1, a constant output from 8 on.
    std::vector<float> gate(kBlock, 1.0f);
    std::fill(gate.begin(), gate.begin() + 8, 0.0f);
    s->write(kGate, gate);
    Gen3EventList rise;
    // The stamp has to match the sample where the buffer changes: the new constant holds from 8
    // on.
    rise.streamingStop(8, kGate);
    // Two calls at 8, in this order: the pin change declares the output streaming, then the step
    // found on that sample declares it constant, which starts the countdown to sleep.
    EXPECT_EQ(runBlock(*s, rise), (Lines{"stream(@8,p3,1)", "stream(@8,p3,0)"}));
    EXPECT_EQ(s->read(kOut, kBlock)[7], 16.0f);
    EXPECT_EQ(s->read(kOut, kBlock)[8], 1.0f);

    // One more block size of samples, then sleep.
    s->fill(kGate, 1.0f);
    // The 24 samples from the step to the end of the block before do not shorten the countdown:
    // this block still writes all 32 before it asks to sleep. The next one writes nothing and asks
    // again.
    EXPECT_EQ(runBlock(*s), (Lines{"sleep"}));
    EXPECT_EQ(s->read(kOut, kBlock), std::vector<float>(kBlock, 1.0f));
    EXPECT_EQ(runBlock(*s), (Lines{"sleep"}));
    EXPECT_EQ(written(), 0);

    // An event of an unknown type changes nothing; this revision still runs the samples
    // before it and asks to sleep at the end of the block.
    Gen3EventList unknown;
    const int32_t data = 1;
    unknown.add(10, 999, kGate, &data, sizeof data, Gen3EventList::Placement::Inline);
    EXPECT_EQ(runBlock(*s, unknown), (Lines{"sleep"}));
    // Samples 0 to 9 run up to the event at 10, and the rest of the block keeps the marker.
    EXPECT_EQ(written(), 10);
    EXPECT_EQ(s->read(kOut, kBlock)[9], 1.0f);

    // The gate falls at 4: the output streams again, and stays awake until the next step.
    std::vector<float> fall(kBlock, 0.0f);
    std::fill(fall.begin(), fall.begin() + 4, 1.0f);
    s->write(kGate, fall);
    Gen3EventList falls;
    falls.streamingStop(4, kGate);
    // A single call this time: a fall makes no step, so nothing declares the output constant again
    // and no sleep request follows.
    EXPECT_EQ(runBlock(*s, falls), (Lines{"stream(@4,p3,1)"}));
    EXPECT_EQ(s->read(kOut, kBlock), std::vector<float>(kBlock, 1.0f));
    s->fill(kGate, 0.0f);
    EXPECT_EQ(runBlock(*s), Lines{});
    EXPECT_EQ(written(), kBlock);

    // The next rise at 0 plays step 2; one more block, then sleep.
    s->fill(kGate, 1.0f);
    Gen3EventList again;
    again.streamingStop(0, kGate);
    // The fall was seen in an earlier block, so this high level is a new rise and gives the same
    // pair of calls as the first step.
    EXPECT_EQ(runBlock(*s, again), (Lines{"stream(@0,p3,1)", "stream(@0,p3,0)"}));
    EXPECT_EQ(s->read(kOut, kBlock), std::vector<float>(kBlock, 2.0f));
    EXPECT_EQ(runBlock(*s), (Lines{"sleep"}));
    // Again the block with the step does not count toward the countdown, although the step came at
    // its first sample; a further full block runs.
    EXPECT_EQ(written(), kBlock);

    // A streaming start wakes it at once.
    Gen3EventList wake;
    wake.streamingStart(16, kGate);
    EXPECT_EQ(runBlock(*s, wake), (Lines{"stream(@16,p3,1)"}));
    // All 32 samples are written: 0 to 15 in the sub-block that ends before the event, 16 to 31
    // because the gate now streams. No sleep line follows.
    EXPECT_EQ(written(), kBlock);
}

}  // namespace
