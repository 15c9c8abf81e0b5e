// The copy kernel and the bare loops of the generation-3 modules: the arithmetic of each
// routine over plain buffers, with no framework, no pins and no host around it. The
// waveshaper's and the ladder filter's run the modules' own code, from their headers. The
// bare loops run on the plug-ins' instruction set (on_path.h); the scalar C-library loops
// stay plain.
#include <cmath>
#include <cstring>

#include "LadderSections.h"
#include "WaveshaperCurve.h"
#include "on_path.h"
#include "rig.h"
#include "trig_curve.h"

namespace cmp {

std::vector<float> noise(int32_t count, uint32_t seed) {
    std::vector<float> v(size_t(count > 0 ? count : 0));
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
    }
    return v;
}

std::vector<float> pluckedChord(int32_t count, uint32_t seed) {
    // Strings of A2, E3 and C#4 at 44.1 kHz, plucked again every 0.37, 0.5 and 0.61 s.
    struct String {
        int32_t period, every;
        std::vector<float> loop;
        size_t at = 0;
    };
    std::vector<String> strings = {{401, 16317, {}}, {268, 22050, {}}, {159, 26901, {}}};
    std::vector<float> v(size_t(count > 0 ? count : 0), 0.0f);
    for (String& s : strings) {
        s.loop.assign(size_t(s.period), 0.0f);
        for (int32_t i = 0; i < count; ++i) {
            if (i % s.every == 0) {
                // A fresh burst of the seeded noise, so that no two plucks are alike.
                const std::vector<float> burst = noise(s.period, seed);
                seed = seed * 747796405u + 2891336453u;
                for (int32_t k = 0; k < s.period; ++k) s.loop[size_t(k)] = 0.4f * burst[size_t(k)];
            }
            const size_t next = (s.at + 1) % s.loop.size();
            const float y = s.loop[s.at];
            s.loop[s.at] = 0.495f * (y + s.loop[next]);  // averaged: the tone dulls as it decays
            s.at = next;
            v[size_t(i)] += y;
        }
    }
    for (float& x : v) x = std::fmax(-0.999f, std::fmin(0.999f, x));
    return v;
}

void copyByMemcpy(float* to, const float* from, size_t n) {
    std::memcpy(to, from, sizeof(float) * n);
}

std::vector<float> gatePulses(int32_t count) {
    std::vector<float> v(size_t(count > 0 ? count : 0));
    for (size_t i = 0; i < v.size(); ++i) v[i] = i % 97 < 8 ? 1.0f : 0.0f;
    return v;
}

namespace {

// Buffers of one block: inputs filled once, outputs zeroed.
struct Buffers {
    Buffers(int32_t block, int inputs, int outputs) : n(block) {
        for (int i = 0; i < inputs; ++i) in.push_back(noise(block, uint32_t(i + 1)));
        out.assign(size_t(outputs), std::vector<float>(size_t(block), 0.0f));
    }
    int32_t n;
    std::vector<std::vector<float>> in;
    std::vector<std::vector<float>> out;
};

// On the suite's path.
template <class Body>
std::unique_ptr<Rig> makeLoop(std::shared_ptr<Buffers> b, Body body) {
    const float* out = b->out[0].data();
    auto loop = [b, body]() mutable { body(*b); };
    return pathRig(std::move(loop), out);
}

// Plain, whatever the path: the C-library loops and the copy kernels, which are per path
// themselves.
template <class Body>
std::unique_ptr<Rig> makePlainLoop(std::shared_ptr<Buffers> b, Body body) {
    const float* out = b->out[0].data();
    auto loop = [b, body]() mutable { body(*b); };
    return std::make_unique<LoopRig<decltype(loop)>>(std::move(loop), out);
}

}  // namespace

MakeRig Bare::copy(int channels, CopyKernel kernel) {
    return [channels, kernel](int32_t block) {
        auto b = std::make_shared<Buffers>(block, channels, channels);
        return makePlainLoop(b, [kernel](Buffers& b) {
            for (size_t c = 0; c < b.in.size(); ++c) kernel(b.out[c].data(), b.in[c].data(), size_t(b.n));
        });
    };
}

