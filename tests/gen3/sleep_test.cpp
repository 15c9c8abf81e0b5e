// The pre-sleep countdown and the sleep request in both framework revisions. Each case is
// a run of blocks (block size 32) with the host calls expected after each block; where
// the revisions differ, a case gives both.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "trace.h"

using namespace probe;
using gen3test::ProbeBuild;
using qn::host::Gen3EventList;
using Lines = std::vector<std::string>;

namespace {

// One process call. The events callback fills the list handed to process, and the lines are the
// trace expected from that call. Since an empty rev30200 falls back to rev30000, a block where
// 30200 alone makes no host call cannot be written this way.
struct Block {
    std::function<void(Gen3EventList&)> events;
    Lines rev30000;
    Lines rev30200;  // empty: same as rev30000
};

// The blocks run in order on one instance, so each starts from the streaming and countdown state
// its predecessors left behind.
struct SleepCase {
    const char* name;
    std::vector<Block> blocks;
};

// The stamp is the event's sample offset within the block. Commands with the same stamp share one
// changed line, which comes after the stream calls they cause.
void command(Gen3EventList& e, int32_t stamp, int32_t code) {
    e.valueInt32(stamp, kCommand, code);
}
auto noEvents = [](Gen3EventList&) {};

const Lines kStartOut = {"stream(@0,p2,1)", "changed(@0,u8,v0)", "A(0,32)"};
// Output stops at 5: the routine goes on for exactly one block size (27 + 5 samples).
const Block kStopOutAt5 = {[](Gen3EventList& e) { command(e, 5, kCmdOutStop); },
                           {"A(0,5)", "stream(@5,p2,0)", "changed(@5,u8,v0)", "A(5,27)"},
                           {}};

const SleepCase kCases[] = {
    {"new instance: an event for an unbound pin",
     {{[](Gen3EventList& e) { e.valueInt32(10, 99, 1); },
       {"changed(@10,u0,v0)", "sleep"},
       // 30200 keeps running sub-blocks that end before an event.
       {"A(0,10)", "changed(@10,u0,v0)", "sleep"}},
      {noEvents, {"sleep"}, {}}}},
    {"output stop: one more block size of samples, then sleep",
     {{[](Gen3EventList& e) { command(e, 0, kCmdOutStart); }, kStartOut, {}},
      kStopOutAt5,
      {noEvents, {"A(0,5)", "sleep"}, {}},
      {noEvents, {"sleep"}, {}}}},
    {"a further stop re-arms the countdown",
     {{[](Gen3EventList& e) { command(e, 0, kCmdOutStart); }, kStartOut, {}},
      kStopOutAt5,
      {noEvents, {"A(0,5)", "sleep"}, {}},
      {[](Gen3EventList& e) { command(e, 0, kCmdOutStop); },
       {"stream(@0,p2,0)", "changed(@0,u8,v0)", "A(0,32)", "sleep"},
       {}},
      {[](Gen3EventList& e) { command(e, 16, kCmdOutStop); },
       {"stream(@16,p2,0)", "changed(@16,u8,v0)", "A(16,16)"},
       {"A(0,16)", "stream(@16,p2,0)", "changed(@16,u8,v0)", "A(16,16)"}},
      {noEvents, {"A(0,16)", "sleep"}, {}}}},
    {"setSubProcess while pre-sleeping changes only the routine the countdown runs",
     {{[](Gen3EventList& e) { command(e, 0, kCmdOutStart); }, kStartOut, {}},
      kStopOutAt5,
      {[](Gen3EventList& e) { command(e, 0, kCmdRoutineB); },
       {"changed(@0,u8,v0)", "B(0,5)", "sleep"},
       {}},
      {[](Gen3EventList& e) { e.streamingStart(3, kInA); },
       {"handler(p0,101,@3,u1)", "changed(@3,u1,v0)", "B(3,29)"},
       {"B(0,3)", "handler(p0,101,@3,u1)", "changed(@3,u1,v0)", "B(3,29)"}}}},
    {"output stops while an input streams, then sleep is allowed",
     {{[](Gen3EventList& e) {
           // Both events fall on sample 0, and the single changed line carries both flags: u9 is
           // u1 from the input plus u8 from the command pin.
           e.streamingStart(0, kInA);
           command(e, 0, kCmdOutStart);
       },
       {"handler(p0,101,@0,u1)", "stream(@0,p2,1)", "changed(@0,u9,v0)", "A(0,32)"},
       {}},
      // The stop re-arms even though inA still streams, so the new state reaches the
      // buffer before the sleep.
      {[](Gen3EventList& e) {
           command(e, 0, kCmdOutStop);
           command(e, 0, kCmdAllowSleep);
       },
       {"stream(@0,p2,0)", "changed(@0,u8,v0)", "A(0,32)", "sleep"},
       {}},
      {noEvents, {"sleep"}, {}},
      {[](Gen3EventList& e) { command(e, 0, kCmdNeverSleep); },
       {"changed(@0,u8,v0)", "A(0,32)"},
       {}}}},
    {"output start while sleep is always allowed",
     {{[](Gen3EventList& e) { command(e, 0, kCmdAllowSleep); }, {"changed(@0,u8,v0)", "sleep"}, {}},
      {[](Gen3EventList& e) { command(e, 0, kCmdOutStart); },
       // 30000 re-arms whenever the choice is pre-sleep; 30200 only on stops.
       {"stream(@0,p2,1)", "changed(@0,u8,v0)", "A(0,32)", "sleep"},
       {"stream(@0,p2,1)", "changed(@0,u8,v0)", "sleep"}}}},
    {"a repeated output start while sleep is always allowed",
     {{[](Gen3EventList& e) { command(e, 0, kCmdAllowSleep); }, {"changed(@0,u8,v0)", "sleep"}, {}},
      {[](Gen3EventList& e) { command(e, 0, kCmdOutStart); },
       {"stream(@0,p2,1)", "changed(@0,u8,v0)", "A(0,32)", "sleep"},
       {"stream(@0,p2,1)", "changed(@0,u8,v0)", "sleep"}},
      // The output already streams: 30000 still re-arms, as the choice is pre-sleep.
      {[](Gen3EventList& e) { command(e, 0, kCmdOutStart); },
       {"stream(@0,p2,1)", "changed(@0,u8,v0)", "A(0,32)", "sleep"},
       {"stream(@0,p2,1)", "changed(@0,u8,v0)", "sleep"}}}},
};

class Gen3Sleep : public testing::TestWithParam<ProbeBuild> {};

TEST_P(Gen3Sleep, CountdownAndSleepRequests) {
    auto plugin = gen3test::loadPlugin(GetParam().path);
    ASSERT_TRUE(plugin);
    for (const SleepCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh instance for each case keeps a countdown or sleep mode set by one case from
        // reaching the next.
        auto instance = gen3test::openProbe(*plugin);
        ASSERT_TRUE(instance);
        int index = 0;
        for (const Block& block : c.blocks) {
            SCOPED_TRACE("block " + std::to_string(index++));
            Gen3EventList events;
            block.events(events);
            instance->process(32, events);
            // 30200 uses its own list where a block gives one; other revisions, and blocks with
            // that list empty, compare against rev30000. In the first block of the first case
            // 30200 therefore expects the extra A(0,10).
            const bool own = GetParam().revision == 30200 && !block.rev30200.empty();
            // Each expected list covers one block, so the trace has to be taken after every
            // process call, before the next one adds to it.
            EXPECT_EQ(gen3test::take(*instance), own ? block.rev30200 : block.rev30000);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Probe, Gen3Sleep,
                         testing::Values(gen3test::kProbe30000, gen3test::kProbe30200,
                                         gen3test::kProbeChecked),
                         gen3test::buildName);

}  // namespace
