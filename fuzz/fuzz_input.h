#pragma once
// What both fuzz targets make of their input bytes: block sizes, sample rates and sample
// values chosen to reach the edges often (special floats, block sizes 1 and 4096), with
// arbitrary bits in between.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace qnfuzz {

inline float fromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Values that sit at an edge of some module: zeros of both signs, exact levels, the limits
// of float, subnormals, NaN and infinities, steps too small to invert.
inline float specialValue(FuzzedDataProvider& in) {
    static const float kValues[] = {
        0.0f,
        -0.0f,
        1.0f,
        -1.0f,
        0.5f,
        -0.5f,
        0.25f,
        2.0f,
        4.0f,
        -4.0f,
        10.0f,
        -10.0f,
        0.1f,
        1000.0f,
        300.0f,
        1e-9f,
        2.9e-39f,
        std::numeric_limits<float>::min(),
        std::numeric_limits<float>::denorm_min(),
        -std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest(),
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(),
        fromBits(0xffc00001u),  // a negative NaN with a payload
        2147483648.0f,
        8388608.5f,
    };
    return kValues[in.ConsumeIntegralInRange<size_t>(0, sizeof kValues / sizeof kValues[0] - 1)];
}

// A special value most of the time, any bit pattern otherwise.
inline float anyValue(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? specialValue(in) : fromBits(in.ConsumeIntegral<uint32_t>());
}

// 1 to 64 mostly (cheap cases), the sizes hosts use, and 4096.
inline int32_t blockSize(FuzzedDataProvider& in) {
    static const int32_t kSizes[] = {1, 2, 3, 17, 64, 128, 1024, 4096};
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 224) return 1 + pick % 64;
    return kSizes[pick % (sizeof kSizes / sizeof kSizes[0])];
}

// The rates hosts run at, fractional ones among them, or any in between.
inline float sampleRate(FuzzedDataProvider& in) {
    static const float kRates[] = {8000.0f,  11025.0f, 22050.0f,  44100.0f, 48000.0f,
                                   88200.0f, 96000.0f, 192000.0f, 44099.5f, 47999.98f};
    if (in.ConsumeBool()) return in.ConsumeFloatingPointInRange<float>(8000.0f, 192000.0f);
    return kRates[in.ConsumeIntegralInRange<size_t>(0, sizeof kRates / sizeof kRates[0] - 1)];
}

// Fills samples [0, count) of a buffer: a constant, noise of some size, a ramp, or the
// input's own bits.
inline void fillSignal(FuzzedDataProvider& in, float* buffer, int32_t count) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: {
            const float v = anyValue(in);
            for (int32_t i = 0; i < count; ++i) buffer[i] = v;
            break;
        }
        case 1: {
            uint32_t seed = in.ConsumeIntegral<uint32_t>() | 1u;
            const float size = anyValue(in);
            for (int32_t i = 0; i < count; ++i) {
                seed = seed * 1664525u + 1013904223u;
                buffer[i] = size * (float(int32_t(seed)) * 0x1p-31f);
            }
            break;
        }
        case 2: {
            const float from = anyValue(in), step = anyValue(in);
            for (int32_t i = 0; i < count; ++i) buffer[i] = from + step * float(i);
            break;
        }
        default: {
            // At most 64 samples of raw bits, repeated over the rest.
            const int32_t n = count < 64 ? count : 64;
            for (int32_t i = 0; i < n; ++i) buffer[i] = anyValue(in);
            for (int32_t i = n; i < count; ++i) buffer[i] = buffer[i % n];
            break;
        }
    }
}

}  // namespace qnfuzz
