// Pauli operator of one spin component (sigma_z = +1, z normal to the grid) on
// a two-dimensional grid: the Schroedinger 2D operator plus the spin term.
#pragma once

#include "TEvolutionDriver.h"
#include "TOperator.h"
#include "TOperatorParameters.h"

class TPauli2D : public TOperator {
public:
    TPauli2D(long scalar, long vector, long domain, float mass, float charge, float units);

    long TimeEvolution(TFunction* function, float timeStep, long order, long steps) override;
    long PutInfo() override;

    // One substep: dst = src - i (a + i b) H src at every inside point of the
    // mask; nothing else is read or written. Vre, Vim are read only with a
    // scalar potential, A0, A1 only with a vector potential. The potential
    // planes may be the destination planes (a wave function that is its own
    // potential): points are then computed as one pass in storage order, each
    // reading the values already written below it.
    void Kernel(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                const float* Vre, const float* Vim, const float* A0, const float* A1,
                const unsigned char* mask, float a, float b, long N1, long N2) const;

    TOperatorParameters fParameters;

private:
    static void CallKernel(const TOperator* op, const TSubstep& substep);
    static const TEvolutionSettings kSettings;
};
