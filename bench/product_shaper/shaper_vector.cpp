// The routines as the module builds them (vectorised by the compiler).
#define QN_SHAPER_VARIANT vector_build
#include "shaper_variant.inc"

std::unique_ptr<psbench::ShaperDriver> psbench::makeVectorDriver(int routine, const float* a,
                                                                 const float* b, float* out) {
    return std::make_unique<vector_build::Driver>(routine, a, b, out);
}
