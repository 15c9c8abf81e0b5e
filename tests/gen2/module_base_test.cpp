// QNModule_base through the probe module: dispatcher opcodes, events, routine switching,
// in every framework variant.
#include "gen2_test_support.h"

using namespace gen2test;
using qn::host::Gen2Instance;
using qn::host::Gen2Settings;

namespace {

class ModuleBase : public testing::TestWithParam<ProbeLibrary> {
protected:
    void SetUp() override {
        plugin = loadPlugin(GetParam().path);
        ASSERT_TRUE(plugin);
    }
    std::unique_ptr<Gen2Instance> make(const Gen2Settings& s = {}) {
        auto instance = Gen2Instance::create(*plugin, s);
        EXPECT_TRUE(instance);
        return instance;
    }
    std::unique_ptr<Gen2Instance> opened(const Gen2Settings& s = {}) {
        auto instance = make(s);
        instance->open();
        instance->clearCalls();
        return instance;
    }
    std::unique_ptr<qn::host::Gen2Plugin> plugin;
};

TEST_P(ModuleBase, FreshInstanceDefaults) {
    auto instance = make();
    const probe::Self s = self(*instance);
    EXPECT_EQ(s.sample_rate, 44100.0f);
    EXPECT_EQ(s.block_size, 1024);
    // There are no pins before MD_OPEN, whatever the host would report.
    EXPECT_EQ(s.pin_count, 0);
    EXPECT_EQ(s.object, instance->record()->object);
}

TEST_P(ModuleBase, RateFromOptAndBlockSizeFromValue) {
    auto instance = make();
    // The arguments that should be ignored carry plausible wrong values: a handler that read the
    // rate from value would store 22050 instead of 48000.
    EXPECT_EQ(instance->dispatch(MD_SAMPLE_RATE, 3, 22050, nullptr, 48000.0f), 0);
    EXPECT_EQ(instance->dispatch(MD_BLOCK_SIZE, 3, 96, nullptr, 11.0f), 0);
    const probe::Self s = self(*instance);
    EXPECT_EQ(s.sample_rate, 48000.0f);
    EXPECT_EQ(s.block_size, 96);
}

TEST_P(ModuleBase, DebugInfoIsOneRecordNamingTheInstancesStoredRoutine) {
    auto first = make();
    auto second = make();
    const probe::Self s1 = self(*first);
    const probe::Self s2 = self(*second);

    // dispatch returns an integer, and for this opcode that integer is the address of the record.
    auto* info1 = reinterpret_cast<QNDebugInfo*>(first->dispatch(MD_DEBUG_INFO));
    ASSERT_NE(info1, nullptr);
    EXPECT_EQ(info1->version, 1);
    EXPECT_EQ(info1->routine_size, int32_t(sizeof(QNSubProcess)));
    EXPECT_EQ(info1->routine_address, s1.routine_field);
    EXPECT_EQ(info1->reserved, 0);
    auto* field = static_cast<char*>(info1->routine_address);
    auto* object = static_cast<char*>(s1.object);
    // The stored routine must lie wholly inside the module object: it starts at or after the
    // object and ends within its size.
    EXPECT_TRUE(field >= object && field + info1->routine_size <= object + s1.size);
    EXPECT_EQ(*static_cast<QNSubProcess*>(info1->routine_address), first->record()->sub_process);

    auto* info2 = reinterpret_cast<QNDebugInfo*>(second->dispatch(MD_DEBUG_INFO));
    EXPECT_EQ(info2, info1);  // shared, overwritten
    // The second request has redirected the one record to the second instance, so a host must use
    // the answer before it asks another instance.
    EXPECT_EQ(info1->routine_address, s2.routine_field);
}

TEST_P(ModuleBase, ResetCountsOnlyPositiveIndexes) {
    auto instance = opened();
    // Every reset is seen, but the count is passed on only above zero: index 3 gives both calls,
    // index -2 only the first.
    const struct {
        int32_t index;
        std::vector<Call> expected;
    } rows[] = {
        {3, {{probe::kResetSeen, 0, 0, 0}, {probe::kResetCountSeen, 3, 0, 0}}},
        {1, {{probe::kResetSeen, 0, 0, 0}, {probe::kResetCountSeen, 1, 0, 0}}},
        {0, {{probe::kResetSeen, 0, 0, 0}}},
        {-2, {{probe::kResetSeen, 0, 0, 0}}},
    };
    for (const auto& row : rows) {
        instance->clearCalls();
        EXPECT_EQ(instance->dispatch(MD_RESET, row.index), 0);
        EXPECT_EQ(notices(*instance), row.expected) << "index " << row.index;
    }
}

TEST_P(ModuleBase, MessagePassesValueIndexAndPointer) {
    auto instance = opened();
    // The variable is never read; its address is what must arrive unchanged.
    int data = 0;
    EXPECT_EQ(instance->dispatch(MD_MESSAGE, 5, 77, &data, 2.0f), 0);
    const auto calls = instance->calls(probe::kMessageSeen);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, 5);
    EXPECT_EQ(calls[0].value, 77);
    EXPECT_EQ(calls[0].ptr, reinterpret_cast<intptr_t>(&data));
}

