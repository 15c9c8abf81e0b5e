// The routines as the module builds them (vectorised by the compiler).
#define QN_SHAPER_VARIANT vector_build
#include "shaper_variant.inc"

std::unique_ptr<psbench::ShaperDriver> psbench::makeVectorDriver(int routine, float* a, float* b,
                                                                 float* out, int32_t blockSize) {
    return std::make_unique<vector_build::Driver>(routine, a, b, out, blockSize);
}
