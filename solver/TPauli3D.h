// Pauli operator of a two-component spinor on a three-dimensional grid: the
// Schroedinger 3D operator on each component plus the spin term -(q/2m) sigma.B.
#pragma once

#include "TEvolutionDriver.h"
#include "TOperator.h"
#include "TOperatorParameters.h"

class TPauli3D : public TOperator {
public:
    TPauli3D(long scalar, long vector, long domain, float mass, float charge, float units);

    long TimeEvolution(TFunction* function, float timeStep, long order, long steps) override;
    long PutInfo() override;

    // One substep on the spinor (Re1, Im1) upper, (Re2, Im2) lower component:
    // dst = src - i (a + i b) H src at every inside point of the mask; nothing
    // else is read or written. Vre, Vim are read only with a scalar potential,
    // A0, A1, A2 only with a vector potential.
    void Kernel(const float* Re1, const float* Im1, const float* Re2, const float* Im2,
                float* dstRe1, float* dstIm1, float* dstRe2, float* dstIm2,
                const float* Vre, const float* Vim,
                const float* A0, const float* A1, const float* A2,
                const unsigned char* mask, float a, float b, long N1, long N2, long N3) const;

    TOperatorParameters fParameters;

private:
    static void CallKernel(const TOperator* op, const TSubstep& substep);
    static const TEvolutionSettings kSettings;
};