TEST_P(ModuleBase, OtherOpcodesAnswerZeroAndDoNothing) {
    auto instance = opened();
    std::vector<int32_t> opcodes = {4, 5, 9, 11, 14, 15, 99, -1};
    if (!GetParam().checks) {
        opcodes.push_back(7);  // checked builds stop on these (death tests)
        opcodes.push_back(10);
    }
    for (int32_t op : opcodes) EXPECT_EQ(instance->dispatch(op, 1, 1, nullptr, 1.0f), 0) << op;
    // Looks at the raw calls rather than notices, so even a query to the host would fail the test.
    EXPECT_TRUE(instance->calls().empty());
}

TEST_P(ModuleBase, CloseRunsCloseThenDestroysAndAnswersOne) {
    auto instance = opened();
    EXPECT_EQ(instance->close(), 1);
    // The module's close has to run while the object still exists, hence before the destruction
    // notice. The recorded calls stay readable after the record is gone.
    EXPECT_EQ(notices(*instance),
              (std::vector<Call>{{probe::kCloseSeen, 0, 0, 0}, {probe::kDestroyed, 0, 0, 0}}));
    EXPECT_EQ(instance->record(), nullptr);
}

// The host sends the rate, the block size and asks for every description (d0 to d9 and
// the d10 that answers false) before MD_OPEN; Open then asks for the pin count first.
TEST_P(ModuleBase, OpenComesLastThenAsksForThePinCountAndSelectsItsRoutine) {
    // Both values differ from the defaults 44100 and 1024, so a module that opened before
    // receiving them would be noticed.
    Gen2Settings settings;
    settings.sample_rate = 48000.0f;
    settings.block_size = 96;
    auto instance = make(settings);
    instance->open();
    // Raw calls are needed here because notices leaves out HC_PIN_COUNT.
    const auto calls = instance->calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].opcode, probe::kOpenSeen);
    // The probe reports how many descriptions were requested so far: the ten real ones and the one
    // that answered false make 11.
    EXPECT_EQ(calls[0].index, probe::kDescriptions + 1);
    EXPECT_EQ(calls[0].value, 96);
    EXPECT_EQ(calls[0].opt, 48000.0f);
    EXPECT_EQ(calls[1].opcode, HC_PIN_COUNT);
    EXPECT_EQ(instance->calls(HC_PROCESS_CHANGED).size(), 1u);
}

// A second MD_OPEN builds the pins anew (the first ones are freed: the sanitize build's
// leak check sees them otherwise), with statuses back at static.
TEST_P(ModuleBase, SecondOpenBuildsThePinsAnew) {
    auto instance = opened();
    // Nothing has been processed, so the clock is still 0 and the time stamp 0 fits the checked
    // builds.
    instance->sendEvent(event(0, ET_PIN_STATUS, ST_STREAMING, 0, 0));
    EXPECT_EQ(pinInfo(*instance, 0).status, ST_STREAMING);
    instance->open();
    EXPECT_EQ(self(*instance).pin_count, probe::kDspPins);
    for (int32_t pin = 0; pin < probe::kDspPins; ++pin) {
        const probe::PinInfo info = pinInfo(*instance, pin);
        // pinInfo starts from a zeroed record, so a 1 here can only come from the probe's answer.
        EXPECT_EQ(info.initialised, 1) << pin;
        EXPECT_EQ(info.index, pin);
        EXPECT_EQ(info.status, ST_STATIC) << pin;
    }
    instance->clearCalls();
    instance->sendEvent(event(0, ET_PIN_STATUS, ST_STREAMING, 0, 8));
    EXPECT_EQ(notices(*instance), (std::vector<Call>{{probe::kStatusSeen, 8, ST_STREAMING, 0}}));
}

TEST_P(ModuleBase, SetSubProcessTellsTheHostOnlyOnARealChange) {
    auto instance = opened();
    const QNSubProcess a = instance->record()->sub_process;
    // The message's index picks the routine, 0 for A and 1 for B. A is already selected after
    // opening, so the host must hear nothing.
    instance->dispatch(MD_MESSAGE, 0, probe::kSetRoutine);  // A again
    EXPECT_TRUE(instance->calls(HC_PROCESS_CHANGED).empty());
    instance->dispatch(MD_MESSAGE, 1, probe::kSetRoutine);  // B
    instance->dispatch(MD_MESSAGE, 1, probe::kSetRoutine);  // B again
    EXPECT_EQ(instance->calls(HC_PROCESS_CHANGED).size(), 1u);
    EXPECT_NE(instance->record()->sub_process, a);
    instance->clearCalls();
    instance->process(8);
    // The new routine gets the whole block: start 0, 8 samples, clock 0.
    EXPECT_EQ(notices(*instance), (std::vector<Call>{{probe::kRanB, 0, 8, 0}}));
}

