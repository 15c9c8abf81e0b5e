// The stereo balance (Module.so) through the host: its description, every volume and
// balance law with the swap, the routine chosen for each combination of modes and
// special values, the output status it reports, its sleep, its GUI object and its checks.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gen2_test_support.h"

using namespace gen2test;
using qn::host::Gen2Instance;
using qn::host::Gen2Settings;

namespace {

constexpr int32_t kL = 0, kR = 1, kVolume = 2, kBalance = 3, kOutL = 4, kOutR = 5;
constexpr int32_t kBalanceMode = 6, kSwap = 7, kVolumeMode = 8;
constexpr int16_t kLinear = 0, kAnalogue1 = 1, kAnalogue2 = 2, kWidth = 3;
constexpr int32_t kBlock = 64;

// Test signals on a grid of 1/8, so that every gain of the tables below gives exact products.
float leftSignal(int32_t i) {
    return float(i % 8 - 3.5) * 0.25f;
}
float rightSignal(int32_t i) {
    return float((i * 5) % 7 - 3) * 0.125f;
}

// An input as the host drives it: streaming or static, and the level in its buffer.
struct Input {
    bool streams;
    float value;
};
constexpr Input streams(float value) {
    return Input{true, value};
}
constexpr Input fixed(float value) {
    return Input{false, value};
}

struct Patch {
    int16_t balance_mode = kLinear;
    int16_t volume_mode = 0;
    int16_t swap = 0;
    Input volume = fixed(1.0f);
    Input balance = fixed(0.0f);
    Input left = streams(0.0f);  // value unused while streaming: the signal is written
    Input right = streams(0.0f);
};

class StereoBalance : public testing::Test {
protected:
    void SetUp() override {
        plugin = loadPlugin(QN_STEREO_BALANCE_PATH);
        ASSERT_TRUE(plugin);
    }

    std::unique_ptr<Gen2Instance> make(bool stop_when_idle = false) {
        Gen2Settings s;
        s.block_size = kBlock;
        s.stop_when_idle = stop_when_idle;
        auto instance = Gen2Instance::create(*plugin, s);
        EXPECT_TRUE(instance);
        if (instance) instance->open();
        return instance;
    }

    static void fill(Gen2Instance& f, int32_t pin, float value) {
        std::fill(f.buffer(pin), f.buffer(pin) + kBlock, value);
    }
    static void fillSignals(Gen2Instance& f, const Patch& s) {
        for (int32_t i = 0; i < kBlock; ++i) {
            f.buffer(kL)[i] = s.left.streams ? leftSignal(i) : s.left.value;
            f.buffer(kR)[i] = s.right.streams ? rightSignal(i) : s.right.value;
        }
    }
    static int32_t status(const Input& in) { return in.streams ? ST_STREAMING : ST_CHANGE_ONCE; }

    // The host's road for a patch: choices set by the user, then the status of every
    // input, all at the current sample clock; the next process call hands them over.
    static void configure(Gen2Instance& f, const Patch& s) {
        fillSignals(f, s);
        fill(f, kVolume, s.volume.value);
        fill(f, kBalance, s.balance.value);
        f.postControl(kBalanceMode, s.balance_mode);
        f.postControl(kSwap, s.swap);
        f.postControl(kVolumeMode, s.volume_mode);
        f.postPinStatus(kL, status(s.left));
        f.postPinStatus(kR, status(s.right));
        f.postPinStatus(kVolume, status(s.volume));
        f.postPinStatus(kBalance, status(s.balance));
    }

    static std::vector<float> output(Gen2Instance& f, int32_t pin, int32_t n = kBlock) {
        return std::vector<float>(f.buffer(pin), f.buffer(pin) + n);
    }

    std::unique_ptr<qn::host::Gen2Plugin> plugin;
};

// ---------------------------------------------------------------------------------------
// Description

TEST_F(StereoBalance, ModuleProperties) {
    QNModuleProperties p{};
    ASSERT_EQ(plugin->getModuleProperties(0, &p), 1);
    EXPECT_STREQ(p.name, "ZL_Stereo_Balance");
    EXPECT_STREQ(p.id, "ST_Bal_Vol_ZL2003");
    EXPECT_EQ(p.sdk_version, 2240);
    EXPECT_EQ(p.reserved1, 0);
    EXPECT_EQ(p.reserved2, 0);

    QNModuleProperties untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    QNModuleProperties q = untouched;
    EXPECT_EQ(plugin->getModuleProperties(1, &q), 0);
    EXPECT_EQ(std::memcmp(&q, &untouched, sizeof q), 0);
}

TEST_F(StereoBalance, AboutTextLineByLine) {
    QNModuleProperties p{};
    ASSERT_EQ(plugin->getModuleProperties(0, &p), 1);
    std::vector<std::string> lines;
    std::string line;
    for (const char* c = p.about; *c; ++c) {
        if (*c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += *c;
        }
    }
    lines.push_back(line);

    const char* const fixed_lines[] = {
        "Stereo Balance",
        nullptr,  // the version line, checked by its start
        "",
        "Features:",
        "Volume Modes:",
        "   Linear: +/- multiplication (*for dB control use ZL_dB_to_Level)",
        "   Analogue: Exponential (Exp of -ve Vol = +ve)",
        "Balance Modes:-",
        "   Linear",
        "   Analogue1 - Fast Rolloff",
        "   Analogue2 - Slow Rolloff",
        "   Width: Balance[0]= Mono : Balance[+/-5]= STEREO",
        "Option to Swap the stereo outputs. Useful for FX",
        "",
    };
    const size_t n = std::size(fixed_lines);
    ASSERT_GT(lines.size(), n) << "a usage-terms paragraph follows the empty line";
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        if (fixed_lines[i] != nullptr) {
            EXPECT_EQ(lines[i], fixed_lines[i]);
        }
    }
    EXPECT_EQ(lines[1].rfind("Ver:2.90", 0), 0u) << lines[1];
    EXPECT_GT(lines[1].size(), std::string("Ver:2.90").size()) << "a notice ends the line";
    for (size_t i = n; i < lines.size(); ++i) EXPECT_FALSE(lines[i].empty()) << "line " << i;
}

