// JaDs (trigonometric shaper) through the built library: every curve against a reference
// with the same roundings (bit for bit where no library function is called, else within
// one unit of that function's precision), the mode pin's rules, and streaming and sleep in
// revision 30200.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "trace.h"

using qn::host::Gen3EventList;
using qn::host::Gen3Instance;
using Lines = std::vector<std::string>;

namespace {

constexpr int32_t kIn = 0, kIn2 = 1, kOut = 2, kMode = 3;
constexpr int32_t kBlock = 64;
constexpr int kModes = 13;
constexpr float kUnwritten = -99.0f;
constexpr float kK = 0.31830996f;  // the curves' constant a little above 1/pi

using LD = long double;

// A float or double moved by step units in the last place.
template <class T>
T stepped(T v, int step) {
    for (; step > 0; --step) v = std::nextafter(v, T(INFINITY));
    for (; step < 0; ++step) v = std::nextafter(v, T(-INFINITY));
    return v;
}

// Each curve with its own float and double steps; volatile keeps every rounding in place.
// The library function (sine, cosine, tanh, arcsine) is taken exactly, rounded to the
// precision the curve calls it in and moved by step units in the last place of that
// precision: steps -1, 0 and 1 give every result a function accurate to one unit allows.
// Modes 0 and 6 call no such function (x squared is exact in a double), so step does not
// change them.
float reference(int mode, float x, int step = 0) {
    auto f = [step](LD exact) { return stepped(float(exact), step); };
    auto d = [step](LD exact) { return stepped(double(exact), step); };
    switch (mode) {
        case 0: {
            volatile float shifted = x + 0.125f;
            volatile double a = std::fabs(double(shifted));
            volatile double b = std::fabs(0.25 - a);
            volatile double c = std::fabs(0.25 - b);
            volatile double scaled = (c - 0.25) * 3.75;
            return float(scaled + 0.5);
        }
        case 1: {
            volatile double s = d(sinl(14.0 * double(x)));
            return float(0.5 * s);
        }
        case 2: {
            volatile float s = f(sinl(9.0f * x));
            return 0.5f * s;
        }
        case 3: {
            volatile double t = d(tanhl(5.0 * double(x)));
            return float(0.5 * t);
        }
        case 4: {
            volatile float phase = float(4.8 * double(x));
            volatile float c = f(cosl(phase));
            return 0.5f * c;
        }
        case 5: {
            volatile float arg = x * 0.18181819f;
            volatile float angle = f(asinl(arg));
            return float(3.8 * double(angle));
        }
        case 6: {
            volatile double product = double(x) * double(x);
            volatile float square = float(product);
            return 10.0f * square;
        }
        case 7: {
            volatile double s = d(sinl(1898.7782203674315 * double(x)));
            volatile double ripple = 0.022 * s;
            return float(double(x) + ripple);
        }
        case 8: {
            volatile double t = d(tanhl(20.0 * double(x)));
            return float(0.3 * t);
        }
        case 9:
        case 10: {
            volatile float tenX = x * 10.0f;
            volatile float v = tenX * kK;
            volatile float phase =
                float(double(v) * (mode == 9 ? 2.6315789473684212 : 4.545454545454546));
            volatile float c = f(cosl(phase));
            return mode == 9 ? 0.5f * c : float(0.6 * double(c));
        }
        case 11:
        case 12: {
            volatile float arg = x * kK;
            volatile float s = f(sinl(arg));
            volatile double ripple = 0.2 * double(s);
            return mode == 11 ? float(ripple + double(x)) : float(0.65 * double(x) + ripple);
        }
    }
    return std::nanf("");
}

// The exact value of the function a float curve calls (sine, cosine or arcsine of the angle
// as the curve rounds it).
LD floatFunctionExact(int mode, float x) {
    switch (mode) {
        case 2: return sinl(LD(9.0f * x));
        case 4: return cosl(LD(float(4.8 * double(x))));
        case 5: {
            volatile float arg = x * 0.18181819f;
            return asinl(LD(arg));
        }
        case 9:
        case 10: {
            volatile float tenX = x * 10.0f;
            volatile float v = tenX * kK;
            return cosl(LD(float(double(v) * (mode == 9 ? 2.6315789473684212 : 4.545454545454546))));
        }
        default: {  // 11 and 12
            volatile float arg = x * kK;
            return sinl(LD(arg));
        }
    }
}

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string show(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char text[48];
    std::snprintf(text, sizeof text, "%.9g (0x%08x)", v, unsigned(bits));
    return text;
}

class TrigShaper : public testing::Test {
protected:
    void SetUp() override {
        plugin_ = gen3test::loadPlugin(QN_TRIG_SHAPER_PATH);
        ASSERT_TRUE(plugin_);
        reopen();
    }
    // A fresh instance of the loaded library.
    void reopen() {
        std::string error;
        instance_ = plugin_->openInstance(u"My JA DS", {kIn, kIn2, kOut}, kBlock, 48000.0f, &error);
        ASSERT_TRUE(instance_) << error;
    }

