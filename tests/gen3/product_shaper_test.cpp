// KW SDA, the product shaper, through the built library: its 23 curves bit for bit and
// at their published figures, curve selection by the mode pin, the output's streaming
// state, sleeping, its registration text, and the checks build's stop on a mis-sized
// mode value.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// These ids have to agree with the registration text, which the identity test below reads: two
// audio inputs, one audio output and an integer mode.
constexpr int32_t kA = 0, kB = 1, kOut = 2, kMode = 3;
// Also the capacity of the tables below: each row of kFactors, kBeyond and figures takes one
// sample position, so none may hold more than 64 rows.
constexpr int32_t kBlock = 64;
constexpr int kCurves = 23;
// Marks output positions that the routine left alone. written() counts the values that differ from
// it, so its count holds as long as a curve does not itself give exactly -99.
constexpr float kUnwritten = -99.0f;

// ---- Reference: the curves with the module's arithmetic, operation for operation -------

namespace ref {

// The operand order decides the NaN case. With x = NaN, hi < x is false and m stays NaN; lo < m is
// false too, so lo comes back. Writing the first test as x < hi ? x : hi would return hi instead.
float clamp(float x, float lo, float hi) {
    const float m = hi < x ? hi : x;
    return lo < m ? m : lo;
}
// Instantiated with float for most uses and with double for curve 16. The constants are float
// literals widened to T, so the double version keeps their single-precision rounding. At x = 1,
// num is about -1713.31 and den about 7187.87, which gives 0.7616.
template <typename T>
T tanhRational(T x) {
    const T s = x * x;
    const T num = s * (s * (T(-0.9643749f) * s - T(99.22593f)) - T(1613.119f));
    const T den = s * (s * (s + T(112.74474f)) + T(2233.772f)) + T(4840.357f);
    return x * (T(1) + num / den);
}
// At x = 1 this is 152839 / 200683 = 0.76159, the tanh of 1 to five decimals.
float tanhPade7(float x) {
    const float s = x * x;
    const float num = x * (((s + 378.0f) * s + 17325.0f) * s + 135135.0f);
    return num / (((28.0f * s + 3150.0f) * s + 62370.0f) * s + 135135.0f);
}
// The denominator is the numerator with the odd powers negated, so the value at -x is the
// reciprocal of the value at x. At x = 1 it is 2721 / 1001 = 2.71828.
float expPade4(float x) {
    const float x2 = x * x, x3 = x2 * x, x4 = x2 * x2;
    const float num = 1680.0f + 840.0f * x + 180.0f * x2 + 20.0f * x3 + x4;
    return num / (1680.0f - 840.0f * x + 180.0f * x2 - 20.0f * x3 + x4);
}
// At x = 1 this is 160 / 204 = 0.7843, slightly below the true arctangent 0.7854.
float atanRational(float x) {
    const float s = x * x;
    return x * (55.0f * s + 105.0f) / (s * (9.0f * s + 90.0f) + 105.0f);
}
// The denominator has positive coefficients and even powers alone, so it cannot reach zero. At x =
// 1 the quotient is 0.84147, the sine of 1.
float sinPade(float x) {
    const float s = x * x, s2 = s * s, s3 = s2 * s;
    const float num = 42.0f * x * (12671.0f * s2 - 567120.0f * s + 4363920.0f);
    return num / (1331.0f * s3 + 126210.0f * s2 + 6728400.0f * s + 183284640.0f);
}

// Takes the product of the two inputs, already rounded to float. Since float arithmetic is not
// associative, an algebraically equal rewrite of a case can change the last bit and fail the bit
// comparison, so keep the grouping and the order of operations.
float curve(int mode, float t) {
    switch (mode) {
        case 0:
            return t * (0.96f + 0.0617f * t);
        case 1:
            return t + t * t * (0.0886f - 0.183f * t);
        // The signed y is used where an odd curve would need its magnitude, so the two sides
        // differ: t = 1 gives 0.6669 and t = -2 gives -0.9098.
        case 2: {
            const float y = t * (1.2732395f + 0.40528473f * t);
            return y + 0.225f * y * (-1.0f - y);
        }
        // No clamp limits this one, and the fifth power takes over for large t: at t = 10 the
        // terms are 10 - 333.44 + 7971.6, about 7648.2.
        case 3: {
            const float t3 = t * t * t, t5 = t3 * t * t;
            return t - 0.33344f * t3 + 0.079716004f * t5;
        }
        case 4:
            return tanhRational(t);
        case 5:
            return tanhPade7(t);
        case 6:
            // For large t this grows like t / 9 and does not level off as tanh does.
            return t * (t * t + 27.0f) / (9.0f * (t * t) + 27.0f);
        case 7:
            // Rises to about 1.002 near t = 2.07, the square root of 4.29, and falls back toward 0
            // beyond it.
            return 4.15f * t / (t * t + 4.29f);
        // Taking the magnitude for q keeps the curve odd. For t = 1, a = 2 and q = 16, so the
        // result is 32 / 44 = 0.7273; a * q over a * q + 12 stays below 1.
        case 8: {
            const float x = 2.0f * t, a = std::fabs(x), q = a * (a + 3.0f) + 6.0f;
            return x * q / (a * q + 12.0f);
        }
        case 9:
            return atanRational(t);
        case 10: {
            const float s = t * t;
            const float num = (-0.24808502f - 0.015574516f * s) * s - 0.000012844435f;
            return t * (1.0f + num / (0.48271435f * s + 0.7459398f));
        }
        case 11: {
            static_assert(0.3333333f == 0.3333333134651184f, "the float just below 1/3");
            // The bounds lie where the slope of 1.5c - 0.5c^3 reaches zero, so the curve joins its
            // flat parts smoothly, at 1 and -1.
            const float c = clamp(t, -1.0f, 1.0f);
            return 1.5f * c * (1.0f - 0.3333333f * c * c);
        }
        case 12: {
            // A polynomial in c squared, evaluated from the highest power down and multiplied by c
            // at the end, which makes the curve odd. At c = 1 the sum is 0.8938.
            const float c = clamp(t, -1.05f, 1.05f), s = c * c;
            float p = 0.0016081239f - s * (0.002554909f + 0.0018050488f * s);
            p = 0.011097868f + s * p;
            p = 0.013410515f + s * p;
            p = -0.015153107f + s * p;
            p = -0.074358135f + s * p;
            p = -0.08198916f + s * p;
            p = 0.1490712f + s * p;
            p = 0.8944272f + s * p;
            return c * p;
        }
        case 13: {
            const float c = clamp(t, -1.95f, 1.95f);
            // d is e^c - e^-c, twice the hyperbolic sine of c, and (g - 1) / (g + 1) with g = e^d
            // is tanh(d / 2). Together that approximates tanh(sinh(c)). The clamp holds d to about
            // 6.9 either way, within reach of the rational exponential.
            const float e = expPade4(c), d = e - 1.0f / e, g = expPade4(d);
            return (g - 1.0f) / (g + 1.0f);
        }
        case 14: {
            const float u = tanhPade7(1.9f * t);
            return 0.6f * u * (0.87266463f + 0.6981317f * u * u);
        }
        case 15:
            return t / std::sqrt(t * t + 1.0f);
        case 16: {
            // Double precision is needed because two large, nearly equal numbers are subtracted:
            // for x = 2e-05 both reciprocals are near 50000 and their difference is about 6.7e-06,
            // which float would lose.
            const double x = 2.0 * double(t);
            // The bound is the float 1e-07 widened, which is slightly above the double 1e-07. With
            // t = 5e-08f, x equals it exactly and the guard returns 0; against the double constant
            // x would pass. The negated comparison also sends NaN to 0.
            if (!(std::fabs(x) > double(1e-07f))) return 0.0f;
            // The factor is the single-precision 1.47, widened like the other constants.
            return float(double(1.47f) * (1.0 / tanhRational(x) - 1.0 / x));
        }
        case 17:
            return atanRational(2.0f * tanhRational(0.55f * t));
        case 18: {
            // At c = 0, p and d are 1 and -1 and q is 0, so the numerator vanishes and the curve
            // passes through 0.
            const float c = clamp(t, -1.25f, 1.25f);
            const float q = sinPade(c), d = (c - 1.0f) * (c - 1.0f) * (c - 1.0f), p = 1.0f + c;
            return 0.5f * (p + d + 0.453f * q) / (p - d + 0.96f * q);
        }
        case 19: {
            // The lower bound keeps c + 1 at 0.05 or more, so neither the square root nor the
            // division breaks down. There v is about -4.86 and the result -1.2003.
            const float c = clamp(t, -0.95f, 2.6f);
            const float v = -1.4f * (1.0f / std::sqrt(c + 1.0f) - 1.0f);
            return 1.2f * tanhRational(v);
        }
        case 20: {
            // Two nested polynomials: q is built in u, then used as the last coefficient of the
            // one in w. The leading factor u makes t = 0 give 0.
            const float u = tanhRational(1.3f * t), w = 0.1998f * (u * u * u);
            float q = 0.035714287f - 0.004166667f * u;
            q = -0.1298077f + u * q;
            q = 0.25f + u * q;
            q = -0.24431817f + u * q;
            q = 0.05f + u * q;
            q = 0.104166664f + u * q;
            return u * (1.0f + w * (-0.3312222f + w * (0.2f + w * (-0.14285715f + w * q))));
        }
        case 21: {
            float u = 1.0f - 0.15f * t;
            // Four squarings raise u to the 16th power. At t = 0, u is 1 and the result is 1.75 *
            // (0.5 - 0.5) = 0. At t = 1, 0.85^16 is about 0.0743, which gives 0.7540. An infinite
            // u makes the quotient 0 and the result -0.875.
            for (int i = 0; i < 4; ++i) u = u * u;
            return 1.75f * (1.0f / (1.0f + u) - 0.5f);
        }
        case 22: {
            // Without the clamp the subtracted term, which grows with the sixth power of c, would
            // turn the radicand negative: at c = 10 it would be 101 + 75.4 - 428.7. At the bounds
            // it stays clearly positive.
            const float c = clamp(t, -3.74f, 3.74f), s = c * c, w = 0.0754f * c * s;
            return c / std::sqrt(s + 1.0f + w - 0.0754f * w * w);
        }
    }
    // Reached for a mode without a case, so a curve added to the tests but not here does not pass
    // as an ordinary number.
    return NAN;
}

}  // namespace ref

