// The Schroedinger operator of a charged scalar particle on a regular
// three-dimensional grid, advanced by the shared step-splitting driver.
#pragma once

#include "TOperator.h"
#include "TOperatorParameters.h"

struct TSubstep;

class TSchroedinger3D : public TOperator {
public:
    TSchroedinger3D(long scalar, long vector, long domain, float mass, float charge, float units);

    long TimeEvolution(TFunction* function, float timeStep, long order, long steps) override;
    long PutInfo() override;

    // One substep: dst = src - i(a + ib) H src at every inside point of the
    // mask; outside points are neither read nor written. The potential planes
    // are read only when the operator names the potential.
    void Kernel(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                const float* Vre, const float* Vim,
                const float* A0, const float* A1, const float* A2,
                const unsigned char* mask, float a, float b, long N1, long N2, long N3) const;

    // The same sweep without the vector fast path: the reference the fast
    // path is checked against.
    void KernelPlain(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                     const float* Vre, const float* Vim,
                     const float* A0, const float* A1, const float* A2,
                     const unsigned char* mask, float a, float b, long N1, long N2, long N3) const;

    TOperatorParameters fParameters;

private:
    static void CallKernel(const TOperator* op, const TSubstep& substep);
};
