// The time-evolution driver, through VTimeEvolution on a Schroedinger 2D
// operator: its checks, zeroing, step plumbing, yield and abort.
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <thread>

#include "FloatBits.h"
#include "OperatorLinkTest.h"
#include "TDomain.h"
#include "TSchroedinger2D.h"

using testsupport::Bits;
using testsupport::FirstBitDifference;
using testsupport::TestRandom;

namespace {

// A wave function is two planes of kPoints values each, real and imaginary. Within a plane a point
// is p = y*kN1 + x.
const long kN1 = 9, kN2 = 7;
const long kPoints = kN1 * kN2;

// The same seed always gives the same values. This lets a check rebuild exactly the data that was
// passed to the driver.
std::vector<float> RandomValues(size_t count, uint64_t seed, float lo = -1.0f, float hi = 1.0f) {
    TestRandom random(seed);
    std::vector<float> values(count);
    for (float& v : values) v = random.Uniform(lo, hi);
    return values;
}

// These counters are atomic because CountingYield updates them while another thread reads
// gYieldCalls.
std::atomic<int> gYieldCalls{0};
std::atomic<int> gAbortAtCall{0};

int CountingYield(MLink*, void*) {
    const int calls = ++gYieldCalls;
    // Calls are counted from 1, so gAbortAtCall = 0 never requests an abort.
    if (calls == gAbortAtCall) MLAbort = 1;
    return 0;
}

// The state after `steps` steps, computed without the driver: the mask, the
// zeroing, then the substeps of every step straight from the coefficients.
std::vector<float> ReferenceEvolution(const TSchroedinger2D& op, std::vector<float> psi,
                                      const float* vre, const float* vim, const float* a0,
                                      const float* a1, const float* domain, float dt, long order,
                                      long steps) {
    TDomain mask;
    unsigned char* bytes = nullptr;
    // The mask and the zeroing are built the same way from the domain values before any substep
    // runs.
    EXPECT_EQ(mask.InitPlain2D(bytes, domain, kN1, kN2), 0);
    mask.ClearC(psi.data(), psi.data() + kPoints, kPoints);
    std::vector<float> other = psi;
    float* current = psi.data();
    float* next = other.data();
    for (long s = 0; s < steps; ++s) {
        // The number of substeps per step is 2^order / 2. Order 1 gives 1, order 4 gives 8, and
        // order 0 gives 0.
        const long n = (1L << order) >> 1;
        for (long j = 0; j < n; ++j) {
            float a = 0, b = 0;
            op.GetFractalNumber(order, j, a, b);
            a = a * dt;
            b = b * dt;
            // Each substep reads current and writes next, with both planes of each. The swap then
            // makes the new values current.
            op.KernelPlain(current, current + kPoints, next, next + kPoints, vre, vim, a0, a1,
                           bytes, a, b, kN1, kN2);
            std::swap(current, next);
        }
    }
    // After an odd total of substeps the result sits in the other buffer, so whichever buffer is
    // current gets copied out.
    return std::vector<float>(current, current + 2 * kPoints);
}

class EvolutionDriverTest : public optest::OperatorLinkTest {
protected:
    void SetUp() override {
        OperatorLinkTest::SetUp();
        // The globals outlive each test and must start from zero in every one.
        gYieldCalls = 0;
        gAbortAtCall = 0;
    }

    // The dimensions are {components, rows, columns}. The random values fill both planes.
    long AddWave(uint64_t seed = 1) { return AddFunction({2, kN2, kN1}, RandomValues(2 * kPoints, seed)); }

    // Every point on the outermost layer is +0, every other point as given.
    static void ExpectZeroFrameOnly(const std::vector<float>& before, const std::vector<float>& after,
                                    const std::vector<bool>& inside) {
        for (long p = 0; p < 2 * kPoints; ++p) {
            // p % kPoints maps both planes onto the same grid point.
            if (inside[p % kPoints]) {
                EXPECT_EQ(Bits(after[p]), Bits(before[p])) << "point " << p;
            } else {
                EXPECT_EQ(Bits(after[p]), Bits(0.0f)) << "point " << p;
            }
        }
    }