TEST_F(StereoBalance, DescribesNinePins) {
    auto f = make();
    expectPinDescriptions(
        f->descriptions(),
        {
            {"Audio_L", DR_IN, DT_FSAMPLE, "0", nullptr, IO_FLAG_0200},
            {"Audio_R", DR_IN, DT_FSAMPLE, "0", nullptr, IO_FLAG_0200},
            {"Volume 10=100%", DR_IN, DT_FSAMPLE, "10.00", nullptr, 0},
            {"Balance +/-5", DR_IN, DT_FSAMPLE, "0.00", "5,-5,5,-5", 0},
            {"Left", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
            {"Right", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
            {"Balance Mode", DR_IN, DT_CHOICE, "0", "Linear,Analogue1,Analogue2,Width", 0},
            {"Swap Outputs", DR_IN, DT_CHOICE, "0", "Inline,Swap", 0},
            {"Volume Mode", DR_IN, DT_CHOICE, "0", "Linear,Analogue", 0},
        });
    EXPECT_EQ(f->pinCount(), 9);
    QNPinProperties p{};
    EXPECT_EQ(f->dispatch(MD_GET_PIN_PROPERTIES, 9, 0, &p), 0);
    EXPECT_EQ(f->dispatch(MD_GET_PIN_PROPERTIES, -1, 0, &p), 0);
}

// Open picks the linear routine and tells the host; it reports no status yet.
TEST_F(StereoBalance, OpenSelectsARoutineAndReportsNothingElse) {
    auto f = make();
    EXPECT_EQ(notices(*f), (std::vector<Call>{{HC_PROCESS_CHANGED, 0, 0, 0}}));
}

// ---------------------------------------------------------------------------------------
// Laws and routing

// Inline outputs as a mix of the inputs: Left = ll L + lr R, Right = rl L + rr R.
struct LawRow {
    const char* name;
    int16_t balance_mode, volume_mode;
    float volume, balance;
    float ll, lr, rl, rr;
};

const LawRow kLawRows[] = {
    {"copy at the defaults", kLinear, 0, 1.0f, 0.0f, 1, 0, 0, 1},
    {"volume only", kLinear, 0, 0.5f, 0.0f, 0.5f, 0, 0, 0.5f},
    {"volume only, negative", kAnalogue2, 0, -1.0f, 0.0f, -1, 0, 0, -1},
    {"volume only, analogue", kAnalogue1, 1, -0.5f, 0.0f, 0.25f, 0, 0, 0.25f},
    {"linear +0.25", kLinear, 0, 1.0f, 0.25f, 0.5f, 0, 0, 1},
    {"linear -0.25", kLinear, 0, 1.0f, -0.25f, 1, 0, 0, 0.5f},
    {"linear +0.5 silences left", kLinear, 0, 1.0f, 0.5f, 0, 0, 0, 1},
    {"linear -0.5 silences right", kLinear, 0, 1.0f, -0.5f, 1, 0, 0, 0},
    {"linear +0.75 is not clamped", kLinear, 0, 1.0f, 0.75f, -0.5f, 0, 0, 1},
    {"linear -0.0 gives unity", kLinear, 0, 1.0f, -0.0f, 1, 0, 0, 1},
    {"linear with volume 0.5", kLinear, 0, 0.5f, 0.25f, 0.25f, 0, 0, 0.5f},
    {"linear with volume -0.5", kLinear, 0, -0.5f, 0.25f, -0.25f, 0, 0, -0.5f},
    {"analogue1 +0.25", kAnalogue1, 0, 1.0f, 0.25f, 0.25f, 0, 0, 1},
    {"analogue1 -0.25", kAnalogue1, 0, 1.0f, -0.25f, 1, 0, 0, 0.25f},
    {"analogue1 -0.5", kAnalogue1, 0, 1.0f, -0.5f, 1, 0, 0, 0},
    {"analogue1 +0.75 is not clamped", kAnalogue1, 0, 1.0f, 0.75f, 0.25f, 0, 0, 1},
    {"analogue2 +0.25", kAnalogue2, 0, 1.0f, 0.25f, 0.75f, 0, 0, 1},
    {"analogue2 -0.25", kAnalogue2, 0, 1.0f, -0.25f, 1, 0, 0, 0.75f},
    {"analogue2 +0.5", kAnalogue2, 0, 1.0f, 0.5f, 0, 0, 0, 1},
    {"analogue2 +0.75 is not clamped", kAnalogue2, 0, 1.0f, 0.75f, -1.25f, 0, 0, 1},
    {"balance mode 4 acts as analogue2", 4, 0, 1.0f, -0.25f, 1, 0, 0, 0.75f},
    {"analogue volume -0.5 gives 0.25", kLinear, 1, -0.5f, 0.25f, 0.125f, 0, 0, 0.25f},
    {"analogue volume 2 gives 4", kAnalogue1, 1, 2.0f, -0.25f, 4, 0, 0, 1},
    {"volume mode 5 acts as analogue", kAnalogue2, 5, -0.5f, 0.25f, 0.1875f, 0, 0, 0.25f},
    {"width 0 is mono", kWidth, 0, 1.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f},
    {"width -0.0 is mono", kWidth, 0, 1.0f, -0.0f, 0.5f, 0.5f, 0.5f, 0.5f},
    {"width +0.25", kWidth, 0, 1.0f, 0.25f, 0.75f, 0.375f, 0.375f, 0.75f},
    {"width -0.25 equals +0.25", kWidth, 0, 1.0f, -0.25f, 0.75f, 0.375f, 0.375f, 0.75f},
    {"width +0.5 is stereo", kWidth, 0, 1.0f, 0.5f, 1, 0, 0, 1},
    {"width -0.5 is stereo with volume", kWidth, 0, 0.5f, -0.5f, 0.5f, 0, 0, 0.5f},
    {"width +0.75 goes past stereo", kWidth, 0, 1.0f, 0.75f, 1.25f, -0.625f, -0.625f, 1.25f},
    {"width mono, analogue volume", kWidth, 1, -0.5f, 0.0f, 0.125f, 0.125f, 0.125f, 0.125f},
    {"width +0.25, analogue volume", kWidth, 1, 2.0f, 0.25f, 3, 1.5f, 1.5f, 3},
    {"width stereo, analogue volume", kWidth, 1, -1.0f, 0.5f, 1, 0, 0, 1},
};

std::string mismatch(const std::vector<float>& got, const LawRow& row, bool left_side) {
    for (int32_t i = 0; i < int32_t(got.size()); ++i) {
        const double a = left_side ? row.ll : row.rl;
        const double b = left_side ? row.lr : row.rr;
        const float want = float(a * leftSignal(i) + b * rightSignal(i));
        if (got[size_t(i)] != want) {
            return "sample " + std::to_string(i) + ": " + std::to_string(got[size_t(i)]) +
                   " instead of " + std::to_string(want);
        }
    }
    return "";
}

// Each row with static and with streaming controls, and with the outputs inline and
// swapped (any non-zero swap value swaps).
TEST_F(StereoBalance, LawsAndRouting) {
    for (const LawRow& row : kLawRows) {
        for (bool controls_stream : {false, true}) {
            for (int16_t swap : {0, 1, 3}) {
                SCOPED_TRACE(std::string(row.name) +
                             (controls_stream ? ", streaming" : ", static") + ", swap " +
                             std::to_string(swap));
                auto f = make();
                Patch s;
                s.balance_mode = row.balance_mode;
                s.volume_mode = row.volume_mode;
                s.swap = swap;
                s.volume = Input{controls_stream, row.volume};
                s.balance = Input{controls_stream, row.balance};
                configure(*f, s);
                f->process(kBlock);
                const bool inline_outputs = swap == 0;
                EXPECT_EQ(mismatch(output(*f, kOutL), row, inline_outputs), "");
                EXPECT_EQ(mismatch(output(*f, kOutR), row, !inline_outputs), "");
            }
        }
    }
}

// The law rows of each pair of modes, and an instance of those modes whose volume and
// balance stream one row a sample (sample i carries row i modulo the rows).
class StereoBalanceRows : public StereoBalance {
protected:
    using Rows = std::vector<LawRow>;
    static std::map<std::pair<int16_t, int16_t>, Rows> lawRowsByModes() {
        std::map<std::pair<int16_t, int16_t>, Rows> by_modes;
        for (const LawRow& row : kLawRows) by_modes[{row.balance_mode, row.volume_mode}].push_back(row);
        return by_modes;
    }
    std::unique_ptr<Gen2Instance> streamingRows(int16_t balance_mode, int16_t volume_mode, const Rows& rows) {
        auto f = make();
        Patch s;
        s.balance_mode = balance_mode;
        s.volume_mode = volume_mode;
        s.volume = streams(0.0f);
        s.balance = streams(0.0f);
        configure(*f, s);
        for (int32_t i = 0; i < kBlock; ++i) {
            f->buffer(kVolume)[i] = rows[size_t(i) % rows.size()].volume;
            f->buffer(kBalance)[i] = rows[size_t(i) % rows.size()].balance;
        }
        return f;
    }
};

// Streaming controls are read at every sample: sample i carries row i's volume and balance.
TEST_F(StereoBalanceRows, StreamingControlsActPerSample) {
    for (const auto& [modes, rows] : lawRowsByModes()) {
        SCOPED_TRACE("balance mode " + std::to_string(modes.first) + ", volume mode " +
                     std::to_string(modes.second));
        auto f = streamingRows(modes.first, modes.second, rows);
        f->process(kBlock);
        for (int32_t i = 0; i < kBlock; ++i) {
            const LawRow& row = rows[size_t(i) % rows.size()];
            const float l = leftSignal(i), r = rightSignal(i);
            EXPECT_EQ(f->buffer(kOutL)[i], float(row.ll * l + row.lr * r)) << row.name << " @" << i;
            EXPECT_EQ(f->buffer(kOutR)[i], float(row.rl * l + row.rr * r)) << row.name << " @" << i;
        }
    }
}

// The per-sample loops take several frames a pass; a call of any length gets each of its
// samples shaped and nothing past its end written.
TEST_F(StereoBalanceRows, PerSampleRoutinesWriteExactlyTheCallsSamples) {
    for (const auto& [modes, rows] : lawRowsByModes()) {
        SCOPED_TRACE("balance mode " + std::to_string(modes.first) + ", volume mode " +
                     std::to_string(modes.second));
        auto f = streamingRows(modes.first, modes.second, rows);
        f->process(kBlock);  // hands the statuses over
        for (int32_t n = 1; n <= 19; ++n) {
            fill(*f, kOutL, -99.0f);
            fill(*f, kOutR, -99.0f);
            f->process(n);
            for (int32_t i = 0; i < kBlock; ++i) {
                const LawRow& row = rows[size_t(i) % rows.size()];
                const float l = leftSignal(i), r = rightSignal(i);
                const float left = i < n ? float(row.ll * l + row.lr * r) : -99.0f;
                const float right = i < n ? float(row.rl * l + row.rr * r) : -99.0f;
                ASSERT_EQ(f->buffer(kOutL)[i], left) << row.name << ", " << n << " samples @" << i;
                ASSERT_EQ(f->buffer(kOutR)[i], right) << row.name << ", " << n << " samples @" << i;
            }
        }
    }
}

// One streaming control is enough for per-sample work: a streaming volume over a static
// balance (volume-only, balance and width routines alike), and a streaming balance over a
// static volume. Coefficients are those at gain 1; sample i carries the i-th value.
TEST_F(StereoBalance, OneStreamingControlIsReadPerSample) {
    const float values[] = {0.5f, -1.0f, 0.25f, 2.0f};
    const struct {
        const char* name;
        int16_t balance_mode, volume_mode;
        float balance;  // static
        float ll, lr, rl, rr;
    } rows[] = {
        {"volume only", kLinear, 0, 0.0f, 1, 0, 0, 1},
        {"volume only in width", kWidth, 1, -0.5f, 1, 0, 0, 1},
        {"linear balance", kLinear, 0, 0.25f, 0.5f, 0, 0, 1},
        {"analogue1 balance", kAnalogue1, 1, -0.25f, 1, 0, 0, 0.25f},
        {"width", kWidth, 0, 0.25f, 0.75f, 0.375f, 0.375f, 0.75f},
        {"width mono", kWidth, 1, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto f = make();
        Patch s;
        s.balance_mode = row.balance_mode;
        s.volume_mode = row.volume_mode;
        s.volume = streams(0.0f);
        s.balance = fixed(row.balance);
        configure(*f, s);
        for (int32_t i = 0; i < kBlock; ++i) f->buffer(kVolume)[i] = values[i % 4];
        f->process(kBlock);
        for (int32_t i = 0; i < kBlock; ++i) {
            const double v = values[i % 4], g = row.volume_mode == 0 ? v : v * v;
            const double l = leftSignal(i), r = rightSignal(i);
            EXPECT_EQ(f->buffer(kOutL)[i], float(g * (row.ll * l + row.lr * r))) << i;
            EXPECT_EQ(f->buffer(kOutR)[i], float(g * (row.rl * l + row.rr * r))) << i;
        }
    }

    // Linear balance 0.25, -0.25, 0.5 and 0 at a static volume of 0.5.
    const float balances[] = {0.25f, -0.25f, 0.5f, 0.0f};
    const float left_gain[] = {0.25f, 0.5f, 0.0f, 0.5f}, right_gain[] = {0.5f, 0.25f, 0.5f, 0.5f};
    auto f = make();
    Patch s;
    s.volume = fixed(0.5f);
    s.balance = streams(0.0f);
    configure(*f, s);
    for (int32_t i = 0; i < kBlock; ++i) f->buffer(kBalance)[i] = balances[i % 4];
    f->process(kBlock);
    for (int32_t i = 0; i < kBlock; ++i) {
        EXPECT_EQ(f->buffer(kOutL)[i], left_gain[i % 4] * leftSignal(i)) << i;
        EXPECT_EQ(f->buffer(kOutR)[i], right_gain[i % 4] * rightSignal(i)) << i;
    }
}

// A static control is taken once per process call; a change the host hands over inside
// a block applies from its sample on.
TEST_F(StereoBalance, StaticControlChangedInsideABlock) {
    auto f = make();
    Patch s;
    s.volume = fixed(0.5f);
    s.balance = fixed(0.25f);
    configure(*f, s);
    std::fill(f->buffer(kVolume) + 24, f->buffer(kVolume) + kBlock, 0.25f);
    f->postPinStatus(kVolume, ST_CHANGE_ONCE, 24);
    f->process(kBlock);
    for (int32_t i = 0; i < kBlock; ++i) {
        const float g = i < 24 ? 0.5f : 0.25f;
        EXPECT_EQ(f->buffer(kOutL)[i], g * 0.5f * leftSignal(i)) << i;
        EXPECT_EQ(f->buffer(kOutR)[i], g * rightSignal(i)) << i;
    }
}

// ---------------------------------------------------------------------------------------
// Routine choice

// Rows naming the same routine must end with the same process entry, rows naming different
// routines with different ones: eleven in all.
TEST_F(StereoBalance, RoutineChoice) {
    const struct {
        const char* routine;
        int16_t balance_mode, volume_mode;
        Input volume, balance;
    } rows[] = {
        {"copy", kLinear, 0, fixed(1.0f), fixed(0.0f)},
        {"copy", kAnalogue1, 1, fixed(1.0f), fixed(0.0f)},
        {"copy", kWidth, 0, fixed(1.0f), fixed(0.5f)},
        {"copy", kWidth, 1, fixed(1.0f), fixed(-0.5f)},
        {"volumeLin", kLinear, 0, fixed(0.5f), fixed(0.0f)},
        {"volumeLin", kAnalogue2, 0, streams(1.0f), fixed(0.0f)},  // marker 2.0, not 1.0
        {"volumeLin", kWidth, 0, fixed(0.0f), fixed(0.5f)},
        {"volumeLin", kWidth, 0, streams(1.0f), fixed(-0.5f)},
        {"volumeAna", kLinear, 1, fixed(-1.0f), fixed(0.0f)},
        {"volumeAna", kWidth, 2, fixed(2.0f), fixed(0.5f)},
        {"linearLin", kLinear, 0, fixed(1.0f), fixed(0.25f)},
        {"linearLin", kLinear, 0, fixed(1.0f), fixed(-0.0f)},   // only +0.0 is no balance
        {"linearLin", kLinear, 0, fixed(1.0f), streams(0.0f)},  // marker 2.0, not 0.0
        {"linearAna", kLinear, 1, streams(1.0f), fixed(0.5f)},
        {"analogue1Lin", kAnalogue1, 0, fixed(1.0f), fixed(-0.25f)},
        {"analogue1Ana", kAnalogue1, 1, fixed(0.5f), streams(0.0f)},
        {"analogue2Lin", kAnalogue2, 0, fixed(1.0f), fixed(0.25f)},
        {"analogue2Lin", 4, 0, fixed(1.0f), fixed(0.25f)},
        {"analogue2Ana", kAnalogue2, 1, fixed(1.0f), fixed(0.25f)},
        {"analogue2Ana", 7, 3, streams(0.0f), streams(0.0f)},
        {"widthLin", kWidth, 0, fixed(1.0f), fixed(0.25f)},
        {"widthLin", kWidth, 0, fixed(1.0f), fixed(0.0f)},
        {"widthLin", kWidth, 0, fixed(1.0f), streams(0.5f)},  // marker 2.0, not 0.5
        {"widthLin", kWidth, 0, streams(1.0f), fixed(0.75f)},
        {"widthAna", kWidth, 1, fixed(1.0f), fixed(-0.0f)},
        {"widthAna", kWidth, 9, streams(1.0f), streams(-0.5f)},
    };
    std::map<std::string, QNSubProcess> entries;
    std::map<QNSubProcess, std::string> names;
    QNSubProcess after_open = nullptr;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.routine) + " for mode " + std::to_string(row.balance_mode) +
                     "/" + std::to_string(row.volume_mode));
        auto f = make();
        if (after_open == nullptr) after_open = f->record()->sub_process;
        Patch s;
        s.balance_mode = row.balance_mode;
        s.volume_mode = row.volume_mode;
        s.volume = row.volume;
        s.balance = row.balance;
        configure(*f, s);
        f->process(kBlock);
        const QNSubProcess entry = f->record()->sub_process;
        auto known = entries.emplace(row.routine, entry);
        EXPECT_EQ(known.first->second, entry) << "differs from the first row of its routine";
        auto named = names.emplace(entry, row.routine);
        EXPECT_EQ(named.first->second, row.routine) << "same entry as another routine";
    }
    EXPECT_EQ(entries.size(), 11u);
    EXPECT_EQ(names.size(), 11u);
    EXPECT_EQ(entries["linearLin"], after_open) << "Open chooses the linear routine";
}

