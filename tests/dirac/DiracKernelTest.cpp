// The Dirac kernels against plain loops written from their formulas: every
// point in storage order, every cell of the term tables one assignment.
// On x86-64 the results must agree bit for bit; the i386 build (x87) checks
// them to a few units in the last place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "FloatBits.h"
#include "KernelGrids.h"
#include "KernelLanes.h"
#include "TDirac2D.h"
#include "TDirac3D.h"

namespace {

using testsupport::Bits;
using testsupport::TestRandom;

// Every destination plane starts filled with these bits, so a point that still holds them after a
// kernel call was never written; the tests compare bits, not values, because a NaN never compares
// equal to itself.
const uint32_t kUntouched = 0x7FC0DEADu;  // a NaN the kernel never writes

typedef std::vector<float> Plane;

// Each value is one draw from the shared generator, so the order in which a grid's planes are made
// fixes their contents for a given seed.
Plane RandomPlane(TestRandom& random, long n) {
    Plane plane(static_cast<size_t>(n));
    for (float& v : plane) v = random.Uniform(-1.0f, 1.0f);
    return plane;
}

// All n points carry the kUntouched bits, made through FromBits so the exact NaN pattern survives.
Plane UntouchedPlane(long n) {
    return Plane(static_cast<size_t>(n), testsupport::FromBits(kUntouched));
}

// The mask that the driver builds: 0 on the outermost layer and, with holes,
// 0 at about one inside point in six, so that runs of inside points of every
// length occur; without, every inner row is wholly inside.
std::vector<unsigned char> DomainMask(TestRandom& random, long n1, long n2, long n3, bool holes) {
    // A two-dimensional grid passes 1 as n3. A holes argument of 6 asks for the sparse outside
    // points described above; 0 asks for none.
    return testsupport::InteriorMask(n1, n2, n3, random, holes ? 6 : 0);
}

// The lane forms the kernels can run here: the AVX2 eight-lane sweep when
// the processor has it, and always the four-lane sweep (or, off x86-64, the
// scalar loop). Running sets the kernels to the form named.
struct TLaneMode {
    const char* name;
    // True selects the eight-lane sweep; false the four-lane one, or the scalar loop where no
    // vector lanes are built.
    bool avx2;
};

// The eight-lane mode is offered only if KernelUsesAvx2() reads true when the list is made, so on
// a processor without AVX2 only the four-lane (or scalar) form is tested.
std::vector<TLaneMode> LaneModes() {
    std::vector<TLaneMode> modes;
#if defined(VELMORA_VECTOR_LANES)
#if defined(VELMORA_AVX2_LANES)
    if (KernelUsesAvx2()) modes.push_back({"eight lanes", true});
#endif
    modes.push_back({"four lanes", false});
#else
    modes.push_back({"scalar", false});
#endif
    return modes;
}

// Holds one lane form for the lifetime of the object and puts back the previous setting when it is
// destroyed, so the kernel's form returns to what it was when the test that changed it ends.
class TLaneModeScope {
public:
    explicit TLaneModeScope(const TLaneMode& mode) {
#if defined(VELMORA_VECTOR_LANES)
        // The current setting is read before it is overwritten, so the destructor can restore it.
        saved_ = KernelUsesAvx2();
        KernelUsesAvx2() = mode.avx2;
#else
        (void)mode;
#endif
    }
    ~TLaneModeScope() {
#if defined(VELMORA_VECTOR_LANES)
        KernelUsesAvx2() = saved_;
#endif
    }

private:
    // Initialised so the member has a value in builds without vector lanes, where the constructor
    // never assigns it.
    bool saved_ = false;
};

// Compares every point of every plane, outside points included, so a stray write outside the mask
// shows up as a difference from the kUntouched bits. An ASSERT failure returns from this function,
// so at most one mismatch is reported per call.
void ExpectSamePlanes(const std::vector<Plane>& expected, const std::vector<Plane>& actual,
                      const char* what) {
    // Checked first so that indexing actual[k] below stays inside the vector.
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        for (size_t p = 0; p < expected[k].size(); ++p) {
            const float e = expected[k][p];
            const float a = actual[k][p];
#if defined(__x86_64__)
            // On x86-64 the kernel and the reference must round identically, so any bit
            // difference, even a sign of zero, fails.
            ASSERT_EQ(Bits(e), Bits(a))
                << what << ": plane " << k << " point " << p << " expected " << e << " got " << a;
#else
            // Untouched points are checked exactly even here, so whether a point was written stays
            // strict; only written values get a tolerance.
            if (Bits(e) == kUntouched || Bits(a) == kUntouched) {
                ASSERT_EQ(Bits(e), Bits(a)) << what << ": plane " << k << " point " << p;
            } else {
                // The tolerance is relative above 1: for e = 2 it allows 1e-5 * 3 = 3e-5, and for
                // e near 0 it allows 1e-5.
                ASSERT_NEAR(e, a, 1e-5f * (1.0f + std::fabs(e)))
                    << what << ": plane " << k << " point " << p;
            }
#endif
        }
    }
}

