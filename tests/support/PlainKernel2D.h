// The Schroedinger 2D and Pauli 2D substeps written straight from their
// formula tables, on raw planes: one pass over the points in storage order,
// the mask byte first. A potential plane may be a destination plane; a point
// then reads, below it, the values this pass has already written there.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FloatBits.h"
#include "KernelGrids.h"
#include "KernelLanes.h"
#include "TOperator.h"

namespace testsupport {

struct TPlainTerms2D {
    float mass, charge, units;
    bool scalar, vector;
    bool spin;  // the Pauli operator's spin term, with the vector terms
};

inline void PlainSubstep2D(const TPlainTerms2D& k, const float* sr, const float* si, float* dstRe,
                           float* dstIm, const float* Vre, const float* Vim, const float* A0,
                           const float* A1, const unsigned char* mask, float a, float b, long N1,
                           long N2) {
    const float K = 1.0f / (((k.mass * 2.0f) * k.units) * k.units);
    const float H1 = k.charge / ((k.mass * 2.0f) * k.units);
    const float H2 = H1 / 2.0f;
    const float Q2 = (k.charge * k.charge) / (k.mass * 2.0f);
    const float q = k.charge;
    for (long p = 0; p < N1 * N2; ++p) {
        if (mask[p] == 0) continue;
        const float ur = sr[p];
        const float ui = si[p];
        const float SR = ((sr[p + 1] + sr[p - 1]) + sr[p + N1]) + sr[p - N1];
        const float SI = ((si[p + 1] + si[p - 1]) + si[p + N1]) + si[p - N1];
        float HR = ((4.0f * ur) - SR) * K;
        float HI = ((4.0f * ui) - SI) * K;
        if (k.vector) {
            const float Ax = A0[p];
            const float Ay = A1[p];
            HR = HR - (H1 * Ax) * (si[p + 1] - si[p - 1]);
            HI = HI + (H1 * Ax) * (sr[p + 1] - sr[p - 1]);
            HR = HR - (H1 * Ay) * (si[p + N1] - si[p - N1]);
            HI = HI + (H1 * Ay) * (sr[p + N1] - sr[p - N1]);
            const float S2 = ((Ax * Ax) + (Ay * Ay)) * Q2;
            HR = HR + S2 * ur;
            HI = HI + S2 * ui;
            const float D = (((A0[p + 1] - A0[p - 1]) + A1[p + N1]) - A1[p - N1]) * H2;
            HR = HR - D * ui;
            HI = HI + D * ur;
            if (k.spin) {
                const float Cz = (((A0[p + N1] - A0[p - N1]) - A1[p + 1]) + A1[p - 1]) * H2;
                HR = HR + Cz * ur;
                HI = HI + Cz * ui;
            }
        }
        if (k.scalar) {
            const float Vr = Vre[p];
            const float Vi = Vim[p];
            HR = HR + (q * Vr) * ur;
            HI = HI + (q * Vr) * ui;
            HR = HR - (q * Vi) * ui;
            HI = HI + (q * Vi) * ur;
        }
        dstRe[p] = (a * HI) + ((b * HR) + ur);
        dstIm[p] = (b * HI) + (ui - (a * HR));
    }
}

// What VTimeEvolution makes of a wave function psi (real plane, then
// imaginary plane) that is its own vector potential and, with k.scalar, its
// own scalar potential: the potential planes are psi's arrays as the call
// found them, and the substeps alternate between those arrays and the work
// copy's, so every other substep writes the potential. No domain function:
// the mask is the grid less its outermost layer, which is zeroed first.
inline std::vector<float> PlainOwnPotentialEvolution(const TPlainTerms2D& k, std::vector<float> psi,
                                                     long N1, long N2, float dt, long order,
                                                     long steps) {
    // GetFractalNumber reads no field, so any concrete operator will do.
    struct Bare : TOperator {
        long TimeEvolution(TFunction*, float, long, long) override { return 0; }
        long PutInfo() override { return 0; }
    } op;
    const long n = N1 * N2;
    std::vector<unsigned char> mask(static_cast<size_t>(n), 0);
    for (long y = 1; y < N2 - 1; ++y)
        for (long x = 1; x < N1 - 1; ++x) mask[static_cast<size_t>(y * N1 + x)] = 0xFF;
    for (long p = 0; p < n; ++p) {
        if (mask[static_cast<size_t>(p)] != 0) continue;
        psi[static_cast<size_t>(p)] = 0.0f;
        psi[static_cast<size_t>(n + p)] = 0.0f;
    }
    std::vector<float> copy = psi;
    float* const own = psi.data();
    float* current = psi.data();
    float* next = copy.data();
    for (long s = 0; s < steps; ++s) {
        const long substeps = (1L << order) >> 1;
        for (long j = 0; j < substeps; ++j) {
            float a = 0.0f, b = 0.0f;
            op.GetFractalNumber(order, j, a, b);
            a = a * dt;
            b = b * dt;
            PlainSubstep2D(k, current, current + n, next, next + n, own, own + n, own, own + n,
                           mask.data(), a, b, N1, N2);
            std::swap(current, next);
        }
    }
    return std::vector<float>(current, current + 2 * n);
}

// Bit for bit on x86-64; the i386 build (x87) rounds only when it stores, so
// there to within rounding of the largest value.
inline void ExpectSamePlanes(const std::vector<float>& expected, const std::vector<float>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
#if defined(__x86_64__)
    EXPECT_EQ(FirstBitDifference(actual, expected), -1);
#else
    float largest = 1.0f;
    for (float v : expected) largest = std::fmax(largest, std::fabs(v));
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_NEAR(expected[i], actual[i], 1e-5f * largest) << "at " << i;
    }
#endif
}

