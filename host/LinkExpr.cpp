#include "LinkExpr.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

// Deeper expressions are refused rather than exhausting the stack.
const int kMaximumDepth = 2000;
// The link's error code for an element that is not of the kind asked for.
const int kWrongKind = 3;

std::string LinkFailure(MLink* link, const char* what) {
    return std::string(what) + ": " + MLErrorMessage(link);
}

// A double rounded to a float exactly as the link library rounds a real64
// that is read with MLGetFloat: to nearest, a finite value beyond the float
// range to the largest float or, from the tie on, to an infinity of its sign;
// NaN keeps its sign and top payload bits.
float NarrowLikeTheLink(double value) {
    const double limit = static_cast<double>(FLT_MAX) + ldexp(1.0, 103);
    if (isfinite(value) && fabs(value) > static_cast<double>(FLT_MAX)) {
        const bool negative = signbit(value);
        if (fabs(value) < limit) return negative ? -FLT_MAX : FLT_MAX;
        return negative ? -HUGE_VALF : HUGE_VALF;
    }
    volatile float narrowed = static_cast<float>(value);  // rounds once, also on x87
    return narrowed;
}

// The program reads every real as a float (MLGetFloat, MLGetReal32), so a
// packed list goes as one packed array of 32-bit reals, rounded as the
// program's read of each 64-bit real would round it: the program reads the
// same floats as from the list sent number by number, in one block.
bool PutPacked(MLink* link, const Expr& e, std::string& error) {
    const std::vector<size_t>& dimensions = e.dimensions();
    long sizes[Expr::kMaximumPackedDepth];
    const char* heads[Expr::kMaximumPackedDepth];
    for (size_t level = 0; level < dimensions.size(); ++level) {
        heads[level] = e.packedHead(level).text().c_str();
        if (dimensions[level] > static_cast<size_t>(LONG_MAX)) {
            error = "list too long to send";
            return false;
        }
        sizes[level] = static_cast<long>(dimensions[level]);
    }
    const size_t count = e.packedCount();
    std::unique_ptr<float[]> narrowed;
    const float* block = e.packedFloats();
    if (block == nullptr) {
        narrowed.reset(new (std::nothrow) float[count]);
        if (!narrowed) {
            error = "out of memory for a list of " + std::to_string(count) + " reals to send";
            return false;
        }
        const double* values = e.packedDoubles();
        for (size_t i = 0; i < count; ++i) narrowed[i] = NarrowLikeTheLink(values[i]);
        block = narrowed.get();
    }
    if (!MLPutFloatArray(link, block, sizes, heads, static_cast<long>(dimensions.size()))) {
        error = LinkFailure(link, "cannot write to the link");
        return false;
    }
    return true;
}

// A real32 as reading it alone keeps it: MLGetDouble widens it, which
// quietens a signalling NaN, and it goes back rounded to a float again.
float AsReadOne(float value) {
    if (!isnan(value)) return value;
    uint32_t bits;
    memcpy(&bits, &value, 4);
    bits |= 0x00400000u;
    memcpy(&value, &bits, 4);
    return value;
}

// A packed array of the link as a packed list; one with an empty level as an
// ordinary expression.
Expr FromArray(const float* data, const long* dimensions, char** heads, long depth, long level, size_t& at) {
    std::vector<Expr> items;
    const size_t n = static_cast<size_t>(dimensions[level]);
    items.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (level + 1 == depth) items.push_back(Expr::Real(data[at++], 32));
        else items.push_back(FromArray(data, dimensions, heads, depth, level + 1, at));
    }
    return Expr::Function(heads[level], std::move(items));
}

bool GetArray(MLink* link, Expr& e) {
    float* data = nullptr;
    long* dimensions = nullptr;
    char** heads = nullptr;
    long depth = 0;
    if (!MLGetReal32Array(link, &data, &dimensions, &heads, &depth)) return false;
    bool plain = depth >= 1 && static_cast<size_t>(depth) <= Expr::kMaximumPackedDepth;
    size_t count = 1;
    std::vector<size_t> sizes;
    std::vector<std::string> names;
    for (long level = 0; level < depth; ++level) {
        plain = plain && dimensions[level] > 0;
        count *= static_cast<size_t>(dimensions[level]);
        sizes.push_back(static_cast<size_t>(dimensions[level]));
        names.push_back(heads[level]);
    }
    if (plain) {
        std::vector<float> values(data, data + count);
        for (float& v : values) v = AsReadOne(v);
        e = Expr::PackedReals32(std::move(sizes), std::move(names), std::move(values));
    } else {
        size_t at = 0;
        e = FromArray(data, dimensions, heads, depth, 0, at);
    }
    MLReleaseReal32Array(link, data, dimensions, heads, depth);
    return true;
}

