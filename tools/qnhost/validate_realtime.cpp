// realtime: allocation, locking and system calls inside the audio routines, each case
// watched in a child process of its own under the traps of realtime_trap.h.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "realtime_trap.h"
#include "validate_cases.h"

namespace qnhost::validate {

namespace {

namespace realtime = qn::host::realtime;

// What the child of realtimeCheck hands back; nonce is the one the worker drew for the case,
// so that bytes the plug-in writes on the pipe are not taken for it.
struct Watched {
    uint64_t nonce = 0;
    int64_t allocations = 0, frees = 0, locks = 0, systemCalls = 0, inEventEntry = 0;
    bool trapped = false;  // system calls were trapped
    char first[64] = "";
    char firstCall[64] = "";
    char why[160] = "";
};

// Drives the scenario in a child process under the traps; false with the reason when the
// child died.
bool watchInChild(const CaseContext& ctx, const Scenario& s, Watched* w, std::string* died) {
    int fds[2];
    if (pipe(fds) != 0) {
        *died = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    uint64_t nonce = 0;
    if (getrandom(&nonce, sizeof nonce, 0) != ssize_t(sizeof nonce)) nonce = std::random_device()() * 0x9e3779b97f4a7c15ull;
    const pid_t worker = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        *died = std::string("cannot start a process: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
#if defined(__linux__)
        // Ends with the worker: a worker killed for its time limit leaves no hung case running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != worker) _exit(1);
#else
        (void)worker;
#endif
        close(fds[0]);
        Watched r;
        r.nonce = nonce;
        std::string why;
        r.trapped = realtime::trapSystemCalls(&why);
        std::snprintf(r.why, sizeof r.why, "%s", why.c_str());
        realtime::reset();
        realtime::watch(true);
        const Outcome out = drive(*ctx.plugin, s, 1, ctx.options->strict);
        realtime::watch(false);
        (void)out;
        const realtime::Counts c = realtime::counts();
        r.allocations = c.allocations;
        r.frees = c.frees;
        r.locks = c.locks;
        r.systemCalls = c.systemCalls;
        r.inEventEntry = c.inEventEntry;
        std::snprintf(r.first, sizeof r.first, "%s", c.first.c_str());
        std::snprintf(r.firstCall, sizeof r.firstCall, "%s", c.firstSystemCall.c_str());
        const char* p = reinterpret_cast<const char*>(&r);
        size_t done = 0;
        while (done < sizeof r) {
            const ssize_t n = write(fds[1], p + done, sizeof r - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        _exit(0);
    }
    close(fds[1]);
    char* p = reinterpret_cast<char*>(w);
    size_t got = 0;
    while (got < sizeof *w) {
        const ssize_t n = read(fds[0], p + got, sizeof *w - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // One whole record with the case's nonce, from a child that ended well.
    if (got == sizeof *w && w->nonce == nonce && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (got == sizeof *w && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        *died = "the plug-in wrote on the pipe that carries this case's counts (they cannot be trusted)";
        return false;
    }
    *died = WIFSIGNALED(status) ? "the plug-in crashed with signal " + std::to_string(WTERMSIG(status)) + " (" +
                                      strsignal(WTERMSIG(status)) + ") in this case"
                                : "the plug-in ended the process (status " +
                                      std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ") in this case";
    return false;
}

}  // namespace

// Allocation, locking and system calls inside the audio routines (process routine and,
// in generation 2, the event entry), over the noise of every block size. Each case runs
// in a process of its own: the system-call filter cannot be taken off again.
void realtimeCheck(const CaseContext& ctx) {
    const PluginDescription& d = ctx.plugin->description();
    for (int32_t block : {1, 17, 64, 4096}) {
        const std::string id = "r48000-b" + std::to_string(block);
        if (!ctx.selected("realtime", id)) continue;
        ctx.begin("realtime", id);
        if (!realtime::available()) {
            ctx.report("realtime", id, Verdict::Warn,
                       "this build of qnhost cannot trap allocation (a sanitizer build); use the default build");
            continue;
        }
        auto random = caseRandom(ctx.options->seed, "realtime", id);
        Scenario s;
        s.block = block;
        s.length = std::max<int64_t>(4 * int64_t(block), 2048);
        feedNoise(d, random, &s);
        s.moves = randomMoves(d, random, s.length);
        Watched w;
        std::string died;
        if (!watchInChild(ctx, s, &w, &died)) {
            ctx.report("realtime", id, Verdict::Fail, died);
            continue;
        }
        const int64_t all = w.allocations + w.frees + w.locks + w.systemCalls;
        std::string fault;
        if (all > 0) {
            std::string what;
            const auto item = [&what](int64_t n, const char* text) {
                if (n) what += (what.empty() ? "" : ", ") + std::string(text) + " " + std::to_string(n) + " time(s)";
            };
            item(w.allocations, "allocated memory");
            item(w.frees, "freed memory");
            item(w.locks, "locked a mutex");
            item(w.systemCalls, "made a system call");
            fault = std::string(w.inEventEntry == all ? "the event entry " : "the audio routine ") + what +
                    " (first: " + (w.first[0] ? std::string(w.first) : w.firstCall) +
                    (w.first[0] && w.systemCalls ? "; first system call: " + std::string(w.firstCall) : "") + ")" +
                    (w.inEventEntry > 0 && w.inEventEntry < all
                         ? ", " + std::to_string(w.inEventEntry) + " of them in the event entry"
                         : "");
        }
        const Verdict verdict = fault.empty() ? Verdict::Pass : Verdict::Fail;
        if (verdict == Verdict::Pass && fault.empty() && !w.trapped)
            ctx.report("realtime", id, Verdict::Warn,
                       "allocation and locking were watched, but system calls were not: " + std::string(w.why));
        else
            ctx.report("realtime", id, verdict, fault);
    }
}

}  // namespace qnhost::validate
