/*
 * Renders expressions as InputForm text by recursion: Append prints atoms directly, prints a
 * packed array from its flat values when no level has a rule head, and otherwise prints lists in
 * braces, rules infix and other compounds as head[arguments]. Reals go through FormatReal, which
 * finds the fewest significant digits that read back to the same value and lays them out plainly
 * or with *^. Strings go through QuoteString.
 */
#include "InputForm.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "Expr.h"

namespace {

bool ReadsBack(const char* text, double value, int width) {
    // At width 32 the text only has to parse to the same float, so a float widened to double can
    // print with far fewer digits than its double value needs.
    if (width == 32) return strtof(text, nullptr) == static_cast<float>(value);
    return strtod(text, nullptr) == value;
}

// Decimal digits (no trailing zeros) and exponent e with value = d.ddd * 10^e.
void ShortestDigits(double value, int width, std::string& digits, int& exponent) {
    char text[64];
    // 9 and 17 significant digits always round-trip a float and a double, so the loop stops by
    // then; if no shorter form matched, text keeps the longest one.
    const int maximum = width == 32 ? 9 : 17;
    for (int precision = 1; precision <= maximum; ++precision) {
        // A precision of p gives p significant digits, e.g. p = 3 turns 1234.5 into "1.23e+03".
        snprintf(text, sizeof text, "%.*e", precision - 1, value);
        if (ReadsBack(text, value, width)) break;
    }
    // text is d[.ddd]e[+-]xx
    digits.clear();
    const char* p = text;
    // Only digits before the 'e' are kept, dropping the point; the value is never negative here,
    // because FormatReal passes fabs. For example, "1.5e-20" gives digits "15" and exponent -20.
    for (; *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9') digits.push_back(*p);
    }
    exponent = atoi(p + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

bool IsInfix(const Expr& e) { return e.hasHead("Rule", 2) || e.hasHead("RuleDelayed", 2); }

void Append(std::string& out, const Expr& e);

// A packed list prints as the same list unpacked would; rules, which print
// infix, are left to the general path.
bool PrintsPlainly(const Expr& packed) {
    for (size_t level = 0; level < packed.dimensions().size(); ++level) {
        const Expr& head = packed.packedHead(level);
        if (head.isSymbol("Rule") || head.isSymbol("RuleDelayed")) return false;
    }
    return true;
}

// The value at the flat index at is consumed in row-major order as the recursion descends; with
// dimensions {2, 3}, the first inner list takes values 0 to 2 and the second takes 3 to 5.
void AppendPacked(std::string& out, const Expr& packed, size_t& at, size_t level) {
    const std::vector<size_t>& dimensions = packed.dimensions();
    const Expr& head = packed.packedHead(level);
    const bool list = head.isSymbol("List");
    if (list) {
        out += '{';
    } else {
        out += head.text();
        out += '[';
    }
    for (size_t i = 0; i < dimensions[level]; ++i) {
        if (i > 0) out += ", ";
        if (level + 1 == dimensions.size()) {
            out += FormatReal(packed.packedValue(at++), packed.realWidth());
        } else {
            AppendPacked(out, packed, at, level + 1);
        }
    }
    out += list ? '}' : ']';
}

void AppendArguments(std::string& out, const Expr& e) {
    for (size_t i = 0; i < e.length(); ++i) {
        if (i > 0) out += ", ";
        Append(out, e[i]);
    }
}

void Append(std::string& out, const Expr& e) {
    switch (e.kind()) {
    case Expr::Kind::Integer:
        out += std::to_string(e.integer());
        return;
    case Expr::Kind::Real:
        out += FormatReal(e.real(), e.realWidth());
        return;
    case Expr::Kind::String:
        out += QuoteString(e.text());
        return;
    case Expr::Kind::Symbol:
        out += e.text();
        return;
    case Expr::Kind::Normal:
        break;
    }
    if (e.isPacked() && PrintsPlainly(e)) {
        size_t at = 0;
        AppendPacked(out, e, at, 0);
        return;
    }
    if (e.hasHead("List")) {
        out += '{';
        AppendArguments(out, e);
        out += '}';
        return;
    }
    if (IsInfix(e)) {
        // Rules group to the right, so only a rule on the left needs parentheses.
        const bool wrapLeft = IsInfix(e[0]);
        if (wrapLeft) out += '(';
        Append(out, e[0]);
        if (wrapLeft) out += ')';
        out += e.hasHead("Rule") ? " -> " : " :> ";
        Append(out, e[1]);
        return;
    }
    // A head that is itself a rule is wrapped so that (a -> b)[x] does not read back as a -> b[x].
    const bool wrapHead = IsInfix(e.head());
    if (wrapHead) out += '(';
    Append(out, e.head());
    if (wrapHead) out += ')';
    out += '[';
    AppendArguments(out, e);
    out += ']';
}

}  // namespace

std::string FormatReal(double value, int width) {
    if (isnan(value)) return "Indeterminate";
    if (isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // -0.0 compares equal to 0, so both zeros print as 0.
    if (value == 0) return "0.";
    std::string out = value < 0 ? "-" : "";
    std::string digits;
    int exponent = 0;
    ShortestDigits(fabs(value), width, digits, exponent);
    // Exponents outside -5..5 use *^ notation: digits "15" with exponent -20 give 1.5*^-20, and
    // digits "1" with exponent 6 give 1.*^6.
    if (exponent < -5 || exponent > 5) {
        out += digits[0];
        out += '.';
        out.append(digits, 1, std::string::npos);
        out += "*^" + std::to_string(exponent);
    } else if (exponent < 0) {
        out += "0.";
        // There are -exponent - 1 zeros after the point, so digits "25" with exponent -3 give
        // 0.0025.
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // exponent + 1 digits go before the point, padded with zeros: "15" with exponent 3 gives
        // 1500., and "12345" with exponent 1 gives 12.345.
        const size_t integral = static_cast<size_t>(exponent) + 1;
        if (digits.size() < integral) digits.append(integral - digits.size(), '0');
        out.append(digits, 0, integral);
        out += '.';
        out.append(digits, integral, std::string::npos);
    }
    return out;
}

std::string QuoteString(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            // Control bytes and bytes from 0x7f up are escaped one at a time as \. and two hex
            // digits, so a multibyte UTF-8 character becomes several escapes.
            if (c < 0x20 || c >= 0x7f) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\.%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string InputForm(const Expr& expression) {
    std::string out;
    Append(out, expression);
    return out;
}
