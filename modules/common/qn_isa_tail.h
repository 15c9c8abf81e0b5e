#pragma once
// An element-wise routine of two inputs on the AVX2 and AVX-512 paths: whole registers
// through the routine, then the stretch's last few samples through it once more on one
// register with masked loads and stores, rather than down the compiler's narrower passes
// and single samples. Stretches between events are often shorter than a register.
//
// The lanes past the stretch run on zeros and are never stored; memory there is neither
// read nor written. Each lane gets the bits the routine gives that sample anywhere else.
// Inputs and output may be the same buffer: the rest is read before it is written.
#include <immintrin.h>

#include <cstdint>

#include "qn_isa.h"

namespace qn::isa {

using Pairwise = void (*)(const float* a, const float* b, float* out, int32_t n);

template <Pairwise routine>
QN_ISA_AVX2_HELPER void wholeThenMasked8(const float* a, const float* b, float* out, int32_t n) {
    const int32_t whole = n & ~int32_t(7);
    routine(a, b, out, whole);
    const int32_t rest = n - whole;
    if (rest <= 0) return;
    const __m256i lanes =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    float as[8], bs[8], outs[8];
    _mm256_storeu_ps(as, _mm256_maskload_ps(a + whole, lanes));
    _mm256_storeu_ps(bs, _mm256_maskload_ps(b + whole, lanes));
    routine(as, bs, outs, 8);
    _mm256_maskstore_ps(out + whole, lanes, _mm256_loadu_ps(outs));
}

template <Pairwise routine>
QN_ISA_AVX512_HELPER void wholeThenMasked16(const float* a, const float* b, float* out,
                                            int32_t n) {
    const int32_t whole = n & ~int32_t(15);
    routine(a, b, out, whole);
    const int32_t rest = n - whole;
    if (rest <= 0) return;
    const __mmask16 lanes = __mmask16((1u << rest) - 1u);
    float as[16], bs[16], outs[16];
    _mm512_storeu_ps(as, _mm512_maskz_loadu_ps(lanes, a + whole));
    _mm512_storeu_ps(bs, _mm512_maskz_loadu_ps(lanes, b + whole));
    routine(as, bs, outs, 16);
    _mm512_mask_storeu_ps(out + whole, lanes, _mm512_loadu_ps(outs));
}

}  // namespace qn::isa
