// One substep of the Schroedinger 2D kernel, its vector sweep and its plain
// point-by-point loop, on a grid that stays in the caches (512x512) and on
// one read from main memory (4096x4096), with the mask the driver builds (the
// whole grid less its outermost layer): without potentials (17 bytes a
// point), with the scalar or the vector potential alone (25) and with both
// (33). A baseline that moves exactly those bytes once (BenchSupport.h) runs
// before every substep on the same planes; the closing table gives each
// sweep's points per second and copy time / kernel time.
#include "BenchSupport.h"
#include "TSchroedinger2D.h"

namespace {

using bench::kA;
using bench::kB;
using bench::TKernelGrid;
using bench::TPotentials;

TSchroedinger2D Operator(const TPotentials& with) {
    return TSchroedinger2D(with.scalar ? 1 : 0, with.vector ? 2 : 0, 0, 1.0f, 1.0f, 1.0f);
}

void Kernel(TKernelGrid& g, const TPotentials& with) {
    Operator(with).Kernel(g.Src(0), g.Src(1), g.Dst(0), g.Dst(1), g.V(0), g.V(1), g.A(0), g.A(1),
                          g.mask.data(), kA, kB, g.N1, g.N2);
}

void KernelPlain(TKernelGrid& g, const TPotentials& with) {
    Operator(with).KernelPlain(g.Src(0), g.Src(1), g.Dst(0), g.Dst(1), g.V(0), g.V(1), g.A(0), g.A(1),
                               g.mask.data(), kA, kB, g.N1, g.N2);
}

}  // namespace

int main(int argc, char** argv) {
    bench::RegisterKernel({"Schroedinger2D", 1, 2, {{"Kernel", Kernel}, {"KernelPlain", KernelPlain}}},
                          {bench::kInCache2D, bench::kInMemory2D},
                          {bench::kNoPotentials, bench::kScalarPotential, bench::kVectorPotential,
                           bench::kAllPotentials});
    bench::KernelRatioReporter reporter;
    return bench::RunBenchmarks(argc, argv, reporter);
}