// Stricter than ==, which takes 0 and -0 as equal, and also defined for NaN, which == reports as
// different from itself.
bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string curveName(int mode) {
    return "curve " + std::to_string(mode);
}

class ProductShaper : public testing::Test {
protected:
    // Just the audio pins are listed for opening; the mode reaches the module as value events. The
    // streaming table test calls this again to get a new instance for each row.
    void SetUp() override {
        plugin_ = gen3test::loadPlugin(QN_PRODUCT_SHAPER_PATH);
        ASSERT_TRUE(plugin_);
        std::string error;
        instance_ = plugin_->openInstance(u"KW SDA", {kA, kB, kOut}, kBlock, 48000.0f, &error);
        ASSERT_TRUE(instance_) << error;
    }

    // One block with the output pre-set to a marker; returns the host calls.
    Lines block(Gen3EventList& events) {
        // Must come before process: otherwise samples left from the previous block would pass as
        // written by this one.
        instance_->fill(kOut, kUnwritten);
        instance_->process(kBlock, events);
        return gen3test::take(*instance_);
    }
    // A block without events shows whether the state set earlier holds, and whether the module
    // sleeps or makes host calls unasked.
    Lines block() {
        Gen3EventList none;
        return block(none);
    }
    std::vector<float> out() const { return instance_->read(kOut, kBlock); }
    // Output positions the last block wrote.
    int written() const {
        const std::vector<float> y = out();
        return int(std::count_if(y.begin(), y.end(), [](float v) { return v != kUnwritten; }));
    }
    // Graph start, both inputs streaming, the given curve: every sample is shaped.
    void startStreaming(int mode) {
        Gen3EventList start;
        // The events share time stamp 0, so they take effect together before the first sample. The
        // host calls of this block are dropped; tests that check them build their own start list.
        start.graphStart(0).streamingStart(0, kA).streamingStart(0, kB).valueInt32(0, kMode, mode);
        block(start);
    }
    // Fails the test at the first sample that differs from the curve of the inputs.
    void expectCurve(int mode, int from, int to) {
        // Reads the inputs back from the instance, so the buffers must still hold what the block
        // was processed with. The range includes from and excludes to.
        const std::vector<float> a = instance_->read(kA, kBlock), b = instance_->read(kB, kBlock);
        const std::vector<float> y = out();
        for (int i = from; i < to; ++i) {
            const float expected = ref::curve(mode, a[i] * b[i]);
            // ASSERT leaves this helper but not the test that called it, which goes on with its
            // next step.
            ASSERT_TRUE(sameBits(y[i], expected))
                << curveName(mode) << ", sample " << i << ": " << y[i] << " vs " << expected;
        }
    }