// Runs `body` once for every lane width the kernels choose from on this
// machine (eight lanes where the processor has AVX2, else four, or one),
// naming it; the widths a build or processor lacks are left out.
inline void ForEveryLaneChoice(const std::function<void(const char*)>& body) {
#if defined(VELMORA_VECTOR_LANES)
    const bool saved = KernelUsesAvx2();
    if (CpuHasAvx2()) {
        KernelUsesAvx2() = true;
        body("AVX2 lanes");
    }
    KernelUsesAvx2() = false;
    body("without AVX2");
    KernelUsesAvx2() = saved;
#else
    body("one lane");
#endif
}

typedef std::function<void(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                           const float* Vre, const float* Vim, const float* A0, const float* A1,
                           const unsigned char* mask, float a, float b, long N1, long N2)>
    TKernel2D;

// One substep of `kernel` whose destination planes are its potential planes
// (the vector potential with k.vector, the scalar potential with k.scalar), against
// the plain pass. The planes start at every float of a 32-byte block in turn,
// since where a run of lanes starts depends on it; rows of 37 points and a
// mask with holes give runs that straddle row ends and holes.
inline void ExpectOwnPotentialSubstepInStorageOrder(const TPlainTerms2D& k, const TKernel2D& kernel) {
    const long N1 = 37, N2 = 23, n = N1 * N2;
    TestRandom random(70 + (k.scalar ? 1 : 0) + (k.vector ? 2 : 0));
    std::vector<float> srcRe(static_cast<size_t>(n)), srcIm(static_cast<size_t>(n));
    std::vector<float> before(static_cast<size_t>(2 * n));
    for (auto* plane : {&srcRe, &srcIm, &before})
        for (float& v : *plane) v = random.Spread();
    const std::vector<unsigned char> mask = InteriorMask(N1, N2, 1, random, 12);
    const float a = 0.0317f, b = -0.0213f;

    std::vector<float> expect = before;
    float* const e = expect.data();
    PlainSubstep2D(k, srcRe.data(), srcIm.data(), e, e + n, e, e + n, e, e + n, mask.data(), a, b,
                   N1, N2);
    for (long offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(::testing::Message() << "planes " << offset << " floats into the block");
        std::vector<float> block(static_cast<size_t>(2 * n + 8));
        float* const d = block.data() + offset;
        std::copy(before.begin(), before.end(), d);
        kernel(srcRe.data(), srcIm.data(), d, d + n, k.scalar ? d : nullptr,
               k.scalar ? d + n : nullptr, k.vector ? d : nullptr, k.vector ? d + n : nullptr,
               mask.data(), a, b, N1, N2);
        ExpectSamePlanes(expect, std::vector<float>(d, d + 2 * n));
    }
}

}  // namespace testsupport
