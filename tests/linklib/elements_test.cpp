// Writing and reading single elements: what each get accepts, what makes it
// fail, and that a failure consumes nothing and sticks until MLClearError.
#include <float.h>
#include <limits.h>

#include <cmath>
#include <functional>
#include <string>

#include "link_test_support.h"

namespace {

using Put = std::function<int(MLink*)>;
using Get = std::function<int(MLink*)>;

// Each wrapper gives one get the common Get signature: it discards the value read and returns the
// get's own success flag. Strings are released only when the get succeeded.
int GetAnInteger(MLink* link) { int v; return MLGetInteger(link, &v); }
int GetALong(MLink* link) { long v; return MLGetLongInteger(link, &v); }
int GetAFloat(MLink* link) { float v; return MLGetFloat(link, &v); }
int GetADouble(MLink* link) { double v; return MLGetDouble(link, &v); }
int GetAString(MLink* link) {
    const char* s = nullptr;
    int ok = MLGetString(link, &s);
    if (ok) MLReleaseString(link, s);
    return ok;
}
int GetASymbol(MLink* link) {
    const char* s = nullptr;
    int ok = MLGetSymbol(link, &s);
    if (ok) MLDisownSymbol(link, s);
    return ok;
}
// Succeeds only on a function whose head is exactly List; the count it reads is discarded.
int CheckList(MLink* link) { long n; return MLCheckFunction(link, "List", &n); }

struct Case {
    const char* name;
    Put put;
    int type;       // what MLGetType reports
    Get right;      // a get that reads it
    Get wrong;      // a get that must fail on it
};

// Uses the connected pair from PairTest: every case here writes on `a` and reads on `b`.
class ElementTest : public PairTest {};

// Each case must pass a full sequence on one element. The wrong get fails and sets an error with a
// message. The right get then fails too, because the error is sticky. After a clear, the right get
// reads the element, proving the failed get consumed nothing.
TEST_F(ElementTest, WrongGetFailsConsumesNothingAndSticksUntilCleared) {
    const Case cases[] = {
        {"integer/string", [](MLink* l) { return MLPutInteger(l, 7); }, MLTypeInteger, GetAnInteger, GetAString},
        {"integer/symbol", [](MLink* l) { return MLPutInteger(l, 7); }, MLTypeInteger, GetALong, GetASymbol},
        {"integer/list", [](MLink* l) { return MLPutInteger(l, 7); }, MLTypeInteger, GetAFloat, CheckList},
        {"real/integer", [](MLink* l) { return MLPutDouble(l, 2.5); }, MLTypeReal, GetADouble, GetAnInteger},
        {"real32/long", [](MLink* l) { return MLPutReal32(l, 2.5); }, MLTypeReal, GetAFloat, GetALong},
        {"string/float", [](MLink* l) { return MLPutString(l, "x"); }, MLTypeString, GetAString, GetAFloat},
        {"string/symbol", [](MLink* l) { return MLPutString(l, "x"); }, MLTypeString, GetAString, GetASymbol},
        {"symbol/string", [](MLink* l) { return MLPutSymbol(l, "None"); }, MLTypeSymbol, GetASymbol, GetAString},
        {"symbol/list", [](MLink* l) { return MLPutSymbol(l, "List"); }, MLTypeSymbol, GetASymbol, CheckList},
        {"function/integer", [](MLink* l) { return MLPutFunction(l, "List", 0); }, MLTypeFunction, CheckList, GetAnInteger},
        {"function/other head", [](MLink* l) { return MLPutFunction(l, "VFunctionObject", 0); }, MLTypeFunction,
         [](MLink* l) { long n; return MLCheckFunction(l, "VFunctionObject", &n); }, CheckList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.put(a));
        // The trailing symbol checks that the right get consumed exactly one element: the final
        // GetASymbol must find "Next" next in line.
        ASSERT_TRUE(MLPutSymbol(a, "Next"));
        // Flushing makes the written bytes visible to `b` before any peek.
        ASSERT_TRUE(MLFlush(a));
        EXPECT_EQ(MLGetType(b), c.type);
        EXPECT_EQ(MLGetType(b), c.type) << "MLGetType must only peek";
        EXPECT_FALSE(c.wrong(b));
        EXPECT_NE(MLError(b), 0);
        EXPECT_STRNE(MLErrorMessage(b), "");
        EXPECT_FALSE(c.right(b)) << "the error is sticky";
        // While the error stands, MLGetType reports MLTypeError instead of the element's real
        // type.
        EXPECT_EQ(MLGetType(b), MLTypeError);
        ASSERT_TRUE(MLClearError(b));
        EXPECT_EQ(MLError(b), 0);
        EXPECT_TRUE(c.right(b)) << "the failed read consumed nothing";
        EXPECT_TRUE(GetASymbol(b));
    }
}

TEST_F(ElementTest, ValuesRoundTrip) {
    ASSERT_TRUE(MLPutInteger(a, INT_MIN));
    ASSERT_TRUE(MLPutLongInteger(a, LONG_MAX));
    ASSERT_TRUE(MLPutInteger64(a, INT64_MIN));
    ASSERT_TRUE(MLPutString(a, "Velmora::err = \"`1`.\";"));
    const unsigned char bytes[] = {0, 1, 0xff, '"', 0};
    // The length is passed explicitly, so the embedded NUL bytes and 0xff must come back as they
    // were; the check compares them with memcmp, not as strings.
    ASSERT_TRUE(MLPutByteString(a, bytes, 5));
    ASSERT_TRUE(MLPutSymbol(a, "$Failed"));
    // Only the head and its count are read back. The three arguments are never written, and no
    // packet is ended.
    ASSERT_TRUE(MLPutFunction(a, "DefineExternal", 3));
    ASSERT_TRUE(MLFlush(a));

    int i;
    long l;
    int64_t q;
    ASSERT_TRUE(MLGetInteger(b, &i));
    EXPECT_EQ(i, INT_MIN);
    ASSERT_TRUE(MLGetLongInteger(b, &l));
    EXPECT_EQ(l, LONG_MAX);
    ASSERT_TRUE(MLGetInteger64(b, &q));
    EXPECT_EQ(q, INT64_MIN);
    const char* s;
    ASSERT_TRUE(MLGetString(b, &s));
    EXPECT_STREQ(s, "Velmora::err = \"`1`.\";");
    MLReleaseString(b, s);
    const unsigned char* got;
    long length;
    ASSERT_TRUE(MLGetByteString(b, &got, &length));
    ASSERT_EQ(length, 5);
    EXPECT_EQ(memcmp(got, bytes, 5), 0);
    MLReleaseByteString(b, got);
    ASSERT_TRUE(MLGetSymbol(b, &s));
    EXPECT_STREQ(s, "$Failed");
    MLDisownSymbol(b, s);
    const char* head;
    ASSERT_TRUE(MLGetFunction(b, &head, &l));
    EXPECT_STREQ(head, "DefineExternal");
    EXPECT_EQ(l, 3);
    MLReleaseString(b, head);
}

TEST_F(ElementTest, IntegerWidths) {
    // 2^31 and -2^31-1 lie just past the two ends of a 32-bit int, and 2^40 lies far past them, so
    // MLGetInteger must refuse each one.
    const int64_t values[] = {INT64_C(2147483648), INT64_C(-2147483649), INT64_C(1) << 40};
    for (int64_t value : values) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(MLPutInteger64(a, value));
        ASSERT_TRUE(MLFlush(a));
        int i = 123;
        EXPECT_FALSE(MLGetInteger(b, &i));
        // The failed get must leave the output untouched.
        EXPECT_EQ(i, 123);
        ASSERT_TRUE(MLClearError(b));
        long l = 0;
#if LONG_MAX == INT32_MAX
        EXPECT_FALSE(MLGetLongInteger(b, &l)) << "a 32-bit long cannot hold it";
        ASSERT_TRUE(MLClearError(b));
        int64_t q;
        EXPECT_TRUE(MLGetInteger64(b, &q));
        EXPECT_EQ(q, value);
#else
        EXPECT_TRUE(MLGetLongInteger(b, &l));
        EXPECT_EQ(l, value);
#endif
    }
    // INT_MAX is the boundary value that does fit, so MLGetInteger must accept it.
    ASSERT_TRUE(MLPutInteger(a, INT_MAX));
    ASSERT_TRUE(MLFlush(a));
    int i;
    EXPECT_TRUE(MLGetInteger(b, &i));
    EXPECT_EQ(i, INT_MAX);
}

