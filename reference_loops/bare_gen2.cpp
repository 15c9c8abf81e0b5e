// Bare loops of the generation-2 modules: each routine's arithmetic over plain buffers,
// with no framework, no pins and no host callback, on the plug-ins' instruction set
// (on_path.h).
#include <emmintrin.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "BalanceLaws.h"
#include "QuantizerSimd.h"
#include "QuantizerWide.h"
#include "on_path.h"
#include "rig.h"

namespace cmp {
namespace {

template <class Loop>
std::unique_ptr<Rig> rig(Loop loop, const float* out, float* fresh = nullptr) {
    return pathRig(std::move(loop), out, fresh);
}
// Around a routine already chosen for the path.
template <class Loop>
std::unique_ptr<Rig> plainRig(Loop loop, const float* out) {
    return std::make_unique<LoopRig<Loop>>(std::move(loop), out);
}

}  // namespace

// Attack -0.4 (0.615 ms) and the release value at 44100 Hz, as the host rig sets them.
MakeRig Bare::peakFollower(float releaseValue) {
    return [releaseValue](int32_t block) {
        struct State {
            std::vector<float> in, out;
            float attack = -0.4f, release = 0.0f, attackCache = -999.0f, releaseCache = -999.0f;
            float ag = 1, af = 0, rg = 1, rf = 0, env = 0;
        };
        auto s = std::make_shared<State>();
        s->in = noise(block, 1);
        s->out.assign(size_t(block), 0.0f);
        s->release = releaseValue;
        auto coefficient = [](float v, float& g, float& f) {
            const float t = std::exp2(v * 10.0f - 6.6666665f);
            const float k = std::exp2(float(-1.0 / (44100.0f * t)) * 1.442695f);
            g = 1.0f - k;
            f = -k;
        };
        return rig(
            [s, coefficient] {
                State& st = *s;
                if (st.attack != st.attackCache)
                    coefficient(st.attackCache = st.attack, st.ag, st.af);
                if (st.release != st.releaseCache)
                    coefficient(st.releaseCache = st.release, st.rg, st.rf);
                float env = st.env;
                const int32_t n = int32_t(st.in.size());
                for (int32_t i = 0; i < n; ++i) {
                    const float a = std::fabs(st.in[size_t(i)]);
                    env = a > env ? st.ag * a - st.af * env : st.rg * a - st.rf * env;
                    if (std::fabs(env) < 1.17549435e-38f) env = 0.0f;
                    st.out[size_t(i)] = env;
                }
                st.env = env;
            },
            s->out.data(), s->in.data());
    };
}

// Step 0.1 throughout. The routines' arithmetic four samples at a time, the module's own
// (modules/quantizer/QuantizerSimd.h): rounding to the nearest whole number, ties to even,
// by the integer conversion, quotients it cannot hold kept as they are; at sample rate also
// the replacement of steps that are not positive and the input given back where the
// reciprocal is not finite.
namespace {

struct QuantizerBuffers {
    explicit QuantizerBuffers(int32_t block)
        : in(noise(block, 1)), step(size_t(block), 0.1f), out(size_t(block), 0.0f) {}
    std::vector<float> in, step, out;
};

}  // namespace

namespace {

// The module's loops for four, eight and sixteen lanes (Quantizer.cpp): the SSE2 routine's
// on SSE2, its eight- and sixteen-lane ones on AVX2 and AVX-512. Blocks are whole numbers
// of sixteen samples here.
void blockRate4(const float* x, float* y, float st, int32_t n) {
    const __m128 sv = _mm_set1_ps(st), rv = _mm_set1_ps(1.0f / st);
    for (int32_t i = 0; i + 4 <= n; i += 4)
        _mm_storeu_ps(y + i, quantizer::Quantise4(_mm_loadu_ps(x + i), sv, rv));
}
QN_ISA_AVX2 void blockRate8(const float* x, float* y, float st, int32_t n) {
    const __m256 sv = _mm256_set1_ps(st), rv = _mm256_set1_ps(1.0f / st);
    for (int32_t i = 0; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, quantizer::Quantise8(_mm256_loadu_ps(x + i), sv, rv));
}
QN_ISA_AVX512 void blockRate16(const float* x, float* y, float st, int32_t n) {
    const __m512 sv = _mm512_set1_ps(st), rv = _mm512_set1_ps(1.0f / st);
    for (int32_t i = 0; i + 16 <= n; i += 16)
        _mm512_storeu_ps(y + i, quantizer::Quantise16(_mm512_loadu_ps(x + i), sv, rv));
}

void sampleRate4(const float* x, const float* step, float* y, int32_t n) {
    __m128 r;
    for (int32_t i = 0; i + 4 <= n; i += 4)
        _mm_storeu_ps(y + i, quantizer::QuantiseByStep4(_mm_loadu_ps(x + i), _mm_loadu_ps(step + i), r));
}
QN_ISA_AVX2 void sampleRate8(const float* x, const float* step, float* y, int32_t n) {
    for (int32_t i = 0; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, quantizer::QuantiseByStep8(_mm256_loadu_ps(x + i), _mm256_loadu_ps(step + i)));
}
QN_ISA_AVX512 void sampleRate16(const float* x, const float* step, float* y, int32_t n) {
    for (int32_t i = 0; i + 16 <= n; i += 16)
        _mm512_storeu_ps(y + i, quantizer::QuantiseByStep16(_mm512_loadu_ps(x + i), _mm512_loadu_ps(step + i)));
}

// The floors: at block rate the two products and the rounding, at sample rate the division.
void blockRateFloor4(const float* x, float* y, float st, int32_t n) {
    const __m128 sv = _mm_set1_ps(st), rv = _mm_set1_ps(1.0f / st);
    for (int32_t i = 0; i + 4 <= n; i += 4) {
        const __m128i q = _mm_cvtps_epi32(_mm_mul_ps(rv, _mm_loadu_ps(x + i)));
        _mm_storeu_ps(y + i, _mm_mul_ps(_mm_cvtepi32_ps(q), sv));
    }
}
QN_ISA_AVX2 void blockRateFloor8(const float* x, float* y, float st, int32_t n) {
    const __m256 sv = _mm256_set1_ps(st), rv = _mm256_set1_ps(1.0f / st);
    for (int32_t i = 0; i + 8 <= n; i += 8) {
        const __m256i q = _mm256_cvtps_epi32(_mm256_mul_ps(rv, _mm256_loadu_ps(x + i)));
        _mm256_storeu_ps(y + i, _mm256_mul_ps(_mm256_cvtepi32_ps(q), sv));
    }
}
QN_ISA_AVX512 void blockRateFloor16(const float* x, float* y, float st, int32_t n) {
    const __mmask16 all = __mmask16(0xffff);
    const __m512 sv = _mm512_set1_ps(st), rv = _mm512_set1_ps(1.0f / st);
    for (int32_t i = 0; i + 16 <= n; i += 16) {
        const __m512i q = _mm512_maskz_cvtps_epi32(all, _mm512_mul_ps(rv, _mm512_loadu_ps(x + i)));
        _mm512_storeu_ps(y + i, _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(all, q), sv));
    }
}

void sampleRateFloor4(const float* step, float* y, int32_t n) {
    for (int32_t i = 0; i + 4 <= n; i += 4)
        _mm_storeu_ps(y + i, _mm_div_ps(_mm_set1_ps(1.0f), _mm_loadu_ps(step + i)));
}
QN_ISA_AVX2 void sampleRateFloor8(const float* step, float* y, int32_t n) {
    for (int32_t i = 0; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_loadu_ps(step + i)));
}
QN_ISA_AVX512 void sampleRateFloor16(const float* step, float* y, int32_t n) {
    for (int32_t i = 0; i + 16 <= n; i += 16)
        _mm512_storeu_ps(y + i, _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_loadu_ps(step + i)));
}

}  // namespace

