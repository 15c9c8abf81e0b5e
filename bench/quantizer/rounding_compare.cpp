// rounding_compare: the wide paths' rounding to whole numbers (QuantizerWide.h) against
// the conversion there and back that the SSE2 path uses, on every float bit pattern, for
// eight and sixteen lanes. Prints how many results differ among quotients a product can
// give (every float but the signalling NaNs, which a product quiets): 0 expected. A run by
// hand, on a processor with AVX-512.
#include <immintrin.h>

#include <cstdint>
#include <cstdio>

#include "QuantizerWide.h"
#include "qn_isa.h"

namespace {

// The SSE2 path's rounding (QuantizerSimd.h), lane for lane on the wider registers.
QN_ISA_AVX2_HELPER __m256 byConversion8(__m256 q) {
    const __m256i n = _mm256_cvtps_epi32(q);
    const __m256 unheld = _mm256_castsi256_ps(_mm256_cmpeq_epi32(n, _mm256_set1_epi32(INT32_MIN)));
    return _mm256_blendv_ps(_mm256_cvtepi32_ps(n), q, unheld);
}
QN_ISA_AVX512_HELPER __m512 byConversion16(__m512 q) {
    const __mmask16 all = __mmask16(0xffff);
    const __m512i n = _mm512_maskz_cvtps_epi32(all, q);
    const __mmask16 unheld = _mm512_cmpeq_epi32_mask(n, _mm512_set1_epi32(INT32_MIN));
    return _mm512_mask_blend_ps(unheld, _mm512_maskz_cvtepi32_ps(all, n), q);
}

// Lanes holding a signalling NaN: exponent all ones, quiet bit clear, fraction not zero.
QN_ISA_AVX512_HELPER __mmask16 signalling16(__m512i u) {
    const __mmask16 nanNotQuiet = _mm512_cmpeq_epi32_mask(
        _mm512_and_si512(u, _mm512_set1_epi32(0x7fc00000)), _mm512_set1_epi32(0x7f800000));
    return nanNotQuiet & _mm512_test_epi32_mask(u, _mm512_set1_epi32(0x003fffff));
}

QN_ISA_AVX512 uint64_t differing16() {
    uint64_t n = 0;
    __m512i u = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (uint64_t i = 0; i < (uint64_t(1) << 32) / 16; ++i) {
        const __m512 q = _mm512_castsi512_ps(u);
        const __mmask16 ne = _mm512_cmpneq_epi32_mask(
            _mm512_castps_si512(quantizer::RoundToEven16(q)), _mm512_castps_si512(byConversion16(q)));
        n += uint64_t(__builtin_popcount(unsigned(ne & ~signalling16(u))));
        u = _mm512_add_epi32(u, _mm512_set1_epi32(16));
    }
    return n;
}

// Eight lanes at a time, the signalling NaNs masked with the sixteen-lane test.
QN_ISA_AVX512 uint64_t differing8() {
    uint64_t n = 0;
    __m256i u = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (uint64_t i = 0; i < (uint64_t(1) << 32) / 8; ++i) {
        const __m256 q = _mm256_castsi256_ps(u);
        const __m256i eq = _mm256_cmpeq_epi32(_mm256_castps_si256(quantizer::RoundToEven8(q)),
                                              _mm256_castps_si256(byConversion8(q)));
        const unsigned ne = ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(eq))) & 0xffu;
        const unsigned quiet = ~unsigned(signalling16(_mm512_castsi256_si512(u))) & 0xffu;
        n += uint64_t(__builtin_popcount(ne & quiet));
        u = _mm256_add_epi32(u, _mm256_set1_epi32(8));
    }
    return n;
}

}  // namespace

int main() {
    if (qn::isa::best() != qn::isa::kAvx512) {
        std::printf("this processor has no AVX-512: nothing compared\n");
        return 0;
    }
    std::printf("8 lanes:  %llu of 2^32 results differ\n", (unsigned long long)differing8());
    std::printf("16 lanes: %llu of 2^32 results differ\n", (unsigned long long)differing16());
    return 0;
}
