// The pitch shifter (Transposer.so) through the host: its description and GUI object, the
// fixed taps at zero shift against the crossfade gains, the moving taps against a model of
// the delay line, the gate reset, switching off and on, idling, and inputs that must not
// take the taps outside the line.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "audio_call.h"
#include "gen2_test_support.h"

// Every allocation of this program, the plug-in's included (the program exports these, so
// the library it loads finds them first), counted by size and by where it came from.
namespace {
constexpr size_t kLineBytes = sizeof(float) * (65536 + 1);
#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif
std::atomic<int> g_lines{0};          // allocations of a delay line's size
std::atomic<int> g_linesInEvents{0};  // of those, inside the event entry

void* counted(size_t n) {
    if (n >= kLineBytes) {
        ++g_lines;
        if (qn::host::inEventCall()) ++g_linesInEvents;
    }
    return std::malloc(n ? n : 1);
}
}  // namespace

// Not inlined: a compiler that sees free() under a new expression calls it a mismatch.
#define QN_COUNTED __attribute__((noinline))
QN_COUNTED void* operator new(size_t n) {
    if (void* p = counted(n)) return p;
    throw std::bad_alloc();
}
QN_COUNTED void* operator new[](size_t n) {
    if (void* p = counted(n)) return p;
    throw std::bad_alloc();
}
QN_COUNTED void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return counted(n);
}
QN_COUNTED void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return counted(n);
}
QN_COUNTED void operator delete(void* p) noexcept {
    std::free(p);
}
QN_COUNTED void operator delete[](void* p) noexcept {
    std::free(p);
}
QN_COUNTED void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
QN_COUNTED void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
QN_COUNTED void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
QN_COUNTED void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#undef QN_COUNTED

using namespace gen2test;
using qn::host::Gen2Instance;
using qn::host::Gen2Settings;

namespace {

constexpr int32_t kIn = 0, kPreDelay = 1, kPitch = 2, kWindow = 3, kOut = 4, kSystem = 5,
                  kQuality = 6, kMode = 7, kActive = 8, kMono = 9, kGate = 10;
constexpr int16_t kBypass = 0, kA = 1, kB = 2, kC = 3, kD = 4;
constexpr int16_t kLow = 0, kHigh = 1;
constexpr int16_t kOctave = 0, kSemitone = 1, kRatio = 2;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, 4) == 0;
}

// "" when got and want agree within tolerance (0: bit for bit), else the first difference.
std::string firstDifference(const std::vector<float>& got, const std::vector<float>& want,
                            double tolerance = 0.0) {
    if (got.size() != want.size()) return "sizes differ";
    for (size_t i = 0; i < got.size(); ++i) {
        const bool same = tolerance == 0.0 ? sameBits(got[i], want[i])
                                           : std::fabs(double(got[i]) - want[i]) <= tolerance;
        if (!same) {
            return "sample " + std::to_string(i) + ": " + std::to_string(got[i]) + " vs " +
                   std::to_string(want[i]);
        }
    }
    return "";
}

struct Noise {
    uint32_t seed = 2024;
    float operator()() {
        seed = seed * 1664525u + 1013904223u;
        return float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
    }
};

float at(const std::vector<float>& x, long n) {
    return n >= 0 && n < long(x.size()) ? x[size_t(n)] : 0.0f;
}

// The conversions of the pins' values, as the host's sample rate sets them.
struct Scales {
    float delay, window;
    explicit Scales(float rate) : delay(float(double(rate) * 0.01)), window(delay * 0.5f) {}
    int32_t preDelay(float v) const { return int32_t(std::nearbyint(v * delay)); }
    int32_t halfWindow(float v) const {
        const int32_t w = int32_t(std::nearbyint(v * window));
        return w != 0 ? w : 1;
    }
};

double ratioMinusOne(int16_t mode, float v) {
    if (mode == kRatio) return (v - 0.1f) * 10.0f;
    return std::pow(2.0, double(v * (mode == kOctave ? 10.0f : 0.8333333f))) - 1.0;
}

// The two taps over the whole input history (no ring): what the delay line must give as
// long as no tap reaches 65 536 samples back.
struct TapModel {
    int16_t system;
    bool high;
    double phase;
    double increment = 0.0;
    int32_t P = 0, W = 1;

    float output(const std::vector<float>& x, long n) {
        const double d = phase - std::floor(phase);
        const double pos = d * W;
        const double j = std::floor(pos);
        const double f = pos - j;
        const long k1 = P + long(j), k2 = k1 + W;
        double s1 = at(x, n - k1), s2 = at(x, n - k2);
        if (high) {
            s1 += f * (at(x, n - k1 - 1) - s1);
            s2 += f * (at(x, n - k2 - 1) - s2);
        }
        const double e = 1.0 - d;
        double g1 = 0, g2 = 0;
        switch (system) {
            case kA:
                g1 = 1 - std::pow(e, 4), g2 = e;
                break;
            case kB:
                g1 = 1 - std::pow(e, 16), g2 = std::pow(e, 4);
                break;
            case kC:
                g1 = 1 - e * e, g2 = 1 - d * d;
                break;
            default:
                g1 = 1 - std::pow(e, 32), g2 = std::pow(e, 8);
                break;
        }
        phase += increment;
        return float(s2 * g2 + s1 * g1);
    }
    void endCall() { phase -= std::floor(phase); }
};

