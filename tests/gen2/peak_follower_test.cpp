// The peak follower (Module.so) through the host: its description, the time mapping and
// coefficients against a reference with the same float roundings, the modes, and the
// status reports and idling.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "gen2_test_support.h"

using namespace gen2test;
using qn::host::Gen2Instance;
using qn::host::Gen2Settings;

namespace {

constexpr int32_t kIn = 0, kAttack = 1, kRelease = 2, kOut = 3, kMode = 4;
constexpr float kInstant = -2.0f;

// --- reference --------------------------------------------------------------------------

float refPow2(float x) {
    const float n = std::nearbyint(x);
    const float f = x - n;
    float p = 0.0014166667f;  // Horner: ((((c5 f + c4) f + c3) f + c2) f + c1) f + c0
    p = p * f + 0.009754662f;
    p = p * f + 0.05549793f;
    p = p * f + 0.24020216f;
    p = p * f + 0.6931441f;
    p = p * f + 1.0000002f;
    const uint32_t bits = uint32_t(int32_t(n) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, 4);
    return p * scale;
}

float refTime(float v) {
    return refPow2(float(v * 10.0 - 6.6666665));
}

float refK(float time, float mode_factor, float rate) {
    const float tm = time * mode_factor;
    return refPow2(float((-1.0 / (rate * tm)) * 1.442695));
}

struct RefFollower {
    float rate;
    float mode_factor = 1.0f;
    float attack_gain = 1.0f, attack_feedback = 0.0f;
    float release_gain = 1.0f, release_feedback = 0.0f;
    float envelope = 0.0f;
    bool flush = true;
    // The module holds k at the float below 1 where the approximation reaches 1 or more;
    // false gives the approximation's k as it is.
    bool hold_k = true;

    void coefficients(float v, float& gain, float& feedback) const {
        if (v < -1.0f) {
            gain = 1.0f;
            feedback = 0.0f;
            return;
        }
        float k = refK(refTime(std::min(v, 3.0f)), mode_factor, rate);
        if (hold_k) k = std::min(k, 0x1.fffffep-1f);
        gain = 1.0f - k;
        feedback = -k;
    }
    // One process call: attack and release taken at its first sample.
    void call(const float* in, const float* attack, const float* release, float* out, int s,
              int c) {
        coefficients(attack[s], attack_gain, attack_feedback);
        coefficients(release[s], release_gain, release_feedback);
        for (int i = s; i < s + c; ++i) {
            const float a = std::fabs(in[i]);
            float e = a > envelope ? attack_gain * a - attack_feedback * envelope
                                   : release_gain * a - release_feedback * envelope;
            if (flush && std::fpclassify(e) == FP_SUBNORMAL) e = 0.0f;
            envelope = e;
            out[i] = e;
        }
    }
};

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, 4) == 0;
}

std::string firstDifference(const std::vector<float>& got, const std::vector<float>& want) {
    if (got.size() != want.size()) return "sizes differ";
    for (size_t i = 0; i < got.size(); ++i) {
        if (!sameBits(got[i], want[i])) {
            return "sample " + std::to_string(i) + ": " + std::to_string(got[i]) + " vs " +
                   std::to_string(want[i]);
        }
    }
    return "";
}

// --- driving the plug-in -----------------------------------------------------------------

class PeakFollower : public testing::Test {
protected:
    void SetUp() override {
        plugin = loadPlugin(QN_PEAK_FOLLOWER_PATH);
        ASSERT_TRUE(plugin);
    }
    std::unique_ptr<Gen2Instance> make(float rate = 44100.0f, int32_t block = 64) {
        Gen2Settings s;
        s.sample_rate = rate;
        s.block_size = block;
        auto instance = Gen2Instance::create(*plugin, s);
        EXPECT_TRUE(instance);
        instance->open();
        return instance;
    }
    static void fill(Gen2Instance& f, int32_t pin, float value) {
        std::fill(f.buffer(pin), f.buffer(pin) + f.settings().block_size, value);
    }
    // One block: the input goes into the buffer, the output comes back.
    static std::vector<float> run(Gen2Instance& f, const std::vector<float>& in) {
        std::copy(in.begin(), in.end(), f.buffer(kIn));
        f.process(int32_t(in.size()));
        return std::vector<float>(f.buffer(kOut), f.buffer(kOut) + in.size());
    }
    static std::vector<float> impulse(size_t n, float first = 1.0f) {
        std::vector<float> v(n, 0.0f);
        v[0] = first;
        return v;
    }
    std::unique_ptr<qn::host::Gen2Plugin> plugin;
};

