// Pin creation on open, pin storage, CurrentSample, and the GUI object's routing.
#include <cmath>

#include "gen2_test_support.h"

using namespace gen2test;
using qn::host::Gen2Instance;
using qn::host::Gen2Settings;

namespace {

class Pins : public testing::TestWithParam<ProbeLibrary> {
protected:
    void SetUp() override {
        plugin = loadPlugin(GetParam().path);
        ASSERT_TRUE(plugin);
    }
    std::unique_ptr<Gen2Instance> opened(int32_t pin_count) {
        Gen2Settings s;
        s.pin_count = pin_count;
        auto instance = Gen2Instance::create(*plugin, s);
        EXPECT_TRUE(instance);
        instance->open();
        return instance;
    }
    std::unique_ptr<qn::host::Gen2Plugin> plugin;
};

// What one host pin should look like after open.
struct PinExpect {
    int32_t datatype;
    // kModule is the case where the probe reports neither own_storage nor no_storage: the pin
    // points at a variable inside the module. kOwn and kNone each expect exactly one of the two
    // flags.
    enum Storage { kModule, kOwn, kNone } storage;
    double value;  // read through the pin (not for DT_FSAMPLE)
};

// Indexed by host pin, not by description number. The GUI-only d1 takes no host pin, so from d2 on
// the index is one less than the number: the d3 choice is pin 2 and the repeating d9 is pin 8. The
// tests below use those indices directly.
const std::vector<PinExpect> kDescribedPins = {
    {DT_FSAMPLE, PinExpect::kModule, 0},  // d0
    {DT_FSAMPLE, PinExpect::kModule, 0},  // d2 (d1 is GUI-only)
    {DT_CHOICE, PinExpect::kModule, 3},   // d3, GUI and DSP: host wrote its default, Open kept it
    {DT_CHOICE, PinExpect::kOwn, 0},      // d4
    {DT_BYTE, PinExpect::kOwn, 0},        // d5
    {DT_FLOAT32, PinExpect::kOwn, 0},     // d6
    {DT_INT32, PinExpect::kOwn, 0},       // d7
    {7, PinExpect::kNone, 0},             // d8: no storage for this datatype
    {DT_FSAMPLE, PinExpect::kOwn, 0},     // d9, repeats
};

TEST_P(Pins, OpenBuildsOnePinPerHostPinFromTheDspDescriptions) {
    const struct {
        int32_t pin_count;
        size_t described;  // pins made from their own description; the rest repeat d9
    } rows[] = {{9, 9}, {12, 9}, {4, 4}, {2, 2}, {1, 1}, {0, 0}};
    // With 12 host pins, pins 0 to 8 match their own entries and 9 to 11 must look like d9. With
    // 4, the pins stop at d4 and nothing repeats. With 0, the inner loop is skipped and only the
    // check for a pin past the end remains.
    for (const auto& row : rows) {
        SCOPED_TRACE("pin count " + std::to_string(row.pin_count));
        auto instance = opened(row.pin_count);
        ASSERT_EQ(self(*instance).pin_count, row.pin_count);
        for (int32_t i = 0; i < row.pin_count; ++i) {
            SCOPED_TRACE("pin " + std::to_string(i));
            const PinExpect& want =
                size_t(i) < row.described ? kDescribedPins[i] : kDescribedPins.back();
            const probe::PinInfo got = pinInfo(*instance, i);
            ASSERT_TRUE(got.exists && got.initialised);
            EXPECT_EQ(got.index, i);
            EXPECT_EQ(got.status, ST_STATIC);
            EXPECT_EQ(got.datatype, want.datatype);
            EXPECT_EQ(got.own_storage, want.storage == PinExpect::kOwn);
            EXPECT_EQ(got.no_storage, want.storage == PinExpect::kNone);
            // Audio pins are compared by buffer address, not by content: whether the pointer came
            // through a module variable or from asking the host, it has to be the host's buffer
            // for that same pin.
            if (want.datatype == DT_FSAMPLE) {
                EXPECT_EQ(got.buffer, instance->buffer(i));  // variable or HC_PIN_BUFFER
            } else {
                EXPECT_EQ(got.value, want.value);
            }
        }
        EXPECT_FALSE(pinInfo(*instance, row.pin_count).exists);
    }
}

// d0 and d2 find their buffers through module variables, so no request is made for them. d9 has no
// variable, so pin 8 and its repeats 9 to 11 each ask under their own index, once and in ascending
// order.
TEST_P(Pins, RepeatedPinsAskTheHostForTheirOwnBuffers) {
    auto instance = opened(12);
    std::vector<int32_t> asked;
    for (const auto& c : instance->calls(HC_PIN_BUFFER)) asked.push_back(c.index);
    EXPECT_EQ(asked, (std::vector<int32_t>{8, 9, 10, 11}));
}

// The 3 is the default the host wrote before open, so opening must not reset the member. The later
// 5 shows up both in the member and through the pin, since both read the same storage.
TEST_P(Pins, MemberBehindAPinIsLeftAsTheHostWroteIt) {
    auto instance = opened(-1);
    EXPECT_EQ(self(*instance).choice_member, 3);
    instance->setControl(2, 5);
    EXPECT_EQ(self(*instance).choice_member, 5);
    EXPECT_EQ(pinInfo(*instance, 2).value, 5);
}

// The host writes a 16-bit choice: a value outside that range is held at its limit, a
// fraction is cut, NaN is 0.
TEST_P(Pins, ChoiceValuesBeyondSixteenBitsAreHeldAtTheLimits) {
    const struct {
        double value;
        int16_t written;
    } rows[] = {{1e10, 32767}, {32767.9, 32767}, {-1e10, -32768},   {-40000.0, -32768},
                {5.7, 5},      {-5.7, -5},       {std::nan(""), 0}, {1e300, 32767}};
    // One instance serves all rows, so each write has to replace the previous one. The NaN row
    // follows -5 and therefore shows that 0 is really written, not that the old value was left
    // alone.
    auto instance = opened(-1);
    for (const auto& row : rows) {
        instance->setControl(2, row.value);
        EXPECT_EQ(self(*instance).choice_member, row.written) << row.value;
    }
}

TEST_P(Pins, AGuiOnlyLastDescriptionDoesNotRepeat) {
    Gen2Settings s;
    s.pin_count = 3;
    auto instance = Gen2Instance::create(*plugin, s);
    // The switch to the short list has to come before open, because open is what builds the pins
    // from the descriptions.
    instance->dispatch(MD_MESSAGE, 0, probe::kShortList);
    instance->open();
    ASSERT_EQ(instance->descriptions().size(), size_t(probe::kShortDescriptions));
    const probe::PinInfo first = pinInfo(*instance, 0);
    EXPECT_TRUE(first.initialised && first.own_storage);
    EXPECT_EQ(first.datatype, DT_FLOAT32);
    // The host's three pins all exist, but only pin 0 has a description to be set up from. Pins 1
    // and 2 stay uninitialised instead of copying an earlier one, unlike the repeats of d9.
    for (int32_t i : {1, 2}) {
        const probe::PinInfo rest = pinInfo(*instance, i);
        EXPECT_TRUE(rest.exists) << i;
        EXPECT_FALSE(rest.initialised) << i;
    }
}

// The status goes to the host as given, even a clock already past; the pin keeps what the
// host last said.
TEST_P(Pins, TransmitStatusTellsTheHostAndLeavesThePinsStatus) {
    auto instance = opened(-1);
    instance->postPinStatus(1, ST_STREAMING);
    instance->process(16);
    instance->clearCalls();
    const struct {
        int32_t pin;
        probe::Transmit sent;
    } rows[] = {{1, {40, ST_STATIC}}, {1, {3, ST_CHANGE_ONCE}}, {4, {16, ST_STREAMING}}};
    for (const auto& row : rows) {
        probe::Transmit t = row.sent;
        instance->dispatch(MD_MESSAGE, row.pin, probe::kTransmit, &t);
    }
    const auto sent = instance->calls(HC_PIN_STATUS);
    ASSERT_EQ(sent.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const qn::host::Gen2HostCall& c = sent[i];
        EXPECT_EQ(
            (Call{c.opcode, c.index, c.value, c.ptr}),
            (Call{HC_PIN_STATUS, rows[i].pin, rows[i].sent.status, rows[i].sent.sample_clock}));
    }
    EXPECT_EQ(pinInfo(*instance, 1).status, ST_STREAMING);
    EXPECT_EQ(pinInfo(*instance, 4).status, ST_STATIC);
}

TEST_P(Pins, CurrentSampleReadsTheBufferAtTheSampleClock) {
    Gen2Settings s;
    s.block_size = 16;
    auto instance = Gen2Instance::create(*plugin, s);
    instance->open();
    for (int32_t block = 0; block < 2; ++block) {
        for (int32_t i = 0; i < 16; ++i) {
            // Values differ by block and by pin, so a wrong read shows up. In the second block the
            // event's clock is 16 + 5 = 21, yet the sample wanted is at offset 5 of the buffer,
            // 205; a read left over from the first block would give 105.
            instance->buffer(0)[i] = float(100 * (block + 1) + i);
            instance->buffer(8)[i] = float(-i);
        }
        instance->clearCalls();
        instance->postEvent(event(instance->sampleClock() + 5, ET_DATA, probe::kCurrentSample, 0));
        instance->postEvent(event(instance->sampleClock() + 9, ET_DATA, probe::kCurrentSample, 8));
        instance->process(16);
        const auto reports = instance->calls(probe::kSampleReport);
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].opt, float(100 * (block + 1) + 5)) << "block " << block;
        EXPECT_EQ(reports[1].opt, -9.0f) << "block " << block;
    }
}

