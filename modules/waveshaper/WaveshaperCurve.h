#pragma once
// The waveshaper's curve and routine, in a header of their own so that its benchmark and the
// bare loops (reference_loops/) run the module's own arithmetic.
#include <cstdint>

namespace waveshaper {

// The operands of the curve's two divisions: k = num / den, y = N / D / 2.
struct Terms {
    float num, den;
    double N, D;
};

// y = (k + 1) X / (k |X| + 1) / 2 with X = 2x and k = 2a / (1 - a); k in float, the curve
// in double. The builtin absolute value keeps the loop below vectorised on MinGW, whose
// fabs(double) is x87 assembly.
inline Terms terms(float x, float a) {
    const float k = (2.0f * a) / (1.0f - a);
    const double X = 2.0f * x;
    return {2.0f * a, 1.0f - a, (double(k) + 1.0) * X, double(k) * __builtin_fabs(X) + 1.0};
}

inline float curve(float x, float a) {
    const Terms t = terms(x, a);
    return float((t.N / t.D) * 0.5);
}

// The routine over a stretch. It vectorises: the float division on four lanes, the double
// one on two.
inline void shapeBlock(const float* signal, const float* shape, float* out, int32_t sampleFrames) {
    for (int32_t i = 0; i < sampleFrames; ++i) out[i] = curve(signal[i], shape[i]);
}

}  // namespace waveshaper
