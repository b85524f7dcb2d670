// Encoding elements into the output buffer and the put operations.
#include "writer.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

// Sends every buffered byte in one Send call. With nothing buffered it only reports whether the
// link is still alive. The buffer is emptied even when the send fails, so those bytes are never
// sent later, and a failure marks the link dead.
bool LinkFlushOutput(MLink* link) {
    if (link->outLength == 0) return !link->dead;
    if (link->dead) return false;
    bool sent = link->data->Send(link->out, link->outLength);
    link->outLength = 0;
    if (!sent) LinkSetDead(link, kErrorDead, "send failed");
    return sent;
}

// Every put of a new element passes this gate. It refuses a null link, a link that already holds
// an error, a link that cannot connect, and any new element while a string announced by MLPutNext
// still expects pieces, because such an element would land inside that string's bytes.
bool WriterBegin(MLink* link) {
    if (!link) return false;
    if (link->error) return false;
    if (!LinkEnsureConnected(link)) return false;
    if (link->stringOpen || link->stringAnnounced) {
        LinkSetError(link, kErrorPutSequence, "a string announced with MLPutNext is unfinished");
        return false;
    }
    return true;
}

// Bytes that fit are copied behind those already buffered. Otherwise the buffer is flushed first,
// so stream order holds. A piece at least as large as the whole buffer is then sent directly; a
// smaller one starts the emptied buffer. Example with capacity 4096 and 4000 buffered: appending
// 200 flushes 4000 and leaves 200 buffered, while appending 5000 flushes 4000 and sends the 5000
// straight away.
bool WriterAppend(MLink* link, const void* bytes, size_t size) {
    if (size == 0) return true;
    if (link->outLength + size <= link->outCapacity) {
        memcpy(link->out + link->outLength, bytes, size);
        link->outLength += size;
        return true;
    }
    if (!LinkFlushOutput(link)) return false;
    if (size >= link->outCapacity) {
        if (!link->data->Send(bytes, size)) {
            LinkSetDead(link, kErrorDead, "send failed");
            return false;
        }
        return true;
    }
    memcpy(link->out, bytes, size);
    link->outLength = size;
    return true;
}

// outOwed counts the elements still owed to open functions. Each element fills one owed slot, if
// there is any, then adds its own argument count. Example: MLPutFunction with count 2 at top level
// takes outOwed from 0 to 2, and two integers then bring it to 1 and to 0, which is what
// MLEndPacket requires.
void WriterCountElement(MLink* link, uint64_t arguments) {
    if (link->outOwed > 0) --link->outOwed;
    link->outOwed += arguments;
}

// Nine bytes: the tag, then the value's 64 bits through Store64. Narrower signed callers are
// widened to int64_t first, so negative values keep their sign.
bool WriterPutInteger(MLink* link, int64_t value) {
    unsigned char bytes[9];
    bytes[0] = wire::kInteger;
    wire::Store64(bytes + 1, static_cast<uint64_t>(value));
    WriterCountElement(link, 0);
    return WriterAppend(link, bytes, sizeof bytes);
}

// Five bytes: the tag, then the 32 bits through Store32. No float conversion happens here.
bool WriterPutReal32Bits(MLink* link, uint32_t bits) {
    unsigned char bytes[5];
    bytes[0] = wire::kReal32;
    wire::Store32(bytes + 1, bits);
    WriterCountElement(link, 0);
    return WriterAppend(link, bytes, sizeof bytes);
}

bool WriterPutReal64Bits(MLink* link, uint64_t bits) {
    unsigned char bytes[9];
    bytes[0] = wire::kReal64;
    wire::Store64(bytes + 1, bits);
    WriterCountElement(link, 0);
    return WriterAppend(link, bytes, sizeof bytes);
}

// The tag and a 32-bit length go first, then the name bytes without a terminator. The length is
// checked against kMaxNameLength before it is narrowed to 32 bits.
bool WriterPutName(MLink* link, uint8_t tag, const char* name, size_t length) {
    if (length > wire::kMaxNameLength) {
        LinkSetError(link, kErrorTooLarge, "name longer than 1 MiB");
        return false;
    }
    unsigned char bytes[5];
    bytes[0] = tag;
    wire::Store32(bytes + 1, static_cast<uint32_t>(length));
    WriterCountElement(link, 0);
    return WriterAppend(link, bytes, sizeof bytes) && WriterAppend(link, name, length);
}

// Thirteen header bytes: the tag, the 64-bit count at offset 1 and the 32-bit head length at
// offset 9, then the head bytes. The function counts as one element that owes count arguments.
bool WriterPutFunction(MLink* link, const char* head, size_t length, uint64_t count) {
    if (length > wire::kMaxNameLength || count > wire::kMaxCount) {
        LinkSetError(link, kErrorTooLarge, "head name or argument count too large");
        return false;
    }
    unsigned char bytes[13];
    bytes[0] = wire::kFunction;
    wire::Store64(bytes + 1, count);
    wire::Store32(bytes + 9, static_cast<uint32_t>(length));
    WriterCountElement(link, count);
    return WriterAppend(link, bytes, sizeof bytes) && WriterAppend(link, head, length);
}

