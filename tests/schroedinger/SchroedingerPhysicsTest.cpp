// The Schroedinger operators against known solutions, with tolerances that
// fit single precision.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "OperatorLinkTest.h"
#include "TSchroedinger1D.h"
#include "TSchroedinger3D.h"

namespace {

// exp(-(j - j0)^2 / (4 s^2) + i kappa j): a Gaussian packet whose |psi|^2 has
// standard deviation s, moving with lattice wave number kappa.
std::complex<double> Packet(double j, double j0, double s, double kappa) {
    return std::exp(-(j - j0) * (j - j0) / (4.0 * s * s)) * std::polar(1.0, kappa * j);
}

double Norm(const std::vector<float>& planes) {
    const size_t n = planes.size() / 2;
    double sum = 0.0;
    for (size_t p = 0; p < n; ++p) {
        sum += static_cast<double>(planes[p]) * planes[p] + static_cast<double>(planes[n + p]) * planes[n + p];
    }
    return sum;
}

class Physics : public optest::OperatorLinkTest {
protected:
    // A one-dimensional packet with both ends at 0.
    long AddPacket1D(long n, double j0, double s, double kappa) {
        std::vector<float> planes(static_cast<size_t>(2 * n), 0.0f);
        for (long j = 1; j < n - 1; ++j) {
            const std::complex<double> v = Packet(static_cast<double>(j), j0, s, kappa);
            planes[j] = static_cast<float>(v.real());
            planes[n + j] = static_cast<float>(v.imag());
        }
        return AddFunction({2, n}, planes);
    }

    void EvolveOk(long op, long f, float dt, long order, long steps) {
        const optest::CallResult r = Evolve(op, f, dt, order, steps);
        ASSERT_TRUE(r.messages.empty()) << r.messages.front();
        ASSERT_EQ(r.text(), "Null");
    }
};

// ---------------------------------------------------------------- one dimension

TEST_F(Physics, CrankNicolsonConservesTheNorm) {
    const long n = 256, steps = 200;
    const long f = AddPacket1D(n, 128.0, 10.0, 0.5);
    const double before = Norm(Values(f));
    EvolveOk(AddOperator(new TSchroedinger1D(0, 1.0f, 1.0f)), f, 0.5f, 4, steps);
    const double after = Norm(Values(f));
    EXPECT_NEAR(after / before, 1.0, 2e-7 * steps);
}

// Against the exact solution of the lattice equation (sine modes of the
// interior with both ends held at 0), halving the time step quarters the error.
TEST_F(Physics, CrankNicolsonIsSecondOrderInTime) {
    const long n = 64;
    const long L = n - 1;
    const double mass = 1.0, dx = 1.0, T = 8.0;
    const double K = 1.0 / (2.0 * mass * dx * dx);
    const double pi = 3.14159265358979323846;

    std::vector<std::complex<double>> start(static_cast<size_t>(n));
    for (long j = 1; j < L; ++j) start[j] = Packet(static_cast<double>(j), 32.0, 5.0, 0.4);
    // Exact: expand in sin(pi k j / L), each mode turning with its eigenvalue.
    std::vector<std::complex<double>> exact(static_cast<size_t>(n));
    for (long k = 1; k < L; ++k) {
        std::complex<double> c = 0.0;
        for (long j = 1; j < L; ++j) c += start[j] * std::sin(pi * k * j / L);
        c *= 2.0 / L;
        const double lambda = 2.0 * K * (1.0 - std::cos(pi * k / L));
        const std::complex<double> turned = c * std::polar(1.0, -lambda * T);
        for (long j = 1; j < L; ++j) exact[j] += turned * std::sin(pi * k * j / L);
    }

    std::vector<double> errors;
    for (const long steps : {8L, 16L, 32L}) {
        std::vector<float> planes(static_cast<size_t>(2 * n), 0.0f);
        for (long j = 0; j < n; ++j) {
            planes[j] = static_cast<float>(start[j].real());
            planes[n + j] = static_cast<float>(start[j].imag());
        }
        const long f = AddFunction({2, n}, planes);
        EvolveOk(AddOperator(new TSchroedinger1D(0, static_cast<float>(mass), static_cast<float>(dx))),
                 f, static_cast<float>(T / steps), 4, steps);
        const std::vector<float> got = Values(f);
        double error = 0.0;
        for (long j = 0; j < n; ++j) error += std::norm(std::complex<double>(got[j], got[n + j]) - exact[j]);
        errors.push_back(std::sqrt(error));
    }
    EXPECT_GT(errors[0], 1e-3);  // well above single-precision noise
    EXPECT_NEAR(errors[0] / errors[1], 4.0, 0.3);
    EXPECT_NEAR(errors[1] / errors[2], 4.0, 0.3);
}

// A uniform imaginary potential g makes the norm grow as exp(2 g t).
TEST_F(Physics, ImaginaryPotentialScalesTheNorm1D) {
    const long n = 200, steps = 200;
    const float g = 0.05f, dt = 0.05f;
    std::vector<float> potential(static_cast<size_t>(2 * n), 0.0f);
    for (long j = 0; j < n; ++j) potential[n + j] = g;
    const long v = AddFunction({2, n}, potential);
    const long f = AddPacket1D(n, 100.0, 8.0, 0.3);
    const double before = Norm(Values(f));
    EvolveOk(AddOperator(new TSchroedinger1D(v, 1.0f, 1.0f)), f, dt, 4, steps);
    const double expected = std::exp(2.0 * g * dt * steps);
    EXPECT_NEAR(Norm(Values(f)) / before / expected, 1.0, 1e-3);
}

// ---------------------------------------------------------------- three dimensions

class Physics3D : public Physics {
protected:
    static constexpr long n1 = 64, n2 = 10, n3 = 10;
    static constexpr long points = n1 * n2 * n3;

