// Host rules in host/ that qnhost stands on, checked where the program cannot reach them.
#include <climits>
#include <cstring>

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

std::string fixture(const std::string& name) {
    return std::string(QN_BROKEN_DIR) + "/validate_broken_" + name + "/validate_broken_" + name + ".so";
}

// One block, and what the first audio input does in it.
struct Step {
    int32_t count;
    int32_t stopAt = -1;   // static at kLevel from this offset
    int32_t startAt = -1;  // streaming again from this offset
};
constexpr float kLevel = 0.25f;

// Static in the middle of a block and streaming again in the next; asleep through blocks of
// other lengths; static at a block's last sample and woken early in the next.
const std::vector<Step> kSteps = {{64}, {64, 40}, {64, -1, 20}, {64}, {64, 0}, {64}, {64},
                                  {17, -1, 5}, {1}, {64, 63}, {64}, {64, -1, 3}, {64}};

struct Drive {
    std::vector<float> out;  // every audio output, block after block
    bool unwritten = false;
};

// kSteps through a driver made as render makes one (block 64, noise on the first audio input,
// every other input at its default), with the write check on or off.
Drive driveSteps(qn::host::AnyPlugin& plugin, bool writeCheck) {
    Drive d;
    std::string error;
    auto driver = plugin.createDriver(48000.0f, 64, &error);
    EXPECT_TRUE(driver) << error;
    if (!driver) return d;
    driver->setWriteCheck(writeCheck);
    const int32_t in = plugin.description().audioInputs().front()->number;
    EXPECT_TRUE(driver->setStreaming(in));
    unsigned seed = 5;
    for (const Step& step : kSteps) {
        const std::vector<float> x = qnhosttest::noise(size_t(step.count), seed++);
        std::copy(x.begin(), x.end(), driver->inputBuffer(in));
        if (step.stopAt >= 0) {
            EXPECT_TRUE(driver->changeValue(step.stopAt, in, kLevel));
        }
        if (step.startAt >= 0) {
            EXPECT_TRUE(driver->startStreaming(step.startAt, in));
        }
        driver->process(step.count);
        int32_t pin = 0, sample = 0;
        d.unwritten = d.unwritten || driver->unwritten(&pin, &sample);
        for (const qn::host::PinDescription* o : plugin.description().audioOutputs())
            d.out.insert(d.out.end(), driver->outputBuffer(o->number), driver->outputBuffer(o->number) + step.count);
    }
    return d;
}

// Render fills an output only where the plug-in may leave it (announced static, or stretches
// the instance is not called for, filled afterwards); the write check fills every sample
// first. What comes out is the same bit for bit, the held level wherever an instance rests.
struct FillRow {
    const char* label;
    std::string plugin;
    bool writesAll = true;  // every sample it owes in every call it is given
};

void PrintTo(const FillRow& row, std::ostream* os) {
    *os << row.label;
}

class DriverFill : public testing::TestWithParam<FillRow> {};

TEST_P(DriverFill, OutputsAreWhatAFillBeforeEveryCallGives) {
    qn::host::LoadError loadError;
    auto plugin = qn::host::AnyPlugin::load(GetParam().plugin, &loadError);
    ASSERT_TRUE(plugin) << loadError.message;
    const Drive rendered = driveSteps(*plugin, false), checked = driveSteps(*plugin, true);
    EXPECT_EQ(checked.unwritten, !GetParam().writesAll);
    ASSERT_EQ(rendered.out.size(), checked.out.size());
    for (size_t i = 0; i < rendered.out.size(); ++i)
        ASSERT_EQ(std::memcmp(&rendered.out[i], &checked.out[i], sizeof(float)), 0)
            << "sample " << i << ": " << rendered.out[i] << " rendered, " << checked.out[i] << " checked";
}

