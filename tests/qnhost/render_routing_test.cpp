// qnhost render as a patch builder uses it: which pin each file channel feeds, the lines that
// say so, the warnings for what a user may not have meant, and the options of command-line
// audio tools (-i -, -o -, --gain, times with units, ramps, --strict).
#include <cmath>
#include <cstring>

#include "support.h"

namespace {

using namespace qnhosttest;

constexpr int kRate = 48000;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Routing : public Scratch {
protected:
    // Renders these channels (written to in.wav) and reads the output back.
    Channels render(const std::string& plugin, const Channels& in, std::vector<std::string> extra = {},
                    Result* result = nullptr, const std::string& name = "in.wav") {
        writeWav(path(name), in, kRate);
        std::vector<std::string> args = {"render", plugin, "-i", path(name), "-o", path("out.wav")};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = run(args);
        if (result) *result = r;
        EXPECT_EQ(r.status, 0) << r.err;
        if (r.status != 0) return {};
        return readWav(path("out.wav")).channels;
    }
    // The lines of standard error that start with "warning: ".
    static std::vector<std::string> warnings(const Result& r) {
        std::vector<std::string> out;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("warning: ", 0) == 0) out.push_back(line);
        return out;
    }
};

// ---- A file with more channels than signal inputs: one instance per channel --------------

struct PerChannelRow {
    const char* label;
    const char* plugin;
    std::vector<std::string> sets;
};
void PrintTo(const PerChannelRow& row, std::ostream* os) {
    *os << row.label;
}

class PerChannel : public Routing, public testing::WithParamInterface<PerChannelRow> {};

// A stereo file into a module with one signal input gives each channel through its own
// instance, never the second channel into a setting (Cutoff, Shape, Pre-Delay).
TEST_P(PerChannel, AStereoFileGivesEachChannelThroughItsOwnInstance) {
    const PerChannelRow& row = GetParam();
    const std::vector<float> left = sine(3001, 0.02, 0.7f), right = noise(3001, 5);
    Result r;
    const Channels stereo = render(row.plugin, {left, right}, row.sets, &r);
    ASSERT_EQ(stereo.size(), 2u) << r.err;
    EXPECT_TRUE(contains(r.err, "one instance per channel")) << r.err;
    EXPECT_TRUE(contains(r.err, "from " + path("in.wav") + ":1, " + path("in.wav") + ":2 (one instance each)")) << r.err;
    const Channels alone[] = {render(row.plugin, {left}, row.sets, nullptr, "left.wav"),
                              render(row.plugin, {right}, row.sets, nullptr, "right.wav")};
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(alone[c].size(), 1u);
        EXPECT_EQ(stereo[c], alone[c][0]) << "channel " << c + 1;
    }
    EXPECT_NE(stereo[0], stereo[1]);

    // Asked not to: the second channel feeds nothing, and the render says so.
    const Channels first = render(row.plugin, {left, right}, [&] {
        auto a = row.sets;
        a.push_back("--no-per-channel");
        return a;
    }(), &r);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], alone[0][0]);
    const auto w = warnings(r);
    ASSERT_EQ(w.size(), 1u) << r.err;
    EXPECT_TRUE(contains(w[0], path("in.wav") + ":2 feeds no pin")) << w[0];
}

INSTANTIATE_TEST_SUITE_P(
    Modules, PerChannel,
    testing::Values(PerChannelRow{"ladder_filter", QN_LADDER_FILTER_PATH, {"--set", "Resonance=0.5"}},
                    PerChannelRow{"waveshaper", QN_WAVESHAPER_PATH, {"--set", "Shape=0.8"}},
                    PerChannelRow{"pitch_shifter", QN_PITCH_SHIFTER_PATH,
                                  {"--set", "Active=ON", "--set", "System=A", "--set", "Pitch Shift=0.2"}}),
    [](const testing::TestParamInfo<PerChannelRow>& i) { return std::string(i.param.label); });

// Per channel on a module with two outputs: each instance's outputs in turn.
TEST_F(Routing, PerChannelOutputsComeInstanceByInstance) {
    const std::vector<float> a = sine(2000, 0.03, 0.5f), b = noise(2000, 2);
    Result r;
    const Channels out = render(QN_STEREO_BALANCE_PATH, {a, b}, {"--per-channel"}, &r);
    // Each channel feeds both inputs of its instance, which passes them through at its defaults.
    ASSERT_EQ(out.size(), 4u) << r.err;
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], a);
    EXPECT_EQ(out[2], b);
    EXPECT_EQ(out[3], b);
    EXPECT_TRUE(contains(r.err, "output channels 1 = \"Left\" of " + path("in.wav") + ":1, 2 = \"Right\" of " +
                                    path("in.wav") + ":1, 3 = \"Left\" of " + path("in.wav") + ":2"))
        << r.err;
}

