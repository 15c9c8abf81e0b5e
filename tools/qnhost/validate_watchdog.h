#pragma once
// What qnhost validate's parent watches of a worker while a case runs: a page shared between
// the two on which the worker counts every call into the plug-in's audio routines as it starts
// and as it returns, with the bound such a call may take. When the count stands still for
// longer than that bound, the call has hung: the parent fails the case and kills the worker.
// The page is not authenticated (the plug-in shares the worker's memory): it only ever lets a
// hang be found sooner; the plug-in's whole time limit stays the parent's own.

#include <atomic>
#include <cstdint>

namespace qnhost::validate::watchdog {

// The least bound of an audio call, and 100 times the audio it is given above that.
constexpr int32_t kLeastCallMs = 2000;
constexpr double kRealTimes = 100.0;
// Work between audio calls (the host's own, and the plug-in's other calls: loading, creating
// and opening instances, the binary interface's queries) may take longer.
constexpr int32_t kBetweenCallsMs = 10000;

struct Page {
    std::atomic<uint64_t> beats{0};           // audio calls started and returned, cases begun
    std::atomic<int32_t> inCalls{0};          // audio calls under way (threads: several)
    std::atomic<int32_t> callMs{kLeastCallMs};  // the bound of one audio call in this case
};

// Parent, before the worker starts: a page shared with every process started after this.
// Null when the system gives none (the watch is then the plug-in's time limit alone).
Page* makePage();
void freePage(Page* page);

// Worker: count on this page from now on (the host's audio-call hook; a later watch of the
// audio calls calls this one's hook too, see previousHook).
void attach(Page* page);
// A sign of progress outside the audio calls (a case begun or ended).
void beat();
// At the start of each case: its audio calls get the least bound until expectCalls says more.
void startCase();
// The case's instances take calls of up to block samples at rate.
void expectCalls(int32_t block, float rate);

}  // namespace qnhost::validate::watchdog