TEST_F(PeakFollower, AboutTextLineByLine) {
    QNModuleProperties p{};
    ASSERT_EQ(plugin->getModuleProperties(0, &p), 1);
    const std::string about = p.about;
    const char* const lines[] = {
        "pw:PeakFollow v1.1",
        "",
        "Tracks the envelope of the input signal. Possible uses:",
        "Compressors, dynamic processors, vocoders, modulation effects, etc.",
        "",
        "Attack and Release use timecent scale, which means",
        "",
        "    time (secs) = 2^(volts-6.666666)",
        "",
        "Usual range: about -4 V (0.6 ms) to 8 V (2500 ms)",
        "",
        "There's a new Mode parameter in v1.1:",
        "    Time constant: attack/release determines the time for the signal",
        "        to fall back from 100% to 36.7%. This is the time constant for an RC",
        "        circuit. This is the default.",
        "    -20 dB: attack/time determines the time for the signal to fall 20 decibels.",
        "        This measurement is more common in compressors and RMS detectors, and the",
        "        only difference is that the envelope is about 4.6 times faster compared to",
        "        Time constant mode.",
        "",
        "https://quarnel-modules.example/peak-follower",
        "modules@quarnel-modules.example",
    };
    std::string expected;
    for (const char* line : lines) expected += std::string(line) + "\n";
    expected.pop_back();  // no line feed after the last line
    EXPECT_EQ(about, expected);
}

