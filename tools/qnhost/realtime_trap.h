#pragma once
// Traps allocation and locking inside a plug-in's audio routines, in this process: malloc,
// calloc, realloc, the aligned allocators, free and pthread_mutex_lock are replaced in the
// qnhost program and counted while the host is inside an audio call (host/audio_call.h).
// Not in a sanitizer build, whose runtime replaces the allocator itself.

#include <cstdint>
#include <string>

namespace qnhost::validate::realtime {

struct Counts {
    int64_t allocations = 0;
    int64_t frees = 0;
    int64_t locks = 0;
    std::string first;  // the first one seen, e.g. "malloc(24)"
};

bool available();
void reset();
// On: the host's audio-call hook counts; off: the hook is removed.
void watch(bool on);
Counts counts();

}  // namespace qnhost::validate::realtime
