// qnhost render on the built plug-ins: what comes out of the program's output file.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>

#include "gen3_host.h"
#include "support.h"

namespace {

using namespace qnhosttest;

// Times on the command line and in automation files turn into sample positions through this rate:
// 0.0125 s is sample 600.
constexpr int kRate = 48000;

// Compares bit patterns, which is stricter than ==: 0.0 and -0.0 differ, while a NaN equals a NaN
// with the same bits. The first difference is described in where, which is left untouched when the
// vectors agree.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b, std::string* where) {
    if (a.size() != b.size()) {
        *where = "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            *where = "sample " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
            return false;
        }
    return true;
}

// A macro and not a function, so that a failure is reported at the line of the test using it. The
// do-while makes it a single statement that is safe after a for or if without braces.
#define EXPECT_SAME_SAMPLES(a, b)                       \
    do {                                                \
        std::string where_;                             \
        EXPECT_TRUE(sameBits((a), (b), &where_)) << where_; \
    } while (0)

class Render : public Scratch {
protected:
    // Renders in.wav (written from channels) and returns the output file's channels.
    Channels render(const std::string& plugin, const Channels& in, std::vector<std::string> extra = {},
                    Result* result = nullptr) {
        writeWav(path("in.wav"), in, kRate);
        std::vector<std::string> args = {"render", plugin, "-i", path("in.wav"), "-o", path("out.wav")};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = run(args);
        if (result) *result = r;
        EXPECT_EQ(r.status, 0) << r.err;
        if (r.status != 0) return {};
        const Audio out = readWav(path("out.wav"));
        EXPECT_EQ(out.rate, kRate);
        EXPECT_EQ(out.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
        return out.channels;
    }
};

// The length is odd, so any even block size leaves a short last block, which must come through
// unchanged as well.
TEST_F(Render, WaveshaperAtShapeZeroGivesTheInputBack) {
    const std::vector<float> in = noise(5003, 1);
    const Channels out = render(QN_WAVESHAPER_PATH, {in}, {"--set", "Shape=0"});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_SAME_SAMPLES(out[0], in);
}

// An encoder that stops on a NaN or an infinity without a reason of its own (FLAC's): the
// render fails saying why, and leaves no file.
TEST_F(Render, AFormatThatCannotHoldNonFiniteSamplesFailsSayingSo) {
    std::vector<float> in = noise(5003, 1);
    in[17] = std::numeric_limits<float>::quiet_NaN();
    in[5002] = std::numeric_limits<float>::infinity();
    writeWav(path("in.wav"), {in}, kRate);
    const Result r = run({"render", QN_WAVESHAPER_PATH, "-i", path("in.wav"), "-o", path("out.flac"), "--set",
                          "Shape=0"});
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_NE(r.err.find("this format holds no NaN or infinity, and 2 sample(s) here are not finite numbers"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("out.flac")));
}

// The step appears twice: as the text typed by a user, possibly in volts, and as the number used
// to work out the expected samples. The two must agree.
struct QuantizerRow {
    const char* step;     // as given to --set
    float stepValue;      // in samples
    const char* resolution;
};
void PrintTo(const QuantizerRow& row, std::ostream* os) {
    *os << row.step << " " << row.resolution;
}


class QuantizerSteps : public Render, public testing::WithParamInterface<QuantizerRow> {};

// Works out each expected sample anew and compares for exact equality, over a ramp from -1 to 1 in
// steps of 1/2000 followed by two values chosen as ties.
TEST_P(QuantizerSteps, RoundToTheNearestStepTiesToEven) {
    const QuantizerRow& row = GetParam();
    std::vector<float> ramp(4001);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = -1.0f + float(i) / 2000.0f;
    ramp.push_back(0.125f);  // a tie
    ramp.push_back(-0.375f);
    const Channels out = render(QN_QUANTIZER_PATH, {ramp},
                                {"--set", std::string("Step Size=") + row.step, "--set",
                                 std::string("Resolution=") + row.resolution});
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), ramp.size());
    // The expected value is formed by multiplying with the reciprocal, not by dividing. The two
    // can round differently in float, and the comparison below allows no tolerance. nearbyint
    // follows the current rounding mode, by default to nearest with ties to even.
    const float r = 1.0f / row.stepValue;
    for (size_t i = 0; i < ramp.size(); ++i) {
        const float expected = std::nearbyint(r * ramp[i]) * row.stepValue;
        ASSERT_EQ(out[0][i], expected) << "sample " << i << " of " << ramp[i];
    }
    // The added values are ties only for this step: 0.125 * 4 = 0.5 rounds to 0, and -0.375 * 4 =
    // -1.5 rounds to -2, which is -0.5 after scaling. With a step of 0.5 they become 0.25 and
    // -0.75, which are no ties.
    if (row.stepValue == 0.25f) {
        EXPECT_EQ(out[0][ramp.size() - 2], 0.0f);   // 0.125: tie to even
        EXPECT_EQ(out[0][ramp.size() - 1], -0.5f);  // -0.375: tie to even
    }
}

