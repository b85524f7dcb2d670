// Grid masks for the kernel tests, laid out as the driver lays them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FloatBits.h"

namespace testsupport {

// The mask the driver builds: 0 on the outermost layer (in 2D, n3 == 1, on
// the edges), 0xFF inside. With holeOneIn > 0 about one inside point in
// holeOneIn is left out at random, `random` drawn once per inside point in
// storage order.
inline std::vector<unsigned char> InteriorMask(long n1, long n2, long n3, TestRandom& random,
                                               uint32_t holeOneIn) {
    std::vector<unsigned char> mask(static_cast<size_t>(n1 * n2 * n3), 0);
    for (long z = 0; z < n3; ++z)
        for (long y = 0; y < n2; ++y)
            for (long x = 0; x < n1; ++x) {
                const bool inside = x > 0 && x < n1 - 1 && y > 0 && y < n2 - 1 &&
                                    (n3 == 1 || (z > 0 && z < n3 - 1));
                if (!inside) continue;
                const bool hole = holeOneIn > 0 && random.Next() % holeOneIn == 0;
                if (!hole) mask[static_cast<size_t>((z * n2 + y) * n1 + x)] = 0xFF;
            }
    return mask;
}

// Which optional terms of a kernel a case switches on.
struct TKernelTerms {
    bool scalar, vector, domain;
};

// Every term, each one left out, and none.
inline std::vector<TKernelTerms> KernelTermCases() {
    return {{true, true, true}, {false, true, true}, {true, false, true}, {true, true, false}, {false, false, false}};
}

// A test name for a case, e.g. "ScalarNoVectorDomain".
inline std::string KernelTermsName(const TKernelTerms& t) {
    return std::string(t.scalar ? "Scalar" : "NoScalar") + (t.vector ? "Vector" : "NoVector") +
           (t.domain ? "Domain" : "NoDomain");
}

}  // namespace testsupport
