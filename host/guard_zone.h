#pragma once
// Guard zones around the host's buffers: a pattern no plug-in writes by chance, before and
// after each buffer, so that a write outside it shows afterwards.

#include <cstdint>
#include <cstring>
#include <vector>

namespace qnhost {

// A quiet NaN with a payload that no arithmetic produces.
constexpr uint32_t kGuardPattern = 0x7fc0dead;

inline float guardValue() {
    float f;
    std::memcpy(&f, &kGuardPattern, sizeof f);
    return f;
}

// guard + samples + guard floats, the buffer itself zeroed, the guards filled.
inline std::vector<float> guardedBuffer(int32_t samples, int32_t guard) {
    std::vector<float> v(size_t(samples) + 2 * size_t(guard), 0.0f);
    for (int32_t i = 0; i < guard; ++i) {
        v[size_t(i)] = guardValue();
        v[v.size() - 1 - size_t(i)] = guardValue();
    }
    return v;
}

// The first guard element (from -guard to -1 before, 0 to guard-1 after the buffer) that
// no longer holds the pattern: false when intact.
inline bool guardBroken(const float* buffer, int32_t samples, int32_t guard, int32_t* where) {
    for (int32_t i = 0; i < guard; ++i) {
        uint32_t before, after;
        std::memcpy(&before, buffer - guard + i, sizeof before);
        std::memcpy(&after, buffer + samples + i, sizeof after);
        if (before != kGuardPattern) {
            *where = i - guard;
            return true;
        }
        if (after != kGuardPattern) {
            *where = samples + i;
            return true;
        }
    }
    return false;
}

}  // namespace qnhost
