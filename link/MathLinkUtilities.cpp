// Argument readers, the memory-reserve test and the one failure path.
#include "MathLinkUtilities.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "MathStubs.h"

bool mlSuppressErrorReport = false;

namespace {

constexpr std::size_t kMaxReportedText = 192;
constexpr long kMaxDepth = 15;
constexpr long kDimensionSlots = 16;

const char kMessageHead[] = "Message[Velmora::err,";
// Head, the opening quote, every kept character escaped, the closing quote,
// the bracket and the terminator.
constexpr std::size_t kMessageCapacity = (sizeof(kMessageHead) - 1) + 1 + 2 * kMaxReportedText + 1 + 1 + 1;

// Where the next leaf goes; lives for one array read.
float* gWritePosition = nullptr;

// The text as a Mathematica string literal inside Message[Velmora::err, ...].
// The cut comes first, so it can never split an escape.
void FormMessage(const char* text, char* message) {
    char* out = message;
    std::memcpy(out, kMessageHead, sizeof(kMessageHead) - 1);
    out += sizeof(kMessageHead) - 1;
    *out++ = '"';
    for (std::size_t i = 0; i < kMaxReportedText && text[i] != '\0'; ++i) {
        if (text[i] == '"' || text[i] == '\\') *out++ = '\\';
        *out++ = text[i];
    }
    *out++ = '"';
    *out++ = ']';
    *out = '\0';
}

// Reads the head of a list; 0 when it is no List or the link failed.
bool CheckList(MLink* link, long& length) {
    length = 0;
    return MLCheckFunction(link, "List", &length) && MLError(link) == 0;
}

// Reads VOperatorObject[id] or VFunctionObject[id].
long GetHandle(MLink* link, const char* head, const char* wrongHeadText, long& id) {
    long count = 0;
    if (!MLCheckFunction(link, head, &count) || MLError(link) != 0 || count != 1)
        return MLErrorReport(link, wrongHeadText);
    long value = 0;
    if (!MLGetLongInteger(link, &value)) return MLErrorReport(link, "integer ID expected");
    id = value;
    return 0;
}

// Number of floats for the recorded lengths, or -1 when the array could not
// be addressed at all (product or byte size beyond what can be allocated).
long ElementCount(const long* dimensions, long depth) {
    long count = 1;
    for (long level = 0; level < depth; ++level)
        if (__builtin_mul_overflow(count, dimensions[level], &count)) return -1;
    if (static_cast<unsigned long>(count) > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(float)) return -1;
    return count;
}

}  // namespace

long MLErrorReport(MLink* link, const char* text) {
    if (mlSuppressErrorReport) return 1;
    char message[kMessageCapacity];
    FormMessage(text != nullptr ? text : "", message);
    MLClearError(link);
    MLNewPacket(link);  // the rest of the call packet
    if (MLEvaluate(link, message)) {
        // Everything up to the kernel's answer is dropped, calls included.
        int packet;
        while ((packet = MLNextPacket(link)) != MLPacketReturn && packet != MLPacketNone) MLNewPacket(link);
        MLNewPacket(link);
    }
    MLPutSymbol(link, "$Failed");
    return 1;
}

long MLGetOperatorObject(MLink* link, long& id) {
    return GetHandle(link, "VOperatorObject", "Operator object expected", id);
}

long MLGetFunctionObject(MLink* link, long& id) {
    switch (MLGetType(link)) {
    case MLTypeSymbol: {
        const char* name = nullptr;
        if (!MLGetSymbol(link, &name)) return MLErrorReport(link, "Function object or \"None\" expected");
        const bool isNone = std::strcmp(name, "None") == 0;
        MLDisownSymbol(link, name);
        if (!isNone) return MLErrorReport(link, "Function object or \"None\" expected");
        id = 0;
        return 0;
    }
    case MLTypeFunction:
        return GetHandle(link, "VFunctionObject", "Function object expected", id);
    default:
        return MLErrorReport(link, "Function object or \"None\" expected");
    }
}

long MLCheckMemoryReserve(MLink* link) {
    constexpr int kBlocks = 32;
    char* blocks[kBlocks];
    for (int i = 0; i < kBlocks; ++i) {
        blocks[i] = new (std::nothrow) char[1024];
        if (blocks[i] == nullptr) {
            for (int j = 0; j < i; ++j) delete[] blocks[j];
            return MLErrorReport(link, "low memory situation");
        }
    }
    for (int i = 0; i < kBlocks; ++i) delete[] blocks[i];

    char* block = new (std::nothrow) char[32768];
    if (block == nullptr) return MLErrorReport(link, "low memory situation");
    delete[] block;
    return 0;
}

long MLGetRealArray2(MLink* link, float*& data, long*& dimensions, long& depth) {
    dimensions = new (std::nothrow) long[kDimensionSlots]();
    if (dimensions == nullptr) return MLErrorReport(link, "out of memory");

    // The shape comes from the first path: the outermost list, its first
    // element, and so on while the next element is a list.
    depth = 0;
    while (MLGetType(link) == MLTypeFunction) {
        long length = 0;
        if (!CheckList(link, length) || length < 1) return MLErrorReport(link, "out of sequence");
        dimensions[depth] = length;
        ++depth;
        if (depth > kMaxDepth) return MLErrorReport(link, "iteration limit reached");
    }
    if (depth == 0) return MLErrorReport(link, "out of sequence");

    const long count = ElementCount(dimensions, depth);
    if (count < 0) return MLErrorReport(link, "out of memory");
    data = new (std::nothrow) float[static_cast<std::size_t>(count)];
    if (data == nullptr) return MLErrorReport(link, "out of memory");

    if (MLCheckMemoryReserve(link)) return 1;

    long level = 0;
    return MLReadList(link, data, dimensions, depth, level) ? 1 : 0;
}

long MLReadList(MLink* link, float* data, long* dimensions, long depth, long& level) {
    if (level == 0) gWritePosition = data;

    // Until the first leaf is stored, every list lies on the first path,
    // whose heads the shape scan has already consumed.
    const long length = dimensions[level];
    if (gWritePosition != data) {
        long found = 0;
        if (!CheckList(link, found) || found != length) return MLErrorReport(link, "out of sequence");
    }

    ++level;
    for (long i = 0; i < length; ++i) {
        if (level == depth) {
            // A leaf that is no number leaves the link in error; the test below
            // catches it. Every later read would fail as well, so a list that
            // claims far more leaves than arrive is left at once.
            if (!MLGetFloat(link, gWritePosition) && MLError(link) != 0) break;
            ++gWritePosition;
        } else if (MLReadList(link, data, dimensions, depth, level)) {
            return 1;
        }
    }
    --level;

    if (MLError(link) != 0) return MLErrorReport(link, "out of sequence");
    return 0;
}
