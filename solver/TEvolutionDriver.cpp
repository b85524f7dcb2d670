/*
 * Checks a time-evolution request, builds the domain mask and runs the step-splitting loop shared
 * by the operators. One TSubstep is filled once. Its src planes start as the wave function's
 * planes and its dst planes as a work copy's planes, and the two sets are exchanged after every
 * kernel call. Failed checks end with result 1, mostly after a report on stdlink. A finished run
 * writes Null and returns 0. After each whole step the window is updated, the host may yield, and
 * an abort or link error ends the loop.
 */
#include "TEvolutionDriver.h"

#include <utility>

#include "MathLinkGlue.h"
#include "MathLinkUtilities.h"
#include "MathStubs.h"
#include "TDomain.h"
#include "TFunction.h"
#include "TOperator.h"

namespace {

bool HasGrid(const TFunction* f, int dimensions, long& n1, long& n2, long& n3) {
    if (dimensions == 2) return f->IsFunction2D(n1, n2);
    return f->IsFunction3D(n1, n2, n3);
}

// A potential or domain function must lie on exactly the wave function's grid.
bool OnSameGrid(const TFunction* f, int dimensions, long n1, long n2, long n3) {
    long m1 = n1, m2 = n2, m3 = n3;
    return HasGrid(f, dimensions, m1, m2, m3) && m1 == n1 && m2 == n2 && m3 == n3;
}

// The complex kinds C, C2 and C4, by their plane count.
bool ComplexPlanes(const TFunction* f, int components, float** p) {
    switch (components) {
    case 2: return f->IsFunctionC(p[0], p[1]);
    case 4: return f->IsFunctionC2(p[0], p[1], p[2], p[3]);
    case 8: return f->IsFunctionC4(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    default: return false;
    }
}

// The real vector kinds R2, R3 and R4, by their plane count.
bool VectorPlanes(const TFunction* f, int components, float** p) {
    switch (components) {
    case 2: return f->IsFunctionR2(p[0], p[1]);
    case 3: return f->IsFunctionR3(p[0], p[1], p[2]);
    case 4: return f->IsFunctionR4(p[0], p[1], p[2], p[3]);
    default: return false;
    }
}

struct TFunctionTexts {
    const char* lookup;
    const char* grid;
    const char* kind;
};

const TFunctionTexts kScalarTexts = {"invalid function ID for scalar potential",
                                     "scalar potential is not compatible",
                                     "scalar potential is not C-valued"};
const TFunctionTexts kVectorTexts = {"invalid function ID for vector potential",
                                     "vector potential is not compatible", nullptr};
const TFunctionTexts kDomainTexts = {"invalid function ID for domain function",
                                     "domain function is not compatible",
                                     "domain function is not R-valued"};

// Lookup and grid test of an optional function; null after a report.
const TFunction* FetchOnGrid(long identifier, const TFunctionTexts& texts, int dimensions,
                             long n1, long n2, long n3) {
    const TFunction* f = gFunctionList->Fetch(identifier);
    if (f == nullptr) {
        MLErrorReport(stdlink, texts.lookup);
        return nullptr;
    }
    if (!OnSameGrid(f, dimensions, n1, n2, n3)) {
        MLErrorReport(stdlink, texts.grid);
        return nullptr;
    }
    return f;
}

void ClearOutside(const TDomain& domain, int components, float** p, long points) {
    switch (components) {
    case 2: domain.ClearC(p[0], p[1], points); break;
    case 4: domain.ClearC2(p[0], p[1], p[2], p[3], points); break;
    case 8: domain.ClearC4(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], points); break;
    default: break;
    }
}

}  // namespace

