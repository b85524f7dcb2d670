// Decoding the wire into elements: buffering, element headers, packed-array
// walking and skipping. Every check of peer-supplied sizes happens here.
#include "reader.h"

#include <string.h>

#include <new>

namespace {

// Returns false so that callers can write `return Malformed(...)` directly.
bool Malformed(MLink* link, const char* detail) {
    LinkSetDead(link, kErrorMalformed, detail);
    return false;
}

// Once no level has elements left the walk ends, and the next peek reads real wire data again.
void PopFinishedArrayLevels(ArrayWalk& array) {
    while (array.top >= 0 && array.remaining[array.top] == 0) --array.top;
    if (array.top < 0) array.active = false;
}

// Only reached with a full buffer that starts at offset 0, so need exceeds the capacity. With
// capacity 4096 and need 10000 the buffer grows to 8192; ReaderFill then receives more and grows
// it again to 10000.
bool GrowInput(MLink* link, size_t need) {
    // Grows at most to twice what has actually arrived, so a claimed size
    // never turns into an allocation by itself.
    size_t capacity = link->inCapacity * 2;
    if (capacity > need) capacity = need;
    unsigned char* grown = new (std::nothrow) unsigned char[capacity];
    if (!grown) {
        LinkSetDead(link, kErrorMemory, "input buffer");
        return false;
    }
    // Only the unread bytes are kept, so growing also compacts.
    memcpy(grown, link->in + link->inBegin, link->inEnd - link->inBegin);
    delete[] link->in;
    link->in = grown;
    link->inEnd -= link->inBegin;
    link->inBegin = 0;
    link->inCapacity = capacity;
    return true;
}

}  // namespace

// Loops until at least `need` unread bytes are buffered, and marks the link dead on any failure.
// Compaction and growth move the buffered bytes, so pointers into `in` (such as a header's name)
// are stale after any fill.
bool ReaderFill(MLink* link, size_t need) {
    while (link->inEnd - link->inBegin < need) {
        if (link->dead) return false;
        // When the tail is full, compacting first frees room without allocating; growth happens
        // only when the unread bytes fill the whole buffer.
        if (link->inEnd == link->inCapacity && link->inBegin > 0) {
            memmove(link->in, link->in + link->inBegin, link->inEnd - link->inBegin);
            link->inEnd -= link->inBegin;
            link->inBegin = 0;
        }
        if (link->inEnd == link->inCapacity && !GrowInput(link, need)) return false;
        // Whatever waits in our own output may be what the peer needs before it answers.
        if (link->outLength > 0 && !LinkFlushOutput(link)) return false;
        // After a terminate only the wait for the next packet ends: a packet
        // that has begun to arrive is read whole, so the call it carries is
        // answered as usual.
        const bool betweenPackets = !link->inPacket && link->owed == 0 && !link->array.active &&
                                    link->inEnd == link->inBegin;
        // Receives into the free tail of the buffer; kStopped is reported for a terminate, and
        // betweenPackets tells the channel whether this wait may be ended by one.
        long n = link->data->Receive(link->in + link->inEnd, link->inCapacity - link->inEnd, betweenPackets);
        if (n == Channel::kStopped) {
            LinkSetDead(link, kErrorTerminated);
            return false;
        }
        // Zero bytes means the peer closed. The detail is set only when part of an element was
        // already buffered.
        if (n == 0) {
            MessagesSettle(link);
            LinkSetDead(link, kErrorDead, link->inEnd > link->inBegin ? "the peer ended in the middle of an element" : nullptr);
            return false;
        }
        if (n < 0) {
            LinkSetDead(link, kErrorSystem, "receive failed");
            return false;
        }
        link->inEnd += static_cast<size_t>(n);
    }
    return true;
}

// Skips in chunks of whatever has arrived and never grows the buffer. A string of many megabytes
// passes through a small buffer one refill at a time.
bool ReaderSkipBytes(MLink* link, uint64_t size) {
    while (size > 0) {
        size_t have = link->inEnd - link->inBegin;
        if (have == 0) {
            if (!ReaderFill(link, 1)) return false;
            have = link->inEnd - link->inBegin;
        }
        size_t take = have < size ? have : static_cast<size_t>(size);
        link->inBegin += take;
        size -= take;
    }
    return true;
}

