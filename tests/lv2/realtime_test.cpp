// No allocation and no lock in run: this program links the host's allocation and lock trap
// (realtime_trap.h; the bridge and the modules it loads call its allocator) and counts
// while a run is going on. Not in a sanitizer build, whose runtime owns the allocator.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "audio_call.h"
#include "plan.h"
#include "realtime_trap.h"

namespace lv2test {
namespace {

namespace realtime = qn::host::realtime;

// The program's allocator is the one a loaded library finds, and it counts inside a watched
// call: otherwise the cases below would pass whatever the modules did.
TEST(RealtimeTrap, CountsWhatALoadedLibraryAllocates) {
    if (!realtime::available()) GTEST_SKIP() << "the sanitizer's runtime owns the allocator";
    using Malloc = void* (*)(size_t);
    using Free = void (*)(void*);
    const auto found = reinterpret_cast<Malloc>(dlsym(RTLD_DEFAULT, "malloc"));
    const auto release = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "free"));
    ASSERT_TRUE(found && release);
    realtime::reset();
    realtime::watch(true);
    {
        const qn::host::AudioCallScope call;
        release(found(24));
    }
    realtime::watch(false);
    const realtime::Counts c = realtime::counts();
    EXPECT_EQ(c.allocations, 1);
    EXPECT_EQ(c.frees, 1);
    EXPECT_EQ(c.first, "malloc(24)");
}

class Realtime : public testing::TestWithParam<std::string> {};

// Control ports moved, choices switched, a CV port connected to a moving signal, held and
// disconnected, an audio input disconnected and connected again, run(0), runs split into
// blocks and runs of one sample: every allocation was made in instantiate and activate.
TEST_P(Realtime, RunAllocatesNothingAndTakesNoLock) {
    if (!realtime::available()) GTEST_SKIP() << "the sanitizer's runtime owns the allocator";
    const std::string folder = GetParam();
    const Module& m = module(folder);
    Instance instance(folder, 48000.0, {256, 0});
    ASSERT_TRUE(instance.valid());
    const auto ins = m.of(PortKind::AudioIn), outs = m.of(PortKind::AudioOut);
    std::vector<float> controls(m.ports.size());
    for (const Port& p : m.ports) controls[p.index] = float(p.defaultValue);
    std::vector<std::vector<float>> audio(ins.size() + outs.size() + 1, noise(1024, 3));
    for (const Port& p : m.ports)
        if (p.kind == PortKind::Setting || p.kind == PortKind::Choice || p.kind == PortKind::Number)
            instance.connect(p.index, &controls[p.index]);
    for (size_t k = 0; k < ins.size(); ++k) instance.connect(ins[k]->index, audio[k].data());
    for (size_t k = 0; k < outs.size(); ++k) instance.connect(outs[k]->index, audio[ins.size() + k].data());
    std::vector<float>& cv = audio.back();
    const std::vector<const Port*> twins = m.of(PortKind::SettingCv);
    instance.activate();

    auto run = [&](uint32_t n) {
        realtime::reset();
        realtime::watch(true);
        {
            const qn::host::AudioCallScope call;  // the run is the audio call watched
            instance.run(n);
        }
        realtime::watch(false);
        const realtime::Counts c = realtime::counts();
        EXPECT_EQ(c.allocations + c.frees + c.locks, 0) << "run(" << n << ") allocated or locked, first " << c.first;
    };
    auto set = [&](const std::map<std::string, float>& values) {
        for (const auto& [symbol, v] : values) controls[m.port(symbol).index] = v;
    };
    set(movedControls(m, 1));
    run(64);
    run(0);
    for (uint32_t n : {1u, 1000u, 256u, 7u}) run(n);
    set(movedControls(m, 2));
    run(300);
    if (!twins.empty()) {
        instance.connect(twins.front()->index, cv.data());
        run(600);  // streams
        std::fill(cv.begin(), cv.end(), 0.5f);
        run(600);  // held
        instance.connect(twins.front()->index, nullptr);
        run(100);
    }
    if (!ins.empty()) {
        instance.connect(ins.front()->index, nullptr);
        run(300);
        instance.connect(ins.front()->index, audio.front().data());
        run(300);
    }
    set(movedControls(m, 0));
    run(1024);
}

INSTANTIATE_TEST_SUITE_P(Modules, Realtime, testing::ValuesIn(bundledFolders()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace lv2test
