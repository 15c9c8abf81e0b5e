// The suite's path and the copy kernel of each path. This file is built without the loop
// distribution that turns a copy loop into a memcpy call (CMakeLists.txt): the kernels are
// the loads and stores of the path, which is what a module's loop has to do at the least.
#include "on_path.h"

#include <cstdlib>

namespace cmp {

qn::isa::Path suitePath() {
    static const qn::isa::Path path = [] {
        char note[128];
        return qn::isa::choose(std::getenv("QN_ISA"), qn::isa::best(), note, sizeof note);
    }();
    return path;
}

namespace {
// Local, so that the marked copies can inline it (an exported function may be replaced).
inline void copyBody(float* __restrict to, const float* __restrict from, size_t n) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
}
}  // namespace

void copyLoop(float* to, const float* from, size_t n) {
    copyBody(to, from, n);
}
QN_ISA_AVX2 void copyLoopAvx2(float* to, const float* from, size_t n) {
    copyBody(to, from, n);
}
QN_ISA_AVX512 void copyLoopAvx512(float* to, const float* from, size_t n) {
    copyBody(to, from, n);
}

}  // namespace cmp
