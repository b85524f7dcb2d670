// One substep of the Pauli kernels, each on a grid that stays in the caches
// and on one read from main memory, with the mask the driver builds (the
// whole grid less its outermost layer), without and with scalar and vector
// potential: TPauli2D on 512x512 and 4096x4096 (one component: 17 and 33
// bytes a point), TPauli3D on 64^3 and 256^3 (a spinor: 33 and 53 bytes). A
// baseline that moves exactly those bytes once (BenchSupport.h) runs before
// every substep on the same planes; the closing table gives each kernel\'s
// points per second and copy time / kernel time.
#include "BenchSupport.h"
#include "TPauli2D.h"
#include "TPauli3D.h"

namespace {

using bench::kA;
using bench::kB;
using bench::TKernelGrid;
using bench::TPotentials;

void Pauli2D(TKernelGrid& g, const TPotentials& with) {
    const TPauli2D op(with.scalar ? 1 : 0, with.vector ? 2 : 0, 0, 1.0f, 1.0f, 1.0f);
    op.Kernel(g.Src(0), g.Src(1), g.Dst(0), g.Dst(1), g.V(0), g.V(1), g.A(0), g.A(1), g.mask.data(), kA, kB,
              g.N1, g.N2);
}

void Pauli3D(TKernelGrid& g, const TPotentials& with) {
    const TPauli3D op(with.scalar ? 1 : 0, with.vector ? 2 : 0, 0, 1.0f, 1.0f, 1.0f);
    op.Kernel(g.Src(0), g.Src(1), g.Src(2), g.Src(3), g.Dst(0), g.Dst(1), g.Dst(2), g.Dst(3), g.V(0), g.V(1),
              g.A(0), g.A(1), g.A(2), g.mask.data(), kA, kB, g.N1, g.N2, g.N3);
}

}  // namespace

int main(int argc, char** argv) {
    bench::RegisterKernel({"Pauli2D", 1, 2, {{"Kernel", Pauli2D}}}, {bench::kInCache2D, bench::kInMemory2D},
                          {bench::kNoPotentials, bench::kAllPotentials});
    bench::RegisterKernel({"Pauli3D", 2, 3, {{"Kernel", Pauli3D}}}, {bench::kInCache3D, bench::kInMemory3D},
                          {bench::kNoPotentials, bench::kAllPotentials});
    bench::KernelRatioReporter reporter;
    return bench::RunBenchmarks(argc, argv, reporter);
}
