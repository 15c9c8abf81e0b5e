#include "qn_isa.h"

#include <cpuid.h>

#include <cstdio>
#include <cstring>

namespace qn::isa {

namespace {

// Leaf 1, ECX.
constexpr uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kFma = 1u << 12, kSse41 = 1u << 19,
                   kSse42 = 1u << 20, kPopcnt = 1u << 23, kOsxsave = 1u << 27, kAvx = 1u << 28;
// Leaf 7, sub-leaf 0, EBX.
constexpr uint32_t kAvx2Bit = 1u << 5, kAvx512F = 1u << 16, kAvx512Dq = 1u << 17,
                   kAvx512Bw = 1u << 30, kAvx512Vl = 1u << 31;
// XCR0: the register state the operating system saves.
constexpr uint32_t kXmmYmm = 0x6u, kOpmaskZmm = 0xe0u;

uint32_t savedState() {
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    (void)high;
    return low;
}

bool all(uint32_t bits, uint32_t wanted) {
    return (bits & wanted) == wanted;
}

}  // namespace

const char* name(Path path) {
    switch (path) {
        case kAvx512:
            return "avx512";
        case kAvx2:
            return "avx2";
        default:
            return "sse2";
    }
}

Path best() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return kSse2;
    // xgetbv exists only where the processor says the operating system uses it.
    const uint32_t avxBase = kSse3 | kSsse3 | kSse41 | kSse42 | kPopcnt | kOsxsave | kAvx;
    if (!all(c, avxBase)) return kSse2;
    const bool fma = all(c, kFma);
    const uint32_t state = savedState();
    if (!all(state, kXmmYmm)) return kSse2;
    if (__get_cpuid_max(0, nullptr) < 7) return kSse2;
    __cpuid_count(7, 0, a, b, c, d);
    if (!all(b, kAvx2Bit)) return kSse2;
    if (fma && all(b, kAvx512F | kAvx512Dq | kAvx512Bw | kAvx512Vl) && all(state, kOpmaskZmm))
        return kAvx512;
    return kAvx2;
}

Path choose(const char* request, Path widest, char* note, size_t noteSize) {
    if (noteSize > 0) note[0] = '\0';
    if (request == nullptr || request[0] == '\0') return widest;
    for (int32_t p = 0; p < kPathCount; ++p) {
        const Path asked = Path(p);
        if (std::strcmp(request, name(asked)) != 0) continue;
        if (asked <= widest) return asked;
        std::snprintf(note, noteSize, "QN_ISA=%s: this processor does not run %s; running %s",
                      request, name(asked), name(widest));
        return widest;
    }
    std::snprintf(note, noteSize, "QN_ISA=%.40s: not sse2, avx2 or avx512; running %s", request,
                  name(widest));
    return widest;
}

}  // namespace qn::isa