// Inputs longer than one read of the files, with a block that divides none of the reads'
// natural sizes: every instance still takes every sample of its channel in order, and its
// outputs land in their own channels of the output.
TEST_F(Routing, InputsLongerThanOneReadGiveEverySampleToItsInstance) {
    const size_t frames = 300007;
    const std::vector<float> a = sine(frames, 0.003, 0.5f), b = noise(frames, 4);
    Result r;
    const Channels balance = render(QN_STEREO_BALANCE_PATH, {a, b}, {"--per-channel", "--block", "333"}, &r);
    ASSERT_EQ(balance.size(), 4u) << r.err;
    EXPECT_EQ(balance[0], a);
    EXPECT_EQ(balance[1], a);
    EXPECT_EQ(balance[2], b);
    EXPECT_EQ(balance[3], b);

    const std::vector<std::string> args = {"--set", "Resonance=0.5", "--block", "333", "--gain", "-6"};
    const Channels stereo = render(QN_LADDER_FILTER_PATH, {a, b}, args, &r);
    ASSERT_EQ(stereo.size(), 2u) << r.err;
    const Channels alone[] = {render(QN_LADDER_FILTER_PATH, {a}, args, nullptr, "a.wav"),
                              render(QN_LADDER_FILTER_PATH, {b}, args, nullptr, "b.wav")};
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(alone[c].size(), 1u);
        ASSERT_EQ(stereo[c].size(), frames);
        EXPECT_EQ(stereo[c], alone[c][0]) << "channel " << c + 1;
    }
}

// ---- What feeds what, by the module's record or, without one, in pin order ---------------

struct FeedRow {
    const char* label;
    const char* plugin;
    int channels;
    std::vector<std::string> lines;  // routing lines, "IN" for the input file's path
    size_t outputs;
};
void PrintTo(const FeedRow& row, std::ostream* os) {
    *os << row.label;
}

class Feeds : public Routing, public testing::WithParamInterface<FeedRow> {};

TEST_P(Feeds, FollowTheSignalInputs) {
    const FeedRow& row = GetParam();
    Channels in;
    for (int c = 0; c < row.channels; ++c) in.push_back(noise(1200, 30 + unsigned(c)));
    Result r;
    const Channels out = render(row.plugin, in, {}, &r);
    EXPECT_EQ(out.size(), row.outputs) << r.err;
    size_t lines = 0;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) lines += line.rfind("pin ", 0) == 0;
    EXPECT_EQ(lines, row.lines.size()) << r.err;
    for (std::string line : row.lines) {
        for (size_t at = 0; (at = line.find("IN", at)) != std::string::npos; at += path("in.wav").size())
            line.replace(at, 2, path("in.wav"));
        EXPECT_TRUE(contains(r.err, line + "\n")) << line << " in:\n" << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, Feeds,
    testing::Values(
        // No record: every audio input in pin order, one channel each, as many as there are.
        FeedRow{"foreign_plugin_in_pin_order", QN_OTHER_PLUGIN_PATH, 2,
                {"pin 0 \"probe pin\": from IN:1", "pin 8 \"probe pin\": from IN:2"}, 1},
        FeedRow{"stereo_balance_left_and_right", QN_STEREO_BALANCE_PATH, 2,
                {"pin 0 \"Audio_L\": from IN:1", "pin 1 \"Audio_R\": from IN:2"}, 2},
        // The gain input is a setting: a second channel is a second instance, not the gain.
        FeedRow{"product_shaper_never_the_gain", QN_PRODUCT_SHAPER_PATH, 2,
                {"pin 0 \"Input A\": from IN:1, IN:2 (one instance each)"}, 2},
        FeedRow{"step_sequencer_gate_and_reset", QN_STEPPER_PATH, 2,
                {"pin 0 \"gate\": from IN:1", "pin 1 \"reset\": from IN:2"}, 1},
        FeedRow{"step_sequencer_three_channels", QN_STEPPER_PATH, 3,
                {"pin 0 \"gate\": from IN:1, IN:2, IN:3 (one instance each)"}, 3}),
    [](const testing::TestParamInfo<FeedRow>& i) { return std::string(i.param.label); });

