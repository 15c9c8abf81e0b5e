// The quantizer (qn_gain.qnm) through the host: its description, rounding to the step at
// both resolutions against a reference that rounds through an integer, quotients beyond
// the int32 range, and the status reports and idling.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gen2_test_support.h"

using namespace gen2test;
using qn::host::Gen2Instance;
using qn::host::Gen2Settings;

namespace {

constexpr int32_t kIn = 0, kStep = 1, kOut = 2, kResolution = 3;
constexpr int32_t kSampleRate = 0, kBlockRate = 1;
constexpr float kFallbackStep = 9.9999997e-10f;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, 4) == 0;
}

std::string show(float v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", double(v));
    return text;
}

// The rounding as written for quotients inside the int32 range: through an integer, ties
// to even, so a zero always comes out positive.
float refQuantize(float x, float step) {
    const float s = step > 0.0f ? step : kFallbackStep;
    const float r = 1.0f / s;
    const float q = r * x;
    EXPECT_LT(std::fabs(q), 2147483648.0f) << "reference used outside the int32 range";
    const int32_t n = int32_t(std::lrint(q));
    return float(n) * s;
}

const char* resolutionName(int32_t resolution) {
    return resolution == kSampleRate ? "Samplerate" : "Block Rate";
}

class Quantizer : public testing::Test {
protected:
    void SetUp() override {
        plugin = loadPlugin(QN_QUANTIZER_PATH);
        ASSERT_TRUE(plugin);
    }
    std::unique_ptr<Gen2Instance> make(int32_t block = 64) {
        Gen2Settings s;
        s.block_size = block;
        auto instance = Gen2Instance::create(*plugin, s);
        EXPECT_TRUE(instance);
        instance->open();
        return instance;
    }
    // Streaming input at the given resolution, both handed over before the first sample.
    std::unique_ptr<Gen2Instance> streaming(int32_t resolution, int32_t block = 64) {
        auto f = make(block);
        f->postPinStatus(kIn, ST_STREAMING);
        f->postControl(kResolution, resolution);
        return f;
    }
    // One call: input and step into their buffers, the output back.
    static std::vector<float> run(Gen2Instance& f, const std::vector<float>& in,
                                  const std::vector<float>& step) {
        std::copy(in.begin(), in.end(), f.buffer(kIn));
        std::copy(step.begin(), step.end(), f.buffer(kStep));
        f.process(int32_t(in.size()));
        return std::vector<float>(f.buffer(kOut), f.buffer(kOut) + in.size());
    }
    // Samples with one step each, at both resolutions. Block rate takes one step per call,
    // so each step gets a block of its own; the rows of one step are repeated to fill it,
    // so the vectorised part of the loop sees them too.
    struct Sample {
        float in, out;
    };
    struct StepCase {
        float step;
        std::vector<Sample> samples;
    };
    void expectQuantized(const std::vector<StepCase>& cases) {
        const int32_t block = 64;
        for (int32_t resolution : {kSampleRate, kBlockRate}) {
            SCOPED_TRACE(resolutionName(resolution));
            auto f = streaming(resolution, block);
            for (const StepCase& c : cases) {
                SCOPED_TRACE("step " + show(c.step));
                std::vector<float> in(block), want(block);
                for (int32_t i = 0; i < block; ++i) {
                    in[i] = c.samples[size_t(i) % c.samples.size()].in;
                    want[i] = c.samples[size_t(i) % c.samples.size()].out;
                }
                const std::vector<float> out = run(*f, in, std::vector<float>(block, c.step));
                for (int32_t i = 0; i < block; ++i) {
                    EXPECT_TRUE(sameBits(out[i], want[i]))
                        << "in " << show(in[i]) << ": " << show(out[i]) << ", want "
                        << show(want[i]) << " (sample " << i << ")";
                }
            }
        }
    }
    std::unique_ptr<qn::host::Gen2Plugin> plugin;
};

