// The grid function: layout, shape and kind tests, copying and link I/O.
// The image renderers live in TFunctionRenderers.cpp.
#include "TFunction.h"

#include <cstring>
#include <new>

#include "MathLinkUtilities.h"
#include "MathStubs.h"

TFunction::TFunction()
    : fIdentifier(0), fData(nullptr), fDimensions(nullptr), fHeads(nullptr), fDepth(0) {}

TFunction::~TFunction() {
    delete[] fData;
    delete[] fDimensions;
}

// ---------------------------------------------------------------- shape tests

// All sizes 0: take the grid sizes. Otherwise every size must match; as no
// dimension is 0, a partly zero request never matches.
bool TFunction::IsFunction1D(long& n) const {
    if (fDepth != 2) return false;
    if (n == 0) {
        n = fDimensions[1];
        return true;
    }
    return n == fDimensions[1];
}

bool TFunction::IsFunction2D(long& n1, long& n2) const {
    if (fDepth != 3) return false;
    if (n1 == 0 && n2 == 0) {
        n1 = fDimensions[2];
        n2 = fDimensions[1];
        return true;
    }
    return n1 == fDimensions[2] && n2 == fDimensions[1];
}

bool TFunction::IsFunction3D(long& n1, long& n2, long& n3) const {
    if (fDepth != 4) return false;
    if (n1 == 0 && n2 == 0 && n3 == 0) {
        n1 = fDimensions[3];
        n2 = fDimensions[2];
        n3 = fDimensions[1];
        return true;
    }
    return n1 == fDimensions[3] && n2 == fDimensions[2] && n3 == fDimensions[1];
}

// ---------------------------------------------------------------- kind tests

namespace {

// Hands out the starts of `count` planes when the component count is `count`.
// The depth is not looked at: a flat list of two numbers is a complex
// function with one-float planes.
bool HandOutPlanes(const TFunction& f, long count, float** const* planes) {
    if (f.fDimensions == nullptr || f.fDepth < 1 || f.fDimensions[0] != count) return false;
    long planeSize = 1;
    for (long i = 1; i < f.fDepth; ++i) planeSize *= f.fDimensions[i];
    for (long k = 0; k < count; ++k) *planes[k] = f.fData + k * planeSize;
    return true;
}

}  // namespace

bool TFunction::IsFunctionR(float*& p0) const {
    float** const planes[] = {&p0};
    return HandOutPlanes(*this, 1, planes);
}

bool TFunction::IsFunctionC(float*& re, float*& im) const {
    float** const planes[] = {&re, &im};
    return HandOutPlanes(*this, 2, planes);
}

bool TFunction::IsFunctionR2(float*& p0, float*& p1) const { return IsFunctionC(p0, p1); }

bool TFunction::IsFunctionR3(float*& p0, float*& p1, float*& p2) const {
    float** const planes[] = {&p0, &p1, &p2};
    return HandOutPlanes(*this, 3, planes);
}

bool TFunction::IsFunctionC2(float*& re0, float*& im0, float*& re1, float*& im1) const {
    float** const planes[] = {&re0, &im0, &re1, &im1};
    return HandOutPlanes(*this, 4, planes);
}

bool TFunction::IsFunctionR4(float*& p0, float*& p1, float*& p2, float*& p3) const {
    return IsFunctionC2(p0, p1, p2, p3);
}

bool TFunction::IsFunctionC4(float*& re0, float*& im0, float*& re1, float*& im1, float*& re2,
                             float*& im2, float*& re3, float*& im3) const {
    float** const planes[] = {&re0, &im0, &re1, &im1, &re2, &im2, &re3, &im3};
    return HandOutPlanes(*this, 8, planes);
}

// ---------------------------------------------------------------- whole arrays

long TFunction::UpdateWindow() { return 0; }

void TFunction::SwapArrayPointers(TFunction* other) {
    float* data = fData;
    fData = other->fData;
    other->fData = data;
}

// Both new arrays are allocated before the old ones are freed, so copying a
// function onto itself works and a failed copy leaves this function as it was.
long TFunction::Copy(const TFunction* source) {
    long count = 1;
    for (long i = 0; i < source->fDepth; ++i) count *= source->fDimensions[i];

    float* data = new (std::nothrow) float[static_cast<unsigned long>(count)];
    long* dimensions = new (std::nothrow) long[static_cast<unsigned long>(source->fDepth)];
    if (data == nullptr || dimensions == nullptr) {
        delete[] data;
        delete[] dimensions;
        return MLErrorReport(stdlink, "out of memory");
    }
    if (source->fData != nullptr)
        std::memcpy(data, source->fData, static_cast<size_t>(count) * sizeof(float));
    else
        std::memset(data, 0, static_cast<size_t>(count) * sizeof(float));
    if (source->fDepth > 0)
        std::memcpy(dimensions, source->fDimensions,
                    static_cast<size_t>(source->fDepth) * sizeof(long));

    delete[] fData;
    delete[] fDimensions;
    fData = data;
    fDimensions = dimensions;
    fDepth = source->fDepth;
    return 0;
}

// ---------------------------------------------------------------- link I/O

// MathLink's own result, nonzero on success.
long TFunction::PutArray() { return MLPutFloatArray(stdlink, fData, fDimensions, fHeads, fDepth); }

// Innermost first, ending with the component count.
long TFunction::PutInfo() {
    MLPutFunction(stdlink, "List", static_cast<int>(fDepth));
    for (long i = fDepth - 1; i >= 0; --i) MLPutLongInteger(stdlink, fDimensions[i]);
    return 0;
}

// On failure the arrays the reader allocated stay here for the destructor.
long TFunction::GetArray() { return MLGetRealArray2(stdlink, fData, fDimensions, fDepth); }
