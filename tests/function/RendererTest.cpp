// The image renderers through an in-process link: their values bit for bit,
// their array shapes and their failure texts.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "FunctionHarness.h"

namespace {

using Strings = std::vector<std::string>;

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kDenormMin = std::numeric_limits<float>::denorm_min();

struct Point {
    float re, im;
    std::vector<float> expected;  // the point's channels
};

class Renderers : public FunctionLinkTest {
protected:
    // Renders the points as one row of a complex (or, for real renderers, a
    // real) function and compares every channel bit for bit.
    void ExpectRow(void (*handler)(), bool complex, const char* head, size_t channels,
                   const std::vector<Point>& points) {
        const long n = static_cast<long>(points.size());
        std::vector<float> values(points.size() * (complex ? 2 : 1));
        for (size_t p = 0; p < points.size(); ++p) {
            values[p] = points[p].re;
            if (complex) values[points.size() + p] = points[p].im;
        }
        const long id = Register({complex ? 2L : 1L, 1, n}, values);

        CallOutcome outcome = CallWithId(handler, id);
        ASSERT_EQ(outcome.messages, Strings{});
        RealArray array = ReadRealArray();
        if (head == nullptr) {
            EXPECT_EQ(array.dimensions, (std::vector<long>{1, n}));
        } else {
            EXPECT_EQ(array.dimensions, (std::vector<long>{1, n, static_cast<long>(channels)}));
            EXPECT_EQ(array.heads, (Strings{"List", "List", head}));
        }
        ASSERT_EQ(array.values.size(), points.size() * channels);
#if defined(__x86_64__)
        for (size_t p = 0; p < points.size(); ++p)
            for (size_t k = 0; k < channels; ++k)
                EXPECT_EQ(Bits(array.values[p * channels + k]), Bits(points[p].expected[k]))
                    << "point " << p << " (" << points[p].re << ", " << points[p].im << ") channel "
                    << k << ": " << array.values[p * channels + k];
#endif
    }