// The rows also vary how values are written: 2.5V stands for 0.25, and the resolution is given by
// label in two rows and by number in the others.
INSTANTIATE_TEST_SUITE_P(Steps, QuantizerSteps,
                         testing::Values(QuantizerRow{"0.25", 0.25f, "Samplerate"},
                                         QuantizerRow{"2.5V", 0.25f, "Block Rate"},
                                         QuantizerRow{"0.1", 0.1f, "0"},
                                         QuantizerRow{"0.5", 0.5f, "1"}));

// ---- The ladder filter against the host library driven directly --------------------------

struct Step {
    // Counted from the start of the whole signal, not from the start of a block.
    int64_t sample;
    float cutoff;
};

// The filter through Gen3Instance with the events a host sends: graph start, the signal
// streaming, cutoff and resonance static, each cutoff change a stop at its sample.
std::vector<float> ladderThroughHostLibrary(const std::vector<float>& in, float cutoff, float resonance,
                                            const std::vector<Step>& steps, int32_t block) {
    std::string error;
    auto plugin = qn::host::Gen3Plugin::load(QN_LADDER_FILTER_PATH, &error);
    EXPECT_TRUE(plugin) << error;
    auto instance = plugin->openInstance(u"My MOX MVCFL LP2", {0, 1, 2, 3}, block, float(kRate), &error);
    EXPECT_TRUE(instance) << error;
    if (!instance) return {};
    std::vector<float> out;
    size_t next = 0;
    for (size_t pos = 0; pos < in.size(); pos += size_t(block)) {
        const int32_t n = int32_t(std::min<size_t>(size_t(block), in.size() - pos));
        qn::host::Gen3EventList events;
        if (pos == 0) events.graphStart(0).streamingStart(0, 0).streamingStop(0, 1).streamingStop(0, 2);
        float* c = instance->buffer(1);
        for (int32_t i = 0; i < n; ++i) {
            while (next < steps.size() && steps[next].sample == int64_t(pos) + i) {
                cutoff = steps[next++].cutoff;
                events.streamingStop(i, 1);
            }
            c[i] = cutoff;
        }
        instance->fill(2, resonance);
        std::copy(in.begin() + long(pos), in.begin() + long(pos) + n, instance->buffer(0));
        instance->process(n, events);
        const std::vector<float> y = instance->read(3, n);
        out.insert(out.end(), y.begin(), y.end());
    }
    return out;
}

// The automation text and the steps describe the same changes twice, once in seconds for the
// program and once in samples for the reference. Whoever changes one must change the other.
struct LadderRow {
    const char* label;
    float cutoff;
    float resonance;
    const char* automation;  // file text, or null
    std::vector<Step> steps; // the same changes in samples
};
void PrintTo(const LadderRow& row, std::ostream* os) {
    *os << row.label;
}


class LadderFilter : public Render, public testing::WithParamInterface<LadderRow> {};