INSTANTIATE_TEST_SUITE_P(Plugins, DriverFill,
                         testing::Values(FillRow{"gen2_idles_at_once", fixture("gen2_idles_at_once")},
                                         FillRow{"gen3_sleeps_streaming", fixture("sleeps_streaming"), false},
                                         FillRow{"gen2_quantizer", QN_QUANTIZER_PATH},
                                         FillRow{"gen2_stereo_balance", QN_STEREO_BALANCE_PATH},
                                         FillRow{"gen3_waveshaper", QN_WAVESHAPER_PATH},
                                         FillRow{"gen3_ladder_filter", QN_LADDER_FILTER_PATH},
                                         FillRow{"gen3_trig_shaper", QN_TRIG_SHAPER_PATH}),
                         [](const testing::TestParamInfo<FillRow>& i) { return std::string(i.param.label); });

// An instance that idles in the call its input falls static in (at 40), woken at 20 of the
// next block: the stretch before is not called, and holds the level the last call ended on,
// not what that call wrote there.
TEST(DriverFillIdle, TheStretchBeforeAWakeHoldsTheLevel) {
    qn::host::LoadError loadError;
    auto plugin = qn::host::AnyPlugin::load(fixture("gen2_idles_at_once"), &loadError);
    ASSERT_TRUE(plugin) << loadError.message;
    const Drive d = driveSteps(*plugin, false);
    ASSERT_GE(d.out.size(), size_t(3 * 64));
    const std::vector<float> moving = qnhosttest::noise(64, 6), woken = qnhosttest::noise(64, 7);
    for (int32_t i = 0; i < 64; ++i) {
        ASSERT_EQ(d.out[size_t(64 + i)], i < 40 ? moving[size_t(i)] : kLevel) << i;
        ASSERT_EQ(d.out[size_t(128 + i)], i < 20 ? kLevel : woken[size_t(i)]) << i;
    }
}

// The write check still finds a sample the plug-in skips (element 3 of every call), and
// puts the held level there: 0 before anything moved, then the last sample of the call before.
TEST(DriverWriteCheck, FindsTheSkippedSampleAndHoldsTheLevelThere) {
    qn::host::LoadError loadError;
    auto plugin = qn::host::AnyPlugin::load(fixture("skip_one_sample"), &loadError);
    ASSERT_TRUE(plugin) << loadError.message;
    const int32_t out = plugin->description().audioOutputs().front()->number;
    for (int32_t block : {17, 64}) {
        SCOPED_TRACE(block);
        std::string error;
        auto driver = plugin->createDriver(48000.0f, block, &error);
        ASSERT_TRUE(driver) << error;
        driver->setWriteCheck(true);
        ASSERT_TRUE(driver->setStreaming(0));
        float held = 0.0f;
        for (unsigned b = 0; b < 3; ++b) {
            const std::vector<float> x = qnhosttest::noise(size_t(block), b + 1);
            std::copy(x.begin(), x.end(), driver->inputBuffer(0));
            driver->process(block);
            int32_t pin = -1, sample = -1;
            ASSERT_TRUE(driver->unwritten(&pin, &sample));
            EXPECT_EQ(pin, out);
            EXPECT_EQ(sample, 3);
            EXPECT_EQ(driver->outputBuffer(out)[3], held);
            EXPECT_NE(driver->outputBuffer(out)[4], held);
            held = driver->outputBuffer(out)[block - 1];
        }
    }
}

// Long rests that the driver passes over inline, the blocks counted by the driver
// (process(count)) or given by the caller's position (process(count, from)), a short block
// among them, then a wake at sample 5 of a block. Both ways give the same samples and counts,
// and the instance, woken, runs on from the right sample: the clock-writing fixture's output
// after the wake is the sample's own number.
struct Rest {
    std::vector<float> out;  // every audio output, block after block
    int64_t asleep = 0;
    int64_t wakeStart = 0;   // the first sample of the block it wakes in
    std::vector<qn::host::InstanceDriver::Announcement> woken;  // announced in that block
};

