// The Pauli operators through their commands: construction and description,
// agreement with the Schroedinger operators when no vector potential is set,
// the kind checks, spin precession and the norm under a uniform field.
#include <cmath>
#include <complex>
#include <vector>

#include "FloatBits.h"
#include "OperatorLinkTest.h"
#include "TPauli2D.h"
#include "TPauli3D.h"
#include "TSchroedinger2D.h"
#include "TSchroedinger3D.h"

using testsupport::Bits;
using optest::CallResult;
using optest::PutFunctionHandle;
using testsupport::TestRandom;

namespace {

// Draws count values between lo and hi from a TestRandom started at seed, so the same seed always
// gives the same values; the evolution test reuses seeds 20 and 30 for every potential and domain,
// and 60 and 70 in 3D.
std::vector<float> RandomValues(size_t count, uint64_t seed, float lo = -1.0f, float hi = 1.0f) {
    TestRandom random(seed);
    std::vector<float> values(count);
    for (float& v : values) v = random.Uniform(lo, hi);
    return values;
}

// Bit for bit on x86-64; on i386 (rounding at stores only) to within rounding.
void ExpectSameValues(const std::vector<float>& expected, const std::vector<float>& actual) {
    // Sizes are compared first so that the index loop below reads only within both vectors.
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i) {
#if defined(__x86_64__)
        // Comparing bit patterns makes a sign of zero or a NaN payload count as a difference, so
        // both operators must have done the same float arithmetic in the same order.
        ASSERT_EQ(Bits(expected[i]), Bits(actual[i]))
            << "at " << i << ": " << expected[i] << " vs " << actual[i];
#else
        // The tolerance is relative with a floor: an expected value of 3 allows 4e-5, and a value
        // near 0 still allows 1e-5.
        ASSERT_NEAR(expected[i], actual[i], 1e-5f * (1.0f + std::fabs(expected[i]))) << "at " << i;
#endif
    }
}

// Places b after a; the 3D tests use it to build the spinor layout upper real, upper imaginary,
// lower real, lower imaginary.
std::vector<float> Concat(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> c = a;
    c.insert(c.end(), b.begin(), b.end());
    return c;
}

// Sums in double, so that rounding over many float squares stays well below the 2e-6 margin the
// norm ratios are checked against.
double SquaredNorm(const std::vector<float>& values) {
    double sum = 0;
    for (float v : values) sum += double(v) * v;
    return sum;
}

class PauliTest : public optest::OperatorLinkTest {
protected:
    // Evolves and expects the answer Null.
    void EvolveOk(long op, long function, float dt, long order, long steps) {
        // Asserts first that no message came back, so the streamed messages[0] is only read when
        // there is one.
        const CallResult r = Evolve(op, function, dt, order, steps);
        ASSERT_TRUE(r.messages.empty()) << r.messages[0];
        ASSERT_EQ(r.text(), "Null");
    }
};

// ---------------------------------------------------------------- commands

struct DescriptionCase {
    // The link command under test, called with no arguments.
    void (*command)();
    // Function identifiers; 0 is described as None.
    long scalar, vector, domain;
    float mass, charge, units;
    // The exact text Info must return, which is also the trace label.
    const char* description;
};

// Each command registers one operator, and the ids are expected to count up from 1 in creation
// order, tracked by id.
TEST_F(PauliTest, CommandsBuildOperatorsThatDescribeThemselves) {
    // Units 0.1f prints as 0.10000000149011612 because the float is shown at double precision,
    // while 0.25, 0.5 and 2. are exact in float and print short.
    const DescriptionCase cases[] = {
        {VPauli2D, 0, 0, 0, 1.0f, 1.0f, 1.0f,
         "{Type -> Pauli2D, ScalarPotential -> None, VectorPotential -> None, Domain -> None, "
         "Mass -> 1., Charge -> 1., Units -> 1.}"},
        {VPauli2D, 4, 7, 0, 2.0f, 3.0f, 0.1f,
         "{Type -> Pauli2D, ScalarPotential -> VFunctionObject[4], VectorPotential -> "
         "VFunctionObject[7], "
         "Domain -> None, Mass -> 2., Charge -> 3., Units -> 0.10000000149011612}"},
        {VPauli3D, 0, 0, 0, 1.0f, 1.0f, 1.0f,
         "{Type -> Pauli3D, ScalarPotential -> None, VectorPotential -> None, Domain -> None, "
         "Mass -> 1., Charge -> 1., Units -> 1.}"},
        {VPauli3D, 0, 5, 999, 0.5f, -1.0f, 0.25f,
         "{Type -> Pauli3D, ScalarPotential -> None, VectorPotential -> VFunctionObject[5], "
         "Domain -> VFunctionObject[999], Mass -> 0.5, Charge -> -1., Units -> 0.25}"},
    };
    long id = 0;
    for (const DescriptionCase& c : cases) {
        SCOPED_TRACE(c.description);
        const CallResult made =
            NewOperator(c.command, c.scalar, c.vector, c.domain, c.mass, c.charge, c.units);
        ++id;
        EXPECT_EQ(made.text(), "VOperatorObject[" + std::to_string(id) + "]");
        EXPECT_EQ(Info(id).text(), c.description);
    }
}

