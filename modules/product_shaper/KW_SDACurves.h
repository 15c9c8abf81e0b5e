#pragma once
// The product shaper's 23 transfer curves, in a header of their own so that the comparison
// suite's bare loops (bench/compare/bare_product.cpp) run the module's own code.
#include <algorithm>
#include <cmath>

namespace kwsda {

// The range of a clamp.
struct Limits {
    float lo, hi;
};

// clamp(x, lo, hi) = max(lo, min(x, hi)), the minimum first: min(x, hi) is hi < x ? hi : x
// and max(lo, m) is lo < m ? m : lo, which is what minps(hi, x) and maxps(m, lo) compute,
// NaN and signed zeros included (a NaN x gives lo).
inline float clamp(float x, Limits k) {
    return std::max(k.lo, std::min(x, k.hi));
}

// The bounds with their values hidden from the optimiser. Against a constant bound the
// compiler rewrites the comparison into a form that no longer matches the minimum and
// maximum instructions and emits a compare and a blend (three more operations a clamp);
// against a register whose value it cannot see it keeps minps/maxps. Called once per
// block, outside the sample loop.
inline Limits hidden(Limits k) {
#if defined(__GNUC__) && defined(__SSE2__)
    asm("" : "+x"(k.lo), "+x"(k.hi));
#endif
    return k;
}

// Shared approximations. Templates so curve 16 can run them in double; the constants are
// the single-precision values either way.
template <typename T>
inline T tanhRational(T x) {
    const T s = x * x;
    return x * (T(1) + s * (s * (T(-0.9643749f) * s - T(99.22593f)) - T(1613.119f)) /
                           (s * (s * (s + T(112.74474f)) + T(2233.772f)) + T(4840.357f)));
}

// [7/6] Pade approximant of tanh.
inline float tanhPade7(float x) {
    const float s = x * x;
    return x * (((s + 378.0f) * s + 17325.0f) * s + 135135.0f) /
           (((28.0f * s + 3150.0f) * s + 62370.0f) * s + 135135.0f);
}

// [4/4] Pade approximant of exp.
inline float expPade4(float x) {
    const float x2 = x * x, x3 = x2 * x, x4 = x2 * x2;
    return (1680.0f + 840.0f * x + 180.0f * x2 + 20.0f * x3 + x4) /
           (1680.0f - 840.0f * x + 180.0f * x2 - 20.0f * x3 + x4);
}

inline float atanRational(float x) {
    const float s = x * x;
    return x * (55.0f * s + 105.0f) / (s * (9.0f * s + 90.0f) + 105.0f);
}

inline float sinPade(float x) {
    const float s = x * x, s2 = s * s, s3 = s2 * s;
    return 42.0f * x * (12671.0f * s2 - 567120.0f * s + 4363920.0f) /
           (1331.0f * s3 + 126210.0f * s2 + 6728400.0f * s + 183284640.0f);
}

// ---- The curves, fm(t) with t = A * B ---------------------------------------------------

inline float curve0(float t) {
    return t * (0.96f + 0.0617f * t);
}
inline float curve1(float t) {
    return t + t * t * (0.0886f - 0.183f * t);
}
inline float curve2(float t) {
    const float y = t * (1.2732395f + 0.40528473f * t);
    return y + 0.225f * y * (-1.0f - y);
}
inline float curve3(float t) {
    const float t3 = t * t * t, t5 = t3 * t * t;
    return t - 0.33344f * t3 + 0.079716004f * t5;
}
inline float curve4(float t) {
    return tanhRational(t);
}
inline float curve5(float t) {
    return tanhPade7(t);
}
inline float curve6(float t) {
    const float s = t * t;
    return t * (s + 27.0f) / (9.0f * s + 27.0f);
}
inline float curve7(float t) {
    return 4.15f * t / (t * t + 4.29f);
}
inline float curve8(float t) {
    const float x = 2.0f * t, a = std::fabs(x), q = a * (a + 3.0f) + 6.0f;
    return x * q / (a * q + 12.0f);
}
inline float curve9(float t) {
    return atanRational(t);
}
inline float curve10(float t) {
    const float s = t * t;
    return t * (1.0f + ((-0.24808502f - 0.015574516f * s) * s - 0.000012844435f) /
                           (0.48271435f * s + 0.7459398f));
}
// A clamped curve: its range, and the curve of the clamped value c.
struct Curve11 {
    static constexpr Limits range{-1.0f, 1.0f};
    static float of(float c) {
        // 0.3333333f is the float just below one third, not the nearest to it.
        return 1.5f * c * (1.0f - 0.3333333f * c * c);
    }
};
struct Curve12 {
    static constexpr Limits range{-1.05f, 1.05f};
    static float of(float c) {
        const float s = c * c;
        return c *
               (0.8944272f +
                s * (0.1490712f +
                     s * (-0.08198916f +
                          s * (-0.074358135f +
                               s * (-0.015153107f +
                                    s * (0.013410515f +
                                         s * (0.011097868f +
                                              s * (0.0016081239f -
                                                   s * (0.002554909f + 0.0018050488f * s)))))))));
    }
};
struct Curve13 {
    static constexpr Limits range{-1.95f, 1.95f};
    static float of(float c) {
        // tanh(sinh(c)): e - 1/e is 2 sinh(c), (g - 1) / (g + 1) is tanh(d / 2).
        const float e = expPade4(c), d = e - 1.0f / e, g = expPade4(d);
        return (g - 1.0f) / (g + 1.0f);
    }
};
inline float curve14(float t) {
    const float u = tanhPade7(1.9f * t);
    return 0.6f * u * (0.87266463f + 0.6981317f * u * u);
}
inline float curve15(float t) {
    return t / std::sqrt(t * t + 1.0f);
}
inline float curve16(float t) {
    // 1.47 times the Langevin function coth(x) - 1/x. In double: in float the difference
    // of the two reciprocals cancels to noise (or to 0) for small x. The guard compares in
    // float (2t is exact), which the 32-bit compiler also turns into a vector select. The
    // factor is the single-precision 1.47, like every other constant.
    const float x = 2.0f * t;
    const double xd = x;
    const float y = float(double(1.47f) * (1.0 / tanhRational(xd) - 1.0 / xd));
    return std::fabs(x) > 1e-07f ? y : 0.0f;
}
inline float curve17(float t) {
    return atanRational(2.0f * tanhRational(0.55f * t));
}
struct Curve18 {
    static constexpr Limits range{-1.25f, 1.25f};
    static float of(float c) {
        const float q = sinPade(c), cm = c - 1.0f, d = cm * cm * cm, p = 1.0f + c;
        return 0.5f * (p + d + 0.453f * q) / (p - d + 0.96f * q);
    }
};
struct Curve19 {
    static constexpr Limits range{-0.95f, 2.6f};
    static float of(float c) {
        const float v = -1.4f * (1.0f / std::sqrt(c + 1.0f) - 1.0f);
        return 1.2f * tanhRational(v);
    }
};
inline float curve20(float t) {
    const float u = tanhRational(1.3f * t);
    const float w = 0.1998f * (u * u * u);
    const float Q =
        0.104166664f +
        u * (0.05f + u * (-0.24431817f +
                          u * (0.25f + u * (-0.1298077f + u * (0.035714287f - 0.004166667f * u)))));
    return u * (1.0f + w * (-0.3312222f + w * (0.2f + w * (-0.14285715f + w * Q))));
}
inline float curve21(float t) {
    // Beyond the range where u^16 is finite the result is -0.875.
    const float u = 1.0f - 0.15f * t;
    const float u2 = u * u, u4 = u2 * u2, u8 = u4 * u4, u16 = u8 * u8;
    return 1.75f * (1.0f / (1.0f + u16) - 0.5f);
}
struct Curve22 {
    static constexpr Limits range{-3.74f, 3.74f};
    static float of(float c) {
        const float s = c * c, w = 0.0754f * c * s;
        return c / std::sqrt(s + 1.0f + w - 0.0754f * w * w);
    }
};

}  // namespace kwsda
