// Pauli 3D operator: settings row, description and finite-difference kernel.
#include "TPauli3D.h"

#include "KernelLanes.h"

const TEvolutionSettings TPauli3D::kSettings = {
    3, "three-dimensional wavefunction expected",
    4, "spinor wavefunction expected",
    3, "vector potential is not R3-valued",
};

TPauli3D::TPauli3D(long scalar, long vector, long domain, float mass, float charge, float units)
    : fParameters{scalar, vector, domain, charge, mass, units} {}

long TPauli3D::TimeEvolution(TFunction* function, float timeStep, long order, long steps) {
    // EvolveBySplitting checks the function and potentials against kSettings, then calls
    // CallKernel once per substep with the planes and the coefficients a, b.
    return EvolveBySplitting(kSettings, this, fParameters.scalar, fParameters.vector,
                             fParameters.domain, &CallKernel, function, timeStep, order, steps);
}

long TPauli3D::PutInfo() { return PutOperatorRules("Pauli3D", fParameters, TRealWriter::Double); }

// The substep's src and dst hold four planes: 0 and 1 are the upper component's real and imaginary
// parts, 2 and 3 the lower one's; A[0..2] are the x, y, z potential components.
void TPauli3D::CallKernel(const TOperator* op, const TSubstep& s) {
    static_cast<const TPauli3D*>(op)->Kernel(s.src[0], s.src[1], s.src[2], s.src[3], s.dst[0],
                                             s.dst[1], s.dst[2], s.dst[3], s.Vre, s.Vim, s.A[0],
                                             s.A[1], s.A[2], s.mask, s.a, s.b, s.N1, s.N2, s.N3);
}

