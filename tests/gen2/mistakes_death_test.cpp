// Author's mistakes that builds with checks catch, each in a small module of its own: the
// report names the module and the pin, and says what to do.
#include <functional>
#include <string>

#include "gen2_test_support.h"

using namespace gen2test;
using qn::host::Gen2Instance;

namespace {

void statusForFirstInput(Gen2Instance& instance) {
    instance.sendEvent(event(instance.sampleClock(), ET_PIN_STATUS, ST_STREAMING, 0, 0));
}

struct Mistake {
    const char* name;
    const char* path;
    int32_t pin_count;  // what the host reports; -1 one per description
    // What the host does after creating the instance, until the check stops it.
    std::function<void(Gen2Instance&)> drive;
    const char* report;  // regular expression
};

void PrintTo(const Mistake& m, std::ostream* os) {
    *os << m.name;
}

const Mistake kMistakes[] = {
    {"gap_in_pin_indices", QN_MISTAKE_GAP_PATH, 3, [](Gen2Instance& i) { i.open(); },
     "qn_sdk2/QNModule_base: check failed: no pin description after a gap \\(module \"QN "
     "Mistake\": GetPinProperties describes index 3 but not index 2, so pins from 2 on are never "
     "built; describe every index from 0 to the last pin\\)"},
    {"pin_past_the_host_count", QN_MISTAKE_PIN_RANGE_PATH, 2,
     [](Gen2Instance& i) {
         i.open();
         statusForFirstInput(i);
     },
     "qn_sdk2/QNModule_base: check failed: index >= 0 && index < m_pin_count \\(module \"QN "
     "Mistake\": GetPin\\(2\\) outside the 2 pins the host has; test PinCount\\(\\) before using "
     "a pin a host may lack\\)"},
    {"sample_pin_described_as_float", QN_MISTAKE_MEMBER_TYPE_PATH, -1,
     [](Gen2Instance& i) { i.open(); },
     "qn_sdk2/QNModule_base: check failed: the pin's member fits its datatype \\(module \"QN "
     "Mistake\": pin \"Gain\" is DT_FLOAT32 but its member is float\\*; a DT_FLOAT32 pin needs a "
     "member that is float\\)"},
    {"open_without_the_base_open", QN_MISTAKE_NO_BASE_OPEN_PATH, -1,
     [](Gen2Instance& i) {
         i.open();
         statusForFirstInput(i);
     },
     "qn_sdk2/QNModule_base: check failed: m_pins != 0 \\(module \"QN Mistake\": GetPin\\(0\\) "
     "before the pins exist; an Open\\(\\) override calls QNModule_base::Open\\(\\) first, and the "
     "host must report its pins\\)"},
};

class Mistakes : public testing::TestWithParam<Mistake> {};

TEST_P(Mistakes, StopWithTheModuleThePinAndWhatToDo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Mistake& m = GetParam();
    auto plugin = loadPlugin(m.path);
    ASSERT_TRUE(plugin);
    qn::host::Gen2Settings settings;
    settings.pin_count = m.pin_count;
    auto instance = Gen2Instance::create(*plugin, settings);
    ASSERT_TRUE(instance);
    EXPECT_DEATH(m.drive(*instance), m.report);
}

INSTANTIATE_TEST_SUITE_P(WithChecks, Mistakes, testing::ValuesIn(kMistakes),
                         [](const testing::TestParamInfo<Mistake>& info) {
                             return std::string(info.param.name);
                         });

// Without checks GetPin answers null for a pin the host lacks, and the module that tests
// for it tells the host nothing.
TEST(MistakesWithoutChecks, PinPastTheHostCountIsNull) {
    auto plugin = loadPlugin(QN_MISTAKE_PIN_RANGE_UNCHECKED_PATH);
    ASSERT_TRUE(plugin);
    qn::host::Gen2Settings settings;
    settings.pin_count = 2;
    auto instance = Gen2Instance::create(*plugin, settings);
    ASSERT_TRUE(instance);
    instance->open();
    statusForFirstInput(*instance);
    EXPECT_TRUE(instance->calls(HC_PIN_STATUS).empty());
}

}  // namespace
