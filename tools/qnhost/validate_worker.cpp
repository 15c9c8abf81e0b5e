#include "validate_worker.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "session.h"
#include "validate_watchdog.h"

namespace qnhost::validate::worker {

namespace {

using session::Error;
using session::Status;

// ---- Processes ----------------------------------------------------------------------------------

struct ProcessEntry {
    pid_t pid, parent, group;
};

// Every process the system lists, with its parent and process group.
std::vector<ProcessEntry> processes() {
    std::vector<ProcessEntry> found;
    DIR* dir = opendir("/proc");
    if (!dir) return found;
    while (const dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (*name < '0' || *name > '9') continue;
        std::ifstream stat(std::string("/proc/") + name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state parent group ...": the name may hold anything, so from its last ')'.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        char state = 0;
        long parent = 0, group = 0;
        if (!(fields >> state >> parent >> group)) continue;
        found.push_back(ProcessEntry{pid_t(std::atol(name)), pid_t(parent), pid_t(group)});
    }
    closedir(dir);
    return found;
}

}  // namespace

std::vector<pid_t> children() {
    std::vector<pid_t> found;
    bool listed = false;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(tasks)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            std::ifstream list(std::string("/proc/self/task/") + e->d_name + "/children");
            if (!list) continue;
            listed = true;
            long pid = 0;
            while (list >> pid) found.push_back(pid_t(pid));
        }
        closedir(tasks);
    }
    if (!listed) {  // a kernel without the lists: the parents of every process
        const pid_t self = getpid();
        for (const ProcessEntry& p : processes())
            if (p.parent == self) found.push_back(p.pid);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::string pidList(const std::vector<pid_t>& pids) {
    std::string s;
    for (pid_t p : pids) s += (s.empty() ? "" : ", ") + std::to_string(p);
    return s;
}

namespace {

// ---- The channel from the worker ----------------------------------------------------------------
//
// The plug-in runs inside the worker, so it can write on any descriptor the worker can. Every
// line the worker sends therefore carries a token drawn for that worker and known only to the
// parent and the worker's memory, and a sequence number; the parent takes nothing else. A line
// that fails either, or runs on without its end, was not the worker's: the case it came in
// fails and the worker is ended. Lines are short enough to be written at once (PIPE_BUF), so
// that another writer cannot cut into one.
//
//   TOKEN \t SEQUENCE \t TYPE [\t FIELD ...] \n
//   B check case            a case begins
//   R verdict check case reason   its result (the one begun)
//   C check case            a case that will run (after loading, before any other begins)
//   X what                  the worker stopped on an exception
//   E                       every selected case has run

constexpr size_t kLineCap = 4000;      // what the worker sends, at most
constexpr size_t kLineLimit = 16384;   // what the parent takes before it calls a line a flood
constexpr int kTokenBytes = 16;

std::string clean(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\n') c = ' ';
    return s;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t tab = line.find('\t', from);
        out.push_back(line.substr(from, tab - from));
        if (tab == std::string::npos) return out;
        from = tab + 1;
    }
}

// A short quote of what came, control bytes shown as \xNN, for a fault's text.
std::string quoted(const std::string& s, size_t most = 40) {
    std::string q = "\"";
    for (size_t i = 0; i < s.size() && i < most; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            q += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            q += hex;
        }
    }
    return q + (s.size() > most ? "\"..." : "\"");
}

std::string drawToken() {
    unsigned char bytes[kTokenBytes];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    if (got < sizeof bytes) {
        std::random_device device;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
    }
    static const char* digits = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) token += digits[b >> 4], token += digits[b & 15];
    return token;
}

void writeAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// The worker's end of the channel.
class Sender {
public:
    Sender(int fd, std::string token) : fd_(fd), token_(std::move(token)) {}
    void send(const std::vector<std::string>& fields) {
        std::string line = token_ + "\t" + std::to_string(sequence_++);
        for (const std::string& f : fields) line += "\t" + clean(f);
        if (line.size() > kLineCap) line = line.substr(0, kLineCap - 3) + "...";
        writeAll(fd_, line + "\n");
    }

private:
    int fd_;
    std::string token_;
    uint64_t sequence_ = 0;
};