// Copies the buffered bytes first, then receives large remainders straight into the destination.
// The last part goes through ReaderFill. With capacity 4096, 3 bytes buffered and size 10000, it
// copies 3, receives directly until fewer than 4096 are left, and then fills the rest.
bool ReaderReadBytes(MLink* link, void* destination, size_t size) {
    unsigned char* to = static_cast<unsigned char*>(destination);
    size_t have = link->inEnd - link->inBegin;
    size_t take = have < size ? have : size;
    memcpy(to, link->in + link->inBegin, take);
    link->inBegin += take;
    to += take;
    size -= take;
    // Large remainders go straight into the destination, skipping the buffer.
    while (size >= link->inCapacity) {
        if (link->dead) return false;
        if (link->outLength > 0 && !LinkFlushOutput(link)) return false;
        long n = link->data->Receive(to, size);
        if (n <= 0) {
            if (n == 0) MessagesSettle(link);
            LinkSetDead(link, n == 0 ? kErrorDead : kErrorSystem, "the peer ended in the middle of an element");
            return false;
        }
        to += n;
        size -= static_cast<size_t>(n);
    }
    if (size > 0) {
        if (!ReaderFill(link, size)) return false;
        memcpy(to, link->in + link->inBegin, size);
        link->inBegin += size;
    }
    return true;
}

// Decodes the header at inBegin without consuming it, and makes sure the whole header is buffered.
// Integer and 64-bit real headers are a tag plus 8 bytes; a 32-bit real is a tag plus 4 bytes. A
// string is a tag plus an 8-byte count, and its body is not buffered here. A symbol is a tag, a
// 4-byte length and the name. A function is a tag, an 8-byte count, a 4-byte length and the head
// name. header.name points into the buffer.
bool ReaderPeekRaw(MLink* link, ElementHeader& header) {
    header = ElementHeader();
    if (!ReaderFill(link, 1)) return false;
    header.tag = link->in[link->inBegin];
    switch (header.tag) {
    case wire::kInteger:
    case wire::kReal64:
        header.headerSize = 9;
        return ReaderFill(link, 9);
    case wire::kReal32:
        header.headerSize = 5;
        return ReaderFill(link, 5);
    case wire::kEndPacket:
        header.headerSize = 1;
        return true;
    case wire::kString:
        if (!ReaderFill(link, 9)) return false;
        header.count = wire::Load64(link->in + link->inBegin + 1);
        // Bounding the count here limits every later ReaderSkipBytes on a string body.
        if (header.count > wire::kMaxCount) return Malformed(link, "string length too large");
        header.headerSize = 9;
        return true;
    case wire::kSymbol: {
        if (!ReaderFill(link, 5)) return false;
        uint32_t length = wire::Load32(link->in + link->inBegin + 1);
        if (length > wire::kMaxNameLength) return Malformed(link, "symbol name too long");
        if (!ReaderFill(link, 5 + size_t(length))) return false;
        header.name = reinterpret_cast<const char*>(link->in + link->inBegin + 5);
        header.nameLength = length;
        header.headerSize = 5 + size_t(length);
        return true;
    }
    case wire::kFunction: {
        if (!ReaderFill(link, 13)) return false;
        header.count = wire::Load64(link->in + link->inBegin + 1);
        uint32_t length = wire::Load32(link->in + link->inBegin + 9);
        if (header.count > wire::kMaxCount) return Malformed(link, "argument count too large");
        if (length > wire::kMaxNameLength) return Malformed(link, "head name too long");
        if (!ReaderFill(link, 13 + size_t(length))) return false;
        header.name = reinterpret_cast<const char*>(link->in + link->inBegin + 13);
        header.nameLength = length;
        header.headerSize = 13 + size_t(length);
        return true;
    }
    // An array header is a tag, a depth byte, and then for each level an 8-byte dimension, a
    // 4-byte name length and the head name.
    case wire::kArray32: {
        if (!ReaderFill(link, 2)) return false;
        int depth = link->in[link->inBegin + 1];
        if (depth < 1 || depth > wire::kMaxArrayDepth) return Malformed(link, "array depth out of range");
        size_t offset = 2;
        uint64_t leaves = 1;  // product of the nonzero dimensions
        size_t firstName = 0;
        for (int level = 0; level < depth; ++level) {
            if (!ReaderFill(link, offset + 12)) return false;
            uint64_t dim = wire::Load64(link->in + link->inBegin + offset);
            uint32_t length = wire::Load32(link->in + link->inBegin + offset + 8);
            if (length > wire::kMaxNameLength) return Malformed(link, "array head name too long");
            if (dim > wire::kMaxCount) return Malformed(link, "array dimension too large");
            if (dim != 0) {
                // Keeps the product of the nonzero dimensions within kMaxCount/4, so that
                // multiplying leaves by 4 for byte sizes later cannot overflow. Zero dimensions
                // are skipped, so leaves stays nonzero and the division is defined. With
                // dimensions 1000 and 1000, the second is checked against (kMaxCount>>2)/1000.
                if (dim > (wire::kMaxCount >> 2) / leaves) return Malformed(link, "array too large");
                leaves *= dim;
            }
            // Only the first level is reported; the deeper levels appear later as virtual function
            // headers during the walk.
            if (level == 0) {
                header.count = dim;
                header.nameLength = length;
                firstName = offset + 12;
            }
            offset += 12 + size_t(length);
            // Each level's name must be buffered before the next level's fields, which follow it,
            // can be read.
            if (!ReaderFill(link, offset)) return false;
        }
        header.name = reinterpret_cast<const char*>(link->in + link->inBegin + firstName);
        header.headerSize = offset;
        return true;
    }
    default:
        return Malformed(link, "unknown element tag");
    }
}

