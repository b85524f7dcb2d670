#include "TSchroedinger1D.h"

#include <cmath>
#include <cstddef>
#include <new>

#include "MathLinkGlue.h"
#include "MathLinkUtilities.h"
#include "MathStubs.h"
#include "TFunction.h"

namespace {

// Single-precision complex arithmetic, each real operation rounded once, in
// this grouping; no special treatment of infinities or NaN.
struct TComplex {
    float re;
    float im;
};

inline TComplex Add(TComplex z, TComplex w) { return {z.re + w.re, z.im + w.im}; }
inline TComplex Sub(TComplex z, TComplex w) { return {z.re - w.re, z.im - w.im}; }

inline TComplex Mul(TComplex z, TComplex w) {
    return {(z.re * w.re) - (z.im * w.im), (z.im * w.re) + (z.re * w.im)};
}

// A real factor is the complex (K, 0), zero products included, so the signs
// of zeros and NaNs come out as the full product gives them.
inline TComplex Scale(float K, TComplex z) { return Mul(z, TComplex{K, 0.0f}); }

inline TComplex Div(TComplex z, TComplex w) {
    const float c = w.re;
    const float d = w.im;
    if (std::fabs(d) > std::fabs(c)) {
        const float r = c / d;
        const float s = d + (c * r);
        return {((z.re * r) + z.im) / s, ((z.im * r) - z.re) / s};
    }
    // Also when c or d is NaN.
    const float r = d / c;
    const float s = c + (d * r);
    return {(z.re + (z.im * r)) / s, (z.im - (z.re * r)) / s};
}

// The value rounded to single precision: the i386 build may otherwise hand
// on an x87 extended-precision intermediate.
inline float SinglePrecision(float value) {
    volatile float stored = value;
    return stored;
}

// A division by w split in two: the part that depends on w alone, (r, s),
// and the part that applies it to z. DivideBy(z, w, DivisionBy(w)) is
// Div(z, w), bit for bit.
inline bool DividesByImaginary(TComplex w) { return std::fabs(w.im) > std::fabs(w.re); }

inline TComplex DivisionBy(TComplex w) {
    if (DividesByImaginary(w)) {
        const float r = w.re / w.im;
        return {r, w.im + (w.re * r)};
    }
    const float r = w.im / w.re;
    return {r, w.re + (w.im * r)};
}

inline TComplex DivideBy(TComplex z, TComplex w, TComplex rs) {
    const float r = rs.re;
    const float s = rs.im;
    if (DividesByImaginary(w)) return {((z.re * r) + z.im) / s, ((z.im * r) - z.re) / s};
    return {(z.re + (z.im * r)) / s, (z.im - (z.re * r)) / s};
}

inline TComplex Point(const float* re, const float* im, ptrdiff_t j) { return {re[j], im[j]}; }

// The four work arrays of one evolution, obtained zeroed in the order RHS, X,
// B, Q and released in the same order.
struct TWorkArrays {
    TComplex* rhs = nullptr;
    TComplex* x = nullptr;
    TComplex* b = nullptr;
    TComplex* q = nullptr;

    ~TWorkArrays() {
        delete[] rhs;
        delete[] x;
        delete[] b;
        delete[] q;
    }

    bool Obtain(size_t n) {
        rhs = new (std::nothrow) TComplex[n]();
        if (rhs == nullptr) return false;
        x = new (std::nothrow) TComplex[n]();
        if (x == nullptr) return false;
        b = new (std::nothrow) TComplex[n]();
        if (b == nullptr) return false;
        q = new (std::nothrow) TComplex[n]();
        return q != nullptr;
    }
};

// Neither the matrix nor its elimination changes from step to step: they
// are built once per call, with the same operations a step would use, so the
// results are the same bits. Afterwards the work arrays hold:
//   rhs: the right-hand side's diagonal factor (2K + Vre, 2W + Vim);
//   b:   for each pivot Q[j], the (r, s) of a division by it;
//   q:   the pivots Q[j], whose components choose the division's branch.
void PrepareMatrix(float K, float W, const float* Vre, const float* Vim, ptrdiff_t L,
                   TComplex* diagonal, TComplex* B, TComplex* Q) {
    const float twoK = K + K;
    const float twoW = W + W;
    const float minusTwoK = -2.0f * K;
    for (ptrdiff_t j = 1; j < L; ++j) {
        const TComplex V = Vre != nullptr ? TComplex{Vre[j], Vim[j]} : TComplex{0.0f, 0.0f};
        diagonal[j] = {twoK + V.re, twoW + V.im};
        B[j] = {minusTwoK - V.re, twoW - V.im};
    }
    if (L >= 2) {
        const TComplex KK = {K * K, 0.0f};
        Q[1] = B[1];
        for (ptrdiff_t j = 2; j < L; ++j) Q[j] = Sub(B[j], Div(KK, Q[j - 1]));
    }
    for (ptrdiff_t j = 1; j < L; ++j) B[j] = DivisionBy(Q[j]);
}

// One Crank-Nicolson step: (2iW - H) psi' = (2iW + H) psi on the interior,
// psi' = 0 at both ends. The right-hand side is formed as the forward
// substitution reaches each point, from the values at the start of the step.
void Step(float K, float* psiRe, float* psiIm, ptrdiff_t L, const TComplex* diagonal,
          TComplex* X, const TComplex* divisors, const TComplex* Q) {
    for (ptrdiff_t j = 1; j < L; ++j) {
        const TComplex rhs =
            Sub(Mul(Point(psiRe, psiIm, j), diagonal[j]),
                Scale(K, Add(Point(psiRe, psiIm, j + 1), Point(psiRe, psiIm, j - 1))));
        X[j] = DivideBy(Sub(rhs, Scale(K, X[j - 1])), Q[j], divisors[j]);
    }
    psiRe[L] = 0.0f;
    psiIm[L] = 0.0f;
    for (ptrdiff_t j = L - 1; j >= 1; --j) {
        const TComplex value =
            Sub(X[j], DivideBy(Scale(K, Point(psiRe, psiIm, j + 1)), Q[j], divisors[j]));
        psiRe[j] = value.re;
        psiIm[j] = value.im;
    }
    psiRe[0] = 0.0f;
    psiIm[0] = 0.0f;
}

}  // namespace

