// One substep of the Schroedinger 3D kernel on 256×256×256 and on the flatter
// 1024×1024×16, with the mask the driver builds (the whole grid less its
// outermost layer), without potentials and with scalar and vector potential.
// The baseline of each is a plain copy (memcpy) of the bytes the substep
// moves, measured in the same run: the source planes into the destination
// planes and every read-only array the kernel reads (mask, potentials) into a
// scratch buffer. Each kernel is reported as copy time / kernel time (1 means
// as fast as copying its data); the plain point-by-point loop is measured too.
// Times are CPU times of the one thread, so a busy machine skews them less.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TSchroedinger3D.h"

namespace {

typedef std::vector<float> Plane;

// Order 4, substep 0, with a time step of 0.05.
const float kA = -0.0288387686f * 0.05f;
const float kB = 0.219052196f * 0.05f;

struct TGrid {
    long N1, N2, N3;
    Plane srcRe, srcIm, dstRe, dstIm, scratch;
    std::vector<Plane> potentials;  // Vre, Vim, A0, A1, A2
    std::vector<unsigned char> mask, maskScratch;

    TGrid(long n1, long n2, long n3, bool withPotentials) : N1(n1), N2(n2), N3(n3) {
        const size_t n = static_cast<size_t>(n1 * n2 * n3);
        srcRe.resize(n);
        srcIm.resize(n);
        for (size_t p = 0; p < n; ++p) {
            srcRe[p] = std::sin(0.001f * p);
            srcIm[p] = std::cos(0.0013f * p);
        }
        dstRe.assign(n, 0.0f);
        dstIm.assign(n, 0.0f);
        scratch.assign(n, 0.0f);
        if (withPotentials) {
            for (int k = 0; k < 5; ++k) {
                Plane plane(n);
                for (size_t p = 0; p < n; ++p) plane[p] = 0.5f * std::cos(0.0007f * p + k);
                potentials.push_back(plane);
            }
        }
        mask.assign(n, 0);
        maskScratch.assign(n, 0);
        for (long z = 1; z < n3 - 1; ++z)
            for (long y = 1; y < n2 - 1; ++y)
                for (long x = 1; x < n1 - 1; ++x) mask[(z * n2 + y) * n1 + x] = 0xFF;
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

    void Kernel(const TSchroedinger3D& op) {
        op.Kernel(srcRe.data(), srcIm.data(), dstRe.data(), dstIm.data(), P(0), P(1), P(2), P(3),
                  P(4), mask.data(), kA, kB, N1, N2, N3);
        benchmark::ClobberMemory();
    }

    void KernelPlain(const TSchroedinger3D& op) {
        op.KernelPlain(srcRe.data(), srcIm.data(), dstRe.data(), dstIm.data(), P(0), P(1), P(2),
                       P(3), P(4), mask.data(), kA, kB, N1, N2, N3);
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
    state.SetItemsProcessed(state.iterations() * g.N1 * g.N2 * g.N3);
}

void BM_Copy(benchmark::State& state) { Run(state, kCopy); }
void BM_Kernel(benchmark::State& state) { Run(state, kKernel); }
void BM_KernelPlain(benchmark::State& state) { Run(state, kPlain); }

#define VELMORA_SHAPES ->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
BENCHMARK(BM_Copy) VELMORA_SHAPES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel) VELMORA_SHAPES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelPlain) VELMORA_SHAPES->Unit(benchmark::kMillisecond);

// Prints each kernel's speed as a fraction of its copy baseline's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* shape : {"0/0", "0/1", "1/0", "1/1"}) {
            const std::string suffix = std::string("/") + shape + "";
            const std::string copy = "BM_Copy" + suffix;
            for (const char* kernel : {"BM_Kernel", "BM_KernelPlain"}) {
                const std::string name = kernel + suffix;
                if (times_.count(name) == 0 || times_.count(copy) == 0) continue;
                std::printf("%-32s %s: copy time / kernel time = %.2f\n", name.c_str(),
                            Describe(shape), times_[copy] / times_[name]);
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
