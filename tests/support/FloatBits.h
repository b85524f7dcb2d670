// Bit patterns of floats, for assertions that compare results exactly.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

inline uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Index of the first element whose bits differ, or -1 when all agree.
inline long FirstBitDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Bits(a[i]) != Bits(b[i])) return static_cast<long>(i);
    }
    return -1;
}

// A small deterministic generator, so a failing case can be reproduced.
class TestRandom {
public:
    explicit TestRandom(uint64_t seed) : state_(seed * 2862933555777941757ull + 3037000493ull) {}
    uint32_t Next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state_ >> 33);
    }
    // Uniform in [lo, hi).
    float Uniform(float lo, float hi) {
        return lo + (hi - lo) * (static_cast<float>(Next() & 0xFFFFFF) / 16777216.0f);
    }
    // Random sign, full 24-bit mantissa, magnitude in [2^-6, 2^6): sums of such
    // values round, so a kernel that regroups a sum gives other bits.
    float Spread() {
        const uint32_t bits = Next();
        const float mantissa = 1.0f + static_cast<float>(bits & 0x7FFFFF) / 8388608.0f;
        const int exponent = static_cast<int>(Next() % 12) - 6;
        const float magnitude = std::ldexp(mantissa, exponent);
        return (bits & 0x800000) ? -magnitude : magnitude;
    }

private:
    uint64_t state_;
};

}  // namespace testsupport