namespace {

// The point update is written once, for a lane type V (KernelLanes.h): one
// float, or, on x86-64 processors with AVX2, eight neighbouring points. Other
// processors and the i386 build run the plain loop.

struct Constants {
    // Coefficients of the discrete operator: K scales the Laplacian stencil, H1 the A·gradient and
    // H2 the divergence and curl differences (both with the 1/(2 units) of a central difference
    // folded in), Q2 the |A|² term, and q the scalar potential.
    float K, H1, H2, Q2, q;
};

// All planes are addressed by the same flat index p, so every plane must have the grid's full
// N1*N2*N3 layout.
struct Planes {
    const float* Re1;
    const float* Im1;
    const float* Re2;
    const float* Im2;
    float* dstRe1;
    float* dstIm1;
    float* dstRe2;
    float* dstIm2;
    const float* Vre;
    const float* Vim;
    const float* A0;
    const float* A1;
    const float* A2;
};

// Neighbour sum of the seven-point stencil, in its fixed grouping.
template <class V>
VELMORA_KERNEL_INLINE V NeighbourSum(const float* f, long p, long sy, long sz) {
    return ((((Load<V>(f + p + 1) + Load<V>(f + p - 1)) + Load<V>(f + p + sy)) +
              Load<V>(f + p - sy)) + Load<V>(f + p + sz)) + Load<V>(f + p - sz);
}

// The raw central difference, not divided by the spacing; that factor is carried by H1 or H2.
template <class V>
VELMORA_KERNEL_INLINE V Difference(const float* f, long p, long s) {
    return Load<V>(f + p + s) - Load<V>(f + p - s);
}

// sy = N1 and sz = N1 * N2 are the strides of the y and z directions.
template <class V, bool kScalar, bool kVector>
VELMORA_KERNEL_INLINE void UpdatePoint(const Planes& P, const Constants& c, float a, float b,
                                       long p, long sy, long sz) {
    const V r1 = Load<V>(P.Re1 + p);
    const V i1 = Load<V>(P.Im1 + p);
    const V r2 = Load<V>(P.Re2 + p);
    const V i2 = Load<V>(P.Im2 + p);
    // K(6f - neighbour sum) is the kinetic term; on a constant field the bracket is exactly zero.
    V HR1 = ((6.0f * r1) - NeighbourSum<V>(P.Re1, p, sy, sz)) * c.K;
    V HI1 = ((6.0f * i1) - NeighbourSum<V>(P.Im1, p, sy, sz)) * c.K;
    V HR2 = ((6.0f * r2) - NeighbourSum<V>(P.Re2, p, sy, sz)) * c.K;
    V HI2 = ((6.0f * i2) - NeighbourSum<V>(P.Im2, p, sy, sz)) * c.K;

    if (kVector) {
        const V Ax = Load<V>(P.A0 + p);
        const V Ay = Load<V>(P.A1 + p);
        const V Az = Load<V>(P.A2 + p);
        // Multiplying by i on split parts: the real result takes minus the imaginary difference
        // and the imaginary result takes plus the real difference.
        HR1 = HR1 - (c.H1 * Ax) * Difference<V>(P.Im1, p, 1);
        HI1 = HI1 + (c.H1 * Ax) * Difference<V>(P.Re1, p, 1);
        HR1 = HR1 - (c.H1 * Ay) * Difference<V>(P.Im1, p, sy);
        HI1 = HI1 + (c.H1 * Ay) * Difference<V>(P.Re1, p, sy);
        HR1 = HR1 - (c.H1 * Az) * Difference<V>(P.Im1, p, sz);
        HI1 = HI1 + (c.H1 * Az) * Difference<V>(P.Re1, p, sz);
        HR2 = HR2 - (c.H1 * Ax) * Difference<V>(P.Im2, p, 1);
        HI2 = HI2 + (c.H1 * Ax) * Difference<V>(P.Re2, p, 1);
        HR2 = HR2 - (c.H1 * Ay) * Difference<V>(P.Im2, p, sy);
        HI2 = HI2 + (c.H1 * Ay) * Difference<V>(P.Re2, p, sy);
        HR2 = HR2 - (c.H1 * Az) * Difference<V>(P.Im2, p, sz);
        HI2 = HI2 + (c.H1 * Az) * Difference<V>(P.Re2, p, sz);

        // The |A|² term multiplies the value itself, with the same factor for both components.
        const V S2 = (((Ax * Ax) + (Ay * Ay)) + (Az * Az)) * c.Q2;
        HR1 = HR1 + S2 * r1;
        HI1 = HI1 + S2 * i1;
        HR2 = HR2 + S2 * r2;
        HI2 = HI2 + S2 * i2;
        // div A from central differences, applied to psi times i like the gradient terms above.
        const V D = (((((Load<V>(P.A0 + p + 1) - Load<V>(P.A0 + p - 1)) +
                        Load<V>(P.A1 + p + sy)) - Load<V>(P.A1 + p - sy)) +
                      Load<V>(P.A2 + p + sz)) - Load<V>(P.A2 + p - sz)) * c.H2;
        HR1 = HR1 - D * i1;
        HI1 = HI1 + D * r1;
        HR2 = HR2 - D * i2;
        HI2 = HI2 + D * r2;

        // spin term -(q/2m) sigma.B, (Cx, Cy, Cz) = -(q/2m) B
        const V Cz = (((Load<V>(P.A0 + p + sy) - Load<V>(P.A0 + p - sy)) - Load<V>(P.A1 + p + 1)) +
                      Load<V>(P.A1 + p - 1)) * c.H2;
        // Each curl component is written with its two differences in reverse order, which gives
        // the minus sign of -B.
        const V Cy = (((Load<V>(P.A2 + p + 1) - Load<V>(P.A2 + p - 1)) - Load<V>(P.A0 + p + sz)) +
                      Load<V>(P.A0 + p - sz)) * c.H2;
        const V Cx = (((Load<V>(P.A1 + p + sz) - Load<V>(P.A1 + p - sz)) - Load<V>(P.A2 + p + sy)) +
                      Load<V>(P.A2 + p - sy)) * c.H2;
        // sigma_z: the upper component gets +Cz, the lower -Cz.
        HR1 = HR1 + Cz * r1;
        HI1 = HI1 + Cz * i1;
        HR2 = HR2 - Cz * r2;
        HI2 = HI2 - Cz * i2;
        // sigma_y couples the components through -i and +i: for the upper, -i·Cy·(r2 + i i2) =
        // Cy·i2 - i Cy·r2.
        HR1 = HR1 + Cy * i2;
        HI1 = HI1 - Cy * r2;
        HR2 = HR2 - Cy * i1;
        HI2 = HI2 + Cy * r1;
        // sigma_x swaps the components without a phase.
        HR1 = HR1 + Cx * r2;
        HI1 = HI1 + Cx * i2;
        HR2 = HR2 + Cx * r1;
        HI2 = HI2 + Cx * i1;
    }
    // q(Vr + i Vi) psi; an imaginary potential turns the real part of H into -qVi·Im psi.
    if (kScalar) {
        const V Vr = Load<V>(P.Vre + p);
        const V Vi = Load<V>(P.Vim + p);
        HR1 = HR1 + (c.q * Vr) * r1;
        HI1 = HI1 + (c.q * Vr) * i1;
        HR2 = HR2 + (c.q * Vr) * r2;
        HI2 = HI2 + (c.q * Vr) * i2;
        HR1 = HR1 - (c.q * Vi) * i1;
        HI1 = HI1 + (c.q * Vi) * r1;
        HR2 = HR2 - (c.q * Vi) * i2;
        HI2 = HI2 + (c.q * Vi) * r2;
    }
    // dst = psi - i(a + i b)H = psi + a·HI + b·HR on the real part and psi - a·HR + b·HI on the
    // imaginary part. With a = b = 0 this is an exact copy.
    Store<V>(P.dstRe1 + p, (a * HI1) + ((b * HR1) + r1));
    Store<V>(P.dstIm1 + p, (b * HI1) + (i1 - (a * HR1)));
    Store<V>(P.dstRe2 + p, (a * HI2) + ((b * HR2) + r2));
    Store<V>(P.dstIm2 + p, (b * HI2) + (i2 - (a * HR2)));
}

// Only the interior box is swept: the outermost layer is never inside, and
// keeping to the box means no neighbour read can leave the planes whatever
// the mask holds or however small the grid. sy = N1 and sz = N1 * N2.
template <bool kScalar, bool kVector>
VELMORA_KERNEL_INLINE void SweepRow(const Planes& P, const Constants& c, const unsigned char* mask,
                                    float a, float b, long begin, long end, long sy, long sz) {
    // Points whose mask byte is zero are neither read as centres nor written.
    for (long p = begin; p < end; ++p) {
        if (mask[p] != 0) UpdatePoint<float, kScalar, kVector>(P, c, a, b, p, sy, sz);
    }
}

template <bool kScalar, bool kVector>
void SweepPlain(const Planes& P, const Constants& c, const unsigned char* mask, float a, float b,
                long N1, long N2, long N3) {
    const long sz = N1 * N2;
    // With N1, N2 or N3 below 3, the ranges are empty and nothing is touched. With N1 = 3, each
    // row sweeps exactly its middle point.
    for (long z = 1; z < N3 - 1; ++z) {
        for (long y = 1; y < N2 - 1; ++y) {
            const long row = z * sz + y * N1;
            SweepRow<kScalar, kVector>(P, c, mask, a, b, row + 1, row + N1 - 1, N1, sz);
        }
    }
}

#if defined(VELMORA_VECTOR_LANES)
// Eight neighbouring points at once where all of them are inside; a group
// with an outside point, and the rest of a row, go point by point, so
// outside points are still neither read nor written.
template <bool kScalar, bool kVector>
__attribute__((target("avx2"))) void SweepAvx2(const Planes& P, const Constants& c,
                                               const unsigned char* mask, float a, float b,
                                               long N1, long N2, long N3) {
    const long width = TLanes<TFloat8>::kWidth;
    const long sz = N1 * N2;
    for (long z = 1; z < N3 - 1; ++z) {
        for (long y = 1; y < N2 - 1; ++y) {
            const long row = z * sz + y * N1;
            const long end = row + N1 - 1;
            long p = row + 1;
            // p + width <= end keeps every group inside the interior row; the remaining points are
            // left for the point-by-point tail.
            for (; p + width <= end; p += width) {
                // A mixed group falls back to single points, so its outside lanes are never
                // stored.
                if (TLanes<TFloat8>::AllInside(mask + p)) {
                    UpdatePoint<TFloat8, kScalar, kVector>(P, c, a, b, p, N1, sz);
                } else {
                    SweepRow<kScalar, kVector>(P, c, mask, a, b, p, p + width, N1, sz);
                }
            }
            // The row's tail has fewer than eight points, for example N1 = 12 leaves 10 interior
            // points: one group and two single points.
            SweepRow<kScalar, kVector>(P, c, mask, a, b, p, end, N1, sz);
        }
    }
}
#endif

template <bool kScalar, bool kVector>
void Sweep(const Planes& P, const Constants& c, const unsigned char* mask, float a, float b,
           long N1, long N2, long N3) {
#if defined(VELMORA_VECTOR_LANES)
    // KernelUsesAvx2 makes the choice at run time, so one build serves processors with and without
    // AVX2.
    if (KernelUsesAvx2()) {
        SweepAvx2<kScalar, kVector>(P, c, mask, a, b, N1, N2, N3);
        return;
    }
#endif
    SweepPlain<kScalar, kVector>(P, c, mask, a, b, N1, N2, N3);
}

}  // namespace

