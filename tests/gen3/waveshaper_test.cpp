// MoxWaveshaper through the built library: its curve, bit for bit, and its streaming and
// sleep behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "trace.h"

using qn::host::Gen3EventList;
using qn::host::Gen3Instance;
using Lines = std::vector<std::string>;

namespace {

constexpr int32_t kSignal = 0, kShape = 1, kOut = 2;
constexpr int32_t kBlock = 64;
constexpr float kUnwritten = -99.0f;

// The curve with the module's roundings: k in float, the rest in double, in this order.
float reference(float x, float a) {
    volatile float twoA = 2.0f * a;
    volatile float oneMinusA = 1.0f - a;
    volatile float k = twoA / oneMinusA;
    volatile float X = 2.0f * x;
    volatile double numerator = (double(k) + 1.0) * double(X);
    volatile double product = double(k) * std::fabs(double(X));
    volatile double denominator = product + 1.0;
    volatile double quotient = numerator / denominator;
    return static_cast<float>(quotient * 0.5);
}

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class Waveshaper : public testing::Test {
protected:
    void SetUp() override {
        plugin_ = gen3test::loadPlugin(QN_WAVESHAPER_PATH);
        ASSERT_TRUE(plugin_);
        std::string error;
        instance_ = plugin_->openInstance(u"My MOX Waveshaper", {kSignal, kShape, kOut}, kBlock,
                                          48000.0f, &error);
        ASSERT_TRUE(instance_) << error;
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
    // Positions of the output that the last block wrote.
    int written() const {
        int n = 0;
        for (float v : out()) n += v != kUnwritten;
        return n;
    }

    std::shared_ptr<qn::host::Gen3Plugin> plugin_;
    std::unique_ptr<Gen3Instance> instance_;
};

struct CurveCase {
    float a, x, expected;  // NaN: undefined; 0 with x != 0: only the reference applies
};

TEST_F(Waveshaper, Curve) {
    const float nan = std::nanf("");
    const CurveCase cases[] = {
        {0.0f, 0.0f, 0.0f},          {0.0f, 0.3f, 0.3f},
        {0.0f, -0.7f, -0.7f},        {0.0f, 1.0f, 1.0f},
        {0.0f, -5.0f, -5.0f},        {0.5f, 0.25f, 0.375f},
        {0.5f, -0.25f, -0.375f},     {0.5f, 0.0f, 0.0f},
        {0.9f, 1.0f, 19.0f / 37.0f}, {0.9f, -1.0f, -19.0f / 37.0f},
        {1.0f, 0.0f, nan},           {1.0f, 0.5f, nan},
        {1.0f, -1.0f, nan},          {0.25f, 0.8f, 0.0f},
        {-0.5f, 0.2f, 0.0f},         {2.0f, 0.1f, 0.0f},
        {0.99f, 1e-3f, 0.0f},
    };
    std::vector<float> x, a;
    for (const CurveCase& c : cases) {
        a.push_back(c.a);
        x.push_back(c.x);
    }
    instance_->write(kSignal, x);
    instance_->write(kShape, a);
    Gen3EventList start;
    start.graphStart(0).streamingStart(0, kSignal);
    block(start);
    const std::vector<float> y = out();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const CurveCase& c = cases[i];
        SCOPED_TRACE("a=" + std::to_string(c.a) + " x=" + std::to_string(c.x));
        EXPECT_TRUE(sameBits(y[i], reference(c.x, c.a))) << y[i] << " vs " << reference(c.x, c.a);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(y[i]));
        } else if (c.expected != 0.0f || c.x == 0.0f) {
            EXPECT_NEAR(y[i], c.expected, 1e-6f);
        }
    }
    // The table's exact values.
    EXPECT_EQ(y[1], 0.3f);
    EXPECT_EQ(y[5], 0.375f);
    EXPECT_EQ(y[6], -0.375f);
}

// Stretches of every length a register's rest can have (events split the block): each
// sample still gets the curve's bits.
TEST_F(Waveshaper, StretchesOfAnyLengthGiveTheCurveBitForBit) {
    const std::vector<int32_t> splits[] = {
        {15, 1, 7, 9, 5, 11, 16},
        {31, 17, 13, 3},
        {2, 4, 6, 8, 10, 12, 14, 8},
    };
    std::vector<float> x(kBlock), a(kBlock);
    for (int32_t i = 0; i < kBlock; ++i) {
        x[size_t(i)] = 1.7f * std::sin(0.37f * float(i));
        a[size_t(i)] = 0.45f + 0.5f * std::cos(0.23f * float(i));
    }
    instance_->write(kSignal, x);
    instance_->write(kShape, a);
    Gen3EventList start;
    start.graphStart(0).streamingStart(0, kSignal).streamingStart(0, kShape);
    block(start);
    for (const auto& lengths : splits) {
        // Streaming restarts of the shape: pin changes that start a new stretch.
        Gen3EventList events;
        int32_t at = 0;
        for (int32_t length : lengths) {
            events.streamingStart(at, kShape);
            at += length;
        }
        ASSERT_EQ(at, kBlock);
        block(events);
        const std::vector<float> y = out();
        for (int32_t i = 0; i < kBlock; ++i)
            ASSERT_TRUE(sameBits(y[size_t(i)], reference(x[size_t(i)], a[size_t(i)])))
                << "sample " << i << ": " << y[size_t(i)];
    }
}

