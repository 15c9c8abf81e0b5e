// Block splitting, the three dispatch passes and the pins, through the Probe module.
// Every build of the Probe runs these, the one with checks included: correct use must
// never trip a check.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "trace.h"

using namespace qnmp;
using namespace probe;
using gen3test::ProbeBuild;
using qn::host::Gen3EventList;
using Lines = std::vector<std::string>;

namespace {

class Gen3Process : public testing::TestWithParam<ProbeBuild> {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the bodies use instance_
    // without checking it.
    void SetUp() override {
        plugin_ = gen3test::loadPlugin(GetParam().path);
        ASSERT_TRUE(plugin_);
        instance_ = gen3test::openProbe(*plugin_);
        ASSERT_TRUE(instance_);
    }

    // Sleep mode 0: the routine runs whatever streams, so splitting shows plainly.
    void wake() {
        Gen3EventList events;
        // The command arrives as an ordinary value event, so a block has to be processed for it to
        // take effect; clearCalls then keeps that block out of the first trace a test compares.
        events.valueInt32(0, kCommand, kCmdNeverSleep);
        instance_->process(32, events);
        instance_->clearCalls();
    }

    // Consecutive runs are compared with their own lines alone, so take must leave no calls behind
    // for the next one.
    Lines run(Gen3EventList& events, int32_t count = 32) {
        instance_->process(count, events);
        return gen3test::take(*instance_);
    }

    std::shared_ptr<qn::host::Gen3Plugin> plugin_;
    std::unique_ptr<qn::host::Gen3Instance> instance_;
};

// In the expected lines A(10,22) gives the first sample and the count. In changed(@5,u3,v2) the u
// value is a mask with one bit per updated pin, so p0 and p1 together give 3, and v is the value
// pin's content.
struct SplitCase {
    const char* name;
    std::function<void(Gen3EventList&)> events;
    Lines expected;
};

TEST_P(Gen3Process, SplitsBlocksAndDispatchesInThreePasses) {
    // Rows run in order on one instance; the value pin keeps the last value sent.
    const SplitCase cases[] = {
        {"no events: one call over the block", [](Gen3EventList&) {}, {"A(0,32)"}},
        {"events at 0 and 10",
         [](Gen3EventList& e) { e.valueInt32(0, kValue, 1).valueInt32(10, kValue, 2); },
         {"changed(@0,u128,v1)", "A(0,10)", "changed(@10,u128,v2)", "A(10,22)"}},
        // Handlers run in pass 2, onPinsChanged once after both, pass 3 clears isUpdated.
        {"two streaming events at one time stamp",
         [](Gen3EventList& e) { e.streamingStart(5, kInA).streamingStart(5, kInB); },
         {"A(0,5)", "handler(p0,101,@5,u1)", "handler(p1,101,@5,u1)", "changed(@5,u3,v2)",
          "A(5,27)"}},
        {"MIDI alone does not call onPinsChanged",
         [](Gen3EventList& e) {
             // The split at 3 leaves 32 - 3 = 29 samples for the second call.
             e.midi(3, kMidiIn, {0x90, 0x40, 0x7f});
         },
         {"A(0,3)", "midi(p4,90 40 7f)", "A(3,29)"}},
        {"unbound pin id still counts for onPinsChanged",
         [](Gen3EventList& e) { e.valueInt32(4, 99, 7).streamingStart(9, 98); },
         {"A(0,4)", "changed(@4,u0,v2)", "A(4,5)", "changed(@9,u0,v2)", "A(9,23)"}},
        {"graph start: outputs in id order, no onPinsChanged",
         [](Gen3EventList& e) { e.graphStart(8); },
         {"A(0,8)", "stream(@8,p2,1)", "pin(@8,p6,4 bytes)", "A(8,24)"}},
        {"graph start in pass 2 at its place in the list, then onPinsChanged",
         [](Gen3EventList& e) {
             // List order matters inside one time stamp: the output announcements appear between
             // the two handlers. The mask of the closing call is 1 + 2 + 128 = 131; graph start
             // adds no bit to it.
             e.streamingStart(6, kInA).graphStart(6).streamingStart(6, kInB).valueInt32(6, kValue,
                                                                                        3);
         },
         {"A(0,6)", "handler(p0,101,@6,u1)", "stream(@6,p2,1)", "pin(@6,p6,4 bytes)",
          "handler(p1,101,@6,u1)", "changed(@6,u131,v3)", "A(6,26)"}},
        {"unknown event type only splits the block",
         [](Gen3EventList& e) {
             // Added raw, because the type has no builder method. It names the value pin, yet no
             // "changed" line follows.
             e.add(6, 105, kValue, nullptr, 0, Gen3EventList::Placement::Inline);
         },
         {"A(0,6)", "A(6,26)"}},
        {"an event at the last sample",
         [](Gen3EventList& e) { e.valueInt32(31, kValue, 4); },
         {"A(0,31)", "changed(@31,u128,v4)", "A(31,1)"}},
    };
    // One wake() serves all rows, since the sleep mode stays set on the instance they share.
    wake();
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Gen3EventList events;
        c.events(events);
        // Each row gets a new event list but the same instance, so moving a row changes the v
        // value that later rows expect.
        EXPECT_EQ(run(events), c.expected);
    }
}