// Writes only the tag and the 64-bit length. The caller appends exactly that many bytes
// afterwards.
bool WriterPutStringHeader(MLink* link, uint64_t length) {
    unsigned char bytes[9];
    bytes[0] = wire::kString;
    wire::Store64(bytes + 1, length);
    WriterCountElement(link, 0);
    return WriterAppend(link, bytes, sizeof bytes);
}

// Writes the tag and the depth as one byte. Each level then adds 12 bytes, a 64-bit dimension and
// a 32-bit head length, followed by that level's head bytes. The whole array counts as one
// element, and the caller appends the float data.
bool WriterPutArrayHeader(MLink* link, int depth, const uint64_t* dims, const char* const* heads,
                          const uint32_t* headLengths) {
    unsigned char bytes[12];
    bytes[0] = wire::kArray32;
    bytes[1] = static_cast<unsigned char>(depth);
    WriterCountElement(link, 0);
    if (!WriterAppend(link, bytes, 2)) return false;
    for (int level = 0; level < depth; ++level) {
        wire::Store64(bytes, dims[level]);
        wire::Store32(bytes + 8, headLengths[level]);
        if (!WriterAppend(link, bytes, 12) || !WriterAppend(link, heads[level], headLengths[level]))
            return false;
    }
    return true;
}

