// Evolution operator of the Dirac equation of a charged particle with a
// two-component spinor on a two-dimensional grid:
//   H = sx (px - q A0) + sy (py - q A1) + sz (m - q A2) + q (Vre + i Vim)
// with central differences for px and py, hbar = c = 1.
#pragma once

#include "TOperator.h"
#include "TOperatorParameters.h"

struct TSubstep;

class TDirac2D : public TOperator {
public:
    TDirac2D(long scalar, long vector, long domain, float mass, float charge, float units);

    long TimeEvolution(TFunction* function, float timeStep, long order, long steps) override;
    long PutInfo() override;

    // One substep psi - i (a + i b) H psi from the source planes into the
    // destination planes, at the points whose mask byte is nonzero. Vre, Vim
    // are read only with a scalar potential, A0..A2 only with a vector
    // potential; the mass terms always apply.
    void Kernel(const float* Re1, const float* Im1, const float* Re2, const float* Im2,
                float* nextRe1, float* nextIm1, float* nextRe2, float* nextIm2,
                const float* Vre, const float* Vim,
                const float* A0, const float* A1, const float* A2,
                const unsigned char* mask, float a, float b, long N1, long N2) const;

    TOperatorParameters fParameters;

private:
    static void CallKernel(const TOperator* op, const TSubstep& substep);
};
