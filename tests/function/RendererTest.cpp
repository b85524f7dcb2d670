// The image renderers through an in-process link: their values bit for bit,
// their array shapes and their failure texts.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "FunctionHarness.h"

namespace {

using Strings = std::vector<std::string>;

// Edge inputs shared by the value tables and by ManyPoints; non-finite channels are expected as 0
// throughout.
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kDenormMin = std::numeric_limits<float>::denorm_min();

// One input point and the channel values expected for it. The real renderers ignore im, and the
// bit-for-bit test rewrites expected for each renderer.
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
        // n is the column count of the single row; the harness takes dimensions as long.
        const long n = static_cast<long>(points.size());
        // A complex function is stored as two planes, all real parts first and then all imaginary
        // parts, each n floats long; a real function has only the first plane.
        std::vector<float> values(points.size() * (complex ? 2 : 1));
        for (size_t p = 0; p < points.size(); ++p) {
            values[p] = points[p].re;
            if (complex) values[points.size() + p] = points[p].im;
        }
        // Dimensions run outermost first: the component count (2 for complex, 1 for real), then a
        // grid of 1 row by n columns, matching the planes laid out above.
        const long id = Register({complex ? 2L : 1L, 1, n}, values);

        CallOutcome outcome = CallWithId(handler, id);
        // ASSERT stops the test here when the renderer sent messages, because no array follows to
        // read.
        ASSERT_EQ(outcome.messages, Strings{});
        RealArray array = ReadRealArray();
        // Only the modulus renderer passes a null head, since its result is a plain 1×n grid of
        // reals. The others add a third level of channels under the given head, e.g. {1, n, 3}
        // with heads List, List, RGBColor.
        if (head == nullptr) {
            EXPECT_EQ(array.dimensions, (std::vector<long>{1, n}));
        } else {
            EXPECT_EQ(array.dimensions, (std::vector<long>{1, n, static_cast<long>(channels)}));
            EXPECT_EQ(array.heads, (Strings{"List", "List", head}));
        }
        // Checked with ASSERT so the loop below never indexes past the array.
        ASSERT_EQ(array.values.size(), points.size() * channels);
#if defined(__x86_64__)
        // Bits are compared so that -0 against 0 and differing NaNs count as mismatches. Only the
        // first ten mismatches are reported, but all are counted for the final check. Outside
        // x86-64 only the shapes above are checked.
        int mismatches = 0;
        for (size_t p = 0; p < points.size(); ++p)
            for (size_t k = 0; k < channels; ++k)
                if (Bits(array.values[p * channels + k]) != Bits(points[p].expected[k]) && ++mismatches <= 10)
                    ADD_FAILURE() << "point " << p << " (" << points[p].re << ", " << points[p].im
                                  << ") channel " << k << ": " << array.values[p * channels + k]
                                  << " instead of " << points[p].expected[k];
        EXPECT_EQ(mismatches, 0);
#endif
    }

    // Registers a function of the given shape filled with ones and renders it, for tests that care
    // only about the outcome for a shape. An empty dimension list gives one value.
    CallOutcome Render(void (*handler)(), const std::vector<long>& dimensions) {
        long count = 1;
        for (long d : dimensions) count *= d;
        return CallWithId(handler, Register(dimensions, std::vector<float>(count, 1.0f)));
    }
};

// Non-finite moduli, whether from overflow past the float range or from NaN and infinite inputs,
// come out as 0.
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

// The squared modulus goes through atan. 3e38 squared overflows to infinity, whose atan still
// gives the finite 0.99999994, while NaN gives 0.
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

// Only strictly negative values give 1. -0.0 is not less than 0, and any comparison with NaN is
// false, so both give 0.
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

// t stays below 1 up to x = 1 (0.99999994), so only red carries t; from the next float up, the
// other channels carry t - 1. Negative x swaps red and blue. For NaN, t is NaN and the first
// branch is skipped, so red is 1 and the NaN channels become 0, giving {1, 0, 0}.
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

