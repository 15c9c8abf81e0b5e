#pragma once
// The hyperbolic tangent of curves 3 and 8, in plain double arithmetic.
//
// The Windows C runtime has no static tanh: the library would take it from the system's
// msvcrt.dll, whose results differ between Windows versions. This one is compiled into the
// library and is the same code on every platform, so the curves give the same bits
// everywhere. It stays within a unit or two in the last place of a double, far below the
// float rounding the curves end with.
#include <cmath>
#include <cstdint>
#include <cstring>

namespace jads {

// e^x for 0 <= x <= 50: x = k ln2 + r with |r| <= ln2/2, e^r from the classic rational
// form 1 + r + r c / (2 - c), then 2^k put straight into the exponent bits.
inline double expSmallPositive(double x) {
    const double ln2Hi = 6.93147180369123816490e-01;  // ln 2, trailing bits zero: k ln2Hi is exact
    const double ln2Lo = 1.90821492927058770002e-10;
    const double invLn2 = 1.44269504088896338700e+00;
    const double p1 = 1.66666666666666019037e-01, p2 = -2.77777777770155933842e-03,
                 p3 = 6.61375632143793436117e-05, p4 = -1.65339022054652515390e-06,
                 p5 = 4.13813679705723846039e-08;
    const int32_t k = static_cast<int32_t>(x * invLn2 + 0.5);
    const double hi = x - k * ln2Hi;
    const double lo = k * ln2Lo;
    const double r = hi - lo;
    const double t = r * r;
    const double c = r - t * (p1 + t * (p2 + t * (p3 + t * (p4 + t * p5))));
    const double y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
    const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return y * scale;
}

// tanh x: near zero the convergent of Lambert's continued fraction
// x / (1 + x^2 / (3 + x^2 / (5 + ... + x^2 / 19))), a ratio of two polynomials in x^2 with
// whole coefficients (exact in a double, all terms positive), written as x minus a small
// correction so that x itself comes out wherever the correction is below half a unit;
// it has converged to double precision for |x| < 0.625. Beyond that
// 1 - 2 / (e^(2|x|) + 1); from 22 on, tanh is 1 to double precision.
inline double tanh(double x) {
    const double a = std::fabs(x);
    if (!(a < 22.0)) return a == a ? std::copysign(1.0, x) : x + x;  // NaN passes through
    if (a < 0.625) {
        const double y = x * x;
        const double q =
            ((((y + 1485.0) * y + 315315.0) * y + 18918900.0) * y + 310134825.0) * y + 654729075.0;
        // q minus the numerator polynomial 654729075 + 91891800 y + ... + 55 y^4
        const double d = (((y + 1430.0) * y + 289575.0) * y + 16081065.0) * y + 218243025.0;
        return x - x * y * d / q;
    }
    const double t = expSmallPositive(2.0 * a);
    return std::copysign(1.0 - 2.0 / (t + 1.0), x);
}

}  // namespace jads