// ---------------------------------------------------------------- Dirac 2D

struct TCase {
    const char* name;
    bool scalar;  // identifiers nonzero
    bool vector;
};

// The four combinations of the two potentials being named or not; mass and the difference terms
// are always present.
const TCase kCases[] = {
    {"all terms", true, true},
    {"no vector potential", true, false},
    {"no scalar potential", false, true},
    {"mass and differences alone", false, false},
};

// Planes hold N1 * N2 points with x fastest: point (x, y) is at y * N1 + x.
struct TDirac2DGrid {
    long N1, N2;
    std::vector<Plane> src;  // Re1, Im1, Re2, Im2
    Plane Vre, Vim, A0, A1, A2;
    std::vector<unsigned char> mask;
};

// The planes are drawn in a fixed order (four source planes, Vre, Vim, A0, A1, A2, then the mask),
// so reordering these calls changes every grid built from a given seed.
TDirac2DGrid RandomGrid2D(uint64_t seed, long n1, long n2, bool holes = true) {
    TestRandom random(seed);
    TDirac2DGrid g;
    g.N1 = n1;
    g.N2 = n2;
    const long n = n1 * n2;
    for (int k = 0; k < 4; ++k) g.src.push_back(RandomPlane(random, n));
    g.Vre = RandomPlane(random, n);
    g.Vim = RandomPlane(random, n);
    g.A0 = RandomPlane(random, n);
    g.A1 = RandomPlane(random, n);
    g.A2 = RandomPlane(random, n);
    g.mask = DomainMask(random, n1, n2, 1, holes);
    return g;
}

