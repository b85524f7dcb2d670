#include "TDirac2D.h"

#include "KernelLanes.h"
#include "TEvolutionDriver.h"

namespace {

const TEvolutionSettings kDirac2DSettings = {
    2, "two-dimensional wavefunction expected",
    4, "spinor wavefunction expected",
    3, "vector potential is not R3-valued",
};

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

// psi - i (a + i b) H psi at the point p (or at the lanes from p).
// The sweep's constants in the value type of the point formula.
template <class V>
struct TDirac2DConstants {
    V G, q, m, a, b;
    __attribute__((always_inline)) explicit TDirac2DConstants(const TDirac2DSweep& s)
        : G(TLanes<V>::Splat(s.G)), q(TLanes<V>::Splat(s.q)), m(TLanes<V>::Splat(s.m)),
          a(TLanes<V>::Splat(s.a)), b(TLanes<V>::Splat(s.b)) {}
};

template <class V, bool kVector, bool kScalar>
__attribute__((always_inline)) inline void Dirac2DPoint(const TDirac2DSweep& s, const TDirac2DConstants<V>& k, long p) {
    typedef TLanes<V> L;
    const long N1 = s.N1;
    const V G = k.G;
    const V q = k.q;
    const V m = k.m;
    const V a = k.a;
    const V b = k.b;

    const V r1 = L::Load(s.Re1 + p);
    const V i1 = L::Load(s.Im1 + p);
    const V r2 = L::Load(s.Re2 + p);
    const V i2 = L::Load(s.Im2 + p);

    // (px - i py) on the lower component, (px + i py) on the upper one
    V HR1 = (((L::Load(s.Im2 + p + 1) - L::Load(s.Im2 + p - 1)) - L::Load(s.Re2 + p + N1)) +
             L::Load(s.Re2 + p - N1)) * G;
    V HI1 = (((L::Load(s.Re2 + p - 1) - L::Load(s.Re2 + p + 1)) - L::Load(s.Im2 + p + N1)) +
             L::Load(s.Im2 + p - N1)) * G;
    V HR2 = (((L::Load(s.Im1 + p + 1) - L::Load(s.Im1 + p - 1)) + L::Load(s.Re1 + p + N1)) -
             L::Load(s.Re1 + p - N1)) * G;
    V HI2 = (((L::Load(s.Re1 + p - 1) - L::Load(s.Re1 + p + 1)) + L::Load(s.Im1 + p + N1)) -
             L::Load(s.Im1 + p - N1)) * G;

    if (kVector) {
        const V qA0 = q * L::Load(s.A0 + p);
        const V qA1 = q * L::Load(s.A1 + p);
        const V qA2 = q * L::Load(s.A2 + p);
        HR1 = HR1 - qA0 * r2;
        HI1 = HI1 - qA0 * i2;
        HR2 = HR2 - qA0 * r1;
        HI2 = HI2 - qA0 * i1;
        HR1 = HR1 - qA1 * i2;
        HI1 = HI1 + qA1 * r2;
        HR2 = HR2 + qA1 * i1;
        HI2 = HI2 - qA1 * r1;
        // A2 has no direction in the plane: it shifts the mass to m - q A2
        HR1 = HR1 - qA2 * r1;
        HI1 = HI1 - qA2 * i1;
        HR2 = HR2 + qA2 * r2;
        HI2 = HI2 + qA2 * i2;
    }

    HR1 = HR1 + m * r1;
    HI1 = HI1 + m * i1;
    HR2 = HR2 - m * r2;
    HI2 = HI2 - m * i2;

    if (kScalar) {
        const V qVr = q * L::Load(s.Vre + p);
        const V qVi = q * L::Load(s.Vim + p);
        HR1 = HR1 + qVr * r1;
        HI1 = HI1 + qVr * i1;
        HR2 = HR2 + qVr * r2;
        HI2 = HI2 + qVr * i2;
        HR1 = HR1 - qVi * i1;
        HI1 = HI1 + qVi * r1;
        HR2 = HR2 - qVi * i2;
        HI2 = HI2 + qVi * r2;
    }

    L::Store(s.nextRe1 + p, (a * HI1) + ((b * HR1) + r1));
    L::Store(s.nextIm1 + p, (b * HI1) + (i1 - (a * HR1)));
    L::Store(s.nextRe2 + p, (a * HI2) + ((b * HR2) + r2));
    L::Store(s.nextIm2 + p, (b * HI2) + (i2 - (a * HR2)));
}

// Visits only the interior box: the outermost layer is never inside, and
// keeping off it means no neighbour read leaves the planes whatever the mask.
// Runs of W inside points go through the vector form, the rest point by point.
// The sweep is taken by value: a local copy cannot alias the planes written,
// so its fields stay in registers.
template <class W, bool kVector, bool kScalar>
__attribute__((always_inline)) inline void Dirac2DSweepGrid(const TDirac2DSweep s, const unsigned char* mask, long N2) {
    const long N1 = s.N1;
    const long width = TLanes<W>::kWidth;
    const TDirac2DConstants<float> one(s);
    const TDirac2DConstants<W> lanes(s);
    for (long y = 1; y + 1 < N2; ++y) {
        const long row = y * N1;
        long x = 1;
        if constexpr (TLanes<W>::kWidth > 1) {
            for (; x + width < N1; x += width) {
                const long p = row + x;
                const int inside = TLanes<W>::Inside(mask + p);
                if (inside == 1) {
                    Dirac2DPoint<W, kVector, kScalar>(s, lanes, p);
                } else if (inside != 0) {
                    for (long i = p; i < p + width; ++i)
                        if (mask[i] != 0) Dirac2DPoint<float, kVector, kScalar>(s, one, i);
                }
            }
        }
        for (; x + 1 < N1; ++x)
            if (mask[row + x] != 0) Dirac2DPoint<float, kVector, kScalar>(s, one, row + x);
    }
}

template <bool kVector, bool kScalar>
void Dirac2DSweep(const TDirac2DSweep s, const unsigned char* mask, long N2) {
#if defined(VELMORA_VECTOR_LANES)
    Dirac2DSweepGrid<TFloat4, kVector, kScalar>(s, mask, N2);
#else
    Dirac2DSweepGrid<float, kVector, kScalar>(s, mask, N2);
#endif
}

#if defined(VELMORA_VECTOR_LANES)
template <bool kVector, bool kScalar>
__attribute__((target("avx2"))) void Dirac2DSweepAvx2(const TDirac2DSweep s, const unsigned char* mask, long N2) {
    Dirac2DSweepGrid<TFloat8, kVector, kScalar>(s, mask, N2);
}
#endif

template <bool kVector, bool kScalar>
void Dirac2DDispatch(const TDirac2DSweep s, const unsigned char* mask, long N2) {
#if defined(VELMORA_VECTOR_LANES)
    if (HasAvx2()) {
        Dirac2DSweepAvx2<kVector, kScalar>(s, mask, N2);
        return;
    }
#endif
    Dirac2DSweep<kVector, kScalar>(s, mask, N2);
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
    s.G = 1.0f / (fParameters.units * 2.0f);
    s.q = fParameters.charge;
    s.m = fParameters.mass;
    s.a = a;
    s.b = b;
    s.N1 = N1;

    // The identifiers, not the plane pointers, decide which terms apply.
    const bool vector = fParameters.vector != 0;
    const bool scalar = fParameters.scalar != 0;
    if (vector && scalar)
        Dirac2DDispatch<true, true>(s, mask, N2);
    else if (vector)
        Dirac2DDispatch<true, false>(s, mask, N2);
    else if (scalar)
        Dirac2DDispatch<false, true>(s, mask, N2);
    else
        Dirac2DDispatch<false, false>(s, mask, N2);
}

void TDirac2D::CallKernel(const TOperator* op, const TSubstep& t) {
    static_cast<const TDirac2D*>(op)->Kernel(t.src[0], t.src[1], t.src[2], t.src[3],
                                              t.dst[0], t.dst[1], t.dst[2], t.dst[3],
                                              t.Vre, t.Vim, t.A[0], t.A[1], t.A[2],
                                              t.mask, t.a, t.b, t.N1, t.N2);
}

long TDirac2D::TimeEvolution(TFunction* function, float timeStep, long order, long steps) {
    return EvolveBySplitting(kDirac2DSettings, this, fParameters.scalar, fParameters.vector,
                             fParameters.domain, &TDirac2D::CallKernel, function, timeStep, order,
                             steps);
}

long TDirac2D::PutInfo() {
    return PutOperatorRules("Dirac2D", fParameters, TRealWriter::Real32);
}