TEST_F(Waveshaper, ChoosesItsRoutineOnlyAtTheFirstPinChange) {
    // Graph start alone makes the output stream, but no routine has been chosen yet.
    instance_->fill(kSignal, 0.25f);
    instance_->fill(kShape, 0.5f);
    Gen3EventList start;
    start.graphStart(0);
    EXPECT_EQ(block(start), (Lines{"stream(@0,p2,1)"}));
    EXPECT_EQ(written(), 0);
    EXPECT_EQ(block(), Lines{});
    EXPECT_EQ(written(), 0);
}

TEST_F(Waveshaper, GraphStartAndSignalStreamingShapeTheBlock) {
    std::vector<float> x(kBlock), a(kBlock);
    for (int i = 0; i < kBlock; ++i) {
        x[i] = std::sin(0.2f * i);
        a[i] = 0.01f * i;
    }
    instance_->write(kSignal, x);
    instance_->write(kShape, a);
    Gen3EventList start;
    start.graphStart(0).streamingStart(0, kSignal);
    EXPECT_EQ(block(start), (Lines{"stream(@0,p2,1)", "stream(@0,p2,1)"}));
    const std::vector<float> y = out();
    for (int i = 0; i < kBlock; ++i)
        EXPECT_TRUE(sameBits(y[i], reference(x[i], a[i]))) << "sample " << i;
    EXPECT_EQ(block(), Lines{});
    EXPECT_EQ(written(), kBlock);
}

TEST_F(Waveshaper, ConstantSignalRunsOneMoreBlockThenSleeps) {
    instance_->fill(kShape, 0.5f);
    Gen3EventList start;
    start.graphStart(0).streamingStart(0, kSignal);
    block(start);

    // A new constant level at 16: the output stops there and the routine runs on for one
    // block size (48 + 16 samples), then the instance asks to sleep.
    instance_->fill(kSignal, 0.25f);
    Gen3EventList stop;
    stop.streamingStop(16, kSignal);
    EXPECT_EQ(block(stop), (Lines{"stream(@16,p2,0)"}));
    EXPECT_EQ(written(), kBlock);
    EXPECT_EQ(block(), (Lines{"sleep"}));
    EXPECT_EQ(written(), 16);
    EXPECT_EQ(out()[15], 0.375f);
    EXPECT_EQ(block(), (Lines{"sleep"}));
    EXPECT_EQ(written(), 0);

    // Each further stop (a new constant) re-arms: one more block, then sleep.
    instance_->fill(kSignal, -0.25f);
    Gen3EventList again;
    again.streamingStop(0, kSignal);
    EXPECT_EQ(block(again), (Lines{"stream(@0,p2,0)", "sleep"}));
    EXPECT_EQ(out(), std::vector<float>(kBlock, -0.375f));
    EXPECT_EQ(block(), (Lines{"sleep"}));
    EXPECT_EQ(written(), 0);

    // Streaming again wakes it at once.
    Gen3EventList wake;
    wake.streamingStart(8, kSignal);
    EXPECT_EQ(block(wake), (Lines{"stream(@8,p2,1)"}));
    EXPECT_EQ(written(), kBlock - 8);
    EXPECT_EQ(block(), Lines{});
    EXPECT_EQ(written(), kBlock);
}

TEST_F(Waveshaper, MovingShapeKeepsANonZeroSignalStreaming) {
    instance_->fill(kSignal, 0.5f);
    Gen3EventList start;
    start.graphStart(0).streamingStart(0, kShape);
    EXPECT_EQ(block(start), (Lines{"stream(@0,p2,1)", "stream(@0,p2,1)"}));
    for (int i = 0; i < 4; ++i) {
        std::vector<float> a(kBlock);
        for (int j = 0; j < kBlock; ++j) a[j] = 0.001f * (i * kBlock + j);
        instance_->write(kShape, a);
        EXPECT_EQ(block(), Lines{}) << "block " << i;
        EXPECT_TRUE(sameBits(out()[kBlock - 1], reference(0.5f, a[kBlock - 1])));
    }
}

TEST_F(Waveshaper, ZeroSignalUnderAMovingShapeSettlesAfterOneBlock) {
    // Signal and shape stream; then the signal stops at zero while the shape moves on.
    // The output is static from there, but the zeros must still reach the buffer.
    Gen3EventList start;
    start.graphStart(0).streamingStart(0, kSignal).streamingStart(0, kShape);
    instance_->fill(kSignal, 0.7f);
    instance_->fill(kShape, 0.3f);
    block(start);
    instance_->fill(kSignal, 0.0f);
    Gen3EventList stop;
    stop.streamingStop(0, kSignal);
    EXPECT_EQ(block(stop), (Lines{"stream(@0,p2,0)", "sleep"}));
    EXPECT_EQ(out(), std::vector<float>(kBlock, 0.0f));
    EXPECT_EQ(block(), (Lines{"sleep"}));
    EXPECT_EQ(written(), 0);
}

TEST_F(Waveshaper, StaticInputsSleepAfterOneBlock) {
    instance_->fill(kSignal, 0.25f);
    instance_->fill(kShape, 0.5f);
    Gen3EventList start;
    start.graphStart(0).streamingStop(0, kSignal).streamingStop(0, kShape);
    EXPECT_EQ(block(start), (Lines{"stream(@0,p2,1)", "stream(@0,p2,0)", "sleep"}));
    EXPECT_EQ(out(), std::vector<float>(kBlock, 0.375f));
}

}  // namespace