// Returns a head copied by StartArrayWalk, NUL-terminated; level must be below the walk's depth.
const char* ReaderArrayHead(const MLink* link, int level, uint32_t* length) {
    *length = link->array.headLength[level];
    return link->array.heads + link->array.headOffset[level];
}

// A leaf run lets a caller read leaves directly from the buffer between leafStart and leafLimit.
// Settling counts the 4-byte leaves read since then off the innermost level. For example, a run
// opened at offset 100 with inBegin now at 112 counts 3 leaves. ReaderPeek and ReaderSkipOpen
// settle first, so the walk state they use is current.
void ReaderSettleLeaves(MLink* link) {
    if (link->leafLimit == 0) return;
    ArrayWalk& array = link->array;
    array.remaining[array.top] -= (link->inBegin - link->leafStart) / 4;
    link->leafLimit = 0;
    PopFinishedArrayLevels(array);
}

// Opens a run only at the innermost level. It is bounded by both the whole leaves already buffered
// and the leaves remaining at that level. With 10 bytes buffered and 5 leaves remaining, the run
// covers 2 leaves and leafLimit is inBegin+8.
void ReaderOpenLeafRun(MLink* link) {
    const ArrayWalk& array = link->array;
    if (!array.active || array.top != array.depth - 1 || link->error) return;
    uint64_t leaves = (link->inEnd - link->inBegin) / 4;
    if (leaves > array.remaining[array.top]) leaves = array.remaining[array.top];
    if (leaves == 0) return;
    link->leafStart = link->inBegin;
    link->leafLimit = link->inBegin + static_cast<size_t>(leaves) * 4;
}

// During an array walk, builds virtual headers without touching the wire. It gives a function
// header with the next level's dimension and head, or a 32-bit real leaf at the innermost level.
// Otherwise it peeks the raw header and handles end-of-packet marks.
bool ReaderPeek(MLink* link, ElementHeader& header) {
    ReaderSettleLeaves(link);
    if (link->error) return false;
    if (!LinkEnsureConnected(link)) return false;
    const ArrayWalk& array = link->array;
    if (array.active) {
        header = ElementHeader();
        header.isVirtual = true;
        int level = array.top + 1;
        if (level < array.depth) {
            header.tag = wire::kFunction;
            header.count = array.dims[level];
            header.name = ReaderArrayHead(link, level, &header.nameLength);
        } else {
            header.tag = wire::kReal32;
        }
        return true;
    }
    for (;;) {
        if (!ReaderPeekRaw(link, header)) return false;
        if (header.tag != wire::kEndPacket) return true;
        // The end mark arrived while a function still has arguments to come.
        if (link->owed > 0) return Malformed(link, "the packet ended inside an expression");
        // Reading past the packet's end is an error but does not kill the link; the mark stays in
        // place for the packet-discarding code to consume.
        if (link->inPacket) {
            LinkSetError(link, kErrorPastEnd);
            return false;
        }
        link->inBegin += 1;  // a packet end between expressions read outside packets
    }
}

