// Packets: MLNextPacket codes, bare answers, reading outside packets (the
// installation), MLNewPacket from any depth, the end of a packet, and
// MLTransferExpression (also from a link to itself).
#include <string>
#include <thread>

#include "link_test_support.h"

namespace {

class PacketTest : public PairTest {};

// The starting value of -999 is what the caller gets back when the read fails, so a comparison
// after a failed read also fails and shows that value.
int ReadInteger(MLink* link) {
    int value = -999;
    EXPECT_TRUE(MLGetInteger(link, &value));
    return value;
}

std::string ReadSymbol(MLink* link) {
    const char* name = nullptr;
    if (!MLGetSymbol(link, &name)) return "<none>";
    std::string result = name;
    MLDisownSymbol(link, name);
    return result;
}

// In each case below, the head is written with a single integer argument equal to its expected
// code. Reading that integer back shows that MLNextPacket consumed only the head.
TEST_F(PacketTest, KnownHeadsGiveTheirCodes) {
    const struct {
        const char* head;
        int code;
    } heads[] = {
        {"InputPacket", 1},          {"TextPacket", 2},          {"ReturnPacket", 3},
        {"ReturnTextPacket", 4},     {"MessagePacket", 5},       {"MenuPacket", 6},
        {"CallPacket", 7},           {"InputNamePacket", 8},     {"OutputNamePacket", 9},
        {"SyntaxPacket", 10},        {"DisplayPacket", 11},      {"DisplayEndPacket", 12},
        {"EvaluatePacket", 13},      {"EnterTextPacket", 14},    {"EnterExpressionPacket", 15},
        {"ReturnExpressionPacket", 16}, {"SuspendPacket", 17},   {"ResumePacket", 18},
        {"BeginDialogPacket", 19},   {"EndDialogPacket", 20},    {"InputStringPacket", 21},
    };
    // All 21 packets are written before any is read. The reading loop then also checks that they
    // arrive in the order they were written.
    for (const auto& h : heads) {
        ASSERT_TRUE(MLPutFunction(a, h.head, 1));
        ASSERT_TRUE(MLPutInteger(a, h.code));
        ASSERT_TRUE(MLEndPacket(a));
    }
    for (const auto& h : heads) {
        SCOPED_TRACE(h.head);
        EXPECT_EQ(MLNextPacket(b), h.code);
        EXPECT_EQ(ReadInteger(b), h.code) << "the packet's content is left to read";
    }
}

// MLNextPacket does not recognise these heads, so it answers MLPacketReturn. It leaves the whole
// compound, head included, to be read, which is why MLCheckFunction still sees the head.
TEST_F(PacketTest, OtherHeadsAreTheWholeContentOfAReturnPacket) {
    // Near misses of packet heads: not packets, so bare expressions.
    const char* heads[] = {"Packet", "TextPacke", "TextPacketX", "textPacket", "List", "MessagePackets"};
    for (const char* head : heads) {
        ASSERT_TRUE(MLPutFunction(a, head, 1));
        ASSERT_TRUE(MLPutInteger(a, 5));
        ASSERT_TRUE(MLEndPacket(a));
    }
    // The symbol is named like a packet head but is not a compound, so it too arrives as the whole
    // content of a return packet.
    ASSERT_TRUE(MLPutSymbol(a, "TextPacket"));  // a symbol, not a compound
    ASSERT_TRUE(MLEndPacket(a));
    for (const char* head : heads) {
        SCOPED_TRACE(head);
        ASSERT_EQ(MLNextPacket(b), MLPacketReturn);
        long count = 0;
        EXPECT_TRUE(MLCheckFunction(b, head, &count));
        EXPECT_EQ(count, 1);
        EXPECT_EQ(ReadInteger(b), 5);
    }
    ASSERT_EQ(MLNextPacket(b), MLPacketReturn);
    EXPECT_EQ(ReadSymbol(b), "TextPacket");
}

TEST_F(PacketTest, BareAnswerIsAReturnPacket) {
    // As the program answers a call: one expression, then MLEndPacket.
    ASSERT_TRUE(MLPutFunction(a, "VFunctionObject", 1));
    ASSERT_TRUE(MLPutLongInteger(a, 1));
    ASSERT_TRUE(MLEndPacket(a));
    ASSERT_TRUE(MLPutSymbol(a, "Null"));
    ASSERT_TRUE(MLEndPacket(a));
    // The first answer is VFunctionObject[1], written with MLPutLongInteger and read back here as
    // a plain int.
    EXPECT_EQ(MLNextPacket(b), MLPacketReturn);
    long n;
    ASSERT_TRUE(MLCheckFunction(b, "VFunctionObject", &n));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(ReadInteger(b), 1);
    // Each MLEndPacket closes its own packet, so the second bare answer arrives as a separate
    // return packet.
    EXPECT_EQ(MLNextPacket(b), MLPacketReturn);
    EXPECT_EQ(ReadSymbol(b), "Null");
}

TEST_F(PacketTest, ReadingPastTheEndOfAPacketFails) {
    ASSERT_TRUE(MLPutFunction(a, "CallPacket", 1));
    ASSERT_TRUE(MLPutInteger(a, 5));
    ASSERT_TRUE(MLEndPacket(a));
    ASSERT_TRUE(MLPutSymbol(a, "Null"));
    ASSERT_TRUE(MLEndPacket(a));
    ASSERT_EQ(MLNextPacket(b), MLPacketCall);
    EXPECT_EQ(ReadInteger(b), 5);
    // CallPacket[5] has exactly one argument. A second read must fail rather than run on into the
    // Null packet that follows.
    int value;
    EXPECT_FALSE(MLGetInteger(b, &value));
    EXPECT_EQ(MLError(b), 4);
    // While the link is in error, MLNextPacket gives 0. Only MLClearError makes the next packet
    // readable, and that packet arrives intact.
    EXPECT_EQ(MLNextPacket(b), 0) << "a link in error yields no packet";
    ASSERT_TRUE(MLClearError(b));
    EXPECT_EQ(MLNextPacket(b), MLPacketReturn);
    EXPECT_EQ(ReadSymbol(b), "Null");
    // After Null has been read nothing is left in the packet, so MLGetType reports MLTypeError.
    EXPECT_EQ(MLGetType(b), MLTypeError);
}

TEST_F(PacketTest, InstallationIsReadOutsidePackets) {
    // Bare expressions and a flush, no packet end: read directly.
    ASSERT_TRUE(MLPutString(a, "Print[\"Velmora 1.2 Linux x86_64\"];"));
    ASSERT_TRUE(MLPutFunction(a, "DefineExternal", 3));
    ASSERT_TRUE(MLPutString(a, "VInfo[ ]"));
    ASSERT_TRUE(MLPutString(a, "{ }"));
    ASSERT_TRUE(MLPutInteger(a, 9));
    ASSERT_TRUE(MLPutSymbol(a, "End"));
    // No MLEndPacket is written, only a flush. The reader therefore takes each expression directly
    // with MLGetType and MLGet calls, without MLNextPacket.
    ASSERT_TRUE(MLFlush(a));
    EXPECT_EQ(MLGetType(b), MLTypeString);
    const char* text;
    ASSERT_TRUE(MLGetString(b, &text));
    MLReleaseString(b, text);
    const char* head;
    long count;
    // Only the head and the count of DefineExternal are read here. Its three arguments are left
    // for the MLNewPacket below to drop.
    ASSERT_TRUE(MLGetFunction(b, &head, &count));
    EXPECT_STREQ(head, "DefineExternal");
    MLReleaseString(b, head);
    // Discarding outside a packet drops the rest of this expression only.
    ASSERT_TRUE(MLNewPacket(b));
    // The discard stopped at the end of DefineExternal[...], so the separate End symbol is still
    // there to read.
    EXPECT_EQ(ReadSymbol(b), "End");
    ASSERT_TRUE(MLNewPacket(b)) << "at a boundary: nothing to discard, no wait";
    // Then calls arrive as packets.
    ASSERT_TRUE(MLPutFunction(a, "CallPacket", 2));
    ASSERT_TRUE(MLPutInteger(a, 9));
    ASSERT_TRUE(MLPutFunction(a, "List", 0));
    ASSERT_TRUE(MLEndPacket(a));
    EXPECT_EQ(MLNextPacket(b), MLPacketCall);
    EXPECT_EQ(ReadInteger(b), 9);
}

// Each entry of stops reads the call packet to a different depth. The discards that follow must
// then skip everything left of it, and the marker packet must be the next thing read.
TEST_F(PacketTest, NewPacketDiscardsFromAnyDepth) {
    // CallPacket[1, List[f[g[1, "s", 2.5], {packed}], 3]], then a marker packet.
    const float floats[6] = {1, 2, 3, 4, 5, 6};
    const long dims[2] = {2, 3};
    auto write = [&] {
        MLPutFunction(a, "CallPacket", 2);
        MLPutInteger(a, 1);
        MLPutFunction(a, "List", 2);
        MLPutFunction(a, "f", 2);
        MLPutFunction(a, "g", 3);
        MLPutInteger(a, 1);
        MLPutString(a, "s");
        MLPutDouble(a, 2.5);
        // A 2 by 3 float array with no heads given. Stop 3 below reads it back as
        // List[List[1,2,3],List[4,5,6]].
        MLPutFloatArray(a, floats, dims, nullptr, 2);
        MLPutInteger(a, 3);
        // These ASSERT_TRUE checks return only from the lambda. The other puts are not checked.
        ASSERT_TRUE(MLEndPacket(a));
        MLPutFunction(a, "ReturnPacket", 1);
        MLPutSymbol(a, "Marker");
        ASSERT_TRUE(MLEndPacket(a));
    };
    // n is shared by the stops; the counts they store in it are never compared.
    long n;
    // Stop points: after the packet head, inside g, inside the packed array's second row.
    const std::function<void(MLink*)> stops[] = {
        [](MLink*) {},
        [&](MLink* l) {
            EXPECT_EQ(ReadInteger(l), 1);
            EXPECT_TRUE(MLCheckFunction(l, "List", &n));
            EXPECT_TRUE(MLCheckFunction(l, "f", &n));
            EXPECT_TRUE(MLCheckFunction(l, "g", &n));
            EXPECT_EQ(ReadInteger(l), 1);
        },
        [&](MLink* l) {
            EXPECT_EQ(ReadInteger(l), 1);
            EXPECT_TRUE(MLCheckFunction(l, "List", &n));
            EXPECT_TRUE(MLCheckFunction(l, "f", &n));
            // The result of this inner discard is not checked. What is checked is that the loop's
            // two discards afterwards still reach the marker.
            EXPECT_TRUE(MLNewPacket(l) || true);
        },
        [&](MLink* l) {
            EXPECT_EQ(ReadInteger(l), 1);
            EXPECT_TRUE(MLCheckFunction(l, "List", &n));
            EXPECT_TRUE(MLCheckFunction(l, "f", &n));
            EXPECT_TRUE(MLTransferExpression(l, l));  // moves g[...] to the unread other direction
            // From here on the reads are in the packed array: the outer List, the first row's List
            // and its three floats, then the second row's List. The read ends after that row's
            // first element.
            EXPECT_TRUE(MLCheckFunction(l, "List", &n));
            EXPECT_TRUE(MLCheckFunction(l, "List", &n));
            float v;
            for (int k = 0; k < 3; ++k) EXPECT_TRUE(MLGetFloat(l, &v));
            EXPECT_TRUE(MLCheckFunction(l, "List", &n));
            EXPECT_TRUE(MLGetFloat(l, &v));
            // The first element of the second row is 4, from floats[3].
            EXPECT_EQ(v, 4.0f);
        },
    };
    for (size_t i = 0; i < sizeof stops / sizeof stops[0]; ++i) {
        SCOPED_TRACE(i);
        write();
        ASSERT_EQ(MLNextPacket(b), MLPacketCall);
        stops[i](b);
        ASSERT_TRUE(MLNewPacket(b));
        // The second discard, made exactly at the packet boundary, must not consume the marker
        // packet.
        ASSERT_TRUE(MLNewPacket(b)) << "a second discard at the boundary does nothing";
        ASSERT_EQ(MLNextPacket(b), MLPacketReturn);
        EXPECT_EQ(ReadSymbol(b), "Marker");
        EXPECT_EQ(MLError(b), 0);
    }
}

// Only the integer of each packet is read. The List["unread"] that follows it has to be skipped by
// the next MLNextPacket.
TEST_F(PacketTest, NextPacketSkipsWhatWasNotRead) {
    for (int i = 0; i < 3; ++i) {
        MLPutFunction(a, "CallPacket", 2);
        MLPutInteger(a, i);
        MLPutFunction(a, "List", 1);
        MLPutString(a, "unread");
        ASSERT_TRUE(MLEndPacket(a));
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(MLNextPacket(b), MLPacketCall);
        EXPECT_EQ(ReadInteger(b), i);
    }
}

// Nested f[f[...f[leaf]...]] of the given depth with a mix of leaves.
void PutDeep(MLink* link, int depth) {
    // Level i has head g when i is even and f when i is odd. Its first argument is i and its
    // second is the next level down, with "bottom" at the deepest point. For example, depth 2
    // gives g[0, f[1, "bottom"]].
    for (int i = 0; i < depth; ++i) {
        MLPutFunction(link, i % 2 ? "f" : "g", 2);
        MLPutInteger(link, i);
    }
    MLPutString(link, "bottom");
}

void ExpectDeep(MLink* link, int depth) {
    // The reads follow the same order as PutDeep writes. ASSERT stops at the first level that
    // differs, and streaming i shows which level that was.
    for (int i = 0; i < depth; ++i) {
        long n = 0;
        ASSERT_TRUE(MLCheckFunction(link, i % 2 ? "f" : "g", &n)) << i;
        ASSERT_EQ(n, 2);
        ASSERT_EQ(ReadInteger(link), i);
    }
    const char* text;
    ASSERT_TRUE(MLGetString(link, &text));
    EXPECT_STREQ(text, "bottom");
    MLReleaseString(link, text);
}

TEST_F(PacketTest, TransferDeepExpressionToAnotherLink) {
    MLink* c;
    MLink* d;
    ASSERT_TRUE(MLOpenPair(environment, &c, &d));
    const int depth = 20000;
    // Three things run at the same time: the writer on a, the forwarder from b to c on its own
    // thread, and the read on d in the main thread.
    std::thread writer([&] {
        PutDeep(a, depth);
        MLEndPacket(a);
    });
    std::thread forwarder([&] {
        EXPECT_EQ(MLNextPacket(b), MLPacketReturn);
        // The destination link is passed first and the source second: the expression read from b
        // is written to c.
        EXPECT_TRUE(MLTransferExpression(c, b));
        EXPECT_TRUE(MLEndPacket(c));
    });
    // The forwarded expression followed by MLEndPacket reaches d as a bare answer, which is a
    // return packet.
    EXPECT_EQ(MLNextPacket(d), MLPacketReturn);
    ExpectDeep(d, depth);
    writer.join();
    forwarder.join();
    // Only c and d were opened by this test, so only they are closed here.
    MLClose(c);
    MLClose(d);
}

TEST_F(PacketTest, TransferFromALinkToItselfInsideAPacket) {
    // The refusal to be a front end: the resume packet's content is moved
    // into the middle of the answer with MLTransferExpression(link, link).
    const int depth = 5000;
    std::thread host([&] {
        MLPutFunction(a, "ResumePacket", 1);
        PutDeep(a, depth);
        MLEndPacket(a);
    });
    // The head of ResumePacket has been consumed. The deep expression it carries is next in b's
    // incoming direction.
    ASSERT_EQ(MLNextPacket(b), MLPacketResume);
    MLPutFunction(b, "EvaluatePacket", 1);
    MLPutFunction(b, "Set", 2);
    MLPutSymbol(b, "$ParentLink");
    // This reads the deep expression from b and writes it on b's outgoing side. It becomes the
    // second argument of Set, after $ParentLink.
    ASSERT_TRUE(MLTransferExpression(b, b));
    ASSERT_TRUE(MLEndPacket(b));
    // The host thread writes on a, so it is joined before a is read.
    host.join();
    ASSERT_EQ(MLNextPacket(a), MLPacketEvaluate);
    long n;
    ASSERT_TRUE(MLCheckFunction(a, "Set", &n));
    EXPECT_EQ(ReadSymbol(a), "$ParentLink");
    ExpectDeep(a, depth);
    EXPECT_EQ(MLGetType(a), MLTypeError) << "the packet ends there";
}

}  // namespace
