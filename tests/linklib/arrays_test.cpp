// Packed arrays of 32-bit reals: written in one record by MLPutFloatArray,
// read leaf by leaf as nested lists (the program's array reader) or in bulk.
#include <thread>
#include <vector>

#include "link_test_support.h"

namespace {

// The tests put on a and read on b, the two ends of the pair that PairTest sets up; b writes only
// where a value is sent back to a.
class ArrayTest : public PairTest {};

// Gives distinct values that are exact in float. Element i is i*0.25 - 3, so index 0 gives -3.0,
// 12 gives 0.0 and 17 gives 1.25. A misplaced element therefore shows up in any comparison.
std::vector<float> Ramp(size_t n) {
    std::vector<float> values(n);
    for (size_t i = 0; i < n; ++i) values[i] = static_cast<float>(i) * 0.25f - 3.0f;
    return values;
}

TEST_F(ArrayTest, ImageArrayReadsLeafByLeafWithItsHeads) {
    const long dims[3] = {2, 3, 3};
    const char* heads[3] = {"List", "List", "RGBColor"};
    std::vector<float> values = Ramp(18);
    // Two special values join the ramp at indices 4 and 5. Comparing them as floats would hide a
    // change, since -0.0 == 0.0, so the loop below compares BitsOf instead.
    values[4] = FloatFromBits(0x7fc00001u);
    values[5] = -0.0f;
    // At depth 3 with heads, dimension k is wrapped in heads[k]: 2 Lists of 3 RGBColor triples, 18
    // leaves in all.
    ASSERT_TRUE(MLPutFloatArray(a, values.data(), dims, heads, 3));
    ASSERT_TRUE(MLEndPacket(a));
    // MLEndPacket makes the bare array a packet, and the reader sees it as MLPacketReturn.
    ASSERT_EQ(MLNextPacket(b), MLPacketReturn);
    long n;
    // index follows row*9 + point*3 + channel, the row-major position of the leaf in values.
    size_t index = 0;
    EXPECT_EQ(MLGetType(b), MLTypeFunction);
    ASSERT_TRUE(MLCheckFunction(b, "List", &n));
    ASSERT_EQ(n, 2);
    for (int row = 0; row < 2; ++row) {
        ASSERT_TRUE(MLCheckFunction(b, "List", &n));
        ASSERT_EQ(n, 3);
        for (int point = 0; point < 3; ++point) {
            // A check against the wrong head fails without consuming that head and leaves the link
            // in error. MLClearError must come before the next call, or that call fails too.
            EXPECT_FALSE(MLCheckFunction(b, "List", &n)) << "the innermost head is RGBColor";
            ASSERT_TRUE(MLClearError(b));
            ASSERT_TRUE(MLCheckFunction(b, "RGBColor", &n));
            ASSERT_EQ(n, 3);
            for (int channel = 0; channel < 3; ++channel, ++index) {
                EXPECT_EQ(MLGetType(b), MLTypeReal);
                // Leaves read singly still report 32 bits, the width they were put with.
                EXPECT_EQ(MLGetRealWidth(b), 32);
                float v;
                ASSERT_TRUE(MLGetFloat(b, &v));
                EXPECT_EQ(BitsOf(v), BitsOf(values[index]));
            }
        }
    }
    EXPECT_EQ(MLGetType(b), MLTypeError) << "the packet holds the array alone";
}

TEST_F(ArrayTest, BulkReadGivesDataDimensionsAndHeads) {
    const long dims[2] = {3, 4};
    std::vector<float> values = Ramp(12);
    // Null heads mean List at every level, as the bulk read reports below.
    ASSERT_TRUE(MLPutFloatArray(a, values.data(), dims, nullptr, 2));
    // The integer after the array shows that the bulk read takes the array and nothing more.
    ASSERT_TRUE(MLPutInteger(a, 99));
    // MLFlush sends without packet framing, so the reader starts on the expression itself, with no
    // MLNextPacket.
    ASSERT_TRUE(MLFlush(a));
    float* data;
    long* dimensions;
    char** heads;
    long depth;
    ASSERT_TRUE(MLGetReal32Array(b, &data, &dimensions, &heads, &depth));
    ASSERT_EQ(depth, 2);
    EXPECT_EQ(dimensions[0], 3);
    EXPECT_EQ(dimensions[1], 4);
    EXPECT_STREQ(heads[0], "List");
    EXPECT_STREQ(heads[1], "List");
    // The 48 bytes are the 3*4 = 12 floats.
    EXPECT_EQ(memcmp(data, values.data(), 48), 0);
    // Data, dimensions and heads are released together, with the depth they came with.
    MLReleaseReal32Array(b, data, dimensions, heads, depth);
    int next;
    ASSERT_TRUE(MLGetInteger(b, &next));
    EXPECT_EQ(next, 99);
}

TEST_F(ArrayTest, BulkReadsReuseReleasedBlocksOfAnySize) {
    // Found by the fuzzer: an empty array's block, reused, never grew.
    const long sizes[][2] = {{2, 0}, {3, 5}, {1, 1}, {400, 1000}, {0, 7}, {2, 3}};
    // Element counts run 0, 15, 1, 400000, 0, 6. A block released after an empty or small read is
    // then asked to hold a far larger, or a nonempty, array next.
    for (const auto& dims : sizes) {
        SCOPED_TRACE(dims[0] * dims[1]);
        std::vector<float> values = Ramp(static_cast<size_t>(dims[0] * dims[1]));
        // The put runs on its own thread so the read can drain the link while it writes; the
        // 400×1000 case is 1.6 MB of floats.
        std::thread writer([&] {
            EXPECT_TRUE(MLPutFloatArray(a, values.data(), dims, nullptr, 2));
            EXPECT_TRUE(MLFlush(a));
        });
        float* data;
        long* dimensions;
        long depth;
        // Passing nullptr for heads skips them, and the release below gets nullptr to match.
        ASSERT_TRUE(MLGetReal32Array(b, &data, &dimensions, nullptr, &depth));
        // The writer is joined after the read, since it may not finish until the reader has taken
        // its data.
        writer.join();
        EXPECT_EQ(dimensions[0], dims[0]);
        EXPECT_EQ(dimensions[1], dims[1]);
        // For the zero-element cases only the dimensions are checked.
        if (!values.empty()) {
            EXPECT_EQ(memcmp(data, values.data(), values.size() * 4), 0);
        }
        MLReleaseReal32Array(b, data, dimensions, nullptr, depth);
    }
}

TEST_F(ArrayTest, BulkReadOfAnInnerList) {
    // A host may open the component list itself and read each plane in bulk.
    const long dims[3] = {2, 2, 3};
    std::vector<float> values = Ramp(12);
    // Three levels: 2 planes of 2×3, each plane 6 floats.
    ASSERT_TRUE(MLPutFloatArray(a, values.data(), dims, nullptr, 3));
    ASSERT_TRUE(MLFlush(a));
    long n;
    // Consuming the outer head leaves the reader at the first plane, which is itself a packed 2×3
    // array.
    ASSERT_TRUE(MLCheckFunction(b, "List", &n));
    for (int component = 0; component < 2; ++component) {
        float* data;
        long* dimensions;
        char** heads;
        long depth;
        ASSERT_TRUE(MLGetReal32Array(b, &data, &dimensions, &heads, &depth));
        ASSERT_EQ(depth, 2);
        EXPECT_EQ(dimensions[0], 2);
        EXPECT_EQ(dimensions[1], 3);
        // Plane k starts at element 6k and spans 24 bytes, so plane 1 is compared with
        // values[6..11].
        EXPECT_EQ(memcmp(data, values.data() + 6 * component, 24), 0);
        MLReleaseReal32Array(b, data, dimensions, heads, depth);
    }
    // Both planes are read and nothing else was sent, so the link has nothing ready.
    EXPECT_FALSE(MLReady(b));
}

TEST_F(ArrayTest, LeafFailuresAndNonArrays) {
    const long dims[1] = {2};
    const float values[2] = {1.5f, 2.5f};
    ASSERT_TRUE(MLPutFloatArray(a, values, dims, nullptr, 1));
    ASSERT_TRUE(MLPutInteger(a, 1));
    ASSERT_TRUE(MLFlush(a));
    long n;
    ASSERT_TRUE(MLCheckFunction(b, "List", &n));
    int i;
    EXPECT_FALSE(MLGetInteger(b, &i)) << "a leaf is a real";
    // The failed integer read consumed nothing, so the first leaf is still there.
    ASSERT_TRUE(MLClearError(b));
    float v;
    ASSERT_TRUE(MLGetFloat(b, &v));
    EXPECT_EQ(v, 1.5f);
    double d;
    // A 32-bit leaf can be read as a double; 2.5 is exact in both widths, so the equality is
    // strict.
    ASSERT_TRUE(MLGetDouble(b, &d));
    EXPECT_EQ(d, 2.5);
    float* data;
    long* dimensions;
    long depth;
    EXPECT_FALSE(MLGetReal32Array(b, &data, &dimensions, nullptr, &depth)) << "an integer is no array";
    ASSERT_TRUE(MLClearError(b));
    // The failed bulk read left the integer unconsumed.
    ASSERT_TRUE(MLGetInteger(b, &i));
}

TEST_F(ArrayTest, LeafReadsMixWithEveryOtherOperation) {
    // Row 0 holds values[0..5] and row 1 holds values[6..11].
    const long dims[2] = {2, 6};
    std::vector<float> values = Ramp(12);
    ASSERT_TRUE(MLPutFloatArray(a, values.data(), dims, nullptr, 2));
    // The trailing symbol is in the same packet and is discarded by MLNewPacket below.
    ASSERT_TRUE(MLPutSymbol(a, "After"));
    ASSERT_TRUE(MLEndPacket(a));
    ASSERT_EQ(MLNextPacket(b), MLPacketReturn);
    long n;
    ASSERT_TRUE(MLCheckFunction(b, "List", &n));
    ASSERT_TRUE(MLCheckFunction(b, "List", &n));
    float v;
    double d;
    // Float and double reads interleave on one row, and each takes one leaf.
    ASSERT_TRUE(MLGetFloat(b, &v));
    EXPECT_EQ(v, values[0]);
    ASSERT_TRUE(MLGetFloat(b, &v));
    EXPECT_EQ(v, values[1]);
    EXPECT_EQ(MLGetType(b), MLTypeReal);
    ASSERT_TRUE(MLGetDouble(b, &d));
    EXPECT_EQ(d, values[2]);
    ASSERT_TRUE(MLGetFloat(b, &v));
    EXPECT_EQ(v, values[3]);
    // A failed write stops reads too, until cleared.
    EXPECT_FALSE(MLPutFunction(b, "List", -1));
    EXPECT_FALSE(MLGetFloat(b, &v));
    ASSERT_TRUE(MLClearError(b));
    ASSERT_TRUE(MLGetFloat(b, &v));
    EXPECT_EQ(v, values[4]);
    ASSERT_TRUE(MLTransferExpression(b, b));  // the last leaf of the row, out to a
    EXPECT_FALSE(MLGetFloat(b, &v)) << "the next element is the second row";
    ASSERT_TRUE(MLClearError(b));
    ASSERT_TRUE(MLCheckFunction(b, "List", &n));
    ASSERT_TRUE(MLGetFloat(b, &v));
    EXPECT_EQ(v, values[6]);
    // MLNewPacket drops what is left of the packet, values[7..11] and After, before b is flushed.
    ASSERT_TRUE(MLNewPacket(b));
    ASSERT_TRUE(MLFlush(b));
    // a receives values[5], the single leaf transferred onto b; the discarded rest never reaches
    // it.
    ASSERT_TRUE(MLGetFloat(a, &v));
    EXPECT_EQ(v, values[5]);
}

TEST_F(ArrayTest, EmptyDimensionsAndBadArguments) {
    const long dims[3] = {2, 0, 5};
    // Dimensions 2×0×5 hold no elements, so a null data pointer is accepted.
    ASSERT_TRUE(MLPutFloatArray(a, nullptr, dims, nullptr, 3));
    ASSERT_TRUE(MLPutSymbol(a, "After"));
    ASSERT_TRUE(MLFlush(a));
    long n;
    // The reader gets the outer List of 2 and two empty Lists. With no elements at the middle
    // level, the last dimension, 5, produces nothing.
    ASSERT_TRUE(MLCheckFunction(b, "List", &n));
    ASSERT_EQ(n, 2);
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(MLCheckFunction(b, "List", &n));
        EXPECT_EQ(n, 0);
    }
    // The symbol follows at once, so nothing was emitted for the empty array.
    EXPECT_EQ(MLGetType(b), MLTypeSymbol);

