// What the kernel and command benchmarks share: the grid of planes a substep
// reads and writes with its exact-bytes baseline, the registration of each
// kernel at an in-cache and a memory-resident grid with the reporter of its
// ratios, the items-per-second rate, and a console reporter that keeps the
// fastest repetition of each benchmark so that each program can print its
// ratios to a baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <time.h>

#include "KernelLanes.h"

namespace bench {

typedef std::vector<float> Plane;

// Order 4, substep 0, with a time step of 0.05.
const float kA = -0.0288387686f * 0.05f;
const float kB = 0.219052196f * 0.05f;

// ---------------------------------------------------------------- the baseline
//
// A substep has to read the mask byte and every source and potential plane
// at each point, and write every destination plane, at least once: the
// stencil's neighbour reads find their lines already fetched for nearer
// points at best, so no sweep moves fewer bytes than that. The baseline moves
// exactly those bytes once each, in one pass over the grid, block by block:
//
//     t = (exclusive or of the block's mask bytes) + (sum of the potentials)
//     dst[k] = src[k] + t
//
// so every byte read feeds the bytes written and none can be left out. It
// runs at the lane width the kernels choose (eight lanes where they use
// AVX2) and stores as they do, with ordinary stores. (memcpy switches to
// streaming stores on large blocks, which skip the read-for-ownership every
// kernel store pays; and copying each read-only array into scratch writes
// bytes that no substep writes.) Its time is the shortest a substep can take:
// a kernel at copy time / kernel time 1.0 is as fast as moving its bytes.
//
// The kernels skip the outermost layer of the grid, which the baseline
// streams with the rest: under 1% of the points on the 2D grids, 2.3% on
// 256^3, 9% on 64^3.

// The planes of one pass of the baseline.
struct TStreamPlanes {
    static const int kMaxPlanes = 8;
    const unsigned char* mask = nullptr;
    const float* src[kMaxPlanes] = {};
    float* dst[kMaxPlanes] = {};
    const float* potentials[kMaxPlanes] = {};
    int planes = 0, potentialPlanes = 0;
    long points = 0;
};

// Points per block of the mask.
const long kStreamBlock = 512;

// The mask enters as one number per block, the exclusive or of its bytes
// (the kernels test it a word at a time, too): bytes to floats would go one
// lane at a time.
inline float MaskBias(const unsigned char* mask, long n) {
    unsigned char fold = 0;
    for (long i = 0; i < n; ++i) fold ^= mask[i];
    return static_cast<float>(fold);
}

// The points [p, p + n) of a pass, one at a time.
inline void StreamTail(const TStreamPlanes& s, long p, long n) {
    const float bias = MaskBias(s.mask + p, n);
    for (long i = p; i < p + n; ++i) {
        float t = bias;
        for (int j = 0; j < s.potentialPlanes; ++j) t += s.potentials[j][i];
        for (int k = 0; k < s.planes; ++k) s.dst[k][i] = s.src[k][i] + t;
    }
}

#if defined(VELMORA_VECTOR_LANES)
typedef uint32_t TWords4 __attribute__((vector_size(16)));
typedef uint32_t TWords8 __attribute__((vector_size(32)));

// V lanes of floats, TWords a vector of the same width for the mask bytes.
// The plane counts are constants, so that each step of lanes loads every
// plane and stores every destination at once, as the kernels do, with no
// loop over the planes.
template <class V, class TWords, int kPlanes, int kPotentials>
VELMORA_KERNEL_INLINE void StreamLanes(const TStreamPlanes& s) {
    typedef TLanes<V> L;
    const long w = L::kWidth;
    // Local copies, which the stores cannot overwrite.
    const float* src[kPlanes];
    float* dst[kPlanes];
    const float* potentials[kPotentials > 0 ? kPotentials : 1];
    for (int k = 0; k < kPlanes; ++k) {
        src[k] = s.src[k];
        dst[k] = s.dst[k];
    }
    for (int j = 0; j < kPotentials; ++j) potentials[j] = s.potentials[j];
    long p = 0;
    for (; p + kStreamBlock <= s.points; p += kStreamBlock) {
        TWords fold = {};
        for (long i = p; i < p + kStreamBlock; i += static_cast<long>(sizeof fold)) {
            TWords words;
            std::memcpy(&words, s.mask + i, sizeof words);
            fold ^= words;
        }
        uint32_t word = 0;
        for (long l = 0; l < w; ++l) word ^= fold[l];
        const V bias = L::Splat(static_cast<float>((word ^ (word >> 8) ^ (word >> 16) ^ (word >> 24)) & 0xff));
        for (long i = p; i < p + kStreamBlock; i += w) {
            V t = bias;
#pragma GCC unroll 8
            for (int j = 0; j < kPotentials; ++j) t = t + L::Load(potentials[j] + i);
#pragma GCC unroll 8
            for (int k = 0; k < kPlanes; ++k) L::Store(dst[k] + i, L::Load(src[k] + i) + t);
        }
    }
    StreamTail(s, p, s.points - p);
}

template <int kPlanes, int kPotentials>
__attribute__((target("avx2"))) void StreamAvx2(const TStreamPlanes& s) {
    StreamLanes<TFloat8, TWords8, kPlanes, kPotentials>(s);
}

template <int kPlanes, int kPotentials>
void StreamSse2(const TStreamPlanes& s) {
    StreamLanes<TFloat4, TWords4, kPlanes, kPotentials>(s);
}

// The pass for s.potentialPlanes, counted up from kPotentials.
template <int kPlanes, int kPotentials = 0>
void StreamWith(const TStreamPlanes& s) {
    if constexpr (kPotentials < TStreamPlanes::kMaxPlanes) {
        if (s.potentialPlanes != kPotentials) return StreamWith<kPlanes, kPotentials + 1>(s);
    }
    if (KernelUsesAvx2()) StreamAvx2<kPlanes, kPotentials>(s);
    else StreamSse2<kPlanes, kPotentials>(s);
}

// Two, four or eight planes: one, two or four complex components.
inline void Stream(const TStreamPlanes& s) {
    if (s.planes == 2) StreamWith<2>(s);
    else if (s.planes == 4) StreamWith<4>(s);
    else StreamWith<8>(s);
}
#else
inline void Stream(const TStreamPlanes& s) {
    for (long p = 0; p < s.points; p += kStreamBlock)
        StreamTail(s, p, s.points - p < kStreamBlock ? s.points - p : kStreamBlock);
}
#endif

// ---------------------------------------------------------------- the grid

// The planes of one substep: `components` complex components (a real and an
// imaginary plane each) as source and destination, the scalar potential's
// planes (Vre, Vim, or none), the vector potential's planes (A0, A1, ..., or
// none), and the mask the driver builds (the whole grid less its outermost
// layer; in 2D, n3 == 1, less its edges).
struct TKernelGrid {
    long N1, N2, N3;
    std::vector<Plane> src, dst;
    std::vector<Plane> scalar, vector;
    std::vector<unsigned char> mask;