// The host hears of a routine change when there is one, and of the output status always.
TEST_F(StereoBalance, TellsTheHostOfRealRoutineChangesOnly) {
    auto f = make();
    Patch s;
    s.balance = fixed(0.25f);
    configure(*f, s);
    f->process(kBlock);
    f->clearCalls();
    fill(*f, kBalance, -0.25f);  // same routine
    f->postPinStatus(kBalance, ST_CHANGE_ONCE);
    f->process(kBlock);
    EXPECT_EQ(notices(*f), (std::vector<Call>{{HC_PIN_STATUS, kOutL, ST_STREAMING, kBlock},
                                              {HC_PIN_STATUS, kOutR, ST_STREAMING, kBlock}}));
    f->clearCalls();
    fill(*f, kBalance, 0.0f);  // no balance: the copy
    f->postPinStatus(kBalance, ST_CHANGE_ONCE);
    f->process(kBlock);
    EXPECT_EQ(notices(*f), (std::vector<Call>{{HC_PROCESS_CHANGED, 0, 0, 0},
                                              {HC_PIN_STATUS, kOutL, ST_STREAMING, 2 * kBlock},
                                              {HC_PIN_STATUS, kOutR, ST_STREAMING, 2 * kBlock}}));
}

// What the special routines leave out: the copy reads neither control, the volume-only
// routine no balance, and Width at exactly +0.0 no balance (at -0.0 it does).
TEST_F(StereoBalance, SpecialRoutinesIgnoreTheirControls) {
    const struct {
        const char* name;
        int16_t balance_mode;
        float volume, balance;
        float ll, lr, rl, rr;  // after the controls' buffers became 0.25 and -0.25
    } rows[] = {
        {"copy", kLinear, 1.0f, 0.0f, 1, 0, 0, 1},
        {"volume only", kLinear, 0.5f, 0.0f, 0.25f, 0, 0, 0.25f},
        {"width mono at +0.0", kWidth, 1.0f, 0.0f, 0.125f, 0.125f, 0.125f, 0.125f},
        {"width at -0.0 reads its balance", kWidth, 1.0f, -0.0f, 0.1875f, 0.09375f, 0.09375f,
         0.1875f},
        {"copy in width", kWidth, 1.0f, 0.5f, 1, 0, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto f = make();
        Patch s;
        s.balance_mode = row.balance_mode;
        s.volume = fixed(row.volume);
        s.balance = fixed(row.balance);
        configure(*f, s);
        f->process(kBlock);
        // The host would send a status with a new level; without one, a routine that reads
        // a control shows it.
        fill(*f, kVolume, 0.25f);
        fill(*f, kBalance, -0.25f);
        f->process(kBlock);
        const LawRow expected{row.name, 0, 0, 0, 0, row.ll, row.lr, row.rl, row.rr};
        EXPECT_EQ(mismatch(output(*f, kOutL), expected, true), "");
        EXPECT_EQ(mismatch(output(*f, kOutR), expected, false), "");
    }
}

// ---------------------------------------------------------------------------------------
// Output status and sleep

TEST_F(StereoBalance, OutputStatus) {
    const struct {
        const char* name;
        Input left, right, volume, balance;
        int32_t expected;
    } rows[] = {
        {"nothing streams, levels non-zero", fixed(0.5f), fixed(0.5f), fixed(1.0f), fixed(0.25f),
         ST_CHANGE_ONCE},
        {"left streams", streams(0.0f), fixed(0.0f), fixed(1.0f), fixed(0.0f), ST_STREAMING},
        {"right streams", fixed(0.0f), streams(0.0f), fixed(0.25f), fixed(0.0f), ST_STREAMING},
        {"static volume 0 silences streaming audio", streams(0.0f), streams(0.0f), fixed(0.0f),
         streams(0.0f), ST_CHANGE_ONCE},
        {"static silence on both sides", fixed(0.0f), fixed(0.0f), streams(0.0f), streams(0.0f),
         ST_CHANGE_ONCE},
        {"streaming volume on static audio", fixed(0.5f), fixed(0.0f), streams(0.0f), fixed(0.0f),
         ST_STREAMING},
        {"streaming balance on static audio", fixed(0.0f), fixed(0.25f), fixed(0.5f), streams(0.0f),
         ST_STREAMING},
        {"negative static volume", streams(0.0f), fixed(0.0f), fixed(-1.0f), fixed(0.0f),
         ST_STREAMING},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto f = make();
        Patch s;
        s.left = row.left;
        s.right = row.right;
        s.volume = row.volume;
        s.balance = row.balance;
        configure(*f, s);
        f->clearCalls();
        f->process(16);
        // Every status change is answered on both outputs, changed or not.
        const auto reports = f->calls(HC_PIN_STATUS);
        ASSERT_EQ(reports.size(), 14u);
        EXPECT_EQ(reports[12].index, kOutL);
        EXPECT_EQ(reports[13].index, kOutR);
        EXPECT_EQ(reports[12].value, row.expected);
        EXPECT_EQ(reports[13].value, row.expected);
        EXPECT_EQ(reports[13].ptr, 0);
    }
}

// A static input's level is read at the sample clock of its status change.
TEST_F(StereoBalance, StaticLevelsAreReadAtTheChange) {
    const struct {
        int32_t pin;
        float before, from;
        int32_t expected;
    } rows[] = {
        {kL, 1.0f, 0.0f, ST_CHANGE_ONCE},    {kL, 0.0f, 1.0f, ST_STREAMING},
        {kR, 1.0f, 0.0f, ST_CHANGE_ONCE},    {kVolume, 1.0f, 0.0f, ST_CHANGE_ONCE},
        {kVolume, 0.0f, 1.0f, ST_STREAMING},
    };
    constexpr int32_t kAt = 37;
    for (const auto& row : rows) {
        SCOPED_TRACE("pin " + std::to_string(row.pin) + " from " + std::to_string(row.from));
        auto f = make();
        Patch s;
        s.left = fixed(0.0f);
        s.right = fixed(0.0f);
        s.volume = fixed(row.pin == kVolume ? row.before : 1.0f);
        s.balance = streams(0.0f);
        if (row.pin == kVolume) s.left = fixed(0.5f);
        configure(*f, s);
        f->process(kBlock);
        float* b = f->buffer(row.pin);
        std::fill(b, b + kAt, row.before);
        std::fill(b + kAt, b + kBlock, row.from);
        f->clearCalls();
        f->postPinStatus(row.pin, ST_STATIC, kAt);
        f->process(kBlock);
        const auto reports = f->calls(HC_PIN_STATUS);
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[1].value, row.expected);
        EXPECT_EQ(reports[1].ptr, kBlock + kAt) << "from the clock of the change";
    }
}