    std::shared_ptr<qn::host::Gen3Plugin> plugin_;
    std::unique_ptr<Gen3Instance> instance_;
};

// The step is in radians per sample; 0.11, for example, runs through slightly more than one period
// in a block.
std::vector<float> sine(float step) {
    std::vector<float> v(kBlock);
    for (int i = 0; i < kBlock; ++i) v[i] = std::sin(step * i);  // 0 at position 0
    return v;
}

// ---- Curves ---------------------------------------------------------------------------

struct Factors {
    // The curves see the product alone, so -4 and 0.5 test t = -2 and put the module's
    // multiplication under test as well.
    float a, b;
};

// Products across every curve's regions: zero and the guard of curve 16, the published
// points 1 and -2, both sides of each clamp, the peak of curve 21, large products.
const Factors kFactors[] = {
    {2.0f, 0.5f},    {-4.0f, 0.5f},  {0.0f, 3.0f},    {-0.0f, 1.0f},        {5e-08f, 1.0f},
    {-1.0f, 5e-08f}, {6e-08f, 1.0f}, {1e-05f, 1.0f},  {0.001f, -1.0f},      {0.1f, 1.0f},
    {-0.3f, 1.0f},   {0.25f, 2.0f},  {0.999f, 1.0f},  {1.001f, 1.0f},       {-1.0f, 1.0f},
    {-1.049f, 1.0f}, {1.06f, 1.0f},  {-0.94f, 1.0f},  {-0.96f, 1.0f},       {-1.24f, 1.0f},
    {1.26f, 1.0f},   {1.94f, 1.0f},  {-1.96f, 1.0f},  {2.59f, 1.0f},        {2.61f, 1.0f},
    {3.73f, 1.0f},   {-3.75f, 1.0f}, {3.0f, 1.5f},    {1.0f / 0.15f, 1.0f}, {10.0f, 1.0f},
    {-5.0f, 2.0f},   {100.0f, 1.0f}, {-100.0f, 1.0f}, {1000.0f, 1.0f},      {-3e4f, 1.0f},
    {0.7f, -0.7f},   {1.5f, -1.5f},  {0.37f, 0.81f},  {-2.2f, -0.9f},       {6.0f, 0.75f},
};

TEST_F(ProductShaper, EveryCurveMatchesItsArithmeticBitForBit) {
    std::vector<float> a(kBlock, 0.0f), b(kBlock, 0.0f);
    // The 40 pairs take the first positions; the rest stay 0 times 0 and are compared too.
    for (size_t i = 0; i < std::size(kFactors); ++i) {
        a[i] = kFactors[i].a;
        b[i] = kFactors[i].b;
    }
    instance_->write(kA, a);
    instance_->write(kB, b);
    startStreaming(0);
    expectCurve(0, 0, kBlock);
    // Position 2 holds the pair 0 and 3, so pairs may not be inserted before it in kFactors.
    // EXPECT_EQ also accepts -0 here; expectCurve has already compared the bits.
    EXPECT_EQ(out()[2], 0.0f) << "curve 0 maps 0 to 0";
    // Switches by mode value alone on the running instance, so this also covers the change from
    // each curve to the next.
    for (int mode = 1; mode < kCurves; ++mode) {
        Gen3EventList change;
        change.valueInt32(0, kMode, mode);
        // Every pin change re-announces the output's state.
        EXPECT_EQ(block(change), Lines{"stream(@0,p2,1)"}) << curveName(mode);
        expectCurve(mode, 0, kBlock);
        EXPECT_EQ(out()[2], 0.0f) << curveName(mode) << " maps 0 to 0";
    }
}

