// The copy kernel and the bare loops of the generation-3 modules: the arithmetic of each
// routine over plain buffers, with no framework, no pins and no host around it.
#include <cmath>
#include <cstring>

#include "rig.h"
#include "trig_curve.h"
#include "waveshaper_curve.h"

namespace cmp {

// Runs a 32-bit linear congruential generator that wraps modulo 2^32, so a seed gives the same
// samples in every run and a shorter block is a prefix of a longer one. A count of zero or less
// gives an empty vector.
std::vector<float> noise(int32_t count, uint32_t seed) {
    std::vector<float> v(size_t(count > 0 ? count : 0));
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits, 0 to 16777215, are shifted to be centred on zero and scaled into [-1,
        // 1): 0 gives -1.0 and 16777215 gives 8388607/8388608. Every such value fits a float
        // exactly.
        x = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
    }
    return v;
}

// High for 8 samples in every 97, starting at sample 0: a block of 256 has rising edges at 0, 97
// and 194.
std::vector<float> gatePulses(int32_t count) {
    std::vector<float> v(size_t(count > 0 ? count : 0));
    for (size_t i = 0; i < v.size(); ++i) v[i] = i % 97 < 8 ? 1.0f : 0.0f;
    return v;
}

namespace {

// Buffers of one block: inputs filled once, outputs zeroed.
struct Buffers {
    Buffers(int32_t block, int inputs, int outputs) : n(block) {
        // Input i takes seed i + 1, so no two inputs of a block carry the same stream.
        for (int i = 0; i < inputs; ++i) in.push_back(noise(block, uint32_t(i + 1)));
        out.assign(size_t(outputs), std::vector<float>(size_t(block), 0.0f));
    }
    int32_t n;
    std::vector<std::vector<float>> in;
    std::vector<std::vector<float>> out;
};

// The closure shares ownership of the buffers, which keeps the raw output pointer valid as long as
// the loop exists; the output vectors must not be resized afterwards. It is mutable because some
// bodies, such as the ladder's, change the state they capture. At least one output is required,
// since out[0] is what the rig reports.
template <class Body>
std::unique_ptr<Rig> makeLoop(std::shared_ptr<Buffers> b, Body body) {
    const float* out = b->out[0].data();
    auto loop = [b, body]() mutable { body(*b); };
    return std::make_unique<LoopRig<decltype(loop)>>(std::move(loop), out);
}

}  // namespace

MakeRig Bare::copy(int channels) {
    return [channels](int32_t block) {
        auto b = std::make_shared<Buffers>(block, channels, channels);
        return makeLoop(b, [](Buffers& b) {
            for (size_t c = 0; c < b.in.size(); ++c)
                std::memcpy(b.out[c].data(), b.in[c].data(), sizeof(float) * size_t(b.n));
        });
    };
}

MakeRig Bare::waveshaper() {
    return [](int32_t block) {
        auto b = std::make_shared<Buffers>(block, 2, 1);
        // Noise of -1 gives 0.05 and noise just under 1 gives just under 0.85.
        for (auto& a : b->in[1]) a = 0.45f + 0.4f * a;  // shape inside (0, 1)
        return makeLoop(b, [](Buffers& b) {
            const float* x = b.in[0].data();
            const float* a = b.in[1].data();
            float* y = b.out[0].data();
            for (int32_t i = 0; i < b.n; ++i) y[i] = waveshape(x[i], a[i]);
        });
    };
}

// Computes the numerators and denominators during set-up, from the same signal and shape as
// waveshaper(), so that a run holds only one float and one double division per sample.
MakeRig Bare::waveshaperDivisions() {
    return [](int32_t block) {
        struct State {
            std::vector<float> num, den, k, y;
            std::vector<double> N, D;
        };
        auto s = std::make_shared<State>();
        const auto x = noise(block, 1);
        auto a = noise(block, 2);
        for (auto& v : a) v = 0.45f + 0.4f * v;
        for (int32_t i = 0; i < block; ++i) {
            const WaveshaperTerms t = waveshaperTerms(x[size_t(i)], a[size_t(i)]);
            s->num.push_back(t.num);
            s->den.push_back(t.den);
            s->N.push_back(t.N);
            s->D.push_back(t.D);
        }
        s->k.assign(size_t(block), 0.0f);
        s->y.assign(size_t(block), 0.0f);
        auto loop = [s, block] {
            const float* num = s->num.data();
            const float* den = s->den.data();
            const double* N = s->N.data();
            const double* D = s->D.data();
            float* k = s->k.data();
            float* y = s->y.data();
            for (int32_t i = 0; i < block; ++i) {
                k[i] = num[i] / den[i];
                y[i] = float(N[i] / D[i]);
            }
        };
        return std::make_unique<LoopRig<decltype(loop)>>(std::move(loop), s->y.data());
    };
}

MakeRig Bare::ladder(float cutoff, float resonance) {
    return [cutoff, resonance](int32_t block) {
        auto b = std::make_shared<Buffers>(block, 3, 1);
        b->in[1].assign(size_t(block), cutoff);
        b->in[2].assign(size_t(block), resonance);
        struct State {
            float s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
        };
        return makeLoop(b, [st = State{}](Buffers& b) mutable {
            const float* x = b.in[0].data();
            const float* fc = b.in[1].data();
            const float* rs = b.in[2].data();
            float* y = b.out[0].data();
            // The state in locals, as the module keeps it: the stores to y cannot touch them.
            float s0 = st.s0, s1 = st.s1, s2 = st.s2, s3 = st.s3, s4 = st.s4;
            for (int32_t i = 0; i < b.n; ++i) {
                const float f = fc[i], e = 1.0f - f;
                const float p = (f * 0.8f) * e + f;
                const float c = p * 2.0f - 1.0f;
                const float k = ((e * 5.6f * e + (1.0f - e)) * (e * 0.5f) + 1.0f) * rs[i];
                const float in = x[i] - s4 * k;
                const float o1 = s1, o2 = s2, o3 = s3;
                s1 = (in + s0) * p - c * o1;
                s2 = (s1 + o1) * p - c * o2;
                s3 = (o2 + s2) * p - c * o3;
                float v = (s3 + o3) * p - s4 * c;
                v = v - v * v * v * 0.166667f;
                s4 = v;
                s0 = in;
                y[i] = v;
            }
            st.s0 = s0, st.s1 = s1, st.s2 = s2, st.s3 = s3, st.s4 = s4;
        });
    };
}

// Gate pulses, sixteen step inputs of noise, defaults else.
MakeRig Bare::stepper() {
    return [](int32_t block) {
        auto b = std::make_shared<Buffers>(block, 17, 1);
        b->in[0] = gatePulses(block);
        struct State {
            bool gateHigh = false;
            // Starts on the last step, so the first rising edge wraps to step 0.
            int step = 15;
        };
        return makeLoop(b, [st = State{}](Buffers& b) mutable {
            const float* gate = b.in[0].data();
            float* y = b.out[0].data();
            // The step carries over between blocks but the held value does not: it restarts from
            // sample 0 of the current step's input.
            float value = b.in[1 + st.step][0];
            for (int32_t i = 0; i < b.n; ++i) {
                const bool high = gate[i] > 0.0f;
                // Only a rising edge advances. gateHigh outlives the block, so a pulse running
                // across a block boundary counts once.
                if (high && !st.gateHigh) {
                    // Rounds to the nearest whole number of steps: 1.6 * 10 + 0.5 = 16.5, cut to
                    // 16.
                    const int n = int(double(1.6f) * 10.0 + 0.5);
                    // The second test keeps 1 + step within the sixteen step inputs whatever n is.
                    if (++st.step >= n || st.step >= 16) st.step = 0;
                    // Samples the step's input at the edge and holds it until the next one.
                    value = b.in[1 + st.step][i];
                }
                st.gateHigh = high;
                y[i] = value;
            }
        });
    };
}

namespace {

// The mode is a template argument, so each instance passes trigCurve a constant and the choice of
// curve can be settled at compile time.
template <int mode>
void trigLoop(const float* x, float* y, int32_t n) {
    for (int32_t i = 0; i < n; ++i) y[i] = trigCurve(mode, x[i]);
}

using TrigLoop = void (*)(const float*, float*, int32_t);
// The position is the mode, so the order must stay 0 to 12; callers index it without a range
// check.
constexpr TrigLoop kTrigLoops[] = {trigLoop<0>, trigLoop<1>, trigLoop<2>,  trigLoop<3>, trigLoop<4>,
                                   trigLoop<5>, trigLoop<6>, trigLoop<7>,  trigLoop<8>, trigLoop<9>,
                                   trigLoop<10>, trigLoop<11>, trigLoop<12>};

}  // namespace

MakeRig Bare::trig(int mode) {
    // An empty result makes the benchmark's module() leave out the bare row and its ratio.
    if (mode != 0 && mode != 6) return nullptr;
    return [mode](int32_t block) {
        auto b = std::make_shared<Buffers>(block, 1, 1);
        const TrigLoop loop = kTrigLoops[mode];
        return makeLoop(b, [loop](Buffers& b) { loop(b.in[0].data(), b.out[0].data(), b.n); });
    };
}

namespace {

// The exponent as the loop cannot know it, so that pow is called rather than folded to x * x.
volatile double gTwo = 2.0;

// The fold (mode 0) and the square law (mode 6) one sample at a time, the power function
// called for real: compiled, their bare loops above call no library function and run on
// packed registers, so they are not what a scalar C-library loop costs. The other curves'
// loops above call the C library a sample at a time already.
__attribute__((noinline, optimize("no-tree-vectorize"))) void trigScalarLoop(
    int mode, const float* x, float* y, int32_t n) {
    // Read once, before the loop: the compiler still cannot know the value, and no sample pays for
    // a volatile load.
    const double two = gTwo;
    if (mode == 6) {
        // An input of 0.5 gives 10 * 0.25 = 2.5.
        for (int32_t i = 0; i < n; ++i) y[i] = 10.0f * float(std::pow(double(x[i]), two));
    } else {
        for (int32_t i = 0; i < n; ++i) y[i] = trigCurve(0, x[i]);
    }
}

}  // namespace

MakeRig Bare::trigScalar(int mode) {
    // The other curves reuse the table's loops; only modes 0 and 6 go to trigScalarLoop, which
    // treats any mode but 6 as the fold.
    if (mode != 0 && mode != 6) {
        return [mode](int32_t block) {
            auto b = std::make_shared<Buffers>(block, 1, 1);
            const TrigLoop loop = kTrigLoops[mode];
            return makeLoop(b, [loop](Buffers& b) { loop(b.in[0].data(), b.out[0].data(), b.n); });
        };
    }
    return [mode](int32_t block) {
        auto b = std::make_shared<Buffers>(block, 1, 1);
        return makeLoop(b, [mode](Buffers& b) {
            trigScalarLoop(mode, b.in[0].data(), b.out[0].data(), b.n);
        });
    };
}

}  // namespace cmp
