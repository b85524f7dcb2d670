// The Schroedinger 3D substep against a plain loop written from its formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "FloatBits.h"
#include "KernelGrids.h"
#include "TDomain.h"
#include "TSchroedinger3D.h"

using testsupport::FirstBitDifference;
using testsupport::TestRandom;

namespace {

struct Grid {
    long n1, n2, n3;
    std::vector<float> re, im, vre, vim, a0, a1, a2;
    std::vector<unsigned char> mask;
    size_t size() const { return static_cast<size_t>(n1 * n2 * n3); }
};

using Terms = testsupport::TKernelTerms;

// A product of two uniform values fills all 24 bits of the mantissa, so a sum
// taken in another order rounds differently and a changed grouping shows.
float FullMantissa(TestRandom& random) {
    return random.Uniform(-1.0f, 1.0f) * random.Uniform(0.3f, 3.0f);
}

// Random values everywhere; the mask has the zero frame and, with a domain,
// random holes inside it.
Grid RandomGrid(long n1, long n2, long n3, bool domain, uint64_t seed) {
    TestRandom random(seed);
    Grid g{n1, n2, n3, {}, {}, {}, {}, {}, {}, {}, {}};
    for (auto* plane : {&g.re, &g.im, &g.vre, &g.vim, &g.a0, &g.a1, &g.a2}) {
        plane->resize(g.size());
        for (float& v : *plane) v = FullMantissa(random);
    }
    g.mask = testsupport::InteriorMask(n1, n2, n3, random, domain ? 5 : 0);
    return g;
}

// One substep straight from the formula table: every point in storage order,
// the mask byte first.
void ReferenceSubstep(const TSchroedinger3D& op, const Grid& g, std::vector<float>& dstRe,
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
    const long N12 = g.n1 * g.n2;
    const float* sr = g.re.data();
    const float* si = g.im.data();
    for (long p = 0; p < static_cast<long>(g.size()); ++p) {
        if (g.mask[p] == 0) continue;
        const float ur = sr[p];
        const float ui = si[p];
        const float SR = (((((sr[p + 1] + sr[p - 1]) + sr[p + N1]) + sr[p - N1]) + sr[p + N12]) + sr[p - N12]);
        const float SI = (((((si[p + 1] + si[p - 1]) + si[p + N1]) + si[p - N1]) + si[p + N12]) + si[p - N12]);
        float HR = ((6.0f * ur) - SR) * K;
        float HI = ((6.0f * ui) - SI) * K;
        if (op.fParameters.vector != 0) {
            const float Ax = g.a0[p];
            const float Ay = g.a1[p];
            const float Az = g.a2[p];
            HR = HR - (H1 * Ax) * (si[p + 1] - si[p - 1]);
            HI = HI + (H1 * Ax) * (sr[p + 1] - sr[p - 1]);
            HR = HR - (H1 * Ay) * (si[p + N1] - si[p - N1]);
            HI = HI + (H1 * Ay) * (sr[p + N1] - sr[p - N1]);
            HR = HR - (H1 * Az) * (si[p + N12] - si[p - N12]);
            HI = HI + (H1 * Az) * (sr[p + N12] - sr[p - N12]);
            const float S2 = (((Ax * Ax) + (Ay * Ay)) + (Az * Az)) * Q2;
            HR = HR + S2 * ur;
            HI = HI + S2 * ui;
            const float D = (((((g.a0[p + 1] - g.a0[p - 1]) + g.a1[p + N1]) - g.a1[p - N1]) + g.a2[p + N12]) - g.a2[p - N12]) * H2;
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

class Schroedinger3DKernelTest : public ::testing::TestWithParam<Terms> {};

// Bit for bit on x86-64; the i386 build keeps x87 intermediates until it
// stores them, so there the results agree to a few units in the last place.
void ExpectSame(const std::vector<float>& got, const std::vector<float>& expect,
                const std::string& where) {
#if defined(__x86_64__)
    EXPECT_EQ(FirstBitDifference(got, expect), -1) << where;
#else
    ASSERT_EQ(got.size(), expect.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(expect[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << where << " at " << i;
        } else {
            EXPECT_NEAR(got[i], expect[i], 1e-5f) << where << " at " << i;
        }
    }
#endif
}

TEST_P(Schroedinger3DKernelTest, MatchesFormulas) {
    const Terms terms = GetParam();
    // Rows shorter and longer than a vector, with every kind of row end.
    const long sizes[][3] = {{3, 3, 3}, {5, 4, 3}, {4, 7, 5}, {10, 4, 4}, {11, 5, 3},
                             {13, 6, 5}, {18, 3, 4}, {37, 5, 4}, {70, 4, 3}};
    uint64_t seed = 1;
    for (const auto& size : sizes) {
        const Grid g = RandomGrid(size[0], size[1], size[2], terms.domain, seed++);
        TSchroedinger3D op(terms.scalar ? 7 : 0, terms.vector ? 8 : 0, terms.domain ? 9 : 0,
                           0.7f, 1.3f, 0.45f);
        const float a = 0.0217f, b = -0.0123f;
        std::vector<float> expectRe(g.size(), kUntouched), expectIm(g.size(), kUntouched);
        ReferenceSubstep(op, g, expectRe, expectIm, a, b);

        std::vector<float> gotRe(g.size(), kUntouched), gotIm(g.size(), kUntouched);
        op.Kernel(g.re.data(), g.im.data(), gotRe.data(), gotIm.data(),
                  terms.scalar ? g.vre.data() : nullptr, terms.scalar ? g.vim.data() : nullptr,
                  terms.vector ? g.a0.data() : nullptr, terms.vector ? g.a1.data() : nullptr,
                  terms.vector ? g.a2.data() : nullptr, g.mask.data(), a, b, g.n1, g.n2, g.n3);
        const std::string where = std::to_string(size[0]) + "x" + std::to_string(size[1]) + "x" +
                                  std::to_string(size[2]);
        ExpectSame(gotRe, expectRe, where);
        ExpectSame(gotIm, expectIm, where);

        std::vector<float> plainRe(g.size(), kUntouched), plainIm(g.size(), kUntouched);
        op.KernelPlain(g.re.data(), g.im.data(), plainRe.data(), plainIm.data(), g.vre.data(),
                       g.vim.data(), g.a0.data(), g.a1.data(), g.a2.data(), g.mask.data(), a, b,
                       g.n1, g.n2, g.n3);
        ExpectSame(plainRe, expectRe, where);
        ExpectSame(plainIm, expectIm, where);
    }
}

INSTANTIATE_TEST_SUITE_P(Terms, Schroedinger3DKernelTest, ::testing::ValuesIn(testsupport::KernelTermCases()),
                         [](const ::testing::TestParamInfo<Terms>& info) {
                             return testsupport::KernelTermsName(info.param);
                         });

// A wave function that is its own scalar potential: the substep writes the
// planes it reads the potential from. Each point reads its own potential
// value only, before it writes that point, so the vector sweep, bands and
// runs alike, still gives the storage-order pass. (Its vector potential has
// three components, so the wave function cannot be that.)
TEST(Schroedinger3DKernel, OwnScalarPotentialGivesTheStorageOrderPass) {
    const Grid g = RandomGrid(37, 6, 5, true, 77);
    TSchroedinger3D op(1, 8, 9, 0.7f, 1.3f, 0.45f);
    const float a = 0.0217f, b = -0.0123f;
    std::vector<float> expectRe = g.vre, expectIm = g.vim;
    ReferenceSubstep(op, g, expectRe, expectIm, a, b);
    std::vector<float> gotRe = g.vre, gotIm = g.vim;
    op.Kernel(g.re.data(), g.im.data(), gotRe.data(), gotIm.data(), gotRe.data(), gotIm.data(),
              g.a0.data(), g.a1.data(), g.a2.data(), g.mask.data(), a, b, g.n1, g.n2, g.n3);
    ExpectSame(gotRe, expectRe, "real plane");
    ExpectSame(gotIm, expectIm, "imaginary plane");
}

// The mask of a 5 x 4 x 3 grid has six inside points, z = 1, y = 1..2,
// x = 1..3; the kernel writes exactly those.
TEST(Schroedinger3DKernel, WritesTheSixInsidePointsOfA5x4x3Grid) {
    const long n1 = 5, n2 = 4, n3 = 3;
    TDomain domain;
    unsigned char* mask = nullptr;
    ASSERT_EQ(domain.InitPlain3D(mask, nullptr, n1, n2, n3), 0);
    const size_t n = static_cast<size_t>(n1 * n2 * n3);
    std::vector<float> re(n, 1.0f), im(n, -0.5f);
    std::vector<float> dstRe(n, kUntouched), dstIm(n, kUntouched);
    TSchroedinger3D op(0, 0, 0, 1.0f, 1.0f, 1.0f);
    op.Kernel(re.data(), im.data(), dstRe.data(), dstIm.data(), nullptr, nullptr, nullptr,
              nullptr, nullptr, mask, 0.25f, 0.125f, n1, n2, n3);
    long written = 0;
    for (long z = 0; z < n3; ++z) {
        for (long y = 0; y < n2; ++y) {
            for (long x = 0; x < n1; ++x) {
                const size_t p = static_cast<size_t>((z * n2 + y) * n1 + x);
                const bool inside = z == 1 && (y == 1 || y == 2) && x >= 1 && x <= 3;
                EXPECT_EQ(!std::isnan(dstRe[p]), inside) << x << "," << y << "," << z;
                EXPECT_EQ(!std::isnan(dstIm[p]), inside) << x << "," << y << "," << z;
                if (!std::isnan(dstRe[p])) ++written;
            }
        }
    }
    EXPECT_EQ(written, 6);
}

// Whatever the mask claims, the kernel reads and writes only within planes of
// exactly N1*N2*N3 floats (the sanitizer build catches a stray read), and a
// grid with a dimension below 3 has nothing to update.
TEST(Schroedinger3DKernel, StaysInsideThePlanesOfAnyGrid) {
    const long sizes[][3] = {{1, 1, 1}, {2, 5, 5}, {5, 2, 5}, {5, 5, 2}, {1, 9, 9},
                             {3, 3, 3}, {6, 3, 3}, {10, 3, 3}, {11, 3, 3}, {12, 3, 3},
                             {3, 12, 4}, {20, 3, 3}};
    for (const auto& size : sizes) {
        const long n1 = size[0], n2 = size[1], n3 = size[2];
        const size_t n = static_cast<size_t>(n1 * n2 * n3);
        std::vector<float> re(n, 1.0f), im(n, 0.5f), v(n, 0.25f);
        std::vector<unsigned char> everywhere(n, 0xFF);
        std::vector<float> dstRe(n, kUntouched), dstIm(n, kUntouched);
        TSchroedinger3D op(1, 2, 3, 1.0f, 1.0f, 1.0f);
        op.Kernel(re.data(), im.data(), dstRe.data(), dstIm.data(), v.data(), v.data(), v.data(),
                  v.data(), v.data(), everywhere.data(), 0.1f, 0.1f, n1, n2, n3);
        for (long z = 0; z < n3; ++z) {
            for (long y = 0; y < n2; ++y) {
                for (long x = 0; x < n1; ++x) {
                    const size_t p = static_cast<size_t>((z * n2 + y) * n1 + x);
                    const bool interior = x > 0 && x < n1 - 1 && y > 0 && y < n2 - 1 && z > 0 &&
                                          z < n3 - 1;
                    EXPECT_EQ(std::isnan(dstRe[p]), !interior) << n1 << "x" << n2 << "x" << n3;
                    EXPECT_EQ(std::isnan(dstIm[p]), !interior) << n1 << "x" << n2 << "x" << n3;
                }
            }
        }
    }
}

// Charge 0 turns every potential term into an added zero; a constant vector
// potential has no divergence. Both checked against the plain substep.
TEST(Schroedinger3DKernel, ChargeZeroIgnoresFinitePotentials) {
    const Grid g = RandomGrid(9, 6, 5, true, 77);
    TSchroedinger3D withPotentials(1, 2, 3, 0.8f, 0.0f, 0.5f);
    TSchroedinger3D without(0, 0, 3, 0.8f, 0.0f, 0.5f);
    std::vector<float> re1(g.size(), kUntouched), im1(g.size(), kUntouched);
    std::vector<float> re2(g.size(), kUntouched), im2(g.size(), kUntouched);
    withPotentials.Kernel(g.re.data(), g.im.data(), re1.data(), im1.data(), g.vre.data(),
                          g.vim.data(), g.a0.data(), g.a1.data(), g.a2.data(), g.mask.data(),
                          0.03f, 0.01f, g.n1, g.n2, g.n3);
    without.Kernel(g.re.data(), g.im.data(), re2.data(), im2.data(), nullptr, nullptr, nullptr,
                   nullptr, nullptr, g.mask.data(), 0.03f, 0.01f, g.n1, g.n2, g.n3);
    for (size_t p = 0; p < g.size(); ++p) {
        if (g.mask[p] == 0) continue;
        EXPECT_EQ(re1[p], re2[p]) << p;
        EXPECT_EQ(im1[p], im2[p]) << p;
    }
}

}  // namespace