// Stretches of every length a register's rest can have (events split the block): each
// sample still gets its curve's bits, and no stretch writes past its end.
const std::vector<int32_t> kStretchSplits[] = {
    {15, 1, 7, 9, 5, 11, 16},
    {31, 17, 13, 3},
    {2, 4, 6, 8, 10, 12, 14, 8},
};

TEST_F(ProductShaper, StretchesOfAnyLengthGiveEveryCurveBitForBit) {
    std::vector<float> a(kBlock), b(kBlock);
    for (int32_t i = 0; i < kBlock; ++i) {
        a[size_t(i)] = kFactors[size_t(i) % std::size(kFactors)].a;
        b[size_t(i)] = kFactors[size_t(i) % std::size(kFactors)].b;
    }
    instance_->write(kA, a);
    instance_->write(kB, b);
    startStreaming(0);
    for (int mode = 0; mode < kCurves; ++mode) {
        for (const auto& lengths : kStretchSplits) {
            // The mode again at each split: a pin change that starts a new stretch.
            Gen3EventList events;
            int32_t at = 0;
            for (int32_t length : lengths) {
                events.valueInt32(at, kMode, mode);
                at += length;
            }
            ASSERT_EQ(at, kBlock);
            block(events);
            expectCurve(mode, 0, kBlock);
        }
    }
}

// Products no range holds. clamp is max(lo, min(x, hi)) with the minimum first, so a NaN
// product (NaN itself, or 0 times infinity) falls to lo and infinities go to their side.
struct Beyond {
    // toHigh tells which bound the product must end at. 3e38 times 3e38 exceeds the float maximum
    // of about 3.4e38, so finite inputs yield an infinite product too.
    float a, b;
    bool toHigh;
};
const Beyond kBeyond[] = {
    {NAN, 1.0f, false},     {-NAN, 1.0f, false},      {0.0f, INFINITY, false},
    {INFINITY, 1.0f, true}, {-INFINITY, 1.0f, false}, {INFINITY, -1.0f, false},
    {3e38f, 3e38f, true},   {-3e38f, 3e38f, false},   {NAN, 0.0f, false},
};

struct ClampedCurve {
    int mode;
    float lo, hi;
};
// Repeats the bounds written in ref::curve; a change to one must be made in the other, or the
// expected values are taken at the wrong point.
const ClampedCurve kClamped[] = {{11, -1.0f, 1.0f},   {12, -1.05f, 1.05f}, {13, -1.95f, 1.95f},
                                 {18, -1.25f, 1.25f}, {19, -0.95f, 2.6f},  {22, -3.74f, 3.74f}};

TEST_F(ProductShaper, ClampedCurvesTakeNaNToTheLowerBoundAndInfinitiesToTheirSide) {
    // Positions after the table get 0.5 times 0.5, an ordinary product, and are not checked.
    std::vector<float> a(kBlock, 0.5f), b(kBlock, 0.5f);
    for (size_t i = 0; i < std::size(kBeyond); ++i) {
        a[i] = kBeyond[i].a;
        b[i] = kBeyond[i].b;
    }
    instance_->write(kA, a);
    instance_->write(kB, b);
    startStreaming(kClamped[0].mode);
    for (const ClampedCurve& c : kClamped) {
        Gen3EventList change;
        change.valueInt32(0, kMode, c.mode);
        block(change);
        const std::vector<float> y = out();
        for (size_t i = 0; i < std::size(kBeyond); ++i) {
            // Evaluates the reference at the bound itself, a finite input, so the expectation does
            // not depend on how the reference handles NaN or infinity.
            const float expected = ref::curve(c.mode, kBeyond[i].toHigh ? c.hi : c.lo);
            EXPECT_TRUE(sameBits(y[i], expected)) << curveName(c.mode) << ", A " << a[i] << " B "
                                                  << b[i] << ": " << y[i] << " vs " << expected;
        }
    }
}

struct Published {
    int mode;
    // Results for t = 1 and t = -2. Having both signs shows the asymmetric curves: curve 1 gives
    // 0.9056 on one side and -0.1816 on the other.
    float at1, atMinus2;
};

// To four decimals; the last digit may differ with the intermediate precision.
const Published kPublished[] = {
    {0, 1.0217f, -1.6732f},  {1, 0.9056f, -0.1816f},  {2, 0.6669f, -0.9098f},
    {3, 0.7463f, -1.8834f},  {4, 0.7616f, -0.9642f},  {5, 0.7616f, -0.9640f},
    {6, 0.7778f, -0.9841f},  {7, 0.7845f, -1.0012f},  {8, 0.7273f, -0.9189f},
    {9, 0.7843f, -1.0673f},  {10, 0.7854f, -1.0724f}, {11, 1.0000f, -1.0000f},
    {12, 0.8938f, -0.9157f}, {13, 0.8259f, -0.9881f}, {14, 0.8669f, -0.9407f},
    {15, 0.7071f, -0.8944f}, {16, 0.7896f, -1.1031f}, {17, 0.7848f, -0.9975f},
    {18, 0.4240f, -0.5900f}, {19, 0.4662f, -1.2003f}, {20, 0.8279f, -1.0602f},
    {21, 0.7540f, -0.8491f}, {22, 0.6942f, -0.9568f},
};

