#pragma once
// Sine, cosine, hyperbolic tangent and arcsine of the curves, in plain double arithmetic
// that the compiler turns into packed SSE2 code: no branch, no table, no library call, so
// a loop over a block vectorises, and the same operations run on every platform (SSE2,
// no contraction), which makes the curves give the same bits everywhere. The Windows C
// runtime would otherwise take tanh from the system's msvcrt.dll and its own sinf, cosf and
// asinf differ from the Linux ones.
//
// Each function stays within a unit or two in the last place of a double (the sine and
// cosine of the float curves within 2^-43 relative), far below the float rounding every
// curve ends with: a float result differs from the correctly rounded one only where the
// exact value lies that close to a rounding boundary between two floats.
#include <cmath>
#include <cstdint>
#include <cstring>

namespace jads {

inline uint64_t bitsOf(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}
inline double fromBits(uint64_t u) {
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// |x| and copysign as the compiler's own operations: the Windows headers give fabs as an x87
// instruction in inline assembly, which nothing can vectorise.
inline double abs(double x) { return __builtin_fabs(x); }
inline float abs(float x) { return __builtin_fabsf(x); }
inline double copysign(double x, double sign) { return __builtin_copysign(x, sign); }

// Adding this rounds a double below 2^51 to a whole number, which then sits in the low
// bits of the sum's pattern (two's complement, negative ones too).
constexpr double kShifter = 6755399441055744.0;  // 1.5 * 2^52

// The argument reduction below is exact enough while the quadrant count stays below 2^20.
constexpr double kTrigArgLimit = 1.0e6;

// sin x, or cos x when cosine is set, for |x| < kTrigArgLimit. x = n pi/2 + r with
// |r| <= pi/4 (pi/2 in three parts: the first two have 33 bits, so n times them is exact
// and x - n p1 is exact too); then the sine or cosine polynomial of r chosen by n mod 4.
template <bool cosine>
inline double sinCos(double x) {
    const double invPio2 = 6.36619772367581382433e-01;
    const double pio2_1 = 1.57079632673412561417e+00;
    const double pio2_2 = 6.07710050630396597660e-11;
    const double pio2_2t = 2.02226624879595063154e-21;
    const double s1 = -1.66666666666666324348e-01, s2 = 8.33333333332248946124e-03,
                 s3 = -1.98412698298579493134e-04, s4 = 2.75573137070700676789e-06,
                 s5 = -2.50507602534068634195e-08, s6 = 1.58969099521155010221e-10;
    const double c1 = 4.16666666666666019037e-02, c2 = -1.38888888888741095749e-03,
                 c3 = 2.48015872894767294178e-05, c4 = -2.75573143513906633035e-07,
                 c5 = 2.08757232129817482790e-09, c6 = -1.13596475577881948265e-11;

    const double t = x * invPio2 + kShifter;
    const double n = t - kShifter;
    const double r = ((x - n * pio2_1) - n * pio2_2) - n * pio2_2t;
    const double z = r * r;

    const double sinR = r + r * z * (s1 + z * (s2 + z * (s3 + z * (s4 + z * (s5 + z * s6)))));
    // 1 - z/2 with the rounding of the subtraction put back.
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    const double cosR =
        w + (((1.0 - w) - hz) + z * z * (c1 + z * (c2 + z * (c3 + z * (c4 + z * (c5 + z * c6))))));

    // cos x = sin(x + pi/2): one quadrant on.
    const uint64_t q = bitsOf(t) + (cosine ? 1u : 0u);
    const uint64_t useCos = uint64_t(0) - (q & 1u);
    const uint64_t pick = (bitsOf(sinR) & ~useCos) | (bitsOf(cosR) & useCos);
    return fromBits(pick ^ ((q & 2u) << 62));
}

// sin x, or cos x when cosine is set, for |x| < kTrigArgLimit, to float accuracy with room
// to spare (less than 2^-43 relative) for the float curves, in fewer steps: x = h pi + r
// with |r| <= pi/2, h whole for the sine and one half off for the cosine (pi in the same
// three parts, doubled: 2h times them is still exact), then sin x = +-sin r and
// cos x = -+sin r from one odd series, Taylor's terms up to r^17, with the sign from h.
template <bool cosine>
inline double sinCosForFloat(double x) {
    const double invPi = 3.18309886183790671538e-01;
    const double pi_1 = 3.14159265346825122833e+00;
    const double pi_2 = 1.21542010126079319532e-10;
    const double pi_2t = 4.04453249759190126308e-21;
    const double s3 = -1.6666666666666666e-01, s5 = 8.333333333333333e-03,
                 s7 = -1.984126984126984e-04, s9 = 2.7557319223985893e-06,
                 s11 = -2.505210838544172e-08, s13 = 1.6059043836821613e-10,
                 s15 = -7.647163731819816e-13, s17 = 2.8114572543455206e-15;
    // The cosine's half turns are m + 1/2 with m whole, m from x/pi - 1/2.
    const double t = (cosine ? x * invPi - 0.5 : x * invPi) + kShifter;
    const double m = t - kShifter;
    const double h = cosine ? m + 0.5 : m;
    const double r = ((x - h * pi_1) - h * pi_2) - h * pi_2t;
    const double z = r * r;
    const double series =
        r + r * z * (s3 + z * (s5 + z * (s7 + z * (s9 + z * (s11 + z * (s13 + z * (s15 + z * s17)))))));
    // sin(r + m pi) = (-1)^m sin r; cos(r + (m + 1/2) pi) = -(-1)^m sin r.
    const uint64_t odd = (bitsOf(t) + (cosine ? 1u : 0u)) & 1u;
    return fromBits(bitsOf(series) ^ (odd << 63));
}

// e^x for 0 <= x <= 45: x = k ln2 + r with |r| <= ln2/2, e^r from the classic rational
// form 1 + r + r c / (2 - c), then 2^k put straight into the exponent bits.
inline double expSmallPositive(double x) {
    const double ln2Hi = 6.93147180369123816490e-01;  // ln 2, trailing bits zero: k ln2Hi is exact
    const double ln2Lo = 1.90821492927058770002e-10;
    const double invLn2 = 1.44269504088896338700e+00;
    const double p1 = 1.66666666666666019037e-01, p2 = -2.77777777770155933842e-03,
                 p3 = 6.61375632143793436117e-05, p4 = -1.65339022054652515390e-06,
                 p5 = 4.13813679705723846039e-08;
    const double t = x * invLn2 + kShifter;
    const double k = t - kShifter;
    const double hi = x - k * ln2Hi;
    const double lo = k * ln2Lo;
    const double r = hi - lo;
    const double rr = r * r;
    const double c = r - rr * (p1 + rr * (p2 + rr * (p3 + rr * (p4 + rr * p5))));
    const double y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
    return y * fromBits((bitsOf(t) + 1023u) << 52);
}

// tanh x: near zero the convergent of Lambert's continued fraction
// x / (1 + x^2 / (3 + x^2 / (5 + ... + x^2 / 19))), a ratio of two polynomials in x^2 with
// whole coefficients (exact in a double, all terms positive), written as x minus a small
// correction so that x itself comes out wherever the correction is below half a unit;
// it has converged to double precision for |x| < 0.625. Beyond that
// 1 - 2 / (e^(2|x|) + 1); from 22 on, tanh is 1 to double precision. Both sides are
// computed and one is chosen, so there is no branch. NaN passes through.
inline double tanh(double x) {
    const double a = jads::abs(x);
    const double y = x * x;
    const double q =
        ((((y + 1485.0) * y + 315315.0) * y + 18918900.0) * y + 310134825.0) * y + 654729075.0;
    // q minus the numerator polynomial 654729075 + 91891800 y + ... + 55 y^4
    const double d = (((y + 1430.0) * y + 289575.0) * y + 16081065.0) * y + 218243025.0;
    const double nearZero = x - x * y * d / q;

    // Every operation runs unconditionally, only values are chosen: that is what lets the
    // compiler keep the loop free of branches.
    const bool saturated = !(a < 22.0);
    const double e = expSmallPositive(saturated ? 44.0 : 2.0 * a);
    const double rising = 1.0 - 2.0 / (e + 1.0);
    const double far = jads::copysign(saturated ? 1.0 : rising, x);
    const double result = a < 0.625 ? nearZero : far;
    return x != x ? x : result;
}

// asin x for |x| <= 1 (not a number beyond): up to 1/2 the odd series x + x R(x^2), R a
// rational fit; above, pi/2 - 2 asin(sqrt((1 - |x|) / 2)) with the same fit. Both sides
// are computed and one is chosen.
inline double asin(double x) {
    const double pio2 = 1.57079632679489655800e+00;
    const double p0 = 1.66666666666666657415e-01, p1 = -3.25565818622400915405e-01,
                 p2 = 2.01212532134862925881e-01, p3 = -4.00555345006794114027e-02,
                 p4 = 7.91534994289814532176e-04, p5 = 3.47933107596021167570e-05;
    const double q1 = -2.40339491173441421878e+00, q2 = 2.02094576023350569471e+00,
                 q3 = -6.88283971605453293030e-01, q4 = 7.70381505559019352791e-02;
    const double a = jads::abs(x);
    const bool low = a <= 0.5;
    const double zHigh = (1.0 - a) * 0.5;
    const double root = std::sqrt(zHigh);  // unconditional, as in tanh
    const double z = low ? a * a : zHigh;
    const double u = low ? a : root;
    const double p = z * (p0 + z * (p1 + z * (p2 + z * (p3 + z * (p4 + z * p5)))));
    const double qq = 1.0 + z * (q1 + z * (q2 + z * (q3 + z * q4)));
    const double s = u + u * (p / qq);
    return jads::copysign(low ? s : pio2 - 2.0 * s, x);
}

}  // namespace jads