    // One block with the output pre-set to a marker; returns the host calls.
    Lines block(Gen3EventList& events) {
        instance_->fill(kOut, kUnwritten);
        instance_->process(kBlock, events);
        return gen3test::take(*instance_);
    }
    Lines block() {
        Gen3EventList none;
        return block(none);
    }
    // Graph start with a mode value and the input streaming (or not) at 0.
    Lines start(int32_t mode, bool streaming = true) {
        Gen3EventList events;
        events.graphStart(0).valueInt32(0, kMode, mode);
        streaming ? events.streamingStart(0, kIn) : events.streamingStop(0, kIn);
        return block(events);
    }
    Lines setMode(int32_t stamp, int32_t mode) {
        Gen3EventList events;
        events.valueInt32(stamp, kMode, mode);
        return block(events);
    }
    std::vector<float> out() const { return instance_->read(kOut, kBlock); }
    int written() const {
        int n = 0;
        for (float v : out()) n += !sameBits(v, kUnwritten);
        return n;
    }
    // The output is the curve of mode over the input, from sample begin to end: bit for bit
    // where no library function is called, else one of the results a function accurate to
    // one unit in the last place (of the precision it is called in) gives.
    void expectCurve(int mode, int begin = 0, int end = kBlock) const {
        const std::vector<float> x = instance_->read(kIn, kBlock), y = out();
        for (int i = begin; i < end; ++i) {
            const float exact = reference(mode, x[i]);
            bool allowed = sameBits(y[i], exact) || (std::isnan(y[i]) && std::isnan(exact));
            if (mode != 0 && mode != 6)
                for (int step : {-1, 1}) allowed = allowed || sameBits(y[i], reference(mode, x[i], step));
            ASSERT_TRUE(allowed) << "mode " << mode << " sample " << i << " x=" << show(x[i]) << ": "
                                 << show(y[i]) << " vs " << show(exact);
        }
    }
    // Stricter, for the curves that call their function in float: that function's value must
    // be one of the two floats around the exact one (less than one unit away), not merely a
    // neighbour of the nearest float.
    void expectFloatCurveFaithful(int mode) const {
        const std::vector<float> x = instance_->read(kIn, kBlock), y = out();
        for (int i = 0; i < kBlock; ++i) {
            const LD exact = floatFunctionExact(mode, x[i]);
            const float nearest = float(exact);
            bool allowed = sameBits(y[i], reference(mode, x[i])) || (std::isnan(y[i]) && std::isnan(exact));
            const int other = LD(nearest) < exact ? 1 : LD(nearest) > exact ? -1 : 0;
            if (other != 0) allowed = allowed || sameBits(y[i], reference(mode, x[i], other));
            ASSERT_TRUE(allowed) << "mode " << mode << " sample " << i << " x=" << show(x[i]) << ": "
                                 << show(y[i]) << " vs " << show(reference(mode, x[i]));
        }
    }
    // Runs mode over x, a block at a time (the last one padded), checking each block.
    void expectFloatCurveOver(int mode, std::vector<float> x) {
        x.resize((x.size() + kBlock - 1) / kBlock * kBlock, 0.5f);
        reopen();
        for (size_t b = 0; b < x.size(); b += kBlock) {
            instance_->write(kIn, std::vector<float>(x.begin() + b, x.begin() + b + kBlock));
            b == 0 ? start(mode) : block();
            expectCurve(mode);
            expectFloatCurveFaithful(mode);
        }
    }
    void rampInput(float from, float to) {
        std::vector<float> x(kBlock);
        for (int i = 0; i < kBlock; ++i) x[i] = from + (to - from) * i / (kBlock - 1);
        instance_->write(kIn, x);
    }