TEST_P(Gen3Process, ExtraDataWinsOverInlineData) {
    wake();
    const int32_t extraValue = 77;
    // Built by hand because the case needs data in both places at once: 5 inline and 77 in
    // extraData. The v77 in the trace shows which was read.
    MpEvent value{};
    value.timeStamp = 2;
    value.eventType = EVENT_PIN_VALUE;
    value.pinId = kValue;
    value.dataSize = 4;
    const int32_t inlineValue = 5;
    std::memcpy(value.inlineData, &inlineValue, 4);
    value.extraData = &extraValue;

    const unsigned char sysex[] = {0xf0, 0x7d, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xf7};
    MpEvent midi{};
    midi.timeStamp = 3;
    midi.eventType = EVENT_MIDI;
    midi.pinId = kMidiIn;
    midi.dataSize = sizeof sysex;
    // Filler that would show up as 55 in the trace if the bytes came from inlineData.
    std::memset(midi.inlineData, 0x55, sizeof midi.inlineData);
    midi.extraData = sysex;
    // Linked in rising time order, 2 then 3. The zeroed midi.next ends the list.
    value.next = &midi;

    instance_->process(32, &value);
    EXPECT_EQ(gen3test::take(*instance_),
              (Lines{"A(0,2)", "changed(@2,u128,v77)", "A(2,1)",
                     "midi(p4,f0 7d 01 02 03 04 05 06 07 f7)", "A(3,29)"}));

    // Without extraData the bytes come from inlineData; the host list builder places
    // them either way.
    Gen3EventList events;
    // An event at sample 0 leaves nothing to process before it, so the trace opens with the
    // "changed" line and no empty A call.
    events.valueInt32(0, kValue, 5).valueInt32(1, kValue, 6, Gen3EventList::Placement::Extra);
    events.midi(2, kMidiIn, {0xb0, 0x07, 0x64}, Gen3EventList::Placement::Extra);
    EXPECT_EQ(run(events), (Lines{"changed(@0,u128,v5)", "A(0,1)", "changed(@1,u128,v6)", "A(1,1)",
                                  "midi(p4,b0 07 64)", "A(2,30)"}));
}

TEST_P(Gen3Process, GetValueReadsTheSampleAtTheEventTimeStamp) {
    wake();
    std::vector<float> ramp(32);
    // Multiples of 0.5 this small are exact in float, which is why the comparison below can use
    // EXPECT_EQ: stamp 10 must give 5.0.
    for (int i = 0; i < 32; ++i) ramp[i] = 0.5f * i;
    instance_->write(kInA, ramp);
    // First, middle and last sample of the block. The value event is there to cause the
    // onPinsChanged call at that stamp.
    for (int32_t stamp : {0, 10, 31}) {
        Gen3EventList events;
        events.valueInt32(stamp, kValue, stamp);
        instance_->process(32, events);
        EXPECT_EQ(gen3test::lastChangedSample(*instance_), 0.5f * stamp) << "time stamp " << stamp;
        instance_->clearCalls();
    }
}

