// Bare loops of the product shaper: the module's own curve routines over plain buffers
// (KwSdaCurves.h), compiled with the module's flags (see CMakeLists.txt), with no framework
// around them, on the plug-ins' instruction set (on_path.h).
#include <utility>

#include "KwSdaCurves.h"
#include "on_path.h"
#include "rig.h"

namespace cmp {
namespace {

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
        return pathRig(std::move(run), buf->out.data());
    };
}

namespace {

template <size_t... curve>
kwsda::Routine productOnPath(int mode, std::index_sequence<curve...>) {
    static const kwsda::Routine routines[] = {OnPath<kwsda::kRoutines[curve]>::pick()...};
    return routines[mode];
}

}  // namespace

MakeRig Bare::product(int mode) {
    return [mode](int32_t block) -> std::unique_ptr<Rig> {
        auto buf = std::make_shared<Buffers>(block);
        const kwsda::Routine loop = productOnPath(mode, std::make_index_sequence<kwsda::kCurveCount>());
        auto run = [buf, loop] { loop(buf->a.data(), buf->b.data(), buf->out.data(), buf->n); };
        return std::make_unique<LoopRig<decltype(run)>>(std::move(run), buf->out.data());
    };
}

}  // namespace cmp