// The parent's end: what it has seen of the worker's cases.
struct Seen {
    std::string check, caseId;  // the case begun and not yet ended
    bool running = false;
    bool ended = false;         // the end marker came
    std::string exception;
    std::string forged;         // a line the worker did not send, as the fault's text
    std::vector<std::pair<std::string, std::string>> planned;
};

class Receiver {
public:
    Receiver(std::string token, PluginReport& report, std::set<std::string>& done, Seen& seen)
        : token_(std::move(token)), report_(report), done_(done), seen_(seen) {}

    // The bytes as read; false once a line was not the worker's (seen.forged says what).
    bool take(const char* data, size_t n) {
        if (!seen_.forged.empty()) return false;
        pending_.append(data, n);
        size_t nl;
        while ((nl = pending_.find('\n', scanned_)) != std::string::npos) {
            const std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            scanned_ = 0;
            if (!line_(line)) return false;
        }
        scanned_ = pending_.size();
        if (pending_.size() > kLineLimit) {
            seen_.forged = "a line of more than " + std::to_string(kLineLimit) + " bytes without its end, beginning " +
                           quoted(pending_);
            pending_.clear();
            return false;
        }
        return true;
    }

private:
    bool forged(const std::string& line, const std::string& what) {
        seen_.forged = quoted(line) + ", " + what;
        return false;
    }
    bool line_(const std::string& line) {
        const std::vector<std::string> f = split(line);
        if (f.size() < 3 || f[0] != token_) return forged(line, "which the worker did not send");
        if (f[1] != std::to_string(sequence_)) return forged(line, "out of sequence");
        ++sequence_;
        const std::string& type = f[2];
        if (type == "B" && f.size() == 5) {
            // The load begins in every worker, reported only when selected and not yet done.
            if (seen_.running && seen_.check != "library.load")
                return forged(line, "a case begun while " + seen_.check + ":" + seen_.caseId + " had not ended");
            if (done_.count(f[3] + ":" + f[4]) && f[3] != "library.load")
                return forged(line, "a case begun again after its result");
            seen_.check = f[3];
            seen_.caseId = f[4];
            seen_.running = true;
            return true;
        }
        if (type == "R" && f.size() == 7) {
            if (!seen_.running || f[4] != seen_.check || f[5] != seen_.caseId)
                return forged(line, "the result of a case that had not begun");
            Verdict v;
            if (f[3] == "PASS") v = Verdict::Pass;
            else if (f[3] == "WARN") v = Verdict::Warn;
            else if (f[3] == "FAIL") v = Verdict::Fail;
            else return forged(line, "a result with no verdict");
            if (!done_.insert(f[4] + ":" + f[5]).second) return forged(line, "a second result for one case");
            addResult(report_, f[4], f[5], v, f[6]);
            seen_.running = false;
            return true;
        }
        if (type == "C" && f.size() == 5) {
            seen_.planned.push_back({f[3], f[4]});
            return true;
        }
        if (type == "X" && f.size() == 4) {
            seen_.exception = f[3];
            return true;
        }
        // The load, begun in every worker, ends with the checks when it was not reported.
        if (type == "E" && f.size() == 3 && (!seen_.running || seen_.check == "library.load")) {
            seen_.running = false;
            seen_.ended = true;
            return true;
        }
        return forged(line, "not a message of the worker's");
    }

    std::string token_;
    PluginReport& report_;
    std::set<std::string>& done_;
    Seen& seen_;
    uint64_t sequence_ = 0;
    std::string pending_;
    size_t scanned_ = 0;  // pending_ holds no newline before this
};

// ---- The worker processes -----------------------------------------------------------------------
//
// validate (the parent) starts an intermediate process, and that one the worker, which loads
// the plug-in. The plug-in so sees the intermediate as its parent: a signal it sends there
// (SIGSTOP, say) stops a process whose only work is to tell the parent how the worker ended,
// and the parent, in a process group of its own, sees it stop. Both are in a new process group
// that the parent kills as a whole when the worker is done, so that a process the plug-in
// started goes with it; the parent also takes in (as a subreaper) what leaves that group, and
// kills it. The parent judges the worker by what it sees itself: the channel's lines, the
// intermediate's report of the worker's end, its own clock and the watchdog page.

