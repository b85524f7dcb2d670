// VTimeEvolution of a two-dimensional wave function that is its own vector
// potential (and in some cases its own scalar potential too), against the
// plain storage-order pass of PlainKernel2D.h.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FloatBits.h"
#include "OperatorLinkTest.h"
#include "PlainKernel2D.h"

namespace optest {

struct TOwnPotentialCase {
    long order;
    bool scalar;  // also its own scalar potential
};

const TOwnPotentialCase kOwnPotentialCases[] = {{1, false}, {2, false}, {4, false},
                                                {1, true},  {2, true},  {4, true}};

inline void PrintTo(const TOwnPotentialCase& c, std::ostream* out) {
    *out << "order " << c.order << (c.scalar ? ", vector and scalar" : ", vector");
}

inline std::string OwnPotentialCaseName(const ::testing::TestParamInfo<TOwnPotentialCase>& info) {
    return "Order" + std::to_string(info.param.order) + (info.param.scalar ? "VectorAndScalar" : "Vector");
}

class OwnPotentialEvolutionTest : public OperatorLinkTest,
                                  public ::testing::WithParamInterface<TOwnPotentialCase> {
protected:
    // make builds the operator from its scalar and vector identifiers, with
    // mass 1.1, charge 0.7 and units 0.9; spin says whether it is the Pauli one.
    void ExpectStorageOrder(const std::function<TOperator*(long scalar, long vector)>& make, bool spin) {
        const TOwnPotentialCase c = GetParam();
        // Rows of 37 points: runs of four and eight lanes straddle row ends.
        const long N1 = 37, N2 = 23, steps = 3;
        const float dt = 0.05f;
        testsupport::TestRandom random(static_cast<uint64_t>(c.order * 2 + (c.scalar ? 1 : 0)));
        std::vector<float> psi(static_cast<size_t>(2 * N1 * N2));
        for (float& v : psi) v = random.Uniform(-1.0f, 1.0f);
        const testsupport::TPlainTerms2D terms = {1.1f, 0.7f, 0.9f, c.scalar, true, spin};
        const std::vector<float> expect =
            testsupport::PlainOwnPotentialEvolution(terms, psi, N1, N2, dt, c.order, steps);

        testsupport::ForEveryLaneChoice([&](const char* lanes) {
            // Two identical calls, on arrays wherever the heap puts them.
            for (int call = 0; call < 2; ++call) {
                SCOPED_TRACE(::testing::Message() << lanes << ", call " << call);
                const long f = AddFunction({2, N2, N1}, psi);
                const long op = AddOperator(make(c.scalar ? f : 0, f));
                EXPECT_EQ(Evolve(op, f, dt, c.order, steps).text(), "Null");
                testsupport::ExpectSamePlanes(expect, Values(f));
            }
        });
    }
};

}  // namespace optest
