// The domain mask: which points are inside, and zeroing outside them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "FloatBits.h"
#include "TDomain.h"

using testsupport::Bits;
using testsupport::FromBits;

namespace {

// The n mask bytes are copied into ints so that gtest prints numbers and so they compare directly
// with 0xFF as 255.
std::vector<int> MaskOf(const unsigned char* mask, long n) { return std::vector<int>(mask, mask + n); }

TEST(Domain, PlainTwoDimensionalMaskLeavesOutTheOutermostLayer) {
    TDomain domain;
    EXPECT_EQ(domain.mask, nullptr);
    unsigned char* mask = nullptr;
    // A return of 0 is taken as success. The mask pointer is filled in through the argument and is
    // the same buffer as domain.mask.
    ASSERT_EQ(domain.InitPlain2D(mask, nullptr, 4, 4), 0);
    EXPECT_EQ(mask, domain.mask);
    // On a 4 by 4 grid, only points with both x and y in 1..2 are inside. That is p = 5, 6, 9 and
    // 10 with p = y*4 + x.
    EXPECT_EQ(MaskOf(mask, 16), (std::vector<int>{0, 0, 0, 0,  0, 0xFF, 0xFF, 0,  0, 0xFF, 0xFF, 0,  0, 0, 0, 0}));
}

TEST(Domain, ThreeDimensionalMaskOfFiveByFourByThree) {
    TDomain domain;
    unsigned char* mask = nullptr;
    ASSERT_EQ(domain.InitPlain3D(mask, nullptr, 5, 4, 3), 0);
    std::vector<long> inside;
    for (long p = 0; p < 60; ++p) {
        if (mask[p] != 0) {
            // Inside points are marked 0xFF, never some other nonzero byte.
            EXPECT_EQ(mask[p], 0xFF);
            inside.push_back(p);
        }
    }
    // z = 1; y = 1, 2; x = 1, 2, 3: p = (z*4 + y)*5 + x.
    EXPECT_EQ(inside, (std::vector<long>{26, 27, 28, 31, 32, 33}));
}

TEST(Domain, ThinGridsHaveNoInsidePoint) {
    // Every size has some dimension below 3, so no point has a neighbour on both sides in every
    // direction.
    const long sizes[][3] = {{1, 5, 5}, {5, 2, 5}, {5, 5, 2}, {2, 2, 2}, {1, 1, 1}};
    for (const auto& s : sizes) {
        TDomain d2, d3;
        unsigned char* mask = nullptr;
        ASSERT_EQ(d2.InitPlain2D(mask, nullptr, s[0], s[1]), 0);
        // When both of the first two sizes are at least 3, the 2D grid does have inside points.
        // The rest of that entry is skipped.
        if (s[0] >= 3 && s[1] >= 3) continue;
        for (long p = 0; p < s[0] * s[1]; ++p) EXPECT_EQ(mask[p], 0);
        ASSERT_EQ(d3.InitPlain3D(mask, nullptr, s[0], s[1], s[2]), 0);
        for (long p = 0; p < s[0] * s[1] * s[2]; ++p) EXPECT_EQ(mask[p], 0);
    }
    TDomain d;
    unsigned char* mask = nullptr;
    ASSERT_EQ(d.InitPlain2D(mask, nullptr, 3, 3), 0);
    // A 3 by 3 grid has exactly one inside point, the middle one, p = 4.
    EXPECT_EQ(MaskOf(mask, 9), (std::vector<int>{0, 0, 0, 0, 0xFF, 0, 0, 0, 0}));
}

TEST(Domain, OnlyPositiveDomainValuesLetAPointIn) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        bool inside;
    } cases[] = {
        {nan, false}, {0.0f, false}, {-0.0f, false}, {-1e-30f, false}, {-inf, false},
        {FromBits(1), true}, {inf, true}, {1.0f, true},
    };
    for (const auto& c : cases) {
        // Every point of a 3x3 grid gets the value; only the middle can be inside.
        std::vector<float> values(9, c.value);
        TDomain domain;
        unsigned char* mask = nullptr;
        ASSERT_EQ(domain.InitPlain2D(mask, values.data(), 3, 3), 0);
        EXPECT_EQ(mask[4], c.inside ? 0xFF : 0) << c.value;
        // The frame stays 0 whatever the domain value is.
        for (long p : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_EQ(mask[p], 0);
    }
}

TEST(Domain, DomainValuesBelongToTheirOwnPoints) {
    // A 5x4 grid whose domain is positive except at one inside point; the
    // values on the outermost layer are read too, so the hole stays put.
    std::vector<float> values(20, 2.0f);
    // The hole is at x = 3, y = 2, so p = 13. It is removed from the inside points 6, 7, 8, 11, 12
    // and 13 of a 5 by 4 grid.
    values[2 * 5 + 3] = -1.0f;
    TDomain domain;
    unsigned char* mask = nullptr;
    ASSERT_EQ(domain.InitPlain2D(mask, values.data(), 5, 4), 0);
    std::vector<int> expect(20, 0);
    for (long p : {6, 7, 8, 11, 12}) expect[p] = 0xFF;
    EXPECT_EQ(MaskOf(mask, 20), expect);

    // A domain that is positive everywhere gives the same mask as having no domain at all.
    std::vector<float> positive(20, 0.5f);
    TDomain plain, everywhere;
    unsigned char* plainMask = nullptr;
    unsigned char* everywhereMask = nullptr;
    plain.InitPlain2D(plainMask, nullptr, 5, 4);
    everywhere.InitPlain2D(everywhereMask, positive.data(), 5, 4);
    EXPECT_EQ(MaskOf(plainMask, 20), MaskOf(everywhereMask, 20));
}

TEST(Domain, ClearingZeroesOutsideAndKeepsInsideBitForBit) {
    TDomain domain;
    unsigned char* mask = nullptr;
    ASSERT_EQ(domain.InitPlain2D(mask, nullptr, 3, 3), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::vector<float>> planes(8, std::vector<float>(9, -0.0f));
    for (auto& plane : planes) {
        plane[1] = nan;
        plane[4] = nan;  // the one inside point keeps even a NaN
    }
    // Nine points in each of eight planes. Outside points become +0 even when they held -0 or NaN,
    // which is why their bits are compared with 0.
    domain.ClearC4(planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data(),
                   planes[4].data(), planes[5].data(), planes[6].data(), planes[7].data(), 9);
    for (const auto& plane : planes) {
        for (long p = 0; p < 9; ++p) {
            if (p == 4) {
                EXPECT_TRUE(std::isnan(plane[p]));
            } else {
                EXPECT_EQ(Bits(plane[p]), 0u) << p;
            }
        }
    }
    // ClearC does the same for two planes. Inside, -3 and the sign of -0 survive, while outside -3
    // becomes +0.
    std::vector<float> re(9, -3.0f), im(9, -0.0f);
    domain.ClearC(re.data(), im.data(), 9);
    EXPECT_EQ(re[4], -3.0f);
    EXPECT_EQ(Bits(im[4]), Bits(-0.0f));
    EXPECT_EQ(Bits(re[0]), 0u);
}

}  // namespace
