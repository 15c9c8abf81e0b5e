#pragma once
#include <cmath>

namespace cmp {

inline constexpr float kPi1 = 0.31830996f;

// The trigonometric shaper's curve of a mode as the C library computes it, one call a
// sample (inline, so the bare loop of each mode is its own curve).
inline float trigCurve(int mode, float x) {
    switch (mode) {
        case 0: {
            const double a = std::fabs(double(x + 0.125f));
            const double c = std::fabs(0.25 - std::fabs(0.25 - a));
            return float((c - 0.25) * 3.75 + 0.5);
        }
        case 1: return float(0.5 * std::sin(14.0 * double(x)));
        case 2: return 0.5f * std::sin(9.0f * x);
        case 3: return float(0.5 * std::tanh(5.0 * double(x)));
        case 4: return 0.5f * std::cos(float(4.8 * double(x)));
        case 5: return float(3.8 * double(std::asin(x * 0.18181819f)));
        case 6: return 10.0f * float(std::pow(double(x), 2.0));
        case 7: return float(double(x) + 0.022 * std::sin(1898.7782203674315 * double(x)));
        case 8: return float(0.3 * std::tanh(20.0 * double(x)));
        case 9: return 0.5f * std::cos(float(double((x * 10.0f) * kPi1) * 2.6315789473684212));
        case 10:
            return float(0.6 * double(std::cos(float(double((x * 10.0f) * kPi1) * 4.545454545454546))));
        case 11: return float(0.2 * double(std::sin(x * kPi1)) + double(x));
        default: return float(0.65 * double(x) + 0.2 * double(std::sin(x * kPi1)));
    }
}

}  // namespace cmp
