// What builds without checks do with calls outside the contract: they stay inside the
// block and inside the pin's value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "trace.h"

using namespace probe;
using gen3test::ProbeBuild;
using qn::host::Gen3EventList;
using Lines = std::vector<std::string>;

namespace {

class Gen3Unchecked : public testing::TestWithParam<ProbeBuild> {};

struct LateCase {
    const char* name;
    int32_t count;
    std::vector<int32_t> stamps;
    Lines expected;
};

// A time stamp at or past count is taken as the block's last sample, so the final call
// still covers one sample and nothing runs past the end.
TEST_P(Gen3Unchecked, LateTimeStampsStayInTheBlock) {
    const LateCase cases[] = {
        {"at count", 32, {32}, {"A(0,31)", "changed(@31,u128,v32)", "A(31,1)"}},
        {"far past count", 32, {1000}, {"A(0,31)", "changed(@31,u128,v1000)", "A(31,1)"}},
        {"in time, then late",
         32,
         {10, 40},
         {"A(0,10)", "changed(@10,u128,v10)", "A(10,21)", "changed(@31,u128,v40)", "A(31,1)"}},
        {"short block", 16, {20}, {"A(0,15)", "changed(@15,u128,v20)", "A(15,1)"}},
        {"one-sample block", 1, {1}, {"changed(@0,u128,v1)", "A(0,1)"}},
        // Nor does a negative one reach a pin as a position.
        {"negative", 32, {-3}, {"changed(@0,u128,v-3)", "A(0,32)"}},
    };
    auto plugin = gen3test::loadPlugin(GetParam().path);
    ASSERT_TRUE(plugin);
    auto instance = gen3test::openProbe(*plugin);
    ASSERT_TRUE(instance);
    Gen3EventList wake;
    wake.valueInt32(0, kCommand, kCmdNeverSleep);
    instance->process(32, wake);
    instance->clearCalls();
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Gen3EventList events;
        for (int32_t stamp : c.stamps) events.valueInt32(stamp, kValue, stamp);
        instance->process(c.count, events);
        EXPECT_EQ(gen3test::take(*instance), c.expected);
    }
}

// A value of the wrong size is dropped: the pin keeps its value.
TEST_P(Gen3Unchecked, ControlValueOfWrongSizeIsDropped) {
    auto plugin = gen3test::loadPlugin(GetParam().path);
    ASSERT_TRUE(plugin);
    auto instance = gen3test::openProbe(*plugin);
    ASSERT_TRUE(instance);
    const int64_t wide = 0x0000000700000009;
    const int16_t narrow = 3;
    Gen3EventList events;
    events.valueInt32(0, kCommand, kCmdNeverSleep).valueInt32(1, kValue, 5);
    events.value(2, kValue, &narrow, sizeof narrow)
        .value(3, kValue, &wide, sizeof wide, Gen3EventList::Placement::Extra);
    instance->process(32, events);
    EXPECT_EQ(gen3test::take(*instance),
              (Lines{"changed(@0,u8,v0)", "A(0,1)", "changed(@1,u128,v5)", "A(1,1)",
                     "changed(@2,u128,v5)", "A(2,1)", "changed(@3,u128,v5)", "A(3,29)"}));
}

INSTANTIATE_TEST_SUITE_P(Probe, Gen3Unchecked,
                         testing::Values(gen3test::kProbe30000, gen3test::kProbe30200),
                         gen3test::buildName);

}  // namespace