// Six arguments, with the fifth, the charge, sent as the symbol x, so the real-number check must
// reject the call with one message.
TEST_F(PauliTest, CommandsRefuseRealsThatAreNotReals) {
    for (void (*command)() : {VPauli2D, VPauli3D}) {
        const CallResult r = Call(command, 6, [](MLink* link) {
            MLPutSymbol(link, "None");
            MLPutSymbol(link, "None");
            MLPutSymbol(link, "None");
            MLPutReal32(link, 1.0f);
            MLPutSymbol(link, "x");
            MLPutReal32(link, 1.0f);
        });
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], "real numbers for mass, charge and units expected");
        EXPECT_TRUE(r.failed());
    }
    EXPECT_EQ(Info(1).messages.size(), 1u);  // nothing was registered
}

// ---------------------------------------------------------------- kind checks

struct KindCase {
    // Chooses TPauli3D over TPauli2D.
    bool pauli3D;
    // Dimensions of the wave function, first the number of real planes: 2 for complex, 4 for a
    // spinor.
    std::vector<long> wave;
    std::vector<long> vector;  // empty for none
    // The single message the evolution must send back.
    const char* text;
};

TEST_F(PauliTest, UnfitFunctionsAreRefusedWithTheirTexts) {
    // 2D wants {2, ny, nx} and 3D wants {4, nz, ny, nx}; a potential with the wrong plane count is
    // not R2- or R3-valued, and {2, 6, 5} against a {2, 5, 6} wave has its grid dimensions
    // swapped, so it is not compatible.
    const KindCase cases[] = {
        {false, {4, 5, 6}, {}, "complex wavefunction expected"},
        {false, {2, 5, 6}, {3, 5, 6}, "vector potential is not R2-valued"},
        {false, {2, 4, 5, 6}, {}, "two-dimensional wavefunction expected"},
        {false, {2, 5, 6}, {2, 6, 5}, "vector potential is not compatible"},
        {true, {2, 4, 5, 6}, {}, "spinor wavefunction expected"},
        {true, {4, 4, 5, 6}, {2, 4, 5, 6}, "vector potential is not R3-valued"},
        {true, {4, 5, 6}, {}, "three-dimensional wavefunction expected"},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The number of floats is the product of the dimensions, e.g. {2, 5, 6} gives 60.
        long count = 1;
        for (long d : c.wave) count *= d;
        const std::vector<float> before = RandomValues(count, 3);
        const long wave = AddFunction(c.wave, before);
        // Identifier 0 leaves the operator without a vector potential, as in the descriptions
        // above.
        long vector = 0;
        if (!c.vector.empty()) {
            long n = 1;
            for (long d : c.vector) n *= d;
            vector = AddFunction(c.vector, RandomValues(n, 4));
        }
        TOperator* op = nullptr;
        if (c.pauli3D) {
            op = new TPauli3D(0, vector, 0, 1.0f, 1.0f, 1.0f);
        } else {
            op = new TPauli2D(0, vector, 0, 1.0f, 1.0f, 1.0f);
        }
        const long opId = AddOperator(op);
        const CallResult r = Evolve(opId, wave, 0.01f, 4, 1);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], c.text);
        EXPECT_TRUE(r.failed());
        // -1 means no bit differs, so a refused evolution must leave the wave function as it was.
        EXPECT_EQ(testsupport::FirstBitDifference(before, Values(wave)), -1);
    }
}

// ---------------------------------------------------------------- no vector potential

struct EvolutionCase {
    // Order selects the scheme; steps is the number of steps taken.
    long order, steps;
    // Whether a scalar potential or a domain function is attached.
    bool scalar, domain;
};
// The four cases cover orders 1 to 4 and each on/off combination of scalar potential and domain.
const EvolutionCase kEvolutionCases[] = {
    {4, 3, true, true}, {1, 3, true, false}, {2, 2, false, true}, {3, 1, false, false}};