TEST_F(ProductShaper, CurvesGiveTheirPublishedFigures) {
    // A = 2, B = 0.5 gives t = 1; A = -4, B = 0.5 gives t = -2.
    instance_->write(kA, {2.0f, -4.0f});
    instance_->write(kB, {0.5f, 0.5f});
    // Graph start and the two streaming starts are sent once, with the first row; the later rows
    // change the mode alone.
    bool started = false;
    for (const Published& p : kPublished) {
        if (!started) {
            startStreaming(p.mode);
            started = true;
        } else {
            Gen3EventList change;
            change.valueInt32(0, kMode, p.mode);
            block(change);
        }
        // The tolerance admits a fourth decimal that is off by one, 0.0001, but not by two.
        EXPECT_NEAR(out()[0], p.at1, 1.2e-4f) << curveName(p.mode) << " at 1";
        EXPECT_NEAR(out()[1], p.atMinus2, 1.2e-4f) << curveName(p.mode) << " at -2";
    }
}

struct Figure {
    int mode;
    // t is the product wanted at this row's sample position; the test gets it by multiplying by 1.
    float t, expected, tolerance;  // tolerance 0: exactly
    const char* what;
};

TEST_F(ProductShaper, CurvesAtTheirLimitsAndWhatTheyApproximate) {
    // Uses the library tanh and double constants, so it checks curve 16 against the function
    // itself and not against the rational form that ref::curve shares.
    const auto langevin = [](double t) {
        const double x = 2.0 * t;
        return float(1.47 * (1.0 / std::tanh(x) - 1.0 / x));
    };
    // Two groups of tolerance 0 rest on exact float results. For curve 21 at 1e4, u is -1499 and
    // its 16th power, near 1e51, overflows to infinity, leaving 1.75 * -0.5 = -0.875. For curve
    // 16, both signs of 5e-08 land on the guard's bound.
    const Figure figures[] = {
        {16, 0.0f, 0.0f, 0.0f, "Langevin guard at 0"},
        {16, 5e-08f, 0.0f, 0.0f, "Langevin guard at |x| = 1e-07"},
        {16, -5e-08f, 0.0f, 0.0f, "Langevin guard at |x| = 1e-07, negative"},
        {16, 1e-05f, langevin(1e-05), 1e-08f, "Langevin small-signal slope"},
        {16, 0.001f, langevin(0.001), 1e-06f, "Langevin small-signal slope"},
        {16, 0.05f, langevin(0.05), 2e-05f, "Langevin"},
        {19, -0.95f, -1.2003f, 1e-04f, "lower clamp"},
        {19, -50.0f, -1.2003f, 1e-04f, "lower clamp"},
        {19, 2.6f, 0.6958f, 1e-04f, "upper clamp"},
        {19, 50.0f, 0.6958f, 1e-04f, "upper clamp"},
        {21, 1.0f / 0.15f, 0.875f, 1e-06f, "peak at u = 0"},
        {21, 60.0f, -0.8749f, 1e-03f, "falls toward -0.875"},
        {21, -60.0f, -0.8749f, 1e-03f, "falls toward -0.875"},
        {21, 1e4f, -0.875f, 0.0f, "u^16 overflows"},
        {21, -1e4f, -0.875f, 0.0f, "u^16 overflows"},
        {3, 10.0f, 7648.2f, 0.1f, "unbounded"},
        {4, 0.5f, std::tanh(0.5f), 2e-05f, "tanh"},
        {5, 0.5f, std::tanh(0.5f), 1e-06f, "tanh"},
        {6, 0.5f, std::tanh(0.5f), 5e-03f, "tanh"},
        {9, 0.5f, std::atan(0.5f), 1e-04f, "atan"},
        {10, 0.5f, std::atan(0.5f), 1e-04f, "atan"},
        {11, 1.0f, 1.0f, 0.0f, "cubic soft clip top"},
        {11, -7.0f, -1.0f, 0.0f, "cubic soft clip bottom"},
        {13, 0.5f, std::tanh(std::sinh(0.5f)), 1e-04f, "tanh(sinh)"},
        {15, 3.0f, 3.0f / std::sqrt(10.0f), 1e-07f, "x / sqrt(x^2 + 1)"},
        {22, 40.0f, ref::curve(22, 3.74f), 0.0f, "upper clamp"},
    };
    std::vector<float> a(kBlock, 0.0f), b(kBlock, 1.0f);
    for (size_t i = 0; i < std::size(figures); ++i) a[i] = figures[i].t;
    instance_->write(kA, a);
    instance_->write(kB, b);
    // -1 means that nothing has been started yet. Rows of one mode stand together, so a change
    // event is sent just where the mode differs from the previous row.
    int current = -1;
    for (size_t i = 0; i < std::size(figures); ++i) {
        const Figure& f = figures[i];
        if (current < 0) {
            startStreaming(f.mode);
        } else if (current != f.mode) {
            Gen3EventList change;
            change.valueInt32(0, kMode, f.mode);
            block(change);
        }
        current = f.mode;
        // Row i is read at sample i. The whole block goes through the row's curve, but the other
        // positions belong to other rows.
        const float y = out()[i];
        SCOPED_TRACE(curveName(f.mode) + ", t = " + std::to_string(f.t) + ": " + f.what);
        // An exact expectation needs its own branch for the intent to show: these values must
        // match and not merely come close.
        if (f.tolerance == 0.0f) {
            EXPECT_EQ(y, f.expected);
        } else {
            EXPECT_NEAR(y, f.expected, f.tolerance);
        }
    }
}

// ---- Curve selection ------------------------------------------------------------------

