// One substep of the Schroedinger 3D kernel, its vector sweep and its plain
// point-by-point loop, on a grid that stays in the caches (64^3) and on one
// read from main memory (256^3), with the mask the driver builds (the whole
// grid less its outermost layer): without potentials (17 bytes a point) and
// with scalar and vector potential (37). A baseline that moves exactly those
// bytes once (BenchSupport.h) runs before every substep on the same planes;
// the closing table gives each sweep's points per second and copy time /
// kernel time.
#include "BenchSupport.h"
#include "TSchroedinger3D.h"

namespace {

using bench::kA;
using bench::kB;
using bench::TKernelGrid;
using bench::TPotentials;

TSchroedinger3D Operator(const TPotentials& with) {
    return TSchroedinger3D(with.scalar ? 1 : 0, with.vector ? 2 : 0, 0, 1.0f, 1.0f, 1.0f);
}

void Kernel(TKernelGrid& g, const TPotentials& with) {
    Operator(with).Kernel(g.Src(0), g.Src(1), g.Dst(0), g.Dst(1), g.V(0), g.V(1), g.A(0), g.A(1), g.A(2),
                          g.mask.data(), kA, kB, g.N1, g.N2, g.N3);
}

void KernelPlain(TKernelGrid& g, const TPotentials& with) {
    Operator(with).KernelPlain(g.Src(0), g.Src(1), g.Dst(0), g.Dst(1), g.V(0), g.V(1), g.A(0), g.A(1),
                               g.A(2), g.mask.data(), kA, kB, g.N1, g.N2, g.N3);
}

}  // namespace

int main(int argc, char** argv) {
    bench::RegisterKernel({"Schroedinger3D", 1, 3, {{"Kernel", Kernel}, {"KernelPlain", KernelPlain}}},
                          {bench::kInCache3D, bench::kInMemory3D},
                          {bench::kNoPotentials, bench::kAllPotentials});
    bench::KernelRatioReporter reporter;
    return bench::RunBenchmarks(argc, argv, reporter);
}
