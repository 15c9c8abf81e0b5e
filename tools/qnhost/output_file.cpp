#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

namespace qnhost {

namespace {

namespace fs = std::filesystem;

// ---- What a signal removes ------------------------------------------------------------------
// Plain arrays, read by the handlers with nothing but async-signal-safe calls. A slot's path
// is written before its kind is set, and the kind cleared before the path is reused.

enum SlotKind : int { Free = 0, File = 1, Folder = 2 };

struct Slot {
    volatile sig_atomic_t kind;
    volatile pid_t owner;  // a forked child inherits the table but owns none of it
    char path[PATH_MAX];
};

constexpr int kSlots = 32;
Slot g_slots[kSlots];
std::mutex g_slotsLock;  // between threads that register; never taken by a handler

volatile pid_t g_child = 0;
volatile pid_t g_childOwner = 0;

volatile sig_atomic_t g_crashArmed = 0;
volatile pid_t g_crashOwner = 0;
char g_crashMessage[2048];

const int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

struct Dirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// A flat folder's entries, then the folder (a few passes, as removal may move the offsets).
void removeFlatFolder(const char* path) {
    for (int pass = 0; pass < 3; ++pass) {
        const int d = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (d < 0) break;
        alignas(8) char buffer[4096];
        for (;;) {
            const long n = syscall(SYS_getdents64, d, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const Dirent64* e = reinterpret_cast<const Dirent64*>(buffer + at);
                at += e->reclen;
                if (std::strcmp(e->name, ".") == 0 || std::strcmp(e->name, "..") == 0) continue;
                unlinkat(d, e->name, 0);
            }
        }
        close(d);
        if (rmdir(path) == 0 || errno != ENOTEMPTY) break;
    }
}

void removeRegistered() {
    const pid_t self = getpid();
    const pid_t child = g_child;
    if (child > 0 && g_childOwner == self) {
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (Slot& s : g_slots) {
        if (s.owner != self) continue;
        if (s.kind == File) unlink(s.path);
        if (s.kind == Folder) removeFlatFolder(s.path);
    }
}

[[noreturn]] void endBy(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);  // not reached for the signals handled here
}

void onEndSignal(int signal) {
    removeRegistered();
    endBy(signal);
}

void say(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= size_t(n);
    }
}

const char* crashName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV, a segmentation fault";
        case SIGBUS: return "SIGBUS, a bus error";
        case SIGILL: return "SIGILL, an illegal instruction";
        case SIGFPE: return "SIGFPE, an arithmetic fault";
        case SIGABRT: return "SIGABRT, an abort";
        default: return "a fatal signal";
    }
}

void onCrash(int signal) {
    removeRegistered();
    if (g_crashArmed && g_crashOwner == getpid()) {
        say("qnhost: ");
        say(g_crashMessage);
        say(" (");
        say(crashName(signal));
        say(")\n");
        _exit(1);
    }
    endBy(signal);
}

void blockEndSignals(sigset_t* previous) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kEndSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, previous);
}

void restoreSignals(const sigset_t* previous) {
    pthread_sigmask(SIG_SETMASK, previous, nullptr);
}

int registerSlot(const std::string& path, SlotKind kind) {
    if (path.size() >= PATH_MAX) throw OutputError("cannot write " + path + ": the name is too long");
    std::lock_guard<std::mutex> hold(g_slotsLock);
    for (int k = 0; k < kSlots; ++k) {
        Slot& s = g_slots[k];
        if (s.kind != Free) continue;
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        s.owner = getpid();
        std::atomic_signal_fence(std::memory_order_seq_cst);
        s.kind = kind;
        return k;
    }
    throw OutputError("cannot write " + path + ": too many temporary files at once");
}

std::string randomSuffix() {
    static std::mt19937_64 generator{std::random_device{}() ^ (uint64_t(getpid()) << 32)};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s;
    for (int i = 0; i < 10; ++i) s += kLetters[generator() % (sizeof kLetters - 1)];
    return s;
}

fs::path folderOf(const std::string& target) {
    const fs::path parent = fs::path(target).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

std::string why(int error) {
    return std::strerror(error);
}

// Where an output goes. A link at the target's name is followed as far as the kernel lets us
// (stat refuses links planted by others in sticky folders such as /tmp): to a FIFO or device,
// which is written in place, or to a regular file, which is replaced beside itself and so the
// link stays. A name that is missing, or a link we may not follow, is made or replaced at the
// name itself.
struct Place {
    bool folder = false;
    bool inPlace = false;
    std::string name;  // what the finished file is renamed onto
};

Place placeOf(const std::string& target) {
    Place p;
    p.name = target;
    struct stat st {};
    if (stat(target.c_str(), &st) != 0) return p;
    if (S_ISDIR(st.st_mode)) {
        p.folder = true;
    } else if (!S_ISREG(st.st_mode)) {
        p.inPlace = true;
    } else {
        struct stat link {};
        if (lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            if (char* real = realpath(target.c_str(), nullptr)) {
                p.name = real;
                std::free(real);
            }
        }
    }
    return p;
}

}  // namespace

// ---- OutputFile -------------------------------------------------------------------------------

