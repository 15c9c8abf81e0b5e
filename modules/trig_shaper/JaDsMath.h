#pragma once
// Sine, cosine, hyperbolic tangent and arcsine of the curves, in plain float and double
// arithmetic that the compiler turns into packed SSE2 code: no branch, no table, no library
// call, so a loop over a block vectorises, and the same operations run on every platform
// (SSE2, no contraction), which makes the curves give the same bits everywhere. The Windows
// C runtime would otherwise take tanh from the system's msvcrt.dll and its own sinf, cosf
// and asinf differ from the Linux ones.
//
// The double functions stay within a unit or two in the last place of a double, far below
// the float rounding their curves end with: a float result differs from the correctly
// rounded one only where the exact value lies that close to a rounding boundary between
// two floats. The float functions, for the curves that call them in float, work on four
// samples a register instead of two and stay within one unit in the last place of a float.
#include <algorithm>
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
inline uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
inline float fromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// |x| and copysign as the compiler's own operations: the Windows headers give fabs as an x87
// instruction in inline assembly, which nothing can vectorise.
inline double abs(double x) { return __builtin_fabs(x); }
inline float abs(float x) { return __builtin_fabsf(x); }
inline double copysign(double x, double sign) { return __builtin_copysign(x, sign); }
inline float copysign(float x, float sign) { return __builtin_copysignf(x, sign); }

// Adding this rounds a double below 2^51 to a whole number, which then sits in the low
// bits of the sum's pattern (two's complement, negative ones too).
constexpr double kShifter = 6755399441055744.0;  // 1.5 * 2^52

// The double reductions below are exact enough while the count of half or quarter turns
// stays below 2^20.
constexpr double kTrigArgLimit = 1.0e6;

// sin x for |x| < kTrigArgLimit: x = h pi + r with |r| <= pi/2 (pi in three parts: the
// first two have 33 bits, so h times them is exact and x - h p1 is exact too), then
// sin x = +-sin r from one odd series, a fit through r^19, with the sign from h: one
// polynomial and no choice between two. Within about two units of a double.
inline double sin(double x) {
    const double invPi = 3.18309886183790671538e-01;
    const double pi_1 = 3.14159265346825122833e+00;
    const double pi_2 = 1.21542010126079319532e-10;
    const double pi_2t = 4.04453249759190126308e-21;
    const double s3 = -1.6666666666666666e-01, s5 = 8.333333333333333e-03,
                 s7 = -1.9841269841269806e-04, s9 = 2.7557319223971256e-06,
                 s11 = -2.5052108382389887e-08, s13 = 1.605904347927675e-10,
                 s15 = -7.647139114646649e-13, s17 = 2.810468581681568e-15,
                 s19 = -8.006048703469621e-18;
    // The sine of |x|, its sign put back at the end, so that -0 gives -0.
    const double a = jads::abs(x);
    const double t = a * invPi + kShifter;
    const double h = t - kShifter;
    const double r = ((a - h * pi_1) - h * pi_2) - h * pi_2t;
    const double z = r * r;
    const double series =
        r + r * z *
                (s3 + z * (s5 + z * (s7 + z * (s9 + z * (s11 + z * (s13 + z * (s15 + z * (s17 + z * s19))))))));
    const uint64_t sign = bitsOf(x) & (uint64_t(1) << 63);
    return fromBits((bitsOf(series) ^ ((bitsOf(t) & 1u) << 63)) ^ sign);
}

// sin x, or cos x when cosine is set, for |x| < kTrigArgLimit, to float accuracy with room
// to spare (less than 2^-43 relative) for the float curves' samples past the float
// reduction's range: x = h pi + r as in sin, h whole for the sine and one half off for the
// cosine (2h times the parts of pi is still exact), then sin x = +-sin r and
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
    const double a = cosine ? x : jads::abs(x);  // as in sin; the cosine is even
    const double t = (cosine ? a * invPi - 0.5 : a * invPi) + kShifter;
    const double m = t - kShifter;
    const double h = cosine ? m + 0.5 : m;
    const double r = ((a - h * pi_1) - h * pi_2) - h * pi_2t;
    const double z = r * r;
    const double series =
        r + r * z * (s3 + z * (s5 + z * (s7 + z * (s9 + z * (s11 + z * (s13 + z * (s15 + z * s17)))))));
    // sin(r + m pi) = (-1)^m sin r; cos(r + (m + 1/2) pi) = -(-1)^m sin r.
    const uint64_t odd = (bitsOf(t) + (cosine ? 1u : 0u)) & 1u;
    const uint64_t sign = cosine ? 0u : bitsOf(x) & (uint64_t(1) << 63);
    return fromBits((bitsOf(series) ^ (odd << 63)) ^ sign);
}

// The float version of the shifter: rounds a float below 2^22 to a whole number.
constexpr float kShifterF = 12582912.0f;  // 1.5 * 2^23

// The float reduction below holds while |x| < kTrigArgLimitF (a quadrant count below 2^10).
constexpr float kTrigArgLimitF = 1600.0f;