bool Put(MLink* link, const Expr& e, std::string& error, int depth) {
    if (depth > kMaximumDepth) {
        error = "expression nested too deeply to send";
        return false;
    }
    int ok = 0;
    switch (e.kind()) {
    case Expr::Kind::Integer:
        ok = MLPutInteger64(link, e.integer());
        break;
    case Expr::Kind::Real:
        ok = e.realWidth() == 32 ? MLPutReal32(link, e.real()) : MLPutDouble(link, e.real());
        break;
    case Expr::Kind::String:
        ok = MLPutByteString(link, reinterpret_cast<const unsigned char*>(e.text().data()),
                             static_cast<long>(e.text().size()));
        break;
    case Expr::Kind::Symbol:
        ok = MLPutSymbol(link, e.text().c_str());
        break;
    case Expr::Kind::Normal:
        if (e.isPacked()) return PutPacked(link, e, error);
        if (!e.head().isSymbol()) {
            error = "cannot send " + e.inputForm() + ": its head is not a symbol";
            return false;
        }
        if (e.length() > 0x7fffffffu) {
            error = "too many arguments to send";
            return false;
        }
        ok = MLPutFunction(link, e.head().text().c_str(), static_cast<int>(e.length()));
        for (size_t i = 0; ok && i < e.length(); ++i) {
            if (!Put(link, e[i], error, depth + 1)) return false;
        }
        break;
    }
    if (!ok) {
        error = LinkFailure(link, "cannot write to the link");
        return false;
    }
    return true;
}

bool Get(MLink* link, Expr& e, std::string& error, int depth) {
    if (depth > kMaximumDepth) {
        error = "expression nested too deeply to read";
        return false;
    }
    switch (MLGetType(link)) {
    case MLTypeInteger: {
        int64_t value = 0;
        if (!MLGetInteger64(link, &value)) break;
        e = Expr::Integer(value);
        return true;
    }
    case MLTypeReal: {
        const int width = MLGetRealWidth(link);
        double value = 0;
        if (!MLGetDouble(link, &value)) break;
        e = Expr::Real(value, width == 32 ? 32 : 64);
        return true;
    }
    case MLTypeString: {
        const unsigned char* bytes = nullptr;
        long length = 0;
        if (!MLGetByteString(link, &bytes, &length)) break;
        e = Expr::String(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
        MLReleaseByteString(link, bytes);
        return true;
    }
    case MLTypeSymbol: {
        const char* name = nullptr;
        if (!MLGetSymbol(link, &name)) break;
        e = Expr::Symbol(name);
        MLDisownSymbol(link, name);
        return true;
    }
    case MLTypeFunction: {
        // A packed array arrives whole; a compound fails the bulk read,
        // consuming nothing, and is read element by element.
        if (GetArray(link, e)) return true;
        if (MLError(link) != kWrongKind || !MLClearError(link)) break;
        const char* head = nullptr;
        long count = 0;
        if (!MLGetFunction(link, &head, &count)) break;
        std::string headName = head;
        MLDisownSymbol(link, head);
        std::vector<Expr> arguments;
        for (long i = 0; i < count; ++i) {
            Expr argument;
            if (!Get(link, argument, error, depth + 1)) return false;
            arguments.push_back(std::move(argument));
        }
        e = Expr::Function(headName, std::move(arguments));
        return true;
    }
    default:
        break;
    }
    error = LinkFailure(link, "cannot read from the link");
    return false;
}

}  // namespace

bool PutExpr(MLink* link, const Expr& expression, std::string& error) { return Put(link, expression, error, 0); }

bool GetExpr(MLink* link, Expr& expression, std::string& error) { return Get(link, expression, error, 0); }
