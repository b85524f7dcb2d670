// The coefficient pairs of the step-splitting scheme.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "FloatBits.h"
#include "TOperator.h"

using testsupport::Bits;

namespace {

// GetFractalNumber reads no field, so any concrete operator will do.
class BareOperator : public TOperator {
public:
    // Both overrides only make the class concrete; the tests never call them.
    long TimeEvolution(TFunction*, float, long, long) override { return 0; }
    long PutInfo() override { return 0; }
};

// One expected coefficient c = a + i·b, the j-th pair of the given order.
struct Pair {
    long order, j;
    float a, b;
};

// Nine significant digits name each float exactly.
const Pair kTable[] = {
    {1, 0, 1.0f, 0.0f},
    {2, 0, 0.5f, 0.5f},
    {2, 1, 0.5f, -0.5f},
    {3, 0, 0.105662435f, 0.394337565f},
    {3, 1, 0.394337565f, -0.105662435f},
    {3, 2, 0.394337565f, 0.105662435f},
    {3, 3, 0.105662435f, -0.394337565f},
    {4, 0, -0.0288387686f, 0.219052196f},
    {4, 1, 0.219052196f, 0.0288387686f},
    {4, 2, 0.175285369f, 0.134501204f},
    {4, 3, 0.134501204f, -0.175285369f},
    {4, 4, 0.134501204f, 0.175285369f},
    {4, 5, 0.175285369f, -0.134501204f},
    {4, 6, 0.219052196f, -0.0288387686f},
    {4, 7, -0.0288387686f, -0.219052196f},
};

// Bits compares raw bit patterns, so every table entry must be the exact float. Orders 1 to 4 have
// 1, 2, 4 and 8 pairs, giving the 15 rows.
TEST(FractalNumber, TableOfOrdersOneToFourBitForBit) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "single-precision rounding of every operation holds on x86-64 only";
#endif
    BareOperator op;
    for (const Pair& pair : kTable) {
        // 99 is a sentinel, so a call that leaves either output unwritten fails the comparison.
        float a = 99.0f, b = 99.0f;
        ASSERT_EQ(op.GetFractalNumber(pair.order, pair.j, a, b), 0);
        EXPECT_EQ(Bits(a), Bits(pair.a)) << "order " << pair.order << " j " << pair.j << ": " << a;
        EXPECT_EQ(Bits(b), Bits(pair.b)) << "order " << pair.order << " j " << pair.j << ": " << b;
    }
}

TEST(FractalNumber, MirroredIndexGivesTheExactConjugate) {
    BareOperator op;
    for (long order = 1; order <= 15; ++order) {
        // An order has 2^(order-1) pairs. For order 3, (1 << 3) >> 1 = 4, matching the table's j
        // from 0 to 3. Order 1 gives 1.
        const long n = (1L << order) >> 1;
        for (long j = 0; j < n; ++j) {
            float a = 0, b = 0, ma = 0, mb = 0;
            op.GetFractalNumber(order, j, a, b);
            // For order 4 (n = 8), j = 1 pairs with j = 6. The table gives (0.219052196,
            // 0.0288387686) and (0.219052196, -0.0288387686).
            op.GetFractalNumber(order, n - 1 - j, ma, mb);
            ASSERT_EQ(Bits(ma), Bits(a)) << "order " << order << " j " << j;
            // Order 1's one pair is its own mirror: (1, 0), whose conjugate is 0 again.
            if (b != 0.0f) ASSERT_EQ(Bits(mb), Bits(-b)) << "order " << order << " j " << j;
            else ASSERT_EQ(mb, 0.0f) << "order " << order << " j " << j;
        }
    }
}

TEST(FractalNumber, PairsOfAnOrderSumToOne) {
    BareOperator op;
    for (long order = 1; order <= 15; ++order) {
        const long n = (1L << order) >> 1;
        // The sums are kept in double so that adding the floats adds no rounding of its own.
        double re = 0, im = 0;
        for (long j = 0; j < n; ++j) {
            float a = 0, b = 0;
            op.GetFractalNumber(order, j, a, b);
            re += a;
            im += b;
        }
#if defined(__x86_64__)
        const bool exact = order <= 5;  // x87 carries more bits and rounds elsewhere
#else
        const bool exact = false;
#endif
        if (exact) {
            EXPECT_EQ(re, 1.0) << "order " << order;
            EXPECT_EQ(im, 0.0) << "order " << order;
        } else {
            EXPECT_NEAR(re, 1.0, 1e-6) << "order " << order;
            EXPECT_EQ(im, 0.0) << "order " << order;  // conjugate pairs cancel exactly
        }
    }
}

// One step of order k agrees with the exponential through the term z^k.
TEST(FractalNumber, StepPolynomialMatchesTheExponentialToItsOrder) {
    BareOperator op;
    for (long order = 1; order <= 6; ++order) {
        const long n = (1L << order) >> 1;
        // Coefficients of prod (1 + c_j z), built up as a polynomial in z.
        std::vector<std::complex<double>> poly(1, 1.0);
        for (long j = 0; j < n; ++j) {
            float a = 0, b = 0;
            op.GetFractalNumber(order, j, a, b);
            const std::complex<double> c(a, b);
            // Multiplying by (1 + c·z) shifts each term up one power and scales it by c. For order
            // 2, c = 0.5 ± 0.5i gives 1 + (c0 + c1)z + c0·c1·z² = 1 + z + 0.5z², and 0.5 is 1/2!.
            std::vector<std::complex<double>> next(poly.size() + 1, 0.0);
            for (size_t k = 0; k < poly.size(); ++k) {
                next[k] += poly[k];
                next[k + 1] += c * poly[k];
            }
            poly.swap(next);
        }
        // The coefficient of z^k is checked against 1/k!. The 2e-6 tolerance absorbs the
        // single-precision coefficients.
        double factorial = 1;
        for (long k = 0; k <= order; ++k) {
            if (k > 0) factorial *= static_cast<double>(k);
            EXPECT_NEAR(poly[k].real(), 1.0 / factorial, 2e-6) << "order " << order << " z^" << k;
            EXPECT_NEAR(poly[k].imag(), 0.0, 2e-6) << "order " << order << " z^" << k;
        }
    }
}

TEST(FractalNumber, OrdersUpToOneGiveOneAndHighOrdersAreRefused) {
    BareOperator op;
    // Every order up to 1 gives (1, 0), even with j = 3, past the single pair of order 1.
    for (long order : {-7L, -1L, 0L, 1L}) {
        float a = 5, b = 5;
        EXPECT_EQ(op.GetFractalNumber(order, 3, a, b), 0);
        EXPECT_EQ(a, 1.0f);
        EXPECT_EQ(Bits(b), Bits(0.0f));
    }
    float a = 5, b = 6;
    // Order 32 is refused with 1 and leaves both outputs as they were. Order 31 is still accepted.
    EXPECT_EQ(op.GetFractalNumber(32, 0, a, b), 1);
    EXPECT_EQ(a, 5.0f);
    EXPECT_EQ(b, 6.0f);
    EXPECT_EQ(op.GetFractalNumber(31, 0, a, b), 0);
}

}  // namespace