// The intermediate's report: "W status" (the worker ended), "S signal" (it was stopped),
// "C" (it was continued).
[[noreturn]] void intermediate(pid_t parent, int results, int status, const std::string& path, const Options& o,
                               const std::string& token, watchdog::Page* page);

[[noreturn]] void work(pid_t intermediatePid, int results, const std::string& path, const Options& o,
                       const std::string& token, watchdog::Page* page) {
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != intermediatePid) _exit(1);
    // The report is the parent's alone on its standard output; the plug-in's own output goes
    // to standard error, and it reads nothing.
    const int none = open("/dev/null", O_RDONLY);
    if (none >= 0) {
        dup2(none, STDIN_FILENO);
        if (none != STDIN_FILENO) close(none);
    }
    dup2(STDERR_FILENO, STDOUT_FILENO);
    watchdog::attach(page);
    Sender sender(results, token);
    Sink sink;
    sink.begin = [&sender](const std::string& check, const std::string& caseId) { sender.send({"B", check, caseId}); };
    sink.result = [&sender](const CaseResult& r) {
        sender.send({"R", verdictName(r.verdict), r.check, r.caseId, r.reason});
    };
    sink.plan = [&sender](const std::vector<std::pair<std::string, std::string>>& cases) {
        for (const auto& c : cases) sender.send({"C", c.first, c.second});
    };
    try {
        runChecks(path, o, sink);
    } catch (const std::exception& e) {
        sender.send({"X", e.what()});
        _exit(1);
    }
    // A plug-in may end the process itself with status 0: only this marker says the checks ran out.
    sender.send({"E"});
    _exit(0);
}

void intermediate(pid_t parent, int results, int status, const std::string& path, const Options& o,
                  const std::string& token, watchdog::Page* page) {
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != parent) _exit(1);
    setpgid(0, 0);
    // Writes to the terminal from a background group go on rather than stop the writer.
    signal(SIGTTOU, SIG_IGN);
    const pid_t self = getpid();
    const pid_t worker = fork();
    if (worker < 0) _exit(1);
    if (worker == 0) {
        close(status);
        work(self, results, path, o, token, page);
    }
    close(results);
    for (;;) {
        int s = 0;
        const pid_t r = waitpid(worker, &s, WUNTRACED | WCONTINUED);
        if (r < 0) {
            if (errno == EINTR) continue;
            _exit(1);
        }
        if (WIFSTOPPED(s)) writeAll(status, "S " + std::to_string(WSTOPSIG(s)) + "\n");
        else if (WIFCONTINUED(s)) writeAll(status, "C\n");
        else {
            writeAll(status, "W " + std::to_string(s) + "\n");
            _exit(0);
        }
    }
}

// How the parent saw a worker end.
enum class End {
    Ended,          // the intermediate reported the worker's end (status)
    Stopped,        // the worker was stopped (signal)
    ParentStopped,  // the intermediate was stopped or continued (signal, 0 for continued)
    ParentGone,     // the intermediate ended without a report
    Forged,         // a line on the channel was not the worker's
    Hung,           // the watchdog: no progress within its bound (callBound: in an audio call)
    OutOfTime,      // the plug-in's whole time limit
};

// The worker's process group, for the signal handler below.
volatile sig_atomic_t g_group = 0;
// Written on every change of a child's state, so that the parent's wait wakes at once.
int g_childChanged[2] = {-1, -1};
struct sigaction g_previousChild;

void onChild(int) {
    const int saved = errno;
    if (g_childChanged[1] >= 0) (void)!write(g_childChanged[1], "c", 1);
    errno = saved;
}
struct sigaction g_previousAction[3];
const int kEndingSignals[3] = {SIGINT, SIGTERM, SIGHUP};