TEST_F(PauliTest, Pauli2DWithoutVectorPotentialWritesWhatSchroedinger2DWrites) {
    // psi holds 2 * n floats: the real plane, then the imaginary plane, matching {2, N2, N1}.
    const long N1 = 11, N2 = 8, n = N1 * N2;
    const float mass = 0.8f, charge = -1.4f, units = 0.6f, dt = 0.03f;
    for (const EvolutionCase& c : kEvolutionCases) {
        SCOPED_TRACE(::testing::Message() << "order " << c.order << " steps " << c.steps
                                          << " scalar " << c.scalar << " domain " << c.domain);
        // The seed depends on the order, so each case starts from different values.
        const std::vector<float> psi = RandomValues(2 * n, 10 + c.order);
        const long scalar =
            c.scalar ? AddFunction({2, N2, N1}, RandomValues(2 * n, 20, -2.0f, 2.0f)) : 0;
        // One plane with values spread across zero, from -0.3 to 1.
        const long domain =
            c.domain ? AddFunction({1, N2, N1}, RandomValues(n, 30, -0.3f, 1.0f)) : 0;
        const long pauliPsi = AddFunction({2, N2, N1}, psi);
        // Two copies of the same data, since each evolution writes its function in place.
        const long schroedingerPsi = AddFunction({2, N2, N1}, psi);
        const long pauli = AddOperator(new TPauli2D(scalar, 0, domain, mass, charge, units));
        const long schroedinger =
            AddOperator(new TSchroedinger2D(scalar, 0, domain, mass, charge, units));
        EvolveOk(pauli, pauliPsi, dt, c.order, c.steps);
        EvolveOk(schroedinger, schroedingerPsi, dt, c.order, c.steps);
        // With no vector potential there is no field, so the Pauli 2D result must equal the
        // Schroedinger 2D one exactly on x86-64.
        ExpectSameValues(Values(schroedingerPsi), Values(pauliPsi));
        EXPECT_NE(testsupport::FirstBitDifference(psi, Values(pauliPsi)), -1);  // it did evolve
    }
}

TEST_F(PauliTest, Pauli3DWithoutVectorPotentialEvolvesEachComponentAsSchroedinger3D) {
    const long N1 = 9, N2 = 7, N3 = 6, n = N1 * N2 * N3;
    const float mass = 1.3f, charge = 0.7f, units = 0.8f, dt = 0.04f;
    for (const EvolutionCase& c : kEvolutionCases) {
        SCOPED_TRACE(::testing::Message() << "order " << c.order << " steps " << c.steps
                                          << " scalar " << c.scalar << " domain " << c.domain);
        // Each component has 2 * n floats, real plane then imaginary plane.
        const std::vector<float> upper = RandomValues(2 * n, 40 + c.order);
        const std::vector<float> lower = RandomValues(2 * n, 50 + c.order);
        const long scalar =
            c.scalar ? AddFunction({2, N3, N2, N1}, RandomValues(2 * n, 60, -2.0f, 2.0f)) : 0;
        const long domain =
            c.domain ? AddFunction({1, N3, N2, N1}, RandomValues(n, 70, -0.3f, 1.0f)) : 0;
        // Stored upper real, upper imaginary, lower real, lower imaginary, as four planes of the
        // {4, N3, N2, N1} function.
        const long spinor = AddFunction({4, N3, N2, N1}, Concat(upper, lower));
        const long upperAlone = AddFunction({2, N3, N2, N1}, upper);
        const long lowerAlone = AddFunction({2, N3, N2, N1}, lower);
        const long pauli = AddOperator(new TPauli3D(scalar, 0, domain, mass, charge, units));
        const long schroedinger =
            AddOperator(new TSchroedinger3D(scalar, 0, domain, mass, charge, units));
        EvolveOk(pauli, spinor, dt, c.order, c.steps);
        // The same Schroedinger operator evolves each component separately; without a field
        // nothing couples them.
        EvolveOk(schroedinger, upperAlone, dt, c.order, c.steps);
        EvolveOk(schroedinger, lowerAlone, dt, c.order, c.steps);
        // The spinor must equal the two separately evolved components laid end to end.
        ExpectSameValues(Concat(Values(upperAlone), Values(lowerAlone)), Values(spinor));
    }
}

