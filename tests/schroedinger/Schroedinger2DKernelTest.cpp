// The Schroedinger 2D substep against a plain loop written from its formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "FloatBits.h"
#include "KernelGrids.h"
#include "PlainKernel2D.h"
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

using Terms = testsupport::TKernelTerms;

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
    const testsupport::TPlainTerms2D terms = {op.fParameters.mass, op.fParameters.charge,
                                              op.fParameters.units, op.fParameters.scalar != 0,
                                              op.fParameters.vector != 0, false};
    testsupport::PlainSubstep2D(terms, g.re.data(), g.im.data(), dstRe.data(), dstIm.data(),
                                g.vre.data(), g.vim.data(), g.a0.data(), g.a1.data(), g.mask.data(),
                                a, b, g.n1, g.n2);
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

INSTANTIATE_TEST_SUITE_P(Terms, Schroedinger2DKernelTest, ::testing::ValuesIn(testsupport::KernelTermCases()),
                         [](const ::testing::TestParamInfo<Terms>& info) {
                             return testsupport::KernelTermsName(info.param);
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


// A wave function that is its own potential: the substep writes the planes
// it reads the potential from, so a point sees at p - 1 and p - N1 the values
// this same pass has just written. Every run width, whichever the processor
// and however the planes lie in memory, gives the one pass in storage order.
struct OwnPotential {
    const char* name;
    bool scalar, vector;
};

void PrintTo(const OwnPotential& own, std::ostream* out) { *out << own.name; }

class Schroedinger2DOwnPotentialTest : public ::testing::TestWithParam<OwnPotential> {};

TEST_P(Schroedinger2DOwnPotentialTest, EveryWidthAndPlacementGivesStorageOrder) {
    const OwnPotential own = GetParam();
    TSchroedinger2D op(own.scalar ? 1 : 0, own.vector ? 1 : 0, 0, 1.1f, 0.7f, 0.9f);
    const testsupport::TPlainTerms2D terms = {1.1f, 0.7f, 0.9f, own.scalar, own.vector, false};
    for (long width : {1L, 4L, 8L}) {
        // A grid without inside points tells whether this processor has the width.
        float none = 0.0f;
        const unsigned char outside = 0;
        if (!op.KernelInRuns(width, &none, &none, &none, &none, &none, &none, &none, &none, &outside,
                             0.0f, 0.0f, 1, 1)) {
            continue;
        }
        SCOPED_TRACE(::testing::Message() << "width " << width);
        testsupport::ExpectOwnPotentialSubstepInStorageOrder(
            terms, [&](const float* sr, const float* si, float* dr, float* di, const float* vr,
                       const float* vi, const float* a0, const float* a1, const unsigned char* mask,
                       float a, float b, long n1, long n2) {
                op.KernelInRuns(width, sr, si, dr, di, vr, vi, a0, a1, mask, a, b, n1, n2);
            });
    }
    testsupport::ForEveryLaneChoice([&](const char* lanes) {
        SCOPED_TRACE(lanes);
        testsupport::ExpectOwnPotentialSubstepInStorageOrder(
            terms, [&](const float* sr, const float* si, float* dr, float* di, const float* vr,
                       const float* vi, const float* a0, const float* a1, const unsigned char* mask,
                       float a, float b, long n1, long n2) {
                op.Kernel(sr, si, dr, di, vr, vi, a0, a1, mask, a, b, n1, n2);
            });
    });
}

INSTANTIATE_TEST_SUITE_P(Planes, Schroedinger2DOwnPotentialTest,
                         ::testing::Values(OwnPotential{"Vector", false, true},
                                           OwnPotential{"VectorAndScalar", true, true},
                                           OwnPotential{"Scalar", true, false}),
                         [](const ::testing::TestParamInfo<OwnPotential>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
