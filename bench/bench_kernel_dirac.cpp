// One substep of the Dirac kernels: TDirac2D on 1024×1024, TDirac3D on
// 128×128×128, the mask the driver builds (the whole grid less its outermost
// layer). The baseline of each is a plain copy (memcpy) of the bytes the
// substep moves, measured in the same run: the source planes into the
// destination planes and, for every read-only array the kernel reads (mask,
// potentials), that array into a scratch buffer. Each kernel is reported as
// baseline time / kernel time (the fastest repetition of each, so run with
// --benchmark_repetitions=N on a busy machine): 1 means as fast as copying
// its data.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TDirac2D.h"
#include "TDirac3D.h"

namespace {

typedef std::vector<float> Plane;

// Order 4, substep 0, with a time step of 0.05.
const float kA = -0.0288387686f * 0.05f;
const float kB = 0.219052196f * 0.05f;

struct TGrid {
    long N1, N2, N3;
    std::vector<Plane> src, dst;
    std::vector<Plane> potentials;  // Vre, Vim, A0, ... : scratch copies go to `scratch`
    std::vector<unsigned char> mask, maskScratch;
    Plane scratch;

    TGrid(long n1, long n2, long n3, int components, int potentialPlanes)
        : N1(n1), N2(n2), N3(n3) {
        const long n = n1 * n2 * n3;
        for (int k = 0; k < 2 * components; ++k) {
            Plane plane(static_cast<size_t>(n));
            for (long p = 0; p < n; ++p) plane[p] = std::sin(0.001f * p + k);
            src.push_back(plane);
            dst.push_back(Plane(static_cast<size_t>(n), 0.0f));
        }
        for (int k = 0; k < potentialPlanes; ++k)
            potentials.push_back(Plane(static_cast<size_t>(n), 0.01f * (k + 1)));
        scratch.assign(static_cast<size_t>(n), 0.0f);
        mask.assign(static_cast<size_t>(n), 0);
        maskScratch.assign(static_cast<size_t>(n), 0);
        for (long z = 0; z < n3; ++z)
            for (long y = 0; y < n2; ++y)
                for (long x = 0; x < n1; ++x) {
                    const bool inside = x > 0 && x < n1 - 1 && y > 0 && y < n2 - 1 &&
                                        (n3 == 1 || (z > 0 && z < n3 - 1));
                    mask[(z * n2 + y) * n1 + x] = inside ? 0xFF : 0;
                }
    }

    const float* P(int k) const { return potentials.empty() ? nullptr : potentials[k].data(); }

