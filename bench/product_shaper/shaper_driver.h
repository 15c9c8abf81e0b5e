#pragma once
// One of the product shaper's routines on an instance of its own, called the way the
// framework calls it: through a member-function pointer, over (0, frames).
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
std::unique_ptr<ShaperDriver> makeVectorDriver(int routine, float* a, float* b, float* out,
                                               int32_t blockSize);
// The same, compiled without vectorisation.
std::unique_ptr<ShaperDriver> makeScalarDriver(int routine, float* a, float* b, float* out,
                                               int32_t blockSize);

}  // namespace psbench