extern "C" {

// int and long values become int64_t, keeping their sign, and travel in the same nine-byte integer
// form.
int MLPutInteger(MLink* link, int value) { return WriterBegin(link) && WriterPutInteger(link, value); }
int MLPutLongInteger(MLink* link, long value) { return WriterBegin(link) && WriterPutInteger(link, value); }
int MLPutInteger64(MLink* link, int64_t value) { return WriterBegin(link) && WriterPutInteger(link, value); }

// The value is narrowed by wire::DoubleToFloat, and its four bytes are then copied into an
// integer, so that it travels as bits.
int MLPutReal32(MLink* link, double value) {
    if (!WriterBegin(link)) return 0;
    float narrowed = wire::DoubleToFloat(value);
    uint32_t bits;
    memcpy(&bits, &narrowed, 4);
    return WriterPutReal32Bits(link, bits);
}

int MLPutDouble(MLink* link, double value) {
    if (!WriterBegin(link)) return 0;
    uint64_t bits;
    memcpy(&bits, &value, 8);
    return WriterPutReal64Bits(link, bits);
}

// The symbol's length comes from strlen, so the name must be terminated.
int MLPutSymbol(MLink* link, const char* name) {
    if (!WriterBegin(link)) return 0;
    if (!name) {
        LinkSetError(link, kErrorBadArgument, "MLPutSymbol without a name");
        return 0;
    }
    return WriterPutName(link, wire::kSymbol, name, strlen(name));
}

// A negative count is refused before the conversion to uint64_t, where it would become an enormous
// count.
int MLPutFunction(MLink* link, const char* head, int count) {
    if (!WriterBegin(link)) return 0;
    if (!head || count < 0) {
        LinkSetError(link, kErrorBadArgument, "MLPutFunction needs a head and a count of at least 0");
        return 0;
    }
    return WriterPutFunction(link, head, strlen(head), static_cast<uint64_t>(count));
}

// A null bytes pointer is accepted only when the length is 0.
int MLPutByteString(MLink* link, const unsigned char* bytes, long length) {
    if (!WriterBegin(link)) return 0;
    if (length < 0 || (length > 0 && !bytes)) {
        LinkSetError(link, kErrorBadArgument, "MLPutByteString");
        return 0;
    }
    return WriterPutStringHeader(link, static_cast<uint64_t>(length)) &&
           WriterAppend(link, bytes, static_cast<size_t>(length));
}

int MLPutString(MLink* link, const char* text) {
    if (!WriterBegin(link)) return 0;
    if (!text) {
        LinkSetError(link, kErrorBadArgument, "MLPutString without a text");
        return 0;
    }
    size_t length = strlen(text);
    return WriterPutStringHeader(link, length) && WriterAppend(link, text, length);
}

// Only records the announcement. The string header is written by the first MLPut8BitCharacters
// call, because only then is the total length known.
int MLPutNext(MLink* link, int type) {
    if (!WriterBegin(link)) return 0;
    if (type != MLTypeString) {
        LinkSetError(link, kErrorPutSequence, "MLPutNext supports strings (34) only");
        return 0;
    }
    link->stringAnnounced = true;
    return 1;
}

// Skips WriterBegin because WriterBegin refuses any put while a string is announced or open. The
// first piece writes the header, and later pieces must match the length that header promised.
int MLPut8BitCharacters(MLink* link, long remaining, const unsigned char* bytes, long length) {
    if (!link || link->error) return 0;
    if (!link->stringAnnounced && !link->stringOpen) {
        LinkSetError(link, kErrorPutSequence, "MLPut8BitCharacters without MLPutNext(link, 34)");
        return 0;
    }
    if (remaining < 0 || length < 0 || (length > 0 && !bytes)) {
        LinkSetError(link, kErrorBadArgument, "MLPut8BitCharacters");
        return 0;
    }
    // remaining plus length is everything still to come. Example: after the announcement, a piece
    // with remaining 7 and length 3 writes a header of 10 and leaves stringLeft at 7; a later
    // piece with remaining 0 and length 7 matches that 7.
    uint64_t total = static_cast<uint64_t>(remaining) + static_cast<uint64_t>(length);
    if (link->stringAnnounced) {
        link->stringAnnounced = false;
        if (!WriterPutStringHeader(link, total)) return 0;
        link->stringOpen = true;
        link->stringLeft = total;
    } else if (total != link->stringLeft) {
        // The header already promised another length: the stream cannot be repaired.
        LinkSetDead(link, kErrorPutSequence, "string pieces do not add up to the announced length");
        return 0;
    }
    // stringLeft shrinks only after the bytes are appended. At 0 the string closes, and new
    // elements are allowed again.
    if (!WriterAppend(link, bytes, static_cast<size_t>(length))) return 0;
    link->stringLeft -= static_cast<uint64_t>(length);
    if (link->stringLeft == 0) link->stringOpen = false;
    return 1;
}

// Checks every level before it writes anything, so a refused array leaves no partial bytes in the
// stream. A null heads pointer gives each level the head "List".
int MLPutFloatArray(MLink* link, const float* data, const long* dimensions, const char** heads, long depth) {
    if (!WriterBegin(link)) return 0;
    if (!dimensions || depth < 1 || depth > wire::kMaxArrayDepth) {
        LinkSetError(link, kErrorBadArgument, "MLPutFloatArray needs a depth of 1 to 64 and dimensions");
        return 0;
    }
    uint64_t dims[wire::kMaxArrayDepth];
    const char* names[wire::kMaxArrayDepth];
    uint32_t lengths[wire::kMaxArrayDepth];
    uint64_t leaves = 1;
    for (long level = 0; level < depth; ++level) {
        if (dimensions[level] < 0) {
            LinkSetError(link, kErrorBadArgument, "negative array dimension");
            return 0;
        }
        dims[level] = static_cast<uint64_t>(dimensions[level]);
        // Division keeps the running product of dimensions from overflowing, and bounds it by
        // kMaxCount shifted right by 2. Example: dimensions {3, 4} take leaves from 1 to 3 to 12,
        // which is 48 bytes of data. A zero dimension makes leaves 0, which skips the later bound
        // checks and allows null data.
        if (dims[level] != 0 && leaves != 0 && dims[level] > (wire::kMaxCount >> 2) / leaves) {
            LinkSetError(link, kErrorTooLarge, "array too large");
            return 0;
        }
        leaves *= dims[level];
        names[level] = heads ? heads[level] : "List";
        if (!names[level]) {
            LinkSetError(link, kErrorBadArgument, "null array head");
            return 0;
        }
        size_t length = strlen(names[level]);
        if (length > wire::kMaxNameLength) {
            LinkSetError(link, kErrorTooLarge, "array head name too long");
            return 0;
        }
        lengths[level] = static_cast<uint32_t>(length);
    }
    // leaves times 4 bytes must fit in size_t before the multiplication further down.
    if (leaves > SIZE_MAX / 4) {
        LinkSetError(link, kErrorTooLarge, "array too large for this platform");
        return 0;
    }
    if (leaves > 0 && !data) {
        LinkSetError(link, kErrorBadArgument, "MLPutFloatArray without data");
        return 0;
    }
    return WriterPutArrayHeader(link, static_cast<int>(depth), dims, names, lengths) &&
           WriterAppend(link, data, static_cast<size_t>(leaves) * 4);
}

// Refused while any function still owes arguments. Otherwise the end byte is appended and the
// buffer is flushed, so the packet leaves at once.
int MLEndPacket(MLink* link) {
    if (!WriterBegin(link)) return 0;
    if (link->outOwed != 0) {
        LinkSetError(link, kErrorPutSequence, "MLEndPacket inside an unfinished expression");
        return 0;
    }
    unsigned char end = wire::kEndPacket;
    return WriterAppend(link, &end, 1) && LinkFlushOutput(link);
}

// Checks only whether the link is dead, not whether it holds an error, so buffered bytes can still
// be sent after a refused put.
int MLFlush(MLink* link) {
    if (!link || link->dead) return 0;
    if (!LinkEnsureConnected(link)) return 0;
    return LinkFlushOutput(link);
}

}  // extern "C"