TEST_P(LadderFilter, GivesWhatTheHostLibraryGivesForTheSameEvents) {
    const LadderRow& row = GetParam();
    const std::vector<float> in = noise(6007, 3);
    std::vector<std::string> args = {"--set", "Cutoff=" + std::to_string(row.cutoff), "--set",
                                     "Resonance=" + std::to_string(row.resonance)};
    if (row.automation) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the program reads it.
        std::ofstream(path("sweep.txt")) << row.automation;
        args.push_back("--automate");
        args.push_back(path("sweep.txt"));
    }
    const Channels out = render(QN_LADDER_FILTER_PATH, {in}, args);
    ASSERT_EQ(out.size(), 1u);
    // The program receives the values as text with six decimals. Passing them through the same
    // text here gives the reference the number that was typed, not the original float, which might
    // differ in its last bit.
    const std::vector<float> expected = ladderThroughHostLibrary(
        in, std::stof(std::to_string(row.cutoff)), std::stof(std::to_string(row.resonance)), row.steps, 64);
    EXPECT_SAME_SAMPLES(out[0], expected);
    if (row.automation) {
        // The sweep made a difference: not the same as the filter left at its first cutoff.
        EXPECT_NE(out[0], ladderThroughHostLibrary(in, row.cutoff, row.resonance, {}, 64));
    }
}

// The sweep tries the forms a line may take: pin name, pin number, quoted name without an equals
// sign, volts, a comment and an empty line. Times become samples at 48000 per second, so 0.06 is
// 2880 and 0.061 is 2928. With blocks of 64 the first of these falls on a block start (45 * 64)
// and the second on offset 48 of the same block.
INSTANTIATE_TEST_SUITE_P(
    Cutoffs, LadderFilter,
    testing::Values(LadderRow{"low", 0.1f, 0.0f, nullptr, {}}, LadderRow{"middle", 0.45f, 0.5f, nullptr, {}},
                    LadderRow{"high_resonant", 0.9f, 0.9f, nullptr, {}},
                    LadderRow{"sweep", 0.1f, 0.6f,
                              "# cutoff sweep\n"
                              "0.0125 Cutoff=0.2\n"
                              "0.025 Cutoff=0.35\n"
                              "\n"
                              "0.0375 1=0.5\n"
                              "0.05 \"Cutoff\" 0.65\n"
                              "0.06 Cutoff=8V\n"
                              "0.061 Cutoff=0.3\n",
                              {{600, 0.2f}, {1200, 0.35f}, {1800, 0.5f}, {2400, 0.65f}, {2880, 0.8f}, {2928, 0.3f}}}),
    [](const testing::TestParamInfo<LadderRow>& i) { return std::string(i.param.label); });

// ---- Stereo balance ----------------------------------------------------------------------

struct BalanceRow {
    const char* label;
    std::vector<std::string> sets;
    // Both functions take the left and right input sample, in that order, and give the sample
    // expected on their own output.
    std::function<float(float, float)> left, right;
};
void PrintTo(const BalanceRow& row, std::ostream* os) {
    *os << row.label;
}


class StereoBalance : public Render, public testing::WithParamInterface<BalanceRow> {};

TEST_P(StereoBalance, GivesBothOutputChannelsFromAStereoFile) {
    const BalanceRow& row = GetParam();
    // The channels carry unlike signals, so swapped or mixed outputs cannot pass for the right
    // ones.
    const std::vector<float> l = sine(3001, 0.02, 0.7f), r = noise(3001, 9);
    std::vector<std::string> args;
    for (const std::string& s : row.sets) {
        args.push_back("--set");
        args.push_back(s);
    }
    const Channels out = render(QN_STEREO_BALANCE_PATH, {l, r}, args);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].size(), l.size());
    for (size_t i = 0; i < l.size(); ++i) {
        // Allows a difference of a few units in the last place, unlike the bit comparisons
        // elsewhere, because the expected law is written here as plain arithmetic.
        ASSERT_FLOAT_EQ(out[0][i], row.left(l[i], r[i])) << "left, sample " << i;
        ASSERT_FLOAT_EQ(out[1][i], row.right(l[i], r[i])) << "right, sample " << i;
    }
}