std::vector<int32_t> idleClocks(const Gen2Instance& f) {
    std::vector<int32_t> out;
    for (const auto& c : f.calls(HC_IDLE)) out.push_back(c.sample_clock);
    return out;
}

// Static outputs: one more block size of samples, then a sleep request on every call; a
// streaming report disarms it, the next static one re-arms it from its own clock.
TEST_F(StereoBalance, SleepsOneBlockAfterStaticOutputs) {
    auto f = make();
    Patch s;
    s.volume = fixed(0.0f);
    configure(*f, s);
    for (int32_t call = 0; call < 6; ++call) f->process(16);
    EXPECT_EQ(idleClocks(*f), (std::vector<int32_t>{48, 64, 80}));
    for (int32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(f->buffer(kOutL)[i], 0.0f);
        EXPECT_EQ(f->buffer(kOutR)[i], 0.0f);
    }

    f->clearCalls();
    fill(*f, kVolume, 1.0f);
    f->postPinStatus(kVolume, ST_CHANGE_ONCE);
    for (int32_t call = 0; call < 8; ++call) f->process(16);
    EXPECT_TRUE(idleClocks(*f).empty());

    // Re-armed at clock 232 (8 samples into a call): 8 + 16 + 16 + 16 + 16 samples later
    // the countdown is through.
    const int32_t now = f->sampleClock();
    fill(*f, kVolume, 0.0f);
    f->postPinStatus(kVolume, ST_CHANGE_ONCE, 8);
    for (int32_t call = 0; call < 6; ++call) f->process(16);
    EXPECT_EQ(idleClocks(*f), (std::vector<int32_t>{now + 64, now + 80}));
}

