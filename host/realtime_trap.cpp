#include "realtime_trap.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) && defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <ucontext.h>
#define QN_TRAP_SYSCALLS 1
#else
#define QN_TRAP_SYSCALLS 0
#endif

#include "audio_call.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QN_TRAP_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QN_TRAP_ALLOCATOR 0
#endif
#endif
#ifndef QN_TRAP_ALLOCATOR
#define QN_TRAP_ALLOCATOR 1
#endif

namespace {

// Plain globals: the allocator runs before and after everything else, and the program that
// watches drives its watched instances from one thread. Depth, per thread (a system call
// from another thread is not this one's), goes below zero for host work outside any audio
// call.
thread_local int g_depth = 0;
bool g_watching = false;
int64_t g_allocations = 0, g_frees = 0, g_locks = 0;
char g_first[64] = "";
volatile int64_t g_systemCalls = 0;
volatile int64_t g_inEvent = 0;
volatile long g_firstSystemCall = -1;

inline bool armed() {
    return g_watching && g_depth > 0;
}

// The allocator's and the lock's own system calls (mmap, brk, futex) are theirs, already
// counted as an allocation or a lock.
thread_local int g_inAllocator = 0;
struct InAllocator {
    InAllocator() { ++g_inAllocator; }
    ~InAllocator() { --g_inAllocator; }
};

// Counted: one more from the event entry when it comes from there.
inline void fromWhere() {
    if (qn::host::inEventCall()) g_inEvent = g_inEvent + 1;
}

#if QN_TRAP_ALLOCATOR
void noteFirst(const char* what, size_t size) {
    if (g_first[0] != '\0') return;
    const int saved = g_depth;
    g_depth = 0;  // snprintf may allocate
    if (size == size_t(-1)) std::snprintf(g_first, sizeof g_first, "%s", what);
    else std::snprintf(g_first, sizeof g_first, "%s(%zu)", what, size);
    g_depth = saved;
}
#endif

// The hook in place before the watch (the validator's watchdog), called as well.
qn::host::AudioCallHook g_previous;

void enter() {
    if (g_previous.enter) g_previous.enter();
    ++g_depth;
}
void leave() {
    --g_depth;
    if (g_previous.leave) g_previous.leave();
}

using LockFn = int (*)(pthread_mutex_t*);
LockFn g_realLock = nullptr;

}  // namespace

#if QN_TRAP_SYSCALLS
// The one place system calls may come from once the filter is in: the filter lets a call
// through when its return address is qn_syscall_return.
extern "C" long qn_syscall_trampoline(long number, long a, long b, long c, long d, long e, long f);
extern "C" char qn_syscall_return[];
asm(".text\n"
    ".globl qn_syscall_trampoline\n"
    ".hidden qn_syscall_trampoline\n"
    ".type qn_syscall_trampoline,@function\n"
    "qn_syscall_trampoline:\n"
    "  mov %rdi, %rax\n"
    "  mov %rsi, %rdi\n"
    "  mov %rdx, %rsi\n"
    "  mov %rcx, %rdx\n"
    "  mov %r8, %r10\n"
    "  mov %r9, %r8\n"
    "  mov 8(%rsp), %r9\n"
    "  syscall\n"
    ".globl qn_syscall_return\n"
    ".hidden qn_syscall_return\n"
    "qn_syscall_return:\n"
    "  ret\n"
    ".size qn_syscall_trampoline, .-qn_syscall_trampoline\n");

namespace {

void onSigsys(int, siginfo_t* info, void* context) {
    greg_t* r = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    const long number = info->si_syscall;
    if (armed() && g_inAllocator == 0) {
        if (g_systemCalls == 0) g_firstSystemCall = number;
        g_systemCalls = g_systemCalls + 1;
        fromWhere();
    }
    const int saved = errno;
    r[REG_RAX] = qn_syscall_trampoline(number, r[REG_RDI], r[REG_RSI], r[REG_RDX], r[REG_R10], r[REG_R8], r[REG_R9]);
    errno = saved;
}

}  // namespace
#endif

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
        fromWhere();
        noteFirst("malloc", size);
    }
    const InAllocator in;
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    if (armed()) {
        ++g_allocations;
        fromWhere();
        noteFirst("calloc", n * size);
    }
    const InAllocator in;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    if (armed()) {
        ++g_allocations;
        fromWhere();
        noteFirst("realloc", size);
    }
    const InAllocator in;
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
    if (armed()) {
        ++g_allocations;
        fromWhere();
        noteFirst("memalign", size);
    }
    const InAllocator in;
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
        fromWhere();
        noteFirst("free", size_t(-1));
    }
    const InAllocator in;
    __libc_free(p);
}
int pthread_mutex_lock(pthread_mutex_t* m) {
    if (g_realLock == nullptr) g_realLock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (armed()) {
        ++g_locks;
        fromWhere();
        noteFirst("pthread_mutex_lock", size_t(-1));
    }
    const InAllocator in;
    return g_realLock(m);
}
}
#endif