// ---- A mono file into a stereo module feeds both its inputs -------------------------------

TEST_F(Routing, AMonoFileIntoTheStereoBalanceFeedsBothInputs) {
    const std::vector<float> in = sine(2500, 0.02, 0.6f);
    Result r;
    const Channels out = render(QN_STEREO_BALANCE_PATH, {in}, {"--set", "Volume 10=100%=5V"}, &r);
    ASSERT_EQ(out.size(), 2u);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_FLOAT_EQ(out[0][i], 0.5f * in[i]) << "left, sample " << i;
        ASSERT_FLOAT_EQ(out[1][i], 0.5f * in[i]) << "right, sample " << i;
    }
    EXPECT_TRUE(contains(r.err, "is mono: it feeds both \"Audio_L\" and \"Audio_R\"")) << r.err;
    EXPECT_TRUE(warnings(r).empty()) << r.err;
}

// ---- --set on a signal input: static, and the file moves nowhere ---------------------------

struct SetSignalRow {
    const char* label;
    const char* plugin;
    const char* set;
    const char* setPin;  // as the routing line names it
};
void PrintTo(const SetSignalRow& row, std::ostream* os) {
    *os << row.label;
}

class SetSignal : public Routing, public testing::WithParamInterface<SetSignalRow> {};

TEST_P(SetSignal, KeepsThePinStaticAndTheFileOffEveryOtherPin) {
    const SetSignalRow& row = GetParam();
    Result r;
    const Channels out = render(row.plugin, {sine(3000, 0.02, 0.8f)}, {"--verbose", "--set", row.set}, &r);
    ASSERT_EQ(out.size(), 1u);
    // Nothing streams into the module: its output holds one level.
    for (float v : out[0]) ASSERT_EQ(v, out[0].front());
    EXPECT_FALSE(contains(r.err, "<- ")) << "a pin is fed from the file:\n" << r.err;
    EXPECT_FALSE(contains(r.err, ": from ")) << r.err;
    EXPECT_TRUE(contains(r.err, std::string("pin ") + row.setPin + ": set to ")) << r.err;
    bool said = false;
    for (const std::string& w : warnings(r))
        said = said || contains(w, path("in.wav") + ":1 feeds no pin: pin " + row.setPin + ", the signal input");
    EXPECT_TRUE(said) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, SetSignal,
    testing::Values(SetSignalRow{"trig_shaper", QN_TRIG_SHAPER_PATH, "Signal In=0.2", "0 \"Signal In\""},
                    SetSignalRow{"waveshaper", QN_WAVESHAPER_PATH, "Signal In=0.2", "0 \"Signal In\""},
                    SetSignalRow{"step_sequencer_gate_by_number", QN_STEPPER_PATH, "0=0.5", "0 \"gate\""}),
    [](const testing::TestParamInfo<SetSignalRow>& i) { return std::string(i.param.label); });

// ---- Silence, and the likely cause the module's record gives ------------------------------

TEST_F(Routing, ThePitchShifterAtItsDefaultsSaysWhyItIsSilent) {
    Result r;
    const Channels out = render(QN_PITCH_SHIFTER_PATH, {sine(4000, 0.05, 0.8f)}, {}, &r);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], std::vector<float>(out[0].size(), 0.0f));
    const auto w = warnings(r);
    ASSERT_EQ(w.size(), 1u) << r.err;
    EXPECT_TRUE(contains(w[0], "output 1 \"Out\" was silent for the whole render")) << w[0];
    EXPECT_TRUE(contains(w[0], "likely cause: \"Active\" is OFF (its default)")) << w[0];
    EXPECT_TRUE(contains(w[0], "--set Active=ON")) << w[0];

    // Switched on, it says nothing of the kind.
    render(QN_PITCH_SHIFTER_PATH, {sine(4000, 0.05, 0.8f)}, {"--set", "Active=ON"}, &r);
    EXPECT_TRUE(warnings(r).empty()) << r.err;
}

// ---- Values outside their range, levels beyond full scale, clipping ------------------------

struct LevelRow {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> warned;  // parts of the one warning each line must match, in order
};
void PrintTo(const LevelRow& row, std::ostream* os) {
    *os << row.label;
}

