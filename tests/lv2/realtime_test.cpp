// No allocation and no lock in run: this program replaces the allocator and the mutex lock
// (the bridge and the modules it loads call ours) and counts them while a run is going on.
// Not in a sanitizer build, whose runtime owns the allocator.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "plan.h"

namespace {

bool g_armed = false;
long g_count = 0;
char g_first[64] = "";

[[maybe_unused]] void note(const char* what, size_t size) {
    if (!g_armed) return;
    if (g_count++ == 0) {
        g_armed = false;  // snprintf may allocate
        std::snprintf(g_first, sizeof g_first, "%s(%zu)", what, size);
        g_armed = true;
    }
}

}  // namespace

#if !QN_SANITIZER_BUILD
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    note("malloc", size);
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    note("calloc", n * size);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    note("realloc", size);
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
    note("memalign", size);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void free(void* p) {
    if (p) note("free", 0);
    __libc_free(p);
}
int pthread_mutex_lock(pthread_mutex_t* m) {
    using Lock = int (*)(pthread_mutex_t*);
    static Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    note("pthread_mutex_lock", 0);
    return real(m);
}
}
#endif

namespace lv2test {
namespace {

class Realtime : public testing::TestWithParam<std::string> {};

// Control ports moved, choices switched, a CV port connected to a moving signal, held and
// disconnected, an audio input disconnected and connected again, run(0), runs split into
// blocks and runs of one sample: every allocation was made in instantiate and activate.
TEST_P(Realtime, RunAllocatesNothingAndTakesNoLock) {
    if (QN_SANITIZER_BUILD) GTEST_SKIP() << "the sanitizer's runtime owns the allocator";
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
        g_count = 0;
        g_armed = true;
        instance.run(n);
        g_armed = false;
        EXPECT_EQ(g_count, 0) << "run(" << n << ") allocated or locked, first " << g_first;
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