    // The frame of a 9 by 7 grid leaves 7 by 5 = 35 inside points out of 63.
    static std::vector<bool> Interior() {
        std::vector<bool> inside(kPoints, false);
        for (long y = 1; y < kN2 - 1; ++y)
            for (long x = 1; x < kN1 - 1; ++x) inside[y * kN1 + x] = true;
        return inside;
    }
};

// ---------------------------------------------------------------- checks

enum class Wave { Complex2D, Real2D, Spinor2D, Complex3D, Complex1D };
// None gives ID 0, so no function. Missing gives an ID that is never added. The other values give
// added functions whose grid, dimension or component count fit or do not fit.
enum class Fn { None, Missing, Fit, OtherGrid, Other3D, WrongKind };

struct CheckCase {
    const char* name;
    long order;
    Wave wave;
    Fn scalar, vector, domain;
    const char* text;
};

// Each case breaks more than one rule but expects only one message, which fixes the order of the
// checks. For example, order -1 with a 1D wave and a missing scalar reports only the order.
const CheckCase kCheckCases[] = {
    {"order -1 before the wave function", -1, Wave::Complex1D, Fn::Missing, Fn::None, Fn::None,
     "fractal order is out of range"},
    {"order 16 before the wave function", 16, Wave::Real2D, Fn::None, Fn::None, Fn::None,
     "fractal order is out of range"},
    {"three-dimensional wave function", 4, Wave::Complex3D, Fn::Missing, Fn::None, Fn::None,
     "two-dimensional wavefunction expected"},
    {"one-dimensional wave function", 4, Wave::Complex1D, Fn::None, Fn::None, Fn::None,
     "two-dimensional wavefunction expected"},
    {"real wave function before the potentials", 4, Wave::Real2D, Fn::Missing, Fn::None, Fn::None,
     "complex wavefunction expected"},
    {"four components", 4, Wave::Spinor2D, Fn::None, Fn::None, Fn::None,
     "complex wavefunction expected"},
    {"scalar lookup", 4, Wave::Complex2D, Fn::Missing, Fn::Missing, Fn::Missing,
     "invalid function ID for scalar potential"},
    {"scalar grid before its kind", 4, Wave::Complex2D, Fn::OtherGrid, Fn::Missing, Fn::None,
     "scalar potential is not compatible"},
    {"scalar of another dimension", 4, Wave::Complex2D, Fn::Other3D, Fn::None, Fn::None,
     "scalar potential is not compatible"},
    {"scalar kind before the vector", 4, Wave::Complex2D, Fn::WrongKind, Fn::Missing, Fn::None,
     "scalar potential is not C-valued"},
    {"vector lookup", 4, Wave::Complex2D, Fn::Fit, Fn::Missing, Fn::Missing,
     "invalid function ID for vector potential"},
    {"vector grid before its kind", 4, Wave::Complex2D, Fn::Fit, Fn::OtherGrid, Fn::None,
     "vector potential is not compatible"},
    {"vector kind before the domain", 4, Wave::Complex2D, Fn::Fit, Fn::WrongKind, Fn::Missing,
     "vector potential is not R2-valued"},
    {"domain lookup", 4, Wave::Complex2D, Fn::Fit, Fn::Fit, Fn::Missing,
     "invalid function ID for domain function"},
    {"domain lookup with no potentials", 0, Wave::Complex2D, Fn::None, Fn::None, Fn::Missing,
     "invalid function ID for domain function"},
    {"domain grid before its kind", 4, Wave::Complex2D, Fn::Fit, Fn::Fit, Fn::OtherGrid,
     "domain function is not compatible"},
    {"domain of another dimension", 4, Wave::Complex2D, Fn::None, Fn::None, Fn::Other3D,
     "domain function is not compatible"},
    {"domain kind", 4, Wave::Complex2D, Fn::Fit, Fn::Fit, Fn::WrongKind,
     "domain function is not R-valued"},
};

TEST_F(EvolutionDriverTest, ChecksRunInOrderAndLeaveTheWaveFunctionUntouched) {
    for (const CheckCase& c : kCheckCases) {
        SCOPED_TRACE(c.name);
        long wave = 0;
        switch (c.wave) {
        case Wave::Complex2D: wave = AddWave(); break;
        case Wave::Real2D: wave = AddFunction({1, kN2, kN1}, RandomValues(kPoints, 2)); break;
        case Wave::Spinor2D: wave = AddFunction({4, kN2, kN1}, RandomValues(4 * kPoints, 3)); break;
        case Wave::Complex3D: wave = AddFunction({2, 3, kN2, kN1}, RandomValues(6 * kPoints, 4)); break;
        case Wave::Complex1D: wave = AddFunction({2, kN1}, RandomValues(2 * kN1, 5)); break;
        }
        // Fit and wrong kinds per slot: scalar C (2), vector R2 (2), domain R (1).
        const long fitComponents[] = {2, 2, 1};
        const long wrongComponents[] = {1, 3, 2};
        const Fn slots[] = {c.scalar, c.vector, c.domain};
        long ids[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const long fit = fitComponents[k], wrong = wrongComponents[k];
            switch (slots[k]) {
            case Fn::None: ids[k] = 0; break;
            case Fn::Missing: ids[k] = 999; break;
            case Fn::Fit: ids[k] = AddFunction({fit, kN2, kN1}, RandomValues(fit * kPoints, 6, 0.1f, 1.0f)); break;
            case Fn::OtherGrid:  // wrong kind too: the grid is looked at first
                // The grid is one column wider, and the component count is wrong too. Since only
                // "not compatible" is expected, the grid is checked before the kind.
                ids[k] = AddFunction({wrong, kN2, kN1 + 1}, RandomValues(wrong * kN2 * (kN1 + 1), 7));
                break;
            // This is a 3D function with a first size of 1, so it holds as many values as a 2D
            // fit.
            case Fn::Other3D: ids[k] = AddFunction({fit, 1, kN2, kN1}, RandomValues(fit * kPoints, 8)); break;
            case Fn::WrongKind: ids[k] = AddFunction({wrong, kN2, kN1}, RandomValues(wrong * kPoints, 9)); break;
            }
        }
        const long op = AddOperator(new TSchroedinger2D(ids[0], ids[1], ids[2], 1.0f, 1.0f, 1.0f));
        const std::vector<float> before = Values(wave);

        const optest::CallResult result = Evolve(op, wave, 0.01f, c.order, 3);
        EXPECT_TRUE(result.failed()) << result.text();
        EXPECT_EQ(result.messages, std::vector<std::string>{c.text});
        // -1 means no bit differs. Each failed check leaves the wave untouched, so nothing is
        // zeroed before the checks pass.
        EXPECT_EQ(FirstBitDifference(Values(wave), before), -1);
    }
}

TEST_F(EvolutionDriverTest, DisposedPotentialIsReportedAndNothingChanges) {
    const long wave = AddWave();
    const long scalar = AddFunction({2, kN2, kN1}, RandomValues(2 * kPoints, 11));
    const long vector = AddFunction({2, kN2, kN1}, RandomValues(2 * kPoints, 12));
    const long op = AddOperator(new TSchroedinger2D(scalar, vector, 0, 1.0f, 1.0f, 1.0f));
    // The scalar potential is removed and deleted after the operator was built with its ID. The
    // lookup at call time must fail.
    delete gFunctionList->Remove(scalar);
    const std::vector<float> before = Values(wave);

    const optest::CallResult result = Evolve(op, wave, 0.01f, 4, 2);
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(result.messages, std::vector<std::string>{"invalid function ID for scalar potential"});
    EXPECT_EQ(FirstBitDifference(Values(wave), before), -1);
}

// ---------------------------------------------------------------- no steps

TEST_F(EvolutionDriverTest, OrderZeroOnlyZeroesOutsideButStillYieldsEveryStep) {
    const long wave = AddWave();
    const long op = AddOperator(new TSchroedinger2D(0, 0, 0, 1.0f, 1.0f, 1.0f));
    const std::vector<float> before = Values(wave);
    MLSetYieldFunction(program_, CountingYield);

    const optest::CallResult result = Evolve(op, wave, 0.5f, 0, 3);
    EXPECT_EQ(result.text(), "Null");
    EXPECT_TRUE(result.messages.empty());
    ExpectZeroFrameOnly(before, Values(wave), Interior());
    EXPECT_EQ(gYieldCalls, 3);
}

TEST_F(EvolutionDriverTest, NoStepsStillZeroOutsideTheDomainAndAnswerNull) {
    // The domain keeps out a few inside points; NaN and -0 count as outside.
    std::vector<float> domain(kPoints, 1.0f);
    std::vector<bool> inside = Interior();
    // The holes are the points (1,1), (4,2) and (5,3). Each is kept out by -1, NaN or -0.
    const long holes[] = {kN1 + 1, 2 * kN1 + 4, 3 * kN1 + 5};
    domain[holes[0]] = -1.0f;
    domain[holes[1]] = std::numeric_limits<float>::quiet_NaN();
    domain[holes[2]] = -0.0f;
    for (long p : holes) inside[p] = false;

    // Zero and negative step counts, including LONG_MIN, run no step and no yield. The zeroing
    // outside the domain still happens.
    for (long steps : {0L, -5L, LONG_MIN}) {
        SCOPED_TRACE(steps);
        const long wave = AddWave(static_cast<uint64_t>(steps + 100));
        const long domainId = AddFunction({1, kN2, kN1}, domain);
        const long op = AddOperator(new TSchroedinger2D(0, 0, domainId, 1.0f, 1.0f, 1.0f));
        const std::vector<float> before = Values(wave);
        gYieldCalls = 0;
        MLSetYieldFunction(program_, CountingYield);

        const optest::CallResult result = Evolve(op, wave, 0.5f, 4, steps);
        EXPECT_EQ(result.text(), "Null");
        ExpectZeroFrameOnly(before, Values(wave), inside);
        EXPECT_EQ(gYieldCalls, 0);
    }
}

// ---------------------------------------------------------------- steps

TEST_F(EvolutionDriverTest, StepsMatchTheSubstepsComputedByHand) {
    const std::vector<float> vre = RandomValues(kPoints, 21), vim = RandomValues(kPoints, 22);
    const std::vector<float> a0 = RandomValues(kPoints, 23), a1 = RandomValues(kPoints, 24);
    // The domain values range from -0.3 to 1, so some random points fall outside the domain.
    std::vector<float> domain = RandomValues(kPoints, 25, -0.3f, 1.0f);
    for (long order = 1; order <= 5; ++order) {
        SCOPED_TRACE(order);
        const std::vector<float> psi = RandomValues(2 * kPoints, 30 + order);
        const long wave = AddFunction({2, kN2, kN1}, psi);
        std::vector<float> vPlanes = vre;
        vPlanes.insert(vPlanes.end(), vim.begin(), vim.end());
        std::vector<float> aPlanes = a0;
        aPlanes.insert(aPlanes.end(), a1.begin(), a1.end());
        const long scalar = AddFunction({2, kN2, kN1}, vPlanes);
        const long vector = AddFunction({2, kN2, kN1}, aPlanes);
        const long domainId = AddFunction({1, kN2, kN1}, domain);
        TSchroedinger2D* s2d = new TSchroedinger2D(scalar, vector, domainId, 0.8f, 1.2f, 0.9f);
        const long op = AddOperator(s2d);

        // The wave's array pointer is kept so that the check below can tell whether the driver
        // swapped in a different array.
        const float* arrayBefore = gFunctionList->Fetch(wave)->fData;
        const optest::CallResult result = Evolve(op, wave, 0.05f, order, 3);
        EXPECT_EQ(result.text(), "Null");
        const std::vector<float> expect = ReferenceEvolution(*s2d, psi, vre.data(), vim.data(), a0.data(),
                                                             a1.data(), domain.data(), 0.05f, order, 3);
        EXPECT_EQ(FirstBitDifference(Values(wave), expect), -1);
        // One substep per step leaves the newest values in the work copy's
        // array, which the wave function takes over; more substeps end where
        // they began.
        if (order == 1) {
            EXPECT_NE(gFunctionList->Fetch(wave)->fData, arrayBefore);
        } else {
            EXPECT_EQ(gFunctionList->Fetch(wave)->fData, arrayBefore);
        }
    }
}

// This call expects that order 1 makes one substep with coefficients a = 1, b = 0. Scaled by dt =
// 0.01, these are the 0.01 and 0 passed to KernelPlain below.
TEST_F(EvolutionDriverTest, OrderOneIsTheExplicitEulerStep) {
    std::vector<float> psi = RandomValues(2 * kPoints, 40);
    const long wave = AddFunction({2, kN2, kN1}, psi);
    TSchroedinger2D* s2d = new TSchroedinger2D(0, 0, 0, 1.0f, 1.0f, 1.0f);
    const long op = AddOperator(s2d);
    ASSERT_EQ(Evolve(op, wave, 0.01f, 1, 1).text(), "Null");

    TDomain mask;
    unsigned char* bytes = nullptr;
    // With no domain, only the frame is zeroed before the step.
    mask.InitPlain2D(bytes, nullptr, kN1, kN2);
    mask.ClearC(psi.data(), psi.data() + kPoints, kPoints);
    std::vector<float> expect = psi;
    s2d->KernelPlain(psi.data(), psi.data() + kPoints, expect.data(), expect.data() + kPoints, nullptr,
                     nullptr, nullptr, nullptr, bytes, 0.01f, 0.0f, kN1, kN2);
    EXPECT_EQ(FirstBitDifference(Values(wave), expect), -1);
}

// ---------------------------------------------------------------- abort

TEST_F(EvolutionDriverTest, AbortAnswersAfterAWholeStep) {
    const std::vector<float> psi = RandomValues(2 * kPoints, 50);
    for (long order : {1L, 2L, 4L}) {
        SCOPED_TRACE(order);
        const long wave = AddFunction({2, kN2, kN1}, psi);
        TSchroedinger2D* s2d = new TSchroedinger2D(0, 0, 0, 1.0f, 1.0f, 1.0f);
        const long op = AddOperator(s2d);
        gYieldCalls = 0;
        // The abort is noticed only after the second step has finished. The wave must match
        // exactly 2 steps of the reference; at order 4 that is 16 substeps.
        gAbortAtCall = 2;  // requested during the second step's yield
        MLSetYieldFunction(program_, CountingYield);

        const optest::CallResult result = Evolve(op, wave, 0.05f, order, 10);
        EXPECT_EQ(result.text(), "Abort[]");
        EXPECT_TRUE(result.messages.empty());
        // No yield happens after the abort, so no third step ran.
        EXPECT_EQ(gYieldCalls, 2);
        const std::vector<float> expect =
            ReferenceEvolution(*s2d, psi, nullptr, nullptr, nullptr, nullptr, nullptr, 0.05f, order, 2);
        EXPECT_EQ(FirstBitDifference(Values(wave), expect), -1);
    }
}

TEST_F(EvolutionDriverTest, AbortNoticedAfterTheLastStepStillAnswersAbort) {
    const long wave = AddWave();
    const long op = AddOperator(new TSchroedinger2D(0, 0, 0, 1.0f, 1.0f, 1.0f));
    // With 2 steps, the abort comes at the last step's yield. The answer is still Abort[] and not
    // Null.
    gAbortAtCall = 2;
    MLSetYieldFunction(program_, CountingYield);
    EXPECT_EQ(Evolve(op, wave, 0.05f, 2, 2).text(), "Abort[]");
}

TEST_F(EvolutionDriverTest, AbortFromAnotherThreadEndsALongEvolution) {
    const long wave = AddWave();
    const long op = AddOperator(new TSchroedinger2D(0, 0, 0, 1.0f, 1.0f, 1.0f));
    MLSetYieldFunction(program_, CountingYield);
    std::thread requester([] {
        // Wait until the evolution is under way, so that the call's own
        // clearing of the flag has happened.
        while (gYieldCalls < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        MLAbort = 1;
    });
    // LONG_MAX steps mean that only the abort from the other thread can end the call in reasonable
    // time.
    const optest::CallResult result = Evolve(op, wave, 0.001f, 4, LONG_MAX);
    requester.join();
    EXPECT_EQ(result.text(), "Abort[]");
    // Ending early must still leave every value finite.
    for (float v : Values(wave)) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
