// Host rules in host/ that qnhost stands on, checked where the program cannot reach them.
#include <climits>

#include "any_plugin.h"
#include "gen2_host.h"
#include "support.h"

namespace {

struct Trace {
    std::vector<float> out;
    int64_t skipped = 0;
};

// The quantizer through a wrap of the 32-bit sample clock: its input streams, then goes
// static at sample 2000, after which the module idles and is not called.
Trace quantizeFrom(int32_t startClock) {
    std::string error;
    auto plugin = qn::host::Gen2Plugin::load(QN_QUANTIZER_PATH, &error);
    EXPECT_TRUE(plugin) << error;
    qn::host::Gen2Settings settings;
    settings.sample_rate = 48000.0f;
    settings.block_size = 64;
    settings.stop_when_idle = true;
    settings.start_clock = startClock;
    auto instance = qn::host::Gen2Instance::create(*plugin, settings);
    Trace t;
    EXPECT_TRUE(instance != nullptr);
    if (!instance) return t;
    instance->open();
    EXPECT_TRUE(instance->postPinStatus(0, ST_STREAMING, 0));
    EXPECT_TRUE(instance->postPinStatus(1, ST_STATIC, 0));
    const std::vector<float> in = qnhosttest::noise(4096, 2);
    for (size_t pos = 0; pos < in.size(); pos += 64) {
        if (pos == 1984) {
            EXPECT_TRUE(instance->postPinStatus(0, ST_STATIC, 16));  // at sample 2000
        }
        std::fill_n(instance->buffer(1), 64, 0.25f);
        std::copy_n(in.begin() + long(pos), 64, instance->buffer(0));
        std::fill_n(instance->buffer(2), 64, -9.0f);
        instance->process(64);
        t.out.insert(t.out.end(), instance->buffer(2), instance->buffer(2) + 64);
    }
    t.skipped = instance->skippedSamples();
    return t;
}

TEST(Gen2SampleClock, WrapsWithoutChangingWhatTheModuleDoes) {
    const Trace fromZero = quantizeFrom(0);
    EXPECT_GT(fromZero.skipped, 1000);
    for (int32_t start : {INT32_MAX - 1000, INT32_MAX - 1990, -1}) {
        SCOPED_TRACE(start);
        const Trace wrapped = quantizeFrom(start);
        EXPECT_EQ(wrapped.out, fromZero.out);
        EXPECT_EQ(wrapped.skipped, fromZero.skipped);
    }
}

// The driver passes over an instance that sleeps or idles without calling it: its output
// holds the last level through blocks of any length, the samples are counted, and a change
// wakes it at the offset given, which needs the generation-2 sample clock to have run on.
struct AsleepRow {
    const char* label;
    const char* plugin;
};

class DriverAsleep : public testing::TestWithParam<AsleepRow> {};

TEST_P(DriverAsleep, HoldsTheLevelWithoutCallingAndWakesAtTheChange) {
    qn::host::LoadError loadError;
    auto plugin = qn::host::AnyPlugin::load(GetParam().plugin, &loadError);
    ASSERT_TRUE(plugin) << loadError.message;
    std::string error;
    auto driver = plugin->createDriver(48000.0f, 64, &error);
    ASSERT_TRUE(driver) << error;
    ASSERT_TRUE(driver->setStreaming(0));
    const int32_t out = plugin->description().audioOutputs().front()->number;
    const std::vector<float> in = qnhosttest::noise(64, 3);
    std::copy(in.begin(), in.end(), driver->inputBuffer(0));
    int64_t driven = 64;
    driver->process(64);
    ASSERT_TRUE(driver->changeValue(0, 0, 0.25));  // static from here on
    for (int i = 0; i < 8 && !driver->asleep(); ++i, driven += 64) driver->process(64);
    ASSERT_TRUE(driver->asleep());
    const float held = driver->outputBuffer(out)[63];

    const int64_t asleepBefore = driver->asleepSamples();
    for (int32_t count : {64, 17, 1, 64}) {
        SCOPED_TRACE(count);
        driver->process(count);
        driven += count;
        ASSERT_TRUE(driver->asleep());
        for (int32_t i = 0; i < count; ++i) ASSERT_EQ(driver->outputBuffer(out)[i], held) << "sample " << i;
    }
    EXPECT_EQ(driver->asleepSamples() - asleepBefore, 64 + 17 + 1 + 64);

    // Noise again from sample 5 of the next block: called, and moving from there on.
    ASSERT_TRUE(driver->startStreaming(5, 0));
    std::copy(in.begin(), in.end(), driver->inputBuffer(0));
    driver->process(64);
    EXPECT_FALSE(driver->asleep());
    const float* y = driver->outputBuffer(out);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(y[i], held) << "sample " << i;
    int32_t moved = 0;
    for (int32_t i = 5; i < 64; ++i) moved += y[i] != held;
    EXPECT_GT(moved, 40);
    EXPECT_EQ(driver->samplesProcessed(), driven + 64);
}

INSTANTIATE_TEST_SUITE_P(Plugins, DriverAsleep,
                         testing::Values(AsleepRow{"gen3_waveshaper", QN_WAVESHAPER_PATH},
                                         AsleepRow{"gen2_quantizer", QN_QUANTIZER_PATH}),
                         [](const testing::TestParamInfo<AsleepRow>& i) { return std::string(i.param.label); });

}  // namespace
