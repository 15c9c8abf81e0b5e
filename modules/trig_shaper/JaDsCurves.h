#pragma once
// The trigonometric shaper's 13 curves, each a routine over a stretch of samples, in a header
// of their own so that its benchmark runs the module's own code.
//
// Each curve keeps its own mix of float and double steps: those roundings are part of the
// curve, so a routine must not be "simplified" into one precision.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "JaDsMath.h"

namespace jads {

constexpr int32_t kCurveCount = 13;

// Runs curve over the stretch: out[i] = curve(in[i]). The curves are branch-free, so the
// loop runs on packed registers.
template <class Curve>
inline void shape(const float* in, float* out, int32_t sampleFrames, Curve curve) {
    for (int32_t i = 0; i < sampleFrames; ++i) out[i] = curve(in[i]);
}
// As above for a sine or cosine curve, whose reduction holds while |x| < limit: samples
// beyond (and NaN) are redone with large, which reduces any size.
// The loop only notes whether there are any, so it stays free of branches.
template <class Curve, class Large>
inline void shape(const float* in, float* out, int32_t sampleFrames, Curve curve, double limit,
                  Large large) {
    // The reduction's range has room to spare for the rounding of the bound to a float.
    const float bound = static_cast<float>(limit);
    int32_t outside = 0;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        const float x = in[i];
        out[i] = curve(x);
        outside |= abs(x) < bound ? 0 : 1;
    }
    if (outside)
        for (int32_t i = 0; i < sampleFrames; ++i)
            if (!(abs(in[i]) < bound)) out[i] = large(in[i]);
}
// As the shape above for curve(phase(x)), in passes over each part of the stretch: the
// phases first, kept as floats, then the curve of them, and where a curve ends in a double
// step, that step in a pass of its own (tail). In one loop the conversions lengthen the
// chain of each sample so much that the processor holds too few samples in flight to fill
// its units. large is given x, as in shape.
struct NoTail {};
template <class Phase, class Curve, class Tail, class Large>
inline void shapePhase(const float* in, float* out, int32_t sampleFrames, Phase phase, Curve curve,
                       Tail tail, double limit, Large large) {
    constexpr int32_t kPart = 256;
    alignas(64) float angle[kPart];
    const float bound = static_cast<float>(limit);
    int32_t outside = 0;
    for (int32_t start = 0; start < sampleFrames; start += kPart) {
        const int32_t count = std::min(kPart, sampleFrames - start);
        const float* x = in + start;
        for (int32_t i = 0; i < count; ++i) {
            angle[i] = phase(x[i]);
            outside |= abs(x[i]) < bound ? 0 : 1;
        }
        float* y = out + start;
        if constexpr (std::is_same_v<Tail, NoTail>) {
            for (int32_t i = 0; i < count; ++i) y[i] = curve(angle[i]);
        } else {
            for (int32_t i = 0; i < count; ++i) angle[i] = curve(angle[i]);
            for (int32_t i = 0; i < count; ++i) y[i] = tail(angle[i]);
        }
    }
    if (outside)
        for (int32_t i = 0; i < sampleFrames; ++i)
            if (!(abs(in[i]) < bound)) out[i] = large(in[i]);
}
// The largest |x| whose angle factor * x stays inside the reduction's range.
constexpr double within(double factor) {
    return kTrigArgLimit / factor;
}
// Where every |x| of the stretch is below bound, runs the curve's cheaper form, which
// gives the same bits there, else full: one look at the stretch decides, so neither
// loop tests a sample.
template <class Small, class Full>
inline void shapeEither(const float* in, float* out, int32_t sampleFrames, float bound, Small small,
                        Full full) {
    int32_t outside = 0;
    for (int32_t i = 0; i < sampleFrames; ++i) outside |= abs(in[i]) < bound ? 0 : 1;
    if (outside)
        full();
    else
        shape(in, out, sampleFrames, small);
}