// Copies every level's head into array.heads as a NUL-terminated string, because the header bytes
// are consumed and the buffer may move. It relies on ReaderPeekRaw having buffered and checked the
// header at inBegin. leavesPer[level] is the leaf count under one element of that level:
// dimensions 2 and 3 give {6, 3, 1}.
static bool StartArrayWalk(MLink* link) {
    ArrayWalk& array = link->array;
    const unsigned char* p = link->in + link->inBegin;
    int depth = p[1];
    size_t offset = 2;
    uint32_t namesSize = 0;
    for (int level = 0; level < depth; ++level) {
        uint32_t length = wire::Load32(p + offset + 8);
        namesSize += length + 1;
        offset += 12 + length;
    }
    if (namesSize > array.headsCapacity) {
        char* heads = new (std::nothrow) char[namesSize];
        if (!heads) {
            LinkSetDead(link, kErrorMemory, "array heads");
            return false;
        }
        delete[] array.heads;
        array.heads = heads;
        array.headsCapacity = namesSize;
    }
    offset = 2;
    uint32_t at = 0;
    for (int level = 0; level < depth; ++level) {
        array.dims[level] = wire::Load64(p + offset);
        uint32_t length = wire::Load32(p + offset + 8);
        memcpy(array.heads + at, p + offset + 12, length);
        array.heads[at + length] = 0;
        array.headOffset[level] = at;
        array.headLength[level] = length;
        at += length + 1;
        offset += 12 + length;
    }
    array.depth = depth;
    array.leavesPer[depth] = 1;
    for (int level = depth - 1; level >= 0; --level)
        array.leavesPer[level] = array.leavesPer[level + 1] * array.dims[level];
    array.top = 0;
    array.remaining[0] = array.dims[0];
    array.active = true;
    // A first dimension of zero pops at once, leaving the walk inactive and the array empty.
    PopFinishedArrayLevels(array);
    return true;
}

// A virtual function descends one level and sets that level's count; a virtual leaf advances 4
// bytes. A raw element discharges one owed expression, and a function adds its arguments to owed.
// An array starts its walk before inBegin moves, because StartArrayWalk reads the header at
// inBegin.
bool ReaderConsume(MLink* link, const ElementHeader& header) {
    ArrayWalk& array = link->array;
    if (header.isVirtual) {
        if (header.tag == wire::kFunction) {
            --array.remaining[array.top];
            ++array.top;
            array.remaining[array.top] = array.dims[array.top];
        } else {
            link->inBegin += 4;
            --array.remaining[array.top];
        }
        PopFinishedArrayLevels(array);
        return true;
    }
    if (link->owed > 0) --link->owed;
    if (header.tag == wire::kArray32) {
        if (!StartArrayWalk(link)) return false;
    } else if (header.tag == wire::kFunction) {
        // Checked before adding, so owed cannot overflow.
        if (header.count > wire::kMaxCount - link->owed) return Malformed(link, "too many open elements");
        link->owed += header.count;
    }
    link->inBegin += header.headerSize;
    return true;
}

// Moves past the header and then past any body: count bytes for a string, or 4 bytes per leaf for
// an array. A function's arguments are not skipped here; the caller counts them in owed.
static bool SkipRawElementBody(MLink* link, const ElementHeader& header) {
    link->inBegin += header.headerSize;
    if (header.tag == wire::kString) return ReaderSkipBytes(link, header.count);
    if (header.tag == wire::kArray32) {
        // Recompute the leaf count from the header just passed over.
        const unsigned char* p = link->in + link->inBegin - header.headerSize;
        int depth = p[1];
        size_t offset = 2;
        uint64_t leaves = 1;
        for (int level = 0; level < depth; ++level) {
            leaves *= wire::Load64(p + offset);
            offset += 12 + wire::Load32(p + offset + 8);
        }
        return ReaderSkipBytes(link, leaves * 4);
    }
    return true;
}

// Finishes whatever is open. The leaves left in an array walk total remaining[t]*leavesPer[t+1]
// over the open levels. With dimensions 2 and 3, top 1 and remaining {1, 2}, that is 1*3+2*1 = 5
// leaves, or 20 bytes. It then skips owed expressions raw, adding function arguments as it goes,
// and starts no array walks.
bool ReaderSkipOpen(MLink* link) {
    ReaderSettleLeaves(link);
    ArrayWalk& array = link->array;
    if (array.active) {
        uint64_t leaves = 0;
        for (int t = 0; t <= array.top; ++t) leaves += array.remaining[t] * array.leavesPer[t + 1];
        // The walk is ended before skipping, so a failed skip leaves no half-finished walk behind.
        array.active = false;
        array.top = -1;
        if (!ReaderSkipBytes(link, leaves * 4)) return false;
    }
    while (link->owed > 0) {
        ElementHeader header;
        if (!ReaderPeekRaw(link, header)) return false;
        // A packet end inside an unfinished expression means the peer sent fewer arguments than it
        // announced.
        if (header.tag == wire::kEndPacket) return Malformed(link, "the packet ended inside an expression");
        --link->owed;
        if (header.tag == wire::kFunction) {
            if (header.count > wire::kMaxCount - link->owed) return Malformed(link, "too many open elements");
            link->owed += header.count;
        }
        if (!SkipRawElementBody(link, header)) return false;
    }
    return true;
}
