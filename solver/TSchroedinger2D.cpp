#include "TSchroedinger2D.h"

#include <cstdint>

#include "KernelLanes.h"
#include "TEvolutionDriver.h"

namespace {

const TEvolutionSettings kSettings = {
    2, "two-dimensional wavefunction expected",
    2, "complex wavefunction expected",
    2, "vector potential is not R2-valued",
};

// One substep's planes and the constants derived from the operator's fields.
struct TSweep {
    const float* srcRe;
    const float* srcIm;
    float* dstRe;
    float* dstIm;
    const float* Vre;
    const float* Vim;
    const float* A0;
    const float* A1;
    const unsigned char* mask;
    long N1, N2;
    float K, H1, H2, Q2, q, a, b;
};

// The sweep's constants in every lane, made once per sweep.
template <class V>
struct TConstants {
    V four, K, H1, H2, Q2, q, a, b;
    explicit TConstants(const TSweep& s)
        : four(TLanes<V>::Splat(4.0f)), K(TLanes<V>::Splat(s.K)), H1(TLanes<V>::Splat(s.H1)),
          H2(TLanes<V>::Splat(s.H2)), Q2(TLanes<V>::Splat(s.Q2)), q(TLanes<V>::Splat(s.q)),
          a(TLanes<V>::Splat(s.a)), b(TLanes<V>::Splat(s.b)) {}
};

// The point formula: H applied to psi at p (and the points after it, one per
// lane), then dst = psi - i (a + i b) H psi. Each line is one row of the
// operator's formula table, in its grouping.
template <class V, bool VectorOn, bool ScalarOn>
VELMORA_KERNEL_INLINE void Update(const TSweep& s, const TConstants<V>& c, long p, V& outRe,
                                  V& outIm) {
    typedef TLanes<V> L;
    const long N1 = s.N1;
    const float* sr = s.srcRe;
    const float* si = s.srcIm;
    const V ur = L::Load(sr + p);
    const V ui = L::Load(si + p);
    const V SR = ((L::Load(sr + p + 1) + L::Load(sr + p - 1)) + L::Load(sr + p + N1)) + L::Load(sr + p - N1);
    const V SI = ((L::Load(si + p + 1) + L::Load(si + p - 1)) + L::Load(si + p + N1)) + L::Load(si + p - N1);
    V HR = ((c.four * ur) - SR) * c.K;
    V HI = ((c.four * ui) - SI) * c.K;
    if constexpr (VectorOn) {
        const V H1 = c.H1;
        const V Ax = L::Load(s.A0 + p);
        const V Ay = L::Load(s.A1 + p);
        HR = HR - (H1 * Ax) * (L::Load(si + p + 1) - L::Load(si + p - 1));
        HI = HI + (H1 * Ax) * (L::Load(sr + p + 1) - L::Load(sr + p - 1));
        HR = HR - (H1 * Ay) * (L::Load(si + p + N1) - L::Load(si + p - N1));
        HI = HI + (H1 * Ay) * (L::Load(sr + p + N1) - L::Load(sr + p - N1));
        const V S2 = ((Ax * Ax) + (Ay * Ay)) * c.Q2;
        HR = HR + S2 * ur;
        HI = HI + S2 * ui;
        const V D = (((L::Load(s.A0 + p + 1) - L::Load(s.A0 + p - 1)) + L::Load(s.A1 + p + N1)) -
                     L::Load(s.A1 + p - N1)) * c.H2;
        HR = HR - D * ui;
        HI = HI + D * ur;
    }
    if constexpr (ScalarOn) {
        const V qVr = c.q * L::Load(s.Vre + p);
        const V qVi = c.q * L::Load(s.Vim + p);
        HR = HR + qVr * ur;
        HI = HI + qVr * ui;
        HR = HR - qVi * ui;
        HI = HI + qVi * ur;
    }
    outRe = (c.a * HI) + ((c.b * HR) + ur);
    outIm = (c.b * HI) + (ui - (c.a * HR));
}

// Only the interior box can hold inside points; walking it alone keeps every
// neighbour read within the planes whatever the mask says. Runs of V::kWidth
// points go together; the rest of a row goes point by point. A run that is
// partly outside is computed whole but written only at its inside points.
template <class V, bool VectorOn, bool ScalarOn>
VELMORA_KERNEL_INLINE void SweepRows(const TSweep& sweep) {
    // A private copy: stores to the destination planes cannot alias it, so
    // the constants stay in registers.
    const TSweep s = sweep;
    const TConstants<float> one(s);
    const TConstants<V> lanes(s);
    const long N1 = s.N1;

    const auto point = [&](long p) VELMORA_KERNEL_INLINE_LAMBDA {
        if (s.mask[p] == 0) return;
        float re, im;
        Update<float, VectorOn, ScalarOn>(s, one, p, re, im);
        s.dstRe[p] = re;
        s.dstIm[p] = im;
    };

    for (long y = 1; y < s.N2 - 1; ++y) {
        const long rowEnd = y * N1 + N1 - 1;
        long p = y * N1 + 1;
        if constexpr (TLanes<V>::kWidth > 1) {
            typedef TLanes<V> L;
            constexpr long W = L::kWidth;
            const auto run = [&](long q) VELMORA_KERNEL_INLINE_LAMBDA {
                const int inside = L::Inside(s.mask + q);
                if (inside == 0) return;
                V re, im;
                Update<V, VectorOn, ScalarOn>(s, lanes, q, re, im);
                if (inside > 0) {
                    L::Store(s.dstRe + q, re);
                    L::Store(s.dstIm + q, im);
                    return;
                }
                float r[W], i[W];
                L::Store(r, re);
                L::Store(i, im);
                for (long k = 0; k < W; ++k) {
                    if (s.mask[q + k] == 0) continue;
                    s.dstRe[q + k] = r[k];
                    s.dstIm[q + k] = i[k];
                }
            };
            // Points up to a run boundary of the destination go one by one,
            // so that no run's store straddles two cache lines.
            for (; p < rowEnd && reinterpret_cast<uintptr_t>(s.dstRe + p) % sizeof(V) != 0; ++p) point(p);
            while (p + W <= rowEnd) {
                // Two runs at a time where both are wholly inside, the common case.
                if (p + 2 * W <= rowEnd && L::Inside(s.mask + p) > 0 && L::Inside(s.mask + p + W) > 0) {
                    V re0, im0, re1, im1;
                    Update<V, VectorOn, ScalarOn>(s, lanes, p, re0, im0);
                    Update<V, VectorOn, ScalarOn>(s, lanes, p + W, re1, im1);
                    L::Store(s.dstRe + p, re0);
                    L::Store(s.dstIm + p, im0);
                    L::Store(s.dstRe + p + W, re1);
                    L::Store(s.dstIm + p + W, im1);
                    p += 2 * W;
                } else {
                    run(p);
                    p += W;
                }
            }
        }
        for (; p < rowEnd; ++p) point(p);
    }
}

template <class V>
VELMORA_KERNEL_INLINE void SweepAnyTerms(const TSweep& s, bool vectorOn, bool scalarOn) {
    if (vectorOn) {
        if (scalarOn) SweepRows<V, true, true>(s);
        else SweepRows<V, true, false>(s);
    } else {
        if (scalarOn) SweepRows<V, false, true>(s);
        else SweepRows<V, false, false>(s);
    }
}

void SweepPlain(const TSweep& s, bool vectorOn, bool scalarOn) { SweepAnyTerms<float>(s, vectorOn, scalarOn); }

#if defined(VELMORA_VECTOR_LANES)
void SweepSse2(const TSweep& s, bool vectorOn, bool scalarOn) { SweepAnyTerms<TFloat4>(s, vectorOn, scalarOn); }

__attribute__((target("avx2"))) void SweepAvx2(const TSweep& s, bool vectorOn, bool scalarOn) {
    SweepAnyTerms<TFloat8>(s, vectorOn, scalarOn);
}

typedef void (*TSweepFunction)(const TSweep&, bool, bool);

// The sweep in runs of `width` points, or null when this processor or build
// has no such sweep.
TSweepFunction SweepInRuns(long width) {
    switch (width) {
    case 1: return SweepPlain;
    case 4: return SweepSse2;
    case 8: return CpuHasAvx2() ? SweepAvx2 : nullptr;
    default: return nullptr;
    }
}

TSweepFunction FastSweep() { return KernelUsesAvx2() ? SweepAvx2 : SweepSse2; }
#else
typedef void (*TSweepFunction)(const TSweep&, bool, bool);

TSweepFunction SweepInRuns(long width) { return width == 1 ? SweepPlain : nullptr; }

TSweepFunction FastSweep() { return SweepPlain; }
#endif

TSweep MakeSweep(const TOperatorParameters& parameters, const float* srcRe, const float* srcIm,
                 float* dstRe, float* dstIm, const float* Vre, const float* Vim, const float* A0,
                 const float* A1, const unsigned char* mask, float a, float b, long N1, long N2) {
    const float mass = parameters.mass;
    const float charge = parameters.charge;
    const float units = parameters.units;
    TSweep s;
    s.srcRe = srcRe;
    s.srcIm = srcIm;
    s.dstRe = dstRe;
    s.dstIm = dstIm;
    s.Vre = Vre;
    s.Vim = Vim;
    s.A0 = A0;
    s.A1 = A1;
    s.mask = mask;
    s.N1 = N1;
    s.N2 = N2;
    s.K = 1.0f / (((mass * 2.0f) * units) * units);
    s.H1 = charge / ((mass * 2.0f) * units);
    s.H2 = s.H1 / 2.0f;
    s.Q2 = (charge * charge) / (mass * 2.0f);
    s.q = charge;
    s.a = a;
    s.b = b;
    return s;
}

// A vector potential that is the destination itself is read at points this
// sweep writes: then only the point-by-point sweep gives storage order.
bool MustSweepPointByPoint(const TSweep& s, bool vectorOn) {
    return vectorOn && NeighbourReadIsWritten(s.A0, s.A1, s.dstRe, s.dstIm);
}

}  // namespace