TEST_F(PeakFollower, DescribesFivePins) {
    auto f = make();
    expectPinDescriptions(f->descriptions(),
                          {
                              {"Signal in", DR_IN, DT_FSAMPLE, "0", nullptr},
                              {"Attack", DR_IN, DT_FSAMPLE, "0", nullptr},
                              {"Release", DR_IN, DT_FSAMPLE, "0", nullptr},
                              {"Signal out", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
                              {"Mode", DR_CONTROL, DT_CHOICE, "0", "Time constant,-20 dB"},
                          });
    QNPinProperties p{};
    EXPECT_EQ(f->dispatch(MD_GET_PIN_PROPERTIES, -1, 0, &p), 0);
}

// A host that reports fewer pins than described gets no status report through a pin past
// the array (ASan would see it).
TEST_F(PeakFollower, FewerHostPinsThanDescribed) {
    for (int32_t count : {1, 3, 4}) {
        SCOPED_TRACE("pins " + std::to_string(count));
        const std::vector<int32_t> reported = statusReportsWithPinCount(*plugin, count, {kIn});
        EXPECT_EQ(reported, count > kOut ? std::vector<int32_t>{kOut} : std::vector<int32_t>{});
    }
}

// A host that keeps calling after HC_IDLE is asked again on every call, however long it
// goes on. The countdown starts at the announced block size, so one from the bottom of the
// int32 range stands in for 2^31 samples of calls.
TEST_F(PeakFollower, StillAsksForIdleWhenTheCountdownReachesTheInt32Minimum) {
    auto f = make(44100.0f, 16);
    f->dispatch(MD_BLOCK_SIZE, 0, std::numeric_limits<int32_t>::min() + 8);
    f->postPinStatus(kIn, ST_STATIC);
    run(*f, std::vector<float>(16, 0.0f));  // settles at once
    for (int32_t call = 0; call < 3; ++call) {
        f->clearCalls();
        run(*f, std::vector<float>(16, 0.0f));
        EXPECT_EQ(f->calls(HC_IDLE).size(), 1u) << "call " << call;
    }
}

// With an instant attack an impulse of 1 gives 1, then k: the release coefficient itself.
TEST_F(PeakFollower, TimeMappingAndCoefficient) {
    const struct {
        float value, rate, seconds;
    } rows[] = {
        {0.0f, 44100.0f, 9.843e-3f},
        {-0.4f, 44100.0f, 0.6152e-3f},
        {0.8f, 100.0f, 2.520f},        // a low rate keeps 1 - k well resolved
        {-1.0f, 44100.0f, 9.612e-6f},  // still mapped, not instant
        // Exponents exactly halfway between two integers round to the even one: the time's
        // is -10.5 here, the coefficient's -0.5 at this rate.
        {-0.383333355f, 44100.0f, 0.6905e-3f},
        {0.0f, 0x1.252344p+8f, 9.843e-3f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("value " + std::to_string(row.value));
        auto f = make(row.rate);
        fill(*f, kAttack, kInstant);
        fill(*f, kRelease, row.value);
        const std::vector<float> out = run(*f, impulse(4));
        EXPECT_EQ(out[0], 1.0f);
        const float k = out[1];
        EXPECT_TRUE(sameBits(k, refK(refTime(row.value), 1.0f, row.rate))) << k;
        const double seconds = -1.0 / (row.rate * std::log(double(k)));
        EXPECT_NEAR(seconds / row.seconds, 1.0, 1e-3) << seconds;
        if (row.value == 0.0f && row.rate == 44100.0f) {
            EXPECT_NEAR(k, 0.99770f, 5e-6f);
        }
    }
}

TEST_F(PeakFollower, SampleRateIsTakenAtOpen) {
    auto f = make(44100.0f);
    f->dispatch(MD_SAMPLE_RATE, 0, 0, nullptr, 1000.0f);
    fill(*f, kAttack, kInstant);
    fill(*f, kRelease, 0.0f);
    EXPECT_TRUE(sameBits(run(*f, impulse(2))[1], refK(refTime(0.0f), 1.0f, 44100.0f)));
}

TEST_F(PeakFollower, InstantAttackAndReleaseBelowMinusOne) {
    auto f = make();
    fill(*f, kAttack, kInstant);
    fill(*f, kRelease, -1.5f);
    const std::vector<float> in = {0.5f, 0.5f, -0.75f, 0.25f, -0.0f, 1.0f, -0.125f, 0.0f};
    std::vector<float> expected;
    for (float x : in) expected.push_back(std::fabs(x));
    EXPECT_EQ(firstDifference(run(*f, in), expected), "");
}

// An input equal to the envelope is not above it: the release coefficients shape it, which
// here gives a value one step below the input.
TEST_F(PeakFollower, InputEqualToTheEnvelopeTakesTheReleasePath) {
    auto f = make();
    fill(*f, kAttack, kInstant);
    fill(*f, kRelease, -1.0f);
    const std::vector<float> in = {0.0425f, 0.0425f};
    const std::vector<float> out = run(*f, in);
    EXPECT_EQ(out[0], in[0]);
    const float k = refK(refTime(-1.0f), 1.0f, 44100.0f);
    const float released = (1.0f - k) * in[1] - (-k) * in[0];
    ASSERT_NE(released, in[1]);
    EXPECT_TRUE(sameBits(out[1], released)) << out[1];
}

TEST_F(PeakFollower, MinusOneIsTheLastMappedValue) {
    const struct {
        int32_t pin;
        float value;
        bool instant;
    } rows[] = {
        {kAttack, -1.0f, false},
        {kAttack, std::nextafter(-1.0f, -2.0f), true},
        {kAttack, -0.99f, false},
        {kRelease, -1.0f, false},
        {kRelease, std::nextafter(-1.0f, -2.0f), true},
        {kRelease, -8.0f, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE((row.pin == kAttack ? "attack " : "release ") + std::to_string(row.value));
        auto f = make();
        fill(*f, kAttack, row.pin == kAttack ? row.value : kInstant);
        fill(*f, kRelease, row.pin == kRelease ? row.value : kInstant);
        const std::vector<float> in = {1.0f, 1.0f, 0.0f, 0.0f};
        const std::vector<float> out = run(*f, in);

        RefFollower ref{44100.0f};
        std::vector<float> want(4);
        ref.call(in.data(), f->buffer(kAttack), f->buffer(kRelease), want.data(), 0, 4);
        EXPECT_EQ(firstDifference(out, want), "");
        const float moved = row.pin == kAttack ? out[0] : out[2];  // the first sample it shapes
        EXPECT_EQ(moved == (row.pin == kAttack ? 1.0f : 0.0f), row.instant) << moved;
    }
}

TEST_F(PeakFollower, TimesAreHeldAtThree) {
    // 3.0 maps to about 10^7 s; a sample rate of 10^-5 Hz keeps k clear of 1 so that the
    // shapes differ. A rising then falling input shows both coefficients.
    std::vector<float> in(64);
    for (size_t i = 0; i < in.size(); ++i) in[i] = i < 32 ? 1.0f : 0.0f;
    auto outputFor = [&](float attack, float release) {
        auto f = make(1e-5f);
        fill(*f, kAttack, attack);
        fill(*f, kRelease, release);
        return run(*f, in);
    };
    const std::vector<float> at3 = outputFor(3.0f, 3.0f);
    EXPECT_EQ(firstDifference(outputFor(5.0f, 5.0f), at3), "");
    EXPECT_EQ(firstDifference(outputFor(1e30f, std::numeric_limits<float>::infinity()), at3), "");
    EXPECT_NE(firstDifference(outputFor(2.9f, 2.9f), at3), "");
}

// The longest times: the approximation would give k >= 1 from about 1.33 upwards, which
// reverses the attack or stops the release. k is held at the float below 1, so the envelope
// only creeps; times whose k is already below 1 keep the exact result.
TEST_F(PeakFollower, LongTimesNeverReverseOrGrowTheEnvelope) {
    constexpr float kLargestK = 0x1.fffffep-1f;
    constexpr int32_t kBlock = 64, kBlocks = 64;
    // At 1.3 the approximation's k is still below 1 at 44.1 kHz, but exactly 1 at 48 kHz
    // (a stopped envelope), which the hold turns into a creeping one.
    EXPECT_LT(refK(refTime(1.3f), 1.0f, 44100.0f), 1.0f);
    EXPECT_EQ(refK(refTime(1.3f), 1.0f, 48000.0f), 1.0f);
    EXPECT_GT(refK(refTime(2.0f), 1.0f, 44100.0f), 1.0f);

    struct Input {
        const char* name;
        float (*at)(int32_t n);
    };
    const Input inputs[] = {
        {"constant", [](int32_t) { return 0.5f; }},
        {"decaying", [](int32_t n) { return float(0.9 * std::pow(0.995, n)) * (n % 2 ? -1 : 1); }},
    };
    for (float value : {1.0f, 1.3f, 1.34f, 2.0f, 3.0f, 5.0f})
        for (int32_t which : {kAttack, kRelease})
            for (int mode : {0, 1})
                for (float rate : {44100.0f, 48000.0f})
                    for (const Input& input : inputs) {
                        SCOPED_TRACE(std::string(which == kAttack ? "attack " : "release ") +
                                     std::to_string(value) + " mode " + std::to_string(mode) +
                                     " rate " + std::to_string(rate) + " " + input.name);
                        auto f = make(rate, kBlock);
                        // The other stage is ordinary: instant attack, or a 10 ms release.
                        fill(*f, kAttack, which == kAttack ? value : kInstant);
                        fill(*f, kRelease, which == kRelease ? value : 0.0f);
                        f->postControl(kMode, mode);
                        f->postPinStatus(kIn, ST_STREAMING);

                        RefFollower exact{rate};  // the approximation's k, not held
                        exact.hold_k = false;
                        exact.mode_factor = mode ? 0.21714723f : 1.0f;
                        const float k = refK(refTime(std::min(value, 3.0f)), exact.mode_factor, rate);
                        const bool held = k > kLargestK;
                        float envelope = 0.0f, largest = 0.0f;
                        for (int32_t b = 0; b < kBlocks; ++b) {
                            std::vector<float> in(kBlock);
                            for (int32_t i = 0; i < kBlock; ++i) in[i] = input.at(b * kBlock + i);
                            const std::vector<float> out = run(*f, in);
                            std::vector<float> want(kBlock);
                            exact.call(in.data(), f->buffer(kAttack), f->buffer(kRelease),
                                       want.data(), 0, kBlock);
                            if (!held) {
                                ASSERT_EQ(firstDifference(out, want), "") << "block " << b;
                            }
                            for (int32_t i = 0; i < kBlock; ++i) {
                                const float a = std::fabs(in[i]);
                                largest = std::max(largest, a);
                                const float e = out[i];
                                ASSERT_GE(e, 0.0f) << "sample " << b * kBlock + i;
                                ASSERT_LE(e, largest) << "sample " << b * kBlock + i;
                                // Between the previous envelope and the input, both included.
                                ASSERT_GE(e, std::min(envelope, a)) << "sample " << b * kBlock + i;
                                ASSERT_LE(e, std::max(envelope, a)) << "sample " << b * kBlock + i;
                                envelope = e;
                            }
                        }
                        // An attack that is held still moves: a very slow follower, not a stop.
                        if (held && which == kAttack) {
                            EXPECT_GT(envelope, 0.0f);
                        }
                    }
}

// With an instant attack an impulse of 1 gives 1, then k: held just below 1 wherever the
// approximation reaches 1.
TEST_F(PeakFollower, LongTimeCoefficientIsHeldBelowOne) {
    for (float value : {1.0f, 1.3f, 1.34f, 2.0f, 3.0f})
        for (int mode : {0, 1})
            for (float rate : {44100.0f, 48000.0f}) {
                SCOPED_TRACE("release " + std::to_string(value) + " mode " + std::to_string(mode) +
                             " rate " + std::to_string(rate));
                auto f = make(rate);
                fill(*f, kAttack, kInstant);
                fill(*f, kRelease, value);
                f->postControl(kMode, mode);
                const float k = run(*f, impulse(2))[1];
                const float part = refK(refTime(value), mode ? 0.21714723f : 1.0f, rate);
                EXPECT_TRUE(sameBits(k, std::min(part, 0x1.fffffep-1f))) << k << " vs " << part;
            }
}

// At -0.58 the -20 dB coefficient shows its roundings: T times the factor, and the rate
// times that, each in single precision.
TEST_F(PeakFollower, MinusTwentyDbModeIsAbout4Point6TimesFaster) {
    for (float release : {0.0f, -0.58f}) {
        SCOPED_TRACE("release " + std::to_string(release));
        float k[2];
        for (int mode : {0, 1}) {
            auto f = make();
            fill(*f, kAttack, kInstant);
            fill(*f, kRelease, release);
            f->postControl(kMode, mode);
            k[mode] = run(*f, impulse(4))[1];
            EXPECT_TRUE(
                sameBits(k[mode], refK(refTime(release), mode ? 0.21714723f : 1.0f, 44100.0f)))
                << k[mode];
        }
        EXPECT_NEAR(std::log(k[1]) / std::log(k[0]), 4.6052, 1e-3);
    }
}

TEST_F(PeakFollower, ModeChangeTakesEffectAtTheNextProcessCall) {
    auto f = make(44100.0f, 32);
    fill(*f, kAttack, -0.2f);
    fill(*f, kRelease, 0.1f);
    f->postPinStatus(kIn, ST_STREAMING);
    std::vector<float> in(64);
    for (size_t i = 0; i < in.size(); ++i) in[i] = (i % 7 == 0) ? 0.9f : 0.1f;

    std::vector<float> out = run(*f, {in.begin(), in.begin() + 32});
    f->postControl(kMode, 1, 10);  // mid-block: the host cuts the block there
    const std::vector<float> second = run(*f, {in.begin() + 32, in.end()});
    out.insert(out.end(), second.begin(), second.end());

    RefFollower ref{44100.0f};
    std::vector<float> want(64);
    ref.call(in.data(), f->buffer(kAttack), f->buffer(kRelease), want.data(), 0, 32);
    ref.call(in.data() + 32, f->buffer(kAttack), f->buffer(kRelease), want.data() + 32, 0, 10);
    ref.mode_factor = 0.21714723f;
    ref.call(in.data() + 32, f->buffer(kAttack), f->buffer(kRelease), want.data() + 32, 10, 22);
    EXPECT_EQ(firstDifference(out, want), "");
}

// Attack and release streaming: taken at the first sample of every process call, including
// calls that start where the host cut a block at an event.
TEST_F(PeakFollower, StreamingMatchesTheReferenceBitForBit) {
    const int32_t block = 64, cut = 20;
    auto f = make(48000.0f, block);
    f->postPinStatus(kIn, ST_STREAMING);
    RefFollower ref{48000.0f};
    uint32_t seed = 12345;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
    };
    const float attackBase[] = {-0.4f, -1.2f, 0.0f, 0.3f, 4.0f, -1.0f, 0.05f, -0.3f};
    const float releaseBase[] = {0.0f, 0.2f, -3.0f, 0.5f, 0.1f, 3.5f, -0.1f, 0.7f};
    for (int32_t b = 0; b < 8; ++b) {
        std::vector<float> in(block);
        for (int32_t i = 0; i < block; ++i) {
            in[i] = noise() * (b % 2 ? 0.2f : 1.0f);
            f->buffer(kAttack)[i] = attackBase[b] + 0.01f * float(i);
            f->buffer(kRelease)[i] = releaseBase[b] - 0.005f * float(i);
        }
        f->postPinStatus(kAttack, ST_STREAMING, cut);
        const std::vector<float> out = run(*f, in);
        std::vector<float> want(block);
        ref.call(in.data(), f->buffer(kAttack), f->buffer(kRelease), want.data(), 0, cut);
        ref.call(in.data(), f->buffer(kAttack), f->buffer(kRelease), want.data(), cut, block - cut);
        EXPECT_EQ(firstDifference(out, want), "") << "block " << b;
    }
}

// Inputs that hover at the envelope (|x| - env of a few ulps either way) with attack faster
// than release, slower, and equal: where rounding could make the larger of the two
// candidates differ from the one the comparison picks, the output still is the comparison's.
TEST_F(PeakFollower, InputAtTheEnvelopeMatchesTheReferenceBitForBit) {
    struct Case {
        float attack, release, level, wobble;
    };
    const Case cases[] = {
        {-0.4f, 0.0f, 0.5f, 1e-7f},   // attack faster
        {0.0f, -0.4f, 0.5f, 1e-7f},   // release faster
        {-0.4f, -0.4f, 0.5f, 1e-7f},  // the same time
        {-1.5f, 0.3f, 0.25f, 3e-8f},  // instant attack
        {0.3f, -1.5f, 0.25f, 3e-8f},  // instant release
        {-0.2f, -0.1f, 1e-3f, 1e-10f},
        {-1.0f, -0.8f, 0.3f, 1e-7f},  // fast stages (k of about 0.09 and 0.55)
        {-0.8f, -1.0f, 0.3f, 1e-7f},
        {-1.5f, 0.0f, 0.3f, 0.0f},    // |x| equal to the envelope after the first sample
        {-0.4f, 0.0f, 0.7f, 0.0f},
        {0.0f, -0.4f, 0.7f, 0.0f},
    };
    const int32_t block = 256;
    for (const Case& c : cases) {
        SCOPED_TRACE("attack " + std::to_string(c.attack) + " release " + std::to_string(c.release));
        auto f = make(44100.0f, block);
        fill(*f, kAttack, c.attack);
        fill(*f, kRelease, c.release);
        f->postPinStatus(kIn, ST_STREAMING);
        RefFollower ref{44100.0f};
        uint32_t seed = 7;
        for (int32_t b = 0; b < 16; ++b) {
            std::vector<float> in(block);
            for (auto& x : in) {
                seed = seed * 1664525u + 1013904223u;
                x = (c.level + c.wobble * (float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23))) *
                    (seed & 1 ? 1.0f : -1.0f);
            }
            const std::vector<float> out = run(*f, in);
            std::vector<float> want(block);
            ref.call(in.data(), f->buffer(kAttack), f->buffer(kRelease), want.data(), 0, block);
            ASSERT_EQ(firstDifference(out, want), "") << "block " << b;
        }
    }
}

// A host that processes in place, handing "Signal in"'s buffer for "Signal out" too, gets
// the same envelope, also where a call has to be redone near ties (fast stages).
TEST_F(PeakFollower, InPlaceProcessingMatchesTheReference) {
    const int32_t block = 256;
    auto f = make(44100.0f, block);
    fill(*f, kAttack, -1.0f);
    fill(*f, kRelease, -0.8f);
    float* shared = f->buffer(kIn);
    std::memcpy(f->pin(kOut).variable_address, &shared, sizeof shared);
    f->postPinStatus(kIn, ST_STREAMING);
    RefFollower ref{44100.0f};
    uint32_t seed = 11;
    for (int32_t b = 0; b < 8; ++b) {
        std::vector<float> in(block);
        for (auto& x : in) {
            seed = seed * 1664525u + 1013904223u;
            x = 0.3f + 1e-7f * (float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23));
        }
        std::copy(in.begin(), in.end(), shared);
        f->process(block);
        const std::vector<float> out(shared, shared + block);
        std::vector<float> want(block);
        ref.call(in.data(), f->buffer(kAttack), f->buffer(kRelease), want.data(), 0, block);
        ASSERT_EQ(firstDifference(out, want), "") << "block " << b;
    }
}

