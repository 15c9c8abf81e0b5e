#pragma once
// The stereo balance's volume and balance laws, in a header of their own so that the
// bare loops (reference_loops/bare_gen2.cpp) run the module's own code.
#include <cstdint>
#include <cstring>

namespace stereo_balance {

// Volume laws: the factor G for a volume sample v.
struct VolumeLinear {
    static float Gain(float v) { return v; }
};
struct VolumeAnalogue {
    static float Gain(float v) { return v * v; }  // a negative volume gives a positive gain
};

// A value split by the sign bit of a balance sample: (v, +0) when the bit is clear, (+0, v)
// when it is set. A zero part leaves its side at gain 1 in every law below, so each law is
// one formula per side; the split is done on the bits, which keeps the loops free of
// branches. The laws split 2b (or (2b)^2) rather than doubling each part: the parts are the
// same values, with fewer operations a sample.
struct SignSplit {
    float positive;
    float negative;
};
inline SignSplit SplitBySign(float v, float sign_of) {
    uint32_t bits, sign;
    std::memcpy(&bits, &v, sizeof bits);
    std::memcpy(&sign, &sign_of, sizeof sign);
    const uint32_t negative_mask = 0u - (sign >> 31);  // all ones when the sign bit is set
    const uint32_t positive_bits = bits & ~negative_mask;
    const uint32_t negative_bits = bits & negative_mask;
    SignSplit s;
    std::memcpy(&s.positive, &positive_bits, sizeof s.positive);
    std::memcpy(&s.negative, &negative_bits, sizeof s.negative);
    return s;
}

// Balance laws: gains of the left and right input for a balance sample b.
struct BalanceLinear {
    static void Gains(float b, float& gl, float& gr) {
        const float t = 2.0f * b;
        const SignSplit s = SplitBySign(t, b);
        gl = 1.0f - s.positive;
        gr = 1.0f + s.negative;
    }
};
struct BalanceAnalogue1 {  // fast roll-off
    static void Gains(float b, float& gl, float& gr) {
        const float t = 2.0f * b;
        const SignSplit s = SplitBySign(t, b);
        const float u = 1.0f - s.positive;
        const float w = 1.0f + s.negative;
        gl = u * u;
        gr = w * w;
    }
};
struct BalanceAnalogue2 {  // slow roll-off
    static void Gains(float b, float& gl, float& gr) {
        const float t = 2.0f * b;
        const SignSplit s = SplitBySign(t * t, b);
        gl = 1.0f - s.positive;
        gr = 1.0f - s.negative;
    }
};

}  // namespace stereo_balance