OutputFile::OutputFile(const std::string& target) : target_(target) {
    if (target.empty()) throw OutputError("cannot write an output without a name");
    const Place place = placeOf(target);
    if (place.folder) throw OutputError("cannot write " + target + ": it is a folder; give a file name");
    if (place.inPlace) {
        // A FIFO or device: replacing it would destroy it, so it is written as it is.
        fd_ = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) throw OutputError("cannot write " + target + ": " + why(errno));
        struct stat opened {};
        if (fstat(fd_, &opened) == 0 && !S_ISREG(opened.st_mode)) {
            inPlace_ = true;
            seekable_ = lseek(fd_, 0, SEEK_CUR) >= 0;
            return;
        }
        // It became a regular file meanwhile: that one is replaced as any other.
        ::close(fd_);
        fd_ = -1;
    }
    renameTo_ = place.name;
    const std::string name = fs::path(renameTo_).filename().string();
    if (name.empty() || name == "." || name == "..")
        throw OutputError("cannot write " + target + ": give a file name");
    // A hidden name of our own beside the target, so the rename stays on one file system;
    // O_EXCL with O_CREAT never opens what is there already, a planted link included.
    const std::string stem = "." + name.substr(0, 200) + ".";
    const fs::path folder = folderOf(renameTo_);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        const std::string candidate = (folder / (stem + randomSuffix())).string();
        sigset_t previous;
        blockEndSignals(&previous);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        const int error = errno;
        if (fd >= 0) {
            try {
                slot_ = registerSlot(candidate, File);
            } catch (...) {
                ::close(fd);
                ::unlink(candidate.c_str());
                restoreSignals(&previous);
                throw;
            }
            fd_ = fd;
            temp_ = candidate;
        }
        restoreSignals(&previous);
        if (fd < 0 && error != EEXIST)
            throw OutputError("cannot write " + target + ": " + why(error) +
                              " (check that its folder exists and is writable)");
    }
    if (fd_ < 0) throw OutputError("cannot write " + target + ": no free temporary name beside it");
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::noteError(int error) {
    if (error_ == 0) error_ = error != 0 ? error : EIO;
}

void OutputFile::write(const void* data, size_t size) {
    if (fd_ < 0) fail("it is already finished");
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            noteError(n < 0 ? errno : EIO);
            fail(why(error_));
        }
        p += n;
        size -= size_t(n);
    }
}

void OutputFile::commit() {
    if (fd_ < 0) fail("it is already finished");
    if (error_ != 0) fail(why(error_));
    // On disk before it takes the target's name; FIFOs and terminals have nothing to flush.
    if (fsync(fd_) != 0 && !(inPlace_ && (errno == EINVAL || errno == EROFS || errno == ENOTSUP)))
        fail(why(errno));
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 && errno != EINTR) fail(why(errno));
    if (!temp_.empty()) {
        if (std::rename(temp_.c_str(), renameTo_.c_str()) != 0) fail(why(errno));
        dropCleanup(slot_);
        slot_ = -1;
        temp_.clear();
    }
}

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    dropCleanup(slot_);
    slot_ = -1;
}

void OutputFile::fail(const std::string& reason) {
    discard();
    throw OutputError("cannot write " + target_ + ": " + reason);
}

void writeWholeFile(const std::string& target, const std::string& bytes) {
    OutputFile out(target);
    out.write(bytes.data(), bytes.size());
    out.commit();
}

void checkOutputPlace(const std::string& target) {
    const Place place = placeOf(target);
    if (place.folder) throw OutputError("cannot write " + target + ": it is a folder; give a file name");
    if (place.inPlace) {
        if (access(target.c_str(), W_OK) != 0) throw OutputError("cannot write " + target + ": " + why(errno));
        return;
    }
    const fs::path folder = folderOf(place.name);
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw OutputError("cannot write " + target + ": there is no folder " + folder.string() + " (it does not exist)");
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        throw OutputError("cannot write " + target + ": the folder " + folder.string() + " is not writable");
}

std::string sameFileAs(const std::string& output, const std::vector<std::string>& inputs) {
    struct stat out {};
    if (stat(output.c_str(), &out) != 0) return {};
    for (const std::string& input : inputs) {
        struct stat in {};
        const int got = input == "-" ? fstat(STDIN_FILENO, &in) : stat(input.c_str(), &in);
        if (got == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) return input;
    }
    return {};
}

// ---- Signals ------------------------------------------------------------------------------------

void installCleanupHandlers() {
    struct sigaction sa {};
    sa.sa_handler = &onEndSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : kEndSignals) sigaddset(&sa.sa_mask, s);
    for (int s : kEndSignals) {
        struct sigaction old {};
        // A signal ignored by whoever started us stays ignored (nohup, background jobs).
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &sa, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

int registerCleanupFolder(const std::string& path) {
    return registerSlot(path, Folder);
}

void dropCleanup(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    std::lock_guard<std::mutex> hold(g_slotsLock);
    g_slots[slot].kind = Free;
}

void cleanupChild(pid_t pid) {
    g_childOwner = getpid();
    g_child = pid;
}

void reportCrashes(const std::string& message) {
    std::snprintf(g_crashMessage, sizeof g_crashMessage, "%s", message.c_str());
    g_crashOwner = getpid();
    g_crashArmed = 1;
    // Its own stack, so a plug-in that overflows the stack is reported too.
    static char stack[64 * 1024];
    stack_t alternate {};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    sigaltstack(&alternate, nullptr);
    struct sigaction sa {};
    sa.sa_handler = &onCrash;
    sa.sa_flags = SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int s : kEndSignals) sigaddset(&sa.sa_mask, s);
    for (int s : kCrashSignals) sigaction(s, &sa, nullptr);
}

}  // namespace qnhost