long EvolveBySplitting(const TEvolutionSettings& settings, const TOperator* op,
                       long scalar, long vector, long domain, TKernelCall kernel,
                       TFunction* function, float timeStep, long order, long steps) {
    // Both are released on every return below.
    TFunction work;
    TDomain domainMask;

    // The upper bound keeps 1 << order within an int and inside the range GetFractalNumber accepts
    // (up to 31), so its result can be ignored below. Order 15 already means 16384 kernel calls
    // per step.
    if (order < 0 || order > 15) return MLErrorReport(stdlink, "fractal order is out of range");

    const int dims = settings.gridDimensions;
    long n1 = 0, n2 = 0, n3 = 0;
    if (!HasGrid(function, dims, n1, n2, n3)) return MLErrorReport(stdlink, settings.gridText);

    // Zero-initialised so the planes of absent potentials stay null, as the kernels expect.
    TSubstep substep = {};
    substep.N1 = n1;
    substep.N2 = n2;
    substep.N3 = dims == 3 ? n3 : 0;
    // Fills src with 2, 4 or 8 planes, following the settings row's wave kind.
    if (!ComplexPlanes(function, settings.waveComponents, substep.src)) {
        return MLErrorReport(stdlink, settings.waveText);
    }

    float* domainPlane = nullptr;
    if (scalar != 0) {
        const TFunction* f = FetchOnGrid(scalar, kScalarTexts, dims, n1, n2, n3);
        // FetchOnGrid has already written the report, so only the result is returned here.
        if (f == nullptr) return 1;
        if (!f->IsFunctionC(substep.Vre, substep.Vim)) return MLErrorReport(stdlink, kScalarTexts.kind);
    }
    if (vector != 0) {
        const TFunction* f = FetchOnGrid(vector, kVectorTexts, dims, n1, n2, n3);
        if (f == nullptr) return 1;
        if (!VectorPlanes(f, settings.vectorComponents, substep.A)) {
            return MLErrorReport(stdlink, settings.vectorText);
        }
    }
    if (domain != 0) {
        const TFunction* f = FetchOnGrid(domain, kDomainTexts, dims, n1, n2, n3);
        if (f == nullptr) return 1;
        if (!f->IsFunctionR(domainPlane)) return MLErrorReport(stdlink, kDomainTexts.kind);
    }

    unsigned char* mask = nullptr;
    const long built = dims == 2 ? domainMask.InitPlain2D(mask, domainPlane, n1, n2)
                                 : domainMask.InitPlain3D(mask, domainPlane, n1, n2, n3);
    // InitPlain2D and InitPlain3D report "out of memory" themselves when they return 1.
    if (built != 0) return 1;
    substep.mask = mask;

    // Outside points are zeroed before the copy, so both buffers start with
    // the zero frame that no kernel ever writes.
    const long points = dims == 2 ? n1 * n2 : n1 * n2 * n3;
    ClearOutside(domainMask, settings.waveComponents, substep.src, points);
    // Copy reports its own failure. The work copy takes the already zeroed planes, so both arrays
    // share the outside zeros.
    if (work.Copy(function) != 0) return 1;
    // The copy has the wave function's shape and kind, so this test cannot fail and only fills
    // dst.
    ComplexPlanes(&work, settings.waveComponents, substep.dst);

    const int planes = settings.waveComponents;
    for (long s = 0; s < steps; ++s) {
        // (1 << order) >> 1 halves the count: order 1 gives 1 substep, order 3 gives 4, and order
        // 0 gives none.
        const int substeps = (1 << order) >> 1;
        for (int j = 0; j < substeps; ++j) {
            float a = 0.0f, b = 0.0f;
            op->GetFractalNumber(order, j, a, b);
            substep.a = a * timeStep;
            substep.b = b * timeStep;
            kernel(op, substep);
            // All planes are exchanged, so the next substep reads what this one wrote. With an
            // even substep count the result ends in the wave function's own array.
            for (int k = 0; k < planes; ++k) std::swap(substep.src[k], substep.dst[k]);
        }
        // A single substep leaves the result in the work copy's array: hand
        // that array to the wave function so its planes are current again.
        if (substeps == 1) function->SwapArrayPointers(&work);
        if (function->UpdateWindow() != 0) return 1;

        MLYieldFunctionType yield = MLYieldFunction(stdlink);
        if (yield != nullptr) MLCallYieldFunction(yield, stdlink, nullptr);
        // MLAbort is checked after the yield, which gives the host a chance to set it.
        if (MLAbort) {
            MLPutFunction(stdlink, "Abort", 0);
            return 1;
        }
        // A host that has gone reads no answer: stop without writing one.
        if (MLError(stdlink) != 0) return 1;
    }
    MLPutSymbol(stdlink, "Null");
    return 0;
}