    std::shared_ptr<qn::host::Gen3Plugin> plugin_;
    std::unique_ptr<Gen3Instance> instance_;
};

struct CurveCase {
    int mode;
    float x;
    float expected;  // NaN: not a number expected
};

const float kNan = std::numeric_limits<float>::quiet_NaN();

// Literal values, to four decimals where not exact.
const CurveCase kCurveCases[] = {
    {0, 0.5f, 0.0312f},     {0, -0.25f, 0.0312f},   {0, 0.0f, 0.03125f},   {0, -0.125f, -0.4375f},
    {0, 0.125f, 0.5f},      {0, 0.375f, -0.4375f},  {0, 0.625f, 0.5f},     {0, 2.375f, 7.0625f},
    {1, 0.5f, 0.3285f},     {1, -0.25f, 0.1754f},   {1, 0.0f, 0.0f},       {2, 0.5f, -0.4888f},
    {2, -0.25f, -0.3890f},  {2, 0.0f, 0.0f},        {3, 0.5f, 0.4933f},    {3, -0.25f, -0.4241f},
    {3, 0.0f, 0.0f},        {4, 0.5f, -0.3687f},    {4, -0.25f, 0.1812f},  {4, 0.0f, 0.5f},
    {5, 0.5f, 0.3459f},     {5, -0.25f, -0.1728f},  {5, 0.0f, 0.0f},       {5, 5.5f, 5.9690f},
    {5, -5.5f, -5.9690f},   {5, 6.0f, kNan},        {5, -6.0f, kNan},      {6, 0.5f, 2.5f},
    {6, -0.25f, 0.625f},    {6, 0.0f, 0.0f},        {6, -3.0f, 90.0f},     {7, 0.5f, 0.5129f},
    {7, -0.25f, -0.2432f},  {7, 0.0f, 0.0f},        {8, 0.5f, 0.3f},       {8, -0.25f, -0.3f},
    {8, 0.0f, 0.0f},        {9, 0.5f, -0.2502f},    {9, -0.25f, -0.2499f}, {9, 0.0f, 0.5f},
    {10, 0.5f, 0.3485f},    {10, -0.25f, -0.5334f}, {10, 0.0f, 0.6f},      {11, 0.5f, 0.5317f},
    {11, -0.25f, -0.2659f}, {11, 0.0f, 0.0f},       {12, 0.5f, 0.3567f},   {12, -0.25f, -0.1784f},
    {12, 0.0f, 0.0f},
};

TEST_F(TrigShaper, EveryCurveAtTheTabledInputs) {
    // All rows' inputs in every mode's block, then a sweep over [-3, 3].
    std::vector<float> x;
    for (const CurveCase& c : kCurveCases)
        if (std::find(x.begin(), x.end(), c.x) == x.end()) x.push_back(c.x);
    const size_t fixed = x.size();
    ASSERT_LE(fixed, size_t(kBlock));
    for (size_t i = fixed; i < size_t(kBlock); ++i)
        x.push_back(-3.0f + 6.0f * float(i - fixed) / float(kBlock - 1 - fixed));
    instance_->write(kIn, x);

    for (int mode = 0; mode < kModes; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        mode == 0 ? start(mode) : setMode(0, mode);
        ASSERT_EQ(written(), kBlock);
        expectCurve(mode);
        const std::vector<float> y = out();
        for (const CurveCase& c : kCurveCases) {
            if (c.mode != mode) continue;
            const float got = y[std::find(x.begin(), x.end(), c.x) - x.begin()];
            if (std::isnan(c.expected))
                EXPECT_TRUE(std::isnan(got)) << "x=" << c.x << ": " << got;
            else
                EXPECT_NEAR(got, c.expected, 6e-5f) << "x=" << c.x;
        }
    }
}

TEST_F(TrigShaper, EveryCurveMatchesItsReferenceOverManyInputs) {
    // Precision slips (a double step done in float) show only on some inputs: 4096 spread
    // over [-6, 6] for each curve.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return -6.0f + 12.0f * float(seed >> 8) / float(1u << 24);
    };
    start(0);
    for (int mode = 0; mode < kModes; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        for (int b = 0; b < 64; ++b) {
            std::vector<float> x(kBlock);
            for (float& v : x) v = next();
            instance_->write(kIn, x);
            b == 0 ? setMode(0, mode) : block();
            expectCurve(mode);
        }
    }
}

