#include "TSchroedinger2D.h"

#include "TEvolutionDriver.h"

namespace {

const TEvolutionSettings kSettings = {
    2, "two-dimensional wavefunction expected",
    2, "complex wavefunction expected",
    2, "vector potential is not R2-valued",
};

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
    KernelPlain(srcRe, srcIm, dstRe, dstIm, Vre, Vim, A0, A1, mask, a, b, N1, N2);
}

void TSchroedinger2D::KernelPlain(const float* srcRe, const float* srcIm, float* dstRe,
                                  float* dstIm, const float* Vre, const float* Vim,
                                  const float* A0, const float* A1, const unsigned char* mask,
                                  float a, float b, long N1, long N2) const {
    const float mass = fParameters.mass;
    const float charge = fParameters.charge;
    const float units = fParameters.units;
    const float K = 1.0f / (((mass * 2.0f) * units) * units);
    const float H1 = charge / ((mass * 2.0f) * units);
    const float H2 = H1 / 2.0f;
    const float Q2 = (charge * charge) / (mass * 2.0f);
    const float q = charge;
    const bool vectorOn = fParameters.vector != 0;
    const bool scalarOn = fParameters.scalar != 0;

    // Only the interior box can hold inside points; walking it alone keeps
    // every neighbour read within the planes whatever the mask says.
    for (long y = 1; y < N2 - 1; ++y) {
        for (long x = 1; x < N1 - 1; ++x) {
            const long p = y * N1 + x;
            if (mask[p] == 0) continue;
            const float ur = srcRe[p];
            const float ui = srcIm[p];
            const float SR = ((srcRe[p + 1] + srcRe[p - 1]) + srcRe[p + N1]) + srcRe[p - N1];
            const float SI = ((srcIm[p + 1] + srcIm[p - 1]) + srcIm[p + N1]) + srcIm[p - N1];
            float HR = ((4.0f * ur) - SR) * K;
            float HI = ((4.0f * ui) - SI) * K;
            if (vectorOn) {
                const float Ax = A0[p];
                const float Ay = A1[p];
                HR = HR - (H1 * Ax) * (srcIm[p + 1] - srcIm[p - 1]);
                HI = HI + (H1 * Ax) * (srcRe[p + 1] - srcRe[p - 1]);
                HR = HR - (H1 * Ay) * (srcIm[p + N1] - srcIm[p - N1]);
                HI = HI + (H1 * Ay) * (srcRe[p + N1] - srcRe[p - N1]);
                const float S2 = ((Ax * Ax) + (Ay * Ay)) * Q2;
                HR = HR + S2 * ur;
                HI = HI + S2 * ui;
                const float D = (((A0[p + 1] - A0[p - 1]) + A1[p + N1]) - A1[p - N1]) * H2;
                HR = HR - D * ui;
                HI = HI + D * ur;
            }
            if (scalarOn) {
                const float Vr = Vre[p];
                const float Vi = Vim[p];
                HR = HR + (q * Vr) * ur;
                HI = HI + (q * Vr) * ui;
                HR = HR - (q * Vi) * ui;
                HI = HI + (q * Vi) * ur;
            }
            dstRe[p] = (a * HI) + ((b * HR) + ur);
            dstIm[p] = (b * HI) + (ui - (a * HR));
        }
    }
}
