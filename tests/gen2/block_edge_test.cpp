// Legal host calls at the edges of a block, on every generation-2 module: a call of no
// samples at the very end of the buffers, and pin-status events handed over right after a
// full block. Nothing may be read or written outside the host's buffers, which are exactly
// one block long (the sanitize build sees any access past them).
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gen2_test_support.h"

using namespace gen2test;
using qn::host::Gen2Instance;
using qn::host::Gen2Settings;

namespace {

constexpr int32_t kBlock = 16;

// Brings a fresh, opened instance into one of its routines.
using Setup = std::function<void(Gen2Instance&)>;

struct EdgeCase {
    const char* name;
    const char* path;
    Setup setup;
    std::vector<int32_t> inputs;  // pins whose status changes come right after the block
};

// Every input buffer filled with a level of its own, so that no routine divides by zero.
void fillInputs(Gen2Instance& f) {
    for (int32_t pin = 0; pin < f.pinCount(); ++pin) {
        if (f.pin(pin).datatype != DT_FSAMPLE || f.pin(pin).direction != DR_IN) continue;
        for (int32_t i = 0; i < kBlock; ++i) f.buffer(pin)[i] = 0.25f + 0.125f * float(pin);
    }
}

Setup statuses(std::vector<std::pair<int32_t, int32_t>> pins,
               std::vector<std::pair<int32_t, double>> controls = {}) {
    return [pins, controls](Gen2Instance& f) {
        for (const auto& [pin, value] : controls) f.postControl(pin, value);
        for (const auto& [pin, status] : pins) f.postPinStatus(pin, status);
    };
}

// Stereo balance: L 0, R 1, volume 2, balance 3, balance mode 6, volume mode 8.
// Pitch shifter: pre-delay 1, pitch 2, window 3, system 5, active 8, gate 10.
// Peak follower: signal 0, attack 1, release 2. Quantizer: signal 0, step 1, resolution 3.
const std::vector<EdgeCase>& edgeCases() {
    static const std::vector<EdgeCase> cases = {
        {"stereo balance, static balance",
         QN_STEREO_BALANCE_PATH,
         statuses({{0, ST_STREAMING}, {1, ST_STREAMING}, {2, ST_STATIC}, {3, ST_STATIC}}),
         {0, 1, 2, 3}},
        {"stereo balance, static volume only",
         QN_STEREO_BALANCE_PATH,
         [](Gen2Instance& f) {
             for (int32_t i = 0; i < kBlock; ++i) f.buffer(3)[i] = 0.0f;  // balance +0
             statuses({{0, ST_STREAMING}, {2, ST_STATIC}, {3, ST_STATIC}}, {{8, 1}})(f);
         },
         {0, 1, 2, 3}},
        {"stereo balance, static width",
         QN_STEREO_BALANCE_PATH,
         statuses({{0, ST_STREAMING}, {2, ST_STATIC}, {3, ST_STATIC}}, {{6, 3}}),
         {0, 1, 2, 3}},
        {"stereo balance, static mono width",
         QN_STEREO_BALANCE_PATH,
         [](Gen2Instance& f) {
             for (int32_t i = 0; i < kBlock; ++i) f.buffer(3)[i] = 0.0f;
             statuses({{0, ST_STREAMING}, {2, ST_STATIC}, {3, ST_STATIC}}, {{6, 3}})(f);
         },
         {0, 1, 2, 3}},
        {"stereo balance, streaming controls",
         QN_STEREO_BALANCE_PATH,
         statuses({{0, ST_STREAMING}, {2, ST_STREAMING}, {3, ST_STREAMING}}),
         {0, 1, 2, 3}},
        {"pitch shifter, streaming parameters",
         QN_PITCH_SHIFTER_PATH,
         statuses({{0, ST_STREAMING}, {1, ST_STREAMING}, {2, ST_STREAMING}, {3, ST_STREAMING}},
                  {{8, 1}, {5, 1}}),
         {1, 2, 3, 10}},
        {"pitch shifter, parameters changed once",
         QN_PITCH_SHIFTER_PATH,
         statuses({{0, ST_STREAMING}, {1, ST_STATIC}, {2, ST_STATIC}, {3, ST_STATIC}},
                  {{8, 1}, {5, 4}}),
         {1, 2, 3, 10}},
        {"pitch shifter, bypass",
         QN_PITCH_SHIFTER_PATH,
         statuses({{0, ST_STATIC}}, {{8, 1}}),
         {10}},
        {"peak follower, streaming",
         QN_PEAK_FOLLOWER_PATH,
         statuses({{0, ST_STREAMING}}),
         {0, 1, 2}},
        {"peak follower, running out",
         QN_PEAK_FOLLOWER_PATH,
         statuses({{0, ST_STATIC}}),
         {0, 1, 2}},
        {"quantizer, block rate",
         QN_QUANTIZER_PATH,
         statuses({{0, ST_STREAMING}}, {{3, 1}}),
         {0, 1}},
        {"quantizer, sample rate",
         QN_QUANTIZER_PATH,
         statuses({{0, ST_STREAMING}}, {{3, 0}}),
         {0, 1}},
    };
    return cases;
}

class BlockEdges : public testing::TestWithParam<EdgeCase> {
protected:
    void SetUp() override {
        plugin = loadPlugin(GetParam().path);
        ASSERT_TRUE(plugin);
        Gen2Settings s;
        s.block_size = kBlock;
        instance = Gen2Instance::create(*plugin, s);
        ASSERT_TRUE(instance);
        instance->open();
        fillInputs(*instance);
        GetParam().setup(*instance);
        instance->process(kBlock);  // hands the setup over and runs one full block
    }
    void emptyCallAt(int32_t start) {
        QNInstanceRecord* record = instance->record();
        record->sub_process(record->object, start, 0);
    }
    std::unique_ptr<qn::host::Gen2Plugin> plugin;
    std::unique_ptr<Gen2Instance> instance;
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.name;
}

std::string caseName(const testing::TestParamInfo<EdgeCase>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
    return name;
}

// A call of no samples at the end of the buffers writes nothing: the outputs still hold
// the full block's samples.
TEST_P(BlockEdges, EmptyCallAtTheEndOfTheBuffers) {
    std::vector<std::vector<float>> before;
    for (int32_t pin = 0; pin < instance->pinCount(); ++pin)
        before.emplace_back(instance->buffer(pin), instance->buffer(pin) + kBlock);
    emptyCallAt(kBlock);
    for (int32_t pin = 0; pin < instance->pinCount(); ++pin) {
        const std::vector<float> after(instance->buffer(pin), instance->buffer(pin) + kBlock);
        EXPECT_EQ(after, before[size_t(pin)]) << "pin " << pin;
    }
    instance->process(kBlock);  // and the next block runs as usual
}

// A status change handed over right after a full block, before the next block's first
// call, comes at the clock one past the buffers' end.
TEST_P(BlockEdges, StatusChangeRightAfterAFullBlock) {
    for (int32_t pin : GetParam().inputs) {
        for (int32_t status : {ST_STATIC, ST_CHANGE_ONCE, ST_STREAMING}) {
            instance->sendEvent(event(instance->sampleClock(), ET_PIN_STATUS, status, 0, pin));
            emptyCallAt(kBlock);
        }
        instance->process(kBlock);
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, BlockEdges, testing::ValuesIn(edgeCases()), caseName);

// A second MD_OPEN builds the pins anew; what a module kept of the first ones (status pins)
// must not outlive them, and the first pins are freed (the sanitize build sees both).
class SecondOpen : public BlockEdges {};

TEST_P(SecondOpen, RunsAsAfterTheFirst) {
    instance->open();
    fillInputs(*instance);
    GetParam().setup(*instance);
    instance->process(kBlock);
    for (int32_t pin : GetParam().inputs)
        instance->sendEvent(event(instance->sampleClock(), ET_PIN_STATUS, ST_STATIC, 0, pin));
    instance->process(kBlock);
    EXPECT_EQ(instance->close(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modules, SecondOpen, testing::ValuesIn(edgeCases()), caseName);

// The level a status change right after a full block reads is the block's last sample:
// a static volume that ends at zero silences the stereo balance, one that ends above zero
// does not, whatever the block held before.
TEST(BlockEdgeLevels, StereoBalanceTakesTheLastSampleOfTheBlock) {
    const struct {
        float last;
        int32_t reported;
    } rows[] = {{0.0f, ST_CHANGE_ONCE}, {0.5f, ST_STREAMING}};
    auto plugin = loadPlugin(QN_STEREO_BALANCE_PATH);
    ASSERT_TRUE(plugin);
    for (const auto& row : rows) {
        Gen2Settings s;
        s.block_size = kBlock;
        auto f = Gen2Instance::create(*plugin, s);
        ASSERT_TRUE(f);
        f->open();
        for (int32_t i = 0; i < kBlock; ++i) {
            f->buffer(0)[i] = 0.5f;
            f->buffer(1)[i] = 0.5f;
            f->buffer(2)[i] = i == kBlock - 1 ? row.last : 1.0f - row.last;
        }
        f->postPinStatus(0, ST_STREAMING);
        f->postPinStatus(2, ST_STREAMING);
        f->process(kBlock);
        f->clearCalls();
        f->sendEvent(event(f->sampleClock(), ET_PIN_STATUS, ST_STATIC, 0, 2));
        const auto reports = f->calls(HC_PIN_STATUS);
        ASSERT_EQ(reports.size(), 2u) << row.last;
        EXPECT_EQ(reports[0].value, row.reported) << row.last;
        EXPECT_EQ(reports[1].value, row.reported) << row.last;
    }
}

}  // namespace
