// Shape and kind tests, Copy and SwapArrayPointers of the grid function.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "TFunction.h"

namespace {

// A function filled with 0, 1, 2, ... in storage order.
std::unique_ptr<TFunction> MakeFunction(const std::vector<long>& dimensions) {
    // Dimensions go into a zeroed array of 16 longs whatever the depth, so levels past the depth
    // read as 0. The data holds the product of all dimensions.
    auto function = std::make_unique<TFunction>();
    long count = 1;
    for (long d : dimensions) count *= d;
    function->fDepth = static_cast<long>(dimensions.size());
    function->fDimensions = new long[16]();
    std::memcpy(function->fDimensions, dimensions.data(), dimensions.size() * sizeof(long));
    function->fData = new float[count];
    for (long i = 0; i < count; ++i) function->fData[i] = static_cast<float>(i);
    return function;
}

// A default TFunction holds no arrays and has depth 0, and each shape and kind test refuses it.
TEST(TFunction, ConstructedEmpty) {
    TFunction function;
    EXPECT_EQ(function.fIdentifier, 0);
    EXPECT_EQ(function.fData, nullptr);
    EXPECT_EQ(function.fDimensions, nullptr);
    EXPECT_EQ(function.fHeads, nullptr);
    EXPECT_EQ(function.fDepth, 0);
    long n = 0, n1 = 0, n2 = 0, n3 = 0;
    float* p = nullptr;
    float* q = nullptr;
    EXPECT_FALSE(function.IsFunction1D(n));
    EXPECT_FALSE(function.IsFunction2D(n1, n2));
    EXPECT_FALSE(function.IsFunction3D(n1, n2, n3));
    EXPECT_FALSE(function.IsFunctionR(p));
    EXPECT_FALSE(function.IsFunctionC(p, q));
}

// The size arguments are in-out: zero asks the test to fill in the size, and nonzero asks it to
// compare.
struct Shape2DCase {
    long n1, n2;   // arguments going in
    bool result;
    long out1, out2;  // arguments coming out
};

// One matrix of 3 rows and 5 columns: {1, 3, 5}.
TEST(TFunction, IsFunction2DTakesOrComparesInnermostFirst) {
    // {1, 3, 5} is one plane of 3 rows by 5 columns, so n1 is the innermost size 5 and n2 is 3.
    // Two zeros are filled in and matching values pass. Swapped sizes fail, and a single zero
    // beside a nonzero fails and leaves both arguments as they were.
    const Shape2DCase cases[] = {
        {0, 0, true, 5, 3},
        {5, 3, true, 5, 3},
        {3, 5, false, 3, 5},
        {5, 0, false, 5, 0},
        {0, 3, false, 0, 3},
    };
    auto function = MakeFunction({1, 3, 5});
    for (const Shape2DCase& c : cases) {
        long n1 = c.n1, n2 = c.n2;
        EXPECT_EQ(function->IsFunction2D(n1, n2), c.result) << c.n1 << "," << c.n2;
        EXPECT_EQ(n1, c.out1);
        EXPECT_EQ(n2, c.out2);
    }
    // The same grid is neither 1-D nor 3-D, and a refusal leaves the size arguments at 0.
    long n = 0, m1 = 0, m2 = 0, m3 = 0;
    EXPECT_FALSE(function->IsFunction1D(n));
    EXPECT_FALSE(function->IsFunction3D(m1, m2, m3));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(m1, 0);

    float* plane = nullptr;
    float* re = nullptr;
    float* im = nullptr;
    // One plane makes the function real: the plane pointer is set to fData, while the complex test
    // fails and leaves its pointers null.
    EXPECT_TRUE(function->IsFunctionR(plane));
    EXPECT_EQ(plane, function->fData);
    EXPECT_FALSE(function->IsFunctionC(re, im));
    EXPECT_EQ(re, nullptr);
    EXPECT_EQ(im, nullptr);
}

TEST(TFunction, IsFunction1DAnd3D) {
    // {2, 7} at depth 2 is a one-dimensional grid of 7, whatever the plane count. The first call
    // fills n, the second compares, and 6 then fails.
    auto line = MakeFunction({2, 7});
    long n = 0;
    EXPECT_TRUE(line->IsFunction1D(n));
    EXPECT_EQ(n, 7);
    EXPECT_TRUE(line->IsFunction1D(n));
    n = 6;
    EXPECT_FALSE(line->IsFunction1D(n));

    // {1, 2, 3, 4} gives sizes innermost first: 4, 3, 2. Clearing only n3 while n1 and n2 are set
    // makes the call fail, as in the 2-D cases.
    auto cube = MakeFunction({1, 2, 3, 4});
    long n1 = 0, n2 = 0, n3 = 0;
    EXPECT_TRUE(cube->IsFunction3D(n1, n2, n3));
    EXPECT_EQ(n1, 4);
    EXPECT_EQ(n2, 3);
    EXPECT_EQ(n3, 2);
    EXPECT_TRUE(cube->IsFunction3D(n1, n2, n3));
    n3 = 0;
    EXPECT_FALSE(cube->IsFunction3D(n1, n2, n3));
    long m1 = 0, m2 = 0;
    EXPECT_FALSE(cube->IsFunction2D(m1, m2));
}

// The kind tests hand out plane starts P floats apart, P the grid size.
TEST(TFunction, KindTestsHandOutPlanes) {
    // {2, 3, 5} holds two planes of P = 15, read both as complex and as two reals but not as one
    // or three reals. A refused test leaves p[2] null.
    auto complex = MakeFunction({2, 3, 5});
    float* p[8] = {};
    EXPECT_TRUE(complex->IsFunctionC(p[0], p[1]));
    EXPECT_EQ(p[0], complex->fData);
    EXPECT_EQ(p[1], complex->fData + 15);
    p[0] = p[1] = nullptr;
    EXPECT_TRUE(complex->IsFunctionR2(p[0], p[1]));
    EXPECT_EQ(p[1], complex->fData + 15);
    EXPECT_FALSE(complex->IsFunctionR(p[2]));
    EXPECT_FALSE(complex->IsFunctionR3(p[2], p[3], p[4]));
    EXPECT_EQ(p[2], nullptr);

    // {3, 2, 2} holds three planes of 4, so the third starts at fData + 8.
    auto vector3 = MakeFunction({3, 2, 2});
    EXPECT_TRUE(vector3->IsFunctionR3(p[0], p[1], p[2]));
    EXPECT_EQ(p[2], vector3->fData + 8);

    // {4, 3, 2} holds four planes of 6, accepted both as two complex components and as four reals;
    // the last plane starts at 18.
    auto spinor = MakeFunction({4, 3, 2});
    EXPECT_TRUE(spinor->IsFunctionC2(p[0], p[1], p[2], p[3]));
    EXPECT_EQ(p[3], spinor->fData + 18);
    EXPECT_TRUE(spinor->IsFunctionR4(p[0], p[1], p[2], p[3]));
    EXPECT_FALSE(spinor->IsFunctionC(p[4], p[5]));

    // {8, 10} holds eight planes of 10, forming four complex components, each plane 10 floats
    // after the one before.
    auto bispinor = MakeFunction({8, 10});
    EXPECT_TRUE(bispinor->IsFunctionC4(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]));
    for (int k = 0; k < 8; ++k) EXPECT_EQ(p[k], bispinor->fData + 10 * k) << k;
    EXPECT_FALSE(bispinor->IsFunctionC2(p[0], p[1], p[2], p[3]));
}