// Right after a full block the clock is one past the buffer: the read takes the block's
// last sample, the latest the buffer holds.
TEST_P(Pins, CurrentSampleRightAfterAFullBlockReadsTheLastSample) {
    Gen2Settings s;
    s.block_size = 16;
    auto instance = Gen2Instance::create(*plugin, s);
    instance->open();
    for (int32_t i = 0; i < 16; ++i) instance->buffer(0)[i] = float(i);
    instance->process(16);
    instance->clearCalls();
    // No process call follows, so the event is sent directly instead of being posted for the next
    // block. The clock is 16 here while the last valid index is 15.
    instance->sendEvent(event(instance->sampleClock(), ET_DATA, probe::kCurrentSample, 0));
    const auto reports = instance->calls(probe::kSampleReport);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].opt, 15.0f);
}

INSTANTIATE_TEST_SUITE_P(AllVariants, Pins, testing::ValuesIn(probeLibraries()), libraryName);

// ---------------------------------------------------------------------------------------

class Gui : public testing::TestWithParam<ProbeLibrary> {};

TEST_P(Gui, OpcodesReachTheirHooksWithTheirArguments) {
    auto plugin = loadPlugin(GetParam().path);
    ASSERT_TRUE(plugin);
    auto gui = qn::host::Gen2GuiInstance::create(*plugin);
    ASSERT_TRUE(gui);
    int data = 0;
    const intptr_t p = reinterpret_cast<intptr_t>(&data);
    const intptr_t object = reinterpret_cast<intptr_t>(gui->record()->object);
    const struct {
        int32_t opcode, index, value;
        float opt;
        Call hook;  // as reported: hook number, then its arguments
        intptr_t result;
    } rows[] = {
        {0, 1, 9, 0.0f, {2, 1, 0, 0}, 0},      {0, 2, 9, 0.0f, {2, 0, 0, 0}, 0},
        {2, 4, 9, 0.0f, {4, 4, 0, p}, 0},      {3, 5, 6, 0.5f, {5, 5, 6, p}, 0},
        {4, 7, 8, 1.5f, {6, 7, 8, p}, 0},      {5, 9, 10, 2.5f, {7, 9, 10, p}, 0},
        {6, 11, 12, 0.0f, {13, 11, 12, p}, 0}, {7, 13, 14, 0.0f, {14, 13, 0, object}, 0},
        {8, 0, 0, 0.0f, {8, 0, 0, p}, 0},      {9, 0, 0, 0.0f, {9, 0, 0, p}, 0},
        {10, 0, 0, 0.0f, {10, 0, 0, 0}, 0},  // the default hook answers false
        {11, 15, 0, 0.0f, {11, 15, 0, 0}, 0},  {12, 16, 0, 0.0f, {12, 16, 0, 0}, 0},
    };
    for (const auto& row : rows) {
        const size_t before = gui->calls().size();
        EXPECT_EQ(gui->dispatch(row.opcode, row.index, row.value, &data, row.opt), row.result)
            << "opcode " << row.opcode;
        ASSERT_EQ(gui->calls().size(), before + 1) << "opcode " << row.opcode;
        const qn::host::Gen2HostCall& c = gui->calls().back();
        EXPECT_EQ((Call{c.opcode - probe::kGuiHook, c.index, c.value, c.ptr}), row.hook)
            << "opcode " << row.opcode;
        EXPECT_EQ(c.opt, row.opt) << "opcode " << row.opcode;
    }
    for (int32_t op : {13, 40, -1}) EXPECT_EQ(gui->dispatch(op, 1, 1, &data, 1.0f), 0) << op;
    EXPECT_EQ(gui->calls().size(), std::size(rows));

    EXPECT_EQ(gui->close(), 1);  // hook 3, then the object is gone (ASan watches)
    EXPECT_EQ(gui->calls().back().opcode, probe::kGuiHook + 3);
    EXPECT_EQ(gui->record(), nullptr);
}

// The two libraries are picked by position, so inserting or reordering entries in probeLibraries()
// changes which ones this suite runs on.
INSTANTIATE_TEST_SUITE_P(WithGui, Gui, testing::Values(probeLibraries()[2], probeLibraries()[3]),
                         libraryName);

}  // namespace