Rest restAndWake(qn::host::AnyPlugin& plugin, bool position) {
    Rest r;
    std::string error;
    auto driver = plugin.createDriver(48000.0f, 64, &error);
    EXPECT_TRUE(driver) << error;
    if (!driver) return r;
    const int32_t in = plugin.description().audioInputs().front()->number;
    EXPECT_TRUE(driver->setStreaming(in));
    int64_t at = 0;
    const auto block = [&](int32_t count) {
        if (position) driver->process(count, at);
        else driver->process(count);
        at += count;
        EXPECT_EQ(driver->samplesProcessed(), at);
        for (const qn::host::PinDescription* o : plugin.description().audioOutputs())
            r.out.insert(r.out.end(), driver->outputBuffer(o->number), driver->outputBuffer(o->number) + count);
    };
    const std::vector<float> x = qnhosttest::noise(64, 9);
    std::copy(x.begin(), x.end(), driver->inputBuffer(in));
    block(64);
    EXPECT_TRUE(driver->changeValue(10, in, kLevel));
    for (int i = 0; i < 8 && !driver->asleep(); ++i) block(64);
    EXPECT_TRUE(driver->asleep());
    const int64_t asleepBefore = driver->asleepSamples();
    for (int i = 0; i < 100; ++i) block(64);
    EXPECT_EQ(driver->asleepSamples() - asleepBefore, 100 * 64);
    block(17);
    for (int i = 0; i < 50; ++i) block(64);
    EXPECT_EQ(driver->asleepSamples() - asleepBefore, 150 * 64 + 17);
    EXPECT_TRUE(driver->asleep());
    r.wakeStart = at;
    EXPECT_TRUE(driver->startStreaming(5, in));
    std::copy(x.begin(), x.end(), driver->inputBuffer(in));
    block(64);
    EXPECT_FALSE(driver->asleep());
    r.woken = driver->announcements();
    r.asleep = driver->asleepSamples();
    return r;
}

struct RestRow {
    const char* label;
    std::string plugin;
    bool writesClock = false;  // its output is the sample clock it sees
};

void PrintTo(const RestRow& row, std::ostream* os) {
    *os << row.label;
}

class DriverRest : public testing::TestWithParam<RestRow> {};