TEST_F(PeakFollower, StreamingInputIsAnnouncedAtTheEventsClock) {
    auto f = make();
    fill(*f, kAttack, 0.0f);
    fill(*f, kRelease, 0.0f);
    run(*f, std::vector<float>(64, 0.0f));
    f->clearCalls();
    f->postPinStatus(kIn, ST_STREAMING, 17);
    run(*f, std::vector<float>(64, 0.5f));
    // Already in the main routine since open: only the announcement.
    EXPECT_EQ(notices(*f), (std::vector<Call>{{HC_PIN_STATUS, kOut, ST_STREAMING, 64 + 17}}));
}

// Static input: the watch routine reports "Signal out" as changing once at the end of the
// call in which the output settles, then after a further block size of samples the module
// asks to be left idle, again on every later call. A call of one sample settles only when its
// sample is within 1e-8 of the envelope it started from: the host would otherwise hold a
// level the envelope has not reached.
TEST_F(PeakFollower, SettlesThenIdlesAfterAFurtherBlockSize) {
    const int32_t block = 64;
    for (int32_t call_length : {64, 40, 1}) {
        SCOPED_TRACE("calls of " + std::to_string(call_length));
        auto f = make(44100.0f, block);
        fill(*f, kAttack, kInstant);
        fill(*f, kRelease, -0.3f);
        f->postPinStatus(kIn, ST_STREAMING);
        run(*f, std::vector<float>(block, 0.8f));
        RefFollower ref{44100.0f};
        std::vector<float> want(block);
        ref.call(std::vector<float>(block, 0.8f).data(), f->buffer(kAttack), f->buffer(kRelease),
                 want.data(), 0, block);

        f->postPinStatus(kIn, ST_STATIC);
        f->clearCalls();
        const std::vector<float> silence(call_length, 0.0f);
        int32_t settled_at = -1, idle_at = -1, after_settle = 0;
        float last = want[block - 1];
        std::vector<Call> expected = {{HC_PROCESS_CHANGED, 0, 0, 0}};  // to the watch routine
        for (int32_t call = 0; call < 4000 && idle_at < 0; ++call) {
            const int32_t clock = f->sampleClock();
            const std::vector<float> out = run(*f, silence);
            const float previous = last;
            last = out.back();
            ref.call(silence.data(), f->buffer(kAttack), f->buffer(kRelease), want.data(), 0,
                     call_length);
            ASSERT_EQ(firstDifference(out, {want.begin(), want.begin() + call_length}), "");
            if (settled_at < 0) {
                bool settled = call_length > 1 || std::fabs(out[0] - previous) <= 1e-8f;
                for (int32_t i = 1; i < call_length; ++i)
                    settled = settled && std::fabs(out[i] - out[i - 1]) <= 1e-8f;
                if (settled) {
                    settled_at = clock;
                    expected.push_back({HC_PIN_STATUS, kOut, ST_CHANGE_ONCE, clock + call_length});
                    expected.push_back({HC_PROCESS_CHANGED, 0, 0, 0});  // to the run-out routine
                }
            } else {
                after_settle += call_length;
                if (after_settle >= block) {
                    idle_at = clock;
                    expected.push_back({HC_IDLE, 0, 0, 0});
                }
            }
        }
        ASSERT_GT(settled_at, 0);
        ASSERT_GT(idle_at, settled_at);
        EXPECT_EQ(notices(*f), expected);
        EXPECT_EQ(f->calls(HC_PIN_STATUS).at(0).sample_clock, settled_at);
        EXPECT_EQ(f->calls(HC_IDLE).at(0).sample_clock, idle_at);
        EXPECT_TRUE(f->idle());

        run(*f, silence);  // asked again while the countdown stays at or below 0
        EXPECT_EQ(f->calls(HC_IDLE).size(), 2u);

        f->clearCalls();
        f->postPinStatus(kRelease, ST_STATIC);  // any status change wakes it into watching
        run(*f, silence);
        EXPECT_FALSE(f->idle());
        EXPECT_EQ(f->calls(HC_PROCESS_CHANGED).size(), 2u);  // watch, then run-out again
    }
}