// ---------------------------------------------------------------- uniform fields

// The smallest and largest factor |P(-i dt lambda)| by which one step of the
// scheme scales an eigenvector of H with eigenvalue lambda in [lo, hi], P the
// product of the substeps' (1 + c_j z).
void AmplificationRange(const TOperator& op, long order, float dt, double lo, double hi,
                        double& smallest, double& largest) {
    // A scheme of this order has 2^(order - 1) substeps: order 4 gives 8, order 1 gives 1.
    const long n = (1L << order) >> 1;
    // c[j] is the substep's complex coefficient scaled by dt.
    std::vector<std::complex<double>> c(n);
    for (long j = 0; j < n; ++j) {
        float a = 0, b = 0;
        // The operator supplies the real and imaginary parts of substep j's number for this order.
        op.GetFractalNumber(order, j, a, b);
        c[j] = std::complex<double>(a * dt, b * dt);
    }
    // Start at opposite extremes so that the first sample sets both.
    smallest = 1e300;
    largest = 0;
    const int samples = 4000;
    // 4001 evenly spaced samples including both ends; for lo = 0 and hi = 8 they are 0.002 apart.
    for (int k = 0; k <= samples; ++k) {
        const double lambda = lo + (hi - lo) * k / samples;
        std::complex<double> p = 1.0;
        // z = -i lambda, so each substep multiplies by 1 + c_j (-i lambda).
        for (long j = 0; j < n; ++j) p *= 1.0 + c[j] * std::complex<double>(0.0, -lambda);
        // The magnitude of the product is the factor by which one full step scales that
        // eigenvector's amplitude.
        const double g = std::abs(p);
        smallest = std::fmin(smallest, g);
        largest = std::fmax(largest, g);
    }
}

// A Gaussian packet centred in the grid, 0 on the outermost layer (which the
// evolution would zero).
std::vector<float> Gaussian(long N1, long N2, long N3, float width) {
    // Points are indexed x + N1 * (y + N2 * z); x and y skip their outer layers.
    std::vector<float> values(N1 * N2 * N3, 0.0f);
    for (long z = 0; z < N3; ++z)
        for (long y = 1; y < N2 - 1; ++y)
            for (long x = 1; x < N1 - 1; ++x) {
                // z's outer layers are skipped only when N3 > 1, so a 2D grid (N3 = 1) keeps its
                // single layer.
                if (N3 > 1 && (z == 0 || z == N3 - 1)) continue;
                // The centre lies at (N - 1) / 2, e.g. 7.5 for N1 = 16, which is between points,
                // so no point reaches 1.
                const double dx = x - (N1 - 1) / 2.0, dy = y - (N2 - 1) / 2.0;
                const double dz = N3 > 1 ? z - (N3 - 1) / 2.0 : 0.0;
                // Real amplitude exp(-r^2 / (2 width^2)).
                values[x + N1 * (y + N2 * z)] =
                    float(std::exp(-(dx * dx + dy * dy + dz * dz) / (2.0 * width * width)));
            }
    return values;
}

// A = B x r / 2 about the grid centre (h = 1): each component is constant
// along its own direction, so H stays Hermitian and the divergence is 0.
std::vector<float> UniformFieldPotential(long N1, long N2, long N3, const double B[3],
                                         int components) {
    // Component planes follow each other: x first, then y, then z when there are three.
    const long n = N1 * N2 * N3;
    std::vector<float> A(components * n);
    for (long z = 0; z < N3; ++z)
        for (long y = 0; y < N2; ++y)
            for (long x = 0; x < N1; ++x) {
                const double rx = x - (N1 - 1) / 2.0, ry = y - (N2 - 1) / 2.0;
                const double rz = N3 > 1 ? z - (N3 - 1) / 2.0 : 0.0;
                const long p = x + N1 * (y + N2 * z);
                // Ax = (By rz - Bz ry) / 2; on a 2D grid rz = 0, so Ax = -Bz ry / 2 and Ay = Bz rx
                // / 2.
                A[p] = float((B[1] * rz - B[2] * ry) / 2.0);
                A[n + p] = float((B[2] * rx - B[0] * rz) / 2.0);
                // Only a three-component potential gets a z plane.
                if (components == 3) A[2 * n + p] = float((B[0] * ry - B[1] * rx) / 2.0);
            }
    return A;
}

