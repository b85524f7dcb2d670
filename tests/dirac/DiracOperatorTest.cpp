// The Dirac operators through their commands: construction, descriptions
// with 32-bit reals, the texts of their settings rows, and the driver handing
// each kernel its planes in the kernel's own order.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FloatBits.h"
#include "OperatorLinkTest.h"
#include "TDirac2D.h"
#include "TDirac3D.h"

namespace {

using testsupport::Bits;
using optest::CallResult;
using optest::PutFunctionHandle;
using optest::PutOperatorHandle;
using testsupport::TestRandom;

// Exercises the two Dirac operators through the test fixture's commands. It checks the handle and
// the seven description rules each construction command returns, and that wave functions or vector
// potentials of the wrong shape are refused with exactly one message and left untouched. It also
// checks that grids with no inside point are zeroed, and that Evolve matches the operator's Kernel
// driven by hand. Functions are registered first and passed to the operators by id, with 0 for
// none. Every value array is plane-major: component k of grid point p sits at k * n + p, with x
// varying fastest.
class DiracOperatorTest : public optest::OperatorLinkTest {
protected:
    // Registers a function of the given dimensions, filled with uniform values in [-1, 1] drawn
    // from the seed, and returns its id. The count is the product of the dimensions, so {4, 5, 6}
    // gives 120 values; the same seed always gives the same values.
    long AddRandom(const std::vector<long>& dimensions, uint64_t seed) {
        long count = 1;
        for (long d : dimensions) count *= d;
        TestRandom random(seed);
        std::vector<float> values(static_cast<size_t>(count));
        for (float& v : values) v = random.Uniform(-1.0f, 1.0f);
        return AddFunction(dimensions, values);
    }
};

// ---------------------------------------------------------------- construction and description

TEST_F(DiracOperatorTest, CommandsBuildOperatorsDescribedWith32BitReals) {
    const struct {
        void (*command)();
        const char* type;
    } kinds[] = {{VDirac2D, "Dirac2D"}, {VDirac3D, "Dirac3D"}};
    // Handles are numbered in order of creation, so the first operator is expected as
    // VOperatorObject[1] and the second as VOperatorObject[2].
    long id = 0;
    for (const auto& kind : kinds) {
        // Scalar potential 3, vector potential 0, domain 7, then 2, 0.1 and 0.5. The ids are only
        // echoed in the description, so functions 3 and 7 need not exist; the 0 shows up as None.
        const CallResult made = NewOperator(kind.command, 3, 0, 7, 2.0f, 0.1f, 0.5f);
        ++id;
        ASSERT_EQ(made.text(), "VOperatorObject[" + std::to_string(id) + "]") << kind.type;

        const CallResult info = Info(id);
        const Expr& rules = info.answer;
        ASSERT_TRUE(rules.hasHead("List", 7)) << info.text();
        EXPECT_EQ(rules[0].inputForm(), std::string("Type -> ") + kind.type);
        EXPECT_EQ(rules[1].inputForm(), "ScalarPotential -> VFunctionObject[3]");
        EXPECT_EQ(rules[2].inputForm(), "VectorPotential -> None");
        EXPECT_EQ(rules[3].inputForm(), "Domain -> VFunctionObject[7]");
        // Mass, charge and units under their own names (stored as charge,
        // mass, units), each the stored single sent as a 32-bit real.
        const struct {
            const char* name;
            float value;
        } reals[] = {{"Mass", 2.0f}, {"Charge", 0.1f}, {"Units", 0.5f}};
        // Rules 4 to 6 follow the four object rules, in the order of the reals table.
        for (int k = 0; k < 3; ++k) {
            const Expr& rule = rules[4 + k];
            ASSERT_TRUE(rule.hasHead("Rule", 2)) << rule.inputForm();
            EXPECT_TRUE(rule[0].isSymbol(reals[k].name)) << rule.inputForm();
            ASSERT_TRUE(rule[1].isReal()) << rule.inputForm();
            EXPECT_EQ(rule[1].realWidth(), 32) << rule.inputForm();
            // Both checks must hold: the sent real has the bits of the stored float and is exactly
            // that float widened, with no rounding to a nearer double.
            EXPECT_EQ(Bits(static_cast<float>(rule[1].real())), Bits(reals[k].value));
            EXPECT_EQ(rule[1].real(), static_cast<double>(reals[k].value));
        }
    }
    // 0.1 travels as the 32-bit real nearest to it, not as the double.
    const CallResult info = Info(1);
    // Rule 5 of operator 1 is its Charge. 0.1f widened to double is 0.10000000149011612, not 0.1.
    EXPECT_EQ(info.answer[5][1].real(), 0.10000000149011612);
}

// ---------------------------------------------------------------- settings rows

struct TextCase {
    std::vector<long> wave;    // dimensions of the wave function
    std::vector<long> vector;  // of the vector potential, empty for none
    const char* text;          // expected failure text, "" for success
};

TEST_F(DiracOperatorTest, Dirac2DRefusesWhatIsNoSpinorOrR3Potential) {
    // The wave function must have 4 leading components and two grid axes. The vector potential
    // needs 3 leading components and the same grid in the same order, so {3, 6, 5} fails against
    // {5, 6}. An empty text marks success.
    const TextCase cases[] = {
        {{2, 5, 6}, {}, "spinor wavefunction expected"},
        {{8, 5, 6}, {}, "spinor wavefunction expected"},
        {{3, 5, 6}, {}, "spinor wavefunction expected"},
        {{4, 3, 5, 6}, {}, "two-dimensional wavefunction expected"},
        {{4, 6}, {}, "two-dimensional wavefunction expected"},
        {{4, 5, 6}, {2, 5, 6}, "vector potential is not R3-valued"},
        {{4, 5, 6}, {4, 5, 6}, "vector potential is not R3-valued"},
        {{4, 5, 6}, {3, 6, 5}, "vector potential is not compatible"},
        {{4, 5, 6}, {3, 5, 6}, ""},
        {{4, 5, 6}, {}, ""},
    };
    // Pre-incrementing gives every registered function its own seed.
    uint64_t seed = 1;
    for (const TextCase& c : cases) {
        const long wave = AddRandom(c.wave, ++seed);
        const long vector = c.vector.empty() ? 0 : AddRandom(c.vector, ++seed);
        // Scalar potential and domain are left at 0, so only the vector potential's shape is
        // tested.
        const long op = AddOperator(new TDirac2D(0, vector, 0, 1.0f, 1.0f, 1.0f));
        const std::vector<float> before = Values(wave);
        // The arguments after the wave function are the time step 0.01, the order 2 and one step.
        const CallResult result = Evolve(op, wave, 0.01f, 2, 1);
        if (*c.text == '\0') {
            EXPECT_EQ(result.text(), "Null");
            EXPECT_TRUE(result.messages.empty());
        } else {
            ASSERT_EQ(result.messages.size(), 1u) << c.text;
            EXPECT_EQ(result.messages[0], c.text);
            EXPECT_TRUE(result.failed());
            // A result of -1 means no bit of the wave function changed, so a refusal happens
            // before any write.
            EXPECT_EQ(testsupport::FirstBitDifference(before, Values(wave)), -1) << c.text;
        }
    }
}

TEST_F(DiracOperatorTest, Dirac3DRefusesWhatIsNoBispinorOrR4Potential) {
    const TextCase cases[] = {
        {{2, 4, 5, 6}, {}, "bispinor wavefunction expected"},
        {{4, 4, 5, 6}, {}, "bispinor wavefunction expected"},
        {{8, 5, 6}, {}, "three-dimensional wavefunction expected"},
        {{8, 4, 5, 6}, {3, 4, 5, 6}, "vector potential is not R4-valued"},
        {{8, 4, 5, 6}, {8, 4, 5, 6}, "vector potential is not R4-valued"},
        {{8, 4, 5, 6}, {4, 5, 4, 6}, "vector potential is not compatible"},
        // every four-component function on the grid passes as a vector potential
        {{8, 4, 5, 6}, {4, 4, 5, 6}, ""},
        {{8, 4, 5, 6}, {}, ""},
    };
    // Starting at 100 keeps these seeds apart from the 2D cases.
    uint64_t seed = 100;
    for (const TextCase& c : cases) {
        const long wave = AddRandom(c.wave, ++seed);
        const long vector = c.vector.empty() ? 0 : AddRandom(c.vector, ++seed);
        const long op = AddOperator(new TDirac3D(0, vector, 0, 1.0f, 1.0f, 1.0f));
        const std::vector<float> before = Values(wave);
        const CallResult result = Evolve(op, wave, 0.01f, 2, 1);
        if (*c.text == '\0') {
            EXPECT_EQ(result.text(), "Null");
            EXPECT_TRUE(result.messages.empty());
        } else {
            ASSERT_EQ(result.messages.size(), 1u) << c.text;
            EXPECT_EQ(result.messages[0], c.text);
            EXPECT_TRUE(result.failed());
            EXPECT_EQ(testsupport::FirstBitDifference(before, Values(wave)), -1) << c.text;
        }
    }
}

// A grid with a dimension below 3 has no inside point: the evolution zeroes
// the whole function and the kernel writes nothing.
TEST_F(DiracOperatorTest, GridsWithoutInsidePointsEndAllZero) {
    // The grid is 9 by 2. An inside point needs indices 1 to n - 2 on every axis, which a size of
    // 2 leaves empty.
    const long flat2D = AddRandom({4, 2, 9}, 7);
    const long op2D = AddOperator(new TDirac2D(0, 0, 0, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(Evolve(op2D, flat2D, 0.1f, 4, 3).text(), "Null");
    for (float v : Values(flat2D)) EXPECT_EQ(Bits(v), 0u);

    // The 8 components lie on a 7 by 2 by 6 grid, so again there are no inside points.
    const long flat3D = AddRandom({8, 6, 2, 7}, 8);
    const long op3D = AddOperator(new TDirac3D(0, 0, 0, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(Evolve(op3D, flat3D, 0.1f, 4, 3).text(), "Null");
    for (float v : Values(flat3D)) EXPECT_EQ(Bits(v), 0u);
}

// ---------------------------------------------------------------- the driver's kernel calls

// One step of order 2 is two kernel calls, (dt/2)(1 + i) then (dt/2)(1 - i),
// from the zeroed wave function: the evolution must give the same bits as
// calling the kernel by hand with the planes in their order, which proves
// that every plane reaches its parameter.
TEST_F(DiracOperatorTest, Dirac2DEvolutionIsItsKernelCalledWithEveryPlaneInPlace) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "bit-exact on x86-64 only";
#endif
    const long n1 = 11, n2 = 8, n = n1 * n2;
    const long wave = AddRandom({4, n2, n1}, 31);
    const long scalar = AddRandom({2, n2, n1}, 32);
    const long vector = AddRandom({3, n2, n1}, 33);
    // Uniform values in [-1, 1] are positive at about half the points, and those become the inside
    // points.
    const long domain = AddRandom({1, n2, n1}, 34);  // about half the points inside
    TDirac2D* dirac = new TDirac2D(scalar, vector, domain, 0.8f, -1.2f, 0.7f);
    const long op = AddOperator(dirac);

    std::vector<float> psi = Values(wave);
    const std::vector<float> V = Values(scalar), A = Values(vector), D = Values(domain);
    // Only points off the border with a positive domain value get 0xFF; border points stay 0
    // whatever the domain says.
    std::vector<unsigned char> mask(static_cast<size_t>(n), 0);
    for (long y = 1; y < n2 - 1; ++y)
        for (long x = 1; x < n1 - 1; ++x) mask[y * n1 + x] = D[y * n1 + x] > 0 ? 0xFF : 0;
    // Every component outside the mask is zeroed first, as the evolution does before its kernel
    // calls.
    for (long p = 0; p < n; ++p)
        if (mask[p] == 0)
            for (int k = 0; k < 4; ++k) psi[k * n + p] = 0.0f;
    // The destination starts as a copy, so any point the kernel does not write keeps the zeros set
    // above.
    std::vector<float> work = psi;
    const float dt = 0.3f;
    // Each row is the real and imaginary part of one coefficient: with dt 0.3 that is (0.15, 0.15)
    // and then (0.15, -0.15).
    const float pairs[2][2] = {{0.5f * dt, 0.5f * dt}, {0.5f * dt, -0.5f * dt}};
    std::vector<float>* from = &psi;
    std::vector<float>* to = &work;
    for (const auto& pair : pairs) {
        float* s = from->data();
        float* d = to->data();
        // Planes go in this order: four source, four destination, scalar potential real and
        // imaginary, the three vector potential planes, then the mask, the coefficient and the
        // grid sizes.
        dirac->Kernel(s, s + n, s + 2 * n, s + 3 * n, d, d + n, d + 2 * n, d + 3 * n, V.data(),
                      V.data() + n, A.data(), A.data() + n, A.data() + 2 * n, mask.data(), pair[0],
                      pair[1], n1, n2);
        // Swapping after each call makes the last output the next input. After the two calls
        // `from` points at the newest result, which is psi again.
        std::swap(from, to);
    }

    ASSERT_EQ(Evolve(op, wave, dt, 2, 1).text(), "Null");
    // The evolution has to reproduce the hand-run result bit for bit; a single misplaced plane
    // would show up as a difference.
    EXPECT_EQ(testsupport::FirstBitDifference(*from, Values(wave)), -1);
}

TEST_F(DiracOperatorTest, Dirac3DEvolutionIsItsKernelCalledWithEveryPlaneInPlace) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "bit-exact on x86-64 only";
#endif
    // 10 by 6 by 5 grid points, n = 300.
    const long n1 = 10, n2 = 6, n3 = 5, n = n1 * n2 * n3;
    const long wave = AddRandom({8, n3, n2, n1}, 41);
    const long scalar = AddRandom({2, n3, n2, n1}, 42);
    const long vector = AddRandom({4, n3, n2, n1}, 43);
    const long domain = AddRandom({1, n3, n2, n1}, 44);
    TDirac3D* dirac = new TDirac3D(scalar, vector, domain, 0.8f, -1.2f, 0.7f);
    const long op = AddOperator(dirac);

    std::vector<float> psi = Values(wave);
    const std::vector<float> V = Values(scalar), A = Values(vector), D = Values(domain);
    std::vector<unsigned char> mask(static_cast<size_t>(n), 0);
    for (long z = 1; z < n3 - 1; ++z)
        for (long y = 1; y < n2 - 1; ++y)
            for (long x = 1; x < n1 - 1; ++x) {
                // In the flat index x varies fastest, then y, then z.
                const long p = (z * n2 + y) * n1 + x;
                mask[p] = D[p] > 0 ? 0xFF : 0;
            }
    for (long p = 0; p < n; ++p)
        if (mask[p] == 0)
            for (int k = 0; k < 8; ++k) psi[k * n + p] = 0.0f;
    std::vector<float> work = psi;
    const float dt = 0.3f;
    const float pairs[2][2] = {{0.5f * dt, 0.5f * dt}, {0.5f * dt, -0.5f * dt}};
    std::vector<float>* from = &psi;
    std::vector<float>* to = &work;
    for (const auto& pair : pairs) {
        float* s = from->data();
        float* d = to->data();
        const float* a = A.data();
        // Eight source and eight destination planes, two scalar planes and four vector planes,
        // then the mask, the coefficient and the three grid sizes.
        dirac->Kernel(s, s + n, s + 2 * n, s + 3 * n, s + 4 * n, s + 5 * n, s + 6 * n, s + 7 * n,
                      d, d + n, d + 2 * n, d + 3 * n, d + 4 * n, d + 5 * n, d + 6 * n, d + 7 * n,
                      V.data(), V.data() + n, a, a + n, a + 2 * n, a + 3 * n, mask.data(),
                      pair[0], pair[1], n1, n2, n3);
        std::swap(from, to);
    }

    ASSERT_EQ(Evolve(op, wave, dt, 2, 1).text(), "Null");
    EXPECT_EQ(testsupport::FirstBitDifference(*from, Values(wave)), -1);
}

}  // namespace