inline double sinD(double x) {
    return sin(x);
}
// The float functions, four samples to a register, while |x| < kTrigArgLimitF.
inline float sinF(float x) {
    return sinCosF<false>(x);
}
inline float cosF(float x) {
    return sinCosF<true>(x);
}
// The same for the samples redone after the loop: a double result far more precise than
// a float, rounded once, and the C library's past the double reduction's range.
inline float sinWide(float x) {
    return abs(x) < kTrigArgLimit ? static_cast<float>(sinCosForFloat<false>(x)) : std::sin(x);
}
inline float cosWide(float x) {
    return abs(x) < kTrigArgLimit ? static_cast<float>(sinCosForFloat<true>(x)) : std::cos(x);
}
// The largest |x| whose angle factor * x stays inside the float reduction's range.
constexpr double withinF(double factor) {
    return kTrigArgLimitF / factor;
}

// Single-precision constant a little above 1/pi.
constexpr float kOverPi = 0.31830996f;

// Triangle fold of |x + 0.125|, rising without limit past 0.5.
inline void curve0(const float* in, float* out, int32_t sampleFrames) {
    shape(in, out, sampleFrames, [](float x) {
        const float shifted = x + 0.125f;
        const double a = abs(double(shifted));
        const double b = abs(0.25 - a);
        const double c = abs(0.25 - b);
        return static_cast<float>((c - 0.25) * 3.75 + 0.5);
    });
}
inline void curve1(const float* in, float* out, int32_t sampleFrames) {
    shape(
        in, out, sampleFrames,
        [](float x) { return static_cast<float>(0.5 * sinD(14.0 * double(x))); }, within(14.0),
        [](float x) { return static_cast<float>(0.5 * std::sin(14.0 * double(x))); });
}
inline void curve2(const float* in, float* out, int32_t sampleFrames) {
    shape(
        in, out, sampleFrames, [](float x) { return 0.5f * sinF(9.0f * x); }, withinF(9.0),
        [](float x) { return 0.5f * sinWide(9.0f * x); });
}
// As shape for result(tanh(arg(x))), in three passes over each part of the stretch: the
// arguments, kept as doubles; the first step of their tanh; the second and the result. In
// one loop each sample's chain is so long that the processor holds too few samples in
// flight to fill its units; the passes keep every operation and its operands.
template <class Arg, class Result>
inline void shapeTanh(const float* in, float* out, int32_t sampleFrames, Arg arg, Result result) {
    constexpr int32_t kPart = 64;  // a frame small enough not to cost short blocks
    // One array per term, so that the loops load and store them packed.
    alignas(64) double t[kPart], r[kPart], bits[kPart], q[kPart], xyd[kPart];
    for (int32_t start = 0; start < sampleFrames; start += kPart) {
        const int32_t count = std::min(kPart, sampleFrames - start);
        const float* x = in + start;
        for (int32_t i = 0; i < count; ++i) t[i] = arg(x[i]);
        for (int32_t i = 0; i < count; ++i) {
            const TanhHead h = tanhHead(t[i]);
            r[i] = h.r;
            bits[i] = h.t;
            q[i] = h.q;
            xyd[i] = h.xyd;
        }
        float* y = out + start;
        for (int32_t i = 0; i < count; ++i)
            y[i] = result(tanhTail(t[i], {r[i], bits[i], q[i], xyd[i]}));
    }
}
inline void curve3(const float* in, float* out, int32_t sampleFrames) {
    shapeTanh(
        in, out, sampleFrames, [](float x) { return 5.0 * double(x); },
        [](double t) { return static_cast<float>(0.5 * t); });
}
inline void curve4(const float* in, float* out, int32_t sampleFrames) {
    shapePhase(
        in, out, sampleFrames, [](float x) { return static_cast<float>(4.8 * double(x)); },
        [](float v) { return 0.5f * cosF(v); }, NoTail(), withinF(4.8),
        [](float x) { return 0.5f * cosWide(static_cast<float>(4.8 * double(x))); });
}
// No clamp: past |x| = 5.5 the arcsine is not a number. Below 2.75 its argument stays
// within 1/2, where the arcsine's lower piece alone serves.
inline void curve5(const float* in, float* out, int32_t sampleFrames) {
    shapeEither(
        in, out, sampleFrames, 2.75f,
        [](float x) { return static_cast<float>(3.8 * double(asinSmallF(x * 0.18181819f))); },
        [&] {
            shape(in, out, sampleFrames,
                  [](float x) { return static_cast<float>(3.8 * double(asinF(x * 0.18181819f))); });
        });
}
// The general power function, as the curve was defined with it: raised to 2.0 it is the
// product, exact in a double, which is the square itself.
inline void curve6(const float* in, float* out, int32_t sampleFrames) {
    shape(in, out, sampleFrames, [](float x) {
        const float square = static_cast<float>(double(x) * double(x));
        return 10.0f * square;
    });
}
inline void curve7(const float* in, float* out, int32_t sampleFrames) {
    shape(
        in, out, sampleFrames,
        [](float x) {
            const double xd = x;
            return static_cast<float>(xd + 0.022 * sinD(1898.7782203674315 * xd));
        },
        within(1898.7782203674315),
        [](float x) {
            const double xd = x;
            return static_cast<float>(xd + 0.022 * std::sin(1898.7782203674315 * xd));
        });
}
inline void curve8(const float* in, float* out, int32_t sampleFrames) {
    shapeTanh(
        in, out, sampleFrames, [](float x) { return 20.0 * double(x); },
        [](double t) { return static_cast<float>(0.3 * t); });
}
// 0.5 cos(v 50/19), v = 10 x kOverPi.
inline float phase9(float x) {
    const float v = (x * 10.0f) * kOverPi;
    return static_cast<float>(double(v) * 2.6315789473684212);
}
inline void curve9(const float* in, float* out, int32_t sampleFrames) {
    shapePhase(
        in, out, sampleFrames, [](float x) { return phase9(x); },
        [](float v) { return 0.5f * cosF(v); }, NoTail(), withinF(10.0 * 0.32 * 2.6315789473684212),
        [](float x) { return 0.5f * cosWide(phase9(x)); });
}
// 0.6 cos(v 50/11), v = 10 x kOverPi.
inline float phase10(float x) {
    const float v = (x * 10.0f) * kOverPi;
    return static_cast<float>(double(v) * 4.545454545454546);
}
inline void curve10(const float* in, float* out, int32_t sampleFrames) {
    shapePhase(
        in, out, sampleFrames, [](float x) { return phase10(x); }, [](float v) { return cosF(v); },
        [](float c) { return static_cast<float>(0.6 * double(c)); },
        withinF(10.0 * 0.32 * 4.545454545454546),
        [](float x) { return static_cast<float>(0.6 * double(cosWide(phase10(x)))); });
}
// Curves 11 and 12: below |x| = 2.45 the angle x kOverPi stays under kSmallAngleF, where the
// float sine needs no reduction.
constexpr float kSmallX = 2.45f;
inline void curve11(const float* in, float* out, int32_t sampleFrames) {
    shapeEither(
        in, out, sampleFrames, kSmallX,
        [](float x) {
            return static_cast<float>(0.2 * double(sinSmallF(x * kOverPi)) + double(x));
        },
        [&] {
            shape(
                in, out, sampleFrames,
                [](float x) {
                    return static_cast<float>(0.2 * double(sinF(x * kOverPi)) + double(x));
                },
                withinF(0.32),
                [](float x) {
                    return static_cast<float>(0.2 * double(sinWide(x * kOverPi)) + double(x));
                });
        });
}
inline void curve12(const float* in, float* out, int32_t sampleFrames) {
    shapeEither(
        in, out, sampleFrames, kSmallX,
        [](float x) {
            return static_cast<float>(0.65 * double(x) + 0.2 * double(sinSmallF(x * kOverPi)));
        },
        [&] {
            shape(
                in, out, sampleFrames,
                [](float x) {
                    return static_cast<float>(0.65 * double(x) + 0.2 * double(sinF(x * kOverPi)));
                },
                withinF(0.32),
                [](float x) {
                    return static_cast<float>(0.65 * double(x) +
                                              0.2 * double(sinWide(x * kOverPi)));
                });
        });
}

// The routine of each curve number.
using CurveRoutine = void (*)(const float* in, float* out, int32_t sampleFrames);
constexpr CurveRoutine kCurves[kCurveCount] = {curve0,  curve1,  curve2, curve3, curve4,
                                               curve5,  curve6,  curve7, curve8, curve9,
                                               curve10, curve11, curve12};

}  // namespace jads
