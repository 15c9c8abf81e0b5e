// Author's mistakes that builds with checks catch, each in a small module of its own: the
// report names the module's class and the pin, and says what to do. Builds without checks
// behave as before.
#include <gtest/gtest.h>

#include "fixtures.h"

using qn::host::Gen3EventList;
using qn::host::Gen3HostCall;

namespace {

TEST(Gen3Mistakes, TwoPinsBoundToOneIdStopWithTheClassAndTheId) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto plugin = gen3test::loadPlugin(QN_MISTAKES_CHECKED_PATH);
    ASSERT_TRUE(plugin);
    EXPECT_DEATH(plugin->createInstance(u"Two Pins One Id", 32),
                 "mp_sdk_audio:.*check failed: pins_.count\\(pinId\\) == 0 && "
                 "\"TwoPinsOneId binds two pins to pin id 1: give each pin its own id in "
                 "initializePin, as in the registration text\"");
}

// Without checks the id keeps its first pin: the output, which graph start announces.
TEST(Gen3Mistakes, WithoutChecksTheFirstPinKeepsTheId) {
    auto plugin = gen3test::loadPlugin(QN_MISTAKES_PATH);
    ASSERT_TRUE(plugin);
    std::string error;
    auto instance = plugin->openInstance(u"Two Pins One Id", {0, 1}, 32, 44100.0f, &error);
    ASSERT_TRUE(instance) << error;
    Gen3EventList events;
    events.graphStart(0);
    instance->process(32, events);
    ASSERT_FALSE(instance->calls().empty());
    const Gen3HostCall& first = instance->calls().front();
    EXPECT_EQ(first.kind, Gen3HostCall::Kind::SetPinStreaming);
    EXPECT_EQ(first.pinId, 1);
    EXPECT_EQ(first.isStreaming, 1);
}

}  // namespace