// Visits points in storage order and writes only where the mask is nonzero, leaving other points
// as the caller filled them. The neighbour reads at p ± 1 and p ± N1 stay inside the planes
// because the driver's mask is 0 on the outermost layer. Each term is its own assignment, in a
// fixed order, which is the grouping the kernels must reproduce to agree bit for bit.
void Reference2D(const TDirac2DGrid& g, float mass, float charge, float units, bool scalar,
                 bool vector, float a, float b, std::vector<Plane>& dst) {
    const float* Re1 = g.src[0].data();
    const float* Im1 = g.src[1].data();
    const float* Re2 = g.src[2].data();
    const float* Im2 = g.src[3].data();
    const long N1 = g.N1;
    // The central-difference factor 1 / (2 units); for units = 0.37 it is about 1.351.
    const float G = 1.0f / (units * 2.0f);
    const float q = charge;
    const float m = mass;
    for (long p = 0; p < g.N1 * g.N2; ++p) {
        if (g.mask[p] == 0) continue;
        const float r1 = Re1[p], i1 = Im1[p], r2 = Re2[p], i2 = Im2[p];
        float HR1 = (((Im2[p + 1] - Im2[p - 1]) - Re2[p + N1]) + Re2[p - N1]) * G;
        float HI1 = (((Re2[p - 1] - Re2[p + 1]) - Im2[p + N1]) + Im2[p - N1]) * G;
        float HR2 = (((Im1[p + 1] - Im1[p - 1]) + Re1[p + N1]) - Re1[p - N1]) * G;
        float HI2 = (((Re1[p - 1] - Re1[p + 1]) + Im1[p + N1]) - Im1[p - N1]) * G;
        // The vector terms are added before the mass term and the scalar terms after it; since
        // float addition rounds at every step, this order is part of what the kernels must match.
        if (vector) {
            const float A0 = g.A0[p], A1 = g.A1[p], A2 = g.A2[p];
            HR1 = HR1 - (q * A0) * r2;
            HR1 = HR1 - (q * A1) * i2;
            HR1 = HR1 - (q * A2) * r1;
            HI1 = HI1 - (q * A0) * i2;
            HI1 = HI1 + (q * A1) * r2;
            HI1 = HI1 - (q * A2) * i1;
            HR2 = HR2 - (q * A0) * r1;
            HR2 = HR2 + (q * A1) * i1;
            HR2 = HR2 + (q * A2) * r2;
            HI2 = HI2 - (q * A0) * i1;
            HI2 = HI2 - (q * A1) * r1;
            HI2 = HI2 + (q * A2) * i2;
        }
        // The mass enters with opposite signs for the two components: +m for the first, -m for the
        // second.
        HR1 = HR1 + m * r1;
        HI1 = HI1 + m * i1;
        HR2 = HR2 - m * r2;
        HI2 = HI2 - m * i2;
        if (scalar) {
            const float Vr = g.Vre[p], Vi = g.Vim[p];
            HR1 = HR1 + (q * Vr) * r1;
            HR1 = HR1 - (q * Vi) * i1;
            HI1 = HI1 + (q * Vr) * i1;
            HI1 = HI1 + (q * Vi) * r1;
            HR2 = HR2 + (q * Vr) * r2;
            HR2 = HR2 - (q * Vi) * i2;
            HI2 = HI2 + (q * Vr) * i2;
            HI2 = HI2 + (q * Vi) * r2;
        }
        // These four lines expand dst = src - i (a + i b) H: the real part is r + b HR + a HI and
        // the imaginary part is i + b HI - a HR, grouped exactly as written here.
        dst[0][p] = (a * HI1) + ((b * HR1) + r1);
        dst[1][p] = (b * HI1) + (i1 - (a * HR1));
        dst[2][p] = (a * HI2) + ((b * HR2) + r2);
        dst[3][p] = (b * HI2) + (i2 - (a * HR2));
    }
}

// Runs the kernel; planes of absent potentials are passed as null unless
// passPlanes, to show that the identifiers decide.
std::vector<Plane> Run2D(const TDirac2DGrid& g, const TDirac2D& op, float a, float b,
                         bool passPlanes) {
    // Every destination plane starts untouched, so points the kernel skips keep the kUntouched
    // bits for ExpectSamePlanes.
    const long n = g.N1 * g.N2;
    std::vector<Plane> dst(4, UntouchedPlane(n));
    // With passPlanes false, an operator whose identifier is 0 gets null planes for that
    // potential, so a kernel that read them anyway would fault.
    const bool scalar = passPlanes || op.fParameters.scalar != 0;
    const bool vector = passPlanes || op.fParameters.vector != 0;
    // Arguments in order: four source planes, four destination planes, Vre, Vim, A0, A1, A2, the
    // mask, a, b, N1, N2.
    op.Kernel(g.src[0].data(), g.src[1].data(), g.src[2].data(), g.src[3].data(), dst[0].data(),
              dst[1].data(), dst[2].data(), dst[3].data(), scalar ? g.Vre.data() : nullptr,
              scalar ? g.Vim.data() : nullptr, vector ? g.A0.data() : nullptr,
              vector ? g.A1.data() : nullptr, vector ? g.A2.data() : nullptr, g.mask.data(), a, b,
              g.N1, g.N2);
    return dst;
}

