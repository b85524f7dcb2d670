// What the kernel and command benchmarks share: the grid of planes a substep
// reads and writes with its plain-copy baseline, the items-per-second rate,
// and a console reporter that keeps the fastest repetition of each benchmark
// so that each program can print its ratios to a baseline measured in the
// same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {

typedef std::vector<float> Plane;

// Order 4, substep 0, with a time step of 0.05.
const float kA = -0.0288387686f * 0.05f;
const float kB = 0.219052196f * 0.05f;

// The planes of one substep: `components` complex components (a real and an
// imaginary plane each) as source and destination, `potentialPlanes` read-only
// potential planes, and the mask the driver builds (the whole grid less its
// outermost layer; in 2D, n3 == 1, less its edges).
struct TKernelGrid {
    long N1, N2, N3;
    std::vector<Plane> src, dst;
    std::vector<Plane> potentials;
    std::vector<unsigned char> mask, maskScratch;
    Plane scratch;

    TKernelGrid(long n1, long n2, long n3, int components, int potentialPlanes)
        : N1(n1), N2(n2), N3(n3) {
        const long n = Points();
        for (int k = 0; k < 2 * components; ++k) {
            Plane plane(static_cast<size_t>(n));
            for (long p = 0; p < n; ++p) plane[p] = std::sin(0.001f * static_cast<float>(p) + k);
            src.push_back(plane);
            dst.push_back(Plane(static_cast<size_t>(n), 0.0f));
        }
        for (int k = 0; k < potentialPlanes; ++k) {
            Plane plane(static_cast<size_t>(n));
            for (long p = 0; p < n; ++p) plane[p] = 0.5f * std::cos(0.0007f * static_cast<float>(p) + k);
            potentials.push_back(plane);
        }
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

    long Points() const { return N1 * N2 * N3; }

    float* Src(int k) { return src[k].data(); }
    float* Dst(int k) { return dst[k].data(); }
    // Potential plane k, or null when the grid has none.
    const float* P(int k) const { return potentials.empty() ? nullptr : potentials[k].data(); }

    // The baseline: a plain copy of the bytes a substep moves. The source
    // planes go into the destination planes and every read-only array the
    // kernel reads (mask, potentials) into a scratch buffer.
    void Copy() {
        const size_t bytes = src[0].size() * sizeof(float);
        for (size_t k = 0; k < src.size(); ++k) std::memcpy(dst[k].data(), src[k].data(), bytes);
        std::memcpy(maskScratch.data(), mask.data(), mask.size());
        for (const Plane& plane : potentials) std::memcpy(scratch.data(), plane.data(), bytes);
        benchmark::ClobberMemory();
    }
};

// Items (grid points, steps) handled per second.
inline void SetItemRate(benchmark::State& state, long itemsPerIteration) {
    state.SetItemsProcessed(state.iterations() * itemsPerIteration);
}

// The copy baseline of a grid, timed, and one substep `substep(g, op)` of
// its kernel, timed, each at the grid's points per second.
inline void RunCopy(benchmark::State& state, TKernelGrid& g) {
    for (auto _ : state) g.Copy();
    SetItemRate(state, g.Points());
}

template <class TGrid, class TOp, class TSubstep>
void RunSubstep(benchmark::State& state, TGrid& g, const TOp& op, TSubstep substep) {
    for (auto _ : state) substep(g, op);
    SetItemRate(state, g.Points());
}

// Keeps, for each benchmark, the fastest of its repetitions (on a shared
// machine the others measure the neighbours as much as the code), in seconds
// per iteration, of the wall clock or of the thread's CPU time. Benchmarks are
// named by their function name alone, or with their arguments ("BM_Copy/0/1").
class FastestRunReporter : public benchmark::ConsoleReporter {
public:
    enum TClock { kRealTime, kCpuTime };
    enum TName { kFunctionName, kFullName };

    FastestRunReporter(TClock clock, TName naming, OutputOptions options = OO_Defaults)
        : ConsoleReporter(options), clock_(clock), naming_(naming) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // A median stands in where only aggregates are reported; beside
            // the repetitions it is never the fastest.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred) continue;
            const std::string name =
                naming_ == kFunctionName ? run.run_name.function_name : run.run_name.str();
            const double time = clock_ == kRealTime ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            const double seconds = time / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (seconds_.count(name) == 0 || seconds < seconds_[name]) seconds_[name] = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }

protected:
    bool Has(const std::string& name) const { return seconds_.count(name) != 0; }
    double Seconds(const std::string& name) const { return seconds_.at(name); }

    // Prints "<kernel>: copy time / kernel time = <ratio>" once both ran.
    void PrintCopyRatio(const std::string& kernel, const std::string& copy) const {
        if (!Has(kernel) || !Has(copy)) return;
        std::printf("%s: copy time / kernel time = %.2f\n", kernel.c_str(), Seconds(copy) / Seconds(kernel));
    }

private:
    TClock clock_;
    TName naming_;
    std::map<std::string, double> seconds_;
};

// The body of each benchmark program's main, reporting through `reporter`.
inline int RunBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
