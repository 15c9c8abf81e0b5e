#pragma once
// The quantizer's arithmetic four samples at a time, in a header of its own so that the
// bare loop (reference_loops/bare_gen2.cpp) runs the module's own code.
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quantizer {

// Stands in for a step that is zero, negative or not a number: the float nearest 1e-9,
// which leaves inputs of ordinary size practically unchanged.
constexpr float kSmallestStep = 9.9999997e-10f;

#if defined(__SSE2__)
// Four samples at a time. The integer conversion rounds to nearest, ties to even, under
// the default rounding mode, as the add-and-take-away of 2^23 without SSE2 does
// (Quantizer.cpp), in two instructions instead of seven. It gives 0x80000000 for every
// quotient it cannot hold (|q| >= 2^31, NaN); those are whole already and pass unchanged.
// A zero comes back positive.
inline __m128 Select4(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

inline __m128 RoundToEven4(__m128 q) {
    const __m128i n = _mm_cvtps_epi32(q);
    const __m128 unheld = _mm_castsi128_ps(_mm_cmpeq_epi32(n, _mm_set1_epi32(INT32_MIN)));
    return Select4(unheld, q, _mm_cvtepi32_ps(n));
}

inline __m128 Quantise4(__m128 x, __m128 s, __m128 r) {
    return _mm_mul_ps(RoundToEven4(_mm_mul_ps(r, x)), s);
}

// Each lane with its own step; r receives the reciprocals.
inline __m128 QuantiseByStep4(__m128 x, __m128 step, __m128& r) {
    const __m128 s =
        Select4(_mm_cmpgt_ps(step, _mm_setzero_ps()), step, _mm_set1_ps(kSmallestStep));
    r = _mm_div_ps(_mm_set1_ps(1.0f), s);
    const __m128 invertible = _mm_cmple_ps(r, _mm_set1_ps(std::numeric_limits<float>::max()));
    return Select4(invertible, Quantise4(x, s, r), x);
}
#endif

}  // namespace quantizer