TEST_F(ElementTest, GetFloatConvertsIntegersAndReals) {
    struct {
        const char* name;
        Put put;
        uint32_t bits;
    } cases[] = {
        {"integer 3", [](MLink* l) { return MLPutInteger(l, 3); }, 0x40400000u},
        {"integer 2^24+1 rounds to even", [](MLink* l) { return MLPutInteger(l, 16777217); }, 0x4b800000u},
        {"double 0.1 to nearest", [](MLink* l) { return MLPutDouble(l, 0.1); }, 0x3dcccccdu},
        {"double beyond float range", [](MLink* l) { return MLPutDouble(l, 1e300); }, 0x7f800000u},
        {"negative beyond range", [](MLink* l) { return MLPutDouble(l, -1e39); }, 0xff800000u},
        {"just above FLT_MAX rounds to it", [](MLink* l) { return MLPutDouble(l, double(FLT_MAX) * (1 + 1e-9)); }, 0x7f7fffffu},
        {"real32 denormal", [](MLink* l) { return MLPutReal32(l, double(FloatFromBits(1))); }, 0x00000001u},
        {"real32 -0", [](MLink* l) { return MLPutReal32(l, -0.0); }, 0x80000000u},
        {"real32 quiet NaN payload", [](MLink* l) { return MLPutReal32(l, double(FloatFromBits(0x7fc12345u))); }, 0x7fc12345u},
        {"double NaN payload", [](MLink* l) { return MLPutDouble(l, double(FloatFromBits(0xffc00abcu))); }, 0xffc00abcu},
        {"real32 -inf", [](MLink* l) { return MLPutReal32(l, -HUGE_VAL); }, 0xff800000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.put(a));
        ASSERT_TRUE(MLFlush(a));
        float value = 0;
        ASSERT_TRUE(MLGetReal32(b, &value));
        // Bits are compared instead of values, so -0 and NaN sign and payload bits must survive
        // the trip exactly.
        EXPECT_EQ(BitsOf(value), c.bits);
    }
}

