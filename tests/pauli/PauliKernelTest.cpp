// The Pauli kernels against plain loops written from their formulas, and the
// spin term against the field of a known vector potential.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "FloatBits.h"
#include "KernelGrids.h"
#include "PlainKernel2D.h"
#include "TPauli2D.h"
#include "TPauli3D.h"

namespace {

using testsupport::Bits;
using testsupport::TestRandom;

// An arbitrary NaN that no arithmetic produces: any point left with it was
// not written.
const uint32_t kUnwritten = 0x7FE5A5A5u;  // quiet, so the x87 loads keep it

struct Parameters {
    float mass, charge, units;
};

// Compares results bit for bit on x86-64. The i386 build rounds only when it
// stores, so there the results agree to within rounding of the largest terms.
void ExpectSameValues(const std::vector<float>& expected, const std::vector<float>& actual,
                      const char* plane) {
    ASSERT_EQ(expected.size(), actual.size());
#if !defined(__x86_64__)
    float largest = 1.0f;
    for (float v : expected)
        if (Bits(v) != kUnwritten) largest = std::fmax(largest, std::fabs(v));
#endif
    for (size_t i = 0; i < expected.size(); ++i) {
#if defined(__x86_64__)
        ASSERT_EQ(Bits(expected[i]), Bits(actual[i]))
            << plane << " at " << i << ": " << expected[i] << " vs " << actual[i];
#else
        if (Bits(expected[i]) == kUnwritten || Bits(actual[i]) == kUnwritten) {
            ASSERT_EQ(Bits(expected[i]), Bits(actual[i])) << plane << " at " << i;
        } else {
            ASSERT_NEAR(expected[i], actual[i], 1e-5f * largest) << plane << " at " << i;
        }
#endif
    }
}

std::vector<float> RandomPlane(TestRandom& random, long n, float lo = -1.0f, float hi = 1.0f) {
    std::vector<float> plane(n);
    for (float& v : plane) v = random.Uniform(lo, hi);
    return plane;
}

// Magnitudes spread over 2^-6 .. 2^6, so that a changed grouping of a sum
// shows in the rounded result.
std::vector<float> SpreadPlane(TestRandom& random, long n) {
    std::vector<float> plane(n);
    for (float& v : plane) v = std::ldexp(random.Uniform(-1.0f, 1.0f), int(random.Next() % 13) - 6);
    return plane;
}

std::vector<float> Unwritten(long n) {
    std::vector<float> plane(n);
    for (float& v : plane) v = testsupport::FromBits(kUnwritten);
    return plane;
}

// Inside points at random (about one in twelve left out, so that groups of
// neighbouring points come both wholly and partly inside), the outermost
// layer outside.
std::vector<unsigned char> RandomMask(TestRandom& random, long n1, long n2, long n3) {
    return testsupport::InteriorMask(n1, n2, n3, random, 12);
}

// ---------------------------------------------------------------- Pauli 2D

struct Grid2D {
    long N1, N2;
    std::vector<float> re, im, Vre, Vim, A0, A1;
    std::vector<unsigned char> mask;
};

Grid2D RandomGrid2D(uint64_t seed, long n1, long n2) {
    TestRandom random(seed);
    Grid2D g;
    g.N1 = n1;
    g.N2 = n2;
    const long n = n1 * n2;
    g.re = SpreadPlane(random, n);
    g.im = SpreadPlane(random, n);
    g.Vre = SpreadPlane(random, n);
    g.Vim = SpreadPlane(random, n);
    g.A0 = SpreadPlane(random, n);
    g.A1 = SpreadPlane(random, n);
    g.mask = RandomMask(random, n1, n2, 1);
    return g;
}

// The sweep as the formulas state it, one point after another.
void PlainPauli2D(const Parameters& k, bool scalar, bool vector, const Grid2D& g, float a, float b,
                  std::vector<float>& dstRe, std::vector<float>& dstIm) {
    const testsupport::TPlainTerms2D terms = {k.mass, k.charge, k.units, scalar, vector, true};
    testsupport::PlainSubstep2D(terms, g.re.data(), g.im.data(), dstRe.data(), dstIm.data(),
                                g.Vre.data(), g.Vim.data(), g.A0.data(), g.A1.data(), g.mask.data(),
                                a, b, g.N1, g.N2);
}

// Which terms are on; absent planes are passed as null, since the kernel
// must decide by the identifiers alone.
struct TermCase {
    bool scalar, vector;
};
const TermCase kTermCases[] = {{true, true}, {false, true}, {true, false}, {false, false}};

TEST(Pauli2DKernel, MatchesPlainLoopWithEveryTermOnAndOff) {
    const Parameters k = {0.7f, -1.3f, 0.45f};
    const Grid2D g = RandomGrid2D(11, 35, 9);  // 33 interior columns: groups of eight and a rest
    const long n = g.N1 * g.N2;
    for (const TermCase& t : kTermCases) {
        SCOPED_TRACE(::testing::Message() << "scalar " << t.scalar << " vector " << t.vector);
        const TPauli2D op(t.scalar ? 5 : 0, t.vector ? 6 : 0, 0, k.mass, k.charge, k.units);
        std::vector<float> wantRe = Unwritten(n), wantIm = Unwritten(n);
        std::vector<float> gotRe = Unwritten(n), gotIm = Unwritten(n);
        const float a = 0.837f, b = -1.291f;
        PlainPauli2D(k, t.scalar, t.vector, g, a, b, wantRe, wantIm);
        op.Kernel(g.re.data(), g.im.data(), gotRe.data(), gotIm.data(),
                  t.scalar ? g.Vre.data() : nullptr, t.scalar ? g.Vim.data() : nullptr,
                  t.vector ? g.A0.data() : nullptr, t.vector ? g.A1.data() : nullptr, g.mask.data(),
                  a, b, g.N1, g.N2);
        ExpectSameValues(wantRe, gotRe, "dstRe");
        ExpectSameValues(wantIm, gotIm, "dstIm");
    }
}

// The spin term: Ax = -B y/2, Ay = B x/2 is a uniform field B normal to the
// grid, so Cz = -(q/(2 mass)) B at every inside point. With a constant wave
// function (frame included) the kinetic and coupling terms vanish, and with
// (a, b) = (1, 0) the imaginary part written is -(S2 + Cz).
TEST(Pauli2DKernel, UniformFieldGivesConstantSpinTerm) {
    const long N1 = 9, N2 = 8;
    const long n = N1 * N2;
    const float B = 0.375f, h = 0.5f, mass = 1.25f, charge = -0.8f;
    std::vector<float> re(n, 1.0f), im(n, 0.0f), A0(n), A1(n);
    std::vector<unsigned char> mask(n, 0);
    for (long y = 0; y < N2; ++y)
        for (long x = 0; x < N1; ++x) {
            A0[x + N1 * y] = -B * (y * h) / 2.0f;
            A1[x + N1 * y] = B * (x * h) / 2.0f;
            if (x > 0 && x < N1 - 1 && y > 0 && y < N2 - 1) mask[x + N1 * y] = 0xFF;
        }
    const TPauli2D op(0, 1, 0, mass, charge, h);
    std::vector<float> dstRe(n, 0.0f), dstIm(n, 0.0f);
    op.Kernel(re.data(), im.data(), dstRe.data(), dstIm.data(), nullptr, nullptr, A0.data(),
              A1.data(), mask.data(), 1.0f, 0.0f, N1, N2);

    const double expectedCz = -(charge / (2.0 * mass)) * B;
    for (long p = 0; p < n; ++p) {
        if (mask[p] == 0) continue;
        const double A2 = double(A0[p]) * A0[p] + double(A1[p]) * A1[p];
        const double S2 = A2 * charge * charge / (2.0 * mass);
        const double Cz = -double(dstIm[p]) - S2;
        EXPECT_NEAR(Cz, expectedCz, 1e-6) << "at " << p;
        EXPECT_EQ(dstRe[p], 1.0f) << "at " << p;  // HI is 0: no coupling, no divergence
    }
}

// Whatever the mask holds on the outermost layer and however small the grid,
// the kernel reads only within the planes (the sanitizer build checks the
// exactly sized arrays) and writes nothing on that layer.
TEST(Pauli2DKernel, StaysWithinThePlanesWhateverTheMask) {
    const long sizes[][2] = {{1, 1}, {2, 5}, {5, 2}, {3, 3}, {4, 3}, {6, 7}};
    for (const auto& size : sizes) {
        const long N1 = size[0], N2 = size[1], n = N1 * N2;
        SCOPED_TRACE(::testing::Message() << N1 << " x " << N2);
        std::unique_ptr<float[]> planes[6];
        for (auto& plane : planes) {
            plane.reset(new float[n]);
            for (long i = 0; i < n; ++i) plane[i] = 0.25f;
        }
        std::unique_ptr<float[]> dstRe(new float[n]), dstIm(new float[n]);
        for (long i = 0; i < n; ++i) dstRe[i] = dstIm[i] = testsupport::FromBits(kUnwritten);
        std::unique_ptr<unsigned char[]> mask(new unsigned char[n]);
        std::memset(mask.get(), 0xFF, n);
        const TPauli2D op(1, 2, 0, 1.0f, 1.0f, 1.0f);
        op.Kernel(planes[0].get(), planes[1].get(), dstRe.get(), dstIm.get(), planes[2].get(),
                  planes[3].get(), planes[4].get(), planes[5].get(), mask.get(), 0.1f, 0.1f, N1,
                  N2);
        for (long y = 0; y < N2; ++y)
            for (long x = 0; x < N1; ++x) {
                const bool border = x == 0 || y == 0 || x == N1 - 1 || y == N2 - 1;
                const long p = x + N1 * y;
                EXPECT_EQ(Bits(dstRe[p]) == kUnwritten, border) << "x " << x << " y " << y;
                EXPECT_EQ(Bits(dstIm[p]) == kUnwritten, border) << "x " << x << " y " << y;
            }
    }
}

// A wave function that is its own potential: the substep writes the planes
// it reads the potential from, and the spin term reads A1 at p - 1 and A0 at
// p - N1 as well, so a point sees values this same pass has just written.
// With and without AVX2 lanes, however the planes lie in memory, the kernel
// gives the one pass in storage order.
TEST(Pauli2DKernel, OwnPotentialIsReadInStorageOrderWhateverTheLanes) {
    const TermCase cases[] = {{false, true}, {true, true}, {true, false}};
    for (const TermCase& t : cases) {
        SCOPED_TRACE(::testing::Message() << "scalar " << t.scalar << " vector " << t.vector);
        const TPauli2D op(t.scalar ? 1 : 0, t.vector ? 1 : 0, 0, 1.1f, 0.7f, 0.9f);
        const testsupport::TPlainTerms2D terms = {1.1f, 0.7f, 0.9f, t.scalar, t.vector, true};
        testsupport::ForEveryLaneChoice([&](const char* lanes) {
            SCOPED_TRACE(lanes);
            testsupport::ExpectOwnPotentialSubstepInStorageOrder(
                terms, [&](const float* sr, const float* si, float* dr, float* di, const float* vr,
                           const float* vi, const float* a0, const float* a1,
                           const unsigned char* mask, float a, float b, long n1, long n2) {
                    op.Kernel(sr, si, dr, di, vr, vi, a0, a1, mask, a, b, n1, n2);
                });
        });
    }
}

// ---------------------------------------------------------------- Pauli 3D

struct Grid3D {
    long N1, N2, N3;
    std::vector<float> src[4], Vre, Vim, A[3];
    std::vector<unsigned char> mask;
};

Grid3D RandomGrid3D(uint64_t seed, long n1, long n2, long n3) {
    TestRandom random(seed);
    Grid3D g;
    g.N1 = n1;
    g.N2 = n2;
    g.N3 = n3;
    const long n = n1 * n2 * n3;
    for (auto& plane : g.src) plane = SpreadPlane(random, n);
    g.Vre = SpreadPlane(random, n);
    g.Vim = SpreadPlane(random, n);
    for (auto& plane : g.A) plane = SpreadPlane(random, n);
    g.mask = RandomMask(random, n1, n2, n3);
    return g;
}

void PlainPauli3D(const Parameters& k, bool scalar, bool vector, const Grid3D& g, float a, float b,
                  std::vector<float> (&dst)[4]) {
    const float K = 1.0f / (((k.mass * 2.0f) * k.units) * k.units);
    const float H1 = k.charge / ((k.mass * 2.0f) * k.units);
    const float H2 = H1 / 2.0f;
    const float Q2 = (k.charge * k.charge) / (k.mass * 2.0f);
    const float q = k.charge;
    const long sy = g.N1, sz = g.N1 * g.N2;
    const float *Re1 = g.src[0].data(), *Im1 = g.src[1].data();
    const float *Re2 = g.src[2].data(), *Im2 = g.src[3].data();
    const float *A0 = g.A[0].data(), *A1 = g.A[1].data(), *A2 = g.A[2].data();
    for (long p = 0; p < g.N1 * g.N2 * g.N3; ++p) {
        if (g.mask[p] == 0) continue;
        const float r1 = Re1[p], i1 = Im1[p], r2 = Re2[p], i2 = Im2[p];
        auto S = [&](const float* f) {
            return ((((f[p + 1] + f[p - 1]) + f[p + sy]) + f[p - sy]) + f[p + sz]) + f[p - sz];
        };
        float HR1 = ((6.0f * r1) - S(Re1)) * K;
        float HI1 = ((6.0f * i1) - S(Im1)) * K;
        float HR2 = ((6.0f * r2) - S(Re2)) * K;
        float HI2 = ((6.0f * i2) - S(Im2)) * K;
        if (vector) {
            const float Ax = A0[p], Ay = A1[p], Az = A2[p];
            HR1 = HR1 - (H1 * Ax) * (Im1[p + 1] - Im1[p - 1]);
            HI1 = HI1 + (H1 * Ax) * (Re1[p + 1] - Re1[p - 1]);
            HR1 = HR1 - (H1 * Ay) * (Im1[p + sy] - Im1[p - sy]);
            HI1 = HI1 + (H1 * Ay) * (Re1[p + sy] - Re1[p - sy]);
            HR1 = HR1 - (H1 * Az) * (Im1[p + sz] - Im1[p - sz]);
            HI1 = HI1 + (H1 * Az) * (Re1[p + sz] - Re1[p - sz]);
            HR2 = HR2 - (H1 * Ax) * (Im2[p + 1] - Im2[p - 1]);
            HI2 = HI2 + (H1 * Ax) * (Re2[p + 1] - Re2[p - 1]);
            HR2 = HR2 - (H1 * Ay) * (Im2[p + sy] - Im2[p - sy]);
            HI2 = HI2 + (H1 * Ay) * (Re2[p + sy] - Re2[p - sy]);
            HR2 = HR2 - (H1 * Az) * (Im2[p + sz] - Im2[p - sz]);
            HI2 = HI2 + (H1 * Az) * (Re2[p + sz] - Re2[p - sz]);
            const float S2 = (((Ax * Ax) + (Ay * Ay)) + (Az * Az)) * Q2;
            HR1 = HR1 + S2 * r1;
            HI1 = HI1 + S2 * i1;
            HR2 = HR2 + S2 * r2;
            HI2 = HI2 + S2 * i2;
            const float D = (((((A0[p + 1] - A0[p - 1]) + A1[p + sy]) - A1[p - sy]) + A2[p + sz]) -
                             A2[p - sz]) *
                            H2;
            HR1 = HR1 - D * i1;
            HI1 = HI1 + D * r1;
            HR2 = HR2 - D * i2;
            HI2 = HI2 + D * r2;
            const float Cz = (((A0[p + sy] - A0[p - sy]) - A1[p + 1]) + A1[p - 1]) * H2;
            const float Cy = (((A2[p + 1] - A2[p - 1]) - A0[p + sz]) + A0[p - sz]) * H2;
            const float Cx = (((A1[p + sz] - A1[p - sz]) - A2[p + sy]) + A2[p - sy]) * H2;
            HR1 = HR1 + Cz * r1;
            HI1 = HI1 + Cz * i1;
            HR2 = HR2 - Cz * r2;
            HI2 = HI2 - Cz * i2;
            HR1 = HR1 + Cy * i2;
            HI1 = HI1 - Cy * r2;
            HR2 = HR2 - Cy * i1;
            HI2 = HI2 + Cy * r1;
            HR1 = HR1 + Cx * r2;
            HI1 = HI1 + Cx * i2;
            HR2 = HR2 + Cx * r1;
            HI2 = HI2 + Cx * i1;
        }
        if (scalar) {
            const float Vr = g.Vre[p], Vi = g.Vim[p];
            HR1 = HR1 + (q * Vr) * r1;
            HI1 = HI1 + (q * Vr) * i1;
            HR2 = HR2 + (q * Vr) * r2;
            HI2 = HI2 + (q * Vr) * i2;
            HR1 = HR1 - (q * Vi) * i1;
            HI1 = HI1 + (q * Vi) * r1;
            HR2 = HR2 - (q * Vi) * i2;
            HI2 = HI2 + (q * Vi) * r2;
        }
        dst[0][p] = (a * HI1) + ((b * HR1) + r1);
        dst[1][p] = (b * HI1) + (i1 - (a * HR1));
        dst[2][p] = (a * HI2) + ((b * HR2) + r2);
        dst[3][p] = (b * HI2) + (i2 - (a * HR2));
    }
}

void RunPauli3D(const TPauli3D& op, const Grid3D& g, bool scalar, bool vector, float a, float b,
                std::vector<float> (&dst)[4]) {
    op.Kernel(g.src[0].data(), g.src[1].data(), g.src[2].data(), g.src[3].data(), dst[0].data(),
              dst[1].data(), dst[2].data(), dst[3].data(), scalar ? g.Vre.data() : nullptr,
              scalar ? g.Vim.data() : nullptr, vector ? g.A[0].data() : nullptr,
              vector ? g.A[1].data() : nullptr, vector ? g.A[2].data() : nullptr, g.mask.data(), a,
              b, g.N1, g.N2, g.N3);
}

TEST(Pauli3DKernel, MatchesPlainLoopWithEveryTermOnAndOff) {
    const Parameters k = {1.9f, 0.6f, 0.3f};
    const Grid3D g = RandomGrid3D(23, 19, 7, 6);  // 17 interior columns: groups of eight and a rest
    const long n = g.N1 * g.N2 * g.N3;
    const char* names[4] = {"Re1", "Im1", "Re2", "Im2"};
    for (const TermCase& t : kTermCases) {
        SCOPED_TRACE(::testing::Message() << "scalar " << t.scalar << " vector " << t.vector);
        const TPauli3D op(t.scalar ? 5 : 0, t.vector ? 6 : 0, 0, k.mass, k.charge, k.units);
        std::vector<float> want[4], got[4];
        for (int i = 0; i < 4; ++i) want[i] = got[i] = Unwritten(n);
        const float a = -1.211f, b = 0.773f;
        PlainPauli3D(k, t.scalar, t.vector, g, a, b, want);
        RunPauli3D(op, g, t.scalar, t.vector, a, b, got);
        for (int i = 0; i < 4; ++i) ExpectSameValues(want[i], got[i], names[i]);
    }
}

// Uniform field B along z: Cx = Cy = 0 and Cz = -(q/(2 mass)) B, with opposite
// signs in the two components and no mixing. With a constant spinor (1, 1)
// and (a, b) = (1, 0), Im_k written = -(S2 +- Cz).
TEST(Pauli3DKernel, UniformFieldAlongZSplitsTheComponents) {
    const long N1 = 7, N2 = 6, N3 = 5;
    const long n = N1 * N2 * N3;
    const float B = 0.625f, h = 0.5f, mass = 0.75f, charge = 1.5f;
    Grid3D g;
    g.N1 = N1;
    g.N2 = N2;
    g.N3 = N3;
    g.src[0].assign(n, 1.0f);
    g.src[1].assign(n, 0.0f);
    g.src[2].assign(n, 1.0f);
    g.src[3].assign(n, 0.0f);
    for (auto& plane : g.A) plane.assign(n, 0.0f);
    g.mask.assign(n, 0);
    for (long z = 0; z < N3; ++z)
        for (long y = 0; y < N2; ++y)
            for (long x = 0; x < N1; ++x) {
                const long p = x + N1 * (y + N2 * z);
                g.A[0][p] = -B * (y * h) / 2.0f;
                g.A[1][p] = B * (x * h) / 2.0f;
                if (x > 0 && x < N1 - 1 && y > 0 && y < N2 - 1 && z > 0 && z < N3 - 1)
                    g.mask[p] = 0xFF;
            }
    const TPauli3D op(0, 1, 0, mass, charge, h);
    std::vector<float> dst[4];
    for (auto& plane : dst) plane.assign(n, 0.0f);
    RunPauli3D(op, g, false, true, 1.0f, 0.0f, dst);

    const double Cz = -(charge / (2.0 * mass)) * B;
    for (long p = 0; p < n; ++p) {
        if (g.mask[p] == 0) continue;
        const double S2 = (double(g.A[0][p]) * g.A[0][p] + double(g.A[1][p]) * g.A[1][p]) * charge *
                          charge / (2.0 * mass);
        EXPECT_NEAR(-double(dst[1][p]) - S2, Cz, 1e-6) << "at " << p;
        EXPECT_NEAR(-double(dst[3][p]) - S2, -Cz, 1e-6) << "at " << p;
        EXPECT_EQ(dst[0][p], 1.0f) << "at " << p;  // Cy, Cx and the coupling are 0
        EXPECT_EQ(dst[2][p], 1.0f) << "at " << p;
    }
}

// A first component alone feeds the second through Cx + i Cy only:
// after one substep it holds -i c (Cx + i Cy) psi1 up to rounding.
TEST(Pauli3DKernel, TransverseFieldFeedsTheEmptyComponent) {
    const long N1 = 6, N2 = 6, N3 = 6;
    const long n = N1 * N2 * N3;
    const float h = 1.0f, mass = 1.0f, charge = 1.0f;
    const float Bx = 0.5f, By = -0.25f;
    TestRandom random(5);
    Grid3D g;
    g.N1 = N1;
    g.N2 = N2;
    g.N3 = N3;
    g.src[0] = RandomPlane(random, n);
    g.src[1] = RandomPlane(random, n);
    g.src[2].assign(n, 0.0f);
    g.src[3].assign(n, 0.0f);
    for (auto& plane : g.A) plane.assign(n, 0.0f);
    g.mask.assign(n, 0);
    // A = (By z, 0, Bx y) has the curl (Bx, By, 0).
    for (long z = 0; z < N3; ++z)
        for (long y = 0; y < N2; ++y)
            for (long x = 0; x < N1; ++x) {
                const long p = x + N1 * (y + N2 * z);
                g.A[0][p] = By * (z * h);
                g.A[2][p] = Bx * (y * h);
                if (x > 0 && x < N1 - 1 && y > 0 && y < N2 - 1 && z > 0 && z < N3 - 1)
                    g.mask[p] = 0xFF;
            }
    const TPauli3D op(0, 1, 0, mass, charge, h);
    std::vector<float> dst[4];
    for (auto& plane : dst) plane.assign(n, 0.0f);
    const float a = 0.05f, b = 0.02f;
    RunPauli3D(op, g, false, true, a, b, dst);

    const double Cx = -(charge / (2.0 * mass)) * Bx, Cy = -(charge / (2.0 * mass)) * By;
    for (long p = 0; p < n; ++p) {
        if (g.mask[p] == 0) continue;
        // psi2' = -i (a + i b) (Cx + i Cy) psi1
        const double r1 = g.src[0][p], i1 = g.src[1][p];
        const double tr = Cx * r1 - Cy * i1, ti = Cx * i1 + Cy * r1;  // (Cx + i Cy) psi1
        const double wr = b * tr + a * ti, wi = b * ti - a * tr;      // -i (a + i b) t
        EXPECT_NEAR(dst[2][p], wr, 1e-6) << "at " << p;
        EXPECT_NEAR(dst[3][p], wi, 1e-6) << "at " << p;
    }
}

TEST(Pauli3DKernel, StaysWithinThePlanesWhateverTheMask) {
    const long sizes[][3] = {{1, 1, 1}, {2, 4, 4}, {4, 2, 4}, {4, 4, 2}, {3, 3, 3}, {6, 4, 5}};
    for (const auto& size : sizes) {
        const long N1 = size[0], N2 = size[1], N3 = size[2], n = N1 * N2 * N3;
        SCOPED_TRACE(::testing::Message() << N1 << " x " << N2 << " x " << N3);
        std::unique_ptr<float[]> planes[9], dst[4];
        for (auto& plane : planes) {
            plane.reset(new float[n]);
            for (long i = 0; i < n; ++i) plane[i] = 0.25f;
        }
        for (auto& plane : dst) {
            plane.reset(new float[n]);
            for (long i = 0; i < n; ++i) plane[i] = testsupport::FromBits(kUnwritten);
        }
        std::unique_ptr<unsigned char[]> mask(new unsigned char[n]);
        std::memset(mask.get(), 0xFF, n);
        const TPauli3D op(1, 2, 0, 1.0f, 1.0f, 1.0f);
        op.Kernel(planes[0].get(), planes[1].get(), planes[2].get(), planes[3].get(), dst[0].get(),
                  dst[1].get(), dst[2].get(), dst[3].get(), planes[4].get(), planes[5].get(),
                  planes[6].get(), planes[7].get(), planes[8].get(), mask.get(), 0.1f, 0.1f, N1, N2,
                  N3);
        for (long z = 0; z < N3; ++z)
            for (long y = 0; y < N2; ++y)
                for (long x = 0; x < N1; ++x) {
                    const bool border =
                        x == 0 || y == 0 || z == 0 || x == N1 - 1 || y == N2 - 1 || z == N3 - 1;
                    const long p = x + N1 * (y + N2 * z);
                    for (auto& plane : dst)
                        EXPECT_EQ(Bits(plane[p]) == kUnwritten, border)
                            << "x " << x << " y " << y << " z " << z;
                }
    }
}

}  // namespace