namespace qn::host::realtime {

bool available() {
    return QN_TRAP_ALLOCATOR != 0;
}

bool trapSystemCalls(std::string* why) {
#if QN_TRAP_SYSCALLS
    struct sigaction sa {};
    sa.sa_sigaction = &onSigsys;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGSYS, &sa, nullptr) != 0) {
        *why = std::string("cannot handle SIGSYS: ") + std::strerror(errno);
        return false;
    }
    const uint64_t ip = reinterpret_cast<uint64_t>(qn_syscall_return);
    const uint32_t low = uint32_t(ip), high = uint32_t(ip >> 32);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),  // another ABI: not ours to judge
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 13, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 12, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 11, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 10, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 435 /* clone3 */, 9, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fork, 8, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_vfork, 7, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execve, 6, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, low, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        *why = std::string("the kernel refused no_new_privs (") + std::strerror(errno) + ")";
        return false;
    }
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
        *why = std::string("the kernel refused the seccomp filter (") + std::strerror(errno) + ")";
        return false;
    }
    return true;
#else
    *why = "system calls are trapped on x86-64 Linux only";
    return false;
#endif
}

std::string systemCallName(long number) {
    struct Name {
        long number;
        const char* name;
    };
    static const Name names[] = {
        {SYS_read, "read"}, {SYS_write, "write"}, {SYS_openat, "openat"}, {SYS_close, "close"},
        {SYS_mmap, "mmap"}, {SYS_munmap, "munmap"}, {SYS_mprotect, "mprotect"}, {SYS_brk, "brk"},
        {SYS_ioctl, "ioctl"}, {SYS_writev, "writev"}, {SYS_nanosleep, "nanosleep"},
        {SYS_clock_nanosleep, "clock_nanosleep"}, {SYS_getpid, "getpid"}, {SYS_gettid, "gettid"},
        {SYS_futex, "futex"}, {SYS_sched_yield, "sched_yield"}, {SYS_clock_gettime, "clock_gettime"},
        {SYS_gettimeofday, "gettimeofday"}, {SYS_time, "time"}, {SYS_madvise, "madvise"},
        {SYS_mremap, "mremap"}, {SYS_lseek, "lseek"}, {SYS_fstat, "fstat"}, {SYS_newfstatat, "newfstatat"},
        {SYS_rt_sigprocmask, "rt_sigprocmask"}, {SYS_rt_sigaction, "rt_sigaction"}, {SYS_kill, "kill"},
        {SYS_tgkill, "tgkill"}, {SYS_getrandom, "getrandom"}, {SYS_poll, "poll"}, {SYS_ppoll, "ppoll"},
        {SYS_select, "select"}, {SYS_pselect6, "pselect6"}, {SYS_open, "open"},
    };
    for (const Name& n : names)
        if (n.number == number) return n.name;
    return "system call " + std::to_string(number);
}

void reset() {
    g_systemCalls = 0;
    g_inEvent = 0;
    g_firstSystemCall = -1;
    g_allocations = g_frees = g_locks = 0;
    g_first[0] = '\0';
    g_depth = 0;
}

void watch(bool on) {
    if (on && g_realLock == nullptr)
        g_realLock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    g_depth = 0;
    if (on && !g_watching) {
        g_previous = qn::host::audioCallHook();
        qn::host::setAudioCallHook(qn::host::AudioCallHook{&enter, &leave});
    } else if (!on && g_watching) {
        qn::host::setAudioCallHook(g_previous);
        g_previous = {};
    }
    g_watching = on;
}

Counts counts() {
    Counts c;
    c.allocations = g_allocations;
    c.frees = g_frees;
    c.locks = g_locks;
    c.first = g_first;
    c.systemCalls = g_systemCalls;
    c.inEventEntry = g_inEvent;
    if (g_firstSystemCall >= 0)
        c.firstSystemCall = systemCallName(g_firstSystemCall) + " (" + std::to_string(g_firstSystemCall) + ")";
    return c;
}

}  // namespace qn::host::realtime