TSchroedinger1D::TSchroedinger1D(long scalar, float mass, float dx)
    : fScalar(scalar), fHalfInverseMass(1.0f / (mass + mass)), fUnits(dx) {}

long TSchroedinger1D::TimeEvolution(TFunction* function, float timeStep, long /*order*/,
                                    long steps) {
    long n = 0;
    if (!function->IsFunction1D(n)) {
        return MLErrorReport(stdlink, "one-dimensional wavefunction expected");
    }
    float* psiRe = nullptr;
    float* psiIm = nullptr;
    if (!function->IsFunctionC(psiRe, psiIm)) {
        return MLErrorReport(stdlink, "complex wavefunction expected");
    }

    float* Vre = nullptr;
    float* Vim = nullptr;
    if (fScalar != 0) {
        const TFunction* potential = gFunctionList->Fetch(fScalar);
        if (potential == nullptr) {
            return MLErrorReport(stdlink, "invalid function ID for scalar potential");
        }
        long m = n;
        if (!potential->IsFunction1D(m) || m != n) {
            return MLErrorReport(stdlink, "scalar potential is not compatible");
        }
        if (!potential->IsFunctionC(Vre, Vim)) {
            return MLErrorReport(stdlink, "scalar potential is not C-valued");
        }
    }

    const float K = fHalfInverseMass / (fUnits * fUnits);
    const float W = 1.0f / timeStep;

    TWorkArrays work;
    if (!work.Obtain(static_cast<size_t>(n))) return MLErrorReport(stdlink, "out of memory");

    // Indices are platform-wide, so a grid beyond 2^31 points neither wraps
    // nor writes outside its planes. A grid has at least one point; the test
    // of L keeps the end-point stores in bounds whatever the shape test says.
    const ptrdiff_t L = static_cast<ptrdiff_t>(n) - 1;
    if (L >= 0 && steps > 0) {
        TComplex* const diagonal = work.rhs;
        TComplex* const X = work.x;
        TComplex* const divisors = work.b;
        TComplex* const Q = work.q;
        // A function may serve as its own potential; then the matrix follows
        // the function and is built afresh at the start of every step.
        const bool potentialIsWave = Vre == psiRe;
        PrepareMatrix(K, W, Vre, Vim, L, diagonal, divisors, Q);
        for (long step = 0; step < steps; ++step) {
            if (potentialIsWave && step > 0) {
                PrepareMatrix(K, W, Vre, Vim, L, diagonal, divisors, Q);
            }
            Step(K, psiRe, psiIm, L, diagonal, X, divisors, Q);
            // Aborts do not reach this evolution, but a host that has gone
            // does: nobody is left to read the answer, so none is written.
            if (MLError(stdlink) != 0) return 1;
        }
    }

    MLPutSymbol(stdlink, "Null");
    return 0;
}

// Identifiers travel as platform longs, like the handles the commands answer,
// so a stored identifier is described as it is, whatever its value.
long TSchroedinger1D::PutInfo() {
    MLPutFunction(stdlink, "List", 4);
    MLPutFunction(stdlink, "Rule", 2);
    MLPutSymbol(stdlink, "Type");
    MLPutSymbol(stdlink, "Schroedinger1D");
    MLPutFunction(stdlink, "Rule", 2);
    MLPutSymbol(stdlink, "ScalarPotential");
    if (fScalar == 0) {
        MLPutSymbol(stdlink, "None");
    } else {
        MLPutFunction(stdlink, "VFunctionObject", 1);
        MLPutLongInteger(stdlink, fScalar);
    }
    MLPutFunction(stdlink, "Rule", 2);
    MLPutSymbol(stdlink, "Mass");
    const float mass = SinglePrecision(1.0f / (fHalfInverseMass + fHalfInverseMass));
    MLPutDouble(stdlink, static_cast<double>(mass));
    MLPutFunction(stdlink, "Rule", 2);
    MLPutSymbol(stdlink, "Units");
    MLPutDouble(stdlink, static_cast<double>(fUnits));
    return 0;
}