// s + e = a + b exactly (Dekker's fast two-sum) where a's exponent is at least b's, and at
// every step the float functions below use it (checked over every float of their ranges).
inline void twoSum(float a, float b, float& s, float& e) {
    s = a + b;
    e = b - (s - a);
}

// sin x, or cos x when cosine is set, for |x| < kTrigArgLimitF, all in float so that four
// samples share a register, within one unit in the last place of a float. x = n pi/2 + r
// with |r| <= pi/4 held as hi + lo: pi/2 in four parts, the first three of 14 bits so that
// n times them is exact (x - n p1 is exact too, and the next two steps keep their
// rounding errors); the last part carries pi/2 to 2^-68, which keeps even the float
// closest to a multiple of pi/2 in this range (|r| near 2^-28) accurate. Then the sine or
// cosine polynomial of r chosen by n mod 4 (the sine's Taylor terms, a fit for the cosine),
// each taking lo in to first order.
template <bool cosine>
inline float sinCosF(float x) {
    const float invPio2 = 0.636619772f;
    const float pio2_1 = 1.5706787109375f;           // 0x1.9218p+0
    const float pio2_2 = 1.1761486530303955e-04f;    // 0x1.ed5p-14
    const float pio2_3 = 9.920313459588215e-10f;     // 0x1.10bp-30
    const float pio2_4 = 6.223371969669989e-14f;     // the rest, rounded
    const float s1 = -1.66666672e-01f, s2 = 8.33333377e-03f, s3 = -1.98412701e-04f,
                s4 = 2.75573188e-06f;
    const float c1 = 4.16666642e-02f, c2 = -1.38883025e-03f, c3 = 2.45478168e-05f;

    const float a = cosine ? x : jads::abs(x);  // as in sin; the cosine is even
    const float t = a * invPio2 + kShifterF;
    const float n = t - kShifterF;
    const float r1 = a - n * pio2_1;
    float h1, e1, hi, e2;
    twoSum(r1, -(n * pio2_2), h1, e1);
    twoSum(h1, -(n * pio2_3), hi, e2);
    const float lo = (e1 + e2) - n * pio2_4;
    const float z = hi * hi;

    const float hz = 0.5f * z;
    const float w = 1.0f - hz;
    // sin(hi + lo) = sin hi + lo cos hi, cos(hi + lo) = cos hi - lo sin hi, to first order.
    const float sinR = hi + (lo * w + hi * z * (s1 + z * (s2 + z * (s3 + z * s4))));
    const float cosR =
        w + (((1.0f - w) - hz) + (z * z * (c1 + z * (c2 + z * c3)) - hi * lo));

    const uint32_t q = bitsOf(t) + (cosine ? 1u : 0u);
    const uint32_t useCos = uint32_t(0) - (q & 1u);
    const uint32_t pick = (bitsOf(sinR) & ~useCos) | (bitsOf(cosR) & useCos);
    const uint32_t sign = cosine ? 0u : bitsOf(x) & 0x80000000u;
    return fromBits((pick ^ ((q & 2u) << 30)) ^ sign);
}

// tanh x: near zero the convergent of Lambert's continued fraction
// x / (1 + x^2 / (3 + x^2 / (5 + ... + x^2 / 19))), a ratio of two polynomials in x^2 with
// whole coefficients (exact in a double, all terms positive), written as x minus a small
// correction so that x itself comes out wherever the correction is below half a unit;
// it has converged to double precision for |x| < 1, and rounds better there than the
// exponential side. Beyond that
// 1 - 2 / (e^(2|x|) + 1). Both sides take the
// form a - b / c, so the side is chosen before the one division, and e^(2|x|) is left as
// a ratio too: no branch, one division.
//
// In two steps, so that a loop can run them apart (see shapeTanh): the reduction of 2|x| and
// the near side's polynomials, then the exponential side's series and the division.
struct TanhHead {
    double r, t, q, xyd;
};
inline TanhHead tanhHead(double x) {
    const double y = x * x;
    const double q =
        ((((y + 1485.0) * y + 315315.0) * y + 18918900.0) * y + 310134825.0) * y + 654729075.0;
    // q minus the numerator polynomial 654729075 + 91891800 y + ... + 55 y^4
    const double d = (((y + 1430.0) * y + 289575.0) * y + 16081065.0) * y + 218243025.0;

    // e^(2|x|) = 2^k e^r, 2|x| = k ln2 + r with |r| <= ln2/2, and e^r = 1 + 2r / (2 - c) from
    // the classic rational form, so that 2 / (e^(2|x|) + 1) = 2 (2 - c) / (2^k (2 - c + 2r) + 2 - c).
    const double ln2Hi = 6.93147180369123816490e-01;  // ln 2, trailing bits zero: k ln2Hi is exact
    const double ln2Lo = 1.90821492927058770002e-10;
    const double invLn2 = 1.44269504088896338700e+00;
    // Past 22, where tanh is 1 to double precision, e^44 gives that 1 as well.
    const double twoA = std::min(2.0 * jads::abs(x), 44.0);
    const double t = twoA * invLn2 + kShifter;
    const double k = t - kShifter;
    const double r = (twoA - k * ln2Hi) - k * ln2Lo;
    return {r, t, q, x * y * d};
}
inline double tanhTail(double x, const TanhHead& h) {
    const double p1 = 1.66666666666666019037e-01, p2 = -2.77777777770155933842e-03,
                 p3 = 6.61375632143793436117e-05, p4 = -1.65339022054652515390e-06,
                 p5 = 4.13813679705723846039e-08;
    const double a = jads::abs(x);
    const double r = h.r;
    const double rr = r * r;
    const double c = r - rr * (p1 + rr * (p2 + rr * (p3 + rr * (p4 + rr * p5))));
    const double den = 2.0 - c;
    const double scale = fromBits((bitsOf(h.t) + 1023u) << 52);

    // Every operation runs unconditionally, only values are chosen: that is what lets the
    // compiler keep the loop free of branches.
    const bool nearZero = a < 1.0;
    const double one = jads::copysign(1.0, x);
    const double ahead = nearZero ? x : one;
    const double num = nearZero ? h.xyd : 2.0 * one * den;
    const double below = nearZero ? h.q : scale * (den + 2.0 * r) + den;
    const double result = ahead - num / below;
    // tanh x is x itself below 2^-27 (and -0 stays -0); NaN passes through as well.
    return !(a >= 0x1p-27) ? x : result;
}
inline double tanh(double x) {
    return tanhTail(x, tanhHead(x));
}

