#include "LinkExpr.h"

#include <utility>
#include <vector>

namespace {

// Deeper expressions are refused rather than exhausting the stack.
const int kMaximumDepth = 2000;

std::string LinkFailure(MLink* link, const char* what) {
    return std::string(what) + ": " + MLErrorMessage(link);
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