TEST(Dirac2DKernel, MatchesThePlainLoopWithEachTermOnAndOff) {
    // Odd sizes: rows hold whole runs of lanes and a remainder.
    const TDirac2DGrid g = RandomGrid2D(11, 23, 9);
    // Nonzero, unequal values, with a and b of opposite sign, so that no term vanishes or cancels
    // by symmetry.
    const float mass = 0.75f, charge = -1.3f, units = 0.37f;
    const float a = 0.0731f, b = -0.0219f;
    for (const TLaneMode& mode : LaneModes()) {
        // The lane form is set for one iteration of the mode loop and restored before the next.
        const TLaneModeScope scope(mode);
        for (const TCase& c : kCases) {
            for (bool passPlanes : {false, true}) {
                // The identifiers 3 and 4 only need to be nonzero; the domain identifier is 0.
                const TDirac2D op(c.scalar ? 3 : 0, c.vector ? 4 : 0, 0, mass, charge, units);
                std::vector<Plane> expected(4, UntouchedPlane(g.N1 * g.N2));
                // The reference gets the case's flags, not passPlanes: passing planes for a
                // potential the operator does not name must not change any bit of the result.
                Reference2D(g, mass, charge, units, c.scalar, c.vector, a, b, expected);
                ExpectSamePlanes(expected, Run2D(g, op, a, b, passPlanes), c.name);
            }
        }
    }
}

// Rows shorter than a run of lanes, exactly one run, and one run plus every
// remainder (the last run of a row overlaps the one before it), in rows cut
// by a domain and in rows wholly inside.
TEST(Dirac2DKernel, MatchesThePlainLoopForEveryRowLength) {
    for (const TLaneMode& mode : LaneModes()) {
        const TLaneModeScope scope(mode);
        // Interior rows of n1 - 2 = 1 to 25 points: with eight lanes this runs from rows shorter
        // than one run up to three runs plus one, and with four lanes up to six runs plus one.
        for (long n1 = 3; n1 <= 27; ++n1) {
            for (bool holes : {true, false}) {
                // Each row length gets its own seed; the holes and no-holes grids of one length
                // share a seed but differ in their masks.
                const TDirac2DGrid g = RandomGrid2D(static_cast<uint64_t>(200 + n1), n1, 5, holes);
                // All terms on, so every part of the point update is exercised for each row
                // length.
                const TDirac2D op(3, 4, 0, 0.75f, -1.3f, 0.37f);
                std::vector<Plane> expected(4, UntouchedPlane(g.N1 * g.N2));
                Reference2D(g, 0.75f, -1.3f, 0.37f, true, true, 0.0731f, -0.0219f, expected);
                ExpectSamePlanes(expected, Run2D(g, op, 0.0731f, -0.0219f, false), mode.name);
            }
        }
    }
}

// The expected planes are computed once, outside the mode loop, since the reference does not
// depend on the lane form.
TEST(Dirac2DKernel, MatchesThePlainLoopOnAWideGridWithADomain) {
    // A domain identifier plays no part in the kernel: the mask carries it.
    const TDirac2DGrid g = RandomGrid2D(12, 70, 6);
    const TDirac2D op(1, 2, 5, 1.5f, 0.5f, 1.0f);
    std::vector<Plane> expected(4, UntouchedPlane(g.N1 * g.N2));
    Reference2D(g, 1.5f, 0.5f, 1.0f, true, true, 0.5f, 0.5f, expected);
    for (const TLaneMode& mode : LaneModes()) {
        const TLaneModeScope scope(mode);
        ExpectSamePlanes(expected, Run2D(g, op, 0.5f, 0.5f, false), mode.name);
    }
}

// With a = b = 0 each written point is the source value plus zero products, so for the finite
// values drawn here every inside point must reproduce its source bits and every outside point must
// stay untouched.
TEST(Dirac2DKernel, ZeroPairWritesTheSourceValues) {
    const TDirac2DGrid g = RandomGrid2D(13, 9, 7);
    const TDirac2D op(1, 2, 0, 0.9f, 1.1f, 0.5f);
    const std::vector<Plane> dst = Run2D(g, op, 0.0f, 0.0f, false);
    for (size_t k = 0; k < 4; ++k)
        for (size_t p = 0; p < g.mask.size(); ++p)
            EXPECT_EQ(Bits(dst[k][p]), g.mask[p] ? Bits(g.src[k][p]) : kUntouched);
}