TEST_F(TrigShaper, LargeAndNonFiniteInputs) {
    // Past the range the fast argument reduction covers, and infinities and NaN.
    const float inf = std::numeric_limits<float>::infinity();
    const float x[] = {520.0f,  -530.0f, 7.0e4f,  -1.2e5f, 2.0e5f, 3.2e6f, -1.0e7f,
                       1.0e30f, -3.4e38f, inf,     -inf,    kNan, 5.5f, -5.5f,
                       5.5000005f, 21.9f, -22.1f, 1.0e-30f, -1.0e-40f};
    std::vector<float> in(kBlock, 0.25f);
    std::copy(std::begin(x), std::end(x), in.begin());
    instance_->write(kIn, in);
    for (int mode = 0; mode < kModes; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        mode == 0 ? start(mode) : setMode(0, mode);
        expectCurve(mode);
    }
}

// The angle each sine or cosine curve hands its function, as the curve rounds it.
float angleOf(int mode, float x) {
    switch (mode) {
        case 2: return 9.0f * x;
        case 4: return float(4.8 * double(x));
        case 9:
        case 10: {
            volatile float v = (x * 10.0f) * kK;
            return float(double(v) * (mode == 9 ? 2.6315789473684212 : 4.545454545454546));
        }
        default: return x * kK;  // 11 and 12
    }
}

// The float sine and cosine reduce the angle by multiples of pi/2 in float arithmetic, where
// the rounding shows most: for every multiple up to past the float reduction's range, the
// input whose angle lies nearest to it.
std::vector<float> inputsNearQuarterTurns(int mode) {
    const LD quarter = 1.57079632679489661923132169163975144L;
    const LD factor = LD(angleOf(mode, 1.0f));
    std::vector<float> x;
    for (int k = 1; k <= 1100 && LD(k) * quarter / factor < 6000.0L; ++k) {
        const float guess = float(LD(k) * quarter / factor);
        float best = guess;
        LD bestDistance = INFINITY;
        for (int step = -24; step <= 24; ++step) {
            const float candidate = stepped(guess, step);
            const LD distance = fabsl(LD(angleOf(mode, candidate)) - LD(k) * quarter);
            if (distance < bestDistance) bestDistance = distance, best = candidate;
        }
        x.push_back(best);
        x.push_back(-best);
    }
    return x;
}

