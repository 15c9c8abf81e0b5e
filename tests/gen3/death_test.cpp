// Builds with checks stop on a module's programming errors with one line naming the
// condition, its message and the framework source.
#include <gtest/gtest.h>

#include <cstdint>

#include "fixtures.h"
#include "probe_protocol.h"

using namespace probe;
using qn::host::Gen3EventList;

namespace {

class Gen3Checks : public testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        plugin_ = gen3test::loadPlugin(QN_PROBE_CHECKED_PATH);
        ASSERT_TRUE(plugin_);
    }
    std::shared_ptr<qn::host::Gen3Plugin> plugin_;
};

TEST_F(Gen3Checks, PinBoundTwice) {
    EXPECT_DEATH(plugin_->createInstance(kIdPinTwice, 32),
                 "mp_sdk_audio.*check failed: id_ == -1 && \"pin initialized twice\\?\"");
}

TEST_F(Gen3Checks, SetStreamingBeforeOpen) {
    EXPECT_DEATH(plugin_->createInstance(kIdEarlyStream, 32),
                 "mp_sdk_audio.*\"Can't setStreaming\\(\\) until after module open\\(\\).\"");
}

TEST_F(Gen3Checks, ControlValueOfWrongSize) {
    auto instance = gen3test::openProbe(*plugin_);
    ASSERT_TRUE(instance);
    // Two bytes, while kValue takes a 32-bit value.
    const int16_t narrow = 3;
    Gen3EventList events;
    events.value(4, kValue, &narrow, sizeof narrow);
    EXPECT_DEATH(instance->process(32, events),
                 "mp_sdk_common.*size == sizeof\\(T\\) && \"check pin datatype matches XML\"");
}

TEST_F(Gen3Checks, TimeStampPastTheBlock) {
    auto instance = gen3test::openProbe(*plugin_);
    ASSERT_TRUE(instance);
    Gen3EventList events;
    // A block of 32 has time stamps 0 to 31, so 32 is the first one refused.
    events.valueInt32(32, kValue, 1);
    EXPECT_DEATH(instance->process(32, events), "mp_sdk_audio.*next_event->timeStamp < count");
}

TEST(Gen3RegistrationChecks, UnknownSubTypeStopsTheLibraryLoad) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(qn::host::Gen3Plugin::load(QN_REGISTRATIONS_CHECKED_PATH),
                 "mp_sdk_common.*subType == MP_SUB_TYPE_GUI");
}

}  // namespace