class Levels : public Routing, public testing::WithParamInterface<LevelRow> {};

TEST_P(Levels, AreWarnedOfOneLineEach) {
    const LevelRow& row = GetParam();
    const std::vector<float> in = sine(4800, 0.01, 0.9f);
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), {"render", QN_STEREO_BALANCE_PATH, "-i", path("in.wav"), "-o", path("out.wav")});
    writeWav(path("in.wav"), {in, in});
    const Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto w = warnings(r);
    ASSERT_EQ(w.size(), row.warned.size()) << r.err;
    // Counts are the output's own: what lies beyond full scale in the float render.
    const Result f = run({"render", QN_STEREO_BALANCE_PATH, "-i", path("in.wav"), "-o", path("float.wav"),
                          "--set", "Volume 10=100%=5"});
    ASSERT_EQ(f.status, 0);
    const Channels loud = readWav(path("float.wav")).channels;
    for (size_t k = 0; k < w.size(); ++k) {
        std::string expected = row.warned[k];
        const auto at = expected.find("{BEYOND}");
        if (at != std::string::npos) {
            const auto beyond = std::count_if(loud[0].begin(), loud[0].end(), [](float x) { return std::fabs(x) > 1.0f; });
            expected.replace(at, 8, std::to_string(beyond));
        }
        EXPECT_TRUE(contains(w[k], expected)) << w[k] << "\nexpected: " << expected;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Warnings, Levels,
    testing::Values(
        LevelRow{"balance_beyond_its_range",
                 {"--set", "Balance +/-5=-5", "--gain", "-30"},
                 {"\"Balance +/-5=-5\": -5 (-50 V) is outside the range of pin 3 \"Balance +/-5\", -0.5 .. 0.5 (-5 .. 5 V); "
                  "used as it is; a bare number is a sample value (1 = 10 V): for -5 V write -5V"}},
        // In range; balanced fully left, the right output is silent.
        LevelRow{"balance_in_volts", {"--set", "Balance +/-5=-5V"}, {"output 2 \"Right\" was silent for the whole render"}},
        LevelRow{"loud_in_float",
                 {"--set", "Volume 10=100%=5"},
                 {"output 1 \"Left\": peak 4.5 (45 V), +13.1 dBFS; {BEYOND} of 4800 samples beyond full scale",
                  "output 2 \"Right\": peak 4.5 (45 V), +13.1 dBFS; {BEYOND} of 4800 samples beyond full scale"}},
        LevelRow{"loud_in_16_bit",
                 {"--set", "Volume 10=100%=5", "--format", "pcm16"},
                 {"the 16-bit file clips them: {BEYOND} samples clipped; --gain -13.1 brings the peak to full scale",
                  "the 16-bit file clips them: {BEYOND} samples clipped"}},
        LevelRow{"loud_brought_down", {"--set", "Volume 10=100%=5", "--gain", "-13.1", "--format", "pcm16"}, {}}),
    [](const testing::TestParamInfo<LevelRow>& i) { return std::string(i.param.label); });

// ---- Pins named by numbers -----------------------------------------------------------------

struct NumberRow {
    const char* set;
    const char* routing;  // the line for the pin that was set
    const char* warned;   // part of the one warning, or empty for none
};
void PrintTo(const NumberRow& row, std::ostream* os) {
    *os << row.set;
}

class PinNumbers : public Routing, public testing::WithParamInterface<NumberRow> {};

