// The one-dimensional Crank-Nicolson operator: its step bit for bit against a
// transcription of the algorithm, its edge cases, its command and description.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "ComplexFloat.h"
#include "FloatBits.h"
#include "OperatorLinkTest.h"
#include "TSchroedinger1D.h"

using testsupport::Bits;
using testsupport::FirstBitDifference;
using testsupport::TestRandom;

namespace {

// ---------------------------------------------------------------- transcription

using testsupport::Cx;

// The algorithm as written: per step assembly, elimination, forward and back
// substitution, with 32-bit indices from L = n - 1.
void TranscribedEvolution(std::vector<float>& psi, const std::vector<float>* potential,
                          float mass, float dx, float dt, long steps) {
    // The planes hold all real parts and then all imaginary parts, so n is half the size and pi
    // starts at index n. With mass 1.25 and dx 0.5, h = 0.4 and K = 0.4 / 0.25 = 1.6; W is 1/dt.
    const int n = static_cast<int>(psi.size() / 2);
    float* pr = psi.data();
    float* pi = psi.data() + n;
    const float h = 1.0f / (mass + mass);
    const float K = h / (dx * dx);
    const float W = 1.0f / dt;
    std::vector<Cx> RHS(n, Cx{0, 0}), X(n, Cx{0, 0}), B(n, Cx{0, 0}), Q(n, Cx{0, 0});
    // L is the last index and the interior is 1 to L - 1, so below three points no row exists and
    // only the ends are set.
    const int L = n - 1;
    for (long s = 0; s < steps; ++s) {
        // Each row's right-hand side is psi times (2K + V.re) + i(2W + V.im), minus K times the
        // sum of both neighbours. B is the row's diagonal on the unknown side, (-2K - V.re) + i(2W
        // - V.im).
        for (int j = 1; j <= L - 1; ++j) {
            Cx V{0.0f, 0.0f};
            // The potential is read inside the step loop, which lets FunctionAsItsOwnPotential
            // pass psi itself and see it change from step to step.
            if (potential != nullptr) V = Cx{(*potential)[j], (*potential)[n + j]};
            const Cx diag{(K + K) + V.re, (W + W) + V.im};
            RHS[j] = Sub(Mul(Cx{pr[j], pi[j]}, diag),
                         Times(K, Add(Cx{pr[j + 1], pi[j + 1]}, Cx{pr[j - 1], pi[j - 1]})));
            B[j] = Cx{(-2.0f * K) - V.re, (W + W) - V.im};
        }
        // Forward elimination with off-diagonal K gives Q[j] = B[j] - K²/Q[j-1]. With n = 3 only
        // Q[1] = B[1] is set.
        if (n >= 3) {
            Q[1] = B[1];
            for (int j = 2; j <= L - 1; ++j) Q[j] = Sub(B[j], Div(Cx{K * K, 0.0f}, Q[j - 1]));
        }
        X[0] = Cx{0.0f, 0.0f};
        // With X[0] = 0 the first row needs no special case. Back substitution then starts from
        // psi[L] = 0 and runs down to 1, each value using the already updated psi[j+1].
        for (int j = 1; j <= L - 1; ++j) X[j] = Div(Sub(RHS[j], Times(K, X[j - 1])), Q[j]);
        pr[L] = 0.0f;
        pi[L] = 0.0f;
        for (int j = L - 1; j >= 1; --j) {
            const Cx v = Sub(X[j], Div(Times(K, Cx{pr[j + 1], pi[j + 1]}), Q[j]));
            pr[j] = v.re;
            pi[j] = v.im;
        }
        // The ends are zeroed last. For n = 1 or 2 both loops are empty, and these zeroings are
        // all a step does.
        pr[0] = 0.0f;
        pi[0] = 0.0f;
    }
}

// Values with all 24 mantissa bits in use, so any regrouping shows.
std::vector<float> RandomPlanes(long n, uint64_t seed, float scale) {
    // Each value is the product of two uniforms times scale, which fills the mantissa. The seed
    // fixes the values, so the transcription and the operator start from identical planes.
    TestRandom random(seed);
    std::vector<float> v(static_cast<size_t>(2 * n));
    for (float& x : v) x = scale * random.Uniform(-1.0f, 1.0f) * random.Uniform(0.3f, 3.0f);
    return v;
}

class Schroedinger1DTest : public optest::OperatorLinkTest {
protected:
    long AddWave(const std::vector<float>& planes) {
        // Dimensions {2, n} declare a complex one-dimensional function of n points, held as 2n
        // floats.
        return AddFunction({2, static_cast<long>(planes.size() / 2)}, planes);
    }
    long AddOperator1D(long scalar, float mass, float dx) {
        // A scalar of 0 means no potential, which the description shows as None.
        return AddOperator(new TSchroedinger1D(scalar, mass, dx));
    }
    // Evolves and expects the answer Null with no message.
    void EvolveOk(long op, long f, float dt, long order, long steps) {
        const optest::CallResult r = Evolve(op, f, dt, order, steps);
        // The streamed messages.front() is evaluated only when the expectation fails, that is,
        // when messages is not empty.
        EXPECT_TRUE(r.messages.empty()) << r.messages.front();
        EXPECT_EQ(r.text(), "Null");
    }
};

// ---------------------------------------------------------------- the step

// Bit for bit on x86-64; the i386 build rounds its x87 intermediates only
// when it stores them, so there the results agree to a few units.
TEST_F(Schroedinger1DTest, StepMatchesTheAlgorithm) {
    // Sizes 4, 9 and 40 run from a two-row system to a longer one, each with and without a
    // potential. The wave's seed is n and the potential's is 1000 + n.
    for (const long n : {4L, 9L, 40L}) {
        for (const bool withPotential : {false, true}) {
            const std::vector<float> start = RandomPlanes(n, static_cast<uint64_t>(n), 1.0f);
            const std::vector<float> potential = RandomPlanes(n, 1000 + n, 0.5f);
            std::vector<float> expect = start;
            TranscribedEvolution(expect, withPotential ? &potential : nullptr, 0.8f, 0.3f, 0.05f, 3);

            // 0 stands for no potential; with one, the potential is registered before the wave.
            const long v = withPotential ? AddFunction({2, n}, potential) : 0;
            const long f = AddWave(start);
            const long op = AddOperator1D(v, 0.8f, 0.3f);
            // Three steps, so repeated steps must match the transcription as well as the first.
            EvolveOk(op, f, 0.05f, 4, 3);
#if defined(__x86_64__)
            // FirstBitDifference gives -1 when every float agrees bit for bit.
            EXPECT_EQ(FirstBitDifference(Values(f), expect), -1)
                << "n = " << n << (withPotential ? " with" : " without") << " potential";
#else
            const std::vector<float> got = Values(f);
            for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expect[i], 1e-5f) << i;
#endif
        }
    }
}

