#include "realtime_trap.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstddef>
#include <cstdio>

#include "audio_call.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QN_TRAP_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QN_TRAP_ALLOCATOR 0
#endif
#endif
#ifndef QN_TRAP_ALLOCATOR
// Reached without a sanitizer, and also when __has_feature exists but reports none; neither branch
// above defines the macro in those cases.
#define QN_TRAP_ALLOCATOR 1
#endif

namespace {

// Plain globals: the allocator runs before and after everything else, and qnhost drives
// its instances from one thread. Depth goes below zero for host work outside any audio call.
volatile int g_depth = 0;
bool g_watching = false;
int64_t g_allocations = 0, g_frees = 0, g_locks = 0;
char g_first[64] = "";

// The flag is shared by all threads but the depth is per thread, so a thread that never entered an
// audio call stays at 0 and counts nothing even while another thread is being watched.
inline bool armed() {
    return g_watching && g_depth > 0;
}

void noteFirst(const char* what, size_t size) {
    if (g_first[0] != '\0') return;
    const int saved = g_depth;
    g_depth = 0;  // snprintf may allocate
    if (size == size_t(-1)) std::snprintf(g_first, sizeof g_first, "%s", what);
    else std::snprintf(g_first, sizeof g_first, "%s(%zu)", what, size);
    g_depth = saved;
}

// The audio-call hook runs this on entry and leave() on exit. The two must stay paired on the same
// thread, or armed() gives wrong answers from then on.
void enter() {
    ++g_depth;
}
void leave() {
    --g_depth;
}

using LockFn = int (*)(pthread_mutex_t*);
LockFn g_realLock = nullptr;

}  // namespace

#if QN_TRAP_ALLOCATOR
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    if (armed()) {
        ++g_allocations;
        noteFirst("malloc", size);
    }
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    if (armed()) {
        ++g_allocations;
        noteFirst("calloc", n * size);
    }
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    if (armed()) {
        ++g_allocations;
        noteFirst("realloc", size);
    }
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
    if (armed()) {
        ++g_allocations;
        noteFirst("memalign", size);
    }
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
    if (p != nullptr && armed()) {
        ++g_frees;
        noteFirst("free", size_t(-1));
    }
    __libc_free(p);
}
int pthread_mutex_lock(pthread_mutex_t* m) {
    if (g_realLock == nullptr) g_realLock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (armed()) {
        ++g_locks;
        noteFirst("pthread_mutex_lock", size_t(-1));
    }
    return g_realLock(m);
}
}
#endif

namespace qnhost::validate::realtime {

// Speaks for the allocator and lock counters only; trapSystemCalls() reports on system calls
// separately.
bool available() {
    return QN_TRAP_ALLOCATOR != 0;
}

void reset() {
    g_allocations = g_frees = g_locks = 0;
    g_first[0] = '\0';
    g_depth = 0;
}

// Looks up the real lock in advance so that the first lock inside an audio call does not set off a
// symbol lookup there.
void watch(bool on) {
    if (on && g_realLock == nullptr)
        g_realLock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    g_depth = 0;
    g_watching = on;
    qnhost::setAudioCallHook(on ? qnhost::AudioCallHook{&enter, &leave} : qnhost::AudioCallHook{});
}

Counts counts() {
    Counts c;
    c.allocations = g_allocations;
    c.frees = g_frees;
    c.locks = g_locks;
    c.first = g_first;
    return c;
}

}  // namespace qnhost::validate::realtime