TEST_F(ProductShaper, ACurveChangeTakesEffectAtItsTimeStamp) {
    instance_->write(kA, sine(0.11f));
    instance_->fill(kB, 1.7f);
    startStreaming(4);
    Gen3EventList change;
    // Sample 20 is the first one with the new curve: 0 to 19 are compared with curve 4 and the
    // rest with curve 9.
    change.valueInt32(20, kMode, 9);
    EXPECT_EQ(block(change), Lines{"stream(@20,p2,1)"});
    expectCurve(4, 0, 20);
    expectCurve(9, 20, kBlock);
    // Without pin events there is no announcement, and the curve stays as it was.
    EXPECT_EQ(block(), Lines{});
    expectCurve(9, 0, kBlock);
}

TEST_F(ProductShaper, ModeValuesOutsideTheCurvesChangeNothing) {
    instance_->write(kA, sine(0.13f));
    instance_->fill(kB, 2.5f);
    const int32_t outside[] = {23, -1, 24, 1000, INT32_MAX, INT32_MIN};

    // Before any curve is chosen the output is a static zero, written for one block before
    // the instance sleeps: a batch without a mode value leaves the (unset) mode pin alone, and
    // an outside value chooses none.
    const std::vector<float> zeros(kBlock, 0.0f);
    Gen3EventList start;
    start.graphStart(0).streamingStart(0, kA).streamingStart(0, kB);
    EXPECT_EQ(block(start), (Lines{"stream(@0,p2,1)", "stream(@0,p2,0)", "sleep"}));
    EXPECT_EQ(out(), zeros);
    Gen3EventList outsideFirst;
    outsideFirst.valueInt32(0, kMode, 23);
    EXPECT_EQ(block(outsideFirst), (Lines{"stream(@0,p2,0)", "sleep"}));
    EXPECT_EQ(out(), zeros);

    Gen3EventList four;
    four.valueInt32(0, kMode, 4);
    EXPECT_EQ(block(four), Lines{"stream(@0,p2,1)"});
    expectCurve(4, 0, kBlock);
    for (int32_t mode : outside) {
        Gen3EventList change;
        change.valueInt32(10, kMode, mode);
        EXPECT_EQ(block(change), Lines{"stream(@10,p2,1)"}) << mode;
        expectCurve(4, 0, kBlock);
    }
    // The boundaries themselves are curves.
    Gen3EventList last;
    last.valueInt32(0, kMode, 22);
    block(last);
    expectCurve(22, 0, kBlock);
    Gen3EventList first;
    first.valueInt32(0, kMode, 0);
    block(first);
    expectCurve(0, 0, kBlock);
}

// ---- Streaming and sleep --------------------------------------------------------------

enum class In { Streaming, Static, StaticZero };

struct StreamingCase {
    // outputStreams is the expected result: true when at least one input streams and neither is a
    // static zero.
    In a, b;
    bool outputStreams;
};

std::string name(In in) {
    return in == In::Streaming ? "streaming" : in == In::Static ? "static 0.5" : "static 0";
}

TEST_F(ProductShaper, OutputStreamsUnlessAnInputIsAStaticZeroOrBothAreStatic) {
    const StreamingCase cases[] = {
        {In::Streaming, In::Streaming, true},    {In::Streaming, In::Static, true},
        {In::Streaming, In::StaticZero, false},  {In::Static, In::Streaming, true},
        {In::StaticZero, In::Streaming, false},  {In::Static, In::Static, false},
        {In::Static, In::StaticZero, false},     {In::StaticZero, In::Static, false},
        {In::StaticZero, In::StaticZero, false},
    };
    for (const StreamingCase& c : cases) {
        SCOPED_TRACE("A " + name(c.a) + ", B " + name(c.b));
        // Each row needs a new instance: streaming states and the chosen curve from the previous
        // row would otherwise carry over.
        SetUp();
        // Streaming inputs start at 0: only a static input's value counts as a zero.
        Gen3EventList start;
        // Streaming starts are appended below at the same time stamp 0, so the module sees the
        // mode and the inputs' states as one batch.
        start.graphStart(0).valueInt32(0, kMode, 4);
        const std::pair<int32_t, In> inputs[] = {{kA, c.a}, {kB, c.b}};
        for (const auto& [pin, kind] : inputs) {
            if (kind == In::Streaming) {
                instance_->write(pin, sine(pin == kA ? 0.3f : 0.17f));
                // Just the streaming inputs get an event. A static one has its value filled into
                // the buffer and stays in its initial state.
                start.streamingStart(0, pin);
            } else {
                instance_->fill(pin, kind == In::Static ? 0.5f : 0.0f);
            }
        }
        if (c.outputStreams) {
            // Two announcements: one from graph start and one from the pin changes that follow it.
            // Where the output is static, the second one carries 0 instead.
            EXPECT_EQ(block(start), (Lines{"stream(@0,p2,1)", "stream(@0,p2,1)"}));
            expectCurve(4, 0, kBlock);
            EXPECT_EQ(block(), Lines{});
            expectCurve(4, 0, kBlock);
        } else {
            // The routine still writes one block (zeros, or the constant), then sleep.
            EXPECT_EQ(block(start), (Lines{"stream(@0,p2,1)", "stream(@0,p2,0)", "sleep"}));
            expectCurve(4, 0, kBlock);
            const bool zero = c.a == In::StaticZero || c.b == In::StaticZero;
            // Two static inputs of 0.5 give t = 0.25. The float comparison takes -0 as 0, which
            // matters because a negative sine sample times 0 is -0.
            EXPECT_EQ(out(), std::vector<float>(kBlock, zero ? 0.0f : ref::curve(4, 0.25f)));
            EXPECT_EQ(block(), Lines{"sleep"});
            // The markers survive the whole block, so the sleeping module leaves the output buffer
            // as it is.
            EXPECT_EQ(written(), 0);
        }
    }
}

