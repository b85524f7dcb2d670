// The polynomial by which one time step of a given order multiplies an
// eigenvector of H: the product of its substeps' factors (1 + c_j z), with the
// step coefficients c_j the operators use.
#pragma once

#include <complex>

#include "TOperator.h"

namespace testsupport {

// R(z) = prod (1 + c_j z); z = -i dt lambda for an eigenvalue lambda.
inline std::complex<double> StepFactor(long order, std::complex<double> z) {
    // GetFractalNumber reads no field, so any concrete operator will do.
    struct Bare : TOperator {
        long TimeEvolution(TFunction*, float, long, long) override { return 0; }
        long PutInfo() override { return 0; }
    } op;
    std::complex<double> r = 1.0;
    const long n = (1L << order) >> 1;
    for (long j = 0; j < n; ++j) {
        float a = 0, b = 0;
        op.GetFractalNumber(order, j, a, b);
        r *= 1.0 + std::complex<double>(a, b) * z;
    }
    return r;
}

}  // namespace testsupport
