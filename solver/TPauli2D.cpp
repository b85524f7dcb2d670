// Pauli 2D operator: settings row, description and finite-difference kernel.
#include "TPauli2D.h"

#include <cstdint>
#include <cstring>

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

// The point update is written once, for a lane type V: one float, or, on
// x86-64 processors with AVX2 (chosen at run time), a vector of eight
// neighbouring points. Each lane does the same single-precision operations
// in the same grouping (no fused multiply-add: the build passes
// -ffp-contract=off and the AVX2 target does not enable FMA), so both give
// the same bits. Other processors and the i386 build run the plain loop.
#define PAULI_INLINE inline __attribute__((always_inline))

template <class V>
struct Lanes;

template <>
struct Lanes<float> {
    static PAULI_INLINE float Load(const float* p) { return *p; }
    static PAULI_INLINE void Store(float* p, float v) { *p = v; }
};

#if defined(__x86_64__) && defined(__GNUC__)
#define PAULI_VECTOR_LANES 1
// The eight-lane helpers are only ever inlined into the AVX2 sweep, so the
// out-of-line ABI that this warning is about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float Float8 __attribute__((vector_size(32)));
// The same vector at any float boundary; accesses through it keep the alias
// class of float, so stores to the destination planes force no reloads.
typedef float UnalignedFloat8 __attribute__((vector_size(32), aligned(4)));

template <>
struct Lanes<Float8> {
    static const long kWidth = 8;
    static PAULI_INLINE Float8 Load(const float* p) {
        return *reinterpret_cast<const UnalignedFloat8*>(p);
    }
    static PAULI_INLINE void Store(float* p, const Float8& v) {
        *reinterpret_cast<UnalignedFloat8*>(p) = v;
    }
    // True when none of the eight mask bytes from m is 0.
    static PAULI_INLINE bool AllInside(const unsigned char* m) {
        uint64_t w;
        std::memcpy(&w, m, sizeof w);
        return ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) == 0;
    }
};

bool HasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}
#endif

template <class V>
PAULI_INLINE V Load(const float* p) {
    return Lanes<V>::Load(p);
}

template <class V>
PAULI_INLINE void Store(float* p, const V& v) {
    Lanes<V>::Store(p, v);
}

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
PAULI_INLINE void UpdatePoint(const Planes& P, const Constants& c, float a, float b, long p,
                              long N1) {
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
PAULI_INLINE void SweepRow(const Planes& P, const Constants& c, const unsigned char* mask, float a,
                           float b, long begin, long end, long N1) {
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

#if defined(PAULI_VECTOR_LANES)
// Eight neighbouring points at once where all of them are inside; a group
// with an outside point, and the rest of a row, go point by point, so
// outside points are still neither read nor written.
template <bool kScalar, bool kVector>
__attribute__((target("avx2"))) void SweepAvx2(const Planes& P, const Constants& c,
                                               const unsigned char* mask, float a, float b, long N1,
                                               long N2) {
    const long width = Lanes<Float8>::kWidth;
    for (long y = 1; y < N2 - 1; ++y) {
        const long end = (y + 1) * N1 - 1;
        long p = y * N1 + 1;
        for (; p + width <= end; p += width) {
            if (Lanes<Float8>::AllInside(mask + p)) {
                UpdatePoint<Float8, kScalar, kVector>(P, c, a, b, p, N1);
            } else {
                SweepRow<kScalar, kVector>(P, c, mask, a, b, p, p + width, N1);
            }
        }
        SweepRow<kScalar, kVector>(P, c, mask, a, b, p, end, N1);
    }
}
#endif

template <bool kScalar, bool kVector>
void Sweep(const Planes& P, const Constants& c, const unsigned char* mask, float a, float b,
           long N1, long N2) {
#if defined(PAULI_VECTOR_LANES)
    if (HasAvx2()) {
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
