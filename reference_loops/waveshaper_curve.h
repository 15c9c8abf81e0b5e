#pragma once
// The waveshaper's curve as the module computes it, for the bare loops and the event floor:
// k = 2a / (1 - a) in float, then y = (k + 1) X / (k |X| + 1) / 2 in double, X = 2x.

namespace cmp {

// The operands of its two divisions.
struct WaveshaperTerms {
    float num, den;  // k = num / den
    double N, D;     // y = N / D / 2
};

inline WaveshaperTerms waveshaperTerms(float x, float a) {
    const float k = (2.0f * a) / (1.0f - a);
    const double X = 2.0f * x;
    return {2.0f * a, 1.0f - a, (double(k) + 1.0) * X, double(k) * __builtin_fabs(X) + 1.0};
}

inline float waveshape(float x, float a) {
    const WaveshaperTerms t = waveshaperTerms(x, a);
    return float((t.N / t.D) * 0.5);
}

}  // namespace cmp
