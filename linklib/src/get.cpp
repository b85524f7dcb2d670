// The get operations: one element at a time, or a whole packed array.
#include <limits.h>
#include <string.h>

#include <new>

#include "reader.h"

namespace {

// Records a sequence error with `wanted` as its detail and returns false, so callers can return
// its result directly. Nothing is consumed.
bool WrongKind(MLink* link, const char* wanted) {
    LinkSetError(link, kErrorGetSequence, wanted);
    return false;
}

// The integer at the read position, not yet consumed.
bool PeekInteger(MLink* link, ElementHeader& header, int64_t* value) {
    // ReaderPeek fills the header without consuming anything; a null link fails without any error
    // being recorded.
    if (!link || !ReaderPeek(link, header)) return false;
    // A list level of a packed-array walk is refused, just like any tag other than kInteger.
    if (header.isVirtual || header.tag != wire::kInteger) return WrongKind(link, "an integer was expected");
    *value = static_cast<int64_t>(wire::Load64(link->in + link->inBegin + 1));
    return true;
}

// Any number at the read position as a double and as a float, not yet consumed.
bool PeekNumber(MLink* link, ElementHeader& header, double* asDouble, float* asFloat) {
    if (!link || !ReaderPeek(link, header)) return false;
    // A float leaf of a packed array has no tag byte: its 4 bytes start at inBegin. ReaderFill
    // makes sure they are buffered first.
    if (header.tag == wire::kReal32 && header.isVirtual) {
        if (!ReaderFill(link, 4)) return false;
        memcpy(asFloat, link->in + link->inBegin, 4);
        *asDouble = *asFloat;
        return true;
    }
    const unsigned char* p = link->in + link->inBegin + 1;
    switch (header.tag) {
    case wire::kInteger: {
        int64_t value = static_cast<int64_t>(wire::Load64(p));
        *asDouble = static_cast<double>(value);
        // The volatile store makes the rounding to float happen at this point, rather than the
        // value being kept at a wider precision.
        volatile float narrowed = static_cast<float>(value);
        *asFloat = narrowed;
        return true;
    }
    case wire::kReal32:
        memcpy(asFloat, p, 4);
        *asDouble = *asFloat;
        return true;
    case wire::kReal64:
        memcpy(asDouble, p, 8);
        *asFloat = wire::DoubleToFloat(*asDouble);
        return true;
    default:
        // Strings, symbols and compounds are refused, and the read position is left where it was.
        return WrongKind(link, "a number was expected");
    }
}

// A name goes out as a C string: one with a NUL byte inside would read as
// its prefix ("None", NUL, "X" as None), so it is refused, consuming nothing.
char* CopyName(MLink* link, const char* name, uint32_t length) {
    // The name is not terminated, so only its `length` bytes are scanned.
    if (memchr(name, 0, length)) {
        LinkSetError(link, kErrorGetSequence, "the name holds a NUL byte");
        return nullptr;
    }
    // The +1 is done in size_t, so a length of 0xFFFFFFFF cannot wrap to 0 as it would in
    // uint32_t.
    char* copy = new (std::nothrow) char[size_t(length) + 1];
    if (!copy) {
        LinkSetError(link, kErrorMemory, "name");
        return nullptr;
    }
    memcpy(copy, name, length);
    copy[length] = 0;
    return copy;
}

bool NameEquals(const ElementHeader& header, const char* name) {
    size_t length = strlen(name);
    // The lengths are compared first, so memcmp never reads past the header's name, and "None"
    // does not match "NoneX".
    return length == header.nameLength && memcmp(header.name, name, length) == 0;
}

// Reads a string body whose header has been peeked; grows the result as the
// bytes arrive so that a claimed length alone allocates nothing large.
bool ReadStringBody(MLink* link, const ElementHeader& header, unsigned char** result) {
    const uint64_t length = header.count;
    // A length of SIZE_MAX would wrap the +1 for the NUL, and lengths above LONG_MAX could not be
    // passed back through MLGetByteString's long.
    if (length >= SIZE_MAX || length > static_cast<uint64_t>(LONG_MAX)) {
        LinkSetError(link, kErrorTooLarge, "string too long for this platform");
        return false;
    }
    // The header is consumed before the body is read. From here on, any failure leaves the link in
    // the middle of a string, which is why the link dies below.
    if (!ReaderConsume(link, header)) return false;
    size_t have = link->inEnd - link->inBegin;
    // The first capacity is the smaller of length and bytes already buffered, plus 1, and at least
    // 64 unless the string is shorter. Example: length 1000 with 10 buffered gives 11, which is
    // raised to 64; length 5 gives 6.
    size_t capacity = static_cast<size_t>(length < have ? length : have) + 1;
    if (capacity < 64) capacity = static_cast<size_t>(length < 63 ? length : 63) + 1;
    unsigned char* text = new (std::nothrow) unsigned char[capacity];
    size_t got = 0;
    while (text) {
        size_t chunk = static_cast<size_t>(length) - got;
        // Each chunk is the rest of the string, capped at the free space minus the byte kept for
        // the NUL.
        if (chunk > capacity - 1 - got) chunk = capacity - 1 - got;
        if (!ReaderReadBytes(link, text + got, chunk)) break;
        got += chunk;
        if (got == length) {
            text[got] = 0;
            *result = text;
            return true;
        }
        // Capacity doubles but is capped at length+1. Example: for length 1000, 64 grows to 128,
        // 256, 512, then 1024, which is capped to 1001.
        size_t grown = capacity * 2;
        if (grown - 1 > length) grown = static_cast<size_t>(length) + 1;
        unsigned char* bigger = new (std::nothrow) unsigned char[grown];
        // If the allocation fails, `text` becomes null and the loop ends. The bytes already read
        // are freed with the old block.
        if (bigger) memcpy(bigger, text, got);
        delete[] text;
        text = bigger;
        capacity = grown;
    }
    delete[] text;
    // Part of the string is gone: the link cannot be read on.
    LinkSetDead(link, link->dead ? link->error : kErrorMemory, "string");
    return false;
}

// Kept out of line so that MLGetFloat's fast path holds only the leaf copy. This handles tagged
// numbers of any kind and leaves whose bytes are not yet buffered.
__attribute__((noinline)) int GetFloatSlowly(MLink* link, float* value) {
    ElementHeader header;
    double asDouble;
    float asFloat;
    if (!PeekNumber(link, header, &asDouble, &asFloat)) return 0;
    if (value) memcpy(value, &asFloat, 4);  // not through the x87 stack: NaN bits stay
    if (!ReaderConsume(link, header)) return 0;
    ReaderOpenLeafRun(link);
    return 1;
}

}  // namespace

