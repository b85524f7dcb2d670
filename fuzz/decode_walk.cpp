/*
 * Feeds arbitrary bytes to the link library's decoder through a memory link. The first byte
 * chooses how to read. WalkExpression reads one expression element by element, and the element's
 * type decides which get call is used. DecodeAll either walks expressions straight off the link or
 * goes packet by packet, walking or transferring each packet's content; when a read fails it
 * clears the error and skips to the next packet. One budget, shared across the whole input, caps
 * the read attempts. Every string, symbol and array that is read is released at once, and both
 * links are destroyed before the count of elements read is returned.
 */
#include "decode_walk.h"

#include "link.h"
#include "mathlink.h"

namespace {

// Elements read per input at most: a packed array of empty lists can claim
// billions of elements without sending a byte for them.
constexpr long kBudget = 200000;

// Clears the link's error, and only if that works drops the rest of the current packet, so reading
// can go on at the next one.
void Recover(MLink* link) {
    if (MLClearError(link)) MLNewPacket(link);
}

// Reads one expression element by element, choosing the get by the element's type.
long WalkExpression(MLink* link, unsigned strategy, long* budget) {
    // pending counts the elements still owed: 1 for the expression, plus each function's argument
    // count as its head is read. For f[a, g[b]] it goes 1, then 2 after f, 1 after a, 1 after g,
    // and 0 after b, giving four elements read.
    long read = 0;
    unsigned long pending = 1;
    // The budget drops on every attempt, including one that then fails. It ends at -1 when it runs
    // out in the middle of an expression.
    while (pending > 0 && (*budget)-- > 0) {
        int type = MLGetType(link);
        bool ok = false;
        switch (type) {
        case MLTypeInteger: {
            int small;
            long wide;
            // Strategy bit 2 picks the int getter, otherwise the long one. If that fails and the
            // error clears, a 64-bit get is tried on the same integer.
            ok = (strategy & 2) ? MLGetInteger(link, &small) : MLGetLongInteger(link, &wide);
            if (!ok && MLClearError(link)) {
                int64_t value;
                ok = MLGetInteger64(link, &value);
            }
            break;
        }
        case MLTypeReal: {
            float f;
            double d;
            ok = MLGetRealWidth(link) == 32 ? MLGetFloat(link, &f) : MLGetDouble(link, &d);
            break;
        }
        case MLTypeString: {
            const unsigned char* bytes;
            long length;
            ok = MLGetByteString(link, &bytes, &length);
            if (ok) MLReleaseByteString(link, bytes);
            break;
        }
        case MLTypeSymbol: {
            const char* name;
            ok = MLGetSymbol(link, &name);
            if (ok) MLDisownSymbol(link, name);
            break;
        }
        case MLTypeFunction: {
            // With bit 4, a function is first tried as a whole 32-bit real array, which counts as
            // one element however large it is. If that fails and the error can't be cleared, the
            // walk stops; otherwise it falls back to MLGetFunction.
            if (strategy & 4) {
                float* data;
                long* dims;
                char** heads;
                long depth;
                if (MLGetReal32Array(link, &data, &dims, &heads, &depth)) {
                    MLReleaseReal32Array(link, data, dims, heads, depth);
                    ok = true;
                    break;
                }
                if (!MLClearError(link)) return read;
            }
            const char* head;
            long count;
            ok = MLGetFunction(link, &head, &count);
            if (ok) {
                MLReleaseString(link, head);
                pending += static_cast<unsigned long>(count);
            }
            break;
        }
        // Any other type, including the error or end indication from MLGetType, ends the walk with
        // the count read so far.
        default:
            return read;
        }
        if (!ok) return read;
        ++read;
        --pending;
    }
    return read;
}

}  // namespace

// Strategy bits: 1 reads outside packets, 8 transfers each packet instead of walking it, and 16
// makes that transfer go from the link onto itself rather than into the sink. Bits 2 and 4 are
// passed on to WalkExpression.
long DecodeAll(const unsigned char* data, size_t size) {
    if (size == 0) return 0;
    const unsigned strategy = data[0];
    MLink* link = LinkOpenMemory(data + 1, size - 1);
    MLink* sink = LinkOpenMemory(nullptr, 0);
    long read = 0;
    long budget = kBudget;
    if (link && sink) {
        // The cap of 1000 packets makes an input that keeps yielding empty or failing packets
        // still finish.
        for (int packet = 0; packet < 1000 && budget > 0; ++packet) {
            if (strategy & 1) {
                // Reading outside packets, as the host reads the installation.
                long got = WalkExpression(link, strategy, &budget);
                read += got;
                // Outside packets: a clearable error skips to the next packet. The loop stops on
                // an error that won't clear, or when nothing was read and there was no error.
                if (MLError(link)) {
                    if (!MLClearError(link)) break;
                    MLNewPacket(link);
                } else if (got == 0) {
                    break;
                }
                continue;
            }
            int code = MLNextPacket(link);
            // A failed MLNextPacket whose error clears is retried, and the retry uses up one of
            // the 1000 packet turns.
            if (code == 0) {
                if (!MLClearError(link)) break;
                continue;
            }
            if (strategy & 8) {
                if (!MLTransferExpression(strategy & 16 ? link : sink, link)) Recover(link);
            } else {
                // The packet's content, one expression after another, up to its end.
                while (budget > 0) {
                    long got = WalkExpression(link, strategy, &budget);
                    read += got;
                    if (got == 0 || MLError(link)) break;
                }
                if (MLError(link)) Recover(link);
            }
            if (!MLNewPacket(link)) break;
        }
    }
    // Each link is destroyed if it was opened, even when the other one failed to open.
    if (link) LinkDestroy(link);
    if (sink) LinkDestroy(sink);
    return read;
}
