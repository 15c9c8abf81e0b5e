// MoxMvcflLp2 through the built library: the filter's samples, bit for bit against a float
// reference in the module's operation order, its streaming and sleep behaviour, and the
// registration text installed beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "trace.h"

using qn::host::Gen3EventList;
using qn::host::Gen3Instance;
using Lines = std::vector<std::string>;

namespace {

constexpr int32_t kIn = 0, kCutoff = 1, kResonance = 2, kOut = 3;
constexpr int32_t kBlock = 64;
constexpr float kUnwritten = -99.0f;
const char16_t* const kId = u"My MOX MVCFL LP2";

// The ladder in 32-bit float, one rounding per operation, in the module's order.
struct Reference {
    float stage0 = 0, stage1 = 0, stage2 = 0, stage3 = 0, stage4 = 0;

    float step(float x, float f, float r) {
        const float e = 1.0f - f;
        const float f08 = f * 0.8f;
        const float p = f08 * e + f;
        const float c = p * 2.0f - 1.0f;
        const float e56 = e * 5.6f;
        const float e56e = e56 * e;
        const float sum = e56e + (1.0f - e);
        const float half = e * 0.5f;
        const float k = (sum * half + 1.0f) * r;
        const float in = x - stage4 * k;
        const float old1 = stage1, old2 = stage2, old3 = stage3;
        stage1 = (in + stage0) * p - c * old1;
        stage2 = (stage1 + old1) * p - c * old2;
        stage3 = (old2 + stage2) * p - c * old3;
        float y = (stage3 + old3) * p - stage4 * c;
        const float cube = y * y * y;
        y = y - cube * 0.166667f;
        stage4 = y;
        stage0 = in;
        return y;
    }