TEST_P(DriverRest, PassedOverBlocksAreCaughtUpInOneStepWhenItWakes) {
    qn::host::LoadError loadError;
    auto plugin = qn::host::AnyPlugin::load(GetParam().plugin, &loadError);
    ASSERT_TRUE(plugin) << loadError.message;
    const Rest counted = restAndWake(*plugin, false), given = restAndWake(*plugin, true);
    ASSERT_EQ(counted.out.size(), given.out.size());
    for (size_t i = 0; i < counted.out.size(); ++i)
        ASSERT_EQ(std::memcmp(&counted.out[i], &given.out[i], sizeof(float)), 0) << "sample " << i;
    EXPECT_EQ(counted.asleep, given.asleep);
    EXPECT_EQ(counted.wakeStart, given.wakeStart);
    const int32_t out = plugin->description().audioOutputs().front()->number;
    bool announced = false;
    for (const auto& a : given.woken) announced = announced || (a.pin == out && a.streaming && a.at == given.wakeStart + 5);
    EXPECT_TRUE(announced) << "no announcement of the output streaming from the wake";
    if (GetParam().writesClock) {
        const float* y = given.out.data() + (given.out.size() - 64);
        const float held = y[0];
        for (int32_t i = 0; i < 64; ++i)
            ASSERT_EQ(y[i], i < 5 ? held : float(given.wakeStart + i)) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Plugins, DriverRest,
                         testing::Values(RestRow{"gen2_clock_out", fixture("gen2_clock_out"), true},
                                         RestRow{"gen2_none", fixture("gen2_none")},
                                         RestRow{"gen3_none", fixture("none")},
                                         RestRow{"gen3_waveshaper", QN_WAVESHAPER_PATH}),
                         [](const testing::TestParamInfo<RestRow>& i) { return std::string(i.param.label); });

// A caller that writes an input's buffer only while it streams lets the driver fill a static
// input once per level (setStaticInputsKept): what comes out is what a fill before every
// call gives, bit for bit, through levels that change mid-block, streams that stop and start,
// short blocks and rests.
Drive driveKept(qn::host::AnyPlugin& plugin, bool kept) {
    Drive d;
    std::string error;
    auto driver = plugin.createDriver(48000.0f, 64, &error);
    EXPECT_TRUE(driver) << error;
    if (!driver) return d;
    driver->setStaticInputsKept(kept);
    const auto inputs = plugin.description().audioInputs();
    const int32_t in = inputs.front()->number;
    const int32_t second = inputs.size() > 1 ? inputs[1]->number : -1;
    EXPECT_TRUE(driver->setStreaming(in));
    bool streaming = true;
    unsigned seed = 5;
    int k = 0;
    for (const Step& step : kSteps) {
        // The stream's samples up to where it stops, or from where it starts.
        const std::vector<float> x = qnhosttest::noise(size_t(step.count), seed++);
        float* buffer = driver->inputBuffer(in);
        const int32_t from = step.startAt >= 0 ? step.startAt : 0;
        const int32_t to = step.stopAt >= 0 ? step.stopAt : step.count;
        if (streaming || step.startAt >= 0) std::copy(x.begin() + from, x.begin() + to, buffer + from);
        if (step.stopAt >= 0) {
            EXPECT_TRUE(driver->changeValue(step.stopAt, in, kLevel));
            streaming = false;
        }
        if (step.startAt >= 0) {
            EXPECT_TRUE(driver->startStreaming(step.startAt, in));
            streaming = true;
        }
        // Another input's level moves now and then.
        if (second >= 0 && k % 3 == 1) {
            EXPECT_TRUE(driver->changeValue(step.count / 2, second, 0.1 * k));
        }
        ++k;
        driver->process(step.count);
        for (const qn::host::PinDescription* o : plugin.description().audioOutputs())
            d.out.insert(d.out.end(), driver->outputBuffer(o->number), driver->outputBuffer(o->number) + step.count);
    }
    return d;
}

class DriverKeptInputs : public testing::TestWithParam<FillRow> {};

TEST_P(DriverKeptInputs, OutputsAreWhatAFillBeforeEveryCallGives) {
    qn::host::LoadError loadError;
    auto plugin = qn::host::AnyPlugin::load(GetParam().plugin, &loadError);
    ASSERT_TRUE(plugin) << loadError.message;
    const Drive kept = driveKept(*plugin, true), filled = driveKept(*plugin, false);
    ASSERT_EQ(kept.out.size(), filled.out.size());
    for (size_t i = 0; i < kept.out.size(); ++i)
        ASSERT_EQ(std::memcmp(&kept.out[i], &filled.out[i], sizeof(float)), 0)
            << "sample " << i << ": " << kept.out[i] << " kept, " << filled.out[i] << " filled";
}

INSTANTIATE_TEST_SUITE_P(Plugins, DriverKeptInputs,
                         testing::Values(FillRow{"gen2_quantizer", QN_QUANTIZER_PATH},
                                         FillRow{"gen2_stereo_balance", QN_STEREO_BALANCE_PATH},
                                         FillRow{"gen2_peak_follower", QN_PEAK_FOLLOWER_PATH},
                                         FillRow{"gen3_waveshaper", QN_WAVESHAPER_PATH},
                                         FillRow{"gen3_ladder_filter", QN_LADDER_FILTER_PATH},
                                         FillRow{"gen3_product_shaper", QN_PRODUCT_SHAPER_PATH}),
                         [](const testing::TestParamInfo<FillRow>& i) { return std::string(i.param.label); });

// The write check finds a plug-in that writes its own static input (which it would read back
// where the host does not fill static inputs before every call), and not one that does not.
TEST(DriverWriteCheck, FindsAStaticInputThePluginWrote) {
    for (const bool writes : {true, false}) {
        SCOPED_TRACE(writes);
        qn::host::LoadError loadError;
        auto plugin = qn::host::AnyPlugin::load(fixture(writes ? "modify_input" : "none"), &loadError);
        ASSERT_TRUE(plugin) << loadError.message;
        std::string error;
        auto driver = plugin->createDriver(48000.0f, 64, &error);
        ASSERT_TRUE(driver) << error;
        driver->setWriteCheck(true);
        driver->setStaticInputsKept(true);
        ASSERT_TRUE(driver->setValue(0, 0.5));  // static, at a level the fixture does not write
        int32_t pin = -1, sample = -1;
        driver->process(64);
        EXPECT_EQ(driver->inputWritten(&pin, &sample), writes);
        if (writes) {
            EXPECT_EQ(pin, 0);
            EXPECT_EQ(sample, 0);
        }
    }
}

}  // namespace