// A spin-up packet in a uniform field B along x precesses about x at the
// Larmor frequency qB/m: <sigma_z> = cos(qBt/m), <sigma_y> = sin(qBt/m). The
// orbital motion is the same for both components and does not disturb it.
TEST_F(PauliTest, SpinPrecessesAboutAUniformField) {
    // A 10 x 10 x 10 grid with n = 1000 points.
    const long N = 10, n = N * N * N;
    const float mass = 1.0f, charge = 1.0f, dt = 0.05f;
    const double B[3] = {0.5, 0.0, 0.0};
    // With q = m = 1 and B = 0.5 along x, omega = 0.5.
    const double omega = charge * B[0] / mass;
    std::vector<float> spinor(4 * n, 0.0f);
    const std::vector<float> packet = Gaussian(N, N, N, 1.5f);
    // Only the first plane, the upper component's real part, is filled: pure spin up.
    std::copy(packet.begin(), packet.end(), spinor.begin());
    const long psi = AddFunction({4, N, N, N}, spinor);
    const long A = AddFunction({3, N, N, N}, UniformFieldPotential(N, N, N, B, 3));
    const long op = AddOperator(new TPauli3D(0, A, 0, mass, charge, 1.0f));

    // Eight checks of 16 steps at dt = 0.05, so t = 0.8 per check up to 6.4 and omega t up to 3.2
    // rad.
    const long stepsPerCheck = 16;
    for (int check = 1; check <= 8; ++check) {
        EvolveOk(op, psi, dt, 4, stepsPerCheck);
        const std::vector<float> v = Values(psi);
        double up = 0, down = 0, overlap = 0;  // overlap: Im(conj(psi1) psi2)
        for (long p = 0; p < n; ++p) {
            // Planes are upper real, upper imaginary, lower real, lower imaginary.
            const double r1 = v[p], i1 = v[n + p], r2 = v[2 * n + p], i2 = v[3 * n + p];
            up += r1 * r1 + i1 * i1;
            down += r2 * r2 + i2 * i2;
            // r1 i2 - i1 r2 is Im(conj(psi1) psi2).
            overlap += r1 * i2 - i1 * r2;
        }
        // The time reached after this check's steps.
        const double t = double(dt) * stepsPerCheck * check;
        SCOPED_TRACE(::testing::Message() << "t = " << t);
        // Dividing by the current norm keeps any drift of the norm out of the spin comparison.
        EXPECT_NEAR((up - down) / (up + down), std::cos(omega * t), 1e-5);
        // <sigma_y> = 2 Im(conj(psi1) psi2) / norm.
        EXPECT_NEAR(2.0 * overlap / (up + down), std::sin(omega * t), 1e-5);
    }
}

// Gershgorin bounds of the spectrum of H at the inside points.
struct Spectrum {
    // Start at opposite extremes so that the first Row sets both bounds.
    double lo = 1e300, hi = -1e300;
    // Widens the bounds by one Gershgorin disc: diagonal entry centre, radius the sum of the
    // off-diagonal magnitudes.
    void Row(double centre, double radius) {
        lo = std::fmin(lo, centre - radius);
        hi = std::fmax(hi, centre + radius);
    }
};