// A mask that marks the outermost layer inside (the driver never builds one)
// must not make the kernel read or write past the planes: it only visits the
// interior box. Planes of exactly the grid's size let the sanitizer see any
// stray access.
TEST(Dirac2DKernel, NeverLeavesTheInteriorBox) {
    // Sizes with a dimension of 1 or 2 have no interior, so nothing may be written; 3x3 has one
    // interior point.
    const long sizes[][2] = {{1, 1}, {2, 5}, {5, 2}, {3, 3}, {4, 9}, {9, 4}};
    for (const auto& size : sizes) {
        const long n1 = size[0], n2 = size[1], n = n1 * n2;
        TestRandom random(static_cast<uint64_t>(n1 * 100 + n2));
        std::vector<Plane> src;
        for (int k = 0; k < 4; ++k) src.push_back(RandomPlane(random, n));
        const Plane V = RandomPlane(random, n);
        // Every byte is nonzero, so the mask marks the border inside too.
        const std::vector<unsigned char> mask(static_cast<size_t>(n), 0xFF);
        std::vector<Plane> dst(4, UntouchedPlane(n));
        const TDirac2D op(1, 2, 0, 1.0f, 1.0f, 1.0f);
        // One plane serves as all five potential planes: only its bounds matter here, and the
        // identifiers 1 and 2 make the kernel read it.
        op.Kernel(src[0].data(), src[1].data(), src[2].data(), src[3].data(), dst[0].data(),
                  dst[1].data(), dst[2].data(), dst[3].data(), V.data(), V.data(), V.data(),
                  V.data(), V.data(), mask.data(), 0.1f, 0.1f, n1, n2);
        for (long y = 0; y < n2; ++y)
            for (long x = 0; x < n1; ++x) {
                // Interior points must be written and all others left untouched; either failure is
                // reported with the size and position.
                const bool inner = x > 0 && x < n1 - 1 && y > 0 && y < n2 - 1;
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(Bits(dst[k][y * n1 + x]) == kUntouched, !inner)
                        << n1 << "x" << n2 << " at " << x << "," << y;
            }
    }
}

// ---------------------------------------------------------------- Dirac 3D

struct TDirac3DGrid {
    // Planes hold N1 * N2 * N3 points: point (x, y, z) is at (z * N2 + y) * N1 + x.
    long N1, N2, N3;
    std::vector<Plane> src;  // Re1, Im1, ..., Re4, Im4
    Plane Vre, Vim, A0, A1, A2, A3;
    std::vector<unsigned char> mask;
};

// Drawn in the fixed order of eight source planes, Vre, Vim, A0 to A3, then the mask, as in
// RandomGrid2D.
TDirac3DGrid RandomGrid3D(uint64_t seed, long n1, long n2, long n3, bool holes = true) {
    TestRandom random(seed);
    TDirac3DGrid g;
    g.N1 = n1;
    g.N2 = n2;
    g.N3 = n3;
    const long n = n1 * n2 * n3;
    for (int k = 0; k < 8; ++k) g.src.push_back(RandomPlane(random, n));
    g.Vre = RandomPlane(random, n);
    g.Vim = RandomPlane(random, n);
    g.A0 = RandomPlane(random, n);
    g.A1 = RandomPlane(random, n);
    g.A2 = RandomPlane(random, n);
    g.A3 = RandomPlane(random, n);
    g.mask = DomainMask(random, n1, n2, n3, holes);
    return g;
}

