// Copying whole expressions from one link's input to a link's output, and
// reading packed arrays in bulk.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "reader.h"
#include "writer.h"

namespace {

// Streams `size` raw input bytes of source to the output of destination.
bool CopyBytes(MLink* destination, MLink* source, uint64_t size) {
    // The source is refilled only when its buffer is empty, and each pass copies the smaller of
    // what is buffered and what remains. For example, 10000 bytes with 4096 buffered copies 4096,
    // then refills for the rest.
    while (size > 0) {
        if (source->inEnd == source->inBegin && !ReaderFill(source, 1)) return false;
        size_t have = source->inEnd - source->inBegin;
        size_t take = have < size ? have : static_cast<size_t>(size);
        // Appending may flush destination's output; source's input stays put.
        if (!WriterAppend(destination, source->in + source->inBegin, take)) return false;
        source->inBegin += take;
        size -= take;
    }
    return true;
}

// The header is copied as one block, and its level records are walked only to count the floats
// that follow.
bool TransferPackedArray(MLink* destination, MLink* source, const ElementHeader& header) {
    // The header's bytes are in source's buffer; copy them whole, then the floats.
    const unsigned char* p = source->in + source->inBegin;
    int depth = p[1];
    size_t offset = 2;
    uint64_t leaves = 1;
    for (int level = 0; level < depth; ++level) {
        // Each level record is an 8-byte dimension, a 4-byte name length and the name. For
        // example, depth 2 with dimensions 3 and 4 and four-byte names gives 12 leaves, offset
        // 2+16+16=34, and then 48 bytes of floats.
        leaves *= wire::Load64(p + offset);
        offset += 12 + wire::Load32(p + offset + 8);
    }
    WriterCountElement(destination, 0);
    if (!WriterAppend(destination, p, header.headerSize)) return false;
    // Consuming the header by hand needs the same owed decrement, never below zero, that the
    // reader does.
    if (source->owed > 0) --source->owed;
    source->inBegin += header.headerSize;
    return CopyBytes(destination, source, leaves * 4);
}

// pending counts the elements still to copy. Each element takes one off, and a function adds its
// argument count. For f[1, "ab"]: 1 becomes 2 after the function, then 1 after the integer, then 0
// after the string.
bool TransferOne(MLink* destination, MLink* source, uint64_t* pending) {
    ElementHeader header;
    if (!ReaderPeek(source, header)) return false;
    if (header.tag == wire::kArray32 && !header.isVirtual) {
        --*pending;
        return TransferPackedArray(destination, source, header);
    }
    const unsigned char* p = source->in + source->inBegin + 1;
    bool written = false;
    switch (header.tag) {
    case wire::kInteger:
        written = WriterPutInteger(destination, static_cast<int64_t>(wire::Load64(p)));
        break;
    case wire::kReal32: {
        // A virtual real (a leaf of a packed array walked as a list) has no tag byte in the
        // buffer. Its value is the next 4 raw bytes at inBegin.
        if (header.isVirtual) {
            if (!ReaderFill(source, 4)) return false;
            p = source->in + source->inBegin;
        }
        written = WriterPutReal32Bits(destination, wire::Load32(p));
        break;
    }
    case wire::kReal64:
        written = WriterPutReal64Bits(destination, wire::Load64(p));
        break;
    case wire::kSymbol:
        written = WriterPutName(destination, wire::kSymbol, header.name, header.nameLength);
        break;
    case wire::kFunction:
        // Written as a subtraction so that the check itself cannot wrap: pending plus count must
        // stay within kMaxCount.
        if (header.count > wire::kMaxCount - *pending) {
            LinkSetDead(source, kErrorMalformed, "too many open elements");
            return false;
        }
        written = WriterPutFunction(destination, header.name, header.nameLength, header.count);
        *pending += header.count;
        break;
    case wire::kString:
        --*pending;
        // The string header is written and consumed first, then the body is streamed in
        // buffer-sized pieces, so a string need not fit in the input buffer.
        return WriterPutStringHeader(destination, header.count) && ReaderConsume(source, header) &&
               CopyBytes(destination, source, header.count);
    default:
        // Any other tag, such as an end of packet, makes the transfer return 0; this function sets
        // no error for it.
        return false;
    }
    --*pending;
    return written && ReaderConsume(source, header);
}

}  // namespace