    void Copy() {
        const size_t bytes = src[0].size() * sizeof(float);
        for (size_t k = 0; k < src.size(); ++k) std::memcpy(dst[k].data(), src[k].data(), bytes);
        std::memcpy(maskScratch.data(), mask.data(), mask.size());
        for (const Plane& plane : potentials) std::memcpy(scratch.data(), plane.data(), bytes);
        benchmark::ClobberMemory();
    }
};

void SetRates(benchmark::State& state, long points) {
    state.SetItemsProcessed(state.iterations() * points);
}

// ---------------------------------------------------------------- Dirac 2D

const long kSide2D = 1024;

void Dirac2D(TGrid& g, const TDirac2D& op) {
    op.Kernel(g.src[0].data(), g.src[1].data(), g.src[2].data(), g.src[3].data(), g.dst[0].data(),
              g.dst[1].data(), g.dst[2].data(), g.dst[3].data(), g.P(0), g.P(1), g.P(2), g.P(3),
              g.P(4), g.mask.data(), kA, kB, g.N1, g.N2);
    benchmark::ClobberMemory();
}

void BM_Dirac2D_Copy(benchmark::State& state) {
    TGrid g(kSide2D, kSide2D, 1, 2, 0);
    for (auto _ : state) g.Copy();
    SetRates(state, kSide2D * kSide2D);
}

void BM_Dirac2D_Kernel(benchmark::State& state) {
    TGrid g(kSide2D, kSide2D, 1, 2, 0);
    const TDirac2D op(0, 0, 0, 1.0f, 1.0f, 1.0f);
    for (auto _ : state) Dirac2D(g, op);
    SetRates(state, kSide2D * kSide2D);
}

void BM_Dirac2D_CopyWithPotentials(benchmark::State& state) {
    TGrid g(kSide2D, kSide2D, 1, 2, 5);
    for (auto _ : state) g.Copy();
    SetRates(state, kSide2D * kSide2D);
}

void BM_Dirac2D_KernelWithPotentials(benchmark::State& state) {
    TGrid g(kSide2D, kSide2D, 1, 2, 5);
    const TDirac2D op(1, 2, 0, 1.0f, 1.0f, 1.0f);
    for (auto _ : state) Dirac2D(g, op);
    SetRates(state, kSide2D * kSide2D);
}

// ---------------------------------------------------------------- Dirac 3D

const long kSide3D = 128;

void Dirac3D(TGrid& g, const TDirac3D& op) {
    const std::vector<Plane>& s = g.src;
    std::vector<Plane>& d = g.dst;
    op.Kernel(s[0].data(), s[1].data(), s[2].data(), s[3].data(), s[4].data(), s[5].data(),
              s[6].data(), s[7].data(), d[0].data(), d[1].data(), d[2].data(), d[3].data(),
              d[4].data(), d[5].data(), d[6].data(), d[7].data(), g.P(0), g.P(1), g.P(2), g.P(3),
              g.P(4), g.P(5), g.mask.data(), kA, kB, g.N1, g.N2, g.N3);
    benchmark::ClobberMemory();
}

void BM_Dirac3D_Copy(benchmark::State& state) {
    TGrid g(kSide3D, kSide3D, kSide3D, 4, 0);
    for (auto _ : state) g.Copy();
    SetRates(state, kSide3D * kSide3D * kSide3D);
}

void BM_Dirac3D_Kernel(benchmark::State& state) {
    TGrid g(kSide3D, kSide3D, kSide3D, 4, 0);
    const TDirac3D op(0, 0, 0, 1.0f, 1.0f, 1.0f);
    for (auto _ : state) Dirac3D(g, op);
    SetRates(state, kSide3D * kSide3D * kSide3D);
}

void BM_Dirac3D_CopyWithPotentials(benchmark::State& state) {
    TGrid g(kSide3D, kSide3D, kSide3D, 4, 6);
    for (auto _ : state) g.Copy();
    SetRates(state, kSide3D * kSide3D * kSide3D);
}

void BM_Dirac3D_KernelWithPotentials(benchmark::State& state) {
    TGrid g(kSide3D, kSide3D, kSide3D, 4, 6);
    const TDirac3D op(1, 2, 0, 1.0f, 1.0f, 1.0f);
    for (auto _ : state) Dirac3D(g, op);
    SetRates(state, kSide3D * kSide3D * kSide3D);
}

BENCHMARK(BM_Dirac2D_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dirac2D_Kernel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dirac2D_CopyWithPotentials)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dirac2D_KernelWithPotentials)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dirac3D_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dirac3D_Kernel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dirac3D_CopyWithPotentials)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dirac3D_KernelWithPotentials)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints each kernel's speed as a fraction of its copy baseline's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The fastest repetition of each: on a shared machine the others
        // measure the neighbours as much as the code.
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            const double time = run.GetAdjustedRealTime();
            if (times_.count(name) == 0 || time < times_[name]) times_[name] = time;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        Ratio("BM_Dirac2D_Kernel", "BM_Dirac2D_Copy");
        Ratio("BM_Dirac2D_KernelWithPotentials", "BM_Dirac2D_CopyWithPotentials");
        Ratio("BM_Dirac3D_Kernel", "BM_Dirac3D_Copy");
        Ratio("BM_Dirac3D_KernelWithPotentials", "BM_Dirac3D_CopyWithPotentials");
    }

private:
    void Ratio(const std::string& kernel, const std::string& baseline) {
        if (times_.count(kernel) == 0 || times_.count(baseline) == 0) return;
        std::printf("%s: copy time / kernel time = %.2f\n", kernel.c_str(),
                    times_[baseline] / times_[kernel]);
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