MakeRig Bare::quantizer(bool blockRate) {
    return [blockRate](int32_t block) -> std::unique_ptr<Rig> {
        auto s = std::make_shared<QuantizerBuffers>(block);
        const float* out = s->out.data();
        if (blockRate) {
            const auto loop = onSuitePath(&blockRate4, &blockRate8, &blockRate16);
            return plainRig(
                [s, block, loop] {
                    const float st = s->step[0] > 0.0f ? s->step[0] : 9.9999997e-10f;
                    loop(s->in.data(), s->out.data(), st, block);
                },
                out);
        }
        const auto loop = onSuitePath(&sampleRate4, &sampleRate8, &sampleRate16);
        return plainRig(
            [s, block, loop] { loop(s->in.data(), s->step.data(), s->out.data(), block); }, out);
    };
}

MakeRig Bare::quantizerFloor(bool blockRate) {
    return [blockRate](int32_t block) -> std::unique_ptr<Rig> {
        auto s = std::make_shared<QuantizerBuffers>(block);
        const float* out = s->out.data();
        if (blockRate) {
            const auto loop = onSuitePath(&blockRateFloor4, &blockRateFloor8, &blockRateFloor16);
            return plainRig(
                [s, block, loop] { loop(s->in.data(), s->out.data(), s->step[0], block); }, out);
        }
        const auto loop = onSuitePath(&sampleRateFloor4, &sampleRateFloor8, &sampleRateFloor16);
        return plainRig(
            [s, block, loop] { loop(s->step.data(), s->out.data(), block); }, out);
    };
}

