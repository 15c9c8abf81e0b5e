#pragma once
// The quantizer's arithmetic on eight (AVX2) and sixteen (AVX-512) samples at a time: the
// operations of QuantizerSimd.h lane for lane, so every sample gets the same bits. Only the
// quantizer's routines for those paths call these (qn_isa.h).
#include <immintrin.h>

#include <cstdint>
#include <limits>

#include "QuantizerSimd.h"
#include "qn_isa.h"

namespace quantizer {

// ---- Eight lanes ------------------------------------------------------------------------

// Nearest whole number, ties to even, in one rounding instruction instead of the four of the
// conversion there and back; + 0 makes a zero positive, as the integer zero is. Quotients
// the conversion cannot hold are whole already and pass as there. Only a signalling NaN
// would come back otherwise (quieted), and the quotient is a product, never one.
QN_ISA_AVX2_HELPER __m256 RoundToEven8(__m256 q) {
    return _mm256_add_ps(_mm256_round_ps(q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC),
                         _mm256_setzero_ps());
}

QN_ISA_AVX2_HELPER __m256 Quantise8(__m256 x, __m256 s, __m256 r) {
    return _mm256_mul_ps(RoundToEven8(_mm256_mul_ps(r, x)), s);
}

QN_ISA_AVX2_HELPER __m256 QuantiseByStep8(__m256 x, __m256 step) {
    const __m256 usable = _mm256_cmp_ps(step, _mm256_setzero_ps(), _CMP_GT_OS);
    const __m256 s = _mm256_blendv_ps(_mm256_set1_ps(kSmallestStep), step, usable);
    const __m256 r = _mm256_div_ps(_mm256_set1_ps(1.0f), s);
    const __m256 invertible =
        _mm256_cmp_ps(r, _mm256_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OS);
    return _mm256_blendv_ps(x, Quantise8(x, s, r), invertible);
}

// ---- Sixteen lanes ----------------------------------------------------------------------

// As RoundToEven8. The zero-masking form with every lane on is the same instruction
// without the undefined source of the plain form, which this compiler warns about.
QN_ISA_AVX512_HELPER __m512 RoundToEven16(__m512 q) {
    const __m512 whole = _mm512_maskz_roundscale_ps(
        __mmask16(0xffff), q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    return _mm512_add_ps(whole, _mm512_setzero_ps());
}

QN_ISA_AVX512_HELPER __m512 Quantise16(__m512 x, __m512 s, __m512 r) {
    return _mm512_mul_ps(RoundToEven16(_mm512_mul_ps(r, x)), s);
}

QN_ISA_AVX512_HELPER __m512 QuantiseByStep16(__m512 x, __m512 step) {
    const __mmask16 usable = _mm512_cmp_ps_mask(step, _mm512_setzero_ps(), _CMP_GT_OS);
    const __m512 s = _mm512_mask_blend_ps(usable, _mm512_set1_ps(kSmallestStep), step);
    const __m512 r = _mm512_div_ps(_mm512_set1_ps(1.0f), s);
    const __mmask16 invertible =
        _mm512_cmp_ps_mask(r, _mm512_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OS);
    return _mm512_mask_blend_ps(invertible, x, Quantise16(x, s, r));
}

// The first n lanes (n < 16) of a loop's last, partial pass: the loads and stores leave the
// other lanes alone, and memory there untouched.
QN_ISA_AVX512_HELPER __mmask16 FirstLanes(int32_t n) {
    return __mmask16((1u << n) - 1u);
}

}  // namespace quantizer
