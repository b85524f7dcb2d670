// The readers of handle arguments and of nested-list arrays of reals.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MathLinkUtilities.h"
#include "MathStubs.h"
#include "ProgramLink.h"

namespace {

using ArgumentReaderTest = ProgramLink;

// Selects which handle reader a HandleCase calls.
enum class Reader { kFunction, kOperator };

struct HandleCase {
    Reader reader;
    std::string argument;
    long id;              // delivered when failure is empty
    std::string failure;  // the reported text, or empty
};

// Reported by the function reader when the argument is neither a VFunctionObject expression nor
// the exact symbol None. "none", "NONE", "Non" and the string "\"None\"" all get it.
const std::string kFunctionOrNone = "Function object or \"None\" expected";

// The function reader accepts None as identifier 0; the operator reader does not. A wrong head,
// argument count or form gives the "object expected" text. A single non-integer argument gives
// "integer ID expected".
std::vector<HandleCase> HandleCases() {
    std::vector<HandleCase> cases = {
        {Reader::kFunction, "VFunctionObject[7]", 7, ""},
        {Reader::kFunction, "None", 0, ""},
        {Reader::kFunction, "VFunctionObject[-3]", -3, ""},
        {Reader::kFunction, "VFunctionObject[0]", 0, ""},
        {Reader::kFunction, "none", 0, kFunctionOrNone},
        {Reader::kFunction, "NONE", 0, kFunctionOrNone},
        {Reader::kFunction, "Nonesuch", 0, kFunctionOrNone},
        {Reader::kFunction, "Non", 0, kFunctionOrNone},
        {Reader::kFunction, "7", 0, kFunctionOrNone},
        {Reader::kFunction, "2.5", 0, kFunctionOrNone},
        {Reader::kFunction, "\"None\"", 0, kFunctionOrNone},
        {Reader::kFunction, "VFunctionObject[1,2]", 0, "Function object expected"},
        {Reader::kFunction, "VFunctionObject[]", 0, "Function object expected"},
        {Reader::kFunction, "VOperatorObject[3]", 0, "Function object expected"},
        {Reader::kFunction, "{7}", 0, "Function object expected"},
        {Reader::kFunction, "VFunctionObject[2.5]", 0, "integer ID expected"},
        {Reader::kFunction, "VFunctionObject[None]", 0, "integer ID expected"},
        {Reader::kFunction, "VFunctionObject[\"7\"]", 0, "integer ID expected"},
        {Reader::kOperator, "VOperatorObject[3]", 3, ""},
        {Reader::kOperator, "VOperatorObject[-5]", -5, ""},
        {Reader::kOperator, "None", 0, "Operator object expected"},
        {Reader::kOperator, "7", 0, "Operator object expected"},
        {Reader::kOperator, "VFunctionObject[3]", 0, "Operator object expected"},
        {Reader::kOperator, "VOperatorObject[1,2]", 0, "Operator object expected"},
        {Reader::kOperator, "VOperatorObject[]", 0, "Operator object expected"},
        {Reader::kOperator, "VOperatorObject[x]", 0, "integer ID expected"},
    };
    // Identifiers have the width of the platform's long.
#if LONG_MAX > 2147483647L
    cases.push_back({Reader::kOperator, "VOperatorObject[4294967296]", 4294967296L, ""});
    // With a 64-bit long, 2^32 and -(2^63 - 1) are read exactly.
    cases.push_back({Reader::kFunction, "VFunctionObject[-9223372036854775807]", -9223372036854775807L, ""});
#else
    // With a 32-bit long, 4294967296 and 2147483648 exceed LONG_MAX and fail.
    cases.push_back({Reader::kOperator, "VOperatorObject[4294967296]", 0, "integer ID expected"});
    cases.push_back({Reader::kFunction, "VFunctionObject[2147483648]", 0, "integer ID expected"});
    // -2147483648 is LONG_MIN and is accepted. It is written as -2147483647L - 1 because the
    // literal 2147483648 does not fit a 32-bit long.
    cases.push_back({Reader::kFunction, "VFunctionObject[-2147483648]", -2147483647L - 1, ""});
#endif
    return cases;
}

// Each argument is followed by a VFunctionObject[99] sentinel. A success must consume exactly one
// argument. A failure must leave the identifier untouched and report its text. A return packet is
// queued only for failures, since only the report waits for the host's answer.
TEST_F(ArgumentReaderTest, HandleReaders) {
    for (const HandleCase& c : HandleCases()) {
        SCOPED_TRACE(c.argument);
        SendCall(1, "{" + c.argument + ",VFunctionObject[99]}");
        if (!c.failure.empty()) SendReturn();
        BeginCall();
        // -99 is none of the expected identifiers, so any write by a failed read is caught.
        long id = -99;
        const long result = c.reader == Reader::kFunction ? MLGetFunctionObject(program, id)
                                                          : MLGetOperatorObject(program, id);
        if (c.failure.empty()) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(id, c.id);
            // Exactly one argument was consumed: the next one is intact.
            long next = 0;
            EXPECT_EQ(MLGetFunctionObject(program, next), 0);
            EXPECT_EQ(next, 99);
            // Drops the rest of the call packet, so the next case starts on a fresh packet.
            MLNewPacket(program);
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(id, -99) << "identifier changed by a failed read";
            EndCall();
            EXPECT_EQ(ReadReport(), c.failure);
        }
    }
}