// An event one sample before a block's end leaves a call of one sample mid-attack. It must
// not be taken as settled: the host would hold the level of that one sample for good.
TEST_F(PeakFollower, ACallOfOneSampleMidAttackDoesNotSettle) {
    auto f = make(44100.0f, 64);
    fill(*f, kAttack, 0.0f);  // about 9.8 ms
    fill(*f, kRelease, 0.0f);
    f->postPinStatus(kIn, ST_STATIC);
    f->clearCalls();
    const float target = 0.8f;
    std::vector<float> out = run(*f, std::vector<float>(1, target));
    EXPECT_TRUE(f->calls(HC_PIN_STATUS).empty()) << "settled on one sample at " << out[0];
    float held = out[0];
    for (int call = 0; call < 200 && f->calls(HC_PIN_STATUS).empty(); ++call) {
        out = run(*f, std::vector<float>(64, target));
        held = out.back();
    }
    ASSERT_EQ(f->calls(HC_PIN_STATUS).size(), 1u);
    EXPECT_NEAR(held, target, 1e-5f);

    // Block size 1: every call is one sample, and it still settles once the envelope stops.
    auto g = make(44100.0f, 1);
    fill(*g, kAttack, 0.0f);
    fill(*g, kRelease, 0.0f);
    g->postPinStatus(kIn, ST_STATIC);
    g->clearCalls();
    for (int call = 0; call < 20000 && g->calls(HC_PIN_STATUS).empty(); ++call) held = run(*g, {target})[0];
    ASSERT_EQ(g->calls(HC_PIN_STATUS).size(), 1u);
    EXPECT_NEAR(held, target, 1e-5f);
}