// In the volume row the pin's name itself contains an equals sign: "Volume 10=100%" is the name
// and 5V the value, which is 0.5 and halves both channels.
INSTANTIATE_TEST_SUITE_P(
    Laws, StereoBalance,
    testing::Values(
        BalanceRow{"defaults", {}, [](float l, float) { return l; }, [](float, float r) { return r; }},
        BalanceRow{"swapped", {"Swap Outputs=Swap"}, [](float, float r) { return r; }, [](float l, float) { return l; }},
        BalanceRow{"half_volume_in_volts", {"Volume 10=100%=5V"}, [](float l, float) { return 0.5f * l; },
                   [](float, float r) { return 0.5f * r; }},
        BalanceRow{"width_mono", {"Balance Mode=Width"}, [](float l, float r) { return 0.5f * (l + r); },
                   [](float l, float r) { return 0.5f * (l + r); }}),
    [](const testing::TestParamInfo<BalanceRow>& i) { return std::string(i.param.label); });

// ---- Block sizes -------------------------------------------------------------------------

struct BlockRow {
    const char* label;
    const char* plugin;
    // An argument that is exactly SWEEP is replaced by the path of the automation file, which is
    // not known until the test has its folder.
    std::vector<std::string> args;
    int channels;
};
void PrintTo(const BlockRow& row, std::ostream* os) {
    *os << row.label;
}


class BlockSizes : public Render, public testing::WithParamInterface<BlockRow> {};