struct ArrayCase {
    std::string argument;
    std::vector<long> dimensions;  // expected, outermost first
    std::vector<float> data;       // expected leaves in storage order
    std::string failure;           // or the reported text
};

// Wraps the leaf in the given number of braces; for example, Nested(2, "42") gives "{{42}}".
std::string Nested(int levels, const std::string& leaf) {
    std::string text = leaf;
    for (int i = 0; i < levels; ++i) text = "{" + text + "}";
    return text;
}

// Fifteen nested levels are read, while 16 and 17 hit the limit. Ragged, empty, mixed-depth,
// non-numeric or non-List parts all report "out of sequence". 16777217 is 2^24 + 1, which a float
// cannot hold, so it reads back as 16777216.
std::vector<ArrayCase> ArrayCases() {
    return {
        {"{1.5,2.5,3.5}", {3}, {1.5f, 2.5f, 3.5f}, ""},
        {"{{1,2,3},{4,5,6}}", {2, 3}, {1, 2, 3, 4, 5, 6}, ""},
        {"{{{1,2,3},{4,5,6}},{{7,8,9},{10,11,12}}}", {2, 2, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, ""},
        {"{{-7},{16777217}}", {2, 1}, {-7.0f, 16777216.0f}, ""},
        {Nested(15, "42"), std::vector<long>(15, 1), {42}, ""},
        {Nested(16, "42"), {}, {}, "iteration limit reached"},
        {Nested(17, "42"), {}, {}, "iteration limit reached"},
        {"{{1,2},{3}}", {}, {}, "out of sequence"},
        {"{{1},{2,3}}", {}, {}, "out of sequence"},
        {"{}", {}, {}, "out of sequence"},
        {"{{}}", {}, {}, "out of sequence"},
        {"{{1},{}}", {}, {}, "out of sequence"},
        {"7", {}, {}, "out of sequence"},
        {"x", {}, {}, "out of sequence"},
        {"\"s\"", {}, {}, "out of sequence"},
        {"{1,x,3}", {}, {}, "out of sequence"},
        {"{{1,2},{3,x}}", {}, {}, "out of sequence"},
        {"{1,\"2\"}", {}, {}, "out of sequence"},
        {"{{{1}},{2}}", {}, {}, "out of sequence"},
        {"{{1},{{2}}}", {}, {}, "out of sequence"},
        {"{{1,2},3}", {}, {}, "out of sequence"},
        {"f[1,2]", {}, {}, "out of sequence"},
        {"{f[1],{2}}", {}, {}, "out of sequence"},
        {"{{1,2},f[3,4]}", {}, {}, "out of sequence"},
    };
}

TEST_F(ArgumentReaderTest, ArrayReader) {
    for (const ArrayCase& c : ArrayCases()) {
        SCOPED_TRACE(c.argument);
        SendCall(0, "{" + c.argument + ",VFunctionObject[99]}");
        if (!c.failure.empty()) SendReturn();
        BeginCall();
        float* data = nullptr;
        long* dimensions = nullptr;
        // Starts at -1, so a success that never sets the depth fails the size comparison.
        long depth = -1;
        const long result = MLGetRealArray2(program, data, dimensions, depth);
        if (c.failure.empty()) {
            ASSERT_EQ(result, 0);
            ASSERT_NE(data, nullptr);
            ASSERT_NE(dimensions, nullptr);
            ASSERT_EQ(depth, static_cast<long>(c.dimensions.size()));
            EXPECT_EQ(std::vector<long>(dimensions, dimensions + depth), c.dimensions);
            // Only as many leaves as the case lists are compared, in storage order with the last
            // index fastest.
            EXPECT_EQ(std::vector<float>(data, data + c.data.size()), c.data);
            long next = 0;
            EXPECT_EQ(MLGetFunctionObject(program, next), 0);
            EXPECT_EQ(next, 99);
            MLNewPacket(program);
        } else {
            EXPECT_EQ(result, 1);
            // Even failures leave a dimension vector for the caller to free, so both arrays are
            // deleted after every case.
            EXPECT_NE(dimensions, nullptr) << "the dimension vector is allocated first";
            EndCall();
            EXPECT_EQ(ReadReport(), c.failure);
        }
        delete[] data;
        delete[] dimensions;
    }
}

// A host may send the array packed; the reader walks it list by list.
TEST_F(ArgumentReaderTest, PackedArrayReadsLikeNestedLists) {
    const float values[] = {1, 2, 3, 4, 5, 6};
    const long shape[] = {2, 3};
    const char* otherHeads[] = {"List", "Matrix"};
    // A null head set makes MLPutFloatArray write List at every level. {"List", "Matrix"} puts
    // Matrix on the inner level, which the reader must refuse.
    const char* const* headSets[] = {nullptr, otherHeads};
    for (const char* const* heads : headSets) {
        SCOPED_TRACE(heads == nullptr ? "List heads" : "other head");
        MLPutFunction(host, "CallPacket", 2);
        MLPutInteger(host, 0);
        // The call's argument list holds one element, the packed array.
        MLPutFunction(host, "List", 1);
        MLPutFloatArray(host, values, shape, const_cast<const char**>(heads), 2);
        MLEndPacket(host);
        // A return packet is queued only for the refused case, whose report waits for an answer.
        if (heads != nullptr) SendReturn();
        BeginCall();
        float* data = nullptr;
        long* dimensions = nullptr;
        long depth = 0;
        const long result = MLGetRealArray2(program, data, dimensions, depth);
        if (heads == nullptr) {
            ASSERT_EQ(result, 0);
            ASSERT_EQ(depth, 2);
            EXPECT_EQ(std::vector<long>(dimensions, dimensions + 2), std::vector<long>({2, 3}));
            EXPECT_EQ(std::vector<float>(data, data + 6), std::vector<float>(values, values + 6));
            MLNewPacket(program);
        } else {
            EXPECT_EQ(result, 1);
            EndCall();
            EXPECT_EQ(ReadReport(), "out of sequence");
        }
        delete[] data;
        delete[] dimensions;
    }
}

// Raw bits are compared instead of float values, so rounding, sign and tiny results are checked
// exactly rather than within a tolerance.
TEST_F(ArgumentReaderTest, LeavesAreRoundedToSinglePrecision) {
#if !defined(__x86_64__)
    // GTEST_SKIP returns from the test body, so nothing below runs on other platforms.
    GTEST_SKIP() << "bit patterns are checked on x86-64";
#endif
    SendCall(0, "{{0.1,-2.5e-40,3.4028234663852886e38}}");
    BeginCall();
    float* data = nullptr;
    long* dimensions = nullptr;
    long depth = 0;
    ASSERT_EQ(MLGetRealArray2(program, data, dimensions, depth), 0);
    const uint32_t expected[] = {0x3DCCCCCDu, 0x8002B8E6u, 0x7F7FFFFFu};
    for (int i = 0; i < 3; ++i) {
        uint32_t bits = 0;
        // memcpy reads the float's bits without breaking type-aliasing rules.
        std::memcpy(&bits, &data[i], sizeof bits);
        EXPECT_EQ(bits, expected[i]) << i;
    }
    delete[] data;
    delete[] dimensions;
}

}  // namespace