    // At the end of each processing call: a state that is no longer finite starts again
    // from rest, and a member below the normal range becomes a zero of its sign.
    void endCall() {
        if (!(std::isfinite(stage0) && std::isfinite(stage1) && std::isfinite(stage2) &&
              std::isfinite(stage3) && std::isfinite(stage4)))
            *this = Reference{};
        for (float* s : {&stage0, &stage1, &stage2, &stage3, &stage4})
            if (std::fabs(*s) < std::numeric_limits<float>::min()) *s = std::copysign(0.0f, *s);
    }
};

// Equal bits; any two NaNs count as equal (which NaN an operation passes on may differ).
bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class LadderFilter : public testing::Test {
protected:
    void SetUp() override {
        plugin_ = gen3test::loadPlugin(QN_LADDER_FILTER_PATH);
        ASSERT_TRUE(plugin_);
        std::string error;
        instance_ =
            plugin_->openInstance(kId, {kIn, kCutoff, kResonance, kOut}, kBlock, 48000.0f, &error);
        ASSERT_TRUE(instance_) << error;
        instance_->fill(kCutoff, 0.5f);
    }

    // Runs one block with the output pre-set to a marker; returns the host calls.
    Lines block(Gen3EventList& events) {
        instance_->fill(kOut, kUnwritten);
        instance_->process(kBlock, events);
        return gen3test::take(*instance_);
    }
    Lines block() {
        Gen3EventList none;
        return block(none);
    }
    std::vector<float> out() const { return instance_->read(kOut, kBlock); }
    std::vector<float> in(int32_t pin) const { return instance_->read(pin, kBlock); }

    // The one contiguous run [begin, end) the last block wrote.
    std::pair<int, int> written() const {
        const std::vector<float> y = out();
        int begin = 0, end = 0, count = 0;
        for (int i = 0; i < kBlock; ++i) {
            if (y[i] == kUnwritten) continue;
            if (count++ == 0) begin = i;
            end = i + 1;
        }
        EXPECT_EQ(count, end - begin) << "written samples are not one run";
        return {begin, end};
    }
    int writtenCount() const {
        const auto [begin, end] = written();
        return end - begin;
    }

    // Steps the reference over what the last block wrote and compares every sample.
    void expectReference(Reference& ref) const {
        const auto [begin, end] = written();
        const std::vector<float> x = in(kIn), f = in(kCutoff), r = in(kResonance), y = out();
        for (int i = begin; i < end; ++i) {
            const float expected = ref.step(x[i], f[i], r[i]);
            ASSERT_TRUE(sameBits(y[i], expected))
                << "sample " << i << ": " << y[i] << " vs " << expected;
        }
    }

    void startStreaming() {
        Gen3EventList start;
        start.graphStart(0).streamingStart(0, kIn);
        block(start);
    }

    // A fresh instance with a sine streaming in under static cutoff and resonance; runs the
    // first block.
    void startSineAt(float cutoff, float resonance) {
        ASSERT_NO_FATAL_FAILURE(SetUp());
        std::vector<float> x(kBlock);
        for (int i = 0; i < kBlock; ++i) x[i] = 0.5f * std::sin(0.3f * i);
        instance_->write(kIn, x);
        instance_->fill(kCutoff, cutoff);
        instance_->fill(kResonance, resonance);
        startStreaming();
    }

    std::shared_ptr<qn::host::Gen3Plugin> plugin_;
    std::unique_ptr<Gen3Instance> instance_;
};

// ---- The filter's samples ----------------------------------------------------------

struct KnownCase {
    const char* name;
    float first, rest;  // input: first sample, then every later one
    float cutoff, resonance;
    std::vector<std::pair<int, float>> expected;  // (sample, value to six decimals)
};

TEST_F(LadderFilter, KnownResponses) {
    const KnownCase cases[] = {
        {"impulse",
         1.0f,
         0.0f,
         0.5f,
         0.0f,
         {{0, 0.237793f}, {1, 0.545119f}, {2, 0.296043f}, {3, -0.118140f}, {4, -0.004605f}}},
        {"settles at 0.5", 0.5f, 0.5f, 0.5f, 0.0f, {{30, 0.484561f}, {63, 0.484561f}}},
        {"settles at 1.0", 1.0f, 1.0f, 0.5f, 0.0f, {{30, 0.859775f}, {63, 0.859775f}}},
        // Open filter: the sections pass the input, and the feedback is r itself.
        {"cutoff 1, impulse", 1.0f, 0.0f, 1.0f, 0.5f, {{0, 0.833333f}, {1, -0.247396f}}},
    };
    for (const KnownCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SetUp());
        std::vector<float> x(kBlock, c.rest);
        x[0] = c.first;
        instance_->write(kIn, x);
        instance_->fill(kCutoff, c.cutoff);
        instance_->fill(kResonance, c.resonance);
        startStreaming();
        Reference ref;
        expectReference(ref);
        const std::vector<float> y = out();
        for (const auto& [i, value] : c.expected) EXPECT_NEAR(y[i], value, 1e-6f) << "sample " << i;
    }
}

TEST_F(LadderFilter, SettledLevelsAreExactAndSilenceGivesExactZeros) {
    struct Level {
        float input, resonance;
    };
    for (const Level level : {Level{0.5f, 0.0f}, Level{1.0f, 0.0f}, Level{0.0f, 3.0f}}) {
        SCOPED_TRACE(level.input);
        ASSERT_NO_FATAL_FAILURE(SetUp());
        instance_->fill(kIn, level.input);
        instance_->fill(kResonance, level.resonance);
        startStreaming();
        block();
        // Every sample of the second block is the first block's last one.
        const std::vector<float> y = out();
        for (int i = 1; i < kBlock; ++i) {
            ASSERT_TRUE(sameBits(y[i], y[0])) << "sample " << i;
        }
        if (level.input == 0.0f) {
            EXPECT_TRUE(sameBits(y[0], 0.0f));
        }
    }
}

