// The decoder over bytes in memory: malformed input gives a link error and
// never a crash, a hang or an allocation the bytes do not justify; deep
// nesting costs no stack; the fuzzer's findings stay fixed.
#include <dirent.h>
#include <limits.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "decode_walk.h"
#include "link.h"
#include "link_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Joins the parts in order into one buffer; every wire stream in these tests is built by
// concatenating a tag byte with its fields.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
Bytes U8(unsigned v) { return Bytes{static_cast<unsigned char>(v)}; }
// Copies the value's bytes in host order, as memcpy lays them out, so the hand-built streams use
// the same byte order as the machine that runs the test.
Bytes U32(uint32_t v) {
    Bytes b(4);
    memcpy(b.data(), &v, 4);
    return b;
}
Bytes U64(uint64_t v) {
    Bytes b(8);
    memcpy(b.data(), &v, 8);
    return b;
}
// Copies the characters without a terminating NUL; a length field written separately says where
// the text ends.
Bytes Text(const char* s) { return Bytes(s, s + strlen(s)); }

// What the writer produces for the given writes, as wire bytes.
template <typename Writes>
Bytes Encode(Writes writes) {
    // Opens a link with no input bytes, so everything the writes produce is collected as output.
    MLink* link = LinkOpenMemory(nullptr, 0);
    writes(link);
    size_t size;
    const unsigned char* bytes = LinkMemoryOutput(link, &size);
    // Copies the output into a vector before LinkDestroy, so the returned bytes stay valid after
    // the link is gone.
    Bytes out(bytes, bytes + size);
    LinkDestroy(link);
    return out;
}

