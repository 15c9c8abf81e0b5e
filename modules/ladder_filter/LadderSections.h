#pragma once
// The ladder filter's four sections and their state, in a header of their own so that its
// benchmark and the bare loop (reference_loops/) run the module's own arithmetic.
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace ladder_filter {

// Kept across sleep: the filter goes on from here when the input streams again.
// Cleared only when it is no longer finite; a subnormal member becomes zero.
struct State {
    float stage0 = 0.0f;  // last input after the feedback subtraction
    float stage1 = 0.0f;
    float stage2 = 0.0f;
    float stage3 = 0.0f;
    float stage4 = 0.0f;  // clipped output of section 4: the output and the feedback
};

// The sections over a stretch, cutoff and resonance read per sample. All in float,
// operation by operation; the order fixes the bits of every output. The stages live in
// locals for the call: in the state, every store to the output might change them, so each
// sample would store and reload all five on the recurrence.
inline void runSections(State& s, const float* input, const float* cutoff, const float* resonance,
                        float* output, int32_t sampleFrames) {
    float s0 = s.stage0, s1 = s.stage1, s2 = s.stage2, s3 = s.stage3, s4 = s.stage4;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        const float x = input[i];
        const float f = cutoff[i];
        const float r = resonance[i];

        const float e = 1.0f - f;
        const float p = (f * 0.8f) * e + f;  // section coefficient, 1.8 f - 0.8 f^2
        const float c = p * 2.0f - 1.0f;     // each section's feedback
        // More resonance at low cutoffs: 3.8 r at f = 0, r at f = 1.
        const float k = ((e * 5.6f * e + (1.0f - e)) * (e * 0.5f) + 1.0f) * r;

        const float in = x - s4 * k;
        const float old1 = s1;
        s1 = (in + s0) * p - c * old1;
        const float old2 = s2;
        s2 = (s1 + old1) * p - c * old2;
        const float old3 = s3;
        s3 = (old2 + s2) * p - c * old3;
        float y = (s3 + old3) * p - s4 * c;
        y = y - y * y * y * 0.166667f;  // soft clip inside the loop

        s4 = y;
        s0 = in;
        output[i] = y;
    }
    s.stage0 = s0;
    s.stage1 = s1;
    s.stage2 = s2;
    s.stage3 = s3;
    s.stage4 = s4;
}

inline float flushSubnormal(float s) {
    return __builtin_fabsf(s) < FLT_MIN ? std::copysign(0.0f, s) : s;
}

// Out of line, so that the loop it follows is compiled as it was without it.
__attribute__((noinline)) inline void flushSubnormalState(State& s) {
    s.stage0 = flushSubnormal(s.stage0);
    s.stage1 = flushSubnormal(s.stage1);
    s.stage2 = flushSubnormal(s.stage2);
    s.stage3 = flushSubnormal(s.stage3);
    s.stage4 = flushSubnormal(s.stage4);
}

// The module's routine: the sections, then the state looked after once per call, so the
// loop stays as it is.
inline void filterBlock(State& s, const float* input, const float* cutoff, const float* resonance,
                        float* output, int32_t sampleFrames) {
    runSections(s, input, cutoff, resonance, output, sampleFrames);
    // A negative cutoff or too much resonance can run the state to infinity and then
    // NaN, which would never decay; such a filter starts again from rest.
    if (!(std::isfinite(s.stage0) && std::isfinite(s.stage1) && std::isfinite(s.stage2) &&
          std::isfinite(s.stage3) && std::isfinite(s.stage4))) {
        s.stage0 = s.stage1 = s.stage2 = s.stage3 = s.stage4 = 0.0f;
    }
    // Silence after a signal lets the state decay into the subnormal range, where it
    // often stays for good, cycling in its last bits, and where arithmetic runs slowly
    // (here about 1.5 times as long a sample). A member below the normal range is taken
    // as the zero it tends to: nothing changes while the state is normal.
    flushSubnormalState(s);
}

}  // namespace ladder_filter