#if defined(__x86_64__)
// The formulas once more, written plainly, to hold the renderers to over
// many points: every rounding step is visible here.
namespace reference {

// Multiplies in double and rounds once to float, so the result is the float nearest the double
// product.
float Product(double value, float constant) { return static_cast<float>(value * static_cast<double>(constant)); }
// Maps NaN and both infinities to 0, the value the tables expect for non-finite channels.
float Finite(float value) { return std::isfinite(value) ? value : 0.0f; }

std::vector<float> Abs(float re, float im) {
    // hypot in double cannot overflow for float inputs; only the cast back to float can. For
    // example, 3e38 on both axes becomes infinity and then 0.
    return {Finite(static_cast<float>(std::hypot(static_cast<double>(re), static_cast<double>(im))))};
}

std::vector<float> Gray(float re, float im) {
    // The square and the sum are each held in float, so they can overflow to infinity, which atan
    // still maps to a finite value.
    const float square = re * re;
    const float s = square + im * im;
    return {Finite(Product(std::atan(static_cast<double>(s)), 0.63661975f))};
}

std::vector<float> RedBlue(float x) {
    // The per-case table shows t rounding to 0.99999994 at x = 1 and t - 1 reaching 0.9999999 at
    // infinite x.
    const float t = Product(std::atan(static_cast<double>(std::fabs(x))), 1.2732395f);
    float c[3] = {1.0f, t - 1.0f, t - 1.0f};
    // Below 1 only the first channel carries t. The comparison is false for NaN, so a NaN t keeps
    // the other branch.
    if (1.0f > t) c[0] = t, c[1] = 0.0f, c[2] = 0.0f;
    // A negative input moves the value from the red channel to the blue one; -0.0 is not negative
    // and is not swapped.
    if (0.0f > x) std::swap(c[0], c[2]);
    return {Finite(c[0]), Finite(c[1]), Finite(c[2])};
}

std::vector<float> Color(float re, float im) {
    // The modulus is computed in double and rounded to float. L is its brightness, and phi is the
    // signed hue derived from atan2.
    const float r = static_cast<float>(std::hypot(static_cast<double>(re), static_cast<double>(im)));
    const float L = Product(std::atan(static_cast<double>(r)), 1.2732395f);
    const float phi = Product(std::atan2(static_cast<double>(im), static_cast<double>(re)), 0.95492965f);
    const float h = std::fabs(phi);
    float c[3];
    // |phi| picks one of three bands: red with rising green, then falling red with full green,
    // then green with rising blue. For example, (-1, 0) lands at h = 3, giving {0, 1, 1}.
    if (1.0f > h) {
        c[0] = 1.0f, c[1] = h, c[2] = 0.0f;
    } else if (2.0f > h) {
        c[0] = 2.0f - h, c[1] = 1.0f, c[2] = 0.0f;
    } else {
        c[0] = 0.0f, c[1] = 1.0f, c[2] = h - 2.0f;
    }
    // A negative angle swaps green and blue, so (0, -1) mirrors (0, 1) as {0.5, 0, 1} times L.
    if (0.0f > phi) std::swap(c[1], c[2]);
    // At L >= 1 each channel maps to channel·Lp + w, so 1 stays 1 and 0 becomes w = 1 - Lp, which
    // nears 1 as L nears 2.
    const float Lp = 2.0f - L;
    const float w = 1.0f - Lp;
    for (float& channel : c) {
        // The test sits inside the loop, but L is the same for every channel. A NaN L fails it,
        // and the NaN results are zeroed at the end.
        if (1.0f > L) {
            channel = channel * L;
        } else {
            const float scaled = channel * Lp;
            channel = scaled + w;
        }
    }
    return {Finite(c[0]), Finite(c[1]), Finite(c[2])};
}

}  // namespace reference

// Special values of every magnitude crossed with each other, then random
// points over many decades.
std::vector<Point> ManyPoints() {
    // 19 specials crossed with each other under all four sign pairs give 1444 points, -0.0 among
    // them.
    const float specials[] = {0.0f, -0.0f, kDenormMin, 1e-30f, 1e-3f, 0.1f, 0.5f, 0.75f, 1.0f,
                              1.5f, 2.0f, 3.0f, 10.0f, 1e10f, 1e19f, 1e30f, 3e38f, kInf, kNaN};
    std::vector<Point> points;
    for (float a : specials)
        for (float b : specials)
            for (float sa : {1.0f, -1.0f})
                for (float sb : {1.0f, -1.0f}) points.push_back({sa * a, sb * b, {}});
    // A linear congruential generator with a fixed seed, so every run sees the same 4000 points.
    uint32_t state = 12345;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int i = 0; i < 4000; ++i) {
        // Each coordinate is a 24-bit fraction in [-0.5, 0.5), scaled by a power of two taken from
        // the top five bits of another draw.
        const float re = std::ldexp(static_cast<float>(next() >> 8) / 16777216.0f - 0.5f, (next() >> 27) - 8);
        const float im = std::ldexp(static_cast<float>(next() >> 8) / 16777216.0f - 0.5f, (next() >> 27) - 8);
        points.push_back({re, im, {}});
    }
    return points;
}
#endif