TEST_F(ProductShaper, StaticZeroUnderAStreamingInputWritesOneBlockOfZerosThenSleeps) {
    instance_->write(kA, sine(0.21f));
    instance_->write(kB, sine(0.05f));
    startStreaming(13);
    // B settles at 0 from position 16 while A goes on streaming: the output stops there
    // and the routine runs one block size more (48 + 16 samples), writing the zeros.
    std::vector<float> b = sine(0.05f);
    // The buffer turns constant at the same position as the stop event below, so the data agrees
    // with the announced state.
    std::fill(b.begin() + 16, b.end(), 0.0f);
    instance_->write(kB, b);
    Gen3EventList stop;
    stop.streamingStop(16, kB);
    // No "sleep" yet: 48 of the 64 samples to be written fit in this block, and 16 remain for the
    // next.
    EXPECT_EQ(block(stop), (Lines{"stream(@16,p2,0)"}));
    expectCurve(13, 0, kBlock);
    const std::vector<float> y = out();
    EXPECT_EQ(std::vector<float>(y.begin() + 16, y.end()), std::vector<float>(kBlock - 16, 0.0f));

    // B has to read as 0 from the start of the next block, since the remaining 16 samples are
    // still computed from the inputs.
    instance_->fill(kB, 0.0f);
    EXPECT_EQ(block(), (Lines{"sleep"}));
    EXPECT_EQ(written(), 16);
    const std::vector<float> rest = out();
    EXPECT_EQ(std::vector<float>(rest.begin(), rest.begin() + 16), std::vector<float>(16, 0.0f));
    EXPECT_EQ(block(), (Lines{"sleep"}));
    EXPECT_EQ(written(), 0);

    // B moving again wakes it at once.
    instance_->write(kB, sine(0.05f));
    Gen3EventList wake;
    wake.streamingStart(8, kB);
    EXPECT_EQ(block(wake), (Lines{"stream(@8,p2,1)"}));
    // The 8 samples before the event stay unwritten; 56 follow the curve.
    EXPECT_EQ(written(), kBlock - 8);
    expectCurve(13, 8, kBlock);
    EXPECT_EQ(block(), Lines{});
    expectCurve(13, 0, kBlock);
}

TEST_F(ProductShaper, CurveAndStreamingChangesInOneBatchAreTakenTogether) {
    instance_->write(kA, sine(0.3f));
    instance_->write(kB, sine(0.2f));
    startStreaming(2);
    // At 20 both inputs settle (A at 0.5, B at 2) and curve 7 is chosen, in one batch:
    // the output stops there and the constant comes from curve 7.
    std::vector<float> a = sine(0.3f), b = sine(0.2f);
    std::fill(a.begin() + 20, a.end(), 0.5f);
    std::fill(b.begin() + 20, b.end(), 2.0f);
    instance_->write(kA, a);
    instance_->write(kB, b);
    Gen3EventList batch;
    // The mode value stands between the two stops on purpose. With one time stamp they form one
    // batch, so a single announcement is expected, with the final state.
    batch.streamingStop(20, kA).valueInt32(20, kMode, 7).streamingStop(20, kB);
    EXPECT_EQ(block(batch), (Lines{"stream(@20,p2,0)"}));
    expectCurve(2, 0, 20);
    // 0.5 times 2 gives t = 1 from sample 20 on, where curve 7 gives 0.7845. The old curve 2 would
    // give 0.6669.
    EXPECT_EQ(out()[20], ref::curve(7, 1.0f));
    EXPECT_EQ(out()[kBlock - 1], ref::curve(7, 1.0f));
    instance_->fill(kA, 0.5f);
    instance_->fill(kB, 2.0f);
    EXPECT_EQ(block(), (Lines{"sleep"}));
    // The stop at 20 left 44 samples in that block, so 64 - 44 = 20 are written here before
    // sleeping.
    EXPECT_EQ(written(), 20);
}

TEST_F(ProductShaper, SleepingOutputTakesNewConstantsAndCurvesForOneBlock) {
    instance_->fill(kA, 2.0f);
    instance_->fill(kB, 0.5f);
    Gen3EventList start;
    start.graphStart(0).valueInt32(0, kMode, 4);
    EXPECT_EQ(block(start), (Lines{"stream(@0,p2,1)", "stream(@0,p2,0)", "sleep"}));
    EXPECT_EQ(out(), std::vector<float>(kBlock, ref::curve(4, 1.0f)));
    EXPECT_NEAR(out()[0], 0.7616f, 1e-4f);
    EXPECT_EQ(block(), Lines{"sleep"});

    // A new constant on B: one more block with it, then sleep again.
    instance_->fill(kB, -1.0f);
    Gen3EventList level;
    // B was not streaming before either; the stop event is what tells the module about the new
    // constant. The product is now 2 times -1 = -2.
    level.streamingStop(0, kB);
    EXPECT_EQ(block(level), (Lines{"stream(@0,p2,0)", "sleep"}));
    EXPECT_EQ(out(), std::vector<float>(kBlock, ref::curve(4, -2.0f)));
    EXPECT_EQ(block(), Lines{"sleep"});
    EXPECT_EQ(written(), 0);

    // A new curve while asleep: chosen for waking, and written for one block size from
    // its time stamp (40 + 24 samples).
    Gen3EventList curve;
    curve.valueInt32(24, kMode, 19);
    EXPECT_EQ(block(curve), (Lines{"stream(@24,p2,0)"}));
    // Still asleep up to sample 24, so the first 24 positions keep the marker.
    EXPECT_EQ(written(), kBlock - 24);
    EXPECT_EQ(out()[kBlock - 1], ref::curve(19, -2.0f));
    EXPECT_EQ(block(), (Lines{"sleep"}));
    EXPECT_EQ(written(), 24);
    EXPECT_EQ(out()[0], ref::curve(19, -2.0f));

    // A streams: awake with curve 19.
    instance_->write(kA, sine(0.4f));
    Gen3EventList wake;
    // No mode value is sent here, so the result shows that the curve chosen during sleep is the
    // one used on waking.
    wake.streamingStart(0, kA);
    EXPECT_EQ(block(wake), (Lines{"stream(@0,p2,1)"}));
    expectCurve(19, 0, kBlock);
}