// Cutoff and resonance swept per sample over their ranges, with events cutting the blocks: every
// sample is the reference's.
TEST_F(LadderFilter, ModulatedCutoffAndResonanceMatchTheReference) {
    startStreaming();
    Reference ref;
    expectReference(ref);  // first block: the 0.5 cutoff on silence
    for (int b = 0; b < 8; ++b) {
        std::vector<float> x(kBlock), f(kBlock), r(kBlock);
        for (int i = 0; i < kBlock; ++i) {
            const float t = float(b * kBlock + i);
            x[i] = std::sin(0.13f * t) + 0.3f * std::sin(1.7f * t);
            f[i] = 0.525f + 0.475f * std::sin(0.011f * t);  // 0.05 .. 1
            r[i] = 0.6f + 0.6f * std::cos(0.007f * t);      // 0 .. 1.2
        }
        instance_->write(kIn, x);
        instance_->write(kCutoff, f);
        instance_->write(kResonance, r);
        Gen3EventList events;
        events.streamingStart(10, kCutoff)
            .streamingStart(37, kResonance)
            .streamingStop(50, kCutoff);
        block(events);
        SCOPED_TRACE("block " + std::to_string(b));
        ASSERT_EQ(writtenCount(), kBlock);
        expectReference(ref);
        for (float v : out()) ASSERT_TRUE(std::isfinite(v));
    }
}

// Nothing limits cutoff or resonance: where the loop blows up, it blows up as the formulas do
// (and starts again from rest at the next call).
TEST_F(LadderFilter, ValuesOutsideTheRangesAreUsedUnchanged) {
    struct Case {
        float cutoff, resonance;
        bool finite;
    };
    const Case cases[] = {
        {1.5f, 0.0f, true},   {2.0f, 1.0f, true},  {0.5f, -1.0f, true},
        {-0.5f, 0.0f, false}, {0.5f, 5.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cutoff " + std::to_string(c.cutoff) + " resonance " +
                     std::to_string(c.resonance));
        ASSERT_NO_FATAL_FAILURE(startSineAt(c.cutoff, c.resonance));
        Reference ref;
        bool finite = true;
        for (int b = 0; b < 4; ++b) {
            if (b > 0) block();
            expectReference(ref);
            ref.endCall();
            for (float y : out()) finite = finite && std::isfinite(y);
        }
        EXPECT_EQ(finite, c.finite);
    }
}

// Once the state is no longer finite the filter starts again from rest at the next call,
// so it recovers when the controls return to range instead of giving NaN for good.
TEST_F(LadderFilter, StateThatIsNoLongerFiniteStartsAgainFromRest) {
    struct Case {
        float cutoff, resonance;
    };
    const Case cases[] = {{-0.5f, 0.0f}, {-0.1f, 0.0f}, {0.5f, 2.0f}, {0.5f, 5.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cutoff " + std::to_string(c.cutoff) + " resonance " +
                     std::to_string(c.resonance));
        ASSERT_NO_FATAL_FAILURE(startSineAt(c.cutoff, c.resonance));
        const std::vector<float> blown = out();
        EXPECT_TRUE(
            std::any_of(blown.begin(), blown.end(), [](float y) { return !std::isfinite(y); }));

        instance_->fill(kCutoff, 0.5f);
        instance_->fill(kResonance, 0.0f);
        Reference fresh;  // from rest, as a new instance would run
        for (int b = 0; b < 3; ++b) {
            block();
            expectReference(fresh);
            for (float y : out()) ASSERT_TRUE(std::isfinite(y)) << "block " << b;
        }
    }
}