    // A product packet: moving along x, at rest across; the frame stays 0.
    long AddPacket3D(double x0, double s, double kappa) {
        std::vector<float> planes(static_cast<size_t>(2 * points), 0.0f);
        for (long z = 1; z < n3 - 1; ++z)
            for (long y = 1; y < n2 - 1; ++y)
                for (long x = 1; x < n1 - 1; ++x) {
                    const std::complex<double> v = Packet(static_cast<double>(x), x0, s, kappa) *
                                                   Packet(static_cast<double>(y), 4.5, 1.5, 0.0) *
                                                   Packet(static_cast<double>(z), 4.5, 1.5, 0.0);
                    const long p = (z * n2 + y) * n1 + x;
                    planes[p] = static_cast<float>(v.real());
                    planes[points + p] = static_cast<float>(v.imag());
                }
        return AddFunction({2, n3, n2, n1}, planes);
    }

    // Mean and variance of x under |psi|^2.
    static void MomentsAlongX(const std::vector<float>& planes, double& mean, double& variance) {
        double sum = 0.0, sumX = 0.0, sumXX = 0.0;
        for (long p = 0; p < points; ++p) {
            const double w = static_cast<double>(planes[p]) * planes[p] +
                             static_cast<double>(planes[points + p]) * planes[points + p];
            const double x = static_cast<double>(p % n1);
            sum += w;
            sumX += w * x;
            sumXX += w * x * x;
        }
        mean = sumX / sum;
        variance = sumXX / sum - mean * mean;
    }
};

// The lattice dispersion w(k) = (1 - cos k) / (m h^2) per axis gives the
// packet the group velocity sin(k) / (m h^2) (grid points per time), averaged
// over its Gaussian spread of wave numbers (standard deviation 1 / (2 s)), and
// its variance grows by t^2 times the variance of that velocity.
TEST_F(Physics3D, FreeGaussianMovesAndSpreadsAsTheLatticePredicts) {
    const double mass = 2.0, h = 0.5, kappa = 0.6, s = 2.5, x0 = 20.0;
    const float dt = 0.05f;
    const long steps = 200;
    const long f = AddPacket3D(x0, s, kappa);
    double mean0 = 0.0, var0 = 0.0;
    MomentsAlongX(Values(f), mean0, var0);

    const long op = AddOperator(new TSchroedinger3D(0, 0, 0, static_cast<float>(mass), 1.0f,
                                                    static_cast<float>(h)));
    EvolveOk(op, f, dt, 4, steps);
    double mean = 0.0, var = 0.0;
    MomentsAlongX(Values(f), mean, var);

    const double t = static_cast<double>(dt) * steps;
    const double A = 1.0 / (mass * h * h);
    const double sk2 = 1.0 / (4.0 * s * s);
    const double meanSin = std::sin(kappa) * std::exp(-sk2 / 2.0);
    const double meanSin2 = (1.0 - std::cos(2.0 * kappa) * std::exp(-2.0 * sk2)) / 2.0;
    const double moved = t * A * meanSin;
    const double spread = t * t * A * A * (meanSin2 - meanSin * meanSin);
    ASSERT_GT(moved, 10.0);
    ASSERT_GT(spread, var0);
    EXPECT_NEAR((mean - mean0) / moved, 1.0, 0.01);
    EXPECT_NEAR((var - var0) / spread, 1.0, 0.01);
}

// A uniform imaginary potential g acts with the charge q: the norm grows as
// exp(2 q g t).
TEST_F(Physics3D, ImaginaryPotentialScalesTheNorm) {
    const float q = 0.5f, g = 0.2f, dt = 0.05f;
    const long steps = 100;
    std::vector<float> potential(static_cast<size_t>(2 * points), 0.0f);
    for (long p = 0; p < points; ++p) potential[points + p] = g;
    const long v = AddFunction({2, n3, n2, n1}, potential);
    const long f = AddPacket3D(32.0, 3.0, 0.3);
    const double before = Norm(Values(f));
    EvolveOk(AddOperator(new TSchroedinger3D(v, 0, 0, 1.0f, q, 1.0f)), f, dt, 4, steps);
    const double expected = std::exp(2.0 * q * g * dt * steps);
    EXPECT_NEAR(Norm(Values(f)) / before / expected, 1.0, 1e-3);
}

}  // namespace