// ---- Identity and registration text ---------------------------------------------------

TEST(ProductShaperLibrary, IdentityAndRegistrationText) {
    auto plugin = gen3test::loadPlugin(QN_PRODUCT_SHAPER_PATH);
    ASSERT_TRUE(plugin);
    const qn::host::Gen3SdkInformation info = plugin->sdkInformation();
    EXPECT_EQ(info.revision, 30000);
    EXPECT_EQ(info.compiler, u"GCC Compiler V1002");
    int32_t result = 0;
    EXPECT_TRUE(plugin->createInstance(u"KW SDA", 32, 44100.0f, &result)) << result;
    EXPECT_FALSE(plugin->createInstance(u"KW SDA", 32, 44100.0f, &result, qnmp::MP_SUB_TYPE_GUI));
    EXPECT_EQ(result, qnmp::MP_UNSUPPORTED);

    // The text lies beside the library and describes the four pins as the module binds
    // them, with a label for each curve and a default that is a curve.
    const auto xmlPath = std::filesystem::path(QN_PRODUCT_SHAPER_PATH).parent_path() / "KW_SDA.xml";
    std::ifstream file(xmlPath);
    ASSERT_TRUE(file) << xmlPath;
    std::stringstream text;
    text << file.rdbuf();
    const std::string xml = text.str();
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
    EXPECT_NE(xml.find("<Plugin id=\"KW SDA\" "), std::string::npos);

    const std::regex pinRe(
        "<Pin id=\"(\\d+)\" name=\"[^\"]+\" direction=\"(in|out)\" "
        "datatype=\"(\\w+)\"( rate=\"audio\")?( default=\"([^\"]*)\")?");
    std::vector<std::string> pins;
    std::string modeDefault;
    for (std::sregex_iterator it(xml.begin(), xml.end(), pinRe), end; it != end; ++it) {
        pins.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() +
                       ((*it)[4].matched ? " audio" : "") + ((*it)[5].matched ? " default" : ""));
        if ((*it)[1] == "3") modeDefault = (*it)[6];
    }
    EXPECT_EQ(pins,
              (std::vector<std::string>{"0 in float audio default", "1 in float audio default",
                                        "2 out float audio", "3 in int default"}));
    ASSERT_FALSE(modeDefault.empty());
    EXPECT_GE(std::stoi(modeDefault), 0);
    EXPECT_LT(std::stoi(modeDefault), kCurves);

    std::smatch metadata;
    ASSERT_TRUE(std::regex_search(xml, metadata, std::regex("metadata=\"([^\"]*)\"")));
    std::vector<std::string> labels;
    std::stringstream list(metadata[1].str());
    for (std::string item; std::getline(list, item, ',');) labels.push_back(item);
    ASSERT_EQ(labels.size(), size_t(kCurves));
    for (int mode = 0; mode < kCurves; ++mode) {
        const std::string suffix = "=" + std::to_string(mode);
        const std::string& label = labels[mode];
        EXPECT_GT(label.size(), suffix.size() + 2) << label;
        EXPECT_EQ(label.substr(label.size() - suffix.size()), suffix) << label;
    }
    EXPECT_EQ(labels[5], "tanh Pade 7/6=5");
}

// ---- Checks build ---------------------------------------------------------------------

TEST(ProductShaperChecks, ModeValueOfTheWrongSizeStops) {
    // The threadsafe style runs the test program anew for the child process instead of continuing
    // from a fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto plugin = gen3test::loadPlugin(QN_PRODUCT_SHAPER_PATH);
    ASSERT_TRUE(plugin);
    std::string error;
    auto instance = plugin->openInstance(u"KW SDA", {kA, kB, kOut}, 32, 44100.0f, &error);
    ASSERT_TRUE(instance) << error;
    // The mode pin takes a 4-byte integer; these two are 2 and 8 bytes long, one too short and one
    // too long.
    const int16_t narrow = 5;
    const double wide = 5.0;
    Gen3EventList shortValue, longValue;
    shortValue.graphStart(0).value(3, kMode, &narrow, sizeof narrow);
    // The 8-byte value goes through extraData and the 2-byte one by the default placement.
    longValue.value(0, kMode, &wide, sizeof wide, Gen3EventList::Placement::Extra);
    const char* report =
        "mp_sdk_common.*size == sizeof\\(T\\) && \"check pin datatype matches XML\"";
    // The statement runs in a child process, so the instance here stays unprocessed and the second
    // check starts from the same state as the first.
    EXPECT_DEATH(instance->process(32, shortValue), report);
    EXPECT_DEATH(instance->process(32, longValue), report);
}

}  // namespace