TEST_F(ElementTest, RealsKeepWidthAndBits) {
    // Bit patterns are compared exactly, so each double's sign and NaN payload must pass through
    // unchanged.
    const uint64_t doubles[] = {0x8000000000000000u, 0x7ff0000000000000u, 0x7ff8000000000123u, 0x3fb999999999999au};
    for (uint64_t bits : doubles) ASSERT_TRUE(MLPutDouble(a, DoubleFromBits(bits)));
    ASSERT_TRUE(MLPutReal32(a, 0.5));
    ASSERT_TRUE(MLPutInteger(a, 1));
    ASSERT_TRUE(MLFlush(a));
    for (uint64_t bits : doubles) {
        // MLGetRealWidth peeks at the next element: 64 for a double, 32 for a real32, and 0 for
        // the integer that follows, without setting an error.
        EXPECT_EQ(MLGetRealWidth(b), 64);
        double value;
        ASSERT_TRUE(MLGetDouble(b, &value));
        EXPECT_EQ(BitsOf(value), bits);
    }
    EXPECT_EQ(MLGetRealWidth(b), 32);
    double value;
    // MLGetDouble also reads a real32, widening it; 0.5 is exact in both widths.
    ASSERT_TRUE(MLGetDouble(b, &value));
    EXPECT_EQ(value, 0.5);
    EXPECT_EQ(MLGetRealWidth(b), 0);
    EXPECT_EQ(MLError(b), 0) << "MLGetRealWidth only peeks";
    EXPECT_TRUE(GetAnInteger(b));
}