// Runs without wake(), because the closing "sleep" line is the proof: if starts were counted, one
// would remain after the single stop and the routine would run on.
TEST_P(Gen3Process, RepeatedStreamingStartCountsOnce) {
    // Started twice, stopped once: nothing streams, so the instance sleeps at once.
    Gen3EventList first;
    first.streamingStart(0, kInA);
    EXPECT_EQ(run(first), (Lines{"handler(p0,101,@0,u1)", "changed(@0,u1,v0)", "A(0,32)"}));
    Gen3EventList again;
    again.streamingStart(0, kInA);
    EXPECT_EQ(run(again), (Lines{"handler(p0,101,@0,u1)", "changed(@0,u1,v0)", "A(0,32)"}));
    Gen3EventList stop;
    stop.streamingStop(0, kInA);
    EXPECT_EQ(run(stop), (Lines{"handler(p0,102,@0,u1)", "changed(@0,u1,v0)", "sleep"}));
}

TEST_P(Gen3Process, FirstUpdateIsSentEvenWhenAlreadyStreaming) {
    Gen3EventList events;
    // The command sets the output streaming at 0, before graph start at 5. The same state is then
    // sent again at 5, so the trace holds two stream lines for p2.
    events.valueInt32(0, kCommand, kCmdOutStart).graphStart(5);
    EXPECT_EQ(run(events), (Lines{"stream(@0,p2,1)", "changed(@0,u8,v0)", "A(0,5)",
                                  "stream(@5,p2,1)", "pin(@5,p6,4 bytes)", "A(5,27)"}));
}

TEST_P(Gen3Process, SetSubProcessWhileAwakeSwitchesAtOnce) {
    wake();
    Gen3EventList events;
    // The switch splits the block at 7: A has run 7 samples and B takes the other 25. The next
    // block shows that B stays selected.
    events.valueInt32(7, kCommand, kCmdRoutineB);
    EXPECT_EQ(run(events), (Lines{"A(0,7)", "changed(@7,u8,v0)", "B(7,25)"}));
    Gen3EventList none;
    EXPECT_EQ(run(none), (Lines{"B(0,32)"}));
}

TEST_P(Gen3Process, ReceiveMessageIsAcceptedAndChangesNothing) {
    wake();
    const unsigned char message[] = {1, 2, 3, 4};
    EXPECT_EQ(instance_->plugin()->receiveMessage(1, sizeof message, message), MP_OK);
    // An empty message with a null pointer is accepted as well.
    EXPECT_EQ(instance_->plugin()->receiveMessage(0, 0, nullptr), MP_OK);
    EXPECT_TRUE(instance_->calls().empty());
    Gen3EventList none;
    EXPECT_EQ(run(none), (Lines{"A(0,32)"}));
}

TEST_P(Gen3Process, SetBufferReplacesTheBufferAndRefusesUnboundPins) {
    wake();
    // Starts at -1 so that the 1.0 values can only have been written by the run below.
    std::vector<float> other(32, -1.0f);
    EXPECT_EQ(instance_->setBuffer(kOut, other.data()), MP_OK);
    Gen3EventList none;
    run(none);
    EXPECT_EQ(other, std::vector<float>(32, 1.0f));
    // Neither an unknown id nor a negative one may disturb the instance: the last run still
    // processes a full block, into other, which must therefore outlive it.
    EXPECT_EQ(instance_->setBuffer(42, other.data()), MP_FAIL);
    EXPECT_EQ(instance_->setBuffer(-1, nullptr), MP_FAIL);
    EXPECT_EQ(run(none), (Lines{"A(0,32)"}));
}

// A new Probe build is covered by adding it to this list; buildName forms the test name suffix
// from the parameter.
INSTANTIATE_TEST_SUITE_P(Probe, Gen3Process,
                         testing::Values(gen3test::kProbe30000, gen3test::kProbe30200,
                                         gen3test::kProbeChecked),
                         gen3test::buildName);

}  // namespace