// validate interrupted: the worker's group goes first, then the signal does what it did.
void onEndingSignal(int signal) {
    if (g_group > 0) kill(-pid_t(g_group), SIGKILL);
    for (int i = 0; i < 3; ++i)
        if (kEndingSignals[i] == signal) {
            sigaction(signal, &g_previousAction[i], nullptr);
            if (g_previousAction[i].sa_handler != SIG_DFL && g_previousAction[i].sa_handler != SIG_IGN &&
                !(g_previousAction[i].sa_flags & SA_SIGINFO)) {
                g_previousAction[i].sa_handler(signal);
                return;
            }
        }
    raise(signal);
}

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The parent's handlers while it runs workers: the ending signals, and a child's change.
class Handlers {
public:
    Handlers() {
        struct sigaction sa {};
        sa.sa_handler = &onEndingSignal;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 3; ++i) sigaction(kEndingSignals[i], &sa, &g_previousAction[i]);
        if (pipe(g_childChanged) == 0) {
            setNonBlocking(g_childChanged[0]);
            setNonBlocking(g_childChanged[1]);
            struct sigaction child {};
            child.sa_handler = &onChild;
            child.sa_flags = SA_RESTART;
            sigemptyset(&child.sa_mask);
            sigaction(SIGCHLD, &child, &g_previousChild);
        }
    }
    ~Handlers() {
        for (int i = 0; i < 3; ++i) sigaction(kEndingSignals[i], &g_previousAction[i], nullptr);
        if (g_childChanged[0] >= 0) {
            sigaction(SIGCHLD, &g_previousChild, nullptr);
            close(g_childChanged[0]);
            close(g_childChanged[1]);
            g_childChanged[0] = g_childChanged[1] = -1;
        }
    }
};

// Kills the group and everything left of it, and takes in what the group's processes left
// behind, until nothing remains (or a second or so has passed).
void sweep(pid_t group, pid_t intermediatePid, bool* reaped) {
    kill(-group, SIGKILL);
    if (!*reaped) {
        kill(intermediatePid, SIGKILL);
        while (waitpid(intermediatePid, nullptr, 0) < 0 && errno == EINTR) {
        }
        *reaped = true;
    }
    const pid_t self = getpid();
    for (int round = 0; round < 200; ++round) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        bool left = kill(-group, 0) == 0;
        for (const ProcessEntry& p : processes())
            if (p.parent == self || p.group == group) {
                kill(p.pid, SIGKILL);
                left = true;
            }
        if (!left) return;
        usleep(5000);
    }
}

std::string signalText(int s) {
    const char* name = strsignal(s);
    return std::to_string(s) + " (" + (name ? name : "unknown") + ")";
}