TEST_P(BlockSizes, GiveTheSameSamplesForLengthsNotAMultipleOfTheBlock) {
    const BlockRow& row = GetParam();
    Channels in;
    // A different seed for each channel, so that an exchange of channels between two block sizes
    // would show.
    for (int c = 0; c < row.channels; ++c) in.push_back(noise(10007, 20 + unsigned(c)));
    // Written for every row, though only the ladder filter's arguments refer to it. The second
    // time is 2404.8 samples, so the sweep includes a change that does not fall on a whole sample.
    std::ofstream(path("sweep.txt")) << "0.01 Cutoff=0.3\n0.0501 Cutoff=0.7\n0.1 Cutoff=0.2\n";
    Channels reference;
    // The first size gives the reference for the other three. The 10007 samples leave 23 over with
    // blocks of 64, 1815 with 4096 and 7 with 1000; blocks of 1 always come out even.
    for (const char* block : {"64", "1", "4096", "1000"}) {
        SCOPED_TRACE(std::string("block ") + block);
        std::vector<std::string> args = row.args;
        for (std::string& a : args)
            if (a == "SWEEP") a = path("sweep.txt");
        args.push_back("--block");
        args.push_back(block);
        const Channels out = render(row.plugin, in, args);
        ASSERT_FALSE(out.empty());
        ASSERT_EQ(out[0].size(), in[0].size());
        // An empty reference marks the first pass. This relies on the check above that the output
        // has channels.
        if (reference.empty()) {
            reference = out;
            continue;
        }
        for (size_t c = 0; c < out.size(); ++c) EXPECT_SAME_SAMPLES(out[c], reference[c]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, BlockSizes,
    testing::Values(BlockRow{"ladder_filter_swept", QN_LADDER_FILTER_PATH, {"--set", "Resonance=0.7", "--automate", "SWEEP"}, 1},
                    BlockRow{"trig_shaper", QN_TRIG_SHAPER_PATH, {"--set", "Curve=Sine x9"}, 1},
                    BlockRow{"peak_follower", QN_PEAK_FOLLOWER_PATH, {"--set", "Attack=-4V", "--set", "Release=-2V"}, 1},
                    BlockRow{"stereo_balance", QN_STEREO_BALANCE_PATH, {"--set", "Balance +/-5=2V"}, 2}),
    [](const testing::TestParamInfo<BlockRow>& i) { return std::string(i.param.label); });

// ---- Sleep and idle ----------------------------------------------------------------------

struct SleepRow {
    const char* label;
    const char* plugin;
    std::vector<std::string> sets;
};
void PrintTo(const SleepRow& row, std::ostream* os) {
    *os << row.label;
}


class Sleeping : public Render, public testing::WithParamInterface<SleepRow> {};

// The input moves for 2000 samples, then rests at 0.5 for 1000 more, and the tail adds half a
// second. A module that settles soon after the input does can be passed over for nearly the whole
// render.
TEST_P(Sleeping, AfterTheInputEndsTheOutputHoldsItsLastLevelAndTheSummarySaysSo) {
    const SleepRow& row = GetParam();
    std::vector<float> in = sine(3000, 0.05, 0.5f);
    for (size_t i = 2000; i < in.size(); ++i) in[i] = 0.5f;  // ends on a level
    std::vector<std::string> args = row.sets;
    args.insert(args.end(), {"--tail", "0.5"});
    Result r;
    const Channels out = render(row.plugin, {in}, args, &r);
    ASSERT_EQ(out.size(), 1u);
    // Half a second is 24000 samples, so 27000 are expected in all.
    ASSERT_EQ(out[0].size(), in.size() + size_t(kRate / 2));
    // From a few blocks after the end on, one level: the last the module produced.
    const float held = out[0].back();
    // Begins four blocks of 64 after the input's end, at sample 3256, which leaves the module some
    // time to settle. The level is taken from the last sample, so the test demands constancy and
    // not a particular value.
    for (size_t i = in.size() + 4 * 64; i < out[0].size(); ++i) ASSERT_EQ(out[0][i], held) << "sample " << i;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("asleep or idle ([0-9.]+)%"))) << r.err;
    // The tail alone is 24000 of 27000 samples, about 89 percent. A limit of 80 leaves room for
    // 5400 samples awake, which is the whole input and 2400 more.
    EXPECT_GT(std::stod(m[1].str()), 80.0) << r.err;
    EXPECT_NE(r.err.find(std::to_string(out[0].size()) + " samples"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Plugins, Sleeping,
                         testing::Values(SleepRow{"ladder_filter", QN_LADDER_FILTER_PATH, {"--set", "Cutoff=0.2"}},
                                         SleepRow{"quantizer", QN_QUANTIZER_PATH, {"--set", "Step Size=0.1"}},
                                         SleepRow{"waveshaper", QN_WAVESHAPER_PATH, {}}),
                         [](const testing::TestParamInfo<SleepRow>& i) { return std::string(i.param.label); });

// The counterpart of the test above: noise to the end of the file and no tail, so the share
// reported must be zero.
TEST_F(Render, AStreamingModuleNeverSleeps) {
    Result r;
    render(QN_LADDER_FILTER_PATH, {noise(4000, 5)}, {}, &r);
    EXPECT_NE(r.err.find("asleep or idle 0.0%"), std::string::npos) << r.err;
}

// ---- --set: by name, number and label ----------------------------------------------------

struct SetRow {
    const char* label;
    const char* plugin;
    // Spellings of one and the same setting. A way that means another value breaks the comparison
    // with the first one.
    std::vector<std::string> ways;  // each gives the same output, unlike the defaults
};
void PrintTo(const SetRow& row, std::ostream* os) {
    *os << row.label;
}


class SetValues : public Render, public testing::WithParamInterface<SetRow> {};

// Two conditions are needed together: the ways must agree with each other and must differ from the
// defaults. Without the second, a program that ignored --set altogether would pass.
TEST_P(SetValues, ByNameNumberAndLabelAllReachTheModule) {
    const SetRow& row = GetParam();
    const Channels in = {sine(2500, 0.013, 0.9f), noise(2500, 4)};
    const Channels defaults = render(row.plugin, in);
    Channels first;
    for (const std::string& way : row.ways) {
        SCOPED_TRACE(way);
        const Channels out = render(row.plugin, in, {"--set", way});
        ASSERT_FALSE(out.empty());
        EXPECT_NE(out, defaults) << "the value did not reach the module";
        // The first way becomes the reference, so a failure on a later line means that it differs
        // from the first, not that the first is right.
        if (first.empty()) first = out;
        for (size_t c = 0; c < out.size(); ++c) EXPECT_SAME_SAMPLES(out[c], first[c]);
    }
}

// The rows cover names in another case, numbers with and without #, a space after the equals sign,
// labels and values in volts. The names with an equals sign of their own show that the text cannot
// simply be split at the first one.
INSTANTIATE_TEST_SUITE_P(
    Ways, SetValues,
    testing::Values(SetRow{"choice", QN_TRIG_SHAPER_PATH,
                           {"Curve=Sine x14", "Curve=1", "3=1", "#3=Sine x14", "curve=SINE X14", "Curve= Sine x14"}},
                    SetRow{"choice_gen2", QN_STEREO_BALANCE_PATH,
                           {"Swap Outputs=Swap", "7=1", "Swap Outputs=1", "swap outputs=swap"}},
                    SetRow{"audio_name_with_equals", QN_STEREO_BALANCE_PATH,
                           {"Volume 10=100%=5V", "2=0.5", "Volume 10=100%=0.5", "#2=5v"}},
                    SetRow{"audio_gen3", QN_WAVESHAPER_PATH, {"Shape=0.9", "1=9V", "shape=0.9"}}),
    [](const testing::TestParamInfo<SetRow>& i) { return std::string(i.param.label); });

// The pitch shifter's Open resets its variables; values given must survive it.
TEST_F(Render, ValuesGivenReachAModuleWhoseOpenResetsItsVariables) {
    // One render leaves the pins at their defaults and the other sets two of them. If the values
    // were lost when the module opens, the two outputs would be equal.
    const Channels in = {sine(6000, 0.05, 0.8f)};
    const Channels off = render(QN_PITCH_SHIFTER_PATH, in);
    const Channels on = render(QN_PITCH_SHIFTER_PATH, in, {"--set", "Active=ON", "--set", "Pitch Shift=0.1"});
    ASSERT_FALSE(on.empty());
    EXPECT_NE(on, off);
}

// ---- Files -------------------------------------------------------------------------------

TEST_F(Render, TwoInputFilesFeedTheAudioInputsInPinOrderAndMapChoosesChannels) {
    const std::vector<float> a = sine(1500, 0.02, 0.5f), b = noise(1500, 8);
    writeWav(path("a.wav"), {a});
    writeWav(path("b.wav"), {b});
    // Holds both signals in one file, which lets the rows below tell the choice of a file from the
    // choice of a channel.
    writeWav(path("ab.wav"), {a, b});
    const std::string out = path("out.wav");
    const std::string B = QN_STEREO_BALANCE_PATH;
    struct Row {
        std::vector<std::string> args;
        Channels expected;  // the stereo balance at its defaults passes left and right through
    };
    // Channels in --map count from 1, so ab.wav:2 is the signal b. The first two rows differ only
    // in the order of the -i options, which alone decides which input a file feeds.
    const Row rows[] = {
        {{"-i", path("a.wav"), "-i", path("b.wav")}, {a, b}},
        {{"-i", path("b.wav"), "-i", path("a.wav")}, {b, a}},
        {{"-i", path("ab.wav")}, {a, b}},
        {{"-i", path("a.wav"), "--map", "Audio_L=" + path("b.wav") + ":1", "--map", "1=" + path("a.wav") + ":1"}, {b, a}},
        {{"-i", path("ab.wav"), "--map", "Audio_L=" + path("ab.wav") + ":2", "--map", "Audio_R=" + path("ab.wav") + ":1"},
         {b, a}},
        // Only the mapped pin is fed; the other input stays static at its default, 0.
        {{"-i", path("ab.wav"), "--map", "Audio_R=" + path("ab.wav") + ":2"}, {std::vector<float>(a.size()), b}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"render", B, "-o", out};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The first four arguments are the same for all rows, so numbers 4 and 5 are the row's
        // first option and its value; they tell the rows apart in a failure.
        EXPECT_EQ(readWav(out).channels, row.expected) << args[4] << " " << args[5];
    }
}

struct FormatRow {
    const char* name;
    std::vector<std::string> args;
    // The container and sample type together, in the form libsndfile reports them for the file
    // that was written.
    int format;
};
void PrintTo(const FormatRow& row, std::ostream* os) {
    *os << row.name;
}


class OutputFormats : public Render, public testing::WithParamInterface<FormatRow> {};

// Reads the file back and checks its real format, not just its name, along with the unchanged
// length.
TEST_P(OutputFormats, FollowTheExtensionOrTheOption) {
    const FormatRow& row = GetParam();
    writeWav(path("in.wav"), {sine(1000)});
    std::vector<std::string> args = {"render", QN_WAVESHAPER_PATH, "-i", path("in.wav"), "-o", path(row.name)};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio out = readWav(path(row.name));
    EXPECT_EQ(out.format, row.format);
    EXPECT_EQ(out.channels.at(0).size(), 1000u);
}

INSTANTIATE_TEST_SUITE_P(Files, OutputFormats,
                         testing::Values(FormatRow{"out.wav", {}, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
                                         FormatRow{"out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
                                         FormatRow{"out.aiff", {"--format", "pcm16"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                                         FormatRow{"out.wav", {"--format", "pcm24"}, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24}),
                         [](const testing::TestParamInfo<FormatRow>& i) {
                             return std::to_string(i.index) + "_" + std::string(i.param.name).substr(4);
                         });

// 0.01 s is 480 samples, which makes 1257 in all. That is no multiple of the block size 100, so an
// output rounded up to whole blocks would be found out.
TEST_F(Render, TailLengthensTheOutputExactly) {
    const Channels out = render(QN_WAVESHAPER_PATH, {sine(777)}, {"--tail", "0.01", "--block", "100"});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 777u + 480u);
}

}  // namespace

namespace {

using namespace qnhosttest;

// What the console shows: the summary unless --quiet, what feeds each pin with --verbose.
struct ConsoleRow {
    const char* label;
    std::vector<std::string> flags;
    // Pieces of text that must appear, and pieces that must not.
    std::vector<std::string> shown, hidden;
};

void PrintTo(const ConsoleRow& row, std::ostream* os) {
    *os << row.label;
}

class Console : public Scratch, public testing::WithParamInterface<ConsoleRow> {};

// Searches standard error, where render puts its messages. Resonance is set for every row, so that
// the verbose row can tell a value that was given from a default.
TEST_P(Console, ShowsWhatItsFlagsAskFor) {
    const ConsoleRow& row = GetParam();
    writeWav(path("in.wav"), {sine(1000)});
    std::vector<std::string> args = {"render", QN_LADDER_FILTER_PATH, "-i", path("in.wav"), "-o", path("out.wav"),
                                     "--set", "Resonance=0.25"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    const Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& s : row.shown) EXPECT_NE(r.err.find(s), std::string::npos) << s << " in:\n" << r.err;
    for (const std::string& s : row.hidden) EXPECT_EQ(r.err.find(s), std::string::npos) << s << " in:\n" << r.err;
}

// The arrow appears only in the lines that say what feeds a pin, so it serves as the mark of
// verbose output. The last row puts another option after -v; its block size 7 does not divide the
// 1000 samples, and the count must still be exact.
INSTANTIATE_TEST_SUITE_P(
    Flags, Console,
    testing::Values(ConsoleRow{"plain", {}, {"1000 samples", "real time"}, {"<-"}},
                    ConsoleRow{"quiet", {"--quiet"}, {}, {"samples", "<-"}},
                    ConsoleRow{"verbose",
                               {"--verbose"},
                               {"pin 0 \"Signal In\" <- ", "pin 1 \"Cutoff\" = 0.5 (static, default)",
                                "pin 2 \"Resonance\" = 0.25 (static, --set)", "1000 samples"},
                               {}},
                    ConsoleRow{"verbose_before_command_options", {"-v", "--block", "7"}, {"<-", "1000 samples"}, {}}),
    [](const testing::TestParamInfo<ConsoleRow>& i) { return std::string(i.param.label); });

// What bench compares a plug-in with: the copy kernel always; for ours the bare loop of the
// configuration the values select and the Faust peers; for any other, nothing more.
struct BenchRow {
    const char* label;
    const char* plugin;
    std::vector<std::string> flags;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
};

class Bench : public Scratch, public testing::WithParamInterface<BenchRow> {};

// Looks at standard output, where bench writes its report. One very short run is enough, since
// just the names and remarks are checked and no measured time is.
TEST_P(Bench, ComparesWithWhatStandsBesideThePlugin) {
    const BenchRow& row = GetParam();
    std::vector<std::string> args = {"bench", row.plugin, "--runs", "1", "--seconds", "0.01"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    const Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& s : row.shown) EXPECT_NE(r.out.find(s), std::string::npos) << s << " in:\n" << r.out;
    for (const std::string& s : row.hidden) EXPECT_EQ(r.out.find(s), std::string::npos) << s << " in:\n" << r.out;
}

// The configuration line must follow the values given: the quantizer is reported as block_rate by
// default and as sample_rate once Resolution is set. The hidden texts matter as much as the shown
// ones, because a remark that a loop is missing must not stand beside a result for that loop.
INSTANTIATE_TEST_SUITE_P(
    Plugins, Bench,
    testing::Values(
        BenchRow{"ours_by_default", QN_QUANTIZER_PATH, {}, {"configuration: quantizer/block_rate", "/ copy", "/ bare"},
                 {"not one of our plug-ins", "bare loop: none"}},
        BenchRow{"ours_as_set", QN_QUANTIZER_PATH, {"--set", "Resolution=Samplerate"},
                 {"configuration: quantizer/sample_rate", "/ bare"}, {}},
        BenchRow{"ours_with_peers", QN_LADDER_FILTER_PATH, {}, {"/ bare", "/ moog_vcf", "/ moog_vcf_audio"}, {}},
        BenchRow{"ours_in_a_routine_with_streaming_controls", QN_STEREO_BALANCE_PATH, {"--set", "Balance Mode=2"},
                 {"configuration: stereo_balance/analogue2Lin/streaming", "2 channels"}, {}},
        // The bare loop and the peer take fresh input before every block, with no stream to draw it from.
        BenchRow{"ours_with_every_audio_input_set", QN_PEAK_FOLLOWER_PATH, {"--set", "0=0.5", "--set", "1=-0.4", "--set", "2=0"},
                 {"configuration: peak_follower", "/ bare"}, {}},
        // Curves on the module's own kernels: held against the C library's loop, which is no bare loop.
        BenchRow{"ours_against_the_c_library", QN_TRIG_SHAPER_PATH, {"--set", "Curve=3"},
                 {"configuration: trig_shaper/mode3", "/ libm_scalar", "bare loop: none, Curve 3 runs", "libm_scalar: the curve through the C library"},
                 {"bare: the arithmetic"}},
        BenchRow{"ours_with_a_bare_loop_and_the_c_library", QN_TRIG_SHAPER_PATH, {"--set", "Curve=0"},
                 {"/ bare", "/ libm_scalar", "bare: the arithmetic of trig_shaper/mode0"}, {"bare loop: none"}},
        BenchRow{"ours_without_a_fitting_loop", QN_PITCH_SHIFTER_PATH, {},
                 {"bare loop: none, Active is off", "/ transpose"}, {}},
        BenchRow{"foreign", QN_OTHER_PLUGIN_PATH, {}, {"/ copy", "not one of our plug-ins"}, {"/ bare", "configuration:"}}),
    [](const testing::TestParamInfo<BenchRow>& i) { return std::string(i.param.label); });

// The block sizes are searched for with the line break and the padding before them. That ties them
// to the start of a table row, right-aligned in seven columns, so the same digits inside a
// measured value do not count.
TEST_F(Scratch, BenchTimesThreeBlockSizesStreamingAndAsleep) {
    const Result r = run({"bench", QN_QUANTIZER_PATH, "--runs", "1", "--seconds", "0.05", "--seed", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* s : {"ns/sample", "x real time", "share asleep", "\n     32 ", "\n    256 ", "\n   1024 "})
        EXPECT_NE(r.out.find(s), std::string::npos) << s << " in:\n" << r.out;
}

}  // namespace
