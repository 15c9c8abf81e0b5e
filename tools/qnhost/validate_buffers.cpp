// process.fenced: every buffer of an instance stands against an inaccessible page, once at
// its end and once at its start, so that a read (or write) of one element past the end or
// before the start faults at once; guard zones only show writes, and only afterwards. The
// fault handler names the buffer and the element, reports the case and ends the worker,
// which the parent then starts again after that case.
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "session.h"
#include "validate_cases.h"

namespace qnhost::validate {

namespace {

struct Fenced {
    uintptr_t pageFrom, pageTo;  // the inaccessible page
    uintptr_t start;             // the buffer's first sample
    int32_t samples;
    std::string what;            // e.g. input 0 "Signal In"
};

// Set only while a case runs; the handler reads them.
std::vector<Fenced> g_fenced;
const CaseContext* g_context = nullptr;
std::string g_check, g_case;
struct sigaction g_previous;

void onFault(int, siginfo_t* info, void* context) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (const Fenced& f : g_fenced) {
        if (at < f.pageFrom || at >= f.pageTo) continue;
        bool wrote = false;
#if defined(__x86_64__)
        wrote = (static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
        (void)context;
#endif
        const intptr_t bytes = intptr_t(at) - intptr_t(f.start);
        const intptr_t element = bytes >= 0 ? bytes / intptr_t(sizeof(float)) : -((-bytes + 3) / 4);
        // The plug-in stopped in its own code, not in the allocator: building the report
        // here is sound enough for a process that ends at once.
        const std::string reason = std::string(wrote ? "wrote " : "read ") +
                                   (element >= 0 ? "past the end of " : "before the start of ") + f.what +
                                   " (element " + std::to_string(element) + " of a buffer of " +
                                   std::to_string(f.samples) + ", against an inaccessible page)";
        g_context->report(g_check, g_case, Verdict::Fail, reason);
        _exit(kWorkerEndedAfterReport);
    }
    // Not at a fence: the fault goes on as it would have.
    sigaction(SIGSEGV, &g_previous, nullptr);
}

void fence(InstanceDriver& driver, Fence side) {
    const PluginDescription& d = driver.description();
    const int32_t samples = hostBufferSamples(driver.blockSize());
    for (const PinDescription& p : d.pins) {
        if (!p.audio()) continue;
        const float* b = p.input ? driver.inputBuffer(p.number) : driver.outputBuffer(p.number);
        if (!b) continue;
        const uintptr_t from = fencePage(b, size_t(samples), side);
        g_fenced.push_back(Fenced{from, from + pageSize(), reinterpret_cast<uintptr_t>(b), samples,
                                  std::string(p.input ? "input " : "output ") + session::pinLabel(p)});
    }
}

}  // namespace

void fencedCheck(const CaseContext& c) {
    const std::string check = "process.fenced";
    for (const Fence side : {Fence::End, Fence::Start})
        for (int32_t block : {64, 17, 1}) {
            const std::string id = std::string(side == Fence::End ? "end" : "start") + "-b" + std::to_string(block);
            if (!c.selected(check, id)) continue;
            c.begin(check, id);
            g_context = &c;
            g_check = check;
            g_case = id;
            g_fenced.clear();
            struct sigaction sa {};
            sa.sa_sigaction = &onFault;
            sa.sa_flags = SA_SIGINFO;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGSEGV, &sa, &g_previous);
            const auto r = c.driveNoise(side, block, std::max<int64_t>(32 * int64_t(block), 2048), check, id,
                                        [side](InstanceDriver& driver) { fence(driver, side); });
            sigaction(SIGSEGV, &g_previous, nullptr);
            g_fenced.clear();
            c.report(check, id, r.first.empty() ? Verdict::Pass : r.second ? Verdict::Fail : Verdict::Warn, r.first);
        }
}

}  // namespace qnhost::validate