class PitchShifter : public testing::Test {
protected:
    void SetUp() override {
        plugin = loadPlugin(QN_PITCH_SHIFTER_PATH);
        ASSERT_TRUE(plugin);
    }
    std::unique_ptr<Gen2Instance> make(float rate = 44100.0f, int32_t block = 1024,
                                       int32_t pin_count = -1) {
        Gen2Settings s;
        s.sample_rate = rate;
        s.block_size = block;
        s.pin_count = pin_count;
        auto instance = Gen2Instance::create(*plugin, s);
        EXPECT_TRUE(instance);
        instance->open();
        return instance;
    }
    static void fill(Gen2Instance& f, int32_t pin, float value) {
        std::fill(f.buffer(pin), f.buffer(pin) + f.settings().block_size, value);
    }
    // Static parameter levels, each announced once; then "Active" ON. The phase is reset
    // by the system chosen at that moment (phase_system), the routine is that of system.
    static void start(Gen2Instance& f, int16_t system, int16_t quality, int16_t mode, float pitch,
                      float window, float pre_delay = 0.0f, int16_t phase_system = -1) {
        fill(f, kPitch, pitch);
        fill(f, kWindow, window);
        fill(f, kPreDelay, pre_delay);
        f.setControl(kSystem, phase_system >= 0 ? phase_system : system);
        f.setControl(kQuality, quality);
        f.postControl(kMode, mode);
        f.postPinStatus(kPreDelay, ST_CHANGE_ONCE);
        f.postPinStatus(kWindow, ST_CHANGE_ONCE);
        f.postControl(kActive, 1);
        if (phase_system >= 0) f.postControl(kSystem, system);
    }
    static std::vector<float> run(Gen2Instance& f, const std::vector<float>& in) {
        std::copy(in.begin(), in.end(), f.buffer(kIn));
        f.process(int32_t(in.size()));
        return std::vector<float>(f.buffer(kOut), f.buffer(kOut) + in.size());
    }
    // n samples of input in blocks of the block size; the whole output.
    static std::vector<float> runAll(Gen2Instance& f, const std::vector<float>& in) {
        const size_t block = size_t(f.settings().block_size);
        std::vector<float> out;
        for (size_t i = 0; i < in.size(); i += block) {
            const std::vector<float> part =
                run(f, {in.begin() + long(i), in.begin() + long(std::min(in.size(), i + block))});
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }
    static std::vector<float> noise(size_t n) {
        Noise next;
        std::vector<float> v(n);
        for (float& x : v) x = next();
        return v;
    }
    std::unique_ptr<qn::host::Gen2Plugin> plugin;
};

TEST_F(PitchShifter, PropertiesAndAboutText) {
    QNModuleProperties p{};
    ASSERT_EQ(plugin->getModuleProperties(0, &p), 1);
    EXPECT_STREQ(p.name, "ZL_PitchShifter");
    EXPECT_STREQ(p.id, "PitchShifter_ZL2007");
    EXPECT_EQ(p.sdk_version, 2240);

    const char* const lines[] = {
        "Audio Pitch Shifter with Pre-Delay(Dual windowing)",
        nullptr,  // the version line: only its beginning is fixed
        "",
        "**NOTE Max Pre-Delay & Window(ms) is for 44.1/48Khz system : Use Half Max Range for "
        "96Khz support**",
        "",
        "Pre-Delay(ms): Delay time",
        "Pitch Shift: Amount to shift the pitch either by Semitones or Octaves",
        "Pitch Shift Mode: 1v/Octave or 1v/Semitone or Ratio control",
        "Window(ms): buffering window size, smaller increases noise, larger creates echos",
        "   Good general range is 60-100ms",
        "System: Various window crossfading systems - use whichever sounds best for your pitch "
        "setting",
        "   Generally A or C should be used for shifts over 2 semitones",
        "   B or D are best used for small shifts only and should give a cleaner sound",
        "Wave Quality: Low is OK for small shifts (detuning) and uses Less CPU",
        "   High is recommended esp for shifting beyond several semitones",
        "Gate(Poly Reset): Link if used in a Polyphonic chain",
        "",
    };
    std::vector<std::string> got;
    std::string about = p.about;
    for (size_t at = 0;;) {
        const size_t end = about.find('\n', at);
        got.push_back(about.substr(at, end == std::string::npos ? end : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    ASSERT_GT(got.size(), std::size(lines));
    for (size_t i = 0; i < std::size(lines); ++i) {
        if (lines[i] != nullptr) {
            EXPECT_EQ(got[i], lines[i]) << "line " << i;
        }
    }
    EXPECT_EQ(got[1].rfind("Ver:2.91", 0), 0u) << got[1];
    EXPECT_GT(got[1].size(), 8u);  // followed by its notice
    for (size_t i = std::size(lines); i < got.size(); ++i) EXPECT_FALSE(got[i].empty()) << i;

    QNModuleProperties untouched{};
    untouched.sdk_version = -5;
    EXPECT_EQ(plugin->getModuleProperties(1, &untouched), 0);
    EXPECT_EQ(untouched.sdk_version, -5);
    EXPECT_EQ(untouched.name, nullptr);
}

TEST_F(PitchShifter, DescribesElevenPins) {
    auto f = make();
    expectPinDescriptions(
        f->descriptions(),
        {
            {"Audio", DR_IN, DT_FSAMPLE, "0", nullptr, IO_FLAG_0200},
            {"Pre-Delay (ms)", DR_IN, DT_FSAMPLE, "0.000", "1000,0,1000,0", 0},
            {"Pitch Shift", DR_IN, DT_FSAMPLE, "0.000", "2,-3,2,-3", 0},
            {"Window (ms)", DR_IN, DT_FSAMPLE, "60.000", "300,1,300,1", 0},
            {"Out", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
            {"System", DR_IN, DT_CHOICE, "0", "Bypass,A,B,C,D", 0},
            {"Wave Quality", DR_IN, DT_CHOICE, "1", "Low,High", 0},
            {"Pitch Shift Mode", DR_IN, DT_CHOICE, "1", "Octave,Semitone,Ratio", 0},
            {"Active", DR_IN, DT_CHOICE, "0", "OFF,ON", 0},
            {"Midi_to_CV:Mono Mode(Poly Reset)", DR_IN, DT_CHOICE, "0", "On=1,Off=0", 0},
            {"Midi_to_CV:Gate(Poly Reset)", DR_IN, DT_FSAMPLE, "0", nullptr, 0},
        });
    QNPinProperties p{};
    EXPECT_EQ(f->dispatch(MD_GET_PIN_PROPERTIES, 11, 0, &p), 0);
    EXPECT_EQ(f->dispatch(MD_GET_PIN_PROPERTIES, -1, 0, &p), 0);
}

TEST_F(PitchShifter, GuiObjectAnswersWithDefaults) {
    int handle = 0;
    auto* record = static_cast<QNGuiInstanceRecord*>(plugin->makeModule(0, 2, nullptr, &handle));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, QN_MAGIC_GUI);
    EXPECT_EQ(record->version, 1);
    EXPECT_EQ(record->host_handle, &handle);
    EXPECT_NE(record->object, nullptr);
    EXPECT_NE(record->dispatcher, nullptr);
    for (int32_t r : record->reserved) EXPECT_EQ(r, 0);
    EXPECT_EQ(record->dispatcher(record, 10, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(record->dispatcher(record, 1, 0, 0, nullptr, 0.0f), 1);  // gone (ASan watches)

    EXPECT_EQ(plugin->makeModule(0, 3, nullptr, nullptr), nullptr);
    EXPECT_EQ(plugin->makeModule(1, 2, nullptr, nullptr), nullptr);
}

// "Active" OFF: zeros, the output told it changes once, then idle after a block size of
// samples, asked again on every later call; any other notification restarts the count.
TEST_F(PitchShifter, OffIsSilentAndAsksToSleep) {
    for (int32_t call : {64, 40}) {
        SCOPED_TRACE("calls of " + std::to_string(call));
        auto f = make(44100.0f, 64);
        f->setControl(kSystem, kA);  // chosen, but not active
        f->postControl(kActive, 0);
        f->postPinStatus(kIn, ST_STREAMING);
        std::vector<Call> expected = {{HC_PROCESS_CHANGED, 0, 0, 0},
                                      {HC_PIN_STATUS, kOut, ST_CHANGE_ONCE, 0}};
        int32_t counted = 0;
        for (int32_t i = 0; i < 4; ++i) {
            fill(*f, kOut, 7.0f);
            const std::vector<float> out = run(*f, noise(size_t(call)));
            EXPECT_EQ(firstDifference(out, std::vector<float>(size_t(call), 0.0f)), "");
            counted += call;
            if (counted >= 64) expected.push_back({HC_IDLE, 0, 0, 0});
        }
        EXPECT_EQ(notices(*f), expected);

        f->clearCalls();
        f->postControl(kSystem, kB);
        run(*f, noise(size_t(call)));
        EXPECT_EQ(f->calls(HC_IDLE).size(), call < 64 ? 0u : 1u);
        EXPECT_TRUE(f->calls(HC_PROCESS_CHANGED).empty());
    }
}

// A host that keeps calling after HC_IDLE is asked again on every call, however long it
// goes on: the countdown must not run past the smallest integer and turn positive. The
// routine is called straight through the record, so that the host's own 32-bit clock
// need not count that far.
TEST_F(PitchShifter, StillAsksToSleepAfterTwoToTheThirtyOneSamples) {
    const int32_t block = 1 << 20;
    auto f = make(44100.0f, block);
    f->postControl(kActive, 0);
    f->process(block);  // the notification, then the first request
    ASSERT_EQ(f->calls(HC_IDLE).size(), 1u);
    QNInstanceRecord* record = f->record();
    for (int32_t call = 1; call < 2051; ++call) {
        f->clearCalls();
        record->sub_process(record->object, 0, block);
        ASSERT_EQ(f->calls(HC_IDLE).size(), 1u) << "call " << call;
    }
}

// Bypass copies every bit; it counts down to sleep only while the input is static.
TEST_F(PitchShifter, BypassPassesEveryBit) {
    const float in[] = {0.5f, -0.0f, kNaN, -kInf, 1e-40f, -3.25f, std::nanf("0x12345"), 1e30f};
    const int32_t statuses[] = {-1, ST_STATIC, ST_STREAMING};  // -1: never announced
    for (int32_t status : statuses) {
        SCOPED_TRACE("input status " + std::to_string(status));
        auto f = make(44100.0f, 8);
        f->postControl(kActive, 1);  // system Bypass by default
        if (status >= 0) f->postPinStatus(kIn, status);
        for (int32_t i = 0; i < 3; ++i) {
            const std::vector<float> out = run(*f, {std::begin(in), std::end(in)});
            EXPECT_EQ(firstDifference(out, {std::begin(in), std::end(in)}), "");
        }
        EXPECT_EQ(f->calls(HC_IDLE).size(), status == ST_STREAMING ? 0u : 3u);
        EXPECT_EQ(notices(*f).at(0), (Call{HC_PIN_STATUS, kOut, ST_STREAMING, 0}));
    }
}

// Without a shift the taps stand still at P + dW and P + dW + W, so the output is two
// delayed copies of the input weighted by the gains of the crossfade at d. The runs pass
// the write index's wrap, so the interpolating rows also read the guard element.
TEST_F(PitchShifter, ZeroShiftReadsTwoFixedTaps) {
    const double gB = 1.0 - std::ldexp(1.0, -16), gD = 1.0 - std::ldexp(1.0, -32);
    const struct {
        const char* name;
        float rate, window, pre_delay;
        int16_t system, phase_system, mode, quality;
        float pitch;
        int32_t P, W;
        double d, g1, g2;
    } rows[] = {
        {"A: a delay of W at 44.1 kHz", 44100, 6, 0, kA, kA, kSemitone, kHigh, 0, 0, 1323, 0, 0, 1},
        {"A: a delay of W at 48 kHz", 48000, 6, 0, kA, kA, kOctave, kLow, 0, 0, 1440, 0, 0, 1},
        {"C: ratio 1 after a pre-delay", 44100, 6, 0.1f, kC, kC, kRatio, kHigh, 0.1f, 44, 1323, 0,
         0, 1},
        {"B, low", 48000, 6, 0, kB, kB, kSemitone, kLow, 0, 0, 1440, 0.5, gB, 0.0625},
        {"B, high", 48000, 6, 0, kB, kB, kSemitone, kHigh, 0, 0, 1440, 0.5, gB, 0.0625},
        {"B, odd W, low", 44100, 6, 0, kB, kB, kSemitone, kLow, 0, 0, 1323, 0.5, gB, 0.0625},
        {"B, odd W, high: halfway to the older neighbours", 44100, 6, 0, kB, kB, kSemitone, kHigh,
         0, 0, 1323, 0.5, gB, 0.0625},
        {"A at d 0.5", 48000, 6, 0, kA, kB, kSemitone, kHigh, 0, 0, 1440, 0.5, 0.9375, 0.5},
        {"C at d 0.5", 48000, 6, 0, kC, kD, kOctave, kHigh, 0, 0, 1440, 0.5, 0.75, 0.75},
        {"D", 48000, 6, 0, kD, kD, kSemitone, kLow, 0, 0, 1440, 0.5, gD, 0.00390625},
        {"longest: 1000 ms and 300 ms at 48 kHz", 48000, 30, 100, kA, kA, kSemitone, kHigh, 0,
         48000, 7200, 0, 0, 1},
        {"halfway values round to even: P 128.5, W 64.5", 25600, 0.50390625f, 0.501953125f, kA, kA,
         kSemitone, kHigh, 0, 128, 64, 0, 0, 1},
        {"a window of 0 samples counts as 1", 44100, 0, 0, kA, kA, kSemitone, kHigh, 0, 0, 1, 0, 0,
         1},
        {"so does a window of NaN", 44100, kNaN, 0, kA, kA, kSemitone, kHigh, 0, 0, 1, 0, 0, 1},
    };
    const std::vector<float> in = noise(70000);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto f = make(row.rate);
        start(*f, row.system, row.quality, row.mode, row.pitch, row.window, row.pre_delay,
              row.phase_system);
        const std::vector<float> out = runAll(*f, in);

        const double pos = row.d * row.W;
        const long j = long(std::floor(pos));
        const double frac = row.quality == kHigh ? pos - double(j) : 0.0;
        std::vector<float> want(in.size());
        for (long n = 0; n < long(in.size()); ++n) {
            const long k1 = row.P + j, k2 = k1 + row.W;
            const double a1 = at(in, n - k1), a2 = at(in, n - k2);
            const double s1 = a1 + frac * (at(in, n - k1 - 1) - a1);
            const double s2 = a2 + frac * (at(in, n - k2 - 1) - a2);
            want[size_t(n)] = float(s2 * row.g2 + s1 * row.g1);
        }
        EXPECT_EQ(firstDifference(out, want), "");
    }
}

// Shifted: both taps move by 1 - r samples per sample and jump by W when d wraps. Rows
// whose phase steps and gains are exact in binary are compared bit for bit; that is how
// the Octave row shows a ratio of exactly 2.
TEST_F(PitchShifter, ShiftedTapsFollowTheModel) {
    const struct {
        const char* name;
        float rate, window, pre_delay;
        int16_t system, mode, quality;
        float pitch;
        int32_t P, W;
        double tolerance;
        bool streaming_pitch;  // changes every block, and the host cuts each block at 300
    } rows[] = {
        {"Octave 1: ratio exactly 2", 25600, 0.5f, 0, kA, kOctave, kHigh, 0.1f, 0, 64, 0, false},
        {"Octave -1: ratio 1/2", 25600, 0.5f, 0.05f, kC, kOctave, kLow, -0.1f, 13, 64, 0, false},
        {"Semitone 1", 44100, 6, 0, kB, kSemitone, kHigh, 0.1f, 0, 1323, 1e-6, false},
        {"Semitone -7", 44100, 8, 0.2f, kD, kSemitone, kLow, -0.7f, 88, 1764, 1e-6, false},
        {"Ratio 1.5", 48000, 4, 0, kC, kRatio, kHigh, 0.15f, 0, 960, 1e-6, false},
        {"Ratio -0.5 plays backwards", 48000, 4, 0, kA, kRatio, kHigh, -0.05f, 0, 960, 1e-6, false},
        {"Ratio 0 freezes the read position", 44100, 2, 0, kB, kRatio, kHigh, 0.0f, 0, 441, 1e-6,
         false},
        {"Octave -1 at the longest: the far tap 62 400 back", 48000, 30, 100, kD, kOctave, kHigh,
         -0.1f, 48000, 7200, 1e-6, false},
        {"streaming pitch, taken at each call's first sample", 44100, 6, 0, kA, kSemitone, kHigh,
         0.1f, 0, 1323, 1e-6, true},
    };
    const int32_t block = 1024, cut = 300;
    const std::vector<float> in = noise(70 * block);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Scales scales(row.rate);
        ASSERT_EQ(scales.preDelay(row.pre_delay), row.P);
        ASSERT_EQ(scales.halfWindow(row.window), row.W);
        auto f = make(row.rate, block);
        start(*f, row.system, row.quality, row.mode, row.pitch, row.window, row.pre_delay);
        if (row.streaming_pitch) f->postPinStatus(kPitch, ST_STREAMING);

        TapModel model{row.system, row.quality == kHigh,
                       row.system == kB || row.system == kD ? 0.5 : 0.0};
        model.P = row.P;
        model.W = row.W;
        std::vector<float> out, want;
        auto call = [&](long first, int32_t s, int32_t c) {
            if (row.streaming_pitch || first == 0)
                model.increment = -ratioMinusOne(row.mode, f->buffer(kPitch)[s]) / row.W;
            for (int32_t i = s; i < s + c; ++i) want.push_back(model.output(in, first + i));
            model.endCall();
        };
        for (long b = 0; b < 70; ++b) {
            if (row.streaming_pitch) {
                for (int32_t i = 0; i < block; ++i)
                    f->buffer(kPitch)[i] = 0.1f * float((b % 5) - 2) + 0.001f * float(i);
                f->postPinStatus(kPitch, ST_STREAMING, cut);
            }
            const std::vector<float> part =
                run(*f, {in.begin() + b * block, in.begin() + (b + 1) * block});
            out.insert(out.end(), part.begin(), part.end());
            if (row.streaming_pitch) {
                call(b * block, 0, cut);
                call(b * block, cut, block - cut);
            } else {
                call(b * block, 0, block);
            }
        }
        EXPECT_EQ(firstDifference(out, want, row.tolerance), "");
    }
}

// A static parameter is taken once after its notification: a new level without one is
// not seen.
TEST_F(PitchShifter, StaticParametersWaitForTheirNotification) {
    auto f = make(25600.0f, 256);
    start(*f, kA, kLow, kSemitone, 0.0f, 0.5f);  // W 64
    std::vector<float> impulse(256, 0.0f);
    impulse[0] = 1.0f;
    EXPECT_EQ(run(*f, impulse)[64], 1.0f);
    fill(*f, kWindow, 0.25f);     // W 32
    fill(*f, kPreDelay, 0.125f);  // P 32
    EXPECT_EQ(run(*f, impulse)[64], 1.0f);
    f->postPinStatus(kWindow, ST_CHANGE_ONCE);
    EXPECT_EQ(run(*f, impulse)[32], 1.0f);
    f->postPinStatus(kPreDelay, ST_STATIC);
    EXPECT_EQ(run(*f, impulse)[64], 1.0f);
}

// Streaming pre-delay and window are taken at the first sample of every call (the host
// cuts the last block at 32). At zero shift in System A the output is the input P + W
// samples late, and a ramp shows the delay in each output value.
TEST_F(PitchShifter, StreamingDelayAndWindowFollowEachCall) {
    const int32_t block = 64;
    auto f = make(25600.0f, block);  // pre-delay 1/256 and window 1/128 per sample
    start(*f, kA, kLow, kSemitone, 0.0f, 0.5f);
    f->postPinStatus(kPreDelay, ST_STREAMING);
    f->postPinStatus(kWindow, ST_STREAMING);
    const struct {
        float pre_delay, window;      // from the block's start
        float pre_delay_2, window_2;  // from sample 32 on
        int32_t delay, delay_2;       // P + W of the two calls
    } blocks[] = {
        {0.0f, 0.5f, 0.0f, 0.5f, 64, 64},       {0.125f, 0.5f, 0.125f, 0.5f, 96, 96},
        {0.125f, 0.25f, 0.125f, 0.25f, 64, 64}, {0.0f, 0.5f, 0.25f, 0.25f, 64, 96},
        {0.25f, 0.25f, 0.5f, 0.5f, 96, 192},
    };
    int32_t n = 0;
    for (const auto& b : blocks) {
        SCOPED_TRACE("block from " + std::to_string(n));
        for (int32_t i = 0; i < block; ++i) {
            f->buffer(kPreDelay)[i] = i < 32 ? b.pre_delay : b.pre_delay_2;
            f->buffer(kWindow)[i] = i < 32 ? b.window : b.window_2;
        }
        f->postPinStatus(kPreDelay, ST_STREAMING, 32);
        std::vector<float> ramp(block);
        for (int32_t i = 0; i < block; ++i) ramp[size_t(i)] = float(n + i + 1);
        const std::vector<float> out = run(*f, ramp);
        for (int32_t i = 0; i < block; ++i) {
            const int32_t back = n + i - (i < 32 ? b.delay : b.delay_2);
            EXPECT_EQ(out[size_t(i)], back >= 0 ? float(back + 1) : 0.0f) << "sample " << i;
        }
        n += block;
    }
}

// The two scales belong to the library: every open rewrites them for all instances, and an
// instance sees the new ones at its next recomputation.
TEST_F(PitchShifter, ScalesAreSharedByTheLibrary) {
    std::vector<float> impulse(2048, 0.0f);
    impulse[0] = 1.0f;
    auto first = make(44100.0f, 2048);
    start(*first, kA, kLow, kSemitone, 0.0f, 6.0f);
    EXPECT_EQ(run(*first, impulse)[1323], 1.0f);
    auto second = make(48000.0f, 2048);
    EXPECT_EQ(run(*first, impulse)[1323], 1.0f);  // nothing recomputed yet
    first->postPinStatus(kWindow, ST_CHANGE_ONCE);
    EXPECT_EQ(run(*first, impulse)[1440], 1.0f);
}

// The line is cleared by a positive gate; in mono mode only by the first one after a reset.
TEST_F(PitchShifter, GateClearsTheLine) {
    const struct {
        const char* name;
        int16_t mono;
        bool reset;
        std::vector<std::pair<float, bool>> gates;  // gate level, line cleared
    } rows[] = {
        {"poly: every positive gate", 0, false, {{1.0f, true}, {0.25f, true}}},
        {"poly: zero and negative gates do nothing", 0, false, {{0.0f, false}, {-0.5f, false}}},
        {"poly: a reset does not matter", 0, true, {{1.0f, true}, {1.0f, true}}},
        {"mono: nothing without a reset", 1, false, {{1.0f, false}}},
        {"mono: the first gate after a reset", 1, true, {{1.0f, true}, {1.0f, false}}},
        {"mono: a zero gate leaves the reset armed", 1, true, {{0.0f, false}, {1.0f, true}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto f = make(25600.0f, 64);
        start(*f, kA, kHigh, kSemitone, 0.0f, 0.5f);  // a delay of 64
        f->postControl(kMono, row.mono);
        run(*f, std::vector<float>(64, 0.0f));  // the notifications arrive
        if (row.reset) f->dispatch(MD_RESET);
        for (const auto& [gate, cleared] : row.gates) {
            run(*f, std::vector<float>(64, 1.0f));
            fill(*f, kGate, gate);
            f->postPinStatus(kGate, ST_CHANGE_ONCE);
            const std::vector<float> out = run(*f, std::vector<float>(64, 0.0f));
            EXPECT_EQ(firstDifference(out, std::vector<float>(64, cleared ? 0.0f : 1.0f)), "")
                << "gate " << gate;
        }
    }
}

// A gate reset while shifting also restarts the phase: from then on the module behaves
// like a fresh one.
TEST_F(PitchShifter, GateRestartsLikeAFreshInstance) {
    const std::vector<float> in = noise(4096);
    std::vector<float> outs[2];
    for (int k = 0; k < 2; ++k) {
        auto f = make(44100.0f, 512);
        start(*f, kC, kHigh, kSemitone, 0.35f, 3.0f);
        if (k == 0) {
            runAll(*f, noise(1500));  // moves the phase and fills the line
            fill(*f, kGate, 1.0f);
            f->postPinStatus(kGate, ST_STATIC);
        }
        outs[k] = runAll(*f, in);
    }
    EXPECT_EQ(firstDifference(outs[0], outs[1]), "");
}

// While active the line keeps its contents: a repeated "Active" ON, a change of system
// and one of quality all read on what was written before.
TEST_F(PitchShifter, ActiveLineKeepsItsContents) {
    auto f = make(25600.0f, 64);
    start(*f, kA, kHigh, kSemitone, 0.0f, 0.5f);  // a delay of 64
    run(*f, std::vector<float>(64, 1.0f));
    f->postControl(kActive, 1);
    f->postControl(kSystem, kC);  // at d = 0 the far tap alone, like A
    f->postControl(kQuality, kLow);
    EXPECT_EQ(firstDifference(run(*f, std::vector<float>(64, 0.0f)), std::vector<float>(64, 1.0f)),
              "");
}

TEST_F(PitchShifter, OffThenOnGivesAFreshSilentLine) {
    auto f = make(25600.0f, 64);
    start(*f, kA, kHigh, kSemitone, 0.0f, 0.5f);
    run(*f, std::vector<float>(64, 1.0f));
    f->clearCalls();
    f->postControl(kActive, 0);
    fill(*f, kGate, 1.0f);
    f->postPinStatus(kGate, ST_CHANGE_ONCE);  // no line to clear
    EXPECT_EQ(firstDifference(run(*f, std::vector<float>(64, 1.0f)), std::vector<float>(64, 0.0f)),
              "");
    f->postControl(kActive, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(
            firstDifference(run(*f, std::vector<float>(64, 0.0f)), std::vector<float>(64, 0.0f)),
            "");
    }
    EXPECT_EQ(notices(*f), (std::vector<Call>{{HC_PROCESS_CHANGED, 0, 0, 0},
                                              {HC_PIN_STATUS, kOut, ST_CHANGE_ONCE, 64},
                                              {HC_IDLE, 0, 0, 0},
                                              {HC_PIN_STATUS, kOut, ST_STREAMING, 128},
                                              {HC_PROCESS_CHANGED, 0, 0, 0}}));
}

// The line is had when the instance opens, never in the event entry (which a host may call
// from its audio thread): switching on, off and on again allocates nothing there, and each
// switch on gives a silent line.
TEST_F(PitchShifter, TheLineIsAllocatedWhenTheInstanceOpens) {
    const int lines = g_lines, inEvents = g_linesInEvents;
    // A Windows library carries its own runtime, whose allocations no program sees.
    const bool seen = !kWindows;
    auto f = make(25600.0f, 64);
    if (seen) {
        EXPECT_EQ(g_lines - lines, 1);
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        start(*f, kA, kHigh, kSemitone, 0.0f, 0.5f);  // a delay of 64
        EXPECT_EQ(firstDifference(run(*f, std::vector<float>(64, 1.0f)), std::vector<float>(64, 0.0f)), "");
        EXPECT_EQ(firstDifference(run(*f, std::vector<float>(64, 0.0f)), std::vector<float>(64, 1.0f)), "");
        f->postControl(kActive, 0);
        run(*f, std::vector<float>(64, 1.0f));
    }
    EXPECT_EQ(g_linesInEvents - inEvents, 0);
    if (seen) {
        EXPECT_EQ(g_lines - lines, 1);
    }
}

// A second MD_OPEN while shifting drops the line: the instance is silent (and reads no
// line) until "Active" is switched on again, and then shifts as before.
TEST_F(PitchShifter, SecondOpenWhileShiftingIsSilentUntilSwitchedOn) {
    auto f = make(25600.0f, 64);
    start(*f, kA, kHigh, kSemitone, 0.0f, 0.5f);
    run(*f, noise(64));
    f->open();  // the host writes every default again: "Active" is OFF
    fill(*f, kOut, 7.0f);
    EXPECT_EQ(firstDifference(run(*f, noise(64)), std::vector<float>(64, 0.0f)), "");
    start(*f, kA, kHigh, kSemitone, 0.0f, 0.5f);
    std::vector<float> out;
    for (int i = 0; i < 4; ++i) out = run(*f, std::vector<float>(64, 1.0f));
    EXPECT_NE(firstDifference(out, std::vector<float>(64, 0.0f)), "");
}

// No pin level or sample rate may take a tap outside the line or make a conversion
// undefined (ASan and UBSan watch); with finite audio the output stays finite.
TEST_F(PitchShifter, HostileInputsStayInsideTheLine) {
    const struct {
        int32_t pin;  // -1: the sample rate
        int16_t mode;
        float value;
    } rows[] = {
        {kPreDelay, kSemitone, kNaN},   {kPreDelay, kSemitone, kInf},
        {kPreDelay, kSemitone, -kInf},  {kPreDelay, kSemitone, 1e30f},
        {kPreDelay, kSemitone, -1e30f}, {kPreDelay, kSemitone, 3e7f},
        {kPreDelay, kSemitone, -7.0f},  {kWindow, kSemitone, kNaN},
        {kWindow, kSemitone, kInf},     {kWindow, kSemitone, -kInf},
        {kWindow, kSemitone, 1e30f},    {kWindow, kSemitone, -1e30f},
        {kWindow, kSemitone, -0.3f},    {kWindow, kSemitone, 1e-30f},
        {kWindow, kSemitone, 1e7f},     {kPitch, kOctave, kNaN},
        {kPitch, kOctave, kInf},        {kPitch, kOctave, -kInf},
        {kPitch, kOctave, 1e30f},       {kPitch, kOctave, -1e30f},
        {kPitch, kOctave, 20.0f},       {kPitch, kSemitone, 1e4f},
        {kPitch, kRatio, kNaN},         {kPitch, kRatio, -1e30f},
        {kPitch, kRatio, 1e30f},        {kPitch, kRatio, -3.0f},
        {kPitch, kRatio, 1e12f},        {-1, kSemitone, kNaN},
        {-1, kSemitone, kInf},          {-1, kSemitone, 1e30f},
        {-1, kSemitone, 0.0f},          {-1, kSemitone, -44100.0f},
    };
    const std::vector<float> in = noise(256);
    for (const auto& row : rows) {
        for (int16_t system : {kA, kB, kC, kD}) {
            for (int16_t quality : {kLow, kHigh}) {
                SCOPED_TRACE("pin " + std::to_string(row.pin) + " value " +
                             std::to_string(row.value) + " system " + std::to_string(system) +
                             " quality " + std::to_string(quality));
                auto f = make(row.pin < 0 ? row.value : 44100.0f, 256);
                start(*f, system, quality, row.mode, 0.0f, 6.0f, 0.1f);
                if (row.pin >= 0) fill(*f, row.pin, row.value);
                f->postPinStatus(kPreDelay, ST_STREAMING);
                f->postPinStatus(kWindow, ST_STREAMING);
                f->postPinStatus(kPitch, ST_STREAMING);
                for (int b = 0; b < 3; ++b) {
                    for (float y : run(*f, in)) ASSERT_TRUE(std::isfinite(y)) << y;
                }
            }
        }
    }
}

// A host may report fewer pins than described (even none): open and the notifications
// that can arrive must stay inside the pin array.
TEST_F(PitchShifter, FewerHostPinsThanDescribed) {
    for (int32_t count : {0, 3, 5}) {
        SCOPED_TRACE("pins " + std::to_string(count));
        auto f = make(44100.0f, 64, count);
        for (int32_t pin = 0; pin < count; ++pin) f->postPinStatus(pin, ST_STREAMING);
        f->process(64);
        EXPECT_TRUE(f->calls(HC_PIN_STATUS).empty());
    }
}

// The library is built with the framework's checks.
std::string literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

TEST_F(PitchShifter, ChecksStopOnHostErrors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto f = make(44100.0f, 64);
    f->postControl(kActive, 1);
    run(*f, std::vector<float>(64, 0.5f));
    const std::string place = literal("qn_sdk2/QNModule_base");
    EXPECT_DEATH(f->dispatch(7), place + ".*false");
    EXPECT_DEATH(f->dispatch(10), place + ".*false");
    EXPECT_DEATH(f->sendEvent(event(f->sampleClock() + 1, ET_PIN_STATUS, ST_STATIC, 0, kSystem)),
                 place + ".*" + literal("e->time_stamp == SampleClock()"));
    f->sendEvent(event(f->sampleClock(), ET_PIN_STATUS, ST_STATIC, 0, kSystem));  // on time: fine
}

}  // namespace
