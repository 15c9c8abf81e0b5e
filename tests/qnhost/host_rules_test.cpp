// Host rules in host/ that qnhost stands on, checked where the program cannot reach them.
#include <climits>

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
    auto plugin = qnhost::Gen2Plugin::load(QN_QUANTIZER_PATH, &error);
    EXPECT_TRUE(plugin) << error;
    qnhost::Gen2Settings settings;
    settings.sample_rate = 48000.0f;
    settings.block_size = 64;
    settings.stop_when_idle = true;
    settings.start_clock = startClock;
    auto instance = qnhost::Gen2Instance::create(*plugin, settings);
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

}  // namespace