// Under a uniform field the scheme changes the norm per step by no less than
// the smallest and no more than the largest amplification over the spectrum.
TEST_F(PauliTest, NormStaysWithinTheSchemesBoundsInAUniformField) {
    const float mass = 1.0f, charge = 1.0f, dt = 0.05f;
    const long order = 4, steps = 40;
    // With mass = charge = 1 these are K = H1 = Q2 = 0.5, the constants of the kernel for units 1.
    const double K = 1.0 / (2.0 * mass), H1 = charge / (2.0 * mass),
                 Q2 = charge * charge / (2.0 * mass);

    {
        SCOPED_TRACE("Pauli 2D, field normal to the grid");
        const long N1 = 16, N2 = 14, n = N1 * N2;
        // A field normal to the grid, 0.6 along z.
        const double B[3] = {0.0, 0.0, 0.6};
        const std::vector<float> A = UniformFieldPotential(N1, N2, 1, B, 2);
        std::vector<float> psi(2 * n, 0.0f);
        const std::vector<float> packet = Gaussian(N1, N2, 1, 2.0f);
        for (long p = 0; p < n; ++p) {  // a moving packet: e^{ikx} with k = 0.7
            // p % N1 is x, so the phase is 0.7 x.
            psi[p] = packet[p] * float(std::cos(0.7 * (p % N1)));
            psi[n + p] = packet[p] * float(std::sin(0.7 * (p % N1)));
        }
        const long f = AddFunction({2, N2, N1}, psi);
        const long a = AddFunction({2, N2, N1}, A);
        TPauli2D* pauli = new TPauli2D(0, a, 0, mass, charge, 1.0f);
        const long op = AddOperator(pauli);
        Spectrum s;
        // Cz = -(q / (2 m)) Bz = -0.3 here, constant at each inside point.
        const double Cz = -(charge / (2.0 * mass)) * B[2];
        for (long y = 1; y < N2 - 1; ++y)
            for (long x = 1; x < N1 - 1; ++x) {
                const double ax = A[x + N1 * y], ay = A[n + x + N1 * y];
                // Each of the two neighbours along a direction couples with magnitude hypot(K, H1
                // a), hence the factor 2 per direction; only inside points are visited.
                s.Row(4 * K + (ax * ax + ay * ay) * Q2 + Cz,
                      2 * std::hypot(K, H1 * ax) + 2 * std::hypot(K, H1 * ay));
            }
        double smallest = 0, largest = 0;
        // The per-step amplification is bounded over the whole estimated spectrum.
        AmplificationRange(*pauli, order, dt, s.lo, s.hi, smallest, largest);
        const double before = SquaredNorm(Values(f));
        EvolveOk(op, f, dt, order, steps);
        const double ratio = SquaredNorm(Values(f)) / before;
        // The squared norm scales by g^2 per step, so the bounds are g^(2 steps), widened by 2e-6
        // for float rounding.
        EXPECT_GE(ratio, std::pow(smallest, 2.0 * steps) * (1 - 2e-6));
        EXPECT_LE(ratio, std::pow(largest, 2.0 * steps) * (1 + 2e-6));
    }
    {
        SCOPED_TRACE("Pauli 3D, oblique field");
        const long N = 10, n = N * N * N;
        const double B[3] = {0.3, -0.4, 0.5};
        const std::vector<float> A = UniformFieldPotential(N, N, N, B, 3);
        std::vector<float> psi(4 * n, 0.0f);
        const std::vector<float> packet = Gaussian(N, N, N, 1.5f);
        for (long p = 0; p < n; ++p) {  // spin along x, moving along y
            // (p / N) % N is y, so the phase 0.5 y makes the packet move along y.
            const double phase = 0.5 * ((p / N) % N);
            // Equal upper and lower components put the spin along x.
            psi[p] = psi[2 * n + p] = packet[p] * float(std::cos(phase));
            psi[n + p] = psi[3 * n + p] = packet[p] * float(std::sin(phase));
        }
        const long f = AddFunction({4, N, N, N}, psi);
        const long a = AddFunction({3, N, N, N}, A);
        TPauli3D* pauli = new TPauli3D(0, a, 0, mass, charge, 1.0f);
        const long op = AddOperator(pauli);
        Spectrum s;
        // C = (q / (2 m)) |B| = 0.5 * sqrt(0.5), about 0.354.
        const double C =
            (charge / (2.0 * mass)) * std::sqrt(B[0] * B[0] + B[1] * B[1] + B[2] * B[2]);
        for (long z = 1; z < N - 1; ++z)
            for (long y = 1; y < N - 1; ++y)
                for (long x = 1; x < N - 1; ++x) {
                    const long p = x + N * (y + N * z);
                    // The three component planes at this point.
                    const double ax = A[p], ay = A[n + p], az = A[2 * n + p];
                    // the spin term has norm |C|, so it widens the orbital bounds by |C|
                    s.Row(6 * K + (ax * ax + ay * ay + az * az) * Q2,
                          2 * (std::hypot(K, H1 * ax) + std::hypot(K, H1 * ay) +
                               std::hypot(K, H1 * az)) +
                              C);
                }
        double smallest = 0, largest = 0;
        // The spin term is already inside the widened bounds, so the same amplification range
        // applies as in 2D.
        AmplificationRange(*pauli, order, dt, s.lo, s.hi, smallest, largest);
        const double before = SquaredNorm(Values(f));
        EvolveOk(op, f, dt, order, steps);
        const double ratio = SquaredNorm(Values(f)) / before;
        // Same bounds as for the 2D case: squared factors per step over 40 steps with a 2e-6
        // margin.
        EXPECT_GE(ratio, std::pow(smallest, 2.0 * steps) * (1 - 2e-6));
        EXPECT_LE(ratio, std::pow(largest, 2.0 * steps) * (1 + 2e-6));
    }
}

}  // namespace
