// The Schroedinger 2D substep against a plain loop written from its formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "FloatBits.h"
#include "KernelGrids.h"
#include "TSchroedinger2D.h"

using testsupport::Bits;
using testsupport::FirstBitDifference;
using testsupport::TestRandom;

namespace {

struct Grid {
    long n1, n2;
    std::vector<float> re, im, vre, vim, a0, a1;
    std::vector<unsigned char> mask;
};

struct Terms {
    bool scalar, vector, domain;
};

// Random values everywhere; the mask has the zero frame and, with a domain,
// random holes inside it.
Grid RandomGrid(long n1, long n2, bool domain, uint64_t seed) {
    TestRandom random(seed);
    Grid g{n1, n2, {}, {}, {}, {}, {}, {}, {}};
    const size_t n = static_cast<size_t>(n1 * n2);
    for (auto* plane : {&g.re, &g.im, &g.vre, &g.vim, &g.a0, &g.a1}) {
        plane->resize(n);
        for (float& v : *plane) v = random.Spread();
    }
    g.mask = testsupport::InteriorMask(n1, n2, 1, random, domain ? 4 : 0);
    return g;
}

// One substep written straight from the operator's formula table: every point
// in storage order, the mask byte first.
void ReferenceSubstep(const TSchroedinger2D& op, const Grid& g, std::vector<float>& dstRe,
                      std::vector<float>& dstIm, float a, float b) {
    const float mass = op.fParameters.mass;
    const float charge = op.fParameters.charge;
    const float units = op.fParameters.units;
    const float K = 1.0f / (((mass * 2.0f) * units) * units);
    const float H1 = charge / ((mass * 2.0f) * units);
    const float H2 = H1 / 2.0f;
    const float Q2 = (charge * charge) / (mass * 2.0f);
    const float q = charge;
    const long N1 = g.n1;
    const float* sr = g.re.data();
    const float* si = g.im.data();
    for (long p = 0; p < g.n1 * g.n2; ++p) {
        if (g.mask[p] == 0) continue;
        const float ur = sr[p];
        const float ui = si[p];
        const float SR = ((sr[p + 1] + sr[p - 1]) + sr[p + N1]) + sr[p - N1];
        const float SI = ((si[p + 1] + si[p - 1]) + si[p + N1]) + si[p - N1];
        float HR = ((4.0f * ur) - SR) * K;
        float HI = ((4.0f * ui) - SI) * K;
        if (op.fParameters.vector != 0) {
            const float Ax = g.a0[p];
            const float Ay = g.a1[p];
            HR = HR - (H1 * Ax) * (si[p + 1] - si[p - 1]);
            HI = HI + (H1 * Ax) * (sr[p + 1] - sr[p - 1]);
            HR = HR - (H1 * Ay) * (si[p + N1] - si[p - N1]);
            HI = HI + (H1 * Ay) * (sr[p + N1] - sr[p - N1]);
            const float S2 = ((Ax * Ax) + (Ay * Ay)) * Q2;
            HR = HR + S2 * ur;
            HI = HI + S2 * ui;
            const float D = (((g.a0[p + 1] - g.a0[p - 1]) + g.a1[p + N1]) - g.a1[p - N1]) * H2;
            HR = HR - D * ui;
            HI = HI + D * ur;
        }
        if (op.fParameters.scalar != 0) {
            const float Vr = g.vre[p];
            const float Vi = g.vim[p];
            HR = HR + (q * Vr) * ur;
            HI = HI + (q * Vr) * ui;
            HR = HR - (q * Vi) * ui;
            HI = HI + (q * Vi) * ur;
        }
        dstRe[p] = (a * HI) + ((b * HR) + ur);
        dstIm[p] = (b * HI) + (ui - (a * HR));
    }
}

const float kUntouched = std::numeric_limits<float>::quiet_NaN();

class Schroedinger2DKernelTest : public ::testing::TestWithParam<Terms> {};

TEST_P(Schroedinger2DKernelTest, MatchesFormulasBitForBit) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "single-precision rounding of every operation holds on x86-64 only";
#endif
    const Terms terms = GetParam();
    // Odd and even widths, narrow and wide, so that any run-based fast path
    // meets every kind of row end.
    const long sizes[][2] = {{3, 3}, {4, 5}, {13, 11}, {16, 6}, {37, 9}, {70, 5}, {131, 4}};
    uint64_t seed = 1;
    for (const auto& size : sizes) {
        const Grid g = RandomGrid(size[0], size[1], terms.domain, seed++);
        TSchroedinger2D op(terms.scalar ? 7 : 0, terms.vector ? 8 : 0, terms.domain ? 9 : 0,
                           0.7f, 1.3f, 0.45f);
        const float a = 0.0217f, b = -0.0123f;
        std::vector<float> expectRe(g.re.size(), kUntouched), expectIm(g.re.size(), kUntouched);
        ReferenceSubstep(op, g, expectRe, expectIm, a, b);
        std::vector<float> gotRe(g.re.size(), kUntouched), gotIm(g.re.size(), kUntouched);
        op.Kernel(g.re.data(), g.im.data(), gotRe.data(), gotIm.data(),
                  terms.scalar ? g.vre.data() : nullptr, terms.scalar ? g.vim.data() : nullptr,
                  terms.vector ? g.a0.data() : nullptr, terms.vector ? g.a1.data() : nullptr,
                  g.mask.data(), a, b, g.n1, g.n2);
        EXPECT_EQ(FirstBitDifference(gotRe, expectRe), -1) << size[0] << "x" << size[1];
        EXPECT_EQ(FirstBitDifference(gotIm, expectIm), -1) << size[0] << "x" << size[1];

        // Every run width this processor has, not only the one Kernel picks.
        for (long width : {1L, 4L, 8L}) {
            std::vector<float> runRe(g.re.size(), kUntouched), runIm(g.re.size(), kUntouched);
            if (!op.KernelInRuns(width, g.re.data(), g.im.data(), runRe.data(), runIm.data(),
                                 g.vre.data(), g.vim.data(), g.a0.data(), g.a1.data(), g.mask.data(),
                                 a, b, g.n1, g.n2)) {
                continue;
            }
            EXPECT_EQ(FirstBitDifference(runRe, expectRe), -1) << size[0] << "x" << size[1] << " width " << width;
            EXPECT_EQ(FirstBitDifference(runIm, expectIm), -1) << size[0] << "x" << size[1] << " width " << width;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Terms, Schroedinger2DKernelTest,
                         ::testing::Values(Terms{true, true, true}, Terms{false, true, true},
                                           Terms{true, false, true}, Terms{true, true, false},
                                           Terms{false, false, false}),
                         [](const ::testing::TestParamInfo<Terms>& info) {
                             std::string name;
                             name += info.param.scalar ? "Scalar" : "NoScalar";
                             name += info.param.vector ? "Vector" : "NoVector";
                             name += info.param.domain ? "Domain" : "NoDomain";
                             return name;
                         });

// Whatever the mask claims, a kernel reads and writes only within planes of
// exactly N1*N2 floats (the sanitizer build catches a stray read), and a grid
// thinner than 3 has nothing to update.
TEST(Schroedinger2DKernelBounds, StaysInsideThePlanesOfAnyGrid) {
    const long sizes[][2] = {{1, 1}, {1, 6}, {6, 1}, {2, 2}, {2, 7}, {7, 2}, {3, 3}, {3, 8}, {11, 3}, {19, 4}};
    for (const auto& size : sizes) {
        const long n1 = size[0], n2 = size[1];
        const size_t n = static_cast<size_t>(n1 * n2);
        std::vector<float> re(n, 1.0f), im(n, 0.5f), v(n, 0.25f);
        std::vector<unsigned char> everywhere(n, 0xFF);
        std::vector<float> dstRe(n, kUntouched), dstIm(n, kUntouched);
        TSchroedinger2D op(1, 2, 3, 1.0f, 1.0f, 1.0f);
        for (long width : {1L, 4L, 8L}) {
            op.KernelInRuns(width, re.data(), im.data(), dstRe.data(), dstIm.data(), v.data(), v.data(),
                            v.data(), v.data(), everywhere.data(), 0.1f, 0.1f, n1, n2);
        }
        op.Kernel(re.data(), im.data(), dstRe.data(), dstIm.data(), v.data(), v.data(), v.data(),
                  v.data(), everywhere.data(), 0.1f, 0.1f, n1, n2);
        for (long y = 0; y < n2; ++y) {
            for (long x = 0; x < n1; ++x) {
                const size_t p = static_cast<size_t>(y * n1 + x);
                const bool interior = x > 0 && x < n1 - 1 && y > 0 && y < n2 - 1;
                EXPECT_EQ(std::isnan(dstRe[p]), !interior) << n1 << "x" << n2 << " at " << x << "," << y;
                EXPECT_EQ(std::isnan(dstIm[p]), !interior) << n1 << "x" << n2 << " at " << x << "," << y;
            }
        }
    }
}

// A zero time step leaves the inside values as they were.
TEST(Schroedinger2DKernelBounds, ZeroStepCopiesInsidePoints) {
    const Grid g = RandomGrid(9, 7, true, 42);
    TSchroedinger2D op(1, 2, 3, 1.0f, 1.0f, 1.0f);
    std::vector<float> dstRe(g.re.size(), kUntouched), dstIm(g.re.size(), kUntouched);
    op.Kernel(g.re.data(), g.im.data(), dstRe.data(), dstIm.data(), g.vre.data(), g.vim.data(),
              g.a0.data(), g.a1.data(), g.mask.data(), 0.0f, 0.0f, g.n1, g.n2);
    for (size_t p = 0; p < g.re.size(); ++p) {
        if (g.mask[p] == 0) {
            EXPECT_TRUE(std::isnan(dstRe[p]));
            continue;
        }
        EXPECT_EQ(dstRe[p], g.re[p]);
        EXPECT_EQ(dstIm[p], g.im[p]);
    }
}

}  // namespace