// Same plan as Reference2D with a z-difference added. Each component reads the differences of two
// others along x, y and z; the mass enters with +m for components 1 and 2 and -m for 3 and 4.
void Reference3D(const TDirac3DGrid& g, float mass, float charge, float units, bool scalar,
                 bool vector, float a, float b, std::vector<Plane>& dst) {
    const float* Re1 = g.src[0].data();
    const float* Im1 = g.src[1].data();
    const float* Re2 = g.src[2].data();
    const float* Im2 = g.src[3].data();
    const float* Re3 = g.src[4].data();
    const float* Im3 = g.src[5].data();
    const float* Re4 = g.src[6].data();
    const float* Im4 = g.src[7].data();
    const long N1 = g.N1;
    // The stride along z, so p ± S are the neighbours in the next and previous slices.
    const long S = g.N1 * g.N2;
    const float G = 1.0f / (units * 2.0f);
    const float q = charge;
    const float m = mass;
    for (long p = 0; p < g.N1 * g.N2 * g.N3; ++p) {
        if (g.mask[p] == 0) continue;
        const float r1 = Re1[p], i1 = Im1[p], r2 = Re2[p], i2 = Im2[p];
        const float r3 = Re3[p], i3 = Im3[p], r4 = Re4[p], i4 = Im4[p];
        // clang-format off
        float HR1 = (((((Im4[p + 1] - Im4[p - 1]) - Re4[p + N1]) + Re4[p - N1]) + Im3[p + S]) - Im3[p - S]) * G;
        float HI1 = (((((Re4[p - 1] - Re4[p + 1]) - Im4[p + N1]) + Im4[p - N1]) + Re3[p - S]) - Re3[p + S]) * G;
        float HR2 = (((((Im3[p + 1] - Im3[p - 1]) + Re3[p + N1]) - Re3[p - N1]) + Im4[p - S]) - Im4[p + S]) * G;
        float HI2 = (((((Re3[p - 1] - Re3[p + 1]) + Im3[p + N1]) - Im3[p - N1]) + Re4[p + S]) - Re4[p - S]) * G;
        float HR3 = (((((Im2[p + 1] - Im2[p - 1]) - Re2[p + N1]) + Re2[p - N1]) + Im1[p + S]) - Im1[p - S]) * G;
        float HI3 = (((((Re2[p - 1] - Re2[p + 1]) - Im2[p + N1]) + Im2[p - N1]) + Re1[p - S]) - Re1[p + S]) * G;
        float HR4 = (((((Im1[p + 1] - Im1[p - 1]) + Re1[p + N1]) - Re1[p - N1]) + Im2[p - S]) - Im2[p + S]) * G;
        float HI4 = (((((Re1[p - 1] - Re1[p + 1]) + Im1[p + N1]) - Im1[p - N1]) + Re2[p + S]) - Re2[p - S]) * G;
        // clang-format on
        if (vector) {
            const float A0 = g.A0[p], A1 = g.A1[p], A2 = g.A2[p], A3 = g.A3[p];
            HR1 = HR1 - (q * A0) * r4;
            HR1 = HR1 - (q * A1) * i4;
            HR1 = HR1 - (q * A2) * r3;
            HR1 = HR1 - (q * A3) * r1;
            HI1 = HI1 - (q * A0) * i4;
            HI1 = HI1 + (q * A1) * r4;
            HI1 = HI1 - (q * A2) * i3;
            HI1 = HI1 - (q * A3) * i1;
            HR2 = HR2 - (q * A0) * r3;
            HR2 = HR2 + (q * A1) * i3;
            HR2 = HR2 + (q * A2) * r4;
            HR2 = HR2 - (q * A3) * r2;
            HI2 = HI2 - (q * A0) * i3;
            HI2 = HI2 - (q * A1) * r3;
            HI2 = HI2 + (q * A2) * i4;
            HI2 = HI2 - (q * A3) * i2;
            HR3 = HR3 - (q * A0) * r2;
            HR3 = HR3 - (q * A1) * i2;
            HR3 = HR3 - (q * A2) * r1;
            HR3 = HR3 + (q * A3) * r3;
            HI3 = HI3 - (q * A0) * i2;
            HI3 = HI3 + (q * A1) * r2;
            HI3 = HI3 - (q * A2) * i1;
            HI3 = HI3 + (q * A3) * i3;
            HR4 = HR4 - (q * A0) * r1;
            HR4 = HR4 + (q * A1) * i1;
            HR4 = HR4 + (q * A2) * r2;
            HR4 = HR4 + (q * A3) * r4;
            HI4 = HI4 - (q * A0) * i1;
            HI4 = HI4 - (q * A1) * r1;
            HI4 = HI4 + (q * A2) * i2;
            HI4 = HI4 + (q * A3) * i4;
        }
        HR1 = HR1 + m * r1;
        HI1 = HI1 + m * i1;
        HR2 = HR2 + m * r2;
        HI2 = HI2 + m * i2;
        HR3 = HR3 - m * r3;
        HI3 = HI3 - m * i3;
        HR4 = HR4 - m * r4;
        HI4 = HI4 - m * i4;
        if (scalar) {
            const float Vr = g.Vre[p], Vi = g.Vim[p];
            HR1 = HR1 + (q * Vr) * r1;
            HR1 = HR1 - (q * Vi) * i1;
            HI1 = HI1 + (q * Vr) * i1;
            HI1 = HI1 + (q * Vi) * r1;
            HR2 = HR2 + (q * Vr) * r2;
            HR2 = HR2 - (q * Vi) * i2;
            HI2 = HI2 + (q * Vr) * i2;
            HI2 = HI2 + (q * Vi) * r2;
            HR3 = HR3 + (q * Vr) * r3;
            HR3 = HR3 - (q * Vi) * i3;
            HI3 = HI3 + (q * Vr) * i3;
            HI3 = HI3 + (q * Vi) * r3;
            HR4 = HR4 + (q * Vr) * r4;
            HR4 = HR4 - (q * Vi) * i4;
            HI4 = HI4 + (q * Vr) * i4;
            HI4 = HI4 + (q * Vi) * r4;
        }
        // Gathered into arrays only so the final update is one loop; the arithmetic for each
        // component is the same as in the two-component reference.
        const float HR[4] = {HR1, HR2, HR3, HR4};
        const float HI[4] = {HI1, HI2, HI3, HI4};
        const float r[4] = {r1, r2, r3, r4};
        const float i[4] = {i1, i2, i3, i4};
        for (int k = 0; k < 4; ++k) {
            dst[2 * k][p] = (a * HI[k]) + ((b * HR[k]) + r[k]);
            dst[2 * k + 1][p] = (b * HI[k]) + (i[k] - (a * HR[k]));
        }
    }
}