// The follower runs a branchy or a branch-free pass, chosen from how often the comparison
// changed side in the calls before, and watches for subnormal envelopes only where they can
// occur: a signal that turns from a tone to noise, to silence and to levels near the bottom
// of the normal range runs every pass, watched and not, and switches between them; every
// sample is the reference's, with its flush to zero.
TEST_F(PeakFollower, EveryPassMatchesTheReferenceAsTheSignalChanges) {
    struct Stages {
        float attack, release;
    };
    const Stages stages[] = {
        {-0.4f, 0.0f},    // attack faster: the envelope decays slowly
        {0.0f, -0.4f},    // release faster, decaying to the subnormal range within a segment
        {-0.4f, -0.4f},   // the same time
        {-1.0f, -0.95f},  // a release with k below 1/2: always watched
        {-1.5f, 0.3f},    // instant attack
    };
    // Segments of 4096 samples, long enough for the choice to turn.
    const int32_t segment = 4096;
    const float fmin = std::numeric_limits<float>::min();
    std::vector<float> signal;
    uint32_t seed = 99;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
    };
    const auto tone = [](int32_t n, float level) {
        return level * float(std::sin(2.0 * 3.14159265358979 * 440.0 * n / 44100.0));
    };
    for (int32_t n = 0; n < segment; ++n) signal.push_back(tone(n, 0.8f));
    for (int32_t n = 0; n < segment; ++n) signal.push_back(noise());
    for (int32_t n = 0; n < segment; ++n) signal.push_back(0.0f);
    for (int32_t n = 0; n < segment; ++n) signal.push_back(1e-33f * noise());
    for (int32_t n = 0; n < segment; ++n) signal.push_back(0.0f);
    for (int32_t n = 0; n < segment; ++n) signal.push_back(tone(n, 3.0f * fmin));
    for (int32_t n = 0; n < segment; ++n) signal.push_back(tone(n, 1e-33f));
    for (int32_t n = 0; n < segment; ++n)
        signal.push_back(noise() * (n % 512 < 256 ? 1.0f : 4.0f * fmin));
    for (int32_t n = 0; n < segment; ++n) signal.push_back(tone(n, 0.5f));

    for (const Stages& st : stages) {
        // 777: a long call whose last chunk is short.
        for (int32_t block : {32, 256, 777, 1024}) {
            SCOPED_TRACE("attack " + std::to_string(st.attack) + " release " +
                         std::to_string(st.release) + " block " + std::to_string(block));
            auto f = make(44100.0f, block);
            fill(*f, kAttack, st.attack);
            fill(*f, kRelease, st.release);
            f->postPinStatus(kIn, ST_STREAMING);
            RefFollower ref{44100.0f};
            std::vector<float> want(static_cast<size_t>(block));
            for (size_t at = 0; at + size_t(block) <= signal.size(); at += size_t(block)) {
                const std::vector<float> in(signal.begin() + long(at),
                                            signal.begin() + long(at) + block);
                const std::vector<float> out = run(*f, in);
                ref.call(in.data(), f->buffer(kAttack), f->buffer(kRelease), want.data(), 0, block);
                ASSERT_EQ(firstDifference(out, want), "") << "block starting at sample " << at;
            }
        }
    }
}