// A host that honours the request stops calling; the next status change wakes the module.
TEST_F(StereoBalance, WakesOnTheNextStatusChange) {
    auto f = make(true);
    Patch s;
    s.volume = fixed(0.0f);
    configure(*f, s);
    for (int32_t call = 0; call < 6; ++call) f->process(kBlock);
    EXPECT_EQ(idleClocks(*f), (std::vector<int32_t>{0}));  // 64 samples: the first call
    EXPECT_TRUE(f->idle());

    fill(*f, kVolume, 0.5f);
    f->postPinStatus(kVolume, ST_CHANGE_ONCE);
    f->process(kBlock);
    EXPECT_FALSE(f->idle());
    for (int32_t i = 0; i < kBlock; ++i) EXPECT_EQ(f->buffer(kOutL)[i], 0.5f * leftSignal(i)) << i;
}

// A host may report fewer pins than described: status changes are then reported on the
// outputs that exist, and nothing beyond the pin array is touched (ASan watches).
TEST_F(StereoBalance, FewerHostPinsThanDescribed) {
    const struct {
        int32_t count;
        std::vector<int32_t> reported;  // outputs told of each change
    } rows[] = {{0, {}}, {4, {}}, {5, {kOutL}}};
    for (const auto& row : rows) {
        SCOPED_TRACE("pins " + std::to_string(row.count));
        const std::vector<int32_t> reported =
            statusReportsWithPinCount(*plugin, row.count, {kL, kR, kVolume, kBalance});
        std::vector<int32_t> expected;
        for (int32_t pin = 0; pin < std::min(row.count, int32_t(kOutL)); ++pin)
            expected.insert(expected.end(), row.reported.begin(), row.reported.end());
        EXPECT_EQ(reported, expected);
    }
}