// The matrix is built once per call, except when the function is its own
// potential: then it follows the function from step to step.
TEST_F(Schroedinger1DTest, FunctionAsItsOwnPotential) {
    const long n = 11;
    const std::vector<float> start = RandomPlanes(n, 21, 1.0f);
    std::vector<float> expect = start;
    // Passing expect as both the wave and the potential makes the transcription reread the updated
    // psi in each step.
    TranscribedEvolution(expect, &expect, 1.1f, 0.4f, 0.03f, 4);
    const long f = AddWave(start);
    EvolveOk(AddOperator1D(f, 1.1f, 0.4f), f, 0.03f, 4, 4);
#if defined(__x86_64__)
    EXPECT_EQ(FirstBitDifference(Values(f), expect), -1);
#else
    const std::vector<float> got = Values(f);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expect[i], 1e-5f) << i;
#endif
}

// One interior point: psi'[1] = RHS[1] / B[1], both ends 0; the input's end
// values enter the right-hand side.
TEST_F(Schroedinger1DTest, ThreePointsSolveOneEquation) {
    const float mass = 1.25f, dx = 0.5f, dt = 0.1f;
    const std::vector<float> start = {0.75f, -0.5f, 0.25f, 0.125f, 1.5f, -2.0f};
    const std::vector<float> potential = {0.0f, 0.3f, 0.0f, 0.0f, -0.2f, 0.0f};
    // Worked numbers: h = 1/2.5 = 0.4, K = 0.4/0.25 = 1.6 and W = 10. The wave's real plane is
    // {0.75, -0.5, 0.25} and its imaginary plane {0.125, 1.5, -2.0}. The potential at point 1 is
    // 0.3 - 0.2i.
    const float K = (1.0f / (mass + mass)) / (dx * dx);
    const float W = 1.0f / dt;
    const Cx rhs = Sub(Mul(Cx{start[1], start[4]}, Cx{(K + K) + 0.3f, (W + W) + -0.2f}),
                       Times(K, Add(Cx{start[2], start[5]}, Cx{start[0], start[3]})));
    const Cx b{(-2.0f * K) - 0.3f, (W + W) - -0.2f};
    const Cx expect = Div(rhs, b);

    const long f = AddWave(start);
    const long op = AddOperator1D(AddFunction({2, 3}, potential), mass, dx);
    EvolveOk(op, f, dt, 4, 1);
    const std::vector<float> got = Values(f);
#if defined(__x86_64__)
    EXPECT_EQ(Bits(got[1]), Bits(expect.re));
    EXPECT_EQ(Bits(got[4]), Bits(expect.im));
#else
    EXPECT_FLOAT_EQ(got[1], expect.re);
    EXPECT_FLOAT_EQ(got[4], expect.im);
#endif
    // Indices 0 and 2 are the real ends and 3 and 5 the imaginary ends. Comparing bits also rules
    // out -0.
    for (const size_t end : {0u, 2u, 3u, 5u}) EXPECT_EQ(Bits(got[end]), Bits(0.0f)) << end;
}

