// Image renderers of a two-dimensional grid function.
//
// Every renderer follows one skeleton: shape test, kind test, one output
// buffer, the memory-reserve test, one pass over the points and one array
// write. Only the per-point formula differs.
//
// Precision: atan, atan2 and hypot are taken in double on widened singles; a
// constant that multiplies such a result is widened, the product rounded once
// to single. Everything else is single precision, one rounding per operation
// (the build disables contraction). Comparisons are written constant > value
// so that a NaN takes the last branch.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

#include "MathLinkUtilities.h"
#include "MathStubs.h"
#include "TFunction.h"

namespace {

const float kTwoOverPi = 0.63661975f;
const float kFourOverPi = 1.2732395f;
const float kThreeOverPi = 0.95492965f;

const char* gGrayHeads[] = {"List", "List", "GrayLevel"};
const char* gColorHeads[] = {"List", "List", "RGBColor"};

enum class Kind { kComplex, kReal };

inline float Widened(double value, float constant) {
    return static_cast<float>(value * static_cast<double>(constant));
}

inline void Swap(float& a, float& b) {
    float t = a;
    a = b;
    b = t;
}

// Output buffer of n1·n2 points of `channels` floats, or null when its byte
// size does not fit the platform's size type.
float* NewBuffer(long n1, long n2, long channels) {
    const std::size_t limit = SIZE_MAX / sizeof(float);
    const std::size_t u1 = static_cast<std::size_t>(n1);
    const std::size_t u2 = static_cast<std::size_t>(n2);
    const std::size_t uc = static_cast<std::size_t>(channels);
    if (u1 == 0 || u2 == 0 || u2 > limit / u1 || u1 * u2 > limit / uc) return nullptr;
    return new (std::nothrow) float[u1 * u2 * uc];
}

// Shade(a, b, out) writes the channels of one point: a and b are the real and
// imaginary parts, or a is the real value and b is 0. The array goes out as
// {N2, N1, c} with the given heads, or as {N2, N1} when the depth is 2.
template <long kChannels, Kind kKind, class Shade>
long Render(const TFunction& f, const char** heads, long depth, Shade shade) {
    long dimensions[3] = {0, 0, kChannels};
    if (!f.IsFunction2D(dimensions[1], dimensions[0]))
        return MLErrorReport(stdlink, "two-dimensional function expected");

    float* re = nullptr;
    float* im = nullptr;
    const bool kindMatches = kKind == Kind::kComplex ? f.IsFunctionC(re, im) : f.IsFunctionR(re);
    if (!kindMatches)
        return MLErrorReport(stdlink, kKind == Kind::kComplex ? "complex function expected"
                                                              : "real function expected");

    float* buffer = NewBuffer(dimensions[1], dimensions[0], kChannels);
    if (buffer == nullptr) return MLErrorReport(stdlink, "out of memory");
    if (MLCheckMemoryReserve(stdlink) != 0) {
        delete[] buffer;
        return 1;
    }

    const long n = dimensions[0] * dimensions[1];
    float* out = buffer;
    for (long p = 0; p < n; ++p, out += kChannels) {
        shade(re[p], kKind == Kind::kComplex ? im[p] : 0.0f, out);
        for (long k = 0; k < kChannels; ++k)
            if (!std::isfinite(out[k])) out[k] = 0.0f;
    }

    MLPutFloatArray(stdlink, buffer, dimensions, heads, depth);
    delete[] buffer;
    return 0;
}

}  // namespace

long TFunction::PutAbs() {
    return Render<1, Kind::kComplex>(*this, fHeads, 2, [](float re, float im, float* out) {
        out[0] = static_cast<float>(std::hypot(static_cast<double>(re), static_cast<double>(im)));
    });
}

long TFunction::PutGray() {
    return Render<1, Kind::kComplex>(*this, gGrayHeads, 3, [](float re, float im, float* out) {
        const float s = re * re + im * im;
        out[0] = Widened(std::atan(static_cast<double>(s)), kTwoOverPi);
    });
}

long TFunction::PutBlackWhite() {
    return Render<1, Kind::kReal>(*this, gGrayHeads, 3, [](float x, float, float* out) {
        out[0] = 0.0f > x ? 1.0f : 0.0f;
    });
}

long TFunction::PutRedBlue() {
    return Render<3, Kind::kReal>(*this, gColorHeads, 3, [](float x, float, float* out) {
        const float t = Widened(std::atan(static_cast<double>(std::fabs(x))), kFourOverPi);
        float red = 1.0f, green = t - 1.0f, blue = t - 1.0f;
        if (1.0f > t) red = t, green = 0.0f, blue = 0.0f;
        if (0.0f > x) Swap(red, blue);
        out[0] = red;
        out[1] = green;
        out[2] = blue;
    });
}

long TFunction::PutColor() {
    return Render<3, Kind::kComplex>(*this, gColorHeads, 3, [](float re, float im, float* out) {
        const float r = static_cast<float>(std::hypot(static_cast<double>(re), static_cast<double>(im)));
        const float L = Widened(std::atan(static_cast<double>(r)), kFourOverPi);
        const float phi = Widened(std::atan2(static_cast<double>(im), static_cast<double>(re)), kThreeOverPi);
        const float h = std::fabs(phi);

        float red, green, blue;
        if (1.0f > h) {
            red = 1.0f, green = h, blue = 0.0f;
        } else if (2.0f > h) {
            red = 2.0f - h, green = 1.0f, blue = 0.0f;
        } else {
            red = 0.0f, green = 1.0f, blue = h - 2.0f;
        }
        if (0.0f > phi) Swap(green, blue);

        if (1.0f > L) {
            red = red * L, green = green * L, blue = blue * L;
        } else {
            const float Lp = 2.0f - L;
            const float w = 1.0f - Lp;
            red = red * Lp + w, green = green * Lp + w, blue = blue * Lp + w;
        }
        out[0] = red;
        out[1] = green;
        out[2] = blue;
    });
}
