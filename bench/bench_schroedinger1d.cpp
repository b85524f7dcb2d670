// Crank-Nicolson steps of TSchroedinger1D on a grid of 10^6 points, without
// and with a scalar potential, reported as steps per second (items/s). The
// baseline, measured in the same run, is a plain transcription of the step
// that rebuilds the matrix and its elimination every step; the report gives
// baseline time / operator time. Times are CPU times of the one thread.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ComplexFloat.h"
#include "MathLinkGlue.h"
#include "MathStubs.h"
#include "TFunction.h"
#include "TSchroedinger1D.h"
#include "mathlink.h"

namespace {

const long kPoints = 1000000;
const long kStepsPerCall = 10;
const float kMass = 1.0f, kDx = 0.1f, kDt = 0.001f;

// Single-precision complex arithmetic shared with the 1D operator's test.
using testsupport::Cx;

// The step as first written: assembly, elimination, forward and back
// substitution, every step.
void PlainSteps(float* pr, float* pi, const float* vre, const float* vim, long n, long steps,
                std::vector<Cx>& RHS, std::vector<Cx>& X, std::vector<Cx>& B, std::vector<Cx>& Q) {
    const float K = (1.0f / (kMass + kMass)) / (kDx * kDx);
    const float W = 1.0f / kDt;
    const long L = n - 1;
    for (long s = 0; s < steps; ++s) {
        for (long j = 1; j < L; ++j) {
            const Cx V = vre != nullptr ? Cx{vre[j], vim[j]} : Cx{0.0f, 0.0f};
            RHS[j] = Sub(Mul(Cx{pr[j], pi[j]}, Cx{(K + K) + V.re, (W + W) + V.im}),
                         Times(K, Add(Cx{pr[j + 1], pi[j + 1]}, Cx{pr[j - 1], pi[j - 1]})));
            B[j] = Cx{(-2.0f * K) - V.re, (W + W) - V.im};
        }
        Q[1] = B[1];
        for (long j = 2; j < L; ++j) Q[j] = Sub(B[j], Div(Cx{K * K, 0.0f}, Q[j - 1]));
        X[0] = Cx{0.0f, 0.0f};
        for (long j = 1; j < L; ++j) X[j] = Div(Sub(RHS[j], Times(K, X[j - 1])), Q[j]);
        pr[L] = pi[L] = 0.0f;
        for (long j = L - 1; j >= 1; --j) {
            const Cx v = Sub(X[j], Div(Times(K, Cx{pr[j + 1], pi[j + 1]}), Q[j]));
            pr[j] = v.re;
            pi[j] = v.im;
        }
        pr[0] = pi[0] = 0.0f;
    }
    benchmark::ClobberMemory();
}

std::vector<float> Packet(long n) {
    std::vector<float> planes(static_cast<size_t>(2 * n), 0.0f);
    for (long j = 1; j < n - 1; ++j) {
        const double x = (j - n / 2) * 0.001;
        planes[j] = static_cast<float>(std::exp(-x * x) * std::cos(3.0 * x));
        planes[n + j] = static_cast<float>(std::exp(-x * x) * std::sin(3.0 * x));
    }
    return planes;
}

TFunction* NewFunction(const std::vector<float>& planes) {
    TFunction* f = new TFunction;
    f->fDepth = 2;
    f->fDimensions = new long[2]{2, static_cast<long>(planes.size() / 2)};
    f->fData = new float[planes.size()];
    std::copy(planes.begin(), planes.end(), f->fData);
    return f;
}

// The operator answers Null on stdlink: an in-process link whose other end
// drains each answer.
struct TLinkPair {
    MLEnvironment environment = nullptr;
    MLink* host = nullptr;
    MLink* program = nullptr;
    TLinkPair() {
        environment = MLInitialize(nullptr);
        MLOpenPair(environment, &host, &program);
        stdlink = program;
    }
    ~TLinkPair() {
        MLClose(host);
        MLClose(program);
        MLDeinitialize(environment);
        stdlink = nullptr;
    }
    void Drain() {
        MLEndPacket(program);
        MLFlush(program);
        MLNextPacket(host);
        MLNewPacket(host);
    }
};

void BM_Operator(benchmark::State& state) {
    const bool withPotential = state.range(0) != 0;
    if (gFunctionList == nullptr) {
        gFunctionList = new TList<TFunction>;
        gFunctionList->New(1024);
    }
    TLinkPair link;
    std::vector<float> potential(static_cast<size_t>(2 * kPoints));
    for (long j = 0; j < kPoints; ++j) {
        potential[j] = 0.5f * std::cos(j * 0.0001f);
        potential[kPoints + j] = -0.001f;
    }
    const long v = withPotential ? gFunctionList->Insert(NewFunction(potential)) : 0;
    TFunction* f = NewFunction(Packet(kPoints));
    TSchroedinger1D op(v, kMass, kDx);
    for (auto _ : state) {
        op.TimeEvolution(f, kDt, 4, kStepsPerCall);
        link.Drain();
    }
    delete f;
    if (v != 0) delete gFunctionList->Remove(v);
    bench::SetItemRate(state, kStepsPerCall);
}

void BM_PlainSteps(benchmark::State& state) {
    const bool withPotential = state.range(0) != 0;
    std::vector<float> planes = Packet(kPoints);
    std::vector<float> vre(static_cast<size_t>(kPoints)), vim(static_cast<size_t>(kPoints), -0.001f);
    for (long j = 0; j < kPoints; ++j) vre[j] = 0.5f * std::cos(j * 0.0001f);
    std::vector<Cx> RHS(kPoints), X(kPoints), B(kPoints), Q(kPoints);
    for (auto _ : state) {
        PlainSteps(planes.data(), planes.data() + kPoints, withPotential ? vre.data() : nullptr,
                   withPotential ? vim.data() : nullptr, kPoints, kStepsPerCall, RHS, X, B, Q);
    }
    bench::SetItemRate(state, kStepsPerCall);
}

BENCHMARK(BM_PlainSteps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Operator)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Prints steps per second of the operator and the plain step, and their ratio.
class RatioReporter : public bench::FastestRunReporter {
public:
    RatioReporter() : FastestRunReporter(kCpuTime, kFullName) {}
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* arg : {"0", "1"}) {
            const std::string op = std::string("BM_Operator/") + arg;
            const std::string plain = std::string("BM_PlainSteps/") + arg;
            if (!Has(op) || !Has(plain)) continue;
            // Times are per call of kStepsPerCall steps.
            std::printf("n = 10^6, %s potential: %.1f steps/s (plain %.1f), plain time / operator time = %.2f\n",
                        arg[0] == '1' ? "with" : "without", kStepsPerCall / Seconds(op),
                        kStepsPerCall / Seconds(plain), Seconds(plain) / Seconds(op));
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return bench::RunBenchmarks(argc, argv, reporter);
}