// Without an interior point a step only sets every point to +0.
TEST_F(Schroedinger1DTest, OneAndTwoPointsBecomeZero) {
    for (const long n : {1L, 2L}) {
        // -3.5 fills both planes, so any value a step left untouched would show.
        const long f = AddWave(std::vector<float>(static_cast<size_t>(2 * n), -3.5f));
        const long op = AddOperator1D(0, 1.0f, 1.0f);
        EvolveOk(op, f, 0.1f, 4, 2);
        for (const float v : Values(f)) EXPECT_EQ(Bits(v), Bits(0.0f)) << "n = " << n;
    }
}

TEST_F(Schroedinger1DTest, NoStepsLeaveTheFunctionUnchanged) {
    const std::vector<float> start = RandomPlanes(7, 5, 1.0f);
    // Zero and negative step counts run no step, and the call still answers Null.
    for (const long steps : {0L, -1L, -1000L}) {
        const long f = AddWave(start);
        EvolveOk(AddOperator1D(0, 1.0f, 1.0f), f, 0.1f, 4, steps);
        EXPECT_EQ(FirstBitDifference(Values(f), start), -1) << steps;
    }
}

TEST_F(Schroedinger1DTest, OrderHasNoEffect) {
    const std::vector<float> start = RandomPlanes(12, 6, 1.0f);
    std::vector<float> first;
    // Negative and large orders must neither fail nor change the result. The first run's values
    // are the reference.
    for (const long order : {4L, 0L, 15L, -3L, 99L}) {
        const long f = AddWave(start);
        EvolveOk(AddOperator1D(0, 0.9f, 0.7f), f, 0.02f, order, 3);
        if (first.empty()) first = Values(f);
        EXPECT_EQ(FirstBitDifference(Values(f), first), -1) << "order " << order;
    }
}

