// The time-dependent Schroedinger equation of a charged scalar particle on a
// two-dimensional grid, with optional complex scalar potential, real vector
// potential (A0 along x, A1 along y) and domain function.
#pragma once

#include "TOperator.h"
#include "TOperatorParameters.h"

struct TSubstep;

class TSchroedinger2D : public TOperator {
public:
    TSchroedinger2D(long scalar, long vector, long domain, float mass, float charge, float units);

    long TimeEvolution(TFunction* function, float timeStep, long order, long steps) override;
    long PutInfo() override;

    // One substep: dst = src - i (a + i b) H src at every inside point of the
    // mask; outside points are neither read nor written. The potential planes
    // may be the destination planes (a wave function that is its own
    // potential): points are then computed as one pass in storage order, each
    // reading the values already written below it.
    void Kernel(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                const float* Vre, const float* Vim, const float* A0, const float* A1,
                const unsigned char* mask, float a, float b, long N1, long N2) const;

    // The same substep point by point, without the vectorised fast path.
    void KernelPlain(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                     const float* Vre, const float* Vim, const float* A0, const float* A1,
                     const unsigned char* mask, float a, float b, long N1, long N2) const;

    // The same substep computed in runs of `width` neighbouring points: 1, and
    // on x86-64 also 4 (SSE2) and 8 (where the processor has AVX2). False,
    // with nothing done, for a width this build or processor lacks. Kernel
    // takes the widest; every width gives the same bits. A vector potential
    // that is the destination makes every width go point by point.
    bool KernelInRuns(long width, const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                      const float* Vre, const float* Vim, const float* A0, const float* A1,
                      const unsigned char* mask, float a, float b, long N1, long N2) const;

    TOperatorParameters fParameters;

private:
    static void CallKernel(const TOperator* op, const TSubstep& substep);
};