// Two numbers: depth 1, no grid, yet complex with one-float planes.
TEST(TFunction, FlatPairIsComplexWithoutShape) {
    // {2} has no grid level, so every shape test fails, yet the complex test still accepts it with
    // planes one float apart.
    auto pair = MakeFunction({2});
    long n = 0, n1 = 0, n2 = 0, m1 = 0, m2 = 0, m3 = 0;
    EXPECT_FALSE(pair->IsFunction1D(n));
    EXPECT_FALSE(pair->IsFunction2D(n1, n2));
    EXPECT_FALSE(pair->IsFunction3D(m1, m2, m3));
    float* re = nullptr;
    float* im = nullptr;
    EXPECT_TRUE(pair->IsFunctionC(re, im));
    EXPECT_EQ(re, pair->fData);
    EXPECT_EQ(im, pair->fData + 1);
}

TEST(TFunction, CopyIsDeepAndExact) {
    // Special values are placed so memcmp can show the copy is bit-exact where == would fail for
    // NaN.
    auto source = MakeFunction({2, 3, 5});
    source->fIdentifier = 17;
    source->fData[4] = std::numeric_limits<float>::quiet_NaN();
    source->fData[5] = -std::numeric_limits<float>::infinity();
    source->fData[6] = -0.0f;
    source->fData[7] = std::numeric_limits<float>::denorm_min();

    TFunction copy;
    copy.fIdentifier = 0;
    // Copy returns 0 on success. The destination's identifier is not taken from the source's 17,
    // and heads stay null.
    ASSERT_EQ(copy.Copy(source.get()), 0);
    EXPECT_EQ(copy.fIdentifier, 0);
    EXPECT_EQ(copy.fHeads, nullptr);
    EXPECT_EQ(copy.fDepth, 3);
    // Distinct pointers show the arrays were duplicated rather than shared.
    ASSERT_NE(copy.fData, source->fData);
    ASSERT_NE(copy.fDimensions, source->fDimensions);
    EXPECT_EQ(std::memcmp(copy.fData, source->fData, 30 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(copy.fDimensions, source->fDimensions, 3 * sizeof(long)), 0);

    // Copying over a function that already has arrays replaces them.
    auto small = MakeFunction({1, 2});
    // A second Copy replaces depth, dimensions and data with those of the smaller source.
    ASSERT_EQ(copy.Copy(small.get()), 0);
    EXPECT_EQ(copy.fDepth, 2);
    EXPECT_EQ(copy.fDimensions[0], 1);
    EXPECT_EQ(copy.fDimensions[1], 2);
    EXPECT_EQ(copy.fData[1], 1.0f);
}

TEST(TFunction, CopyOntoItselfKeepsValues) {
    auto function = MakeFunction({2, 4, 3});
    // Copying a function onto itself must leave every dimension and value as before.
    ASSERT_EQ(function->Copy(function.get()), 0);
    EXPECT_EQ(function->fDepth, 3);
    EXPECT_EQ(function->fDimensions[0], 2);
    EXPECT_EQ(function->fDimensions[1], 4);
    EXPECT_EQ(function->fDimensions[2], 3);
    for (long i = 0; i < 24; ++i) EXPECT_EQ(function->fData[i], static_cast<float>(i)) << i;
}

TEST(TFunction, SwapTwiceRestores) {
    auto a = MakeFunction({2, 3, 3});
    TFunction b;
    // b gets its own arrays from Copy, so the swap exchanges two distinct buffers.
    ASSERT_EQ(b.Copy(a.get()), 0);
    float* const aData = a->fData;
    float* const bData = b.fData;
    long* const aDimensions = a->fDimensions;
    // The swap exchanges the data pointers but leaves a's dimensions pointer where it was; a
    // second swap restores both data pointers.
    a->SwapArrayPointers(&b);
    EXPECT_EQ(a->fData, bData);
    EXPECT_EQ(b.fData, aData);
    EXPECT_EQ(a->fDimensions, aDimensions);
    a->SwapArrayPointers(&b);
    EXPECT_EQ(a->fData, aData);
    EXPECT_EQ(b.fData, bData);
}

TEST(TFunction, UpdateWindowAnswersZero) {
    auto function = MakeFunction({2, 2, 2});
    // Repeated calls all return 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(function->UpdateWindow(), 0);
}

}  // namespace