namespace {

// Volume and balance laws: the module's own (modules/stereo_balance/BalanceLaws.h), the
// side a balance sample acts on chosen by its sign bit, with masks rather than branches, so
// that the loops vectorise like the module's and the comparison shows the framework's cost,
// not a slower loop.
using stereo_balance::BalanceAnalogue1;
using stereo_balance::BalanceAnalogue2;
using stereo_balance::BalanceLinear;
using stereo_balance::VolumeAnalogue;
using stereo_balance::VolumeLinear;

struct StereoBuffers {
    explicit StereoBuffers(int32_t block, float volume, float balance, bool streaming)
        : n(block),
          l(noise(block, 1)),
          r(noise(block, 2)),
          v(size_t(block), volume),
          b(size_t(block), balance),
          outL(size_t(block)),
          outR(size_t(block)) {
        if (streaming) {
            const auto nv = noise(block, 3), nb = noise(block, 4);
            for (int32_t i = 0; i < block; ++i) {
                v[size_t(i)] += 0.25f * nv[size_t(i)];
                b[size_t(i)] += 0.25f * nb[size_t(i)];
            }
        }
    }
    int32_t n;
    std::vector<float> l, r, v, b, outL, outR;
};

// routine: 0 copy, 1 volume, 2 balance, 3 width; Balance: balance law; Volume: volume law.
template <int routine, class Balance, class Volume, bool streaming>
void stereoLoop(StereoBuffers& s) {
    const float *l = s.l.data(), *r = s.r.data(), *v = s.v.data(), *b = s.b.data();
    float *a = s.outL.data(), *c = s.outR.data();
    const int32_t n = s.n;
    if (routine == 0) {
        std::memcpy(a, l, sizeof(float) * size_t(n));
        std::memcpy(c, r, sizeof(float) * size_t(n));
    } else if (routine == 1) {
        for (int32_t i = 0; i < n; ++i) {
            const float g = Volume::Gain(v[streaming ? i : 0]);
            a[i] = g * l[i];
            c[i] = g * r[i];
        }
    } else if (routine == 2) {
        if (streaming) {
            for (int32_t i = 0; i < n; ++i) {
                float gl, gr;
                Balance::Gains(b[i], gl, gr);
                const float g = Volume::Gain(v[i]);
                a[i] = l[i] * g * gl;
                c[i] = r[i] * g * gr;
            }
        } else {
            float gl, gr;
            Balance::Gains(b[0], gl, gr);
            const float g = Volume::Gain(v[0]);
            gl *= g;
            gr *= g;
            for (int32_t i = 0; i < n; ++i) {
                a[i] = l[i] * gl;
                c[i] = r[i] * gr;
            }
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            const int32_t j = streaming ? i : 0;
            const float L = l[i], R = r[i];
            const float w = std::fabs(b[j]), k = 1.0f - 2.0f * w;
            const float h = (0.5f + w) * Volume::Gain(v[j]);
            a[i] = h * (L + k * R);
            c[i] = h * (R + k * L);
        }
    }
}

using StereoLoop = void (*)(StereoBuffers&);
// Indexed by the module's routine order: copy, volumeLin, volumeAna, linearLin, linearAna,
// analogue1Lin, analogue1Ana, analogue2Lin, analogue2Ana, widthLin, widthAna.
template <bool streaming>
constexpr StereoLoop kStereo[] = {
    stereoLoop<0, BalanceLinear, VolumeLinear, streaming>,
    stereoLoop<1, BalanceLinear, VolumeLinear, streaming>,
    stereoLoop<1, BalanceLinear, VolumeAnalogue, streaming>,
    stereoLoop<2, BalanceLinear, VolumeLinear, streaming>,
    stereoLoop<2, BalanceLinear, VolumeAnalogue, streaming>,
    stereoLoop<2, BalanceAnalogue1, VolumeLinear, streaming>,
    stereoLoop<2, BalanceAnalogue1, VolumeAnalogue, streaming>,
    stereoLoop<2, BalanceAnalogue2, VolumeLinear, streaming>,
    stereoLoop<2, BalanceAnalogue2, VolumeAnalogue, streaming>,
    stereoLoop<3, BalanceLinear, VolumeLinear, streaming>,
    stereoLoop<3, BalanceLinear, VolumeAnalogue, streaming>};

template <bool streaming, size_t... routine>
StereoLoop stereoOnPath(int r, std::index_sequence<routine...>) {
    static const StereoLoop loops[] = {OnPath<kStereo<streaming>[routine]>::pick()...};
    return loops[r];
}
template <bool streaming>
StereoLoop stereoOnPath(int r) {
    return stereoOnPath<streaming>(r, std::make_index_sequence<sizeof kStereo<streaming> / sizeof kStereo<streaming>[0]>());
}

}  // namespace