// One worker process; the cases it ran go into done, what it listed into seen.planned. True
// when it died in a case not done before (so a new worker may go on after it); otherwise
// stopped says why no other worker goes on, when that leaves cases unrun.
bool runWorker(const std::string& path, const Options& o, std::chrono::steady_clock::time_point deadline,
               double timeout, watchdog::Page* page, PluginReport& report, std::set<std::string>& done,
               std::vector<std::pair<std::string, std::string>>& planned, std::string& stopped) {
    int results[2], status[2];
    if (pipe(results) != 0) throw Error(Status::Internal, std::string("cannot make a pipe: ") + std::strerror(errno));
    if (pipe(status) != 0) {
        close(results[0]);
        close(results[1]);
        throw Error(Status::Internal, std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    if (page) {
        page->beats.store(0);
        page->inCalls.store(0);
        page->callMs.store(watchdog::kLeastCallMs);
    }
    const std::string token = drawToken();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const pid_t middle = fork();
    if (middle < 0) {
        for (int fd : {results[0], results[1], status[0], status[1]}) close(fd);
        throw Error(Status::Internal, std::string("cannot start a worker process: ") + std::strerror(errno));
    }
    if (middle == 0) {
        close(results[0]);
        close(status[0]);
        intermediate(parent, results[1], status[1], path, o, token, page);
    }
    setpgid(middle, middle);  // as the child does, whichever comes first
    g_group = middle;
    close(results[1]);
    close(status[1]);
    setNonBlocking(results[0]);
    setNonBlocking(status[0]);

    Seen seen;
    Receiver receiver(token, report, done, seen);
    End end = End::Ended;
    int endStatus = 0;  // Ended: the worker's wait status; Stopped, ParentStopped: the signal
    bool reaped = false, callBound = false;
    int32_t bound = 0;
    std::string statusText;
    uint64_t beats = page ? page->beats.load() : 0;
    auto progress = std::chrono::steady_clock::now();
    char buffer[65536];

    // Reads what is there; false when the channel is done with (a forged line).
    const auto readResults = [&]() {
        for (;;) {
            const ssize_t n = read(results[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return true;
            progress = std::chrono::steady_clock::now();
            if (!receiver.take(buffer, size_t(n))) return false;
        }
    };
    // The intermediate's report; true when it says how things ended.
    bool statusOpen = true;
    const auto readStatus = [&]() {
        for (;;) {
            const ssize_t n = read(status[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) statusOpen = false;
            if (n <= 0) break;
            statusText.append(buffer, size_t(n));
            if (statusText.size() > 4096) statusText.erase(0, statusText.size() - 4096);
        }
        size_t nl;
        while ((nl = statusText.find('\n')) != std::string::npos) {
            const std::string line = statusText.substr(0, nl);
            statusText.erase(0, nl + 1);
            if (line.rfind("W ", 0) == 0) {
                end = End::Ended;
                endStatus = std::atoi(line.c_str() + 2);
                return true;
            }
            if (line.rfind("S ", 0) == 0) {
                end = End::Stopped;
                endStatus = std::atoi(line.c_str() + 2);
                return true;
            }
            if (line == "C") {
                end = End::Stopped;
                endStatus = SIGCONT;
                return true;
            }
        }
        if (!statusOpen) {
            end = End::ParentGone;
            return true;
        }
        return false;
    };

    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            end = End::OutOfTime;
            break;
        }
        if (page) {
            const uint64_t b = page->beats.load(std::memory_order_relaxed);
            if (b != beats) beats = b, progress = now;
            callBound = page->inCalls.load(std::memory_order_relaxed) > 0;
            bound = callBound ? std::max(page->callMs.load(std::memory_order_relaxed), watchdog::kLeastCallMs)
                              : watchdog::kBetweenCallsMs;
            if (now - progress > std::chrono::milliseconds(bound)) {
                end = End::Hung;
                break;
            }
        }
        int s = 0;
        const pid_t w = waitpid(middle, &s, WNOHANG | WUNTRACED | WCONTINUED);
        if (w == middle && (WIFSTOPPED(s) || WIFCONTINUED(s))) {
            end = End::ParentStopped;
            endStatus = WIFSTOPPED(s) ? WSTOPSIG(s) : 0;
            break;
        }
        if (w == middle) {
            reaped = true;
            readResults();
            if (!seen.forged.empty()) {
                end = End::Forged;
                break;
            }
            statusOpen = false;
            readStatus();
            break;
        }
        pollfd p[3] = {{results[0], POLLIN, 0}, {status[0], POLLIN, 0}, {g_childChanged[0], POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        const int ready = poll(p, g_childChanged[0] >= 0 ? 3 : 2, int(std::max<int64_t>(1, std::min<int64_t>(left, 100))));
        if (ready < 0 && errno != EINTR)
            throw Error(Status::Internal, std::string("cannot wait for the worker: ") + std::strerror(errno));
        if (ready <= 0) continue;
        if (p[2].revents) {
            char drained[64];
            while (read(g_childChanged[0], drained, sizeof drained) > 0) {
            }
        }
        if (p[0].revents && !readResults()) {
            end = End::Forged;
            break;
        }
        if (p[1].revents && readStatus()) {
            // Everything the worker wrote before it ended is in the pipe by now.
            if (end == End::Ended && !readResults()) end = End::Forged;
            break;
        }
    }

    // Whatever the worker wrote before it ended, so that the case it was in is known.
    if (end != End::Forged && !readResults()) end = End::Forged;
    // Processes the plug-in started and left: in the worker's group or taken in by this one.
    std::vector<pid_t> strays;
    if (end == End::Ended && WIFEXITED(endStatus))
        for (const ProcessEntry& p : processes())
            if ((p.group == middle || p.parent == parent) && p.pid != middle) strays.push_back(p.pid);
    sweep(middle, middle, &reaped);
    g_group = 0;
    close(results[0]);
    close(status[0]);

    if (!strays.empty())
        addResult(report, "worker", "", Verdict::Fail,
                  "the plug-in left " + (strays.size() == 1 ? std::string("a process") : std::to_string(strays.size()) + " processes") +
                      " (pid " + pidList(strays) + ") running after its worker ended; a plug-in starts none "
                      "(killed with the worker's process group)");
    for (auto& c : seen.planned)
        if (std::find(planned.begin(), planned.end(), c) == planned.end()) planned.push_back(c);

    std::string why;
    bool again = true;
    switch (end) {
        case End::Ended:
            if (!seen.running && WIFEXITED(endStatus) && WEXITSTATUS(endStatus) == kWorkerEndedAfterReport)
                return true;
            if (WIFSIGNALED(endStatus))
                why = "crashed with signal " + signalText(WTERMSIG(endStatus));
            else if (WIFEXITED(endStatus) && WEXITSTATUS(endStatus) != 0)
                why = "stopped its worker with status " + std::to_string(WEXITSTATUS(endStatus)) +
                      (seen.exception.empty() ? std::string() : ": " + seen.exception);
            else if (!seen.ended)
                why = "ended the process (status 0)";
            break;
        case End::Stopped:
            why = endStatus == SIGCONT ? "stopped its process and let it go on"
                                       : "stopped its process with signal " + signalText(endStatus);
            break;
        case End::ParentStopped:
            why = endStatus == 0 ? "stopped the process that started it and let it go on"
                                 : "stopped the process that started it with signal " + signalText(endStatus) +
                                       " (validate runs in another process and went on)";
            break;
        case End::ParentGone:
            why = "ended the process that started it";
            break;
        case End::Forged:
            why = "wrote on the validator's result channel: " + seen.forged;
            break;
        case End::Hung:
            why = callBound ? "did not return from a call within " + session::formatNumber(bound / 1000.0) +
                                  " s (a hang: a call may take 100 times the audio it is given, and at least " +
                                  session::formatNumber(watchdog::kLeastCallMs / 1000.0) + " s)"
                            : "made no progress for " + session::formatNumber(bound / 1000.0) +
                                  " s outside the audio calls (a hang: loading, making or opening an instance, or "
                                  "another call that did not return)";
            break;
        case End::OutOfTime:
            why = "did not finish within " + session::formatNumber(timeout) + " s (a hang; --timeout gives more time)";
            stopped = "not run: the plug-in did not finish within " + session::formatNumber(timeout) +
                      " s (--timeout gives more time)";
            again = false;
            break;
    }
    if (why.empty()) return false;
    if (!seen.running) {
        addResult(report, "worker", "", Verdict::Fail, "the plug-in " + why + " between cases");
        if (stopped.empty()) stopped = "not run: the plug-in " + why + " between cases";
        return false;
    }
    // A case done before that died again made no progress: a new worker would only repeat it.
    if (!done.insert(seen.check + ":" + seen.caseId).second) {
        if (stopped.empty()) stopped = "not run: the plug-in " + why + " again in a case already done";
        return false;
    }
    // Every other case needs the plug-in loaded.
    const bool loading = seen.check == "library.load";
    addResult(report, seen.check, seen.caseId, Verdict::Fail,
              "the plug-in " + why + " in this case" + (loading ? "; no other check can run without it loaded" : ""));
    if (loading && stopped.empty()) stopped = "not run: the plug-in " + why + " while it was loaded";
    return again && !loading;
}

}  // namespace

// The parent's handlers, the watchdog page, and this process as the subreaper of what the
// workers leave.
struct Workers::Parts {
    Handlers handlers;
    std::unique_ptr<watchdog::Page, void (*)(watchdog::Page*)> page{watchdog::makePage(), &watchdog::freePage};
};

Workers::Workers() {
#if defined(__linux__)
    // What the plug-in's processes leave behind comes here when the worker has gone.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
    parts_ = std::make_unique<Parts>();
}

Workers::~Workers() = default;

bool Workers::run(const std::string& path, const Options& o, std::chrono::steady_clock::time_point deadline,
                  double timeout, PluginReport& report, std::set<std::string>& done,
                  std::vector<std::pair<std::string, std::string>>& planned, std::string& stopped) {
    return runWorker(path, o, deadline, timeout, parts_->page.get(), report, done, planned, stopped);
}

}  // namespace qnhost::validate::worker
