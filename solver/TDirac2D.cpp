/*
 * Implements the two-dimensional Dirac operator as one time step for the evolution driver.
 * TimeEvolution hands EvolveBySplitting the settings and CallKernel, and the driver calls
 * CallKernel with a TSubstep; CallKernel maps the substep's source, destination and potential
 * slots onto Kernel's arguments. Kernel packs the planes and constants into a TDirac2DSweep and
 * chooses a template instance by which potentials the parameters name. Dirac2DDispatch then runs
 * the sweep compiled from TDirac2DKernel.inc for AVX2, for SSE or for plain floats. PutInfo
 * reports the parameters with 32-bit reals.
 */
#include "TDirac2D.h"

#include "KernelLanes.h"
#include "TEvolutionDriver.h"

namespace {

// Three pairs of a count and its message: 2 grid dimensions, 4 planes for the real and imaginary
// parts of the two spinor components, and 3 vector potential components.
const TEvolutionSettings kDirac2DSettings = {
    2, "two-dimensional wavefunction expected",
    4, "spinor wavefunction expected",
    3, "vector potential is not R3-valued",
};

// Everything one sweep reads, gathered so that a single value is passed down through the dispatch
// to the kernel.
struct TDirac2DSweep {
    const float* Re1;
    const float* Im1;
    const float* Re2;
    const float* Im2;
    float* nextRe1;
    float* nextIm1;
    float* nextRe2;
    float* nextIm2;
    const float* Vre;
    const float* Vim;
    const float* A0;
    const float* A1;
    const float* A2;
    float G;
    float q;
    float m;
    float a;
    float b;
    long N1;
};

// The kernel's sweep once per instruction set, from one source.
#if defined(VELMORA_VECTOR_LANES)
namespace sse {
typedef TFloat4 TLaneVector;
#include "TDirac2DKernel.inc"
}  // namespace sse

#if defined(VELMORA_AVX2_LANES)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
typedef TFloat8 TLaneVector;
#include "TDirac2DKernel.inc"
}  // namespace avx2
#pragma GCC pop_options
#endif
#else
namespace plain {
// With no vector lanes, the one kernel copy runs on single floats.
typedef float TLaneVector;
#include "TDirac2DKernel.inc"
}  // namespace plain
#endif

// Runs the sweep in the widest instruction set the processor has; every
// form gives the same bits.
template <bool kVector, bool kScalar>
void Dirac2DDispatch(const TDirac2DSweep s, const unsigned char* mask, long N2) {
#if defined(VELMORA_AVX2_LANES)
    // KernelUsesAvx2 is read on each call, so tests can switch it off and run the SSE form on the
    // same machine.
    if (KernelUsesAvx2()) {
        avx2::Sweep<kVector, kScalar>(s, mask, N2);
        return;
    }
#endif
#if defined(VELMORA_VECTOR_LANES)
    sse::Sweep<kVector, kScalar>(s, mask, N2);
#else
    plain::Sweep<kVector, kScalar>(s, mask, N2);
#endif
}

}  // namespace

TDirac2D::TDirac2D(long scalar, long vector, long domain, float mass, float charge, float units)
    : fParameters{scalar, vector, domain, charge, mass, units} {}

void TDirac2D::Kernel(const float* Re1, const float* Im1, const float* Re2, const float* Im2,
                      float* nextRe1, float* nextIm1, float* nextRe2, float* nextIm2,
                      const float* Vre, const float* Vim,
                      const float* A0, const float* A1, const float* A2,
                      const unsigned char* mask, float a, float b, long N1, long N2) const {
    TDirac2DSweep s;
    s.Re1 = Re1;
    s.Im1 = Im1;
    s.Re2 = Re2;
    s.Im2 = Im2;
    s.nextRe1 = nextRe1;
    s.nextIm1 = nextIm1;
    s.nextRe2 = nextRe2;
    s.nextIm2 = nextIm2;
    s.Vre = Vre;
    s.Vim = Vim;
    s.A0 = A0;
    s.A1 = A1;
    s.A2 = A2;
    // G is 1 / (2 units); with units 0.5, G is 1, since a central difference divides by two grid
    // steps.
    s.G = 1.0f / (fParameters.units * 2.0f);
    s.q = fParameters.charge;
    s.m = fParameters.mass;
    s.a = a;
    s.b = b;
    s.N1 = N1;

    // The identifiers, not the plane pointers, decide which terms apply.
    const bool vector = fParameters.vector != 0;
    const bool scalar = fParameters.scalar != 0;
    // Each flag pair is its own template instance, so the choice of terms is fixed at compile time
    // rather than tested at every point.
    if (vector && scalar)
        Dirac2DDispatch<true, true>(s, mask, N2);
    else if (vector)
        Dirac2DDispatch<true, false>(s, mask, N2);
    else if (scalar)
        Dirac2DDispatch<false, true>(s, mask, N2);
    else
        Dirac2DDispatch<false, false>(s, mask, N2);
}

// Static, so the driver can hold it as a plain function pointer. The cast back is valid because
// TimeEvolution passes this object as the operator.
void TDirac2D::CallKernel(const TOperator* op, const TSubstep& t) {
    static_cast<const TDirac2D*>(op)->Kernel(t.src[0], t.src[1], t.src[2], t.src[3],
                                              t.dst[0], t.dst[1], t.dst[2], t.dst[3],
                                              t.Vre, t.Vim, t.A[0], t.A[1], t.A[2],
                                              t.mask, t.a, t.b, t.N1, t.N2);
}

// The scalar, vector and domain identifiers go to the driver, and the driver's result is returned
// unchanged.
long TDirac2D::TimeEvolution(TFunction* function, float timeStep, long order, long steps) {
    return EvolveBySplitting(kDirac2DSettings, this, fParameters.scalar, fParameters.vector,
                             fParameters.domain, &TDirac2D::CallKernel, function, timeStep, order,
                             steps);
}

long TDirac2D::PutInfo() {
    return PutOperatorRules("Dirac2D", fParameters, TRealWriter::Real32);
}