// Arguments in order: eight source planes, eight destination planes, Vre, Vim, A0 to A3, the mask,
// a, b, N1, N2, N3. Planes of potentials the operator does not name are null unless passPlanes.
std::vector<Plane> Run3D(const TDirac3DGrid& g, const TDirac3D& op, float a, float b,
                         bool passPlanes) {
    const long n = g.N1 * g.N2 * g.N3;
    std::vector<Plane> dst(8, UntouchedPlane(n));
    const bool scalar = passPlanes || op.fParameters.scalar != 0;
    const bool vector = passPlanes || op.fParameters.vector != 0;
    const std::vector<Plane>& s = g.src;
    op.Kernel(s[0].data(), s[1].data(), s[2].data(), s[3].data(), s[4].data(), s[5].data(),
              s[6].data(), s[7].data(), dst[0].data(), dst[1].data(), dst[2].data(), dst[3].data(),
              dst[4].data(), dst[5].data(), dst[6].data(), dst[7].data(),
              scalar ? g.Vre.data() : nullptr, scalar ? g.Vim.data() : nullptr,
              vector ? g.A0.data() : nullptr, vector ? g.A1.data() : nullptr,
              vector ? g.A2.data() : nullptr, vector ? g.A3.data() : nullptr, g.mask.data(), a, b,
              g.N1, g.N2, g.N3);
    return dst;
}

TEST(Dirac3DKernel, MatchesThePlainLoopWithEachTermOnAndOff) {
    // Rows of 13 points leave 11 interior points: one eight-lane run plus 3, or two four-lane runs
    // plus 3.
    const TDirac3DGrid g = RandomGrid3D(21, 13, 7, 6);
    const float mass = 0.75f, charge = -1.3f, units = 0.37f;
    const float a = 0.0731f, b = -0.0219f;
    for (const TLaneMode& mode : LaneModes()) {
        const TLaneModeScope scope(mode);
        for (const TCase& c : kCases) {
            for (bool passPlanes : {false, true}) {
                const TDirac3D op(c.scalar ? 3 : 0, c.vector ? 4 : 0, 0, mass, charge, units);
                std::vector<Plane> expected(8, UntouchedPlane(g.N1 * g.N2 * g.N3));
                Reference3D(g, mass, charge, units, c.scalar, c.vector, a, b, expected);
                ExpectSamePlanes(expected, Run3D(g, op, a, b, passPlanes), c.name);
            }
        }
    }
}