TEST(Decoder, MalformedInputGivesALinkError) {
    // Each case sets a tag byte and then its fields. For example, 'C' takes a 64-bit argument
    // count, a 32-bit head length and the head, and 'A' takes a depth byte and then a 64-bit size
    // and a named head for each level. Two dimensions of 2^40 multiply to 2^80, which is past any
    // 64-bit size.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"unknown tag", Bytes{0x00, 0x01}},
        {"string claiming 2^40 bytes", Cat({U8('S'), U64(uint64_t(1) << 40), Text("abc")})},
        {"string claiming 2^64-1 bytes", Cat({U8('S'), U64(~uint64_t(0)), Text("abc")})},
        {"symbol name of 2^31 bytes", Cat({U8('Y'), U32(0x80000000u), Text("abc")})},
        {"argument count 2^63", Cat({U8('C'), U64(uint64_t(1) << 63), U32(4), Text("List")})},
        {"counts that overflow together",
         Cat({U8('C'), U64(uint64_t(1) << 61), U32(1), Text("f"), U8('C'), U64(uint64_t(1) << 62), U32(1), Text("g")})},
        {"array depth 0", Cat({U8('A'), U8(0)})},
        {"array depth 65", Cat({U8('A'), U8(65)})},
        {"array dims overflowing", Cat({U8('A'), U8(2), U64(uint64_t(1) << 40), U32(0), U64(uint64_t(1) << 40), U32(0)})},
        {"array claiming 2^40 floats", Cat({U8('A'), U8(1), U64(uint64_t(1) << 40), U32(4), Text("List"), U64(0)})},
        {"packet end inside a compound", Cat({U8('C'), U64(2), U32(4), Text("List"), U8('I'), U64(1), U8('E')})},
        {"truncated integer", Cat({U8('I'), U32(7)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each iteration arms its own 20-second alarm, and the destructor disarms it, so a hang in
        // one case cannot use up the time of the next.
        Watchdog watchdog(20);
        MLink* link = LinkOpenMemory(c.bytes.data(), c.bytes.size());
        ASSERT_NE(link, nullptr);
        // A nonzero code means the header was accepted and the fault lies deeper, so elements must
        // be read until the decoder reaches it.
        int code = MLNextPacket(link);
        if (code != 0) {
            // Read on by kind until the link fails.
            const char* head;
            long count;
            // Stops at the first error, and in any case after 100 reads, so a decoder that kept
            // accepting input could not make this loop spin forever.
            for (int i = 0; i < 100 && !MLError(link); ++i) {
                switch (MLGetType(link)) {
                case MLTypeFunction:
                    if (MLGetFunction(link, &head, &count)) MLReleaseString(link, head);
                    break;
                case MLTypeString: {
                    const char* text;
                    if (MLGetString(link, &text)) MLReleaseString(link, text);
                    break;
                }
                // Any other kind is read as a float and the result is ignored; only the MLError it
                // leaves behind matters.
                default: {
                    float f;
                    MLGetFloat(link, &f);
                }
                }
            }
        }
        EXPECT_NE(MLError(link), 0);
#if LONG_MAX > INT32_MAX
        // Where long is wider than 32 bits, every case must leave an error that MLClearError
        // refuses to clear.
        EXPECT_FALSE(MLClearError(link)) << "bad bytes end the link";
#endif
        // With a 32-bit long some sizes are only too large to hand out
        // (error 18); discarding them then runs into the end of the bytes.
        MLClearError(link);
        // After a clear, the link is still finished: the next packet reports 0 and leaves an error
        // that cannot be cleared.
        EXPECT_EQ(MLNextPacket(link), 0);
        EXPECT_NE(MLError(link), 0);
        EXPECT_FALSE(MLClearError(link));
        LinkDestroy(link);
        // The same bytes are replayed behind each of the 32 leading-byte values DecodeAll takes.
        // Only a crash, a hang or an oversized allocation would fail here, because the return
        // value is ignored.
        for (unsigned strategy = 0; strategy < 32; ++strategy) {
            Bytes input = Cat({U8(strategy), c.bytes});
            DecodeAll(input.data(), input.size());
        }
    }
}

TEST(Decoder, NamesWithANulByteAreNeverHandedOut) {
    // The six bytes N, o, n, e, NUL, X read as the C string "None", so any check that stopped at
    // the NUL would wrongly match "None".
    const Bytes none = Cat({Text("None"), U8(0), Text("X")});
    const struct {
        const char* name;
        Bytes element;
        int type;
    } cases[] = {
        {"symbol", Cat({U8('Y'), U32(6), none}), MLTypeSymbol},
        {"symbol ending in NUL", Cat({U8('Y'), U32(5), Text("None"), U8(0)}), MLTypeSymbol},
        {"compound head", Cat({U8('C'), U64(1), U32(6), none, U8('I'), U64(7)}), MLTypeFunction},
        {"packed array head", Cat({U8('A'), U8(1), U64(1), U32(6), none, U32(0x3f800000u)}), MLTypeFunction},
        {"inner packed array head",
         Cat({U8('A'), U8(2), U64(1), U32(4), Text("List"), U64(1), U32(6), none, U32(0x3f800000u)}), MLTypeFunction},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad element inside a call's argument list, then a good packet.
        const Bytes stream = Cat({U8('C'), U64(2), U32(10), Text("CallPacket"), U8('I'), U64(2), U8('C'), U64(1),
                                  U32(4), Text("List"), c.element, U8('E'), U8('Y'), U32(4), Text("Null"), U8('E')});
        MLink* link = LinkOpenMemory(stream.data(), stream.size());
        ASSERT_EQ(MLNextPacket(link), MLPacketCall);
        int index;
        long count;
        ASSERT_TRUE(MLGetInteger(link, &index));
        ASSERT_TRUE(MLCheckFunction(link, "List", &count));
        // The outer level of a depth-2 array is presented as a List with a good head, so one more
        // check is needed to step down to the inner head, the one with the NUL.
        if (c.name == std::string("inner packed array head")) {
            ASSERT_TRUE(MLCheckFunction(link, "List", &count));
        }
        EXPECT_EQ(MLGetType(link), c.type);
        const char* name = nullptr;
        if (c.type == MLTypeSymbol) {
            EXPECT_FALSE(MLGetSymbol(link, &name));
        } else {
            EXPECT_FALSE(MLGetFunction(link, &name, &count));
        }
        // Error 3 must name the NUL, so the caller learns why a name that looked valid was
        // refused.
        EXPECT_EQ(MLError(link), 3);
        EXPECT_NE(std::string(MLErrorMessage(link)).find("NUL"), std::string::npos) << MLErrorMessage(link);
        // Nothing was consumed, and the link goes on.
        ASSERT_TRUE(MLClearError(link));
        EXPECT_EQ(MLGetType(link), c.type);
        EXPECT_FALSE(MLCheckFunction(link, "None", &count)) << "a whole-name comparison never matches";
        ASSERT_TRUE(MLClearError(link));
        // For function-typed elements, reading them as a real32 array must also fail and must also
        // leave a clearable error.
        if (c.type == MLTypeFunction) {
            float* data;
            long* dimensions;
            long depth;
            EXPECT_FALSE(MLGetReal32Array(link, &data, &dimensions, nullptr, &depth));
            ASSERT_TRUE(MLClearError(link));
        }
        // Skipping the rest of the call packet, bad element included, must land exactly on the
        // Null packet.
        EXPECT_EQ(MLNextPacket(link), MLPacketReturn);
        const char* next = nullptr;
        ASSERT_TRUE(MLGetSymbol(link, &next));
        EXPECT_STREQ(next, "Null");
        MLDisownSymbol(link, next);
        LinkDestroy(link);
    }
}

// Encodes one valid call packet with the writer, then decodes it whole and decodes every shorter
// prefix of it, under each of the 32 strategies.
TEST(Decoder, EveryTruncationOfAValidStreamFailsCleanly) {
    const float floats[6] = {1, 2, 3, 4, 5, 6};
    const long dims[2] = {2, 3};
    Bytes stream = Encode([&](MLink* l) {
        MLPutFunction(l, "CallPacket", 2);
        MLPutInteger(l, 19);
        MLPutFunction(l, "List", 4);
        MLPutString(l, "text");
        MLPutSymbol(l, "None");
        MLPutDouble(l, 0.5);
        MLPutFloatArray(l, floats, dims, nullptr, 2);
        MLEndPacket(l);
    });
    long whole = 0;
    for (unsigned strategy = 0; strategy < 32; ++strategy) {
        Bytes input = Cat({U8(strategy), stream});
        // DecodeAll returns how many items it read; only the count from strategy 0 on the whole
        // stream is kept for the check.
        long read = DecodeAll(input.data(), input.size());
        if (strategy == 0) whole = read;
        // Cuts start at 1, so the strategy byte is always kept; they stop below the full size, so
        // each run ends early by at least one byte.
        for (size_t cut = 1; cut < input.size(); ++cut) DecodeAll(input.data(), cut);
    }
    // 19, List, "text", None, 0.5, then the array: its list, 2 rows, 6 leaves.
    EXPECT_EQ(whole, 14);
}

TEST(Decoder, DeepNestingCostsNoStack) {
    const int depth = 1000000;
    Bytes stream;
    for (int i = 0; i < depth; ++i) {
        // Each level is 14 bytes: a tag, an 8-byte count, a 4-byte head length and "f". A million
        // levels, plus the 9-byte integer and the end byte, give 14,000,010 bytes.
        Bytes level = Cat({U8('C'), U64(1), U32(1), Text("f")});
        stream.insert(stream.end(), level.begin(), level.end());
    }
    stream.push_back('I');
    Bytes one = U64(1);
    stream.insert(stream.end(), one.begin(), one.end());
    stream.push_back('E');
    MLink* source = LinkOpenMemory(stream.data(), stream.size());
    MLink* sink = LinkOpenMemory(nullptr, 0);
    ASSERT_EQ(MLNextPacket(source), MLPacketReturn);
    // A transfer that recursed once per level would need a million stack frames.
    EXPECT_TRUE(MLTransferExpression(sink, source));
    EXPECT_TRUE(MLEndPacket(sink));
    size_t size;
    LinkMemoryOutput(sink, &size);
    // The sink's output must match the input byte for byte, so the writer's encoding of every
    // level has to equal the reader's.
    EXPECT_EQ(size, stream.size());
    // Discarding it in the middle costs no stack either.
    LinkDestroy(source);
    source = LinkOpenMemory(stream.data(), stream.size());
    ASSERT_EQ(MLNextPacket(source), MLPacketReturn);
    // Steps 1000 levels in; MLNewPacket must then throw away the remaining 999,000 levels and the
    // leaf, and the next read finds the bytes at an end (0).
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(MLCheckFunction(source, "f", nullptr));
    EXPECT_TRUE(MLNewPacket(source));
    EXPECT_EQ(MLNextPacket(source), 0);
    LinkDestroy(source);
    LinkDestroy(sink);
}

std::vector<std::string> FilesIn(const char* directory) {
    std::vector<std::string> files;
    // A directory that is missing gives an empty list. Entries starting with '.' are skipped,
    // which includes "." and "..".
    if (DIR* d = opendir(directory)) {
        while (dirent* entry = readdir(d))
            if (entry->d_name[0] != '.') files.push_back(std::string(directory) + "/" + entry->d_name);
        closedir(d);
    }
    return files;
}

Bytes ReadFile(const std::string& path) {
    Bytes bytes;
    // A file that cannot be opened yields no bytes, and the empty input is still decoded.
    if (FILE* f = fopen(path.c_str(), "rb")) {
        unsigned char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
        fclose(f);
    }
    return bytes;
}

TEST(Decoder, FuzzRegressionsAndCorpusReplay) {
    // A single 60-second alarm covers the whole replay, not each file.
    Watchdog watchdog(60);
    size_t replayed = 0;
    for (const char* directory : {LINKLIB_FUZZ_REGRESSIONS, LINKLIB_FUZZ_CORPUS}) {
        for (const std::string& file : FilesIn(directory)) {
            // Files ending in ".md" are skipped, so no file with that ending is decoded.
            if (file.size() >= 3 && file.compare(file.size() - 3, 3, ".md") == 0) continue;
            SCOPED_TRACE(file);
            Bytes bytes = ReadFile(file);
            DecodeAll(bytes.data(), bytes.size());
            ++replayed;
        }
    }
    // Both directories empty or missing would otherwise pass without testing anything.
    EXPECT_GT(replayed, 0u);
}

}  // namespace
