// One substep of the Pauli kernels: TPauli2D on 1024×1024, TPauli3D on
// 128×128×128, the mask the driver builds (the whole grid less its outermost
// layer). The baseline of each is a plain copy (memcpy) of the bytes the
// substep moves, measured in the same run: the source planes into the
// destination planes and, for every read-only array the kernel reads (mask,
// potentials), that array into a scratch buffer. Each kernel is reported as
// baseline time / kernel time: 1 means as fast as copying its data. Each is
// run five times and the fastest run counts.
#include "BenchSupport.h"
#include "TPauli2D.h"
#include "TPauli3D.h"

namespace {

using bench::kA;
using bench::kB;
typedef bench::Plane Plane;
typedef bench::TKernelGrid TGrid;

// ---------------------------------------------------------------- Pauli 2D

const long kSide2D = 1024;

void Pauli2D(TGrid& g, const TPauli2D& op) {
    op.Kernel(g.src[0].data(), g.src[1].data(), g.dst[0].data(), g.dst[1].data(), g.P(0), g.P(1),
              g.P(2), g.P(3), g.mask.data(), kA, kB, g.N1, g.N2);
    benchmark::ClobberMemory();
}

void BM_Pauli2D_Copy(benchmark::State& state) {
    TGrid g(kSide2D, kSide2D, 1, 1, 0);
    bench::RunCopy(state, g);
}

void BM_Pauli2D_Kernel(benchmark::State& state) {
    TGrid g(kSide2D, kSide2D, 1, 1, 0);
    bench::RunSubstep(state, g, TPauli2D(0, 0, 0, 1.0f, 1.0f, 1.0f), Pauli2D);
}

void BM_Pauli2D_CopyWithPotentials(benchmark::State& state) {
    TGrid g(kSide2D, kSide2D, 1, 1, 4);
    bench::RunCopy(state, g);
}

void BM_Pauli2D_KernelWithPotentials(benchmark::State& state) {
    TGrid g(kSide2D, kSide2D, 1, 1, 4);
    bench::RunSubstep(state, g, TPauli2D(1, 2, 0, 1.0f, 1.0f, 1.0f), Pauli2D);
}

// ---------------------------------------------------------------- Pauli 3D

const long kSide3D = 128;

void Pauli3D(TGrid& g, const TPauli3D& op) {
    const std::vector<Plane>& s = g.src;
    std::vector<Plane>& d = g.dst;
    op.Kernel(s[0].data(), s[1].data(), s[2].data(), s[3].data(), d[0].data(), d[1].data(),
              d[2].data(), d[3].data(), g.P(0), g.P(1), g.P(2), g.P(3), g.P(4), g.mask.data(), kA,
              kB, g.N1, g.N2, g.N3);
    benchmark::ClobberMemory();
}

void BM_Pauli3D_Copy(benchmark::State& state) {
    TGrid g(kSide3D, kSide3D, kSide3D, 2, 0);
    bench::RunCopy(state, g);
}

void BM_Pauli3D_Kernel(benchmark::State& state) {
    TGrid g(kSide3D, kSide3D, kSide3D, 2, 0);
    bench::RunSubstep(state, g, TPauli3D(0, 0, 0, 1.0f, 1.0f, 1.0f), Pauli3D);
}

void BM_Pauli3D_CopyWithPotentials(benchmark::State& state) {
    TGrid g(kSide3D, kSide3D, kSide3D, 2, 5);
    bench::RunCopy(state, g);
}

void BM_Pauli3D_KernelWithPotentials(benchmark::State& state) {
    TGrid g(kSide3D, kSide3D, kSide3D, 2, 5);
    bench::RunSubstep(state, g, TPauli3D(1, 2, 0, 1.0f, 1.0f, 1.0f), Pauli3D);
}

BENCHMARK(BM_Pauli2D_Copy)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Pauli2D_Kernel)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Pauli2D_CopyWithPotentials)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK(BM_Pauli2D_KernelWithPotentials)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK(BM_Pauli3D_Copy)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Pauli3D_Kernel)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Pauli3D_CopyWithPotentials)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK(BM_Pauli3D_KernelWithPotentials)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);

// Prints each kernel's speed as a fraction of its copy baseline's, from the
// fastest repetition of each.
class RatioReporter : public bench::FastestRunReporter {
public:
    RatioReporter() : FastestRunReporter(kRealTime, kFunctionName) {}
    void Finalize() override {
        ConsoleReporter::Finalize();
        PrintCopyRatio("BM_Pauli2D_Kernel", "BM_Pauli2D_Copy");
        PrintCopyRatio("BM_Pauli2D_KernelWithPotentials", "BM_Pauli2D_CopyWithPotentials");
        PrintCopyRatio("BM_Pauli3D_Kernel", "BM_Pauli3D_Copy");
        PrintCopyRatio("BM_Pauli3D_KernelWithPotentials", "BM_Pauli3D_CopyWithPotentials");
    }
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return bench::RunBenchmarks(argc, argv, reporter);
}
