/*
 * Implements the three-dimensional Dirac operator for a four-component bispinor as a step of the
 * evolution driver. The driver calls CallKernel once per substep. CallKernel spreads the eight
 * source and eight destination planes, the potentials and the grid sizes over Kernel's arguments.
 * Kernel packs them with the constants into a TDirac3DSweep, including the stride between z
 * layers, and picks the template instance that matches the potentials the parameters name.
 * Dirac3DDispatch runs the sweep from TDirac3DKernel.inc in AVX2, in SSE or on plain floats,
 * chosen at run time where both vector forms are built.
 */
#include "TDirac3D.h"

#include "KernelLanes.h"
#include "TEvolutionDriver.h"

namespace {

// Three pairs of a count and its message: 3 grid dimensions, 8 planes for the real and imaginary
// parts of the four bispinor components, and 4 vector potential components.
const TEvolutionSettings kDirac3DSettings = {
    3, "three-dimensional wavefunction expected",
    8, "bispinor wavefunction expected",
    4, "vector potential is not R4-valued",
};

// All the sweep reads, passed by value through the dispatch. It holds sixteen plane pointers for
// the bispinor, besides the potentials and the constants.
struct TDirac3DSweep {
    const float* Re1;
    const float* Im1;
    const float* Re2;
    const float* Im2;
    const float* Re3;
    const float* Im3;
    const float* Re4;
    const float* Im4;
    float* nextRe1;
    float* nextIm1;
    float* nextRe2;
    float* nextIm2;
    float* nextRe3;
    float* nextIm3;
    float* nextRe4;
    float* nextIm4;
    const float* Vre;
    const float* Vim;
    const float* A0;
    const float* A1;
    const float* A2;
    const float* A3;
    float G;
    float q;
    float m;
    float a;
    float b;
    long N1;
    long S;  // N1 N2, the stride of the z direction
};

// The kernel's sweep once per instruction set, from one source.
#if defined(VELMORA_VECTOR_LANES)
namespace sse {
typedef TFloat4 TLaneVector;
#include "TDirac3DKernel.inc"
}  // namespace sse

#if defined(VELMORA_AVX2_LANES)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
typedef TFloat8 TLaneVector;
#include "TDirac3DKernel.inc"
}  // namespace avx2
#pragma GCC pop_options
#endif
#else
namespace plain {
// Without vector lanes, the kernel is built once more on single floats.
typedef float TLaneVector;
#include "TDirac3DKernel.inc"
}  // namespace plain
#endif

// Runs the sweep in the widest instruction set the processor has; every
// form gives the same bits.
template <bool kVector, bool kScalar>
void Dirac3DDispatch(const TDirac3DSweep s, const unsigned char* mask, long N2, long N3) {
#if defined(VELMORA_AVX2_LANES)
    // Asked on every call rather than cached here, so a test that switches AVX2 off takes the
    // four-lane path from the next substep on.
    if (KernelUsesAvx2()) {
        avx2::Sweep<kVector, kScalar>(s, mask, N2, N3);
        return;
    }
#endif
#if defined(VELMORA_VECTOR_LANES)
    sse::Sweep<kVector, kScalar>(s, mask, N2, N3);
#else
    plain::Sweep<kVector, kScalar>(s, mask, N2, N3);
#endif
}

}  // namespace

TDirac3D::TDirac3D(long scalar, long vector, long domain, float mass, float charge, float units)
    : fParameters{scalar, vector, domain, charge, mass, units} {}

void TDirac3D::Kernel(const float* Re1, const float* Im1, const float* Re2, const float* Im2,
                      const float* Re3, const float* Im3, const float* Re4, const float* Im4,
                      float* nextRe1, float* nextIm1, float* nextRe2, float* nextIm2,
                      float* nextRe3, float* nextIm3, float* nextRe4, float* nextIm4,
                      const float* Vre, const float* Vim,
                      const float* A0, const float* A1, const float* A2, const float* A3,
                      const unsigned char* mask, float a, float b, long N1, long N2,
                      long N3) const {
    TDirac3DSweep s;
    s.Re1 = Re1;
    s.Im1 = Im1;
    s.Re2 = Re2;
    s.Im2 = Im2;
    s.Re3 = Re3;
    s.Im3 = Im3;
    s.Re4 = Re4;
    s.Im4 = Im4;
    s.nextRe1 = nextRe1;
    s.nextIm1 = nextIm1;
    s.nextRe2 = nextRe2;
    s.nextIm2 = nextIm2;
    s.nextRe3 = nextRe3;
    s.nextIm3 = nextIm3;
    s.nextRe4 = nextRe4;
    s.nextIm4 = nextIm4;
    s.Vre = Vre;
    s.Vim = Vim;
    s.A0 = A0;
    s.A1 = A1;
    s.A2 = A2;
    s.A3 = A3;
    // G is 1 / (2 units); units 0.25 gives G 2, the divisor of a central difference over two grid
    // steps.
    s.G = 1.0f / (fParameters.units * 2.0f);
    s.q = fParameters.charge;
    s.m = fParameters.mass;
    s.a = a;
    s.b = b;
    s.N1 = N1;
    // Example: N1 64 and N2 32 give S 2048, the number of floats between one z layer and the next.
    s.S = N1 * N2;

    // The identifiers, not the plane pointers, decide which terms apply.
    const bool vector = fParameters.vector != 0;
    const bool scalar = fParameters.scalar != 0;
    // Four template instances, so whether the vector and scalar terms apply is settled once per
    // substep rather than at each point.
    if (vector && scalar)
        Dirac3DDispatch<true, true>(s, mask, N2, N3);
    else if (vector)
        Dirac3DDispatch<true, false>(s, mask, N2, N3);
    else if (scalar)
        Dirac3DDispatch<false, true>(s, mask, N2, N3);
    else
        Dirac3DDispatch<false, false>(s, mask, N2, N3);
}

// Static, so it fits the driver's function pointer. The cast is valid because TimeEvolution passes
// this object.
void TDirac3D::CallKernel(const TOperator* op, const TSubstep& t) {
    static_cast<const TDirac3D*>(op)->Kernel(t.src[0], t.src[1], t.src[2], t.src[3],
                                              t.src[4], t.src[5], t.src[6], t.src[7],
                                              t.dst[0], t.dst[1], t.dst[2], t.dst[3],
                                              t.dst[4], t.dst[5], t.dst[6], t.dst[7],
                                              t.Vre, t.Vim, t.A[0], t.A[1], t.A[2], t.A[3],
                                              t.mask, t.a, t.b, t.N1, t.N2, t.N3);
}

// The identifiers tell the driver which potentials and which domain function to supply, and the
// driver's result is returned as is.
long TDirac3D::TimeEvolution(TFunction* function, float timeStep, long order, long steps) {
    return EvolveBySplitting(kDirac3DSettings, this, fParameters.scalar, fParameters.vector,
                             fParameters.domain, &TDirac3D::CallKernel, function, timeStep, order,
                             steps);
}

long TDirac3D::PutInfo() {
    return PutOperatorRules("Dirac3D", fParameters, TRealWriter::Real32);
}
