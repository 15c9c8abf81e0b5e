// Builds with checks stop on programming errors of the host or the module, naming the
// failed condition and the source place on standard error.
#include <string>

#include "gen2_test_support.h"

using namespace gen2test;
using qn::host::Gen2Instance;

namespace {

// The regular expression that matches text literally.
std::string literal(const std::string& text) {
    // Puts a backslash before each character with a meaning in a regular expression and copies the
    // rest, so "SampleClock()" becomes "SampleClock\(\)" while "m_pins != 0" stays as it is.
    // Without this, the parentheses, dots and bars of a condition would act as operators.
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// The place has to come before the condition in the report. The ".*" between them accepts whatever
// text the report puts there.
std::string failed(const char* place, const char* condition) {
    return literal(place) + ".*" + literal(condition);
}

class Checks : public testing::TestWithParam<ProbeLibrary> {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        plugin = loadPlugin(GetParam().path);
        ASSERT_TRUE(plugin);
        instance = Gen2Instance::create(*plugin);
        ASSERT_TRUE(instance);
    }
    std::unique_ptr<qn::host::Gen2Plugin> plugin;
    std::unique_ptr<Gen2Instance> instance;
};

TEST_P(Checks, OpcodesSevenAndTenMustNeverBeSent) {
    instance->open();
    // The statement dies in a child process. The instance here is untouched and can serve the next
    // expectation.
    EXPECT_DEATH(instance->dispatch(7), failed("qn_sdk2/QNModule_base", "false"));
    EXPECT_DEATH(instance->dispatch(10), failed("qn_sdk2/QNModule_base", "false"));
}

TEST_P(Checks, EventOffTheSampleClock) {
    instance->open();
    instance->process(8);
    EXPECT_DEATH(instance->sendEvent(event(instance->sampleClock() + 3, ET_DATA, 1)),
                 failed("qn_sdk2/QNModule_base", "e->time_stamp == SampleClock()"));
    instance->sendEvent(event(instance->sampleClock(), ET_DATA, 1));  // on the clock: fine
}

TEST_P(Checks, PatchStoredPinThatIsPublicInput) {
    // The condition is compared as source text, so its odd spacing, as in "( ( (", is part of what
    // must match.
    const std::string rule = failed("qn_sdk2/QNModule_base",
                                    "(((QNPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || "
                                    "(((QNPinProperties*)ptr)->flags & IO_PRIVATE) != 0 || "
                                    "((QNPinProperties*)ptr)->direction == DR_OUT || "
                                    "( ( (QNPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) "
                                    "!= 0");
    QNPinProperties p{};
    EXPECT_DEATH(instance->dispatch(MD_GET_PIN_PROPERTIES, probe::kBadDescription, 0, &p), rule);
    // Checked whatever the answer: a record the host left like that, for no description.
    QNPinProperties left{};
    // An input with only the patch store flag makes all four alternatives of the condition false.
    left.direction = DR_IN;
    left.flags = IO_PATCH_STORE;
    EXPECT_DEATH(instance->dispatch(MD_GET_PIN_PROPERTIES, probe::kBadDescription + 1, 0, &left),
                 rule);
    instance->open();  // the probe's allowed IO_PATCH_STORE pins pass
}

TEST_P(Checks, CurrentSampleOnAPinThatIsNotAudio) {
    instance->open();
    EXPECT_DEATH(instance->dispatch(MD_MESSAGE, 2, probe::kCurrentSample),
                 failed("qn_sdk2/QNPin", "m_datatype == DT_FSAMPLE"));
}

TEST_P(Checks, PinStatusBeforeOpen) {
    // No open() here on purpose: the pins do not exist yet when the status for pin 0 arrives.
    EXPECT_DEATH(instance->sendEvent(event(0, ET_PIN_STATUS, ST_STREAMING, 0, 0)),
                 failed("qn_sdk2/QNModule_base", "m_pins != 0"));
}

TEST_P(Checks, CallEventWithoutARoutine) {
    instance->open();
    // The last argument is the event's target, and zero means there is no routine to call.
    EXPECT_DEATH(instance->sendEvent(event(0, ET_CALL, 0, 0, 0)),
                 failed("qn_sdk2/QNModule_base", "e->target != 0"));
}

// Only the checked variants belong here, as the others would answer instead of dying.
INSTANTIATE_TEST_SUITE_P(WithChecks, Checks, testing::ValuesIn(probeLibraries(true)), libraryName);

// Without checks the same requests are answered as the tables say.
class NoChecks : public testing::TestWithParam<ProbeLibrary> {};

TEST_P(NoChecks, SameRequestsAreAnswered) {
    auto plugin = loadPlugin(GetParam().path);
    ASSERT_TRUE(plugin);
    auto instance = Gen2Instance::create(*plugin);
    QNPinProperties p{};
    EXPECT_EQ(instance->dispatch(MD_GET_PIN_PROPERTIES, probe::kBadDescription, 0, &p), 1);
    instance->open();
    instance->process(8);
    instance->clearCalls();
    instance->sendEvent(event(instance->sampleClock() + 3, ET_DATA, 1, 2));
    // The last number is the event's own time stamp, 8 + 3 = 11, although the clock stands at 8.
    EXPECT_EQ(notices(*instance), (std::vector<Call>{{probe::kDataSeen, 1, 2, 11}}));
}

INSTANTIATE_TEST_SUITE_P(WithoutChecks, NoChecks, testing::ValuesIn(probeLibraries(false)),
                         libraryName);

}  // namespace
