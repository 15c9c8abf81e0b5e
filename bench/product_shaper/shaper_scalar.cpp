// The same routines compiled with vectorisation off: the reference for the speed-up.
#define QN_SHAPER_VARIANT scalar_build
#include "shaper_variant.inc"

std::unique_ptr<psbench::ShaperDriver> psbench::makeScalarDriver(int routine, const float* a,
                                                                 const float* b, float* out) {
    return std::make_unique<scalar_build::Driver>(routine, a, b, out);
}