TEST_F(PeakFollower, SubnormalEnvelopesBecomeZero) {
    auto f = make(44100.0f, 512);
    fill(*f, kAttack, kInstant);
    fill(*f, kRelease, 0.0f);
    f->postPinStatus(kIn, ST_STREAMING);
    const std::vector<float> in = impulse(512, 2.0f * std::numeric_limits<float>::min());
    const std::vector<float> out = run(*f, in);

    RefFollower ref{44100.0f};
    std::vector<float> want(512);
    ref.call(in.data(), f->buffer(kAttack), f->buffer(kRelease), want.data(), 0, 512);
    EXPECT_EQ(firstDifference(out, want), "");

    size_t zero = 0;
    while (zero < out.size() && out[zero] != 0.0f) ++zero;
    ASSERT_LT(zero, out.size());
    ASSERT_GT(zero, 1u);
    // Without the flush that sample would have been subnormal.
    const float k = refK(refTime(0.0f), 1.0f, 44100.0f);
    const float unflushed = (1.0f - k) * 0.0f - (-k) * out[zero - 1];
    EXPECT_EQ(std::fpclassify(unflushed), FP_SUBNORMAL);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_NE(std::fpclassify(out[i]), FP_SUBNORMAL) << i;
        if (i >= zero) {
            EXPECT_TRUE(sameBits(out[i], 0.0f)) << i;
        }
    }
}

}  // namespace

namespace {

// A host that honours HC_IDLE calls nothing until the next event reaches the instance.
TEST_F(PeakFollower, IdleHostWaitsForTheNextEvent) {
    Gen2Settings s;
    s.block_size = 32;
    s.stop_when_idle = true;
    auto f = Gen2Instance::create(*plugin, s);
    f->open();
    fill(*f, kAttack, kInstant);
    fill(*f, kRelease, kInstant);
    f->postPinStatus(kIn, ST_STATIC);
    for (int i = 0; i < 3; ++i) run(*f, std::vector<float>(32, 0.0f));  // settle, run out, idle
    ASSERT_TRUE(f->idle());
    f->clearCalls();
    run(*f, std::vector<float>(32, 0.0f));
    EXPECT_TRUE(f->calls().empty());
    f->postPinStatus(kIn, ST_STREAMING, 8);
    fill(*f, kOut, -1.0f);
    run(*f, std::vector<float>(32, 0.25f));
    EXPECT_FALSE(f->idle());
    EXPECT_EQ(f->buffer(kOut)[7], -1.0f);  // not computed while idle
    EXPECT_EQ(f->buffer(kOut)[8], 0.25f);
}

}  // namespace