void TSchroedinger2D::CallKernel(const TOperator* op, const TSubstep& s) {
    static_cast<const TSchroedinger2D*>(op)->Kernel(s.src[0], s.src[1], s.dst[0], s.dst[1],
                                                     s.Vre, s.Vim, s.A[0], s.A[1], s.mask,
                                                     s.a, s.b, s.N1, s.N2);
}

TSchroedinger2D::TSchroedinger2D(long scalar, long vector, long domain, float mass, float charge,
                                 float units)
    : fParameters{scalar, vector, domain, charge, mass, units} {}

long TSchroedinger2D::TimeEvolution(TFunction* function, float timeStep, long order, long steps) {
    return EvolveBySplitting(kSettings, this, fParameters.scalar, fParameters.vector,
                             fParameters.domain, CallKernel, function, timeStep, order, steps);
}

long TSchroedinger2D::PutInfo() {
    return PutOperatorRules("Schroedinger2D", fParameters, TRealWriter::Double);
}

void TSchroedinger2D::Kernel(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                             const float* Vre, const float* Vim, const float* A0, const float* A1,
                             const unsigned char* mask, float a, float b, long N1, long N2) const {
    const TSweep s = MakeSweep(fParameters, srcRe, srcIm, dstRe, dstIm, Vre, Vim, A0, A1, mask, a, b, N1, N2);
    const bool vectorOn = fParameters.vector != 0;
    const TSweepFunction sweep = MustSweepPointByPoint(s, vectorOn) ? SweepPlain : FastSweep();
    sweep(s, vectorOn, fParameters.scalar != 0);
}

void TSchroedinger2D::KernelPlain(const float* srcRe, const float* srcIm, float* dstRe,
                                  float* dstIm, const float* Vre, const float* Vim,
                                  const float* A0, const float* A1, const unsigned char* mask,
                                  float a, float b, long N1, long N2) const {
    KernelInRuns(1, srcRe, srcIm, dstRe, dstIm, Vre, Vim, A0, A1, mask, a, b, N1, N2);
}

bool TSchroedinger2D::KernelInRuns(long width, const float* srcRe, const float* srcIm, float* dstRe,
                                   float* dstIm, const float* Vre, const float* Vim,
                                   const float* A0, const float* A1, const unsigned char* mask,
                                   float a, float b, long N1, long N2) const {
    TSweepFunction sweep = SweepInRuns(width);
    if (sweep == nullptr) return false;
    const TSweep s = MakeSweep(fParameters, srcRe, srcIm, dstRe, dstIm, Vre, Vim, A0, A1, mask, a, b, N1, N2);
    const bool vectorOn = fParameters.vector != 0;
    if (MustSweepPointByPoint(s, vectorOn)) sweep = SweepPlain;
    sweep(s, vectorOn, fParameters.scalar != 0);
    return true;
}
