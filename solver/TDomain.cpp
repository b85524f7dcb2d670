/*
 * Builds the byte mask that marks where the kernels update points: 0xFF where a point is inside, 0
 * elsewhere. A point is inside only when it is off the outermost layer of the grid and its domain
 * value is positive. TDomain owns the mask and frees it on destruction or when a later Init
 * replaces it. maskOut aliases that storage, so it stays valid only until then. The Clear methods
 * need a prior Init and n no larger than that mask; they zero both parts of complex planes at
 * points outside.
 */
#include "TDomain.h"

#include <cstddef>
#include <new>

#include "MathLinkUtilities.h"
#include "MathStubs.h"

namespace {

const unsigned char kInside = 0xFF;

// A domain value lets its point in only when it is positive: NaN, both zeros
// and negative values keep it out.
bool Passes(const float*& domain) {
    if (domain == nullptr) return true;
    const float v = *domain++;
    return v > 0.0f;
}

// A negative count yields null, which the callers report as out of memory. A count of 0 gives a
// valid empty array.
unsigned char* AllocateMask(long count) {
    if (count < 0) return nullptr;
    return new (std::nothrow) unsigned char[static_cast<std::size_t>(count)];
}

}  // namespace

TDomain::TDomain() : mask(nullptr) {}

TDomain::~TDomain() { delete[] mask; }

long TDomain::InitPlain2D(unsigned char*& maskOut, const float* domain, long n1, long n2) {
    unsigned char* bytes = AllocateMask(n1 * n2);
    // On failure the old mask is kept, and the error comes from MLErrorReport.
    if (bytes == nullptr) return MLErrorReport(stdlink, "out of memory");
    delete[] mask;
    mask = bytes;
    maskOut = bytes;

    unsigned char* byte = bytes;
    for (long y = 0; y < n2; ++y) {
        // Points on the outermost layer stay out, so every inside point has a neighbour on both
        // sides in each direction. Example: with n1 4, only x 1 and 2 can be inside.
        const bool innerY = 0 < y && y < n2 - 1;
        for (long x = 0; x < n1; ++x) {
            // Read the value even on the outermost layer, so that the k-th
            // value always belongs to the k-th byte.
            const bool passes = Passes(domain);
            *byte++ = (passes && innerY && 0 < x && x < n1 - 1) ? kInside : 0;
        }
    }
    return 0;
}

long TDomain::InitPlain3D(unsigned char*& maskOut, const float* domain, long n1, long n2, long n3) {
    unsigned char* bytes = AllocateMask(n1 * n2 * n3);
    if (bytes == nullptr) return MLErrorReport(stdlink, "out of memory");
    delete[] mask;
    mask = bytes;
    maskOut = bytes;

    unsigned char* byte = bytes;
    for (long z = 0; z < n3; ++z) {
        const bool innerZ = 0 < z && z < n3 - 1;
        for (long y = 0; y < n2; ++y) {
            // innerYZ already includes innerZ, so each inner loop tests only x against its bounds.
            const bool innerYZ = innerZ && 0 < y && y < n2 - 1;
            for (long x = 0; x < n1; ++x) {
                const bool passes = Passes(domain);
                *byte++ = (passes && innerYZ && 0 < x && x < n1 - 1) ? kInside : 0;
            }
        }
    }
    return 0;
}

// Zeroes the real and imaginary plane together at every point whose mask byte is 0, leaving inside
// points untouched.
void TDomain::ClearC(float* p0, float* p1, long n) const {
    for (long i = 0; i < n; ++i) {
        if (mask[i] == 0) {
            p0[i] = 0.0f;
            p1[i] = 0.0f;
        }
    }
}

// Applies the same masking to two complex components, and ClearC4 below to four.
void TDomain::ClearC2(float* p0, float* p1, float* p2, float* p3, long n) const {
    ClearC(p0, p1, n);
    ClearC(p2, p3, n);
}

void TDomain::ClearC4(float* p0, float* p1, float* p2, float* p3,
                      float* p4, float* p5, float* p6, float* p7, long n) const {
    ClearC2(p0, p1, p2, p3, n);
    ClearC2(p4, p5, p6, p7, n);
}