// Streaming silence after a signal: the state decays, and where it would otherwise sit
// in the subnormal range for good, cycling in its last bits, it comes to exact zeros and
// stays there. Every sample on the way as the reference gives it.
TEST_F(LadderFilter, SilenceAfterASignalDecaysToExactZerosNotSubnormals) {
    struct Case {
        float cutoff, resonance;
    };
    for (const Case c : {Case{0.05f, 0.9f}, Case{0.9f, 0.2f}, Case{0.02f, 0.0f}, Case{0.3f, 0.5f}}) {
        SCOPED_TRACE("cutoff " + std::to_string(c.cutoff) + " resonance " +
                     std::to_string(c.resonance));
        ASSERT_NO_FATAL_FAILURE(startSineAt(c.cutoff, c.resonance));
        Reference ref;
        expectReference(ref);
        ref.endCall();
        instance_->fill(kIn, 0.0f);
        int zeroBlocks = 0;
        for (int b = 0; b < 1000 && zeroBlocks < 4; ++b) {
            block();
            ASSERT_NO_FATAL_FAILURE(expectReference(ref));
            ref.endCall();
            const std::vector<float> y = out();
            zeroBlocks = std::all_of(y.begin(), y.end(), [](float v) { return v == 0.0f; }) ? zeroBlocks + 1 : 0;
        }
        EXPECT_EQ(zeroBlocks, 4) << "still not silent after 1000 blocks";
    }
}

TEST_F(LadderFilter, ZeroCutoffHoldsTheSectionsAndReclipsTheOutput) {
    std::vector<float> x(kBlock), f(kBlock, 0.5f);
    for (int i = 0; i < kBlock; ++i) x[i] = 0.9f * std::sin(0.4f * i);
    for (int i = 8; i < 40; ++i) f[i] = 0.0f;
    instance_->write(kIn, x);
    instance_->write(kCutoff, f);
    startStreaming();
    Reference ref;
    expectReference(ref);
    // Whatever the input does, each output is the previous one through the clipper.
    const std::vector<float> y = out();
    for (int i = 8; i < 40; ++i) {
        const float prev = y[i - 1];
        const float cube = prev * prev * prev;
        EXPECT_TRUE(sameBits(y[i], prev - cube * 0.166667f)) << "sample " << i;
    }
}

TEST_F(LadderFilter, HighResonanceRingsOnAfterAnImpulse) {
    std::vector<float> x(kBlock, 0.0f);
    x[0] = 1.0f;
    instance_->write(kIn, x);
    instance_->fill(kCutoff, 0.3f);
    instance_->fill(kResonance, 1.5f);
    startStreaming();
    Reference ref;
    expectReference(ref);
    instance_->fill(kIn, 0.0f);
    for (int b = 0; b < 6; ++b) {
        block();
        expectReference(ref);
    }
    float peak = 0.0f;
    for (float v : out()) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.1f);  // self-oscillation, not decay
}

// ---- Streaming and sleep -----------------------------------------------------------

TEST_F(LadderFilter, ChoosesItsRoutineOnlyAtTheFirstPinChange) {
    instance_->fill(kIn, 0.5f);
    Gen3EventList start;
    start.graphStart(0);
    EXPECT_EQ(block(start), (Lines{"stream(@0,p3,1)"}));
    EXPECT_EQ(writtenCount(), 0);
    EXPECT_EQ(block(), Lines{});
    EXPECT_EQ(writtenCount(), 0);
}

// The output streams exactly when the audio input does, announced at the event's time.
TEST_F(LadderFilter, OutputFollowsTheAudioInputOnly) {
    struct Step {
        const char* name;
        Gen3EventList events;
        Lines expected;
    };
    std::vector<Step> steps;
    steps.push_back({"start", {}, {"stream(@0,p3,1)", "stream(@0,p3,1)"}});
    steps.back().events.graphStart(0).streamingStart(0, kIn);
    steps.push_back({"cutoff streams", {}, {"stream(@5,p3,1)"}});
    steps.back().events.streamingStart(5, kCutoff);
    steps.push_back({"resonance streams, cutoff stops", {}, {"stream(@9,p3,1)"}});
    steps.back().events.streamingStart(9, kResonance).streamingStop(9, kCutoff);
    steps.push_back({"resonance stops", {}, {"stream(@30,p3,1)"}});
    steps.back().events.streamingStop(30, kResonance);
    for (Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(block(step.events), step.expected);
        EXPECT_EQ(writtenCount(), kBlock);
    }
}

