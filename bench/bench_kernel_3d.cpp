// One substep of the Schroedinger 3D kernel on 256×256×256 and on the flatter
// 1024×1024×16, with the mask the driver builds (the whole grid less its
// outermost layer), without potentials and with scalar and vector potential.
// The baseline of each is a plain copy (memcpy) of the bytes the substep
// moves, measured in the same run: the source planes into the destination
// planes and every read-only array the kernel reads (mask, potentials) into a
// scratch buffer. Each kernel is reported as copy time / kernel time (1 means
// as fast as copying its data); the plain point-by-point loop is measured too.
// Times are CPU times of the one thread, so a busy machine skews them less.
#include <cstdio>
#include <string>

#include "BenchSupport.h"
#include "TSchroedinger3D.h"

namespace {

using bench::kA;
using bench::kB;

// One complex component; Vre, Vim, A0, A1, A2.
struct TGrid : bench::TKernelGrid {
    TGrid(long n1, long n2, long n3, bool withPotentials)
        : TKernelGrid(n1, n2, n3, 1, withPotentials ? 5 : 0) {}

    void Kernel(const TSchroedinger3D& op) {
        op.Kernel(Src(0), Src(1), Dst(0), Dst(1), P(0), P(1), P(2), P(3), P(4), mask.data(), kA, kB, N1, N2,
                  N3);
        benchmark::ClobberMemory();
    }

    void KernelPlain(const TSchroedinger3D& op) {
        op.KernelPlain(Src(0), Src(1), Dst(0), Dst(1), P(0), P(1), P(2), P(3), P(4), mask.data(), kA, kB, N1,
                       N2, N3);
        benchmark::ClobberMemory();
    }
};

enum TWhat { kCopy, kKernel, kPlain };

// state.range(0): 0 for 256×256×256, 1 for 1024×1024×16; range(1): potentials.
void Run(benchmark::State& state, TWhat what) {
    const bool cube = state.range(0) == 0;
    const bool withPotentials = state.range(1) != 0;
    TGrid g(cube ? 256 : 1024, cube ? 256 : 1024, cube ? 256 : 16, withPotentials);
    const TSchroedinger3D op(withPotentials ? 1 : 0, withPotentials ? 2 : 0, 0, 1.0f, 1.0f, 1.0f);
    for (auto _ : state) {
        if (what == kCopy) g.Copy();
        else if (what == kKernel) g.Kernel(op);
        else g.KernelPlain(op);
    }
    bench::SetItemRate(state, g.Points());
}

void BM_Copy(benchmark::State& state) { Run(state, kCopy); }
void BM_Kernel(benchmark::State& state) { Run(state, kKernel); }
void BM_KernelPlain(benchmark::State& state) { Run(state, kPlain); }

#define VELMORA_SHAPES ->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
BENCHMARK(BM_Copy) VELMORA_SHAPES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel) VELMORA_SHAPES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelPlain) VELMORA_SHAPES->Unit(benchmark::kMillisecond);

// Prints each kernel's speed as a fraction of its copy baseline's.
class RatioReporter : public bench::FastestRunReporter {
public:
    RatioReporter() : FastestRunReporter(kCpuTime, kFullName) {}
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* shape : {"0/0", "0/1", "1/0", "1/1"}) {
            const std::string suffix = std::string("/") + shape;
            const std::string copy = "BM_Copy" + suffix;
            for (const char* kernel : {"BM_Kernel", "BM_KernelPlain"}) {
                const std::string name = kernel + suffix;
                if (!Has(name) || !Has(copy)) continue;
                std::printf("%-32s %s: copy time / kernel time = %.2f\n", name.c_str(),
                            Describe(shape), Seconds(copy) / Seconds(name));
            }
        }
    }

private:
    static const char* Describe(const std::string& shape) {
        if (shape == "0/0") return "256x256x256, no potentials  ";
        if (shape == "0/1") return "256x256x256, with potentials";
        if (shape == "1/0") return "1024x1024x16, no potentials ";
        return "1024x1024x16, with potentials";
    }
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return bench::RunBenchmarks(argc, argv, reporter);
}
