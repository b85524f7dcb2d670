// One substep of the Schroedinger 2D kernel on a 1024×1024 grid with the mask
// the driver builds (the whole grid less its outermost layer), without and
// with all potentials. The baseline of each is a plain copy (memcpy) of the
// bytes the substep reads and writes, measured in the same run: the source
// planes into the destination planes and every read-only array the kernel
// reads (mask, potentials) into a scratch buffer. Each kernel is reported as
// points per second and as copy time / kernel time (1: as fast as copying
// its data); each is run five times and the fastest run counts.
#include <cstdio>
#include <string>

#include "BenchSupport.h"
#include "TSchroedinger2D.h"

namespace {

using bench::kA;
using bench::kB;

const long kSide = 1024;
const long kPoints = kSide * kSide;

// One complex component; Vre, Vim, A0, A1.
struct Grid : bench::TKernelGrid {
    explicit Grid(bool withPotentials) : TKernelGrid(kSide, kSide, 1, 1, withPotentials ? 4 : 0) {}
};

void Substep(Grid& g, const TSchroedinger2D& op) {
    op.Kernel(g.Src(0), g.Src(1), g.Dst(0), g.Dst(1), g.P(0), g.P(1), g.P(2), g.P(3), g.mask.data(), kA, kB,
              kSide, kSide);
    benchmark::ClobberMemory();
}

void SubstepPlain(Grid& g, const TSchroedinger2D& op) {
    op.KernelPlain(g.Src(0), g.Src(1), g.Dst(0), g.Dst(1), g.P(0), g.P(1), g.P(2), g.P(3), g.mask.data(), kA,
                   kB, kSide, kSide);
    benchmark::ClobberMemory();
}

void BM_S2D_Copy(benchmark::State& state) {
    Grid g(false);
    bench::RunCopy(state, g);
}

void BM_S2D_Kernel(benchmark::State& state) {
    Grid g(false);
    bench::RunSubstep(state, g, TSchroedinger2D(0, 0, 0, 1.0f, 1.0f, 1.0f), Substep);
}

void BM_S2D_KernelPlain(benchmark::State& state) {
    Grid g(false);
    bench::RunSubstep(state, g, TSchroedinger2D(0, 0, 0, 1.0f, 1.0f, 1.0f), SubstepPlain);
}

void BM_S2D_CopyWithPotentials(benchmark::State& state) {
    Grid g(true);
    bench::RunCopy(state, g);
}

void BM_S2D_KernelWithPotentials(benchmark::State& state) {
    Grid g(true);
    bench::RunSubstep(state, g, TSchroedinger2D(1, 2, 3, 1.0f, 1.0f, 1.0f), Substep);
}

void BM_S2D_KernelPlainWithPotentials(benchmark::State& state) {
    Grid g(true);
    bench::RunSubstep(state, g, TSchroedinger2D(1, 2, 3, 1.0f, 1.0f, 1.0f), SubstepPlain);
}

BENCHMARK(BM_S2D_Copy)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_S2D_Kernel)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_S2D_KernelPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_S2D_CopyWithPotentials)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_S2D_KernelWithPotentials)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_S2D_KernelPlainWithPotentials)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// Prints each kernel's points per second and its speed as a fraction of its
// copy baseline's, from the fastest repetition of each.
class RatioReporter : public bench::FastestRunReporter {
public:
    RatioReporter() : FastestRunReporter(kRealTime, kFunctionName) {}
    void Finalize() override {
        ConsoleReporter::Finalize();
        Ratio("BM_S2D_Kernel", "BM_S2D_Copy");
        Ratio("BM_S2D_KernelPlain", "BM_S2D_Copy");
        Ratio("BM_S2D_KernelWithPotentials", "BM_S2D_CopyWithPotentials");
        Ratio("BM_S2D_KernelPlainWithPotentials", "BM_S2D_CopyWithPotentials");
    }

private:
    void Ratio(const std::string& kernel, const std::string& baseline) {
        if (!Has(kernel) || !Has(baseline)) return;
        std::printf("%-34s %8.1f Mpoints/s  copy time / kernel time = %.2f\n", kernel.c_str(),
                    static_cast<double>(kPoints) / Seconds(kernel) / 1e6, Seconds(baseline) / Seconds(kernel));
    }
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return bench::RunBenchmarks(argc, argv, reporter);
}