// The audio input stops at 20: the filter rings out for one block size, then sleeps; a new
// constant level re-arms; a streaming start wakes it and it goes on from its state.
TEST_F(LadderFilter, StaticInputRingsOutForOneBlockThenSleepsAndWakesWhereItStopped) {
    Reference ref;
    std::vector<float> x(kBlock);
    for (int i = 0; i < kBlock; ++i) x[i] = std::sin(0.3f * i);
    instance_->write(kIn, x);
    startStreaming();
    expectReference(ref);

    instance_->fill(kIn, 0.25f);
    Gen3EventList stop;
    stop.streamingStop(20, kIn);
    EXPECT_EQ(block(stop), (Lines{"stream(@20,p3,0)"}));
    EXPECT_EQ(writtenCount(), kBlock);
    expectReference(ref);
    EXPECT_EQ(block(), (Lines{"sleep"}));
    EXPECT_EQ(written(), std::make_pair(0, 20));
    expectReference(ref);
    EXPECT_EQ(block(), (Lines{"sleep"}));
    EXPECT_EQ(writtenCount(), 0);

    instance_->fill(kIn, -0.5f);
    Gen3EventList again;
    again.streamingStop(0, kIn);
    EXPECT_EQ(block(again), (Lines{"stream(@0,p3,0)", "sleep"}));
    EXPECT_EQ(writtenCount(), kBlock);
    expectReference(ref);
    EXPECT_EQ(block(), (Lines{"sleep"}));
    EXPECT_EQ(writtenCount(), 0);

    instance_->write(kIn, x);
    Gen3EventList wake;
    wake.streamingStart(8, kIn);
    EXPECT_EQ(block(wake), (Lines{"stream(@8,p3,1)"}));
    EXPECT_EQ(written(), std::make_pair(8, kBlock));
    expectReference(ref);
    EXPECT_EQ(block(), Lines{});
    expectReference(ref);
}

// A streaming cutoff or resonance with a static audio input: one more block's worth of
// samples (following the moving cutoff), then sleep; each further change re-arms.
TEST_F(LadderFilter, StreamingControlsWithAStaticInputSleepAfterOneBlock) {
    for (const int32_t control : {kCutoff, kResonance}) {
        SCOPED_TRACE(control == kCutoff ? "cutoff" : "resonance");
        ASSERT_NO_FATAL_FAILURE(SetUp());
        Reference ref;
        std::vector<float> x(kBlock), moving(kBlock);
        for (int i = 0; i < kBlock; ++i) {
            x[i] = std::sin(0.3f * i);
            moving[i] = 0.4f + 0.3f * std::sin(0.2f * i);
        }
        instance_->write(kIn, x);
        instance_->write(control, moving);
        startStreaming();
        expectReference(ref);

        // The control starts streaming where the input stops, at 24.
        instance_->fill(kIn, 0.7f);
        Gen3EventList events;
        events.streamingStart(24, control).streamingStop(24, kIn);
        EXPECT_EQ(block(events), (Lines{"stream(@24,p3,0)"}));
        EXPECT_EQ(writtenCount(), kBlock);
        expectReference(ref);
        EXPECT_EQ(block(), (Lines{"sleep"}));
        EXPECT_EQ(written(), std::make_pair(0, 24));
        expectReference(ref);
        EXPECT_EQ(block(), (Lines{"sleep"}));
        EXPECT_EQ(writtenCount(), 0);

        // The control settles at a new level: one more block, then sleep again.
        instance_->fill(control, 0.6f);
        Gen3EventList settle;
        settle.streamingStop(40, control);
        EXPECT_EQ(block(settle), (Lines{"stream(@40,p3,0)"}));
        EXPECT_EQ(written(), std::make_pair(40, kBlock));
        expectReference(ref);
        EXPECT_EQ(block(), (Lines{"sleep"}));
        EXPECT_EQ(written(), std::make_pair(0, 40));
        expectReference(ref);
    }
}

