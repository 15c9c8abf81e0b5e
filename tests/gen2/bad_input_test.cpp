// A host that sends what it must not: in builds without checks the framework ignores it
// and touches nothing it does not own (the sanitizer build watches the memory).
#include <limits>

#include "gen2_test_support.h"

using namespace gen2test;
using qn::host::Gen2Instance;
using qn::host::Gen2Settings;

namespace {

// A pin index or address far outside anything real, on 32-bit and on 64-bit builds.
constexpr intptr_t kFarPin = intptr_t(1) << (sizeof(intptr_t) == 8 ? 40 : 30);

class BadHostInput : public testing::TestWithParam<ProbeLibrary> {
protected:
    void SetUp() override {
        plugin = loadPlugin(GetParam().path);
        ASSERT_TRUE(plugin);
    }
    std::unique_ptr<qn::host::Gen2Plugin> plugin;
};

TEST_P(BadHostInput, PinStatusForAPinOutsideTheArrayIsIgnored) {
    for (int32_t pin_count : {9, 3}) {
        Gen2Settings s;
        s.pin_count = pin_count;
        auto instance = Gen2Instance::create(*plugin, s);
        instance->open();
        instance->clearCalls();
        for (intptr_t target :
             {intptr_t(-1), intptr_t(pin_count), intptr_t(pin_count) + 1, kFarPin,
              std::numeric_limits<intptr_t>::min(), std::numeric_limits<intptr_t>::max()}) {
            instance->postEvent(event(0, ET_PIN_STATUS, ST_STREAMING, 0, target));
        }
        instance->postPinStatus(pin_count - 1, ST_STREAMING);  // the last real pin still works
        instance->process(1);
        EXPECT_EQ(notices(*instance),
                  (std::vector<Call>{{probe::kStatusSeen, pin_count - 1, ST_STREAMING, 0},
                                     {probe::kRanA, 0, 1, 0}}))
            << "pin count " << pin_count;
    }
}

TEST_P(BadHostInput, PinStatusBeforeOpenIsIgnored) {
    auto instance = Gen2Instance::create(*plugin);
    instance->sendEvent(event(0, ET_PIN_STATUS, ST_STREAMING, 0, 0));
    instance->sendEvent(event(0, ET_PIN_STATUS, ST_CHANGE_ONCE, 0, 5));
    EXPECT_TRUE(notices(*instance).empty());
    instance->open();  // and the instance is still usable
    EXPECT_EQ(self(*instance).pin_count, probe::kDspPins);
}

TEST_P(BadHostInput, PinStatusWithNoPinsAtAllIsIgnored) {
    Gen2Settings s;
    s.pin_count = 0;
    auto instance = Gen2Instance::create(*plugin, s);
    instance->open();
    instance->clearCalls();
    instance->sendEvent(event(0, ET_PIN_STATUS, ST_STREAMING, 0, 0));
    EXPECT_TRUE(notices(*instance).empty());
}

TEST_P(BadHostInput, UnknownEventTypesTouchNothing) {
    auto instance = Gen2Instance::create(*plugin);
    instance->open();
    instance->clearCalls();
    for (int32_t type : {6, 99}) {
        // target and values that would be wild as a pin index or routine address
        instance->sendEvent(event(0, type, ST_STREAMING, -1, intptr_t(-1)));
        instance->sendEvent(event(0, type, ST_STREAMING, -1, kFarPin));
    }
    EXPECT_TRUE(instance->calls().empty());
}

TEST_P(BadHostInput, UndescribedPinsBeyondTheListStayEmptyAndIgnoreStatus) {
    // The peak follower describes five pins and none repeats; a host with seven leaves two
    // pins empty.
    auto follower = loadPlugin(QN_PEAK_FOLLOWER_PATH);
    ASSERT_TRUE(follower);
    Gen2Settings s;
    s.pin_count = 7;
    auto instance = Gen2Instance::create(*follower, s);
    instance->open();
    instance->clearCalls();
    instance->sendEvent(event(0, ET_PIN_STATUS, ST_STREAMING, 0, 5));
    instance->sendEvent(event(0, ET_PIN_STATUS, ST_STATIC, 0, 6));
    EXPECT_TRUE(notices(*instance).empty());
    instance->sendEvent(event(0, ET_PIN_STATUS, ST_STREAMING, 0, 0));  // a described pin
    EXPECT_FALSE(notices(*instance).empty());
}

TEST_P(BadHostInput, CallEventWithoutARoutineIsIgnored) {
    auto instance = Gen2Instance::create(*plugin);
    instance->open();
    instance->clearCalls();
    instance->postEvent(event(0, ET_CALL, 0, 0, 0));
    instance->process(1);  // and the instance goes on
    EXPECT_EQ(notices(*instance), (std::vector<Call>{{probe::kRanA, 0, 1, 0}}));
}

INSTANTIATE_TEST_SUITE_P(WithoutChecks, BadHostInput, testing::ValuesIn(probeLibraries(false)),
                         libraryName);

}  // namespace