TEST_F(TrigShaper, FloatSineAndCosineNearQuarterTurnsTinyInputsAndRangeEnds) {
    struct RangeCase {
        int mode;
        float reach;  // |x| where the angle reaches the float reduction's range (1600)
    };
    const RangeCase cases[] = {{2, 1600.0f / 9.0f},    {4, 1600.0f / 4.8f},
                               {9, 1600.0f / 8.4210f}, {10, 1600.0f / 14.4686f},
                               {11, 1600.0f / kK},     {12, 1600.0f / kK}};
    uint32_t seed = 777;
    for (const RangeCase& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        std::vector<float> x = inputsNearQuarterTurns(c.mode);
        for (float tiny : {1.0e-45f, 1.0e-40f, 1.2e-38f, 1.0e-30f, 3.0e-8f, 1.0e-4f, 0.0f})
            x.insert(x.end(), {tiny, -tiny});
        // Both sides of the range's end, wherever the curve rounds it.
        for (float scale : {0.98f, 0.999f, 1.0f, 1.001f, 1.02f})
            for (int step = -3; step <= 3; ++step) {
                const float nearby = stepped(c.reach * scale, step);
                x.insert(x.end(), {nearby, -nearby});
            }
        // And spread over the whole range.
        for (int i = 0; i < 16384; ++i) {
            seed = seed * 1664525u + 1013904223u;
            x.push_back(c.reach * (float(seed >> 8) / float(1u << 23) - 1.0f));
        }
        expectFloatCurveOver(c.mode, x);
    }
}

TEST_F(TrigShaper, FloatArcsineAtTheEndsOfItsPieces) {
    // The arcsine changes its formula at |x 2/11| = 1/2 and ends at 1; around both, near 0,
    // and densely over the first stretch of the upper piece, where it cancels most.
    std::vector<float> x;
    for (float at : {2.75f, 5.5f, 1.0e-30f, 1.0e-40f, 0.3f, 4.0f})
        for (int step = -12; step <= 12; ++step) {
            const float nearby = stepped(at, step);
            x.insert(x.end(), {nearby, -nearby});
        }
    for (int i = 0; i < 32768; ++i) x.push_back(2.75f + 0.4f * float(i) / 32768.0f);
    expectFloatCurveOver(5, x);
}

TEST_F(TrigShaper, StretchOfSmallInputsGivesTheSameBitsAsAMixedOne) {
    // Modes 5, 11 and 12 run a cheaper form when every input of a stretch is small; one
    // input past the bound sends the whole stretch through the full form. Either way each
    // sample must come out the same.
    struct SmallCase {
        int mode;
        float bound;  // the largest |x| that still counts as small lies just below it
    };
    const SmallCase cases[] = {{5, 2.75f}, {11, 2.45f}, {12, 2.45f}};
    for (const SmallCase& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        std::vector<float> x(kBlock);
        for (int i = 0; i < kBlock; ++i)
            x[i] = c.bound * (float(2 * i + 1) / float(kBlock) - 1.0f);
        x[1] = -stepped(c.bound, -1);
        x[2] = stepped(c.bound, -1);
        x[3] = -0.0f;
        x[4] = 1.0e-40f;
        instance_->write(kIn, x);
        start(c.mode);
        expectCurve(c.mode);
        expectFloatCurveFaithful(c.mode);
        const std::vector<float> small = out();
        for (float past : {c.bound, -c.bound, 40.0f, kNan}) {
            std::vector<float> mixed = x;
            mixed[0] = past;
            instance_->write(kIn, mixed);
            block();
            expectCurve(c.mode);
            const std::vector<float> y = out();
            for (int i = 1; i < kBlock; ++i)
                ASSERT_TRUE(sameBits(y[i], small[i])) << "x=" << show(x[i]) << " with " << past << ": "
                                                      << show(y[i]) << " vs " << show(small[i]);
        }
    }
}