extern "C" {

int MLGetType(MLink* link) {
    ElementHeader header;
    // A null link, or a failed peek, gives MLTypeError.
    if (!link || !ReaderPeek(link, header)) return MLTypeError;
    switch (header.tag) {
    case wire::kInteger: return MLTypeInteger;
    case wire::kReal32:
    case wire::kReal64: return MLTypeReal;
    case wire::kString: return MLTypeString;
    case wire::kSymbol: return MLTypeSymbol;
    // Every other tag, packed arrays included, reports as a function.
    default: return MLTypeFunction;
    }
}

int MLGetRealWidth(MLink* link) {
    ElementHeader header;
    if (!link || !ReaderPeek(link, header)) return 0;
    // Integers and all non-number elements give 0.
    if (header.tag == wire::kReal32) return 32;
    if (header.tag == wire::kReal64) return 64;
    return 0;
}

int MLGetInteger64(MLink* link, int64_t* value) {
    ElementHeader header;
    int64_t read;
    if (!PeekInteger(link, header, &read)) return 0;
    // With a null `value`, the integer is consumed and discarded.
    if (value) *value = read;
    return ReaderConsume(link, header);
}

int MLGetInteger(MLink* link, int* value) {
    ElementHeader header;
    int64_t read;
    if (!PeekInteger(link, header, &read)) return 0;
    // An integer out of range sets the error and stays unconsumed.
    if (read < INT_MIN || read > INT_MAX) {
        LinkSetError(link, kErrorIntegerRange, "the integer does not fit a 32-bit int");
        return 0;
    }
    if (value) *value = static_cast<int>(read);
    return ReaderConsume(link, header);
}

int MLGetLongInteger(MLink* link, long* value) {
    ElementHeader header;
    int64_t read;
    if (!PeekInteger(link, header, &read)) return 0;
    // Where long has 64 bits, this test never fails.
    if (read < LONG_MIN || read > LONG_MAX) {
        LinkSetError(link, kErrorIntegerRange, "the integer does not fit a long");
        return 0;
    }
    if (value) *value = static_cast<long>(read);
    return ReaderConsume(link, header);
}

int MLGetFloat(MLink* link, float* value) {
    // Leaves of a packed array, the array reader's common case: a 4-byte
    // copy out of the input buffer, with everything else out of line.
    if (link && value && link->error == 0 && link->inBegin + 4 <= link->leafLimit) {
        memcpy(value, link->in + link->inBegin, 4);
        link->inBegin += 4;
        return 1;
    }
    return GetFloatSlowly(link, value);
}

int MLGetReal32(MLink* link, float* value) { return MLGetFloat(link, value); }

int MLGetDouble(MLink* link, double* value) {
    ElementHeader header;
    double asDouble;
    float asFloat;
    if (!PeekNumber(link, header, &asDouble, &asFloat)) return 0;
    // The bytes are copied, so the stored value keeps the exact bit pattern, NaN payloads
    // included.
    if (value) memcpy(value, &asDouble, 8);
    return ReaderConsume(link, header);
}

int MLGetByteString(MLink* link, const unsigned char** bytes, long* length) {
    ElementHeader header;
    if (!link || !ReaderPeek(link, header)) return 0;
    if (header.tag != wire::kString) return WrongKind(link, "a string was expected");
    unsigned char* text = nullptr;
    if (!ReadStringBody(link, header, &text)) return 0;
    // The caller owns the bytes and frees them with MLReleaseByteString. With a null `bytes`, the
    // string is read and freed at once.
    if (bytes) *bytes = text; else delete[] text;
    // ReadStringBody has already refused lengths above LONG_MAX, so this cast keeps the value.
    if (length) *length = static_cast<long>(header.count);
    return 1;
}

void MLReleaseByteString(MLink*, const unsigned char* bytes) { delete[] bytes; }

int MLGetString(MLink* link, const char** text) {
    const unsigned char* bytes = nullptr;
    if (!MLGetByteString(link, &bytes, nullptr)) return 0;
    // The same allocation is handed out as chars; MLReleaseString frees it with the same delete[].
    if (text) *text = reinterpret_cast<const char*>(bytes); else delete[] bytes;
    return 1;
}

void MLReleaseString(MLink*, const char* text) { delete[] text; }

int MLGetSymbol(MLink* link, const char** name) {
    ElementHeader header;
    if (!link || !ReaderPeek(link, header)) return 0;
    if (header.tag != wire::kSymbol) return WrongKind(link, "a symbol was expected");
    // The copy is made before consuming, because the header's name points into the input buffer.
    char* copy = CopyName(link, header.name, header.nameLength);
    if (!copy) return 0;
    if (name) *name = copy; else delete[] copy;
    return ReaderConsume(link, header);
}

void MLDisownSymbol(MLink*, const char* name) { delete[] name; }

int MLGetFunction(MLink* link, const char** head, long* count) {
    ElementHeader header;
    if (!link || !ReaderPeek(link, header)) return 0;
    // A packed array's header is returned as a compound with its head and first dimension.
    if (header.tag != wire::kFunction && header.tag != wire::kArray32)
        return WrongKind(link, "a compound expression was expected");
    // Checked before anything is copied or consumed, so a refusal leaves the element in place.
    if (header.count > static_cast<uint64_t>(LONG_MAX)) {
        LinkSetError(link, kErrorTooLarge, "argument count does not fit a long");
        return 0;
    }
    char* copy = CopyName(link, header.name, header.nameLength);
    if (!copy) return 0;
    // If consuming fails, the copy is freed and nothing is handed out.
    if (!ReaderConsume(link, header)) {
        delete[] copy;
        return 0;
    }
    if (head) *head = copy; else delete[] copy;
    if (count) *count = static_cast<long>(header.count);
    return 1;
}

int MLCheckFunction(MLink* link, const char* head, long* count) {
    ElementHeader header;
    if (!link || !ReaderPeek(link, header)) return 0;
    if (header.tag != wire::kFunction && header.tag != wire::kArray32)
        return WrongKind(link, "a compound expression was expected");
    // A null head counts as a wrong head. The match is exact, length included.
    if (!head || !NameEquals(header, head)) return WrongKind(link, "the compound has another head");
    if (header.count > static_cast<uint64_t>(LONG_MAX)) {
        LinkSetError(link, kErrorTooLarge, "argument count does not fit a long");
        return 0;
    }
    if (!ReaderConsume(link, header)) return 0;
    if (count) *count = static_cast<long>(header.count);
    return 1;
}

}  // extern "C"
