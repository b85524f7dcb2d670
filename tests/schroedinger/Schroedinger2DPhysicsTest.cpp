// The Schroedinger 2D evolution against known solutions, with tolerances that
// fit single precision: lattice eigenmodes and a free wave packet.
#include <cmath>
#include <complex>

#include "OperatorLinkTest.h"
#include "StepPolynomial.h"
#include "TSchroedinger2D.h"

namespace {

using Complex = std::complex<double>;
const double kPi = 3.141592653589793;

// A sine mode of the box whose outermost layer is held at zero, with a
// constant complex potential: an eigenfunction of the lattice operator. It is
// the mode of the largest eigenvalue, so that no other mode, seeded by
// rounding, grows faster under the explicit substeps than the mode itself.
struct SineMode {
    long n1 = 12, n2 = 10;
    long kx = 10, ky = 8;
    float mass = 1.0f, charge = 1.0f, units = 1.0f;
    float vr = 0.3f, vi = 0.05f;

    double Shape(long x, long y) const {
        return std::sin(kPi * static_cast<double>(kx * x) / static_cast<double>(n1 - 1)) *
               std::sin(kPi * static_cast<double>(ky * y) / static_cast<double>(n2 - 1));
    }
    // H applied to the mode is this number times the mode.
    Complex Eigenvalue() const {
        const double k = 1.0 / (2.0 * mass * units * units);
        const double thetaX = kPi * static_cast<double>(kx) / static_cast<double>(n1 - 1);
        const double thetaY = kPi * static_cast<double>(ky) / static_cast<double>(n2 - 1);
        const double kinetic = k * (4.0 - 2.0 * std::cos(thetaX) - 2.0 * std::cos(thetaY));
        return Complex(kinetic + charge * vr, charge * vi);
    }
    std::vector<float> Values() const {
        std::vector<float> v(static_cast<size_t>(2 * n1 * n2), 0.0f);
        for (long y = 0; y < n2; ++y)
            for (long x = 0; x < n1; ++x) v[static_cast<size_t>(y * n1 + x)] = static_cast<float>(Shape(x, y));
        return v;
    }
    std::vector<float> Potential() const {
        std::vector<float> v(static_cast<size_t>(2 * n1 * n2), vr);
        std::fill(v.begin() + n1 * n2, v.end(), vi);
        return v;
    }
};

using testsupport::StepFactor;

class Schroedinger2DPhysicsTest : public optest::OperatorLinkTest {
protected:
    // Largest distance between the evolved mode and factor times the start,
    // relative to the size of the result when that exceeds 1.
    double ModeError(const SineMode& mode, float dt, long order, long steps, Complex factor) {
        const long wave = AddFunction({2, mode.n2, mode.n1}, mode.Values());
        const long scalar = AddFunction({2, mode.n2, mode.n1}, mode.Potential());
        const long op = AddOperator(new TSchroedinger2D(scalar, 0, 0, mode.mass, mode.charge, mode.units));
        EXPECT_EQ(Evolve(op, wave, dt, order, steps).text(), "Null");
        const std::vector<float> v = Values(wave);
        const long n = mode.n1 * mode.n2;
        const double scale = std::max(1.0, std::abs(factor));
        double worst = 0;
        for (long y = 1; y < mode.n2 - 1; ++y) {
            for (long x = 1; x < mode.n1 - 1; ++x) {
                const long p = y * mode.n1 + x;
                const Complex got(v[p], v[p + n]);
                worst = std::max(worst, std::abs(got - factor * mode.Shape(x, y)));
            }
        }
        return worst / scale;
    }
};

TEST_F(Schroedinger2DPhysicsTest, EachStepMultipliesASineModeByTheStepPolynomial) {
    const SineMode mode;
    for (long order = 1; order <= 6; ++order) {
        for (float dt : {0.05f, 0.3f}) {
            const Complex z = Complex(0, -1) * mode.Eigenvalue() * static_cast<double>(dt);
            const Complex r = StepFactor(order, z);
            EXPECT_LT(ModeError(mode, dt, order, 1, r), 1e-6) << "order " << order << " dt " << dt;
            EXPECT_LT(ModeError(mode, dt, order, 4, std::pow(r, 4)), 3e-6) << "order " << order << " dt " << dt;
        }
    }
}

TEST_F(Schroedinger2DPhysicsTest, ErrorShrinksAsTheOrderPowerOfTheStep) {
    const SineMode mode;
    // Per order: the time span and the larger step, chosen so that both
    // errors stay well above the single-precision floor.
    const struct {
        long order;
        double time;
        float dt;
    } cases[] = {{1, 0.4, 0.02f}, {2, 0.4, 0.025f}, {3, 0.8, 0.1f}, {4, 1.6, 0.2f}};
    for (const auto& c : cases) {
        const Complex exact = std::exp(Complex(0, -1) * mode.Eigenvalue() * c.time);
        const long steps = std::lround(c.time / c.dt);
        const double coarse = ModeError(mode, c.dt, c.order, steps, exact);
        const double fine = ModeError(mode, c.dt / 2, c.order, 2 * steps, exact);
        const double observedOrder = std::log2(coarse / fine);
        EXPECT_NEAR(observedOrder, static_cast<double>(c.order), 0.25)
            << "order " << c.order << ": errors " << coarse << ", " << fine;
        EXPECT_GT(fine, 2e-5) << "order " << c.order << " too close to the rounding floor";
    }
}

// A Gaussian packet along x, in the lowest box mode across a narrow strip,
// moves with the lattice group velocity sin(k0 h)/(m h) and spreads as the
// lattice dispersion omega(k) = (1 - cos(k h))/(m h^2) predicts.
TEST_F(Schroedinger2DPhysicsTest, FreePacketMovesAndSpreadsWithTheLatticeDispersion) {
    const long n1 = 512, n2 = 5;
    const double h = 1.0, mass = 1.0, k0 = 1.0, sigma0 = 10.0, x0 = 150.0;
    const float dt = 0.25f;
    const long steps = 800;
    const double time = dt * static_cast<double>(steps);

    std::vector<float> psi(static_cast<size_t>(2 * n1 * n2), 0.0f);
    for (long y = 1; y < n2 - 1; ++y) {
        const double across = std::sin(kPi * static_cast<double>(y) / static_cast<double>(n2 - 1));
        for (long x = 1; x < n1 - 1; ++x) {
            const double u = (static_cast<double>(x) * h - x0) / (2 * sigma0);
            const Complex value = across * std::exp(-u * u) * std::exp(Complex(0, k0 * x * h));
            psi[static_cast<size_t>(y * n1 + x)] = static_cast<float>(value.real());
            psi[static_cast<size_t>(y * n1 + x + n1 * n2)] = static_cast<float>(value.imag());
        }
    }
    const auto moments = [&](const std::vector<float>& v, double& mean, double& variance) {
        double total = 0, first = 0, second = 0;
        for (long y = 0; y < n2; ++y) {
            for (long x = 0; x < n1; ++x) {
                const long p = y * n1 + x;
                const double density = double(v[p]) * v[p] + double(v[p + n1 * n2]) * v[p + n1 * n2];
                const double position = static_cast<double>(x) * h;
                total += density;
                first += density * position;
                second += density * position * position;
            }
        }
        mean = first / total;
        variance = second / total - mean * mean;
    };
    double mean0 = 0, variance0 = 0;
    moments(psi, mean0, variance0);

    const long wave = AddFunction({2, n2, n1}, psi);
    const long op = AddOperator(new TSchroedinger2D(0, 0, 0, static_cast<float>(mass), 1.0f, static_cast<float>(h)));
    ASSERT_EQ(Evolve(op, wave, dt, 4, steps).text(), "Null");
    double mean = 0, variance = 0;
    moments(Values(wave), mean, variance);

    const double groupVelocity = std::sin(k0 * h) / (mass * h);
    EXPECT_NEAR((mean - mean0) / (groupVelocity * time), 1.0, 0.01);

    // Each momentum moves with its own group velocity v(k) = sin(k h)/(m h);
    // the variance grows by time^2 times the variance of v over the packet's
    // Gaussian momentum distribution (width 1/(2 sigma0)).
    const double s2 = 1.0 / (4 * sigma0 * sigma0) * h * h;
    const double meanV = std::sin(k0 * h) * std::exp(-s2 / 2);
    const double meanV2 = (1 - std::cos(2 * k0 * h) * std::exp(-2 * s2)) / 2;
    const double spread = (meanV2 - meanV * meanV) / (mass * mass * h * h) * time * time;
    EXPECT_NEAR((variance - variance0) / spread, 1.0, 0.01)
        << "variance " << variance0 << " -> " << variance << ", predicted growth " << spread;
}

}  // namespace