TEST(Dirac3DKernel, MatchesThePlainLoopForEveryRowLength) {
    for (const TLaneMode& mode : LaneModes()) {
        const TLaneModeScope scope(mode);
        // With N2 = N3 = 4 each slice has two interior rows and there are two interior slices, so
        // the z-differences are exercised while the grids stay small.
        for (long n1 = 3; n1 <= 27; ++n1) {
            for (bool holes : {true, false}) {
                const TDirac3DGrid g =
                    RandomGrid3D(static_cast<uint64_t>(300 + n1), n1, 4, 4, holes);
                const TDirac3D op(3, 4, 0, 0.75f, -1.3f, 0.37f);
                std::vector<Plane> expected(8, UntouchedPlane(g.N1 * g.N2 * g.N3));
                Reference3D(g, 0.75f, -1.3f, 0.37f, true, true, 0.0731f, -0.0219f, expected);
                ExpectSamePlanes(expected, Run3D(g, op, 0.0731f, -0.0219f, false), mode.name);
            }
        }
    }
}

// The three-dimensional form of the zero-pair check: all eight planes must carry the source bits
// inside and kUntouched outside.
TEST(Dirac3DKernel, ZeroPairWritesTheSourceValues) {
    const TDirac3DGrid g = RandomGrid3D(22, 6, 5, 4);
    const TDirac3D op(1, 2, 0, 0.9f, 1.1f, 0.5f);
    const std::vector<Plane> dst = Run3D(g, op, 0.0f, 0.0f, false);
    for (size_t k = 0; k < 8; ++k)
        for (size_t p = 0; p < g.mask.size(); ++p)
            EXPECT_EQ(Bits(dst[k][p]), g.mask[p] ? Bits(g.src[k][p]) : kUntouched);
}

TEST(Dirac3DKernel, NeverLeavesTheInteriorBox) {
    // The three sizes of 50 points share a seed, since the seed is the point count; their shapes
    // still differ.
    const long sizes[][3] = {{1, 1, 1}, {2, 5, 5}, {5, 2, 5}, {5, 5, 2}, {3, 3, 3}, {9, 4, 3}};
    for (const auto& size : sizes) {
        const long n1 = size[0], n2 = size[1], n3 = size[2], n = n1 * n2 * n3;
        TestRandom random(static_cast<uint64_t>(n));
        std::vector<Plane> src;
        for (int k = 0; k < 8; ++k) src.push_back(RandomPlane(random, n));
        const Plane V = RandomPlane(random, n);
        const std::vector<unsigned char> mask(static_cast<size_t>(n), 0xFF);
        std::vector<Plane> dst(8, UntouchedPlane(n));
        const TDirac3D op(1, 2, 0, 1.0f, 1.0f, 1.0f);
        const float* v = V.data();
        op.Kernel(src[0].data(), src[1].data(), src[2].data(), src[3].data(), src[4].data(),
                  src[5].data(), src[6].data(), src[7].data(), dst[0].data(), dst[1].data(),
                  dst[2].data(), dst[3].data(), dst[4].data(), dst[5].data(), dst[6].data(),
                  dst[7].data(), v, v, v, v, v, v, mask.data(), 0.1f, 0.1f, n1, n2, n3);
        // Walks every point by coordinates so the interior test below can name the offending
        // position.
        for (long z = 0; z < n3; ++z)
            for (long y = 0; y < n2; ++y)
                for (long x = 0; x < n1; ++x) {
                    const bool inner =
                        x > 0 && x < n1 - 1 && y > 0 && y < n2 - 1 && z > 0 && z < n3 - 1;
                    for (int k = 0; k < 8; ++k)
                        EXPECT_EQ(Bits(dst[k][(z * n2 + y) * n1 + x]) == kUntouched, !inner)
                            << n1 << "x" << n2 << "x" << n3 << " at " << x << "," << y << "," << z;
                }
    }
}

}  // namespace
