#include "TDirac3D.h"

#include "KernelLanes.h"
#include "TEvolutionDriver.h"

namespace {

const TEvolutionSettings kDirac3DSettings = {
    3, "three-dimensional wavefunction expected",
    8, "bispinor wavefunction expected",
    4, "vector potential is not R4-valued",
};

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

// psi - i (a + i b) H psi at the point p (or at the lanes from p).
// The sweep's constants in the value type of the point formula.
template <class V>
struct TDirac3DConstants {
    V G, q, m, a, b;
    __attribute__((always_inline)) explicit TDirac3DConstants(const TDirac3DSweep& s)
        : G(TLanes<V>::Splat(s.G)), q(TLanes<V>::Splat(s.q)), m(TLanes<V>::Splat(s.m)),
          a(TLanes<V>::Splat(s.a)), b(TLanes<V>::Splat(s.b)) {}
};

template <class V, bool kVector, bool kScalar>
__attribute__((always_inline)) inline void Dirac3DPoint(const TDirac3DSweep& s, const TDirac3DConstants<V>& k, long p) {
    typedef TLanes<V> L;
    const long N1 = s.N1;
    const long S = s.S;
    const V G = k.G;
    const V q = k.q;
    const V m = k.m;
    const V a = k.a;
    const V b = k.b;

    const V r1 = L::Load(s.Re1 + p);
    const V i1 = L::Load(s.Im1 + p);
    const V r2 = L::Load(s.Re2 + p);
    const V i2 = L::Load(s.Im2 + p);
    const V r3 = L::Load(s.Re3 + p);
    const V i3 = L::Load(s.Im3 + p);
    const V r4 = L::Load(s.Re4 + p);
    const V i4 = L::Load(s.Im4 + p);

    // psi1: pz psi3 + (px - i py) psi4    psi2: (px + i py) psi3 - pz psi4
    // psi3: pz psi1 + (px - i py) psi2    psi4: (px + i py) psi1 - pz psi2
    V HR1 = (((((L::Load(s.Im4 + p + 1) - L::Load(s.Im4 + p - 1)) - L::Load(s.Re4 + p + N1)) +
               L::Load(s.Re4 + p - N1)) + L::Load(s.Im3 + p + S)) - L::Load(s.Im3 + p - S)) * G;
    V HI1 = (((((L::Load(s.Re4 + p - 1) - L::Load(s.Re4 + p + 1)) - L::Load(s.Im4 + p + N1)) +
               L::Load(s.Im4 + p - N1)) + L::Load(s.Re3 + p - S)) - L::Load(s.Re3 + p + S)) * G;
    V HR2 = (((((L::Load(s.Im3 + p + 1) - L::Load(s.Im3 + p - 1)) + L::Load(s.Re3 + p + N1)) -
               L::Load(s.Re3 + p - N1)) + L::Load(s.Im4 + p - S)) - L::Load(s.Im4 + p + S)) * G;
    V HI2 = (((((L::Load(s.Re3 + p - 1) - L::Load(s.Re3 + p + 1)) + L::Load(s.Im3 + p + N1)) -
               L::Load(s.Im3 + p - N1)) + L::Load(s.Re4 + p + S)) - L::Load(s.Re4 + p - S)) * G;
    V HR3 = (((((L::Load(s.Im2 + p + 1) - L::Load(s.Im2 + p - 1)) - L::Load(s.Re2 + p + N1)) +
               L::Load(s.Re2 + p - N1)) + L::Load(s.Im1 + p + S)) - L::Load(s.Im1 + p - S)) * G;
    V HI3 = (((((L::Load(s.Re2 + p - 1) - L::Load(s.Re2 + p + 1)) - L::Load(s.Im2 + p + N1)) +
               L::Load(s.Im2 + p - N1)) + L::Load(s.Re1 + p - S)) - L::Load(s.Re1 + p + S)) * G;
    V HR4 = (((((L::Load(s.Im1 + p + 1) - L::Load(s.Im1 + p - 1)) + L::Load(s.Re1 + p + N1)) -
               L::Load(s.Re1 + p - N1)) + L::Load(s.Im2 + p - S)) - L::Load(s.Im2 + p + S)) * G;
    V HI4 = (((((L::Load(s.Re1 + p - 1) - L::Load(s.Re1 + p + 1)) + L::Load(s.Im1 + p + N1)) -
               L::Load(s.Im1 + p - N1)) + L::Load(s.Re2 + p + S)) - L::Load(s.Re2 + p - S)) * G;

    if (kVector) {
        const V qA0 = q * L::Load(s.A0 + p);
        const V qA1 = q * L::Load(s.A1 + p);
        const V qA2 = q * L::Load(s.A2 + p);
        const V qA3 = q * L::Load(s.A3 + p);
        HR1 = HR1 - qA0 * r4;
        HI1 = HI1 - qA0 * i4;
        HR2 = HR2 - qA0 * r3;
        HI2 = HI2 - qA0 * i3;
        HR3 = HR3 - qA0 * r2;
        HI3 = HI3 - qA0 * i2;
        HR4 = HR4 - qA0 * r1;
        HI4 = HI4 - qA0 * i1;

        HR1 = HR1 - qA1 * i4;
        HI1 = HI1 + qA1 * r4;
        HR2 = HR2 + qA1 * i3;
        HI2 = HI2 - qA1 * r3;
        HR3 = HR3 - qA1 * i2;
        HI3 = HI3 + qA1 * r2;
        HR4 = HR4 + qA1 * i1;
        HI4 = HI4 - qA1 * r1;

        HR1 = HR1 - qA2 * r3;
        HI1 = HI1 - qA2 * i3;
        HR2 = HR2 + qA2 * r4;
        HI2 = HI2 + qA2 * i4;
        HR3 = HR3 - qA2 * r1;
        HI3 = HI3 - qA2 * i1;
        HR4 = HR4 + qA2 * r2;
        HI4 = HI4 + qA2 * i2;

        // A3 acts through beta: it shifts the mass to m - q A3
        HR1 = HR1 - qA3 * r1;
        HI1 = HI1 - qA3 * i1;
        HR2 = HR2 - qA3 * r2;
        HI2 = HI2 - qA3 * i2;
        HR3 = HR3 + qA3 * r3;
        HI3 = HI3 + qA3 * i3;
        HR4 = HR4 + qA3 * r4;
        HI4 = HI4 + qA3 * i4;
    }

    HR1 = HR1 + m * r1;
    HI1 = HI1 + m * i1;
    HR2 = HR2 + m * r2;
    HI2 = HI2 + m * i2;
    HR3 = HR3 - m * r3;
    HI3 = HI3 - m * i3;
    HR4 = HR4 - m * r4;
    HI4 = HI4 - m * i4;

    if (kScalar) {
        const V qVr = q * L::Load(s.Vre + p);
        const V qVi = q * L::Load(s.Vim + p);
        HR1 = HR1 + qVr * r1;
        HI1 = HI1 + qVr * i1;
        HR2 = HR2 + qVr * r2;
        HI2 = HI2 + qVr * i2;
        HR3 = HR3 + qVr * r3;
        HI3 = HI3 + qVr * i3;
        HR4 = HR4 + qVr * r4;
        HI4 = HI4 + qVr * i4;

        HR1 = HR1 - qVi * i1;
        HI1 = HI1 + qVi * r1;
        HR2 = HR2 - qVi * i2;
        HI2 = HI2 + qVi * r2;
        HR3 = HR3 - qVi * i3;
        HI3 = HI3 + qVi * r3;
        HR4 = HR4 - qVi * i4;
        HI4 = HI4 + qVi * r4;
    }

    L::Store(s.nextRe1 + p, (a * HI1) + ((b * HR1) + r1));
    L::Store(s.nextIm1 + p, (b * HI1) + (i1 - (a * HR1)));
    L::Store(s.nextRe2 + p, (a * HI2) + ((b * HR2) + r2));
    L::Store(s.nextIm2 + p, (b * HI2) + (i2 - (a * HR2)));
    L::Store(s.nextRe3 + p, (a * HI3) + ((b * HR3) + r3));
    L::Store(s.nextIm3 + p, (b * HI3) + (i3 - (a * HR3)));
    L::Store(s.nextRe4 + p, (a * HI4) + ((b * HR4) + r4));
    L::Store(s.nextIm4 + p, (b * HI4) + (i4 - (a * HR4)));
}

// Visits only the interior box: the outermost layer is never inside, and
// keeping off it means no neighbour read leaves the planes whatever the mask.
// Runs of W inside points go through the vector form, the rest point by point.
// The sweep is taken by value: a local copy cannot alias the planes written,
// so its fields stay in registers.
template <class W, bool kVector, bool kScalar>
__attribute__((always_inline)) inline void Dirac3DSweepGrid(const TDirac3DSweep s, const unsigned char* mask, long N2, long N3) {
    const long N1 = s.N1;
    const long width = TLanes<W>::kWidth;
    const TDirac3DConstants<float> one(s);
    const TDirac3DConstants<W> lanes(s);
    for (long z = 1; z + 1 < N3; ++z) {
        for (long y = 1; y + 1 < N2; ++y) {
            const long row = (z * N2 + y) * N1;
            long x = 1;
            if constexpr (TLanes<W>::kWidth > 1) {
                for (; x + width < N1; x += width) {
                    const long p = row + x;
                    const int inside = TLanes<W>::Inside(mask + p);
                    if (inside == 1) {
                        Dirac3DPoint<W, kVector, kScalar>(s, lanes, p);
                    } else if (inside != 0) {
                        for (long i = p; i < p + width; ++i)
                            if (mask[i] != 0) Dirac3DPoint<float, kVector, kScalar>(s, one, i);
                    }
                }
            }
            for (; x + 1 < N1; ++x)
                if (mask[row + x] != 0) Dirac3DPoint<float, kVector, kScalar>(s, one, row + x);
        }
    }
}

template <bool kVector, bool kScalar>
void Dirac3DSweep(const TDirac3DSweep s, const unsigned char* mask, long N2, long N3) {
#if defined(VELMORA_VECTOR_LANES)
    Dirac3DSweepGrid<TFloat4, kVector, kScalar>(s, mask, N2, N3);
#else
    Dirac3DSweepGrid<float, kVector, kScalar>(s, mask, N2, N3);
#endif
}

#if defined(VELMORA_VECTOR_LANES)
template <bool kVector, bool kScalar>
__attribute__((target("avx2"))) void Dirac3DSweepAvx2(const TDirac3DSweep s, const unsigned char* mask, long N2, long N3) {
    Dirac3DSweepGrid<TFloat8, kVector, kScalar>(s, mask, N2, N3);
}
#endif

template <bool kVector, bool kScalar>
void Dirac3DDispatch(const TDirac3DSweep s, const unsigned char* mask, long N2, long N3) {
#if defined(VELMORA_VECTOR_LANES)
    if (HasAvx2()) {
        Dirac3DSweepAvx2<kVector, kScalar>(s, mask, N2, N3);
        return;
    }
#endif
    Dirac3DSweep<kVector, kScalar>(s, mask, N2, N3);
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
    s.G = 1.0f / (fParameters.units * 2.0f);
    s.q = fParameters.charge;
    s.m = fParameters.mass;
    s.a = a;
    s.b = b;
    s.N1 = N1;
    s.S = N1 * N2;

    // The identifiers, not the plane pointers, decide which terms apply.
    const bool vector = fParameters.vector != 0;
    const bool scalar = fParameters.scalar != 0;
    if (vector && scalar)
        Dirac3DDispatch<true, true>(s, mask, N2, N3);
    else if (vector)
        Dirac3DDispatch<true, false>(s, mask, N2, N3);
    else if (scalar)
        Dirac3DDispatch<false, true>(s, mask, N2, N3);
    else
        Dirac3DDispatch<false, false>(s, mask, N2, N3);
}

void TDirac3D::CallKernel(const TOperator* op, const TSubstep& t) {
    static_cast<const TDirac3D*>(op)->Kernel(t.src[0], t.src[1], t.src[2], t.src[3],
                                              t.src[4], t.src[5], t.src[6], t.src[7],
                                              t.dst[0], t.dst[1], t.dst[2], t.dst[3],
                                              t.dst[4], t.dst[5], t.dst[6], t.dst[7],
                                              t.Vre, t.Vim, t.A[0], t.A[1], t.A[2], t.A[3],
                                              t.mask, t.a, t.b, t.N1, t.N2, t.N3);
}

long TDirac3D::TimeEvolution(TFunction* function, float timeStep, long order, long steps) {
    return EvolveBySplitting(kDirac3DSettings, this, fParameters.scalar, fParameters.vector,
                             fParameters.domain, &TDirac3D::CallKernel, function, timeStep, order,
                             steps);
}

long TDirac3D::PutInfo() {
    return PutOperatorRules("Dirac3D", fParameters, TRealWriter::Real32);
}