    TKernelGrid(long n1, long n2, long n3, int components, int scalarPlanes, int vectorPlanes)
        : N1(n1), N2(n2), N3(n3) {
        // Smooth values of order 1 from a short table: filling a grid of a
        // gigabyte must not take longer than measuring it.
        float table[1024];
        for (int i = 0; i < 1024; ++i) table[i] = std::sin(0.0061359232f * static_cast<float>(i));
        const long n = Points();
        auto fill = [&](float scale, int shift) {
            Plane plane(static_cast<size_t>(n));
            for (long p = 0; p < n; ++p) plane[p] = scale * table[(p + shift) & 1023];
            return plane;
        };
        for (int k = 0; k < 2 * components; ++k) {
            src.push_back(fill(1.0f, 97 * k));
            dst.push_back(Plane(static_cast<size_t>(n), 0.0f));
        }
        for (int k = 0; k < scalarPlanes; ++k) scalar.push_back(fill(0.5f, 256 + 31 * k));
        for (int k = 0; k < vectorPlanes; ++k) vector.push_back(fill(0.25f, 512 + 53 * k));
        mask.assign(static_cast<size_t>(n), 0);
        for (long z = 0; z < n3; ++z)
            for (long y = 0; y < n2; ++y) {
                if (y == 0 || y == n2 - 1 || (n3 > 1 && (z == 0 || z == n3 - 1))) continue;
                if (n1 > 2) std::memset(&mask[(z * n2 + y) * n1 + 1], 0xFF, static_cast<size_t>(n1 - 2));
            }
    }