TEST_F(Quantizer, ModuleProperties) {
    QNModuleProperties p{};
    ASSERT_EQ(plugin->getModuleProperties(0, &p), 1);
    EXPECT_STREQ(p.name, "pw:Quantizer");
    EXPECT_STREQ(p.id, "Pellwin Quantizer");
    EXPECT_EQ(p.sdk_version, 2230);
    EXPECT_EQ(p.reserved1, 0);
    EXPECT_EQ(p.reserved2, 0);

    // Four lines, single line feeds, none after the last; the last two are the contacts.
    std::vector<std::string> lines(1);
    for (const char* c = p.about; *c; ++c) {
        if (*c == '\n')
            lines.emplace_back();
        else
            lines.back() += *c;
    }
    ASSERT_EQ(lines.size(), 4u) << p.about;
    EXPECT_EQ(lines[0], "Pellwin Quantizer v1.1");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "https://quarnel-modules.example/quantizer");
    EXPECT_EQ(lines[3], "modules@quarnel-modules.example");

    QNModuleProperties other{};
    EXPECT_EQ(plugin->getModuleProperties(1, &other), 0);
    EXPECT_EQ(other.sdk_version, 2230);  // written before the index is looked at
    EXPECT_EQ(other.name, nullptr);
}

TEST_F(Quantizer, MakesDspInstancesOnly) {
    int handle = 0;
    EXPECT_EQ(plugin->makeModule(0, 2, nullptr, &handle), nullptr);  // no GUI object
    EXPECT_EQ(plugin->makeModule(0, 3, nullptr, &handle), nullptr);
    EXPECT_EQ(plugin->makeModule(1, 1, nullptr, &handle), nullptr);
    EXPECT_EQ(qn::host::Gen2GuiInstance::create(*plugin), nullptr);
    auto f = make();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->record()->magic, QN_MAGIC_DSP);
}