TEST_F(ElementTest, StringInPieces) {
    ASSERT_TRUE(MLPutNext(a, MLTypeString));
    const char* pieces[] = {"Print[\"", "Velmora 1.2", "\"];"};
    // 21 characters in all. The count still to come after each piece is 14, then 3, then 0, and
    // the 0 closes the string.
    long remaining = 7 + 11 + 3;
    for (const char* piece : pieces) {
        long length = static_cast<long>(strlen(piece));
        remaining -= length;
        ASSERT_TRUE(MLPut8BitCharacters(a, remaining, reinterpret_cast<const unsigned char*>(piece), length));
    }
    ASSERT_TRUE(MLPutSymbol(a, "End"));
    ASSERT_TRUE(MLFlush(a));
    const char* text;
    ASSERT_TRUE(MLGetString(b, &text));
    EXPECT_STREQ(text, "Print[\"Velmora 1.2\"];");
    MLReleaseString(b, text);
    EXPECT_TRUE(GetASymbol(b));
}

// Checks that writes made out of order fail, and that once the error is cleared the writer can
// carry on with the element it had open.
TEST_F(ElementTest, WritesOutOfSequenceFail) {
    const unsigned char x[] = "x";
    EXPECT_FALSE(MLPut8BitCharacters(a, 0, x, 1)) << "no MLPutNext before";
    EXPECT_NE(MLError(a), 0);
    ASSERT_TRUE(MLClearError(a));

    ASSERT_TRUE(MLPutNext(a, MLTypeString));
    ASSERT_TRUE(MLPut8BitCharacters(a, 1, x, 1));
    EXPECT_FALSE(MLPutInteger(a, 1)) << "the string is unfinished";
    ASSERT_TRUE(MLClearError(a));
    // Finishing with 0 remaining closes the string opened above, so the two pieces form "xx".
    ASSERT_TRUE(MLPut8BitCharacters(a, 0, x, 1));

    ASSERT_TRUE(MLPutFunction(a, "List", 2));
    ASSERT_TRUE(MLPutInteger(a, 1));
    EXPECT_FALSE(MLEndPacket(a)) << "the list is unfinished";
    ASSERT_TRUE(MLClearError(a));
    ASSERT_TRUE(MLPutInteger(a, 2));
    EXPECT_TRUE(MLEndPacket(a));

    // Both calls come after the packet has ended. Neither a negative argument count nor a null
    // symbol name may add anything the reader would see.
    EXPECT_FALSE(MLPutFunction(a, "List", -1));
    ASSERT_TRUE(MLClearError(a));
    EXPECT_FALSE(MLPutSymbol(a, nullptr));
    ASSERT_TRUE(MLClearError(a));

    // The reader sees only what the successful writes sent: the string "xx", then List with two
    // arguments, all in one return packet.
    ASSERT_EQ(MLNextPacket(b), MLPacketReturn);
    const char* text;
    ASSERT_TRUE(MLGetString(b, &text));
    EXPECT_STREQ(text, "xx");
    MLReleaseString(b, text);
    long n;
    ASSERT_TRUE(MLCheckFunction(b, "List", &n));
    EXPECT_EQ(n, 2);
}

TEST(Environment, TextsAreNeverNull) {
    MLEnvironment environment = MLInitialize(nullptr);
    // Every code from -1 through 39, including codes that may have no meaning, must still yield
    // some text.
    for (int code = -1; code < 40; ++code) EXPECT_NE(MLErrorString(environment, code), nullptr);
    EXPECT_NE(MLErrorString(nullptr, 3), nullptr);
    EXPECT_NE(MLErrorMessage(nullptr), nullptr);
    MLDeinitialize(environment);
}

TEST(Environment, YieldFunction) {
    MLEnvironment environment = MLInitialize(nullptr);
    MLink* a;
    MLink* b;
    ASSERT_TRUE(MLOpenPair(environment, &a, &b));
    EXPECT_EQ(MLYieldFunction(a), nullptr);
    // A captureless lambda converts to the function-pointer type. It increments the int passed
    // through `p` and returns the new count.
    MLYieldFunctionType yield = [](MLink*, void* p) { return ++*static_cast<int*>(p); };
    ASSERT_TRUE(MLSetYieldFunction(a, yield));
    EXPECT_EQ(MLYieldFunction(a), yield);
    int calls = 0;
    // MLCallYieldFunction passes `&calls` on as `p`, so one call both returns 1 and leaves `calls`
    // at 1.
    EXPECT_EQ(MLCallYieldFunction(MLYieldFunction(a), a, &calls), 1);
    EXPECT_EQ(calls, 1);
    MLClose(a);
    MLClose(b);
    MLDeinitialize(environment);
}

}  // namespace