TEST_F(Renderers, AgreeWithPlainFormulasBitForBit) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "bit patterns are those of x86-64 single-precision arithmetic";
#else
    // The same 5444 points serve every renderer; only their expected channels change per case.
    std::vector<Point> points = ManyPoints();
    struct Case {
        void (*handler)();
        bool complex;
        const char* head;
        size_t channels;
        std::vector<float> (*formula)(float, float);
    };
    const Case cases[] = {
        {VGetAbsArray, true, nullptr, 1, reference::Abs},
        {VGetGrayArray, true, "GrayLevel", 1, reference::Gray},
        {VGetColorArray, true, "RGBColor", 3, reference::Color},
        {VGetRedBlueArray, false, "RGBColor", 3, [](float x, float) { return reference::RedBlue(x); }},
        {VGetBlackWhiteArray, false, "GrayLevel", 1,
         [](float x, float) { return std::vector<float>{0.0f > x ? 1.0f : 0.0f}; }},
    };
    for (const Case& c : cases) {
        // Expected values are rewritten in place before each renderer runs.
        for (Point& point : points) point.expected = c.formula(point.re, point.im);
        ExpectRow(c.handler, c.complex, c.head, c.channels, points);
    }
#endif
}

// Two rows of three: point (y, x) comes from element y·3 + x of each plane.
TEST_F(Renderers, RowsFollowStorageOrder) {
    // Two planes of six. The real plane holds 0 to 5 and the imaginary plane stays 0, so each
    // modulus equals its value and shows which element fed which point.
    std::vector<float> values(12, 0.0f);
    for (int p = 0; p < 6; ++p) values[p] = static_cast<float>(p);  // real plane; imaginary 0
    // {2, 2, 3} means two planes, 2 rows and 3 columns; the modulus result drops the plane level.
    const long complexId = Register({2, 2, 3}, values);
    CallWithId(VGetAbsArray, complexId);
    RealArray moduli = ReadRealArray();
    EXPECT_EQ(moduli.dimensions, (std::vector<long>{2, 3}));
    EXPECT_EQ(moduli.values, (std::vector<float>{0, 1, 2, 3, 4, 5}));

    // A real 2×3 grid whose first and last elements are negative, so only those points become 1 in
    // black and white.
    const long realId = Register({1, 2, 3}, {-1, 1, 1, 1, 1, -1});
    CallWithId(VGetBlackWhiteArray, realId);
    RealArray gray = ReadRealArray();
    EXPECT_EQ(gray.dimensions, (std::vector<long>{2, 3, 1}));
    EXPECT_EQ(gray.values, (std::vector<float>{1, 0, 0, 0, 0, 1}));

    // The remaining renderers are only checked to keep two rows.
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
    // Shape is checked before kind: a complex one-dimensional function still gets the shape text.
    // A two-dimensional function that is neither complex nor real gets the kind text of each
    // renderer.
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
                // The depth is streamed into the failure message to tell the cases apart.
                EXPECT_EQ(outcome.messages, Strings{c.complexText}) << c.dimensions.size();
                EXPECT_TRUE(outcome.failed());
            } else {
                EXPECT_EQ(outcome.messages, Strings{});
                // The array sent on success is read off, so the next call starts on a clear link.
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
        // Built by hand instead of through Register, which would allocate and fill every value.
        // The dimensions {1, n2, n1} describe a real grid with a single float behind it.
        TFunction* function = new TFunction;
        function->fDepth = 3;
        function->fDimensions = new long[3]{1, n2, n1};
        function->fData = new float[1]{0};
        const long id = gFunctionList->Insert(function);
        CallOutcome outcome = CallWithId(handler, id);
        // Both real renderers, with 3 channels and with 1, must answer with the memory text.
        EXPECT_EQ(outcome.messages, Strings{"out of memory"});
        EXPECT_TRUE(outcome.failed());
    }
}

}  // namespace
