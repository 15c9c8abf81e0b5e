// What an instance tells our host inside its audio routine is kept whole (every call, in
// order, with its bytes) and recording it is the host's own work: the allocation trap must
// not count it against the plug-in, within the reserve or past it.
#include <gtest/gtest.h>

#include <vector>

#include "audio_call.h"
#include "gen3_host.h"
#include "realtime_trap.h"

namespace {

namespace realtime = qn::host::realtime;
using qn::host::Gen3HostCall;
using Kind = Gen3HostCall::Kind;

struct Case {
    const char* name;
    size_t reserved;  // reserveCalls before the block
    int calls;        // calls the routine makes, cycling setPin, setPinStreaming, sleep
    int bytes;        // each setPin's size
};

class HostCalls : public testing::TestWithParam<Case> {};

TEST_P(HostCalls, AreKeptInOrderWithTheirBytesAndNotBlamedOnThePlugin) {
    const Case& c = GetParam();
    qn::host::Gen3HostObject* host = qn::host::Gen3HostObject::create(64, 44100.0f);
    host->reserveCalls(c.reserved);
    qnmp::IMpHost* asPlugin = host;
    if (realtime::available()) {
        realtime::reset();
        realtime::watch(true);
    }
    for (int round = 0; round < 2; ++round) {  // the second block reuses what the first kept
        host->clearCalls();
        {
            const qn::host::AudioCallScope audio;
            for (int i = 0; i < c.calls; ++i) {
                unsigned char bytes[256];
                for (int b = 0; b < c.bytes; ++b) bytes[b] = static_cast<unsigned char>(i * 7 + b);
                if (i % 3 == 0) asPlugin->setPin(i, i + 1, c.bytes, bytes);
                else if (i % 3 == 1) asPlugin->setPinStreaming(i, i + 1, i & 1);
                else asPlugin->sleep();
            }
        }
        ASSERT_EQ(host->calls().size(), size_t(c.calls));
        int i = 0;
        for (const Gen3HostCall& call : host->calls()) {
            SCOPED_TRACE(i);
            if (i % 3 == 0) {
                EXPECT_EQ(call.kind, Kind::SetPin);
                EXPECT_EQ(call.blockPosition, i);
                EXPECT_EQ(call.pinId, i + 1);
                std::vector<unsigned char> want;
                for (int b = 0; b < c.bytes; ++b) want.push_back(static_cast<unsigned char>(i * 7 + b));
                EXPECT_EQ(std::vector<unsigned char>(call.data.begin(), call.data.end()), want);
            } else if (i % 3 == 1) {
                EXPECT_EQ(call.kind, Kind::SetPinStreaming);
                EXPECT_EQ(call.blockPosition, i);
                EXPECT_EQ(call.pinId, i + 1);
                EXPECT_EQ(call.isStreaming, i & 1);
                EXPECT_TRUE(call.data.empty());
            } else {
                EXPECT_EQ(call.kind, Kind::Sleep);
                EXPECT_EQ(call.blockPosition, 0);
                EXPECT_EQ(call.pinId, 0);
                EXPECT_TRUE(call.data.empty());
            }
            ++i;
        }
    }
    if (realtime::available()) {
        realtime::watch(false);
        const realtime::Counts counts = realtime::counts();
        EXPECT_EQ(counts.allocations, 0) << counts.first;
        EXPECT_EQ(counts.frees, 0) << counts.first;
    }
    host->release();
}

INSTANTIATE_TEST_SUITE_P(Blocks, HostCalls,
                         testing::Values(Case{"within_the_reserve", 64, 30, 20},
                                         Case{"past_the_calls_reserve", 4, 100, 4},
                                         Case{"past_the_bytes_reserve", 8, 8, 200},
                                         Case{"nothing_reserved", 0, 40, 0}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