// ---------------------------------------------------------------------------------------
// GUI object

TEST_F(StereoBalance, GuiObject) {
    int handle = 0;
    auto* record = static_cast<QNGuiInstanceRecord*>(plugin->makeModule(0, 2, nullptr, &handle));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, QN_MAGIC_GUI);
    unsigned char bytes[4];
    std::memcpy(bytes, &record->magic, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "MPNQ");  // 'QNPM' little-endian
    EXPECT_EQ(record->version, 1);
    EXPECT_EQ(record->host_handle, &handle);
    EXPECT_NE(record->object, nullptr);
    EXPECT_NE(record->object, static_cast<void*>(record)) << "the record lives in the object";
    EXPECT_NE(record->dispatcher, nullptr);
    for (int32_t word : record->reserved) EXPECT_EQ(word, 0);

    EXPECT_EQ(record->dispatcher(record, 10, 0, 0, nullptr, 0.0f), 0);
    for (int32_t opcode : {0, 2, 8, 9, 11, 12, 13}) {
        EXPECT_EQ(record->dispatcher(record, opcode, 1, 0, nullptr, 0.0f), 0) << opcode;
    }
    // Opcode 1 frees the object; a leak would show under the address sanitizer.
    EXPECT_EQ(record->dispatcher(record, 1, 0, 0, nullptr, 0.0f), 1);

    EXPECT_EQ(plugin->makeModule(0, 3, nullptr, &handle), nullptr);
    EXPECT_EQ(plugin->makeModule(1, 2, nullptr, &handle), nullptr);
}