TEST_F(LadderFilter, StaticInputsFromTheStartRunOneBlockThenSleep) {
    instance_->fill(kIn, 0.5f);
    Gen3EventList start;
    start.graphStart(0)
        .streamingStop(0, kIn)
        .streamingStop(0, kCutoff)
        .streamingStart(0, kResonance);
    EXPECT_EQ(block(start), (Lines{"stream(@0,p3,1)", "stream(@0,p3,0)", "sleep"}));
    Reference ref;
    expectReference(ref);
    EXPECT_EQ(block(), (Lines{"sleep"}));
    EXPECT_EQ(writtenCount(), 0);
}

// ---- Identity and registration text ------------------------------------------------

TEST_F(LadderFilter, ReportsItsRevisionAndToolchain) {
    const qn::host::Gen3SdkInformation info = plugin_->sdkInformation();
    EXPECT_EQ(info.revision, 30000);
    EXPECT_EQ(info.compiler, u"MS Compiler V1600");
    int32_t result = 0;
    EXPECT_FALSE(plugin_->createInstance(kId, kBlock, 48000.0f, &result, qnmp::MP_SUB_TYPE_GUI));
    EXPECT_EQ(result, qnmp::MP_UNSUPPORTED);
}

TEST_F(LadderFilter, RegistrationTextDescribesTheLibrarysPins) {
    std::string path = QN_LADDER_FILTER_PATH;
    path = path.substr(0, path.rfind('.')) + ".xml";
    const std::string xml = readFile(path);
    ASSERT_FALSE(xml.empty()) << path;
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);

    std::smatch plugin;
    ASSERT_TRUE(std::regex_search(
        xml, plugin,
        std::regex("<PluginList>\\s*<Plugin id=\"([^\"]*)\" name=\"[^\"]+\" category=\"[^\"]+\" "
                   "graphicsApi=\"none\" helpUrl=\"[^\"]+\">\\s*<Audio>")));
    EXPECT_EQ(plugin[1], "My MOX MVCFL LP2");
    EXPECT_NE(xml.find("</Audio>"), std::string::npos);

    // Pins in id order: three inputs with a default, then the output without one.
    const std::regex pinPattern(
        "<Pin id=\"(\\d+)\" name=\"([^\"]+)\" direction=\"(in|out)\" datatype=\"float\" "
        "rate=\"audio\"( default=\"(-?[0-9.]+)\")?/>");
    std::map<int, float> defaults;
    int expectedId = 0;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), pinPattern);
         it != std::sregex_iterator(); ++it, ++expectedId) {
        const std::smatch& pin = *it;
        SCOPED_TRACE(pin.str());
        EXPECT_EQ(std::stoi(pin[1]), expectedId);
        const bool input = pin[3] == "in";
        EXPECT_EQ(input, expectedId < kOut);
        EXPECT_EQ(pin[4].matched, input);
        if (input) defaults[expectedId] = std::stof(pin[5]);
        // The library has this pin.
        float sample = 0.0f;
        EXPECT_EQ(instance_->setBuffer(expectedId, &sample), qnmp::MP_OK);
    }
    EXPECT_EQ(expectedId, 4);
    float sample = 0.0f;
    EXPECT_EQ(instance_->setBuffer(4, &sample), qnmp::MP_FAIL);
    // A patch built from the defaults passes audio through a plain, open-ish low-pass.
    EXPECT_EQ(defaults[kIn], 0.0f);
    EXPECT_EQ(defaults[kCutoff], 0.5f);
    EXPECT_EQ(defaults[kResonance], 0.0f);
}

}  // namespace
