#pragma once
// Guard zones around the host's buffers: a pattern no plug-in writes by chance, before and
// after each buffer, so that a write outside it shows afterwards.

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace qn::host {

// A quiet NaN with a payload that no arithmetic produces.
constexpr uint32_t kGuardPattern = 0x7fc0dead;

inline float guardValue() {
    float f;
    std::memcpy(&f, &kGuardPattern, sizeof f);
    return f;
}

// What an output holds before a call where the plug-in must write it: a signalling NaN,
// which no arithmetic produces (any operation on it gives a quiet NaN).
constexpr uint32_t kUnwrittenPattern = 0x7fb1e55e;

inline float unwrittenValue() {
    float f;
    std::memcpy(&f, &kUnwrittenPattern, sizeof f);
    return f;
}

inline bool isUnwritten(const float* sample) {
    uint32_t bits;
    std::memcpy(&bits, sample, sizeof bits);
    return bits == kUnwrittenPattern;
}

// Where a buffer may stand against an inaccessible page, so that touching one element past
// its end (End) or before its start (Start) faults at once.
enum class Fence { None, End, Start };

inline size_t pageSize() {
#if defined(_WIN32)
    static const size_t size = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return size_t(info.dwPageSize);
    }();
#else
    static const size_t size = size_t(sysconf(_SC_PAGESIZE));
#endif
    return size;
}

namespace detail {
// Pages that can be read and written; null when none are left.
inline char* mapPages(size_t bytes) {
#if defined(_WIN32)
    return static_cast<char*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
#endif
}
inline void closePage(char* page) {
#if defined(_WIN32)
    DWORD old = 0;
    VirtualProtect(page, pageSize(), PAGE_NOACCESS, &old);
#else
    mprotect(page, pageSize(), PROT_NONE);
#endif
}
inline void unmapPages(char* base, size_t bytes) {
#if defined(_WIN32)
    (void)bytes;
    VirtualFree(base, 0, MEM_RELEASE);
#else
    munmap(base, bytes);
#endif
}
}  // namespace detail

// The host's sample storage: the heap, or pages of their own with a fence page beside the
// samples. Copies keep the layout.
template <class T>
struct FencedAllocator {
    using value_type = T;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    Fence fence = Fence::None;

    FencedAllocator() = default;
    explicit FencedAllocator(Fence f) : fence(f) {}
    template <class U>
    FencedAllocator(const FencedAllocator<U>& other) : fence(other.fence) {}

    T* allocate(size_t n) {
        if (fence == Fence::None) return static_cast<T*>(::operator new(n * sizeof(T)));
        const size_t page = pageSize(), bytes = n * sizeof(T), pages = (bytes + page - 1) / page;
        char* b = detail::mapPages((pages + 1) * page);
        if (b == nullptr) throw std::bad_alloc();
        if (fence == Fence::End) {
            detail::closePage(b + pages * page);
            return reinterpret_cast<T*>(b + pages * page - bytes);
        }
        detail::closePage(b);
        return reinterpret_cast<T*>(b + page);
    }
    void deallocate(T* p, size_t n) {
        if (fence == Fence::None) {
            ::operator delete(p);
            return;
        }
        const size_t page = pageSize(), bytes = n * sizeof(T), pages = (bytes + page - 1) / page;
        char* c = reinterpret_cast<char*>(p);
        char* base = fence == Fence::End ? c + bytes - pages * page : c - page;
        detail::unmapPages(base, (pages + 1) * page);
    }
    template <class U>
    bool operator==(const FencedAllocator<U>& other) const {
        return fence == other.fence;
    }
    template <class U>
    bool operator!=(const FencedAllocator<U>& other) const {
        return fence != other.fence;
    }
};

using HostSamples = std::vector<float, FencedAllocator<float>>;

// The first byte of the inaccessible page FencedAllocator put beside a buffer of samples
// floats: right after its last sample (End) or the page before its first (Start).
inline uintptr_t fencePage(const float* buffer, size_t samples, Fence fence) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
    return fence == Fence::End ? start + samples * sizeof(float) : start - pageSize();
}

// Samples in each of the host's buffers for a block size: one at least, so that every
// buffer has an address of its own.
inline int32_t hostBufferSamples(int32_t blockSize) {
    return blockSize > 1 ? blockSize : 1;
}

// guard + samples + guard floats, the buffer itself zeroed, the guards filled. With a fence
// there are no guards on either side: the page beside the samples stands in for them.
inline HostSamples guardedBuffer(int32_t samples, int32_t guard, Fence fence = Fence::None) {
    if (fence != Fence::None) guard = 0;
    HostSamples v(size_t(samples) + 2 * size_t(guard), 0.0f, FencedAllocator<float>(fence));
    for (int32_t i = 0; i < guard; ++i) {
        v[size_t(i)] = guardValue();
        v[v.size() - 1 - size_t(i)] = guardValue();
    }
    return v;
}

// The first guard element (from -guard to -1 before, 0 to guard-1 after the buffer) that
// no longer holds the pattern: false when intact.
inline bool guardBroken(const float* buffer, int32_t samples, int32_t guard, int32_t* where) {
    for (int32_t i = 0; i < guard; ++i) {
        uint32_t before, after;
        std::memcpy(&before, buffer - guard + i, sizeof before);
        std::memcpy(&after, buffer + samples + i, sizeof after);
        if (before != kGuardPattern) {
            *where = i - guard;
            return true;
        }
        if (after != kGuardPattern) {
            *where = samples + i;
            return true;
        }
    }
    return false;
}

}  // namespace qn::host