MakeRig Bare::stereoBalance(int routine, bool streaming) {
    return [routine, streaming](int32_t block) {
        const float volume = routine == 0 ? 1.0f : 0.5f;
        const float balance = routine <= 2 ? 0.0f : 0.2f;
        auto s = std::make_shared<StereoBuffers>(block, volume, balance, streaming);
        const StereoLoop loop = streaming ? stereoOnPath<true>(routine) : stereoOnPath<false>(routine);
        return plainRig([s, loop] { loop(*s); }, s->outL.data());
    };
}

namespace {

// The pitch shifter's loop: delay line of 65536 + 1, two taps W apart, crossfade law of
// the system, 7 semitones up over a 60 ms window at 44100 Hz, no pre-delay.
struct ShifterState {
    explicit ShifterState(int32_t block)
        : in(noise(block, 1)), out(size_t(block)), line(65537, 0.0f) {}
    std::vector<float> in, out, line;
    int32_t writeIndex = 0, W = 1323, P = 0;
    double phase = 0.0, increment = -(std::pow(2.0, 7.0 / 12.0) - 1.0) / 1323.0;
};

template <int system>
inline void gains(double e, double d, double& g1, double& g2) {
    if (system == 1) {
        const double e2 = e * e;
        g1 = 1.0 - e2 * e2;
        g2 = e;
    } else if (system == 2) {
        const double e2 = e * e, e4 = e2 * e2, e8 = e4 * e4;
        g1 = 1.0 - e8 * e8;
        g2 = e4;
    } else if (system == 3) {
        g1 = 1.0 - e * e;
        g2 = 1.0 - d * d;
    } else {
        const double e2 = e * e, e4 = e2 * e2, e8 = e4 * e4, e16 = e8 * e8;
        g1 = 1.0 - e16 * e16;
        g2 = e8;
    }
}

template <int system, bool high>
void shifterLoop(ShifterState& s) {
    float* line = s.line.data();
    const int32_t n = int32_t(s.in.size());
    for (int32_t i = 0; i < n; ++i) {
        if (--s.writeIndex < 0) {
            line[65536] = line[0];
            s.writeIndex = 65535;
        }
        line[s.writeIndex] = s.in[size_t(i)];
        const double d = s.phase - std::floor(s.phase);
        const double x = d * s.W;
        const int32_t j = int32_t(std::floor(x));
        const double f = x - j;
        const int32_t i1 = (j + s.P + s.writeIndex) & 0xFFFF, i2 = (i1 + s.W) & 0xFFFF;
        double s1 = line[i1], s2 = line[i2];
        if (high) {
            s1 += f * (line[i1 + 1] - s1);
            s2 += f * (line[i2 + 1] - s2);
        }
        double g1, g2;
        gains<system>(1.0 - d, d, g1, g2);
        s.out[size_t(i)] = float(s2 * g2 + s1 * g1);
        s.phase += s.increment;
    }
    s.phase -= std::floor(s.phase);
}

using ShifterLoop = void (*)(ShifterState&);
constexpr ShifterLoop kShifter[2][4] = {
    {shifterLoop<1, false>, shifterLoop<2, false>, shifterLoop<3, false>, shifterLoop<4, false>},
    {shifterLoop<1, true>, shifterLoop<2, true>, shifterLoop<3, true>, shifterLoop<4, true>}};

ShifterLoop shifterOnPath(int system, bool high) {
    static const ShifterLoop loops[2][4] = {
        {OnPath<kShifter[0][0]>::pick(), OnPath<kShifter[0][1]>::pick(), OnPath<kShifter[0][2]>::pick(),
         OnPath<kShifter[0][3]>::pick()},
        {OnPath<kShifter[1][0]>::pick(), OnPath<kShifter[1][1]>::pick(), OnPath<kShifter[1][2]>::pick(),
         OnPath<kShifter[1][3]>::pick()}};
    return loops[high ? 1 : 0][system - 1];
}

}  // namespace

MakeRig Bare::pitchShifter(int system, bool high) {
    return [system, high](int32_t block) {
        auto s = std::make_shared<ShifterState>(block);
        const ShifterLoop loop = shifterOnPath(system, high);
        return plainRig([s, loop] { loop(*s); }, s->out.data());
    };
}

}  // namespace cmp
