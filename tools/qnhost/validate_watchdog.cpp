#include "validate_watchdog.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "audio_call.h"

namespace qnhost::validate::watchdog {

namespace {

Page* g_page = nullptr;

void enter() {
    g_page->inCalls.fetch_add(1, std::memory_order_relaxed);
    g_page->beats.fetch_add(1, std::memory_order_relaxed);
}
void leave() {
    g_page->beats.fetch_add(1, std::memory_order_relaxed);
    g_page->inCalls.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

Page* makePage() {
    void* p = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    return new (p) Page;
}

void freePage(Page* page) {
    if (!page) return;
    page->~Page();
    munmap(page, sizeof(Page));
}

void attach(Page* page) {
    g_page = page;
    qn::host::setAudioCallHook(page ? qn::host::AudioCallHook{&enter, &leave} : qn::host::AudioCallHook{});
}

void beat() {
    if (g_page) g_page->beats.fetch_add(1, std::memory_order_relaxed);
}

void startCase() {
    if (!g_page) return;
    g_page->callMs.store(kLeastCallMs, std::memory_order_relaxed);
    beat();
}

void expectCalls(int32_t block, float rate) {
    if (!g_page || !(rate > 0.0f) || block <= 0) return;
    const double ms = kRealTimes * 1000.0 * double(block) / double(rate);
    const int32_t bound = int32_t(std::min(ms, 3600.0 * 1000.0));
    if (bound > g_page->callMs.load(std::memory_order_relaxed)) g_page->callMs.store(bound, std::memory_order_relaxed);
}

}  // namespace qnhost::validate::watchdog