// sinCosF<false>(x) for |x| < kSmallAngleF, where the quarter-turn count is 0 and the
// reduction changes nothing: the same operations on the same values, so the same bits.
constexpr float kSmallAngleF = 0.78f;
inline float sinSmallF(float x) {
    const float s1 = -1.66666672e-01f, s2 = 8.33333377e-03f, s3 = -1.98412701e-04f,
                s4 = 2.75573188e-06f;
    const float a = jads::abs(x);
    const float z = a * a;
    const float sinA = a + a * z * (s1 + z * (s2 + z * (s3 + z * s4)));
    return fromBits(bitsOf(sinA) ^ (bitsOf(x) & 0x80000000u));
}

// The arcsine's fit: asin x = x + x z R(z), z = x^2, for |x| <= 1/2.
constexpr float kAsinR[6] = {1.66666657e-01f, 7.50009418e-02f, 4.45994027e-02f,
                             3.11006624e-02f, 1.71492379e-02f, 3.36908475e-02f};

// asin x for |x| <= 1 (not a number beyond) in float, four samples to a register, within
// one unit in the last place of a float: up to 1/2 the odd series x + x z R(z), z = x^2,
// R a polynomial fit; above, pi/2 - 2 asin(u), u = sqrt((1 - |x|) / 2), with the same fit.
// There the cancellation would show every rounding of u, so the square root's own error is
// recovered (u^2 exactly, by splitting u into halves) and pi/2 - 2u is summed exactly.
inline float asinF(float x) {
    const float pio2Hi = 1.57079637e+00f;   // pi/2 rounded up to a float
    const float pio2Lo = -4.37113883e-08f;  // pi/2 - pio2Hi
    const float r0 = kAsinR[0], r1 = kAsinR[1], r2 = kAsinR[2], r3 = kAsinR[3], r4 = kAsinR[4],
                r5 = kAsinR[5];
    const float a = jads::abs(x);
    const bool low = a <= 0.5f;
    const float zHigh = (1.0f - a) * 0.5f;
    const float u = std::sqrt(zHigh);  // unconditional, as in tanh
    const float split = u * 4097.0f;
    const float uHi = split - (split - u);
    const float uLow = u - uHi;
    const float rest = ((zHigh - uHi * uHi) - 2.0f * uHi * uLow) - uLow * uLow;  // zHigh - u^2
    // u = 0 only at |x| = 1, where there is no rounding to recover.
    const float uLo = u > 0.0f ? rest / (u + u) : 0.0f;

    const float z = low ? a * a : zHigh;
    const float v = low ? a : u;
    const float corr = v * z * (r0 + z * (r1 + z * (r2 + z * (r3 + z * (r4 + z * r5)))));
    float h, e;
    twoSum(pio2Hi, -2.0f * u, h, e);
    const float high = h + ((e + pio2Lo) - 2.0f * (uLo + corr));
    return jads::copysign(low ? v + corr : high, x);
}

// asinF(x) for |x| <= 1/2: its lower piece alone, the same operations on the same values.
inline float asinSmallF(float x) {
    const float a = jads::abs(x);
    const float z = a * a;
    const float corr =
        a * z *
        (kAsinR[0] + z * (kAsinR[1] + z * (kAsinR[2] + z * (kAsinR[3] + z * (kAsinR[4] + z * kAsinR[5])))));
    return jads::copysign(a + corr, x);
}

}  // namespace jads