TEST_P(ModuleBase, EventsArriveBetweenStretchesAtTheirClock) {
    auto instance = opened();
    instance->process(16);  // clock 16
    instance->clearCalls();
    instance->postEvent(event(16 + 5, ET_DATA, 7, 9));
    // The position here counts from the start of the block, while events carry an absolute time
    // stamp. Offset 5 is thus the same moment as stamp 21, and the two arrive in the order they
    // were posted.
    instance->postPinStatus(1, ST_STREAMING, 5);
    instance->postEvent(event(16 + 11, ET_DATA, -3, int16_t(0x1234)));
    instance->process(16);
    // The events at offsets 5 and 11 cut the block into stretches of 5, 6 and 5 samples, together
    // 16. A kRanA row holds the start within the block, the length and the clock at that start, so
    // the second one is 5, 6 and 16 + 5 = 21.
    EXPECT_EQ(notices(*instance), (std::vector<Call>{
                                      {probe::kRanA, 0, 5, 16},
                                      {probe::kDataSeen, 7, 9, 21},
                                      {probe::kStatusSeen, 1, ST_STREAMING, 0},
                                      {probe::kRanA, 5, 6, 21},
                                      {probe::kDataSeen, -3, 0x1234, 27},
                                      {probe::kRanA, 11, 5, 27},
                                  }));
}

TEST_P(ModuleBase, RoutineChangedInsideAnEventRunsFromTheNextStretch) {
    auto instance = opened();
    // The probe takes a data event with this value as an order to switch, and the short value 1
    // selects routine B.
    instance->postEvent(event(4, ET_DATA, probe::kSetRoutine, 1));
    instance->process(8);
    // A runs samples 0 to 3, the event at 4 switches, and B runs the remaining 4 from there. The
    // switch neither repeats nor skips a sample.
    EXPECT_EQ(notices(*instance), (std::vector<Call>{{probe::kRanA, 0, 4, 0},
                                                     {probe::kDataSeen, probe::kSetRoutine, 1, 4},
                                                     {HC_PROCESS_CHANGED, 0, 0, 0},
                                                     {probe::kRanB, 4, 4, 4}}));
}

TEST_P(ModuleBase, PinStatusIsSeenAndChangeOnceFoldsBack) {
    // The module sees a change-once status as it was sent, but the pin reads static once the event
    // is over.
    const struct {
        int32_t status, seen, after;
    } rows[] = {{ST_STATIC, ST_STATIC, ST_STATIC},
                {ST_CHANGE_ONCE, ST_CHANGE_ONCE, ST_STATIC},
                {ST_STREAMING, ST_STREAMING, ST_STREAMING}};
    // One instance serves all rows, so each row starts from the status the row before left behind.
    auto instance = opened();
    for (const auto& row : rows) {
        instance->clearCalls();
        instance->postPinStatus(3, row.status);
        instance->process(1);
        EXPECT_EQ(instance->calls(probe::kStatusSeen).at(0).value, row.seen) << row.status;
        EXPECT_EQ(pinInfo(*instance, 3).status, row.after) << row.status;
    }
}

TEST_P(ModuleBase, CallEventRunsTheRoutineOnThisInstance) {
    auto instance = opened();
    // A second instance of the same plugin shows that the call reaches only the instance that got
    // the event.
    auto other = opened();
    const probe::Self s = self(*instance);
    instance->clearCalls();
    // The routine's address travels in the event's target field as an integer.
    instance->postEvent(event(0, ET_CALL, 0, 0, reinterpret_cast<intptr_t>(s.call_target)));
    instance->process(1);
    EXPECT_EQ(instance->calls(probe::kCalled).size(), 1u);
    EXPECT_TRUE(other->calls(probe::kCalled).empty());
}

TEST_P(ModuleBase, UnknownEventTypesAreIgnored) {
    auto instance = opened();
    for (int32_t type : {1, 6, 20, 99, -1}) instance->postEvent(event(0, type, 1, 1, 0));
    instance->process(1);
    // The ignored events leave no notice, and the single sample is still processed in one run.
    EXPECT_EQ(notices(*instance), (std::vector<Call>{{probe::kRanA, 0, 1, 0}}));
}

TEST_P(ModuleBase, NoCallbackMeansNoPinsAndClockZero) {
    Gen2Settings s;
    s.with_callback = false;
    auto instance = make(s);
    instance->open();
    // self still works without a callback, because the probe writes its answer through the pointer
    // in the message and not through a host call.
    const probe::Self info = self(*instance);
    EXPECT_EQ(info.pin_count, 0);
    EXPECT_EQ(info.sample_clock, 0);
    EXPECT_EQ(instance->close(), 1);
}

// Runs over both versions, with and without checks, so an expectation that holds for only some of
// them has to ask GetParam() first.
INSTANTIATE_TEST_SUITE_P(AllVariants, ModuleBase, testing::ValuesIn(probeLibraries()), libraryName);

}  // namespace