    const long negative[1] = {-1};
    const float one = 1;
    // A negative dimension, a depth of 0 and null data with one element each make the put fail.
    // The error on a is cleared between them.
    EXPECT_FALSE(MLPutFloatArray(a, &one, negative, nullptr, 1));
    ASSERT_TRUE(MLClearError(a));
    EXPECT_FALSE(MLPutFloatArray(a, &one, dims, nullptr, 0));
    ASSERT_TRUE(MLClearError(a));
    const long positive[1] = {1};
    EXPECT_FALSE(MLPutFloatArray(a, nullptr, positive, nullptr, 1));
}

TEST_F(ArrayTest, LargeArrayBothWaysOfReading) {
    // 1024 x 1024 complex, as the program's functions travel.
    const long dims[3] = {2, 1024, 1024};
    // 2u << 20 is 2,097,152 floats, which is 2×1024×1024, about 8 MB.
    std::vector<float> values = Ramp(2u << 20);
    // A special bit pattern inside the first plane; memcmp compares bytes, so any change to it is
    // caught.
    values[12345] = FloatFromBits(0xffbadbadu);
    // Pass 0 reads the array in bulk and pass 1 leaf by leaf, both from the same data.
    for (int pass = 0; pass < 2; ++pass) {
        // The writer thread lets the reader drain 8 MB while the put is still writing it.
        std::thread writer([&] {
            EXPECT_TRUE(MLPutFloatArray(a, values.data(), dims, nullptr, 3));
            EXPECT_TRUE(MLEndPacket(a));
        });
        ASSERT_EQ(MLNextPacket(b), MLPacketReturn);
        if (pass == 0) {
            float* data;
            long* dimensions;
            char** heads;
            long depth;
            ASSERT_TRUE(MLGetReal32Array(b, &data, &dimensions, &heads, &depth));
            EXPECT_EQ(memcmp(data, values.data(), values.size() * 4), 0);
            MLReleaseReal32Array(b, data, dimensions, heads, depth);
        } else {
            std::vector<float> read(values.size());
            long n;
            size_t index = 0;
            ASSERT_TRUE(MLCheckFunction(b, "List", &n));
            for (int c = 0; c < 2; ++c) {
                ASSERT_TRUE(MLCheckFunction(b, "List", &n));
                for (int y = 0; y < 1024; ++y) {
                    ASSERT_TRUE(MLCheckFunction(b, "List", &n));
                    // Results are not checked inside the loop; one MLError check after it covers
                    // all 2,097,152 reads.
                    for (int x = 0; x < 1024; ++x) MLGetFloat(b, &read[index++]);
                }
            }
            EXPECT_EQ(MLError(b), 0);
            EXPECT_EQ(memcmp(read.data(), values.data(), values.size() * 4), 0);
        }
        // The writer is joined only after the read, as it may wait on the reader.
        writer.join();
    }
}

