// The Dirac evolutions against known physics, with tolerances that fit single
// precision: the light cone of a massless packet, the trembling motion
// (Zitterbewegung) of a packet with momentum, and the norm within the bounds
// the step polynomial allows.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "OperatorLinkTest.h"
#include "StepPolynomial.h"
#include "TDirac2D.h"
#include "TDirac3D.h"

namespace {

using Complex = std::complex<double>;

using testsupport::StepFactor;

// The smallest and largest |R(-i dt lambda)|^2 over |lambda| <= bound.
void StepGainRange(long order, double dt, double bound, double& low, double& high) {
    low = high = 1.0;
    for (int k = 0; k <= 2000; ++k) {
        const double lambda = bound * k / 2000.0;
        const double gain = std::norm(StepFactor(order, Complex(0, -dt * lambda)));
        low = std::min(low, gain);
        high = std::max(high, gain);
    }
}

// Upward crossings of the mean by a sampled signal, linearly interpolated:
// the mean angular frequency between the first and the last crossing.
double AngularFrequency(const std::vector<double>& signal, double sampleTime) {
    double mean = 0;
    for (double s : signal) mean += s;
    mean /= static_cast<double>(signal.size());
    std::vector<double> crossings;
    for (size_t i = 1; i < signal.size(); ++i) {
        const double a = signal[i - 1] - mean, b = signal[i] - mean;
        if (a < 0 && b >= 0) crossings.push_back((static_cast<double>(i - 1) + a / (a - b)) * sampleTime);
    }
    if (crossings.size() < 2) return 0;
    const double periods = static_cast<double>(crossings.size() - 1);
    return 2 * 3.141592653589793 * periods / (crossings.back() - crossings.front());
}

class DiracPhysicsTest : public optest::OperatorLinkTest {
protected:
    // Sum of |psi|^2 over all components; planes come in (re, im) pairs.
    static double Norm(const std::vector<float>& v) {
        double sum = 0;
        for (float x : v) sum += static_cast<double>(x) * x;
        return sum;
    }
    // Sum of |psi|^2 over the first `planes` planes of n points each.
    static double PartNorm(const std::vector<float>& v, long n, long firstPlane, long planes) {
        double sum = 0;
        for (long i = firstPlane * n; i < (firstPlane + planes) * n; ++i)
            sum += static_cast<double>(v[i]) * v[i];
        return sum;
    }
};

// A Gaussian packet of the upper component with |psi|^2 of width sigma
// around (cx, cy), times exp(i k x).
std::vector<float> Packet2D(long n1, long n2, double cx, double cy, double sigma, double k) {
    const long n = n1 * n2;
    std::vector<float> psi(static_cast<size_t>(4 * n), 0.0f);
    for (long y = 1; y < n2 - 1; ++y)
        for (long x = 1; x < n1 - 1; ++x) {
            const double u = (x - cx) / (2 * sigma), w = (y - cy) / (2 * sigma);
            const Complex value = std::exp(-u * u - w * w) * std::exp(Complex(0, k * x));
            psi[static_cast<size_t>(y * n1 + x)] = static_cast<float>(value.real());
            psi[static_cast<size_t>(y * n1 + x + n)] = static_cast<float>(value.imag());
        }
    return psi;
}

// ---------------------------------------------------------------- light cone

// A massless packet at rest splits into a ring that grows at the lattice
// group velocity |cos(k h)| <= 1: its rms radius grows no faster than light
// (after the first leg, where the trembling of the slow momenta still adds
// to it, nearly at light speed), and almost nothing lies outside the light
// cone, widened by the t^(1/3) front of the lattice propagator.
TEST_F(DiracPhysicsTest, MasslessPacketSpreadsNoFasterThanLight) {
    const long n1 = 72, n2 = 72;
    const double cx = 36, cy = 36, sigma = 2.5;
    const long wave = AddFunction({4, n2, n1}, Packet2D(n1, n2, cx, cy, sigma, 0.0));
    const long op = AddOperator(new TDirac2D(0, 0, 0, 0.0f, 1.0f, 1.0f));

    const auto radii = [&](const std::vector<float>& v, double outside, double& rms, double& far) {
        const long n = n1 * n2;
        double total = 0, second = 0, beyond = 0;
        for (long y = 0; y < n2; ++y)
            for (long x = 0; x < n1; ++x) {
                const long p = y * n1 + x;
                double density = 0;
                for (int k = 0; k < 4; ++k) density += static_cast<double>(v[k * n + p]) * v[k * n + p];
                const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                total += density;
                second += density * r2;
                if (std::sqrt(r2) > outside) beyond += density;
            }
        rms = std::sqrt(second / total);
        far = beyond / total;
    };
    double rms0 = 0, far0 = 0;
    const double start = 4 * sigma;  // holds all but e^-8 of the packet
    radii(Values(wave), start, rms0, far0);

    const float dt = 0.2f;
    const double legTime = 20 * static_cast<double>(dt);
    double time = 0, previous = rms0;
    for (int leg = 0; leg < 5; ++leg) {
        ASSERT_EQ(Evolve(op, wave, dt, 4, 20).text(), "Null");
        time += legTime;
        double rms = 0, far = 0;
        radii(Values(wave), start + time + 2.0 * std::cbrt(time), rms, far);
        const double speed = (rms - previous) / legTime;
        EXPECT_LE(speed, 1.0) << "t = " << time;
        if (leg > 0) {
            EXPECT_GE(speed, 0.85) << "t = " << time;
        }
        EXPECT_LT(far, 1e-5) << "t = " << time;
        previous = rms;
    }
}

// ---------------------------------------------------------------- Zitterbewegung

// A packet of the upper component(s) mixes positive and negative energies.
// For one lattice momentum k, with P^2 = sum sin^2(k_i) (h = 1) and
// E^2 = P^2 + m^2, the upper-minus-lower weight is (m^2 + P^2 cos(2 E t)) / E^2
// whatever the direction of k. The packet's signal is its average over the
// momentum distribution of a Gaussian whose |psi|^2 has width sigma along each
// of `dimensions` axes: exp(-2 sigma^2 (k - k0)^2), k0 along the last axis.
std::vector<double> PredictedTrembling(int dimensions, double sigma, double k0, double mass,
                                       double sampleTime, int samples) {
    const int nodes = dimensions == 3 ? 25 : 41;
    const double reach = 4.0 / (2 * sigma);
    std::vector<double> weight, amplitude, energy;
    std::vector<int> index(static_cast<size_t>(dimensions), 0);
    for (;;) {
        double w = 1, P2 = 0;
        for (int d = 0; d < dimensions; ++d) {
            const double centre = d == dimensions - 1 ? k0 : 0.0;
            const double k = centre - reach + 2 * reach * index[d] / (nodes - 1);
            w *= std::exp(-2 * sigma * sigma * (k - centre) * (k - centre));
            P2 += std::sin(k) * std::sin(k);
        }
        weight.push_back(w);
        amplitude.push_back(P2 / (P2 + mass * mass));
        energy.push_back(std::sqrt(P2 + mass * mass));
        int d = 0;
        while (d < dimensions && ++index[d] == nodes) index[d++] = 0;
        if (d == dimensions) break;
    }
    double total = 0;
    for (double w : weight) total += w;
    std::vector<double> signal;
    for (int i = 1; i <= samples; ++i) {
        const double t = i * sampleTime;
        double sum = 0;
        for (size_t j = 0; j < weight.size(); ++j)
            sum += weight[j] * (1 - amplitude[j] * (1 - std::cos(2 * energy[j] * t)));
        signal.push_back(sum / total);
    }
    return signal;
}

void ExpectTrembling(const std::vector<double>& measured, const std::vector<double>& predicted,
                     double sampleTime, double k0, double mass) {
    const double P = std::sin(k0), E = std::sqrt(P * P + mass * mass);
    const double omega = AngularFrequency(measured, sampleTime);
    // Near twice the energy of the central momentum (the spread of momenta
    // in a small packet moves it by a few percent) ...
    EXPECT_NEAR(omega / (2 * E), 1.0, 0.08);
    // ... and exactly where the momentum average puts it.
    EXPECT_NEAR(omega / AngularFrequency(predicted, sampleTime), 1.0, 0.002);
    double worst = 0;
    for (size_t i = 0; i < measured.size(); ++i)
        worst = std::max(worst, std::fabs(measured[i] - predicted[i]));
    EXPECT_LT(worst, 0.003);
    // The amplitude of the first swing: down to about (m^2 - P^2) / E^2.
    EXPECT_LT(*std::min_element(measured.begin(), measured.end()),
              (mass * mass) / (E * E) - 0.5 * (P * P) / (E * E));
}

// Momentum along x; <sigma_z> trembles at 2E around m^2/E^2.
TEST_F(DiracPhysicsTest, Dirac2DSpinTremblesAtTwiceTheEnergy) {
    const long n1 = 64, n2 = 64, n = n1 * n2;
    const double mass = 1.0, k = 0.6, sigma = 6.0;
    // Packet2D puts the momentum along x; the prediction wants it on the last
    // axis, which is the same for a distribution symmetric in the others.
    const long wave = AddFunction({4, n2, n1}, Packet2D(n1, n2, 24, 32, sigma, k));
    const long op = AddOperator(new TDirac2D(0, 0, 0, static_cast<float>(mass), 1.0f, 1.0f));

    // Order 3 keeps the phase error of these slow modes far below the
    // tolerances, at half the kernel calls of order 4.
    const float dt = 0.1f;
    const long stepsPerSample = 1;
    const int samples = 160;
    std::vector<double> spin;
    for (int sample = 0; sample < samples; ++sample) {
        ASSERT_EQ(Evolve(op, wave, dt, 3, stepsPerSample).text(), "Null");
        const std::vector<float> v = Values(wave);
        const double upper = PartNorm(v, n, 0, 2), lower = PartNorm(v, n, 2, 2);
        spin.push_back((upper - lower) / (upper + lower));
    }
    const double sampleTime = stepsPerSample * static_cast<double>(dt);
    ExpectTrembling(spin, PredictedTrembling(2, sigma, k, mass, sampleTime, samples), sampleTime, k,
                    mass);
}

// Momentum along z; beta = diag(1, 1, -1, -1) plays the part of sigma_z.
TEST_F(DiracPhysicsTest, Dirac3DBetaTremblesAtTwiceTheEnergy) {
    const long n1 = 20, n2 = 20, n3 = 28, n = n1 * n2 * n3;
    const double mass = 1.0, k = 0.6, sigma = 2.5;
    const double cx = 9.5, cy = 9.5, cz = 11;
    std::vector<float> psi(static_cast<size_t>(8 * n), 0.0f);
    for (long z = 1; z < n3 - 1; ++z)
        for (long y = 1; y < n2 - 1; ++y)
            for (long x = 1; x < n1 - 1; ++x) {
                const double u = (x - cx) / (2 * sigma), w = (y - cy) / (2 * sigma),
                             s = (z - cz) / (2 * sigma);
                const Complex value = std::exp(-u * u - w * w - s * s) * std::exp(Complex(0, k * z));
                const long p = (z * n2 + y) * n1 + x;
                psi[static_cast<size_t>(p)] = static_cast<float>(value.real());
                psi[static_cast<size_t>(p + n)] = static_cast<float>(value.imag());
            }
    const long wave = AddFunction({8, n3, n2, n1}, psi);
    const long op = AddOperator(new TDirac3D(0, 0, 0, static_cast<float>(mass), 1.0f, 1.0f));

    const float dt = 0.1f;
    const int samples = 80;
    std::vector<double> beta;
    for (int sample = 0; sample < samples; ++sample) {
        ASSERT_EQ(Evolve(op, wave, dt, 3, 1).text(), "Null");
        const std::vector<float> v = Values(wave);
        const double upper = PartNorm(v, n, 0, 4), lower = PartNorm(v, n, 4, 4);
        beta.push_back((upper - lower) / (upper + lower));
    }
    const double sampleTime = static_cast<double>(dt);
    ExpectTrembling(beta, PredictedTrembling(3, sigma, k, mass, sampleTime, samples), sampleTime, k,
                    mass);
}

// ---------------------------------------------------------------- norm

// H is Hermitian with real potentials, and |H| <= sqrt(d/h^2 + m^2) + |q| (|V|
// + |A0| + ... ) on the grid: every step multiplies the norm by a gain between
// the smallest and largest |R(-i dt lambda)|^2 over that range (up to rounding).
TEST_F(DiracPhysicsTest, NormStaysWithinTheStepPolynomialsBounds) {
    const long n1 = 40, n2 = 40, n = n1 * n2;
    const float mass = 0.5f, charge = 0.8f, dt = 0.2f;
    const long order = 4, steps = 60;
    std::vector<float> scalar(static_cast<size_t>(2 * n), 0.0f), vector(static_cast<size_t>(3 * n));
    for (long p = 0; p < n; ++p) {
        scalar[p] = 0.3f * std::sin(0.1f * p);
        vector[p] = 0.2f * std::cos(0.07f * p);
        vector[p + n] = -0.1f;
        vector[p + 2 * n] = 0.25f * std::sin(0.05f * p);
    }
    const double bound = std::sqrt(2.0 + mass * mass) + charge * (0.3 + 0.2 + 0.1 + 0.25);
    double low = 0, high = 0;
    StepGainRange(order, dt, bound, low, high);

    const long wave = AddFunction({4, n2, n1}, Packet2D(n1, n2, 20, 20, 3.0, 0.9));
    const long V = AddFunction({2, n2, n1}, scalar);
    const long A = AddFunction({3, n2, n1}, vector);
    const long op = AddOperator(new TDirac2D(V, A, 0, mass, charge, 1.0f));
    const double norm0 = Norm(Values(wave));
    ASSERT_EQ(Evolve(op, wave, dt, order, steps).text(), "Null");
    const double ratio = Norm(Values(wave)) / norm0;
    EXPECT_GE(ratio, std::pow(low, steps) - 1e-5);
    EXPECT_LE(ratio, std::pow(high, steps) + 1e-5);
    EXPECT_LT(std::pow(high, steps) - std::pow(low, steps), 0.05) << "bounds too loose to test";
}

// The imaginary part of the scalar potential adds i q Vim psi to H psi; a
// constant Vim = g makes the norm grow as exp(2 q g t), the same in 3D.
TEST_F(DiracPhysicsTest, ImaginaryPotentialScalesTheNormExponentially) {
    const float charge = 0.5f, g = 0.2f, dt = 0.05f;
    const long steps = 40;
    const double expected = std::exp(2.0 * charge * g * dt * steps);
    {
        const long n1 = 24, n2 = 24, n = n1 * n2;
        std::vector<float> scalar(static_cast<size_t>(2 * n), 0.0f);
        std::fill(scalar.begin() + n, scalar.end(), g);
        const long wave = AddFunction({4, n2, n1}, Packet2D(n1, n2, 12, 12, 2.0, 0.4));
        const long V = AddFunction({2, n2, n1}, scalar);
        const long op = AddOperator(new TDirac2D(V, 0, 0, 1.0f, charge, 1.0f));
        const double norm0 = Norm(Values(wave));
        ASSERT_EQ(Evolve(op, wave, dt, 4, steps).text(), "Null");
        EXPECT_NEAR(Norm(Values(wave)) / norm0 / expected, 1.0, 1e-5);
    }
    {
        const long n1 = 14, n2 = 14, n3 = 14, n = n1 * n2 * n3;
        std::vector<float> scalar(static_cast<size_t>(2 * n), 0.0f);
        std::fill(scalar.begin() + n, scalar.end(), g);
        std::vector<float> psi(static_cast<size_t>(8 * n), 0.0f);
        for (long z = 1; z < n3 - 1; ++z)
            for (long y = 1; y < n2 - 1; ++y)
                for (long x = 1; x < n1 - 1; ++x) {
                    const double r2 = (x - 7) * (x - 7) + (y - 7) * (y - 7) + (z - 7) * (z - 7);
                    psi[static_cast<size_t>((z * n2 + y) * n1 + x + 6 * n)] =
                        static_cast<float>(std::exp(-r2 / 8));
                }
        const long wave = AddFunction({8, n3, n2, n1}, psi);
        const long V = AddFunction({2, n3, n2, n1}, scalar);
        const long op = AddOperator(new TDirac3D(V, 0, 0, 1.0f, charge, 1.0f));
        const double norm0 = Norm(Values(wave));
        ASSERT_EQ(Evolve(op, wave, dt, 4, steps).text(), "Null");
        EXPECT_NEAR(Norm(Values(wave)) / norm0 / expected, 1.0, 1e-5);
    }
}

}  // namespace
