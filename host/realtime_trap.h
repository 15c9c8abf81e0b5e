#pragma once
// Traps allocation and locking inside a plug-in's audio routines, in this process: malloc,
// calloc, realloc, the aligned allocators, free and pthread_mutex_lock are replaced in the
// program that links qn_realtime_trap (which exports them, so that plug-ins loaded later
// call these) and counted while the host is inside an audio call (audio_call.h). Not in a
// sanitizer build, whose runtime replaces the allocator itself.
//
// System calls: trapSystemCalls() installs a seccomp filter on this process that raises
// SIGSYS for every system call not made from one trampoline of ours (rt_sigreturn, the
// exits, clone/fork/vfork and execve always pass). The SIGSYS handler counts the call when
// it comes from inside an audio call and in any case makes it through the trampoline and
// hands back its result, so the program runs on as before. A filter cannot be removed:
// install it only in a process of its own that ends after the watch (and runs no program).

#include <cstdint>
#include <string>

namespace qn::host::realtime {

struct Counts {
    int64_t allocations = 0;
    int64_t frees = 0;
    int64_t locks = 0;
    std::string first;  // the first one seen, e.g. "malloc(24)"
    int64_t systemCalls = 0;
    std::string firstSystemCall;  // e.g. "write (1)"
    // Of all those, how many came from the generation-2 event entry (host/audio_call.h).
    int64_t inEventEntry = 0;
};

bool available();
// x86-64 Linux only; false with the reason when the kernel refuses the filter.
bool trapSystemCalls(std::string* why);
// A system call's name by number ("write"), or "system call N".
std::string systemCallName(long number);
void reset();
// On: the host's audio-call hook counts (and calls the hook that was in place); off: that
// hook is put back.
void watch(bool on);
Counts counts();

}  // namespace qn::host::realtime
