// Shared helpers for the link library tests: a pair of linked ends, a
// watchdog that ends a hanging test, and bit views of floats.
#pragma once

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>

#include "mathlink.h"

inline uint32_t BitsOf(float value) {
    uint32_t bits;
    memcpy(&bits, &value, 4);
    return bits;
}
inline uint64_t BitsOf(double value) {
    uint64_t bits;
    memcpy(&bits, &value, 8);
    return bits;
}
inline float FloatFromBits(uint32_t bits) {
    float value;
    memcpy(&value, &bits, 4);
    return value;
}
inline double DoubleFromBits(uint64_t bits) {
    double value;
    memcpy(&value, &bits, 8);
    return value;
}

// A blocked test is ended by SIGALRM instead of hanging the suite.
class Watchdog {
public:
    explicit Watchdog(unsigned seconds = 30) { alarm(seconds); }
    ~Watchdog() { alarm(0); }
};

// Two connected ends in this process: `a` writes, `b` reads, or the reverse.
class PairTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment = MLInitialize(nullptr);
        ASSERT_NE(environment, nullptr);
        ASSERT_TRUE(MLOpenPair(environment, &a, &b));
    }
    void TearDown() override {
        MLClose(a);
        MLClose(b);
        MLDeinitialize(environment);
    }
    Watchdog watchdog;
    MLEnvironment environment = nullptr;
    MLink* a = nullptr;
    MLink* b = nullptr;
};