TEST_F(ArrayTest, SignallingNaNsKeepTheirBitsOnEveryPath) {
    // Copies inside the library never pass reals through the x87 stack (i386),
    // which would quieten a signalling NaN.
    const uint32_t bits[2] = {0x7f800001u, 0xff800123u};
    float values[2];
    memcpy(values, bits, sizeof bits);
    const long dims[1] = {2};
    MLink* c;
    MLink* d;
    // A second pair: c writes and d reads, used to carry values transferred out of b.
    ASSERT_TRUE(MLOpenPair(environment, &c, &d));
    // Pass 0 reads in bulk, pass 1 reads leaf by leaf from b, and pass 2 reads leaf by leaf after
    // a transfer onto c.
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(MLPutFloatArray(a, values, dims, nullptr, 1));
        ASSERT_TRUE(MLFlush(a));
        MLink* from = b;
        if (pass == 2) {
            // Leaf by leaf through a transfer: each leaf becomes a real32 element.
            long n;
            ASSERT_TRUE(MLCheckFunction(b, "List", &n));
            // A fresh List of 2 is written on c, and each transfer moves one leaf from b into it.
            ASSERT_TRUE(MLPutFunction(c, "List", 2));
            ASSERT_TRUE(MLTransferExpression(c, b));
            ASSERT_TRUE(MLTransferExpression(c, b));
            ASSERT_TRUE(MLFlush(c));
            from = d;
        }
        float got[2];
        if (pass == 0) {
            float* data;
            long* dimensions;
            long depth;
            ASSERT_TRUE(MLGetReal32Array(from, &data, &dimensions, nullptr, &depth));
            memcpy(got, data, sizeof got);
            MLReleaseReal32Array(from, data, dimensions, nullptr, depth);
        } else {
            long n;
            ASSERT_TRUE(MLCheckFunction(from, "List", &n));
            // Both leaf readers, MLGetFloat and MLGetReal32, are exercised on the same array.
            ASSERT_TRUE(MLGetFloat(from, &got[0]));
            ASSERT_TRUE(MLGetReal32(from, &got[1]));
        }
        // Compared against the raw bits, since the values are NaNs.
        EXPECT_EQ(memcmp(got, bits, sizeof bits), 0);
    }