TEST_P(PinNumbers, SayWhichPinWasUsed) {
    const NumberRow& row = GetParam();
    std::vector<float> gates(4800, 0.0f);
    for (size_t i = 0; i < gates.size(); ++i) gates[i] = (i / 600) % 2 ? 0.5f : 0.0f;
    Result r;
    render(QN_STEPPER_PATH, {gates}, {"--set", row.set}, &r);
    EXPECT_TRUE(contains(r.err, std::string(row.routing) + "\n")) << r.err;
    // Only what is said of pin names and numbers (the steps left at 0 make the output silent).
    std::vector<std::string> w;
    for (const std::string& line : warnings(r))
        if (contains(line, " names ")) w.push_back(line);
    if (*row.warned == '\0') {
        EXPECT_TRUE(w.empty()) << r.err;
    } else {
        ASSERT_EQ(w.size(), 1u) << r.err;
        EXPECT_TRUE(contains(w[0], row.warned)) << w[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    StepSequencer, PinNumbers,
    testing::Values(NumberRow{"1=0.5", "pin 4 \"1\": set to 0.5 (5 V)",
                              "\"1\" names pin 4 \"1\" by name and pin 1 \"reset\" by number; used the name, pin 4 "
                              "(write #1 for the number)"},
                    NumberRow{"#1=0.5", "pin 1 \"reset\": set to 0.5 (5 V)", ""},
                    NumberRow{"17=0.5", "pin 17 \"14\": set to 0.5 (5 V)",
                              "\"17\" names no pin; used pin number 17, which is named \"14\" (#17 always means the number)"},
                    NumberRow{"steps=0.4", "pin 2 \"steps\": set to 0.4 (4 V)", ""}));

// ---- Standard input and output -----------------------------------------------------------

struct StreamRow {
    const char* label;
    bool fromStandardInput, toStandardOutput;
    std::vector<std::string> extra;
};
void PrintTo(const StreamRow& row, std::ostream* os) {
    *os << row.label;
}

class Streams : public Routing, public testing::WithParamInterface<StreamRow> {};

// Standard input is a pipe here, read as it comes: the same samples as from the file.
TEST_P(Streams, GiveWhatFilesGive) {
    const StreamRow& row = GetParam();
    writeWav(path("in.wav"), {sine(3000, 0.02, 0.6f)}, kRate);
    std::vector<std::string> args = {"render", QN_LADDER_FILTER_PATH, "--set", "Cutoff=0.2"};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    std::vector<std::string> byFile = args;
    byFile.insert(byFile.end(), {"-i", path("in.wav"), "-o", path("file.wav")});
    ASSERT_EQ(run(byFile).status, 0);
    const Audio expected = readWav(path("file.wav"));

    args.insert(args.end(), {"-i", row.fromStandardInput ? "-" : path("in.wav"), "-o",
                             row.toStandardOutput ? "-" : path("out.wav")});
    const Result r = run(args, row.fromStandardInput ? path("in.wav") : "");
    ASSERT_EQ(r.status, 0) << r.err;
    if (row.toStandardOutput) {
        ASSERT_EQ(r.out.substr(0, 4), "RIFF");
        std::ofstream(path("out.wav"), std::ios::binary) << r.out;
        EXPECT_TRUE(contains(r.err, "standard output: 1 channel(s)")) << r.err;  // every message on stderr
    } else {
        EXPECT_TRUE(r.out.empty());
    }
    const Audio got = readWav(path("out.wav"));
    EXPECT_EQ(got.format, expected.format);
    EXPECT_EQ(got.channels, expected.channels);
    // Nothing of the temporary copies is left in the scratch folder.
    for (const std::string& name : files()) EXPECT_TRUE(name == "in.wav" || name == "file.wav" || name == "out.wav") << name;
}

INSTANTIATE_TEST_SUITE_P(
    Options, Streams,
    testing::Values(StreamRow{"input", true, false, {}}, StreamRow{"output", false, true, {}},
                    StreamRow{"both_16_bit", true, true, {"--format", "pcm16"}}),
    [](const testing::TestParamInfo<StreamRow>& i) { return std::string(i.param.label); });

// ---- --gain -----------------------------------------------------------------------------

TEST_F(Routing, GainScalesEveryOutputSample) {
    const std::vector<float> in = noise(2000, 7);
    for (const double db : {-6.0, 0.0, 3.5}) {
        SCOPED_TRACE(db);
        const Channels out = render(QN_WAVESHAPER_PATH, {in}, {"--set", "Shape=0", "--gain", std::to_string(db)});
        ASSERT_EQ(out.size(), 1u);
        const float g = float(std::pow(10.0, db / 20.0));
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[0][i], in[i] * g) << "sample " << i;
    }
}

// ---- Automation: times with units, ramps --------------------------------------------------

TEST_F(Routing, AutomationTimesInSecondsMillisecondsOrSamplesFallOnTheSameSample) {
    const std::vector<float> in = noise(4800, 3);
    const Channels still = render(QN_LADDER_FILTER_PATH, {in});
    Channels first;
    for (const char* at : {"0.01 Cutoff=0.1", "0.01s Cutoff=0.1", "10ms Cutoff=0.1", "480smp Cutoff=0.1",
                           "480smp \"Cutoff\" 1V"}) {
        SCOPED_TRACE(at);
        const Channels out = render(QN_LADDER_FILTER_PATH, {in}, {"--at", at});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NE(out, still);
        // The same up to the change.
        EXPECT_TRUE(std::equal(out[0].begin(), out[0].begin() + 480, still[0].begin()));
        if (first.empty()) first = out;
        EXPECT_EQ(out, first);
    }
}

struct RampRow {
    const char* label;
    const char* line;  // for --at, or the automation file
    bool file;
};
void PrintTo(const RampRow& row, std::ostream* os) {
    *os << row.label;
}

class Ramps : public Routing, public testing::WithParamInterface<RampRow> {};

// The stereo balance at its linear laws multiplies by the volume, so a steady input shows the
// volume sample by sample: before the ramp the default, over it linear from the first value,
// from its end the last value.
TEST_P(Ramps, MoveTheirPinLinearlyPerSample) {
    const RampRow& row = GetParam();
    std::vector<std::string> args;
    if (row.file) {
        std::ofstream(path("ramp.txt")) << "# volume\n" << row.line << "\n";
        args = {"--automate", path("ramp.txt")};
    } else {
        args = {"--at", row.line};
    }
    Result r;
    const Channels out = render(QN_STEREO_BALANCE_PATH, {std::vector<float>(2000, 0.5f)}, args, &r);
    ASSERT_EQ(out.size(), 2u);
    for (size_t i = 0; i < 2000; ++i) {
        const double volume = i < 100 ? 1.0 : i < 1100 ? 0.2 + 0.6 * double(i - 100) / 1000.0 : 0.8;
        ASSERT_NEAR(out[0][i], 0.5 * volume, 1e-6) << "sample " << i;
        ASSERT_EQ(out[1][i], out[0][i]) << "sample " << i;
    }
    EXPECT_TRUE(contains(r.err, "pin 2 \"Volume 10=100%\": 1 (10 V) (default), then 1 ramp from ")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Ramps,
    testing::Values(RampRow{"samples", "100smp..1100smp Volume 10=100%=0.2..0.8", false},
                    RampRow{"milliseconds_in_volts", "2.0833333333333335ms..1100smp #2 2V..8V", false},
                    RampRow{"file", "100smp..1100smp \"Volume 10=100%\" 0.2..0.8", true}),
    [](const testing::TestParamInfo<RampRow>& i) { return std::string(i.param.label); });

// ---- --strict -----------------------------------------------------------------------------

struct StrictRow {
    const char* label;
    std::vector<std::string> args;
    int status;
};
void PrintTo(const StrictRow& row, std::ostream* os) {
    *os << row.label;
}

class Strict : public Routing, public testing::WithParamInterface<StrictRow> {};

// A warning fails the render with its own status, and the output is not written: an existing
// one stays as it was.
TEST_P(Strict, TurnsAWarningIntoAFailureThatWritesNothing) {
    const StrictRow& row = GetParam();
    writeWav(path("in.wav"), {sine(2000, 0.02, 0.9f), sine(2000, 0.03, 0.9f)});
    writeWav(path("out.wav"), {sine(10)});
    std::vector<std::string> args = {"render", QN_STEREO_BALANCE_PATH, "-i", path("in.wav"), "-o", path("out.wav"),
                                     "--strict"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const Result r = run(args);
    EXPECT_EQ(r.status, row.status) << r.err;
    const size_t length = readWav(path("out.wav")).channels.at(0).size();
    if (row.status == 0) {
        EXPECT_EQ(length, 2000u);
        EXPECT_TRUE(warnings(r).empty()) << r.err;
    } else {
        EXPECT_EQ(length, 10u) << "the output was replaced";
        EXPECT_FALSE(warnings(r).empty()) << r.err;
        EXPECT_TRUE(contains(r.err, "--strict")) << r.err;
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

INSTANTIATE_TEST_SUITE_P(
    Warnings, Strict,
    testing::Values(StrictRow{"clean", {}, 0},
                    StrictRow{"value_out_of_range_stops_before_the_render", {"--set", "Balance +/-5=0.7"}, 16},
                    StrictRow{"beyond_full_scale_after_it", {"--set", "Volume 10=100%=2"}, 16},
                    StrictRow{"silent_output", {"--set", "Volume 10=100%=0"}, 16},
                    StrictRow{"channel_feeding_nothing", {"--set", "Audio_R=0"}, 16}),
    [](const testing::TestParamInfo<StrictRow>& i) { return std::string(i.param.label); });

}  // namespace
