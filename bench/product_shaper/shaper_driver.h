#pragma once
// One of the product shaper's curve routines (the module's own, from its header) over the
// caller's buffers, called through a pointer over (0, frames) as the framework calls the
// module's routine.
#include <cstdint>
#include <memory>

namespace psbench {

constexpr int kCurveCount = 23;
constexpr int kCopy = kCurveCount;  // routine number of the plain copy of input A

class ShaperDriver {
public:
    virtual ~ShaperDriver() = default;
    virtual void run(int32_t frames) = 0;
};

// routine: 0..22 a curve, kCopy the copy. The buffers stay the caller's.
std::unique_ptr<ShaperDriver> makeVectorDriver(int routine, const float* a, const float* b,
                                               float* out);
// The same, compiled without vectorisation.
std::unique_ptr<ShaperDriver> makeScalarDriver(int routine, const float* a, const float* b,
                                               float* out);

}  // namespace psbench
