// Pauli 2D operator: settings row, description and finite-difference kernel.
#include "TPauli2D.h"

#include "KernelLanes.h"

const TEvolutionSettings TPauli2D::kSettings = {
    2, "two-dimensional wavefunction expected",
    2, "complex wavefunction expected",
    2, "vector potential is not R2-valued",
};

TPauli2D::TPauli2D(long scalar, long vector, long domain, float mass, float charge, float units)
    : fParameters{scalar, vector, domain, charge, mass, units} {}

long TPauli2D::TimeEvolution(TFunction* function, float timeStep, long order, long steps) {
    return EvolveBySplitting(kSettings, this, fParameters.scalar, fParameters.vector,
                             fParameters.domain, &CallKernel, function, timeStep, order, steps);
}

long TPauli2D::PutInfo() { return PutOperatorRules("Pauli2D", fParameters, TRealWriter::Double); }

void TPauli2D::CallKernel(const TOperator* op, const TSubstep& s) {
    static_cast<const TPauli2D*>(op)->Kernel(s.src[0], s.src[1], s.dst[0], s.dst[1], s.Vre, s.Vim,
                                             s.A[0], s.A[1], s.mask, s.a, s.b, s.N1, s.N2);
}

namespace {

// The point update is written once, for a lane type V (KernelLanes.h): one
// float, or, on x86-64 processors with AVX2, eight neighbouring points. Other
// processors and the i386 build run the plain loop.

struct Constants {
    float K, H1, H2, Q2, q;
};

struct Planes {
    const float* srcRe;
    const float* srcIm;
    float* dstRe;
    float* dstIm;
    const float* Vre;
    const float* Vim;
    const float* A0;
    const float* A1;
};

template <class V, bool kScalar, bool kVector>
VELMORA_KERNEL_INLINE void UpdatePoint(const Planes& P, const Constants& c, float a, float b,
                                       long p, long N1) {
    const V ur = Load<V>(P.srcRe + p);
    const V ui = Load<V>(P.srcIm + p);
    const V SR = ((Load<V>(P.srcRe + p + 1) + Load<V>(P.srcRe + p - 1)) +
                  Load<V>(P.srcRe + p + N1)) + Load<V>(P.srcRe + p - N1);
    const V SI = ((Load<V>(P.srcIm + p + 1) + Load<V>(P.srcIm + p - 1)) +
                  Load<V>(P.srcIm + p + N1)) + Load<V>(P.srcIm + p - N1);
    V HR = ((4.0f * ur) - SR) * c.K;
    V HI = ((4.0f * ui) - SI) * c.K;

    if (kVector) {
        const V Ax = Load<V>(P.A0 + p);
        const V Ay = Load<V>(P.A1 + p);
        HR = HR - (c.H1 * Ax) * (Load<V>(P.srcIm + p + 1) - Load<V>(P.srcIm + p - 1));
        HI = HI + (c.H1 * Ax) * (Load<V>(P.srcRe + p + 1) - Load<V>(P.srcRe + p - 1));
        HR = HR - (c.H1 * Ay) * (Load<V>(P.srcIm + p + N1) - Load<V>(P.srcIm + p - N1));
        HI = HI + (c.H1 * Ay) * (Load<V>(P.srcRe + p + N1) - Load<V>(P.srcRe + p - N1));
        const V S2 = ((Ax * Ax) + (Ay * Ay)) * c.Q2;
        HR = HR + S2 * ur;
        HI = HI + S2 * ui;
        const V D = (((Load<V>(P.A0 + p + 1) - Load<V>(P.A0 + p - 1)) + Load<V>(P.A1 + p + N1)) -
                     Load<V>(P.A1 + p - N1)) * c.H2;
        HR = HR - D * ui;
        HI = HI + D * ur;
        // spin term of the sigma_z = +1 component: -(q/2m) Bz
        const V Cz = (((Load<V>(P.A0 + p + N1) - Load<V>(P.A0 + p - N1)) - Load<V>(P.A1 + p + 1)) +
                      Load<V>(P.A1 + p - 1)) * c.H2;
        HR = HR + Cz * ur;
        HI = HI + Cz * ui;
    }
    if (kScalar) {
        const V Vr = Load<V>(P.Vre + p);
        const V Vi = Load<V>(P.Vim + p);
        HR = HR + (c.q * Vr) * ur;
        HI = HI + (c.q * Vr) * ui;
        HR = HR - (c.q * Vi) * ui;
        HI = HI + (c.q * Vi) * ur;
    }
    Store<V>(P.dstRe + p, (a * HI) + ((b * HR) + ur));
    Store<V>(P.dstIm + p, (b * HI) + (ui - (a * HR)));
}

// Only the interior box is swept: the outermost layer is never inside, and
// keeping to the box means no neighbour read can leave the planes whatever
// the mask holds or however small the grid.
template <bool kScalar, bool kVector>
VELMORA_KERNEL_INLINE void SweepRow(const Planes& P, const Constants& c, const unsigned char* mask,
                                    float a, float b, long begin, long end, long N1) {
    for (long p = begin; p < end; ++p) {
        if (mask[p] != 0) UpdatePoint<float, kScalar, kVector>(P, c, a, b, p, N1);
    }
}

template <bool kScalar, bool kVector>
void SweepPlain(const Planes& P, const Constants& c, const unsigned char* mask, float a, float b,
                long N1, long N2) {
    for (long y = 1; y < N2 - 1; ++y) {
        SweepRow<kScalar, kVector>(P, c, mask, a, b, y * N1 + 1, (y + 1) * N1 - 1, N1);
    }
}

#if defined(VELMORA_VECTOR_LANES)
// Eight neighbouring points at once where all of them are inside; a group
// with an outside point, and the rest of a row, go point by point, so
// outside points are still neither read nor written.
template <bool kScalar, bool kVector>
__attribute__((target("avx2"))) void SweepAvx2(const Planes& P, const Constants& c,
                                               const unsigned char* mask, float a, float b, long N1,
                                               long N2) {
    const long width = TLanes<TFloat8>::kWidth;
    for (long y = 1; y < N2 - 1; ++y) {
        const long end = (y + 1) * N1 - 1;
        long p = y * N1 + 1;
        for (; p + width <= end; p += width) {
            if (TLanes<TFloat8>::AllInside(mask + p)) {
                UpdatePoint<TFloat8, kScalar, kVector>(P, c, a, b, p, N1);
            } else {
                SweepRow<kScalar, kVector>(P, c, mask, a, b, p, p + width, N1);
            }
        }
        SweepRow<kScalar, kVector>(P, c, mask, a, b, p, end, N1);
    }
}
#endif

// A vector potential that is the destination itself is read at points this
// sweep writes; then only the point-by-point sweep gives storage order.
template <bool kScalar, bool kVector>
void Sweep(const Planes& P, const Constants& c, const unsigned char* mask, float a, float b,
           long N1, long N2) {
#if defined(VELMORA_VECTOR_LANES)
    const bool pointByPoint = kVector && NeighbourReadIsWritten(P.A0, P.A1, P.dstRe, P.dstIm);
    if (KernelUsesAvx2() && !pointByPoint) {
        SweepAvx2<kScalar, kVector>(P, c, mask, a, b, N1, N2);
        return;
    }
#endif
    SweepPlain<kScalar, kVector>(P, c, mask, a, b, N1, N2);
}

}  // namespace

void TPauli2D::Kernel(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                      const float* Vre, const float* Vim, const float* A0, const float* A1,
                      const unsigned char* mask, float a, float b, long N1, long N2) const {
    const float mass2 = fParameters.mass * 2.0f;
    Constants c;
    c.K = 1.0f / ((mass2 * fParameters.units) * fParameters.units);
    c.H1 = fParameters.charge / (mass2 * fParameters.units);
    c.H2 = c.H1 / 2.0f;
    c.Q2 = (fParameters.charge * fParameters.charge) / mass2;
    c.q = fParameters.charge;

    const Planes P = {srcRe, srcIm, dstRe, dstIm, Vre, Vim, A0, A1};
    const bool scalar = fParameters.scalar != 0;
    const bool vector = fParameters.vector != 0;
    if (scalar && vector) {
        Sweep<true, true>(P, c, mask, a, b, N1, N2);
    } else if (vector) {
        Sweep<false, true>(P, c, mask, a, b, N1, N2);
    } else if (scalar) {
        Sweep<true, false>(P, c, mask, a, b, N1, N2);
    } else {
        Sweep<false, false>(P, c, mask, a, b, N1, N2);
    }
}