TEST_F(TrigShaper, LongBlockGivesEachSampleTheBitsItGetsAlone) {
    // A block far longer than the parts some routines work through a pass at a time, its
    // last part cut short, with inputs past the reductions' ranges and non-finite ones in
    // later parts: each output is what that input gives in a call of one sample.
    constexpr int32_t kLong = 1000;
    std::vector<float> x(kLong);
    uint32_t seed = 2027;
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = (float(seed >> 8) / float(1 << 24) - 0.5f) * 12.0f;
    }
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<int32_t, float> placed[] = {{65, 700.0f},   {300, 3000.0f}, {517, 2.5e6f},
                                                {700, -1.0e7f}, {997, -inf},    {998, inf},
                                                {999, kNan}};
    for (auto [at, v] : placed) x[size_t(at)] = v;
    for (int mode = 0; mode < kModes; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        std::string error;
        auto whole = plugin_->openInstance(u"My JA DS", {kIn, kIn2, kOut}, kLong, 48000.0f, &error);
        auto alone = plugin_->openInstance(u"My JA DS", {kIn, kIn2, kOut}, 1, 48000.0f, &error);
        ASSERT_TRUE(whole && alone) << error;
        Gen3EventList begin;
        begin.graphStart(0).valueInt32(0, kMode, mode).streamingStart(0, kIn);
        whole->write(kIn, x);
        whole->process(kLong, begin);
        const std::vector<float> y = whole->read(kOut, kLong);
        for (int32_t i = 0; i < kLong; ++i) {
            alone->write(kIn, {x[size_t(i)]});
            Gen3EventList none;
            alone->process(1, i == 0 ? begin : none);
            alone->clearCalls();
            const float one = alone->read(kOut, 1)[0];
            const float got = y[size_t(i)];
            ASSERT_TRUE(sameBits(got, one) || (std::isnan(got) && std::isnan(one)))
                << "sample " << i << " x=" << show(x[size_t(i)]) << ": " << show(got) << " vs "
                << show(one) << " alone";
        }
    }
}

TEST_F(TrigShaper, RoutineHonoursOffsetAndLengthOfEachStretch) {
    // Events at 7 and 40 cut the block into three stretches; every sample is shaped once.
    rampInput(-1.0f, 1.0f);
    start(3);
    Gen3EventList events;
    events.valueInt32(7, kMode, 8).valueInt32(40, kMode, 1);
    block(events);
    expectCurve(3, 0, 7);
    expectCurve(8, 7, 40);
    expectCurve(1, 40, kBlock);
}

TEST_F(TrigShaper, SilenceBeforeTheFirstModeValue) {
    // The input streams from the start, but no mode has arrived: the output is a static zero,
    // written for one block, and the instance sleeps.
    rampInput(-1.0f, 1.0f);
    const std::vector<float> zeros(kBlock, 0.0f);
    Gen3EventList events;
    events.graphStart(0).streamingStart(0, kIn);
    EXPECT_EQ(block(events), (Lines{"stream(@0,p2,1)", "stream(@0,p2,0)", "sleep"}));
    EXPECT_EQ(out(), zeros);
    EXPECT_EQ(block(), Lines{"sleep"});
    EXPECT_EQ(written(), 0);
    // Out-of-range values select nothing either: still a static zero.
    EXPECT_EQ(setMode(0, 13), (Lines{"stream(@0,p2,0)", "sleep"}));
    EXPECT_EQ(out(), zeros);
    // The first valid one selects its curve at its time stamp, and the output streams.
    EXPECT_EQ(setMode(20, 0), Lines{"stream(@20,p2,1)"});
    const std::vector<float> y = out();
    EXPECT_EQ(std::vector<float>(y.begin(), y.begin() + 20), std::vector<float>(20, 0.0f));
    expectCurve(0, 20, kBlock);
    // A value out of range later keeps that curve.
    setMode(0, -1);
    expectCurve(0);
}

TEST_F(TrigShaper, ModeValuesOutsideTheRangeKeepTheCurrentCurve) {
    rampInput(-2.0f, 2.0f);
    start(3);
    for (int32_t mode : {13, -1, 12 + 1000, INT_MAX, INT_MIN}) {
        SCOPED_TRACE("mode value " + std::to_string(mode));
        EXPECT_EQ(setMode(10, mode), (Lines{"stream(@10,p2,1)"}));
        expectCurve(3);
    }
    // The range's ends are curves.
    setMode(0, 12);
    expectCurve(12);
    setMode(0, 0);
    expectCurve(0);
}

