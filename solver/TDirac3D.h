// Evolution operator of the Dirac equation of a charged particle with a
// four-component bispinor on a three-dimensional grid:
//   H = ax (px - q A0) + ay (py - q A1) + az (pz - q A2) + beta (m - q A3)
//       + q (Vre + i Vim)
// in the Dirac representation (beta = diag(1, 1, -1, -1)), with central
// differences for px, py and pz, hbar = c = 1.
#pragma once

#include "TOperator.h"
#include "TOperatorParameters.h"

struct TSubstep;

class TDirac3D : public TOperator {
public:
    TDirac3D(long scalar, long vector, long domain, float mass, float charge, float units);

    long TimeEvolution(TFunction* function, float timeStep, long order, long steps) override;
    long PutInfo() override;

    // One substep psi - i (a + i b) H psi from the source planes into the
    // destination planes, at the points whose mask byte is nonzero. Vre, Vim
    // are read only with a scalar potential, A0..A3 only with a vector
    // potential; the mass terms always apply.
    void Kernel(const float* Re1, const float* Im1, const float* Re2, const float* Im2,
                const float* Re3, const float* Im3, const float* Re4, const float* Im4,
                float* nextRe1, float* nextIm1, float* nextRe2, float* nextIm2,
                float* nextRe3, float* nextIm3, float* nextRe4, float* nextIm4,
                const float* Vre, const float* Vim,
                const float* A0, const float* A1, const float* A2, const float* A3,
                const unsigned char* mask, float a, float b, long N1, long N2, long N3) const;

    TOperatorParameters fParameters;

private:
    static void CallKernel(const TOperator* op, const TSubstep& substep);
};
