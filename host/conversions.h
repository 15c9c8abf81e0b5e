#pragma once
// Values the host hands a plug-in come as doubles from users, files and registration texts;
// these conversions are defined for every double, so no value can make them undefined.
#include <cmath>
#include <limits>

namespace qn::host {

// An integer pin's value: truncated, held at the type's limits, NaN as 0.
template <class T>
T toInteger(double value) {
    if (!(value == value)) return 0;
    if (value <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (value >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// A sample: rounded to float; beyond the float range it is the infinity of its sign (what
// the rounding gives, without the undefined conversion); NaN stays NaN.
inline float toSample(double value) {
    constexpr double kMax = double(std::numeric_limits<float>::max());
    if (value > kMax || value < -kMax) {
        // Less than half an ulp beyond the largest float still rounds to it; from there on
        // (the tie included, as the largest float's last bit is odd) to infinity.
        const float largest = std::numeric_limits<float>::max();
        const double ulp = double(largest) - double(std::nextafter(largest, 0.0f));
        if (std::fabs(value) < kMax + ulp / 2.0) return value > 0 ? largest : -largest;
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

}  // namespace qn::host