TEST_F(TrigShaper, ControlValueOfTheWrongSizeIsDropped) {
    // The mode pin holds 4 bytes; other sizes must neither change it nor be copied past it.
    using Placement = Gen3EventList::Placement;
    rampInput(-1.0f, 1.0f);
    start(3);
    const unsigned char bytes[16] = {5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0};
    struct SizeCase {
        int32_t size;
        Placement placement;
    };
    const SizeCase cases[] = {{2, Placement::Inline}, {2, Placement::Extra},
                              {0, Placement::Inline}, {3, Placement::Extra},
                              {8, Placement::Inline}, {16, Placement::Extra}};
    for (const SizeCase& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        Gen3EventList events;
        events.value(10, kMode, bytes, c.size, c.placement);
        EXPECT_EQ(block(events), (Lines{"stream(@10,p2,1)"}));
        expectCurve(3);
    }
    // The pin still takes a value of the right size.
    Gen3EventList events;
    events.value(0, kMode, bytes, 4, Placement::Extra);
    block(events);
    expectCurve(5);
}

TEST_F(TrigShaper, StaticInputIsAConstantThatSleepsAfterOneBlock) {
    // Input static at 0: the output is declared static and holds the curve's value at 0.
    const float atZero[kModes] = {0.03125f, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0.6f, 0, 0};
    for (int mode = 0; mode < kModes; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        reopen();
        instance_->fill(kIn, 0.0f);
        EXPECT_EQ(start(mode, false), (Lines{"stream(@0,p2,1)", "stream(@0,p2,0)", "sleep"}));
        EXPECT_EQ(out(), std::vector<float>(kBlock, atZero[mode]));
        EXPECT_EQ(block(), (Lines{"sleep"}));
        EXPECT_EQ(written(), 0);
    }
}

TEST_F(TrigShaper, StreamingStopRunsOneMoreBlockThenSleeps) {
    rampInput(-1.0f, 1.0f);
    EXPECT_EQ(start(1), (Lines{"stream(@0,p2,1)", "stream(@0,p2,1)"}));
    EXPECT_EQ(block(), Lines{});
    expectCurve(1);

    // A new constant from 16 on: one block size of samples (48 + 16), then sleep.
    instance_->fill(kIn, 0.5f);
    Gen3EventList stop;
    stop.streamingStop(16, kIn);
    EXPECT_EQ(block(stop), (Lines{"stream(@16,p2,0)"}));
    EXPECT_EQ(written(), kBlock);
    EXPECT_EQ(block(), (Lines{"sleep"}));
    EXPECT_EQ(written(), 16);
    expectCurve(1, 0, 16);
    EXPECT_EQ(block(), (Lines{"sleep"}));
    EXPECT_EQ(written(), 0);

    // Streaming again at 8. The stretch before the event, which ends before the block
    // does, is shaped too even though the countdown has run out.
    rampInput(-1.0f, 1.0f);
    Gen3EventList wake;
    wake.streamingStart(8, kIn);
    EXPECT_EQ(block(wake), (Lines{"stream(@8,p2,1)"}));
    EXPECT_EQ(written(), kBlock);
    expectCurve(1);
    EXPECT_EQ(block(), Lines{});
    EXPECT_EQ(written(), kBlock);
}

TEST_F(TrigShaper, ModeChangeWhileAsleepWritesTheNewConstantForOneBlock) {
    instance_->fill(kIn, 0.5f);
    start(3, false);
    EXPECT_EQ(block(), (Lines{"sleep"}));
    // A new mode at 10: stretches before an event still run the old curve; from 10 on the
    // new one runs for one block size (54 + 10), then the instance sleeps again.
    EXPECT_EQ(setMode(10, 6), (Lines{"stream(@10,p2,0)"}));
    EXPECT_EQ(written(), kBlock);
    expectCurve(3, 0, 10);
    expectCurve(6, 10, kBlock);
    EXPECT_EQ(block(), (Lines{"sleep"}));
    EXPECT_EQ(written(), 10);
    expectCurve(6, 0, 10);
    EXPECT_EQ(block(), (Lines{"sleep"}));
}