void TPauli3D::Kernel(const float* Re1, const float* Im1, const float* Re2, const float* Im2,
                      float* dstRe1, float* dstIm1, float* dstRe2, float* dstIm2,
                      const float* Vre, const float* Vim,
                      const float* A0, const float* A1, const float* A2,
                      const unsigned char* mask, float a, float b, long N1, long N2,
                      long N3) const {
    // The coefficients are derived once per substep from fParameters. For example, mass 0.5 and
    // units 0.1 give mass2 = 1, K = 100 and H1 = 10·charge.
    const float mass2 = fParameters.mass * 2.0f;
    Constants c;
    c.K = 1.0f / ((mass2 * fParameters.units) * fParameters.units);
    c.H1 = fParameters.charge / (mass2 * fParameters.units);
    c.H2 = c.H1 / 2.0f;
    c.Q2 = (fParameters.charge * fParameters.charge) / mass2;
    c.q = fParameters.charge;

    const Planes P = {Re1, Im1, Re2, Im2, dstRe1, dstIm1, dstRe2, dstIm2, Vre, Vim, A0, A1, A2};
    const bool scalar = fParameters.scalar != 0;
    const bool vector = fParameters.vector != 0;
    // Each combination is its own instantiation, so the unused terms and their potential loads
    // vanish at compile time, and null potential planes are never read.
    if (scalar && vector) {
        Sweep<true, true>(P, c, mask, a, b, N1, N2, N3);
    } else if (vector) {
        Sweep<false, true>(P, c, mask, a, b, N1, N2, N3);
    } else if (scalar) {
        Sweep<true, false>(P, c, mask, a, b, N1, N2, N3);
    } else {
        Sweep<false, false>(P, c, mask, a, b, N1, N2, N3);
    }
}
