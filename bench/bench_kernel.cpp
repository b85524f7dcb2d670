// One substep of the Schroedinger 2D kernel on a 1024×1024 grid with the mask
// the driver builds (the whole grid less its outermost layer), without and
// with all potentials. The baseline of each is a plain copy (memcpy) of the
// bytes the substep reads and writes, measured in the same run: the source
// planes into the destination planes and every read-only array the kernel
// reads (mask, potentials) into a scratch buffer. Each kernel is reported as
// points per second and as copy time / kernel time (1: as fast as copying
// its data); each is run five times and the fastest run counts.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TSchroedinger2D.h"

namespace {

typedef std::vector<float> Plane;

const long kSide = 1024;
const long kPoints = kSide * kSide;

// Order 4, substep 0, with a time step of 0.05.
const float kA = -0.0288387686f * 0.05f;
const float kB = 0.219052196f * 0.05f;

struct Grid {
    Plane srcRe, srcIm, dstRe, dstIm, scratch;
    std::vector<Plane> potentials;  // Vre, Vim, A0, A1
    std::vector<unsigned char> mask, maskScratch;

    explicit Grid(bool withPotentials) {
        const size_t n = static_cast<size_t>(kPoints);
        srcRe.resize(n);
        srcIm.resize(n);
        for (size_t p = 0; p < n; ++p) {
            srcRe[p] = std::sin(0.001f * static_cast<float>(p));
            srcIm[p] = std::cos(0.0013f * static_cast<float>(p));
        }
        dstRe.assign(n, 0.0f);
        dstIm.assign(n, 0.0f);
        scratch.assign(n, 0.0f);
        if (withPotentials) {
            for (int k = 0; k < 4; ++k) {
                Plane plane(n);
                for (size_t p = 0; p < n; ++p) plane[p] = 0.5f * std::cos(0.0007f * static_cast<float>(p) + k);
                potentials.push_back(plane);
            }
        }
        mask.assign(n, 0);
        maskScratch.assign(n, 0);
        for (long y = 1; y < kSide - 1; ++y)
            for (long x = 1; x < kSide - 1; ++x) mask[static_cast<size_t>(y * kSide + x)] = 0xFF;
    }

    const float* P(int k) const { return potentials.empty() ? nullptr : potentials[k].data(); }

    void Copy() {
        const size_t bytes = srcRe.size() * sizeof(float);
        std::memcpy(dstRe.data(), srcRe.data(), bytes);
        std::memcpy(dstIm.data(), srcIm.data(), bytes);
        std::memcpy(maskScratch.data(), mask.data(), mask.size());
        for (const Plane& plane : potentials) std::memcpy(scratch.data(), plane.data(), bytes);
        benchmark::ClobberMemory();
    }

    void Substep(const TSchroedinger2D& op) {
        op.Kernel(srcRe.data(), srcIm.data(), dstRe.data(), dstIm.data(), P(0), P(1), P(2), P(3),
                  mask.data(), kA, kB, kSide, kSide);
        benchmark::ClobberMemory();
    }

    void SubstepPlain(const TSchroedinger2D& op) {
        op.KernelPlain(srcRe.data(), srcIm.data(), dstRe.data(), dstIm.data(), P(0), P(1), P(2), P(3),
                       mask.data(), kA, kB, kSide, kSide);
        benchmark::ClobberMemory();
    }
};

void SetRates(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kPoints); }

void BM_S2D_Copy(benchmark::State& state) {
    Grid g(false);
    for (auto _ : state) g.Copy();
    SetRates(state);
}

void BM_S2D_Kernel(benchmark::State& state) {
    Grid g(false);
    const TSchroedinger2D op(0, 0, 0, 1.0f, 1.0f, 1.0f);
    for (auto _ : state) g.Substep(op);
    SetRates(state);
}

void BM_S2D_KernelPlain(benchmark::State& state) {
    Grid g(false);
    const TSchroedinger2D op(0, 0, 0, 1.0f, 1.0f, 1.0f);
    for (auto _ : state) g.SubstepPlain(op);
    SetRates(state);
}

void BM_S2D_CopyWithPotentials(benchmark::State& state) {
    Grid g(true);
    for (auto _ : state) g.Copy();
    SetRates(state);
}

void BM_S2D_KernelWithPotentials(benchmark::State& state) {
    Grid g(true);
    const TSchroedinger2D op(1, 2, 3, 1.0f, 1.0f, 1.0f);
    for (auto _ : state) g.Substep(op);
    SetRates(state);
}

void BM_S2D_KernelPlainWithPotentials(benchmark::State& state) {
    Grid g(true);
    const TSchroedinger2D op(1, 2, 3, 1.0f, 1.0f, 1.0f);
    for (auto _ : state) g.SubstepPlain(op);
    SetRates(state);
}

BENCHMARK(BM_S2D_Copy)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_S2D_Kernel)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_S2D_KernelPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_S2D_CopyWithPotentials)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_S2D_KernelWithPotentials)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_S2D_KernelPlainWithPotentials)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// Prints each kernel's points per second and its speed as a fraction of its
// copy baseline's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The fastest repetition of each: the machine may be busy with other work.
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            if (times_.count(name) == 0 || seconds < times_[name]) times_[name] = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        Ratio("BM_S2D_Kernel", "BM_S2D_Copy");
        Ratio("BM_S2D_KernelPlain", "BM_S2D_Copy");
        Ratio("BM_S2D_KernelWithPotentials", "BM_S2D_CopyWithPotentials");
        Ratio("BM_S2D_KernelPlainWithPotentials", "BM_S2D_CopyWithPotentials");
    }

private:
    void Ratio(const std::string& kernel, const std::string& baseline) {
        if (times_.count(kernel) == 0 || times_.count(baseline) == 0) return;
        std::printf("%-34s %8.1f Mpoints/s  copy time / kernel time = %.2f\n", kernel.c_str(),
                    static_cast<double>(kPoints) / times_[kernel] / 1e6, times_[baseline] / times_[kernel]);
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