    long Points() const { return N1 * N2 * N3; }

    const float* Src(int k) const { return src[k].data(); }
    float* Dst(int k) { return dst[k].data(); }
    // Scalar potential plane k (Vre, Vim) and vector potential plane k, or
    // null when the grid has none.
    const float* V(int k) const { return scalar.empty() ? nullptr : scalar[k].data(); }
    const float* A(int k) const { return vector.empty() ? nullptr : vector[k].data(); }

    // The baseline: one pass that moves exactly the bytes of a substep.
    void Copy() {
        TStreamPlanes s;
        s.mask = mask.data();
        s.points = Points();
        for (size_t k = 0; k < src.size(); ++k) {
            s.src[s.planes] = src[k].data();
            s.dst[s.planes++] = dst[k].data();
        }
        for (const Plane& plane : scalar) s.potentials[s.potentialPlanes++] = plane.data();
        for (const Plane& plane : vector) s.potentials[s.potentialPlanes++] = plane.data();
        Stream(s);
        benchmark::ClobberMemory();
    }
};

// Items (grid points, steps) handled per second.
inline void SetItemRate(benchmark::State& state, long itemsPerIteration) {
    state.SetItemsProcessed(state.iterations() * itemsPerIteration);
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

private:
    TClock clock_;
    TName naming_;
    std::map<std::string, double> seconds_;
};

// ---------------------------------------------------------------- kernels

// A grid a kernel is measured on: one whose planes stay in the caches and one
// several times larger than the last-level cache, read from main memory.
struct TShape {
    long n1, n2, n3;
    const char* where;
};

// In cache: 2^18 points (4 MiB to 22 MiB of planes); in memory: 2^24 points
// (272 MiB to 1.4 GiB), each at least eight times a 32 MiB last-level cache.
const TShape kInCache2D{512, 512, 1, "in cache"};
const TShape kInMemory2D{4096, 4096, 1, "in memory"};
const TShape kInCache3D{64, 64, 64, "in cache"};
const TShape kInMemory3D{256, 256, 256, "in memory"};

// The potentials a substep reads.
struct TPotentials {
    const char* name;
    bool scalar, vector;
};
const TPotentials kNoPotentials{"none", false, false};
const TPotentials kScalarPotential{"V", true, false};
const TPotentials kVectorPotential{"A", false, true};
const TPotentials kAllPotentials{"V+A", true, true};

// One substep of a kernel on a grid with the given potentials; the operator
// is made with the identifiers that switch those potentials on.
typedef std::function<void(TKernelGrid&, const TPotentials&)> TSubstep;

// A kernel: its name, complex components, vector potential planes, and its
// sweeps by name ("Kernel", "KernelPlain").
struct TKernel {
    std::string name;
    int components;
    int vectorPlanes;
    std::vector<std::pair<std::string, TSubstep>> sweeps;
};

// One line of the closing table: a sweep on a grid with some potentials.
struct TKernelRow {
    std::string benchmark, kernel, sweep, shape, where, potentials;
    long points, bytesPerPoint;
};

inline std::vector<TKernelRow>& KernelRows() {
    static std::vector<TKernelRow> rows;
    return rows;
}

// The grid of the benchmark that runs: only one grid is held at a time (the
// largest is 1.4 GiB), and the sweeps of one shape and potentials share it.
inline TKernelGrid& SharedGrid(const TShape& shape, int components, int scalarPlanes, int vectorPlanes) {
    static std::unique_ptr<TKernelGrid> grid;
    const bool same = grid && grid->N1 == shape.n1 && grid->N2 == shape.n2 && grid->N3 == shape.n3 &&
                      grid->src.size() == static_cast<size_t>(2 * components) &&
                      grid->scalar.size() == static_cast<size_t>(scalarPlanes) &&
                      grid->vector.size() == static_cast<size_t>(vectorPlanes);
    if (!same) {
        grid.reset();
        grid.reset(new TKernelGrid(shape.n1, shape.n2, shape.n3, components, scalarPlanes, vectorPlanes));
    }
    return *grid;
}

inline std::string ShapeName(const TShape& shape) {
    std::string name = std::to_string(shape.n1) + "x" + std::to_string(shape.n2);
    if (shape.n3 > 1) name += "x" + std::to_string(shape.n3);
    return name;
}

// Seconds of CPU time this thread has used.
inline double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Registers, for every shape and potentials, each sweep as
// "<kernel>/<shape>/<potentials>/<sweep>". Every iteration runs the baseline
// and then the sweep on the same planes, each timed on the thread's CPU
// clock: on a shared machine the neighbours' load then weighs on both alike,
// where two benchmarks run one after the other may meet different loads.
// The counters give the mean milliseconds of each and their ratio.
inline void RegisterKernel(const TKernel& kernel, const std::vector<TShape>& shapes,
                           const std::vector<TPotentials>& potentials) {
    for (const TShape& shape : shapes)
        for (const TPotentials& with : potentials) {
            const int scalarPlanes = with.scalar ? 2 : 0;
            const int vectorPlanes = with.vector ? kernel.vectorPlanes : 0;
            const int components = kernel.components;
            const long points = shape.n1 * shape.n2 * shape.n3;
            const long bytes =
                1 + static_cast<long>(sizeof(float)) * (4 * components + scalarPlanes + vectorPlanes);
            const std::string prefix = kernel.name + "/" + ShapeName(shape) + "/" + with.name + "/";
            for (const auto& sweep : kernel.sweeps) {
                const TSubstep substep = sweep.second;
                const std::string name = prefix + sweep.first;
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                    TKernelGrid& g = SharedGrid(shape, components, scalarPlanes, vectorPlanes);
                    double copy = 0.0, kernelTime = 0.0;
                    for (auto _ : state) {
                        const double t0 = ThreadSeconds();
                        g.Copy();
                        const double t1 = ThreadSeconds();
                        substep(g, with);
                        benchmark::ClobberMemory();
                        kernelTime += ThreadSeconds() - t1;
                        copy += t1 - t0;
                    }
                    const double n = static_cast<double>(state.iterations());
                    state.counters["copy_ms"] = 1e3 * copy / n;
                    state.counters["kernel_ms"] = 1e3 * kernelTime / n;
                    state.counters["copy/kernel"] = copy / kernelTime;
                })->Unit(benchmark::kMillisecond);
                KernelRows().push_back(
                    {name, kernel.name, sweep.first, ShapeName(shape), shape.where, with.name, points, bytes});
            }
        }
}