TEST_F(TrigShaper, SecondInputPlaysNoPart) {
    rampInput(-1.0f, 1.0f);
    instance_->fill(kIn2, 123.0f);
    start(2);
    expectCurve(2);
    // Streaming or static, whatever it holds, the second input changes neither the samples
    // nor the output's state.
    Gen3EventList in2Streams;
    in2Streams.streamingStart(5, kIn2);
    EXPECT_EQ(block(in2Streams), (Lines{"stream(@5,p2,1)"}));
    expectCurve(2);
    instance_->fill(kIn2, -7.0f);
    EXPECT_EQ(block(), Lines{});
    expectCurve(2);
    // With it still streaming, a static main input lets the instance sleep all the same.
    Gen3EventList stop;
    stop.streamingStop(0, kIn);
    EXPECT_EQ(block(stop), (Lines{"stream(@0,p2,0)", "sleep"}));
    expectCurve(2);
    EXPECT_EQ(block(), (Lines{"sleep"}));
    Gen3EventList in2Stops;
    in2Stops.streamingStop(0, kIn2);
    EXPECT_EQ(block(in2Stops), (Lines{"stream(@0,p2,0)", "sleep"}));
    expectCurve(2);
}

// The registration text installed beside the library must describe what the library binds.
TEST(TrigShaperLibrary, RegistrationTextAndIdentity) {
    std::string path = QN_TRIG_SHAPER_PATH;
    path = path.substr(0, path.find_last_of('/') + 1) + "JaDs.xml";
    std::ifstream file(path);
    ASSERT_TRUE(file) << path;
    std::stringstream text;
    text << file.rdbuf();
    const std::string xml = text.str();

    EXPECT_NE(xml.find("<Plugin id=\"My JA DS\""), std::string::npos);
    const std::regex pinRe(
        "<Pin id=\"(\\d+)\" name=\"[^\"]+\" direction=\"(in|out)\" "
        "datatype=\"(float|int)\"[^>]*/>");
    std::string pins;
    for (std::sregex_iterator it(xml.begin(), xml.end(), pinRe), end; it != end; ++it)
        pins += (*it)[1].str() + (*it)[2].str() + (*it)[3].str() + " ";
    EXPECT_EQ(pins, "0infloat 1infloat 2outfloat 3inint ");

    // The mode pin lists the 13 curves as label=value, 0 to 12, and defaults to one of them.
    std::smatch mode;
    ASSERT_TRUE(std::regex_search(
        xml, mode, std::regex("<Pin id=\"3\"[^>]* default=\"(\\d+)\" metadata=\"([^\"]+)\"")));
    EXPECT_LT(std::stoi(mode[1].str()), kModes);
    const std::string list = mode[2].str();
    const std::regex itemRe("([^,=]+)=(\\d+)");
    int next = 0;
    for (std::sregex_iterator it(list.begin(), list.end(), itemRe), end; it != end; ++it)
        EXPECT_EQ(std::stoi((*it)[2].str()), next++) << (*it)[1].str();
    EXPECT_EQ(next, kModes);

    auto plugin = gen3test::loadPlugin(QN_TRIG_SHAPER_PATH);
    ASSERT_TRUE(plugin);
    const qn::host::Gen3SdkInformation info = plugin->sdkInformation();
    EXPECT_EQ(info.revision, 30200);
    EXPECT_TRUE(info.compiler == u"MS Compiler V1600");
    EXPECT_TRUE(plugin->createInstance(u"My JA DS", kBlock));
}

}  // namespace
