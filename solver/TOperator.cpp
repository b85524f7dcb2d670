#include "TOperator.h"

#include <cmath>

long TOperator::GetFractalNumber(long order, long j, float& re, float& im) const {
    if (order > 31) return 1;

    float r = 1.0f;
    float i = 0.0f;
    float e = 2.0f;
    for (long k = 1; k < order; ++k) {
        e = e + 2.0f;
        // The tangent is taken in double and only its result rounded, so every
        // build gets the same factors.
        float g = static_cast<float>(std::tan(3.141592653589793 / static_cast<double>(e)));
        if (j & 1) g = -g;
        j >>= 1;
        const float t1 = r - (i * g);
        const float t2 = (r * g) + i;
        r = t1 * 0.5f;
        i = t2 * 0.5f;
    }
    re = r;
    im = i;
    return 0;
}
