// Complex arithmetic in single precision, every operation rounded to float in
// the order written: the plain Crank-Nicolson transcriptions that the 1D
// operator is compared with (in its test and its benchmark) use it.
#pragma once

#include <cmath>

namespace testsupport {

struct Cx {
    float re, im;
};

inline Cx Add(Cx z, Cx w) { return {z.re + w.re, z.im + w.im}; }
inline Cx Sub(Cx z, Cx w) { return {z.re - w.re, z.im - w.im}; }
inline Cx Mul(Cx z, Cx w) { return {(z.re * w.re) - (z.im * w.im), (z.im * w.re) + (z.re * w.im)}; }
inline Cx Times(float k, Cx z) { return Mul(z, Cx{k, 0.0f}); }
// Smith's division, scaled by the larger part of the divisor.
inline Cx Div(Cx z, Cx w) {
    const float c = w.re, d = w.im;
    if (std::fabs(d) > std::fabs(c)) {
        const float r = c / d, s = d + (c * r);
        return {((z.re * r) + z.im) / s, ((z.im * r) - z.re) / s};
    }
    const float r = d / c, s = c + (d * r);
    return {(z.re + (z.im * r)) / s, (z.im - (z.re * r)) / s};
}

}  // namespace testsupport