// Closes the console report with one line per sweep: the bytes a substep
// moves per point, the sweep's points per second, the baseline's bytes per
// second and copy time / kernel time, each the median over the repetitions
// (or the median the library reports when it reports only aggregates).
class KernelRatioReporter : public benchmark::ConsoleReporter {
public:
    KernelRatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred) continue;
            if (run.counters.count("copy/kernel") == 0) continue;
            samples_[run.run_name.function_name].push_back({run.counters.at("copy_ms").value, run.counters.at("kernel_ms").value,
                               run.counters.at("copy/kernel").value});
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        bool header = false;
        for (const TKernelRow& row : KernelRows()) {
            if (samples_.count(row.benchmark) == 0 || samples_[row.benchmark].empty()) continue;
            if (!header) {
                std::printf("\n%-15s %-11s %-12s %-10s %-11s %7s %10s %10s %s\n", "kernel", "sweep", "grid", "",
                            "potentials", "B/point", "Mpoints/s", "copy GB/s", "copy time / kernel time");
                header = true;
            }
            std::vector<TSample>& samples = samples_[row.benchmark];
            const double copy = Median(samples, &TSample::copyMs) / 1e3;
            const double kernel = Median(samples, &TSample::kernelMs) / 1e3;
            std::printf("%-15s %-11s %-12s %-10s %-11s %7ld %10.1f %10.1f %.2f\n", row.kernel.c_str(),
                        row.sweep.c_str(), row.shape.c_str(), row.where.c_str(), row.potentials.c_str(),
                        row.bytesPerPoint, row.points / kernel / 1e6,
                        static_cast<double>(row.points * row.bytesPerPoint) / copy / 1e9,
                        Median(samples, &TSample::ratio));
        }
    }

private:
    struct TSample {
        double copyMs, kernelMs, ratio;
    };

    static double Median(const std::vector<TSample>& samples, double TSample::*field) {
        std::vector<double> values;
        for (const TSample& sample : samples) values.push_back(sample.*field);
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    }

    std::map<std::string, std::vector<TSample>> samples_;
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
