// Lists the host holds packed behave as the same lists held node by node: they
// print, compare and travel alike, and the program reads the same floats.
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Expr.h"
#include "HostInterpreter.h"
#include "LinkExpr.h"
#include "MathLinkUtilities.h"
#include "mathlink.h"

namespace {

// memcpy builds doubles from exact bit patterns, such as NaNs with chosen payloads.
double DoubleFromBits(uint64_t bits) {
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

uint32_t Bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

// The node-by-node form of a list: one Real per value at the given width.
Expr Unpacked(const std::vector<double>& values, int width) {
    std::vector<Expr> items;
    for (double v : values) items.push_back(Expr::Real(v, width));
    return Expr::Function("List", items);
}

// Both ends of a link in one process.
class LinkPair : public ::testing::Test {
protected:
    // Both link ends are opened in one process. A failure stops the test before it can use a null
    // link.
    void SetUp() override {
        environment_ = MLInitialize(nullptr);
        ASSERT_TRUE(environment_ != nullptr);
        ASSERT_TRUE(MLOpenPair(environment_, &host_, &program_));
    }
    // Each handle is released only if it was created.
    void TearDown() override {
        if (host_) MLClose(host_);
        if (program_) MLClose(program_);
        if (environment_) MLDeinitialize(environment_);
    }
    // Sends the expression as the host sends a call argument, and reads it as
    // the program's array reader does.
    std::vector<float> ReadByTheProgram(const Expr& e) {
        std::string error;
        EXPECT_TRUE(PutExpr(host_, e, error)) << error;
        EXPECT_TRUE(MLEndPacket(host_));
        // The program side must see the argument as a return packet before it reads the array.
        EXPECT_EQ(MLNextPacket(program_), MLPacketReturn);
        float* data = nullptr;
        long* dimensions = nullptr;
        long depth = 0;
        // 0 means the read worked; the data and dimensions arrays then belong to the caller to
        // delete.
        EXPECT_EQ(MLGetRealArray2(program_, data, dimensions, depth), 0);
        long count = 1;
        for (long level = 0; level < depth; ++level) count *= dimensions[level];
        // A null data pointer gives an empty result instead of a read.
        std::vector<float> read(data, data + (data ? count : 0));
        delete[] data;
        delete[] dimensions;
        // Discards anything left in the packet, so the next call starts clean.
        MLNewPacket(program_);
        return read;
    }

    MLEnvironment environment_ = nullptr;
    MLink* host_ = nullptr;
    MLink* program_ = nullptr;
};

// The program reads every real as a float; a packed list goes in one block,
// and each float must be the one the program reads from that real sent alone.
TEST_F(LinkPair, TheProgramReadsAPackedListAsTheSameListSentNumberByNumber) {
    // Half a float step above FLT_MAX. This tie rounds to infinity under round-to-nearest-even,
    // while the double just below it rounds to FLT_MAX.
    const double tie = static_cast<double>(FLT_MAX) + ldexp(1.0, 103);
    // Values on rounding edges: 2^24 + 1 lies between floats, values near half the smallest
    // subnormal round to zero or to a subnormal, and large doubles overflow. NaNs of several bit
    // patterns end the list.
    std::vector<double> values = {
        0.1, -0.0, 1. / 3, 16777217.0, 1e-46, -1e-46, 1.5 * ldexp(1.0, -149), ldexp(1.0, -150),
        static_cast<double>(FLT_MAX), nextafter(tie, 0.0), tie, -tie, 1e39, -1e300, DBL_MAX,
        HUGE_VAL, -HUGE_VAL, DoubleFromBits(0x7ff8000000000001ull), DoubleFromBits(0xfff4000000000000ull),
        DoubleFromBits(0x7ff80000deadbeefull), DBL_MIN, 5e-324};
    std::mt19937_64 random(20260301);
    for (int i = 0; i < 3000; ++i) {
        // float-range exponents mostly, any bits sometimes
        const uint64_t bits = random();
        // Every fourth value is an arbitrary bit pattern. The rest are 53-bit integers scaled
        // below 2^75 at first, one power of two lower per step, down to about 2^-74.
        values.push_back(i % 4 == 0 ? DoubleFromBits(bits) : ldexp(static_cast<double>(bits >> 11), -53 - i % 150 + 75));
    }
    for (int width : {64, 32}) {
        std::vector<double> list = values;
        if (width == 32) {
            // what a real32 holds
            for (double& v : list) {
                // Finite doubles beyond the float range are clamped first, then every value is
                // rounded to float, so the packed real32 list holds only float values. Infinities
                // and NaNs pass through the cast.
                if (isfinite(v) && fabs(v) > FLT_MAX) v = copysign(FLT_MAX, v);
                v = static_cast<float>(v);
            }
        }
        const Expr packed = Expr::PackedReals({list.size()}, list, width);
        ASSERT_TRUE(packed.isPacked());
        // The same list is read once packed and once as separate nodes, and each float must match
        // bit for bit.
        const std::vector<float> fromPacked = ReadByTheProgram(packed);
        const std::vector<float> fromNodes = ReadByTheProgram(Unpacked(list, width));
        ASSERT_EQ(fromPacked.size(), list.size());
        ASSERT_EQ(fromNodes.size(), list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(Bits(fromPacked[i]), Bits(fromNodes[i])) << "width " << width << ", value " << list[i];
        }
    }
}

TEST_F(LinkPair, ArraysFromTheProgramArriveWholeAndGoBackUnchanged) {
    struct Case {
        std::vector<long> dimensions;
        std::vector<const char*> heads;
        const char* text;
    } cases[] = {
        {{2, 3}, {"List", "List"}, "{{0.1, -2.5, 3.*^-20}, {Infinity, 0.33333334, 0.}}"},
        {{1, 2, 3}, {"List", "List", "RGBColor"},
         "{{RGBColor[0.1, -2.5, 3.*^-20], RGBColor[Infinity, 0.33333334, 0.]}}"},
        {{3, 2}, {"List", "Rule"}, "{0.1 -> -2.5, 3.*^-20 -> Infinity, 0.33333334 -> 0.}"},
        {{2, 0}, {"List", "List"}, "{{}, {}}"},
    };
    // Six floats fill every shape. The last head wraps the innermost level, so List, Rule turns
    // the pairs into rules.
    const float data[] = {0.1f, -2.5f, 3e-20f, INFINITY, 1.f / 3, -0.f};
    for (const Case& c : cases) {
        ASSERT_TRUE(MLPutFloatArray(program_, data, c.dimensions.data(), const_cast<const char**>(c.heads.data()),
                                    static_cast<long>(c.dimensions.size())));
        ASSERT_TRUE(MLEndPacket(program_));
        ASSERT_EQ(MLNextPacket(host_), MLPacketReturn);
        Expr e;
        std::string error;
        ASSERT_TRUE(GetExpr(host_, e, error)) << error;
        MLNewPacket(host_);
        EXPECT_EQ(e.inputForm(), c.text);
        // an empty level cannot be packed, nor sent back in one block
        const bool empty = c.dimensions.back() == 0;
        // Non-empty arrays arrive packed.
        EXPECT_EQ(e.isPacked(), !empty);
        if (empty) continue;

        // back to the program: the same block, the same heads
        ASSERT_TRUE(PutExpr(host_, e, error)) << error;
        ASSERT_TRUE(MLEndPacket(host_));
        ASSERT_EQ(MLNextPacket(program_), MLPacketReturn);
        float* back = nullptr;
        long* dimensions = nullptr;
        char** heads = nullptr;
        long depth = 0;
        // The returned arrays, heads included, are released below with the matching release call.
        ASSERT_TRUE(MLGetReal32Array(program_, &back, &dimensions, &heads, &depth));
        ASSERT_EQ(depth, static_cast<long>(c.dimensions.size()));
        long count = 1;
        for (long level = 0; level < depth; ++level) {
            EXPECT_EQ(dimensions[level], c.dimensions[static_cast<size_t>(level)]);
            EXPECT_STREQ(heads[level], c.heads[static_cast<size_t>(level)]);
            count *= dimensions[level];
        }
        // Every value, including -0.0 and infinity, comes back with the same bits.
        for (long i = 0; i < count; ++i) EXPECT_EQ(Bits(back[i]), Bits(data[i]));
        MLReleaseReal32Array(program_, back, dimensions, heads, depth);
        MLNewPacket(program_);
    }
}

// One interpreter, its output collected.
class Session : public ::testing::Test {
protected:
    // Evaluates one input and returns its printed lines joined by newlines; output from earlier
    // runs is cleared first.
    std::string Run(const std::string& input) {
        output_.clear();
        bool incomplete = false;
        EXPECT_TRUE(interpreter_.EvaluateInput(input, incomplete)) << input;
        std::string all;
        for (const std::string& line : output_) all += (all.empty() ? "" : "\n") + line;
        return all;
    }
    std::vector<std::string> output_;
    // output_ is declared before the interpreter, so it exists before the interpreter appends to
    // it through this callback.
    HostInterpreter interpreter_{[this](const std::string& line) { output_.push_back(line); }};
};

TEST_F(Session, PackedListsPrintAndCompareAsTheirItemsWritten) {
    struct Case {
        const char* built;
        const char* written;
        const char* text;
    } cases[] = {
        {"Table[0.1*i, {i, 3}]", "{0.1, 0.2, 0.30000000000000004}", "{0.1, 0.2, 0.30000000000000004}"},
        {"Table[1.*i + j, {i, 2}, {j, 2}]", "{{2., 3.}, {3., 4.}}", "{{2., 3.}, {3., 4.}}"},
        {"Range[0., 1., 0.5]", "{0., 0.5, 1.}", "{0., 0.5, 1.}"},
        {"Flatten[Table[1.*i*j, {i, 2}, {j, 2}]]", "{1., 2., 2., 4.}", "{1., 2., 2., 4.}"},
        {"Table[{1., 2.}, {2}]", "{{1., 2.}, {1., 2.}}", "{{1., 2.}, {1., 2.}}"},
        // not packable: mixed, ragged; they stay as they were
        {"Table[{i, 1.}, {i, 2}]", "{{1, 1.}, {2, 1.}}", "{{1, 1.}, {2, 1.}}"},
        {"Table[Range[1., i], {i, 3}]", "{{1.}, {1., 2.}, {1., 2., 3.}}", "{{1.}, {1., 2.}, {1., 2., 3.}}"},
    };
    // Each built list must print as the literal, be identical to it, and agree with it in Length
    // and in the Total of its flattened items.
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.built), c.text) << c.built;
        EXPECT_EQ(Run(std::string(c.built) + " === " + c.written), "True") << c.built;
        EXPECT_EQ(Run("Length[" + std::string(c.built) + "] === Length[" + c.written + "]"), "True") << c.built;
        EXPECT_EQ(Run("Total[Flatten[" + std::string(c.built) + "]] === Total[Flatten[" + c.written + "]]"), "True")
            << c.built;
    }
}

TEST_F(Session, AValueReadTwiceIsNotChangedThroughTheOtherName) {
    // Rebinding x must leave the earlier value seen through y intact.
    Run("x = Table[1.*i, {i, 3}];");
    Run("y = x;");
    Run("x = Table[2.5, {2}];");
    EXPECT_EQ(Run("y"), "{1., 2., 3.}");
    EXPECT_EQ(Run("x"), "{2.5, 2.5}");
    // an iterator over a packed list, and one that reuses its name
    EXPECT_EQ(Run("Table[2.*i, {i, y}]"), "{2., 4., 6.}");
    // Table scopes its own i, so the compound returns the global i set just before it.
    EXPECT_EQ(Run("i = y; Table[i, {i, 2}]; i"), "{1., 2., 3.}");
    EXPECT_EQ(Run("y"), "{1., 2., 3.}");
}

}  // namespace
