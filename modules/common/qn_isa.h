#pragma once
// The instruction set a plug-in's routines run on: SSE2 (every processor the plug-ins load
// on, and the reference), AVX2 or AVX-512, chosen once when the library loads, from what
// the processor has and the operating system saves on a task switch. QN_ISA=sse2|avx2|avx512
// forces one where the processor has it.
//
// A module writes each routine once and has the compiler build it for every path: the
// AVX2 and AVX-512 copies are routines of their own, marked QN_ISA_AVX2 or QN_ISA_AVX512,
// that call the plain one. The mark makes the compiler inline everything the copy calls
// and compile it for that instruction set; nothing outside the marked routines is built
// for it, so code shared with the rest of the library never needs more than SSE2. The
// module takes the routines of path() where it chooses a routine anyway (its constructor,
// a pin change) and switches to them as to any other: no sample loop asks which path runs.
//
// The copies give the bits of the SSE2 routine: packed divisions, square roots, products,
// sums and conversions round as the scalar ones do, the library is built without
// contraction and without fast-math, and the marks add no fused multiply-add.
#include <cstddef>
#include <cstdint>

namespace qn::isa {

enum Path : int32_t { kSse2 = 0, kAvx2 = 1, kAvx512 = 2 };
constexpr int32_t kPathCount = 3;

// "sse2", "avx2", "avx512": the names QN_ISA takes.
const char* name(Path path);
// The widest path this processor runs with this operating system.
Path best();

// What a QN_ISA value (null or empty: not set) gives on a processor whose widest path is
// widest: the path, and into note, when the value asked for what cannot run, the line that
// says so (empty otherwise).
Path choose(const char* request, Path widest, char* note, size_t noteSize);

// This library's path, decided when it loaded: QN_ISA's choice, else best(). A note from
// choose went to standard error then, once.
Path path();

// The item of path(): pick(a, b, c) is a on SSE2, b on AVX2, c on AVX-512.
template <class T>
T pick(T sse2, T avx2, T avx512) {
    switch (path()) {
        case kAvx512:
            return avx512;
        case kAvx2:
            return avx2;
        default:
            return sse2;
    }
}

}  // namespace qn::isa

// Marks for a routine's AVX2 and AVX-512 copies. AVX-512 here is its foundation with the
// vector-length, byte-and-word and doubleword-and-quadword extensions, on full 512-bit
// registers. A helper that uses a path's intrinsics itself carries the path's target and is
// inlined into the copies.
#define QN_ISA_AVX2_TARGET "avx2"
#if defined(__clang__)
#define QN_ISA_AVX512_TARGET "avx2,avx512f,avx512vl,avx512bw,avx512dq"
#else
#define QN_ISA_AVX512_TARGET "avx2,avx512f,avx512vl,avx512bw,avx512dq,prefer-vector-width=512"
#endif
#define QN_ISA_AVX2 __attribute__((target(QN_ISA_AVX2_TARGET), flatten))
#define QN_ISA_AVX512 __attribute__((target(QN_ISA_AVX512_TARGET), flatten))
#define QN_ISA_AVX2_HELPER __attribute__((target(QN_ISA_AVX2_TARGET), always_inline)) inline
#define QN_ISA_AVX512_HELPER __attribute__((target(QN_ISA_AVX512_TARGET), always_inline)) inline