TEST_F(Quantizer, DescribesFourPins) {
    auto f = make();
    expectPinDescriptions(f->descriptions(),
                          {
                              {"Signal In", DR_IN, DT_FSAMPLE, "0", nullptr},
                              {"Step Size", DR_IN, DT_FSAMPLE, "1", nullptr},
                              {"Signal Out", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
                              {"Resolution", DR_CONTROL, DT_CHOICE, "1", "Samplerate,Block Rate"},
                          });
    for (int32_t index : {-1, 4, 5}) {
        QNPinProperties p{};
        EXPECT_EQ(f->dispatch(MD_GET_PIN_PROPERTIES, index, 0, &p), 0) << index;
    }
}

TEST_F(Quantizer, RoundsToTheNearestMultipleTiesToEven) {
    expectQuantized({
        {0.25f,
         {
             {0.1f, 0.0f},
             {0.125f, 0.0f},  // 0.5 steps: to the even 0
             {0.3f, 0.25f},
             {-0.375f, -0.5f},  // -1.5 steps: to the even -2
             {0.375f, 0.5f},
             {0.625f, 0.5f},
             {-0.625f, -0.5f},
             {-0.1f, 0.0f},  // a zero comes out positive, as through an integer
             {-0.125f, 0.0f},
             {-0.0f, 0.0f},
             {1.0f, 1.0f},
             {-2.2f, -2.25f},
             {100.1f, 100.0f},
             {0.0f, 0.0f},
         }},
        {1.0f, {{2.5f, 2.0f}, {3.5f, 4.0f}, {-2.5f, -2.0f}, {-0.5f, 0.0f}, {0.49999997f, 0.0f}}},
        {0.1f, {{0.26f, refQuantize(0.26f, 0.1f)}, {-1.04f, refQuantize(-1.04f, 0.1f)}}},
        {3.0f, {{4.4f, 3.0f}, {4.6f, 6.0f}, {-7.4f, -6.0f}}},
        // A positive step below the fallback is used as it is.
        {0x1p-31f, {{3 * 0x1p-31f, 3 * 0x1p-31f}, {0x1p-32f, 0.0f}, {0x3p-32f, 0x1p-30f}}},
    });
}

// Zero, negative and NaN steps fall back to 9.9999997e-10: inputs within +-1 come out as
// multiples of it, no further than half of it away.
TEST_F(Quantizer, NonPositiveStepsFallBackToAboutOneNano) {
    const float inputs[] = {0.5f,  -0.7f,   1.0f,    -1.0f,    0.3f,
                            1e-9f, 1.4e-9f, 1.6e-9f, -2.5e-9f, 0.0f};
    std::vector<Sample> samples;
    for (float x : inputs) {
        const float want = refQuantize(x, kFallbackStep);
        EXPECT_LE(std::fabs(want - x), 0.5f * kFallbackStep + std::fabs(x) * 1e-7f) << show(x);
        samples.push_back({x, want});
    }
    EXPECT_EQ(refQuantize(1.4e-9f, kFallbackStep), kFallbackStep);
    EXPECT_EQ(refQuantize(1.6e-9f, kFallbackStep), 2.0f * kFallbackStep);
    std::vector<StepCase> cases;
    for (float step : {0.0f, -0.0f, -1.0f, -1e-30f, -kInf, kNaN}) cases.push_back({step, samples});
    expectQuantized(cases);
}

// Quotients from 2^31 up are whole numbers in float and are kept: a large input keeps
// its sign and its size (it would otherwise come out as -2^31 steps).
TEST_F(Quantizer, QuotientsBeyondTheInt32RangeAreKept) {
    expectQuantized({
        {0.0f,
         {
             {3.0f, 3.0f},  // 3e9 steps of the fallback
             {-3.0f, -3.0f},
             {10.0f, 10.0f},
             {2.2f, 2.2f},
             {1e6f, 999999.938f},  // the quotient times the step, one rounding off
             {kInf, kInf},
             {-kInf, -kInf},
             {0.5f, refQuantize(0.5f, kFallbackStep)},  // and inside the range as before
         }},
        {1.0f,
         {
             {2147483648.0f, 2147483648.0f},  // 2^31: just beyond
             {2147483520.0f, 2147483520.0f},  // the largest float inside
             {-2147483648.0f, -2147483648.0f},
             {-4294967296.0f, -4294967296.0f},
             {3e38f, 3e38f},
             {8388607.5f, 8388608.0f},  // just below 2^23, where whole numbers begin
             {8388606.5f, 8388606.0f},
             {-8388607.5f, -8388608.0f},
         }},
        {0.25f, {{1e9f, 1e9f}, {-6e8f, -6e8f}}},
        {0x1p-20f, {{4096.0f, 4096.0f}, {4096.0f + 0x1p-19f, 4096.0f + 0x1p-19f}}},
    });
}

// A positive step below about 2.9e-39 has no finite reciprocal: such a step gives the
// input back unchanged, where rounding to it would give infinities and NaN. The smallest
// step that still inverts rounds as every other.
TEST_F(Quantizer, StepTooSmallToInvertPassesTheInputOn) {
    const float inputs[] = {0.0f, -0.0f, 0.3f, -1.5f, 1e-30f, 100.0f, 3e38f, -kInf};
    std::vector<Sample> unchanged;
    for (float x : inputs) unchanged.push_back({x, x});
    std::vector<StepCase> cases;
    for (float step : {2.9e-39f, 1e-39f, 1e-42f, std::numeric_limits<float>::denorm_min()})
        cases.push_back({step, unchanged});
    // 1 / 2.95e-39 is just below the largest float.
    const float smallest = 2.95e-39f;
    ASSERT_TRUE(std::isfinite(1.0f / smallest));
    std::vector<Sample> rounded;
    for (float x : {0.0f, 1e-38f, -4.4e-39f, 2e-37f})
        rounded.push_back({x, refQuantize(x, smallest)});
    EXPECT_EQ(rounded[1].out, 3.0f * smallest);
    cases.push_back({smallest, rounded});
    expectQuantized(cases);
}

// At sample rate neighbouring samples may fall in different cases: an ordinary step, one
// replaced by the fallback, one too small to invert, a quotient beyond the int32 range.
// Each must be treated as if it were alone, wherever it sits in a call and whatever the
// call's length and start.
TEST_F(Quantizer, NeighbouringSamplesWithStepsOfEveryKind) {
    const struct Row {
        float in, step, out;
    } rows[] = {
        {0.3f, 0.25f, 0.25f},
        {0.3f, 1e-39f, 0.3f},  // too small to invert: the input back
        {0.3f, -1.0f, refQuantize(0.3f, -1.0f)},
        {3.0f, 0.0f, 3.0f},  // 3e9 steps of the fallback: beyond int32, kept
        {-0.625f, 0.25f, -0.5f},
        {0.125f, kNaN, refQuantize(0.125f, kNaN)},
        {-1.5f, 2.9e-39f, -1.5f},
        {100.1f, 1.0f, 100.0f},
        {-0.1f, 0.25f, 0.0f},  // a positive zero
        {3e38f, 2.0f, 3e38f},
        {-2.5f, 1.0f, -2.0f},
    };
    const int32_t n = int32_t(sizeof rows / sizeof rows[0]);
    const int32_t block = 3 * n;
    // Call lengths that leave every remainder of four, at every start.
    const std::vector<std::vector<int32_t>> splits = {
        {block}, {1, block - 1}, {2, 5, block - 7}, {3, 6, 9, block - 18}, {7, 1, 1, 4, block - 13}};
    for (int32_t shift = 0; shift < 4; ++shift) {
        std::vector<float> in(block), step(block), want(block);
        for (int32_t i = 0; i < block; ++i) {
            const Row& r = rows[(i + shift) % n];
            in[i] = r.in;
            step[i] = r.step;
            want[i] = r.out;
        }
        for (const auto& split : splits) {
            SCOPED_TRACE("shift " + std::to_string(shift) + ", first call " +
                         std::to_string(split[0]));
            auto f = streaming(kSampleRate, block);
            run(*f, in, step);  // the events
            int32_t at = 0;
            for (size_t c = 0; c + 1 < split.size(); ++c) {
                at += split[c];
                f->postPinStatus(kStep, ST_STREAMING, at);
            }
            const std::vector<float> out = run(*f, in, step);
            for (int32_t i = 0; i < block; ++i)
                EXPECT_TRUE(sameBits(out[i], want[i]))
                    << "in " << show(in[i]) << ", step " << show(step[i]) << ": " << show(out[i])
                    << ", want " << show(want[i]) << " (sample " << i << ")";
        }
    }
}

TEST_F(Quantizer, NaNInputGivesNaN) {
    for (int32_t resolution : {kSampleRate, kBlockRate}) {
        auto f = streaming(resolution);
        const std::vector<float> out =
            run(*f, std::vector<float>(64, kNaN), std::vector<float>(64, 0.5f));
        for (float v : out) EXPECT_TRUE(std::isnan(v)) << resolutionName(resolution);
    }
}

// Which step each output sample was rounded with: block rate takes the step at the first
// sample of each process call (the host cuts the block at events), sample rate every
// sample's own. Before any status change the sample-rate routine runs whatever the
// Resolution pin holds (its default is Block Rate).
TEST_F(Quantizer, StepsPerSampleOrPerCall) {
    const int32_t block = 32, cut = 12;
    enum Setup { kFresh, kSampleRateStreaming, kBlockRateStreaming, kBlockRateStatic };
    const struct {
        const char* name;
        Setup setup;
        bool per_sample;
    } rows[] = {
        {"fresh instance", kFresh, true},
        {"Samplerate", kSampleRateStreaming, true},
        {"Block Rate", kBlockRateStreaming, false},
        {"Block Rate, running out", kBlockRateStatic, false},
    };
    std::vector<float> in(block), step(block);
    for (int32_t i = 0; i < block; ++i) {
        in[i] = 0.37f * float(i) - 4.1f;
        step[i] = 0.05f + 0.11f * float(i);
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto f = make(block);
        if (row.setup != kFresh) {
            f->postPinStatus(kIn, row.setup == kBlockRateStatic ? ST_STATIC : ST_STREAMING);
            f->postControl(kResolution,
                           row.setup == kSampleRateStreaming ? kSampleRate : kBlockRate);
        }
        run(*f, in, step);  // the events, then a whole call
        // Two calls, [0, cut) and [cut, end); a fresh instance would leave the sample-rate
        // routine at this status change, so it gets one call.
        if (row.setup != kFresh) f->postPinStatus(kStep, ST_STREAMING, cut);
        const std::vector<float> out = run(*f, in, step);
        for (int32_t i = 0; i < block; ++i) {
            const float s = row.per_sample ? step[i] : step[i < cut ? 0 : cut];
            EXPECT_TRUE(sameBits(out[i], refQuantize(in[i], s)))
                << "sample " << i << ": " << show(out[i]) << ", want "
                << show(refQuantize(in[i], s));
        }
    }
}

TEST_F(Quantizer, ResolutionChangeSwitchesTheRoutineAtOnce) {
    const int32_t block = 16, cut = 5;
    auto f = streaming(kBlockRate, block);
    std::vector<float> in(block, 0.8f), step(block);
    for (int32_t i = 0; i < block; ++i) step[i] = 0.1f * float(i + 1);
    run(*f, in, step);
    f->clearCalls();
    f->postControl(kResolution, kSampleRate, cut);
    const std::vector<float> out = run(*f, in, step);
    for (int32_t i = 0; i < block; ++i) {
        EXPECT_TRUE(sameBits(out[i], refQuantize(in[i], i < cut ? step[0] : step[i]))) << i;
    }
    EXPECT_EQ(notices(*f), (std::vector<Call>{{HC_PIN_STATUS, kOut, ST_STREAMING, block + cut},
                                              {HC_PROCESS_CHANGED, 0, 0, 0}}));
}

// The output's status copies the input's at the event's clock. A static input (or one that
// changed once) runs out a block size of samples from the last status change, then the
// module asks to be left idle, again on every call after; a streaming input never idles,
// and a streaming step alone does not keep it running.
TEST_F(Quantizer, StatusCopiesTheInputAndStaticInputIdles) {
    const int32_t block = 64;
    const struct {
        const char* name;
        int32_t input_status;
        int32_t resolution;
        int32_t call_length;
        bool step_streams;  // a streaming Step Size arrives 10 samples after the input's status
    } rows[] = {
        {"static", ST_STATIC, kBlockRate, 64, false},
        {"static, calls of 40", ST_STATIC, kSampleRate, 40, false},
        {"static, calls of 1", ST_STATIC, kBlockRate, 1, false},
        {"changed once", ST_CHANGE_ONCE, kSampleRate, 64, false},
        {"changed once, streaming step", ST_CHANGE_ONCE, kBlockRate, 64, true},
        {"static, streaming step", ST_STATIC, kBlockRate, 64, true},
        {"static, streaming step, calls of 24", ST_STATIC, kSampleRate, 24, true},
        {"streaming", ST_STREAMING, kBlockRate, 64, false},
        {"streaming, streaming step", ST_STREAMING, kSampleRate, 64, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto f = make(block);
        f->setControl(kResolution, row.resolution);  // written only: no status change yet
        std::vector<float> in(block), step(block, 0.25f);
        for (int32_t i = 0; i < block; ++i) in[i] = 0.01f * float(i);
        run(*f, in, step);
        run(*f, {in.begin(), in.begin() + 3}, step);
        f->clearCalls();

        // Both events at the start of the first call below.
        const int32_t t0 = f->sampleClock(), t1 = t0 + 10;
        f->postPinStatus(kIn, row.input_status);
        if (row.step_streams) f->postPinStatus(kStep, ST_STREAMING, 10);
        const int32_t last_change = row.step_streams ? t1 : t0;

        std::vector<Call> expected = {{HC_PIN_STATUS, kOut, row.input_status, t0}};
        // Open chose the sample-rate routine.
        if (row.input_status != ST_STREAMING || row.resolution != kSampleRate)
            expected.push_back({HC_PROCESS_CHANGED, 0, 0, 0});
        if (row.step_streams) {
            // A status that changed once reads static afterwards.
            const int32_t now = row.input_status == ST_CHANGE_ONCE ? ST_STATIC : row.input_status;
            expected.push_back({HC_PIN_STATUS, kOut, now, t1});
        }

        // HC_IDLE comes from every stretch the host runs (calls are cut at the events) that
        // ends a block size or more after the last change, with the clock at its start.
        std::vector<int32_t> expected_idle;
        const std::vector<float> part(in.begin(), in.begin() + row.call_length);
        for (int32_t call = 0; call < 12 * block / row.call_length; ++call) {
            const int32_t start = f->sampleClock(), end = start + row.call_length;
            std::vector<int32_t> cuts = {start};
            if (row.step_streams && start < t1 && t1 < end) cuts.push_back(t1);
            cuts.push_back(end);
            for (size_t k = 0; k + 1 < cuts.size(); ++k) {
                if (row.input_status != ST_STREAMING && cuts[k + 1] - last_change >= block)
                    expected_idle.push_back(cuts[k]);
            }
            const std::vector<float> out = run(*f, part, step);
            for (int32_t i = 0; i < row.call_length; ++i) {
                ASSERT_TRUE(sameBits(out[i], refQuantize(part[i], 0.25f))) << "call " << call;
            }
        }
        std::vector<int32_t> idle;
        for (const auto& c : f->calls(HC_IDLE)) idle.push_back(c.sample_clock);
        EXPECT_EQ(idle, expected_idle);
        if (row.input_status != ST_STREAMING) {
            ASSERT_FALSE(idle.empty());
            EXPECT_LE(idle.front(), last_change + block - 1);
        }

        std::vector<Call> got = notices(*f);
        got.erase(std::remove_if(got.begin(), got.end(),
                                 [](const Call& c) { return c.opcode == HC_IDLE; }),
                  got.end());
        EXPECT_EQ(got, expected);
    }
}

// A host that keeps calling after HC_IDLE is asked again on every call, however long it
// goes on: the countdown must not run past the smallest integer and turn positive. It
// starts at the announced block size, so one from the bottom of the int32 range stands in
// for 2^31 samples of calls.
TEST_F(Quantizer, StillAsksForIdleWhenTheCountdownReachesTheInt32Minimum) {
    for (int32_t resolution : {kSampleRate, kBlockRate}) {
        SCOPED_TRACE(resolutionName(resolution));
        auto f = make(16);
        f->dispatch(MD_BLOCK_SIZE, 0, std::numeric_limits<int32_t>::min() + 8);
        f->postControl(kResolution, resolution);
        f->postPinStatus(kIn, ST_STATIC);
        for (int32_t call = 0; call < 3; ++call) {
            f->clearCalls();
            run(*f, std::vector<float>(16, 0.3f), std::vector<float>(16, 0.25f));
            EXPECT_EQ(f->calls(HC_IDLE).size(), 1u) << "call " << call;
        }
    }
}

// Idle, then a streaming input: reported, back to the plain routine, no more HC_IDLE.
TEST_F(Quantizer, StreamingInputWakesAnIdleInstance) {
    const int32_t block = 32;
    Gen2Settings s;
    s.block_size = block;
    s.stop_when_idle = true;
    auto f = Gen2Instance::create(*plugin, s);
    f->open();
    std::vector<float> in(block, 0.3f), step(block, 0.25f);
    f->postPinStatus(kIn, ST_STATIC);
    run(*f, in, step);
    ASSERT_TRUE(f->idle());
    f->clearCalls();
    f->postPinStatus(kIn, ST_STREAMING, 8);
    std::fill(f->buffer(kOut), f->buffer(kOut) + block, -1.0f);
    const std::vector<float> out = run(*f, in, step);
    EXPECT_EQ(out[7], -1.0f);  // not computed while idle
    EXPECT_EQ(out[8], 0.25f);
    for (int i = 0; i < 20; ++i) run(*f, in, step);
    EXPECT_FALSE(f->idle());
    EXPECT_EQ(notices(*f), (std::vector<Call>{{HC_PIN_STATUS, kOut, ST_STREAMING, block + 8},
                                              {HC_PROCESS_CHANGED, 0, 0, 0}}));
}

// A host may report fewer pins than described: a status change then reports on no output
// it lacks, and nothing beyond the pin array is touched (ASan watches).
TEST_F(Quantizer, FewerHostPinsThanDescribed) {
    for (int32_t count : {1, 2, 3}) {
        SCOPED_TRACE("pins " + std::to_string(count));
        const std::vector<int32_t> reported = statusReportsWithPinCount(*plugin, count, {kIn});
        EXPECT_EQ(reported, count > kOut ? std::vector<int32_t>{kOut} : std::vector<int32_t>{});
    }
}

// A call of no samples at the end of the buffers reads nothing (the sanitize build would
// see a read of the step one past the end) and writes nothing.
TEST_F(Quantizer, EmptyCallAtTheEndOfTheBufferTouchesNothing) {
    const int32_t block = 16;
    const struct {
        int32_t resolution, status;
    } rows[] = {
        {kSampleRate, ST_STREAMING},
        {kBlockRate, ST_STREAMING},
        {kSampleRate, ST_STATIC},
        {kBlockRate, ST_STATIC},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(resolutionName(row.resolution)) + " status " +
                     std::to_string(row.status));
        auto f = make(block);
        f->postPinStatus(kIn, row.status);
        f->postControl(kResolution, row.resolution);
        run(*f, std::vector<float>(4, 0.3f), std::vector<float>(block, 0.25f));
        f->clearCalls();
        QNInstanceRecord* record = f->record();
        record->sub_process(record->object, block, 0);
        EXPECT_EQ(f->calls(HC_PROCESS_CHANGED).size(), 0u);
        // Still counting down from the status change: 4 samples of 16 done.
        EXPECT_EQ(f->calls(HC_IDLE).size(), 0u);
    }
}

}  // namespace