#if defined(__x86_64__)
    // On i386 the caller's own x87 may quieten a double passed by value to
    // MLPutDouble before the library sees it.
    const uint64_t doubleBits = 0xfff0000000000001u;
    double value;
    memcpy(&value, &doubleBits, 8);
    // The double is put on a and transferred from b onto c; it must reach d with the same 64 bits.
    ASSERT_TRUE(MLPutDouble(a, value));
    ASSERT_TRUE(MLFlush(a));
    ASSERT_TRUE(MLTransferExpression(c, b));
    ASSERT_TRUE(MLFlush(c));
    double got;
    ASSERT_TRUE(MLGetDouble(d, &got));
    EXPECT_EQ(memcmp(&got, &doubleBits, 8), 0);
#endif
    MLClose(c);
    MLClose(d);
}

TEST_F(ArrayTest, TransferKeepsAPackedArrayPacked) {
    MLink* c;
    MLink* d;
    ASSERT_TRUE(MLOpenPair(environment, &c, &d));
    const long dims[2] = {2, 2};
    const float values[4] = {1, 2, 3, 4};
    ASSERT_TRUE(MLPutFloatArray(a, values, dims, nullptr, 2));
    ASSERT_TRUE(MLFlush(a));
    // Transfer from b onto c; the bulk read on d then succeeds, so the array reaches d in a form
    // the bulk reader accepts.
    ASSERT_TRUE(MLTransferExpression(c, b));
    ASSERT_TRUE(MLFlush(c));
    float* data;
    long* dimensions;
    long depth;
    ASSERT_TRUE(MLGetReal32Array(d, &data, &dimensions, nullptr, &depth));
    EXPECT_EQ(memcmp(data, values, 16), 0);
    MLReleaseReal32Array(d, data, dimensions, nullptr, depth);
    MLClose(c);
    MLClose(d);
}

}  // namespace