// Array storage handed to callers: a 16-byte header with the capacity in
// floats, then the floats. realloc moves large blocks by remapping pages,
// so growing costs no copy.
namespace {
// Sixteen bytes, not sizeof(size_t), keep the floats at the alignment realloc gives the block.
constexpr size_t kBlockHeader = 16;
}

float* ArrayBlockGrow(float* data, size_t capacity) {
    unsigned char* base = data ? reinterpret_cast<unsigned char*>(data) - kBlockHeader : nullptr;
    // This rejects capacities whose byte size would overflow size_t. A capacity of 0 still
    // allocates one float, so realloc is never asked for a size that frees the block.
    if (capacity > (SIZE_MAX - kBlockHeader) / 4) return nullptr;
    unsigned char* grown = static_cast<unsigned char*>(realloc(base, kBlockHeader + (capacity ? capacity : 1) * 4));
    // On failure realloc leaves the old block valid. The caller still owns it and must free it.
    if (!grown) return nullptr;
    memcpy(grown, &capacity, sizeof capacity);
    return reinterpret_cast<float*>(grown + kBlockHeader);
}

// Valid only for pointers that ArrayBlockGrow returned: the capacity is read from the 16 bytes in
// front of them.
size_t ArrayBlockCapacity(const float* data) {
    size_t capacity;
    memcpy(&capacity, reinterpret_cast<const unsigned char*>(data) - kBlockHeader, sizeof capacity);
    return capacity;
}

void ArrayBlockFree(float* data) {
    if (data) free(reinterpret_cast<unsigned char*>(data) - kBlockHeader);
}