MakeRig Bare::waveshaper() {
    return [](int32_t block) {
        auto b = std::make_shared<Buffers>(block, 2, 1);
        for (auto& a : b->in[1]) a = 0.45f + 0.4f * a;  // shape inside (0, 1)
        return makeLoop(b, [](Buffers& b) {
            ::waveshaper::shapeBlock(b.in[0].data(), b.in[1].data(), b.out[0].data(), b.n);
        });
    };
}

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
            const ::waveshaper::Terms t = ::waveshaper::terms(x[size_t(i)], a[size_t(i)]);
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
        return pathRig(std::move(loop), s->y.data());
    };
}

MakeRig Bare::ladder(float cutoff, float resonance) {
    return [cutoff, resonance](int32_t block) {
        auto b = std::make_shared<Buffers>(block, 3, 1);
        b->in[1].assign(size_t(block), cutoff);
        b->in[2].assign(size_t(block), resonance);
        return makeLoop(b, [st = ladder_filter::State{}](Buffers& b) mutable {
            ladder_filter::runSections(st, b.in[0].data(), b.in[1].data(), b.in[2].data(),
                                       b.out[0].data(), b.n);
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
            int step = 15;
        };
        return makeLoop(b, [st = State{}](Buffers& b) mutable {
            const float* gate = b.in[0].data();
            float* y = b.out[0].data();
            float value = b.in[1 + st.step][0];
            for (int32_t i = 0; i < b.n; ++i) {
                const bool high = gate[i] > 0.0f;
                if (high && !st.gateHigh) {
                    const int n = int(double(1.6f) * 10.0 + 0.5);
                    if (++st.step >= n || st.step >= 16) st.step = 0;
                    value = b.in[1 + st.step][i];
                }
                st.gateHigh = high;
                y[i] = value;
            }
        });
    };
}

namespace {

template <int mode>
void trigLoop(const float* x, float* y, int32_t n) {
    for (int32_t i = 0; i < n; ++i) y[i] = trigCurve(mode, x[i]);
}

using TrigLoop = void (*)(const float*, float*, int32_t);
constexpr TrigLoop kTrigLoops[] = {trigLoop<0>, trigLoop<1>, trigLoop<2>,  trigLoop<3>, trigLoop<4>,
                                   trigLoop<5>, trigLoop<6>, trigLoop<7>,  trigLoop<8>, trigLoop<9>,
                                   trigLoop<10>, trigLoop<11>, trigLoop<12>};

}  // namespace

MakeRig Bare::trig(int mode) {
    if (mode != 0 && mode != 6) return nullptr;
    return [mode](int32_t block) {
        auto b = std::make_shared<Buffers>(block, 1, 1);
        if (mode == 0)
            return makeLoop(b, [](Buffers& b) { trigLoop<0>(b.in[0].data(), b.out[0].data(), b.n); });
        return makeLoop(b, [](Buffers& b) { trigLoop<6>(b.in[0].data(), b.out[0].data(), b.n); });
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
    const double two = gTwo;
    if (mode == 6) {
        for (int32_t i = 0; i < n; ++i) y[i] = 10.0f * float(std::pow(double(x[i]), two));
    } else {
        for (int32_t i = 0; i < n; ++i) y[i] = trigCurve(0, x[i]);
    }
}

}  // namespace

MakeRig Bare::trigScalar(int mode) {
    if (mode != 0 && mode != 6) {
        return [mode](int32_t block) {
            auto b = std::make_shared<Buffers>(block, 1, 1);
            const TrigLoop loop = kTrigLoops[mode];
            return makePlainLoop(b, [loop](Buffers& b) { loop(b.in[0].data(), b.out[0].data(), b.n); });
        };
    }
    return [mode](int32_t block) {
        auto b = std::make_shared<Buffers>(block, 1, 1);
        return makePlainLoop(b, [mode](Buffers& b) {
            trigScalarLoop(mode, b.in[0].data(), b.out[0].data(), b.n);
        });
    };
}

}  // namespace cmp