// ---------------------------------------------------------------------------------------
// Checks (this library is built with them)

std::string literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

class StereoBalanceChecks : public StereoBalance {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        StereoBalance::SetUp();
    }
};

TEST_F(StereoBalanceChecks, OpcodeSevenStops) {
    auto f = make();
    EXPECT_DEATH(f->dispatch(7), literal("qn_sdk2/QNModule_base") + ".*" + literal("false"));
}

TEST_F(StereoBalanceChecks, EventOffTheSampleClockStops) {
    auto f = make();
    f->process(kBlock);
    EXPECT_DEATH(
        f->sendEvent(event(f->sampleClock() + 3, ET_PIN_STATUS, ST_STREAMING, 0, kL)),
        literal("qn_sdk2/QNModule_base") + ".*" + literal("e->time_stamp == SampleClock()"));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Overlapping buffers

// A host may hand an output buffer that overlaps an input or the other output, at the same
// samples or a few ahead or behind. Samples are then worked out in order, as a loop over the
// call does: a call of n samples leaves every buffer as n calls of one sample each do.
// Where a routine works one side after the other (static controls), only an output over
// its own side's input keeps that order, so the other overlaps are asked of per-sample
// routines only. The copy is left out: it copies whole sides.
TEST_F(StereoBalance, OverlappingBuffersGiveTheValuesOfSamplesInOrder) {
    const struct {
        const char* name;
        int16_t balance_mode, volume_mode;
        Input volume, balance;
    } routines[] = {
        {"volumeLin", kLinear, 0, fixed(0.5f), fixed(0.0f)},
        {"volumeAna", kLinear, 1, fixed(-0.75f), fixed(0.0f)},
        {"linearLin", kLinear, 0, fixed(0.5f), fixed(0.25f)},
        {"linearAna", kLinear, 1, fixed(0.5f), fixed(-0.25f)},
        {"analogue1Lin", kAnalogue1, 0, fixed(1.5f), fixed(0.25f)},
        {"analogue1Ana", kAnalogue1, 1, fixed(0.5f), fixed(-0.375f)},
        {"analogue2Lin", kAnalogue2, 0, fixed(0.5f), fixed(0.125f)},
        {"analogue2Ana", kAnalogue2, 1, fixed(1.5f), fixed(-0.25f)},
        {"widthLin mix", kWidth, 0, fixed(0.5f), fixed(0.25f)},
        {"widthAna mono", kWidth, 1, fixed(0.75f), fixed(0.0f)},
        {"volumeLin per sample", kLinear, 0, streams(0.0f), fixed(0.0f)},
        {"volumeAna per sample", kWidth, 1, streams(0.0f), fixed(0.5f)},
        {"linearLin per sample", kLinear, 0, streams(0.0f), streams(0.0f)},
        {"linearAna per sample", kLinear, 1, fixed(0.5f), streams(0.0f)},
        {"analogue1Lin per sample", kAnalogue1, 0, streams(0.0f), fixed(0.25f)},
        {"analogue1Ana per sample", kAnalogue1, 1, streams(0.0f), streams(0.0f)},
        {"analogue2Lin per sample", kAnalogue2, 0, streams(0.0f), streams(0.0f)},
        {"analogue2Ana per sample", kAnalogue2, 1, fixed(1.5f), streams(0.0f)},
        {"widthLin per sample", kWidth, 0, streams(0.0f), streams(0.0f)},
        {"widthAna per sample", kWidth, 1, fixed(0.5f), streams(0.0f)},
    };
    const struct {
        int32_t out_pin, in_pin, offset;  // the output starts offset samples after the input
        bool own_side;
    } overlaps[] = {
        {kOutL, kL, 0, true},      {kOutL, kL, 1, true},        {kOutL, kL, 5, true},
        {kOutL, kL, -3, true},     {kOutR, kR, 2, true},        {kOutR, kR, 17, true},
        {kOutR, kL, 2, false},     {kOutL, kR, 7, false},       {kOutL, kR, -1, false},
        {kOutL, kVolume, 1, false}, {kOutR, kBalance, 3, false}, {kOutR, kBalance, -2, false},
        {kOutL, kOutR, 3, false},  {kOutR, kOutL, 0, false},
    };
    constexpr int32_t kCount = 40, kRegion = 128, kStart = 32;
    const int32_t pins[] = {kL, kR, kVolume, kBalance, kOutL, kOutR};

    for (const auto& routine : routines) {
        const bool per_sample = routine.volume.streams || routine.balance.streams;
        for (const auto& overlap : overlaps) {
            for (int16_t swap : {0, 1}) {
                if (!per_sample && !(overlap.own_side && swap == 0)) continue;
                SCOPED_TRACE(std::string(routine.name) + ", pin " +
                             std::to_string(overlap.out_pin) + " over pin " +
                             std::to_string(overlap.in_pin) + " at " +
                             std::to_string(overlap.offset) + ", swap " + std::to_string(swap));
                std::vector<float> memory[2];
                for (int32_t way = 0; way < 2; ++way) {  // 0: one call, 1: calls of one sample
                    auto f = make();
                    Patch s;
                    s.balance_mode = routine.balance_mode;
                    s.volume_mode = routine.volume_mode;
                    s.swap = swap;
                    s.volume = routine.volume;
                    s.balance = routine.balance;
                    configure(*f, s);
                    f->process(kBlock);  // hands the statuses over

                    std::vector<float>& m = memory[way];
                    m.assign(size_t(kRegion) * 6, -99.0f);
                    auto region = [&](int32_t pin) { return m.data() + kRegion * pin + kStart; };
                    for (int32_t i = -kStart; i < kRegion - kStart; ++i) {
                        region(kL)[i] = leftSignal(i + kStart);
                        region(kR)[i] = rightSignal(i + kStart);
                        region(kVolume)[i] = routine.volume.streams
                                                 ? float((i + kStart) % 5 - 2) * 0.25f
                                                 : routine.volume.value;
                        region(kBalance)[i] = routine.balance.streams
                                                  ? float((i + kStart) % 9 - 4) * 0.125f
                                                  : routine.balance.value;
                    }
                    float* start[6];
                    for (int32_t pin : pins) start[pin] = region(pin);
                    start[overlap.out_pin] = region(overlap.in_pin) + overlap.offset;
                    auto point = [&](int32_t at) {
                        for (int32_t pin : pins) {
                            float* p = start[pin] + at;
                            std::memcpy(f->pin(pin).variable_address, &p, sizeof p);
                        }
                    };
                    if (way == 0) {
                        point(0);
                        f->process(kCount);
                    } else {
                        for (int32_t i = 0; i < kCount; ++i) {
                            point(i);
                            f->process(1);
                        }
                    }
                }
                ASSERT_EQ(memory[0], memory[1]);
            }
        }
    }
}