extern "C" {

// pending starts at 1, for the one top-level expression. On the first failure this returns 0 and
// leaves what was already appended in the destination's output.
int MLTransferExpression(MLink* destination, MLink* source) {
    if (!destination || !source || !WriterBegin(destination)) return 0;
    if (source->error) return 0;
    // Iterative, so an expression of any depth costs no stack.
    uint64_t pending = 1;
    while (pending > 0)
        if (!TransferOne(destination, source, &pending)) return 0;
    return 1;
}

// Takes either an unopened packed array, reading its header in place, or a virtual list inside an
// array being walked. On success the floats come from ArrayBlockGrow and the dimensions and names
// from new[]; all of them go back through MLReleaseReal32Array.
int MLGetReal32Array(MLink* link, float** data, long** dimensions, char*** heads, long* depth) {
    ElementHeader header;
    if (!link || !data || !dimensions || !depth || !ReaderPeek(link, header)) return 0;
    ArrayWalk& walk = link->array;
    int first = 0;
    int levels = 0;
    uint64_t dims[wire::kMaxArrayDepth];
    const char* names[wire::kMaxArrayDepth];
    uint32_t lengths[wire::kMaxArrayDepth];
    if (header.isVirtual && header.tag == wire::kFunction) {
        // A list inside a packed array already opened: its levels are known.
        first = walk.top + 1;
        levels = walk.depth - first;
        for (int k = 0; k < levels; ++k) {
            dims[k] = walk.dims[first + k];
            names[k] = ReaderArrayHead(link, first + k, &lengths[k]);
        }
    } else if (header.tag == wire::kArray32 && !header.isVirtual) {
        const unsigned char* p = link->in + link->inBegin;
        levels = p[1];
        size_t offset = 2;
        for (int k = 0; k < levels; ++k) {
            dims[k] = wire::Load64(p + offset);
            lengths[k] = wire::Load32(p + offset + 8);
            names[k] = reinterpret_cast<const char*>(p + offset + 12);
            offset += 12 + lengths[k];
        }
    } else {
        LinkSetError(link, kErrorGetSequence, "a packed array of reals was expected");
        return 0;
    }
    for (int k = 0; k < levels; ++k) {
        // The names are returned NUL-terminated, so an embedded NUL would silently cut a name
        // short; it is refused instead.
        if (memchr(names[k], 0, lengths[k])) {
            LinkSetError(link, kErrorGetSequence, "the name holds a NUL byte");
            return 0;
        }
    }
    uint64_t leaves = 1;
    for (int k = 0; k < levels; ++k) {
        if (dims[k] > static_cast<uint64_t>(LONG_MAX)) {
            LinkSetError(link, kErrorTooLarge, "array dimension does not fit a long");
            return 0;
        }
        leaves *= dims[k];
    }
    if (leaves > SIZE_MAX / 8) {
        LinkSetError(link, kErrorTooLarge, "array too large for this platform");
        return 0;
    }
    long* dimensionCopy = new (std::nothrow) long[levels];
    char** headCopy = new (std::nothrow) char*[levels];
    bool ok = dimensionCopy && headCopy;
    // Nulling every slot first lets the release on failure delete only the names that were
    // allocated.
    for (int k = 0; ok && k < levels; ++k) headCopy[k] = nullptr;
    for (int k = 0; ok && k < levels; ++k) {
        dimensionCopy[k] = static_cast<long>(dims[k]);
        headCopy[k] = new (std::nothrow) char[lengths[k] + 1];
        if (!headCopy[k]) ok = false;
        else {
            memcpy(headCopy[k], names[k], lengths[k]);
            headCopy[k][lengths[k]] = 0;
        }
    }
    if (!ok) {
        MLReleaseReal32Array(link, nullptr, dimensionCopy, headCopy, headCopy ? levels : 0);
        LinkSetError(link, kErrorMemory, "array dimensions");
        return 0;
    }
    // Consume the array's header or virtual list.
    if (header.isVirtual) {
        // One element of the current level is used up. Levels with nothing left are popped, and
        // the walk ends when none remain.
        --walk.remaining[walk.top];
        while (walk.top >= 0 && walk.remaining[walk.top] == 0) --walk.top;
        if (walk.top < 0) walk.active = false;
    } else {
        // Otherwise the header bytes are skipped directly, and the floats follow in the input.
        if (link->owed > 0) --link->owed;
        link->inBegin += header.headerSize;
    }
    // The floats: storage grows with what arrives; the block the caller
    // released last on this link is used again, so repeated reads of large
    // arrays do not fault in fresh pages each time.
    float* values = link->spareArray;
    link->spareArray = nullptr;
    size_t capacity = values ? ArrayBlockCapacity(values) : 0;
    if (!values) {
        // A fresh block starts at no more than 2^18 floats (1 MiB), so a large declared size
        // reserves no memory before its data arrives. For example, 10^6 leaves grow from 262144 to
        // 524288 and then to 1000000.
        capacity = leaves < (size_t(1) << 18) ? static_cast<size_t>(leaves) : (size_t(1) << 18);
        values = ArrayBlockGrow(nullptr, capacity);
    }
    size_t got = 0;
    while (values && got < leaves) {
        if (got == capacity) {
            // A reused block may be empty: grow from a floor, never by doubling zero.
            size_t next = capacity < (size_t(1) << 18) ? (size_t(1) << 18) : capacity * 2;
            // Growth is capped at the leaf count, so the last step never over-allocates.
            capacity = next < leaves ? next : static_cast<size_t>(leaves);
            float* grown = ArrayBlockGrow(values, capacity);
            if (!grown) {
                ArrayBlockFree(values);
                values = nullptr;
                break;
            }
            values = grown;
        }
        size_t upto = capacity < leaves ? capacity : static_cast<size_t>(leaves);
        // A failed read breaks out with got below leaves, which sends the code to the cleanup
        // below.
        if (!ReaderReadBytes(link, values + got, (upto - got) * 4)) break;
        got = upto;
    }
    if (!values || got < leaves) {
        ArrayBlockFree(values);
        MLReleaseReal32Array(link, nullptr, dimensionCopy, headCopy, levels);
        // The reader may already have marked the link dead with its own error; that error is kept.
        if (!link->dead) LinkSetDead(link, kErrorMemory, "array data");
        return 0;
    }
    *data = values;
    *dimensions = dimensionCopy;
    // The names are optional, and they are freed when the caller passes no place for them.
    if (heads) *heads = headCopy;
    else MLReleaseReal32Array(link, nullptr, nullptr, headCopy, levels);
    *depth = levels;
    return 1;
}

void MLReleaseReal32Array(MLink* link, float* data, long* dimensions, char** heads, long depth) {
    // With a link, the returned block replaces the link's spare block, freeing the previous spare,
    // so the next array read reuses its pages. depth is the number of names to delete.
    if (link && data) {
        ArrayBlockFree(link->spareArray);
        link->spareArray = data;
    } else {
        ArrayBlockFree(data);
    }
    delete[] dimensions;
    if (heads)
        for (long k = 0; k < depth; ++k) delete[] heads[k];
    delete[] heads;
}

}  // extern "C"
