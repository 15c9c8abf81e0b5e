// Bare loops of the product shaper: the module's own curve functions over plain buffers,
// compiled with the module's flags (see CMakeLists.txt), with no framework around them.
#include <algorithm>
#include <cmath>

#include "mp_sdk_audio.h"
#include "rig.h"

namespace ps_bare {
#include "KW_SDACurves.h"
}  // namespace ps_bare

namespace cmp {
namespace {

using Curve = float (*)(float);
template <Curve curve>
void productLoop(const float* a, const float* b, float* y, int32_t n) {
    for (int32_t i = 0; i < n; ++i) y[i] = curve(a[i] * b[i]);
}

namespace k = ps_bare::kwsda;
// The clamped curves as the module runs them: the bounds hidden once, outside the loop.
template <class Curve>
void clampedLoop(const float* a, const float* b, float* y, int32_t n) {
    const k::Limits range = k::hidden(Curve::range);
    for (int32_t i = 0; i < n; ++i) y[i] = Curve::of(k::clamp(a[i] * b[i], range));
}

using ProductLoop = void (*)(const float*, const float*, float*, int32_t);
constexpr ProductLoop kLoops[] = {
    productLoop<k::curve0>,  productLoop<k::curve1>,  productLoop<k::curve2>,
    productLoop<k::curve3>,  productLoop<k::curve4>,  productLoop<k::curve5>,
    productLoop<k::curve6>,  productLoop<k::curve7>,  productLoop<k::curve8>,
    productLoop<k::curve9>,  productLoop<k::curve10>, clampedLoop<k::Curve11>,
    clampedLoop<k::Curve12>, clampedLoop<k::Curve13>, productLoop<k::curve14>,
    productLoop<k::curve15>, productLoop<k::curve16>, productLoop<k::curve17>,
    clampedLoop<k::Curve18>, clampedLoop<k::Curve19>, productLoop<k::curve20>,
    productLoop<k::curve21>, clampedLoop<k::Curve22>};

struct Buffers {
    explicit Buffers(int32_t block)
        : n(block), a(noise(block, 1)), b(noise(block, 2)), out(size_t(block), 0.0f) {}
    int32_t n;
    std::vector<float> a, b, out;
};

// No curve's arithmetic can be cut (every operation is fixed, bit for bit), and those
// with a division pay at least this: t = A * B, a denominator, one vector division.
void divisionFloorLoop(const float* a, const float* b, float* y, int32_t n) {
    for (int32_t i = 0; i < n; ++i) y[i] = (a[i] * b[i]) / (b[i] + 2.0f);
}

}  // namespace

MakeRig Bare::productDivisionFloor() {
    return [](int32_t block) -> std::unique_ptr<Rig> {
        auto buf = std::make_shared<Buffers>(block);
        auto run = [buf] {
            divisionFloorLoop(buf->a.data(), buf->b.data(), buf->out.data(), buf->n);
        };
        return std::make_unique<LoopRig<decltype(run)>>(std::move(run), buf->out.data());
    };
}

MakeRig Bare::product(int mode) {
    return [mode](int32_t block) -> std::unique_ptr<Rig> {
        auto buf = std::make_shared<Buffers>(block);
        const ProductLoop loop = kLoops[mode];
        auto run = [buf, loop] { loop(buf->a.data(), buf->b.data(), buf->out.data(), buf->n); };
        return std::make_unique<LoopRig<decltype(run)>>(std::move(run), buf->out.data());
    };
}

}  // namespace cmp