// A zero time step makes W infinite, a zero mass makes K infinite: every
// interior value becomes NaN, the ends 0.
TEST_F(Schroedinger1DTest, ZeroStepOrZeroMassGiveNaN) {
    struct Case {
        float mass, dt;
    };
    // dt = 0 makes W = 1/0 infinite, and mass = 0 makes h = 1/0 and so K infinite. Interior
    // arithmetic then yields NaN, while the ends are set to 0 directly.
    for (const Case c : {Case{1.0f, 0.0f}, Case{0.0f, 0.1f}}) {
        const long n = 6;
        const long f = AddWave(RandomPlanes(n, 9, 1.0f));
        EvolveOk(AddOperator1D(0, c.mass, 1.0f), f, c.dt, 4, 1);
        const std::vector<float> got = Values(f);
        for (long j = 0; j < n; ++j) {
            const bool end = j == 0 || j == n - 1;
            EXPECT_EQ(std::isnan(got[j]), !end) << "mass " << c.mass << " dt " << c.dt << " j " << j;
            EXPECT_EQ(std::isnan(got[n + j]), !end) << "mass " << c.mass << " dt " << c.dt << " j " << j;
        }
    }
}

// The one-dimensional evolution never looks at the abort flag: with an abort
// requested over and over while it runs, all steps still run.
TEST_F(Schroedinger1DTest, AbortHasNoEffect) {
    // 20000 points and 40 steps keep the call running long enough for the aborter to set MLAbort
    // many times. The Gaussian is centred at n/2 with a width of 300 points.
    const long n = 20000;
    const long steps = 40;
    std::vector<float> start(static_cast<size_t>(2 * n), 0.0f);
    for (long j = 0; j < n; ++j) start[j] = std::exp(-0.5f * std::pow((j - n / 2) / 300.0f, 2.0f));
    const long op = AddOperator1D(0, 1.0f, 1.0f);

    const long quiet = AddWave(start);
    // The run without interference gives the reference values.
    EvolveOk(op, quiet, 0.5f, 4, steps);

    const long interrupted = AddWave(start);
    std::atomic<bool> done{false};
    std::thread aborter([&done] {
        while (!done) {
            MLAbort = 1;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // The aborter keeps setting MLAbort every 100 µs until done is set after the call returns.
    const optest::CallResult r = Evolve(op, interrupted, 0.5f, 4, steps);
    done = true;
    aborter.join();
    EXPECT_EQ(r.text(), "Null");
    EXPECT_EQ(FirstBitDifference(Values(interrupted), Values(quiet)), -1);
}

// ---------------------------------------------------------------- failures

TEST_F(Schroedinger1DTest, UnfitFunctionsAreReportedAndNothingChanges) {
    const std::vector<float> start = RandomPlanes(5, 11, 1.0f);
    const long f = AddWave(start);
    const long grid2D = AddFunction({2, 2, 5}, RandomPlanes(10, 12, 1.0f));
    const long real1D = AddFunction({1, 5}, std::vector<float>(5, 1.0f));
    const long shortPotential = AddFunction({2, 4}, std::vector<float>(8, 1.0f));
    const long realPotential = AddFunction({1, 5}, std::vector<float>(5, 1.0f));
    const long gone = AddFunction({2, 5}, std::vector<float>(10, 1.0f));
    // The function is removed and deleted, so its identifier no longer resolves; this is the
    // invalid-identifier case.
    delete gFunctionList->Remove(gone);

    struct Case {
        long op, function;
        const char* text;
    };
    // Each case expects exactly one message with this text and a $Failed answer. After each case
    // the wave f must be bit for bit untouched.
    const Case cases[] = {
        {AddOperator1D(0, 1, 1), grid2D, "one-dimensional wavefunction expected"},
        {AddOperator1D(0, 1, 1), real1D, "complex wavefunction expected"},
        {AddOperator1D(gone, 1, 1), f, "invalid function ID for scalar potential"},
        {AddOperator1D(shortPotential, 1, 1), f, "scalar potential is not compatible"},
        {AddOperator1D(grid2D, 1, 1), f, "scalar potential is not compatible"},
        {AddOperator1D(realPotential, 1, 1), f, "scalar potential is not C-valued"},
    };
    for (const Case& c : cases) {
        const optest::CallResult r = Evolve(c.op, c.function, 0.1f, 4, 1);
        ASSERT_EQ(r.messages.size(), 1u) << c.text;
        EXPECT_EQ(r.messages[0], c.text);
        EXPECT_TRUE(r.failed());
        EXPECT_EQ(FirstBitDifference(Values(f), start), -1) << c.text;
    }
}

// ---------------------------------------------------------------- command and description

TEST_F(Schroedinger1DTest, CommandBuildsTheOperator) {
    // Three arguments: function handle 3 as the potential, then mass 2 and units 0.25 as 32-bit
    // reals. The first operator gets identifier 1.
    const optest::CallResult r = Call(VSchroedinger1D, 3, [](MLink* link) {
        optest::PutFunctionHandle(link, 3);
        MLPutReal32(link, 2.0);
        MLPutReal32(link, 0.25);
    });
    ASSERT_TRUE(r.messages.empty());
    EXPECT_EQ(r.text(), "VOperatorObject[1]");
    const optest::CallResult info = Call(VGetOperatorInfo, 1, [](MLink* link) {
        optest::PutOperatorHandle(link, 1);
    });
    EXPECT_EQ(info.text(),
              "{Type -> Schroedinger1D, ScalarPotential -> VFunctionObject[3], Mass -> 2., "
              "Units -> 0.25}");
}

TEST_F(Schroedinger1DTest, CommandRejectsWhatIsNotAReal) {
    struct Case {
        bool symbolMass, symbolDx;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        // Either a symbol mass or a symbol dx must give the same single message.
        const optest::CallResult r = Call(VSchroedinger1D, 3, [c](MLink* link) {
            MLPutSymbol(link, "None");
            if (c.symbolMass) MLPutSymbol(link, "heavy"); else MLPutReal32(link, 1.0);
            if (c.symbolDx) MLPutSymbol(link, "fine"); else MLPutReal32(link, 1.0);
        });
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], "real numbers for mass and units expected");
        EXPECT_TRUE(r.failed());
    }
    // A string where a function handle or None belongs also fails with one message.
    const optest::CallResult handle = Call(VSchroedinger1D, 3, [](MLink* link) {
        MLPutString(link, "potential");
        MLPutReal32(link, 1.0);
        MLPutReal32(link, 1.0);
    });
    EXPECT_EQ(handle.messages.size(), 1u);
    EXPECT_TRUE(handle.failed());
    // No failed call used up an identifier.
    const optest::CallResult ok = Call(VSchroedinger1D, 3, [](MLink* link) {
        MLPutSymbol(link, "None");
        MLPutReal32(link, 1.0);
        MLPutReal32(link, 1.0);
    });
    // Identifier 1 after three failed calls shows that none of them registered an operator.
    EXPECT_EQ(ok.text(), "VOperatorObject[1]");
}

// Mass reads back through two single-precision divisions.
TEST_F(Schroedinger1DTest, DescriptionListsFourRules) {
    const long plain = AddOperator1D(0, 1.0f, 1.0f);
    const long seven = AddOperator1D(0, 7.0f, 0.1f);
    const long three = AddOperator1D(0, 3.0f, 1.0f);
    const long massless = AddOperator1D(0, 0.0f, 1.0f);
    auto describe = [this](long id) {
        return Call(VGetOperatorInfo, 1, [id](MLink* link) { optest::PutOperatorHandle(link, id); });
    };
    EXPECT_EQ(describe(plain).text(),
              "{Type -> Schroedinger1D, ScalarPotential -> None, Mass -> 1., Units -> 1.}");

    auto massOf = [&](long id) {
        const optest::CallResult r = describe(id);
        EXPECT_TRUE(r.answer.hasHead("List", 4));
        // answer[2] is the third rule, Mass -> value, and [1] is that value.
        EXPECT_TRUE(r.answer[2].hasHead("Rule", 2));
        return r.answer[2][1].real();
    };
    // Mass 7 comes back one single-precision unit below 7. Masses 3 and 0 come back exact.
    EXPECT_EQ(massOf(seven), 6.999999523162842);
    EXPECT_EQ(massOf(three), 3.0);
    EXPECT_EQ(massOf(massless), 0.0);
    const optest::CallResult r = describe(seven);
    // Units is kept as the float 0.1f and read back widened to double.
    EXPECT_EQ(r.answer[3][1].real(), static_cast<double>(0.1f));  // 0.10000000149011612
}

}  // namespace