    CallOutcome Render(void (*handler)(), const std::vector<long>& dimensions) {
        long count = 1;
        for (long d : dimensions) count *= d;
        return CallWithId(handler, Register(dimensions, std::vector<float>(count, 1.0f)));
    }
};

TEST_F(Renderers, AbsValues) {
    ExpectRow(VGetAbsArray, true, nullptr, 1,
              {{3, 4, {5}},
               {-1, 0, {1}},
               {3e38f, 3e38f, {0}},  // modulus beyond the single range
               {kNaN, 1, {0}},
               {1, kNaN, {0}},
               {kInf, 0, {0}},
               {0, -kInf, {0}}});
}

TEST_F(Renderers, GrayValues) {
    ExpectRow(VGetGrayArray, true, "GrayLevel", 1,
              {{0, 0, {0}},
               {1, 0, {0.49999997f}},
               {0, -1, {0.49999997f}},
               {3, 4, {0.97454876f}},
               {3e38f, 3e38f, {0.99999994f}},
               {kNaN, 0, {0}},
               {0, kNaN, {0}}});
}

TEST_F(Renderers, BlackWhiteValues) {
    ExpectRow(VGetBlackWhiteArray, false, "GrayLevel", 1,
              {{-1, 0, {1}},
               {-kInf, 0, {1}},
               {-kDenormMin, 0, {1}},
               {-0.0f, 0, {0}},
               {0, 0, {0}},
               {kDenormMin, 0, {0}},
               {5, 0, {0}},
               {kInf, 0, {0}},
               {kNaN, 0, {0}}});
}

TEST_F(Renderers, RedBlueValues) {
    ExpectRow(VGetRedBlueArray, false, "RGBColor", 3,
              {{0, 0, {0, 0, 0}},
               {-0.0f, 0, {0, 0, 0}},
               {0.5f, 0, {0.5903345f, 0, 0}},
               {-0.5f, 0, {0, 0, 0.5903345f}},
               {1, 0, {0.99999994f, 0, 0}},
               {std::nextafter(1.0f, 2.0f), 0, {1, 0, 0}},
               {2, 0, {1, 0.40966547f, 0.40966547f}},
               {-2, 0, {0.40966547f, 0.40966547f, 1}},
               {kInf, 0, {1, 0.9999999f, 0.9999999f}},
               {-kInf, 0, {0.9999999f, 0.9999999f, 1}},
               {kNaN, 0, {1, 0, 0}}});
}

TEST_F(Renderers, ColorValues) {
    ExpectRow(VGetColorArray, true, "RGBColor", 3,
              {{0, 0, {0, 0, 0}},
               {1, 0, {0.99999994f, 0, 0}},
               {0, 1, {0.49999997f, 0.99999994f, 0}},
               {-1, 0, {0, 0.99999994f, 0.99999994f}},
               {0, -1, {0.49999997f, 0, 0.99999994f}},
               {0.5f, 0, {0.5903345f, 0, 0}},
               {1, 1, {1, 0.8040867f, 0.21634686f}},
               {1, -1, {1, 0.21634686f, 0.8040867f}},
               {3, 4, {1, 0.97122294f, 0.7486681f}},
               {1e30f, 0, {1, 0.9999999f, 0.9999999f}},
               {kInf, 0, {1, 0.9999999f, 0.9999999f}},
               {kNaN, 1, {0, 0, 0}},
               {1, kNaN, {0, 0, 0}}});
}

// Two rows of three: point (y, x) comes from element y·3 + x of each plane.
TEST_F(Renderers, RowsFollowStorageOrder) {
    std::vector<float> values(12, 0.0f);
    for (int p = 0; p < 6; ++p) values[p] = static_cast<float>(p);  // real plane; imaginary 0
    const long complexId = Register({2, 2, 3}, values);
    CallWithId(VGetAbsArray, complexId);
    RealArray moduli = ReadRealArray();
    EXPECT_EQ(moduli.dimensions, (std::vector<long>{2, 3}));
    EXPECT_EQ(moduli.values, (std::vector<float>{0, 1, 2, 3, 4, 5}));

    const long realId = Register({1, 2, 3}, {-1, 1, 1, 1, 1, -1});
    CallWithId(VGetBlackWhiteArray, realId);
    RealArray gray = ReadRealArray();
    EXPECT_EQ(gray.dimensions, (std::vector<long>{2, 3, 1}));
    EXPECT_EQ(gray.values, (std::vector<float>{1, 0, 0, 0, 0, 1}));

    for (void (*handler)() : {VGetColorArray, VGetGrayArray}) {
        CallWithId(handler, complexId);
        EXPECT_EQ(ReadRealArray().dimensions[0], 2);
    }
    CallWithId(VGetRedBlueArray, realId);
    EXPECT_EQ(ReadRealArray().dimensions, (std::vector<long>{2, 3, 3}));
}

TEST_F(Renderers, FailureTextsInOrder) {
    const char* const notTwoD = "two-dimensional function expected";
    const char* const notComplex = "complex function expected";
    const char* const notReal = "real function expected";
    struct Case {
        std::vector<long> dimensions;
        const char* complexText;  // of PutAbs, PutGray, PutColor
        const char* realText;     // of PutRedBlue, PutBlackWhite
    };
    const Case cases[] = {
        {{2, 4}, notTwoD, notTwoD},           // one-dimensional complex: shape first
        {{1, 4}, notTwoD, notTwoD},
        {{2, 2, 2, 2}, notTwoD, notTwoD},     // three-dimensional
        {{2}, notTwoD, notTwoD},              // a flat pair
        {{1, 2, 2}, notComplex, nullptr},     // real
        {{2, 2, 2}, nullptr, notReal},        // complex, or a real two-vector
        {{3, 2, 2}, notComplex, notReal},
        {{4, 2, 2}, notComplex, notReal},
    };
    for (const Case& c : cases) {
        for (void (*handler)() : {VGetAbsArray, VGetGrayArray, VGetColorArray}) {
            CallOutcome outcome = Render(handler, c.dimensions);
            if (c.complexText != nullptr) {
                EXPECT_EQ(outcome.messages, Strings{c.complexText}) << c.dimensions.size();
                EXPECT_TRUE(outcome.failed());
            } else {
                EXPECT_EQ(outcome.messages, Strings{});
                ReadRealArray();
            }
        }
        for (void (*handler)() : {VGetRedBlueArray, VGetBlackWhiteArray}) {
            CallOutcome outcome = Render(handler, c.dimensions);
            if (c.realText != nullptr) {
                EXPECT_EQ(outcome.messages, Strings{c.realText}) << c.dimensions.size();
                EXPECT_TRUE(outcome.failed());
            } else {
                EXPECT_EQ(outcome.messages, Strings{});
                ReadRealArray();
            }
        }
    }
}

// An output buffer whose byte size overflows the platform's size type is
// refused before anything is allocated or read. The function's own data is a
// single float: the dimensions are never backed by values.
TEST_F(Renderers, OversizedBufferIsOutOfMemory) {
    const bool wide = sizeof(std::size_t) == 8;
    // N·c·4 bytes with N = 2^62 on 64 bits and 2^30 on 32 bits: too large for
    // one channel already.
    const long n = wide ? static_cast<long>(1UL << 31) : (1L << 15);
    const long n1 = n, n2 = n;
    for (void (*handler)() : {VGetRedBlueArray, VGetBlackWhiteArray}) {
        TFunction* function = new TFunction;
        function->fDepth = 3;
        function->fDimensions = new long[3]{1, n2, n1};
        function->fData = new float[1]{0};
        const long id = gFunctionList->Insert(function);
        CallOutcome outcome = CallWithId(handler, id);
        EXPECT_EQ(outcome.messages, Strings{"out of memory"});
        EXPECT_TRUE(outcome.failed());
    }
}

}  // namespace
