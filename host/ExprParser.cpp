/*
 * Turns text into an Expr tree by recursive descent, one method per precedence level:
 * ParseCompound (;) calls ParseSet (=), then ParseRule (-> and :>), ParseSameQ (===), ParseSum (+
 * -), ParseProduct (* /), ParseUnary (signs and ^), ParsePostfix (f[...]) and ParsePrimary
 * (brackets, lists, strings, numbers, symbols and patterns). All of them share one cursor,
 * position_, and Peek and Accept skip blanks and comments before each token. Fail records only the
 * first message, and a false result is passed straight up, so one error ends the whole descent.
 * DepthGuard counters on the recursive levels refuse input nested past kMaximumDepth.
 */
#include "ExprParser.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

namespace {

// Deeper input is refused instead of exhausting the stack.
const int kMaximumDepth = 2000;

// A symbol starts with a letter or $. Later characters may also be digits or a backtick, so x1 and
// a`b each read as one name.
bool IsSymbolStart(char c) { return isalpha(static_cast<unsigned char>(c)) || c == '$'; }
bool IsSymbolChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '$' || c == '`'; }

// Folds a minus into a number literal, so -3 stays the integer -3. Negating INT64_MIN would
// overflow, so it and any non-number become Times[-1, e]; for example, -x gives Times[-1, x].
Expr Negate(const Expr& e) {
    if (e.isInteger() && e.integer() != INT64_MIN) return Expr::Integer(-e.integer());
    if (e.isReal()) return Expr::Real(-e.real(), e.realWidth());
    return Expr::Function("Times", {Expr::Integer(-1), e});
}

// Encodes a code from a \.hh, \:hhhh or octal escape. Codes below 0x100 become one byte, codes
// below 0x800 two UTF-8 bytes, and the rest three. For 945 that is 0xc0|14 then 0x80|49, the bytes
// 0xce 0xb1. Escapes carry at most four hex digits, so three bytes always suffice.
void AppendUtf8(std::string& out, unsigned long code) {
    if (code < 0x100) {
        out += static_cast<char>(code);  // strings are bytes: keep 8-bit codes as one byte
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// Guards one level of recursion.
class DepthGuard {
public:
    // Counts a level on entry and uncounts it on destruction, so every return path, including a
    // failing one, restores the shared depth.
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    // Checked right after construction; past kMaximumDepth the caller fails instead of recursing
    // further.
    bool tooDeep() const { return depth_ > kMaximumDepth; }

private:
    int& depth_;
};

}  // namespace

ExprParser::ExprParser(const std::string& text) : text_(text) {}

// Relies on AtEnd's comment skipping. An unterminated comment sets error_, so text such as "(* a"
// is not blank.
bool ExprParser::IsBlank(const std::string& text) {
    ExprParser parser(text);
    return parser.AtEnd() && parser.error_.empty();
}

bool ExprParser::Parse(Expr& result) {
    // Resets all state, so the same parser can Parse again after a failure.
    error_.clear();
    incomplete_ = false;
    position_ = 0;
    // AtEnd may itself fail on an unterminated comment. That error, with incomplete_ true, is kept
    // so the caller can ask for more lines.
    if (AtEnd()) {
        if (!error_.empty()) return false;
        Fail("empty input");
        // Fail marks incomplete_ whenever the cursor is at the end, but empty input is complete,
        // so the flag is cleared again.
        incomplete_ = false;
        return false;
    }
    if (!ParseCompound(result)) return false;
    // Leftover text after a whole expression, such as the b in "a b", is an error because there is
    // no implicit multiplication. A failure already recorded by AtEnd is returned as it is.
    if (!AtEnd()) return error_.empty() ? Fail("unexpected text") : false;
    return true;
}

bool ExprParser::Fail(const std::string& message) {
    if (error_.empty()) {
        // Only the first failure is recorded. incomplete_ is true when that failure happened at or
        // past the end of the text, meaning more input might continue the expression.
        incomplete_ = position_ >= text_.size();
        // Line and column are 1-based. For "a\nb c" with the cursor on c (offset 4), the line is 2
        // and lineStart is 2, giving column 3.
        size_t line = 1;
        size_t lineStart = 0;
        for (size_t i = 0; i < position_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                lineStart = i + 1;
            }
        }
        error_ = message + (line > 1 ? " at line " + std::to_string(line) + "," : " at") + " column " +
                 std::to_string(position_ - lineStart + 1);
        if (position_ < text_.size()) {
            // Up to 12 characters from the cursor are quoted, so the message shows where reading
            // stopped.
            std::string near = text_.substr(position_, 12);
            error_ += " (\"" + near + "\")";
        }
    }
    return false;
}

void ExprParser::SkipBlanks() {
    // Alternates between whitespace and comments until neither follows, so "  (* a *)  (* b *) x"
    // leaves the cursor on x.
    for (;;) {
        while (position_ < text_.size() && isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
        if (text_.compare(position_, 2, "(*") != 0) return;
        // comments nest
        int level = 0;
        // Scans from the outer "(*", counting each opener and closer. For "(* (* *) *)" the level
        // goes 1, 2, 1, 0, and the scan stops after the last closer.
        size_t p = position_;
        while (p < text_.size()) {
            if (text_.compare(p, 2, "(*") == 0) {
                ++level;
                p += 2;
            } else if (text_.compare(p, 2, "*)") == 0) {
                --level;
                p += 2;
                if (level == 0) break;
            } else {
                ++p;
            }
        }
        // The text ran out with a comment still open. The cursor moves to the end, so Fail marks
        // the input incomplete.
        if (level != 0) {
            position_ = text_.size();
            Fail("unterminated comment");
            return;
        }
        position_ = p;
    }
}

bool ExprParser::AtEnd() {
    SkipBlanks();
    return position_ >= text_.size();
}

// Tests the token at the cursor after blanks without consuming it. compare clips at the end of the
// text, so a token longer than what remains never matches.
bool ExprParser::Peek(const char* token) {
    SkipBlanks();
    return text_.compare(position_, strlen(token), token) == 0;
}

bool ExprParser::Accept(const char* token) {
    if (!Peek(token)) return false;
    position_ += strlen(token);
    return true;
}

// A trailing or doubled ";" yields Null entries: "a;" gives CompoundExpression[a, Null] and "a;;b"
// gives CompoundExpression[a, Null, b]. Without any ";" the single expression is returned
// unwrapped.
bool ExprParser::ParseCompound(Expr& result) {
    Expr first;
    if (!ParseSet(first)) return false;
    if (!Peek(";")) {
        result = std::move(first);
        return true;
    }
    std::vector<Expr> parts{std::move(first)};
    while (Accept(";")) {
        // A ";" followed by the end, a closing bracket, a comma or another ";" has no expression
        // after it, so a Null entry is added.
        if (AtEnd() || Peek(")") || Peek("]") || Peek("}") || Peek(",") || Peek(";")) {
            parts.push_back(Expr::Symbol("Null"));
            continue;
        }
        Expr next;
        if (!ParseSet(next)) return false;
        parts.push_back(std::move(next));
    }
    result = Expr::Function("CompoundExpression", std::move(parts));
    return true;
}

bool ExprParser::ParseSet(Expr& result) {
    // Assignment groups to the right because the right side recurses into ParseSet, so a = b = 1
    // reads as Set[a, Set[b, 1]].
    DepthGuard guard(depth_);
    if (guard.tooDeep()) return Fail("expression nested too deeply");
    Expr left;
    if (!ParseRule(left)) return false;
    // "=" but not "==" or "=!="
    if (Peek("=") && !Peek("==")) {
        Accept("=");
        Expr right;
        if (!ParseSet(right)) return false;
        result = Expr::Function("Set", {std::move(left), std::move(right)});
        return true;
    }
    result = std::move(left);
    return true;
}

// The right side of -> or :> recurses into ParseRule, so a -> b -> c groups as Rule[a, Rule[b,
// c]].
bool ExprParser::ParseRule(Expr& result) {
    DepthGuard guard(depth_);
    if (guard.tooDeep()) return Fail("expression nested too deeply");
    Expr left;
    if (!ParseSameQ(left)) return false;
    const char* head = nullptr;
    if (Accept("->")) {
        head = "Rule";
    } else if (Accept(":>")) {
        head = "RuleDelayed";
    }
    if (head == nullptr) {
        result = std::move(left);
        return true;
    }
    Expr right;
    if (!ParseRule(right)) return false;
    result = Expr::Function(head, {std::move(left), std::move(right)});
    return true;
}

// Chains collect into one flat call: a === b === c gives SameQ[a, b, c], not nested pairs.
bool ExprParser::ParseSameQ(Expr& result) {
    Expr first;
    if (!ParseSum(first)) return false;
    std::vector<Expr> items{std::move(first)};
    while (Accept("===")) {
        Expr next;
        if (!ParseSum(next)) return false;
        items.push_back(std::move(next));
    }
    result = items.size() == 1 ? std::move(items[0]) : Expr::Function("SameQ", std::move(items));
    return true;
}

bool ExprParser::ParseSum(Expr& result) {
    Expr first;
    if (!ParseProduct(first)) return false;
    std::vector<Expr> terms{std::move(first)};
    for (;;) {
        // Stops before "->" so that its "-" is not taken as subtraction; ParseRule then reads the
        // arrow.
        if (Peek("->")) break;
        bool minus = false;
        if (Accept("+")) {
        } else if (Accept("-")) {
            minus = true;
        } else {
            break;
        }
        Expr term;
        if (!ParseProduct(term)) return false;
        // Subtraction is stored as the addition of a negated term, so a - 2 becomes Plus[a, -2].
        terms.push_back(minus ? Negate(term) : std::move(term));
    }
    result = terms.size() == 1 ? std::move(terms[0]) : Expr::Function("Plus", std::move(terms));
    return true;
}

bool ExprParser::ParseProduct(Expr& result) {
    Expr first;
    if (!ParseUnary(first)) return false;
    std::vector<Expr> factors{std::move(first)};
    for (;;) {
        bool divide = false;
        // A "*)" outside a comment is left unconsumed rather than read as multiplication, so
        // reading stops there.
        if (Peek("*)")) break;
        if (Accept("*")) {
        } else if (Accept("/")) {
            divide = true;
        } else {
            break;
        }
        Expr factor;
        if (!ParseUnary(factor)) return false;
        // Division is multiplication by a reciprocal: a/b becomes Times[a, Power[b, -1]].
        factors.push_back(divide ? Expr::Function("Power", {std::move(factor), Expr::Integer(-1)})
                                 : std::move(factor));
    }
    result = factors.size() == 1 ? std::move(factors[0]) : Expr::Function("Times", std::move(factors));
    return true;
}

bool ExprParser::ParseUnary(Expr& result) {
    DepthGuard guard(depth_);
    if (guard.tooDeep()) return Fail("expression nested too deeply");
    // A leading minus wraps everything its operand reads, including ^. So -2^2 becomes Times[-1,
    // Power[2, 2]], not Power[-2, 2].
    if (Accept("-")) {
        Expr operand;
        if (!ParseUnary(operand)) return false;
        result = Negate(operand);
        return true;
    }
    if (Accept("+")) return ParseUnary(result);
    if (!ParsePostfix(result)) return false;
    // a^b^c groups to the right and binds tighter than a leading minus
    if (Accept("^")) {
        Expr exponent;
        // The exponent is read by ParseUnary, so 2^-1 is Power[2, -1] and 2^3^2 is Power[2,
        // Power[3, 2]].
        if (!ParseUnary(exponent)) return false;
        result = Expr::Function("Power", {std::move(result), std::move(exponent)});
    }
    return true;
}

bool ExprParser::ParsePostfix(Expr& result) {
    if (!ParsePrimary(result)) return false;
    // f[a][b]: no blanks between an expression and its brackets are required
    while (Accept("[")) {
        std::vector<Expr> arguments;
        if (!ParseSequence(']', arguments)) return false;
        // Each bracket pair makes the previous result the head, so f[a][b] is a call whose head is
        // f[a].
        result = Expr::Normal(std::move(result), std::move(arguments));
    }
    return true;
}

// Reads items up to the closing character, and "f[]" gives no items. Items are parsed by
// ParseCompound, so one argument may itself be a; b.
bool ExprParser::ParseSequence(char close, std::vector<Expr>& items) {
    const char closing[2] = {close, 0};
    if (Accept(closing)) return true;
    for (;;) {
        Expr item;
        if (!ParseCompound(item)) return false;
        items.push_back(std::move(item));
        if (Accept(closing)) return true;
        // Only "," may separate items; anything else fails with a message naming the expected
        // closer.
        if (!Accept(",")) return Fail(std::string("expected , or ") + close);
    }
}

bool ExprParser::ParsePrimary(Expr& result) {
    DepthGuard guard(depth_);
    if (guard.tooDeep()) return Fail("expression nested too deeply");
    // SkipBlanks can fail on an open comment. That error is returned here rather than reported as
    // an unexpected end.
    SkipBlanks();
    if (!error_.empty()) return false;
    if (position_ >= text_.size()) return Fail("unexpected end of input");
    const char c = text_[position_];
    if (c == '(') {
        ++position_;
        if (!ParseCompound(result)) return false;
        if (!Accept(")")) return Fail("expected )");
        return true;
    }
    if (c == '{') {
        ++position_;
        std::vector<Expr> items;
        if (!ParseSequence('}', items)) return false;
        result = Expr::Function("List", std::move(items));
        return true;
    }
    if (c == '"') return ParseString(result);
    // A number starts with a digit, or with "." when a digit follows, so .5 is a number and a lone
    // "." is not.
    if (isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && position_ + 1 < text_.size() && isdigit(static_cast<unsigned char>(text_[position_ + 1])))) {
        return ParseNumber(result);
    }
    // A leading "_" reads as a nameless pattern such as _ or __.
    if (IsSymbolStart(c) || c == '_') return ParseSymbolOrPattern(result);
    return Fail("unexpected character");
}

bool ExprParser::ParseNumber(Expr& result) {
    const size_t start = position_;
    while (position_ < text_.size() && isdigit(static_cast<unsigned char>(text_[position_]))) ++position_;
    bool real = false;
    // A "." makes a real unless another "." follows it. In "1..2" the 1 stays an integer and
    // reading stops at the dots.
    if (position_ < text_.size() && text_[position_] == '.' &&
        !(position_ + 1 < text_.size() && text_[position_ + 1] == '.')) {
        real = true;
        ++position_;
        while (position_ < text_.size() && isdigit(static_cast<unsigned char>(text_[position_]))) ++position_;
    }
    std::string mantissa = text_.substr(start, position_ - start);
    std::string exponent;
    // The "*^" exponent is taken only when digits follow, with an optional sign. Otherwise the
    // cursor stays before "*".
    if (text_.compare(position_, 2, "*^") == 0) {
        size_t p = position_ + 2;
        if (p < text_.size() && (text_[p] == '-' || text_[p] == '+')) ++p;
        if (p < text_.size() && isdigit(static_cast<unsigned char>(text_[p]))) {
            const size_t exponentStart = position_ + 2;
            while (p < text_.size() && isdigit(static_cast<unsigned char>(text_[p]))) ++p;
            exponent = text_.substr(exponentStart, p - exponentStart);
            position_ = p;
        }
    }
    // Plain digit strings become 64-bit integers. strtoll reports ERANGE past INT64_MAX, which
    // fails instead of clamping.
    if (!real && exponent.empty()) {
        errno = 0;
        char* end = nullptr;
        const long long value = strtoll(mantissa.c_str(), &end, 10);
        if (errno == ERANGE) return Fail("integer too large");
        result = Expr::Integer(static_cast<int64_t>(value));
        return true;
    }
    if (!exponent.empty() && !real) {
        // 2*^3 is the integer 2000 in Mathematica; keep it exact when it fits
        const long e = strtol(exponent.c_str(), nullptr, 10);
        // Only exponents 0 to 18 are tried. Each step multiplies by 10 after a check against
        // INT64_MAX / 10. An overflow or a negative exponent falls through to a real, so 2*^-3
        // gives 0.002.
        if (e >= 0 && e <= 18) {
            errno = 0;
            long long value = strtoll(mantissa.c_str(), nullptr, 10);
            bool fits = errno != ERANGE;
            for (long i = 0; fits && i < e; ++i) {
                if (value > INT64_MAX / 10) fits = false;
                else value *= 10;
            }
            if (fits) {
                result = Expr::Integer(static_cast<int64_t>(value));
                return true;
            }
        }
    }
    // The real is rebuilt for strtod with "e", so 1.5*^-3 becomes "1.5e-3"; it is stored at width
    // 64.
    const std::string text = mantissa + (exponent.empty() ? "" : "e" + exponent);
    result = Expr::Real(strtod(text.c_str(), nullptr), 64);
    return true;
}

bool ExprParser::ParseString(Expr& result) {
    ++position_;  // opening quote
    std::string bytes;
    // Escapes are the named letters, \" and \\. A backslash before a newline joins lines. \.hh
    // takes two hex digits, \:hhhh takes four, and \ooo takes three octal digits; for example,
    // \101 gives code 65.
    while (position_ < text_.size() && text_[position_] != '"') {
        char c = text_[position_++];
        if (c != '\\') {
            bytes += c;
            continue;
        }
        // A backslash at the very end leaves the loop, and the check after it reports the string
        // as unterminated.
        if (position_ >= text_.size()) break;
        c = text_[position_++];
        switch (c) {
        case 'n': bytes += '\n'; break;
        case 't': bytes += '\t'; break;
        case 'r': bytes += '\r'; break;
        case 'b': bytes += '\b'; break;
        case 'f': bytes += '\f'; break;
        case '"': bytes += '"'; break;
        case '\\': bytes += '\\'; break;
        case '\n': break;  // a line continued
        case '.':
        case ':': {
            const size_t count = c == '.' ? 2 : 4;
            // Too few characters left, or a non-hex digit, fails the whole string.
            if (position_ + count > text_.size()) return Fail("bad escape in string");
            const std::string hex = text_.substr(position_, count);
            for (char h : hex) {
                if (!isxdigit(static_cast<unsigned char>(h))) return Fail("bad escape in string");
            }
            AppendUtf8(bytes, strtoul(hex.c_str(), nullptr, 16));
            position_ += count;
            break;
        }
        default:
            // An octal escape needs exactly three digits 0-7; any other escape character fails.
            if (c >= '0' && c <= '7' && position_ + 2 <= text_.size() && text_[position_] >= '0' &&
                text_[position_] <= '7' && text_[position_ + 1] >= '0' && text_[position_ + 1] <= '7') {
                const std::string octal = std::string(1, c) + text_.substr(position_, 2);
                AppendUtf8(bytes, strtoul(octal.c_str(), nullptr, 8));
                position_ += 2;
                break;
            }
            return Fail("bad escape in string");
        }
    }
    // Running out of text before the closing quote fails at the end, so incomplete() lets the
    // caller supply the rest of a multi-line string.
    if (position_ >= text_.size()) return Fail("unterminated string");
    ++position_;  // closing quote
    result = Expr::String(std::move(bytes));
    return true;
}

bool ExprParser::ParseSymbolOrPattern(Expr& result) {
    const size_t start = position_;
    while (position_ < text_.size() && IsSymbolChar(text_[position_])) ++position_;
    const std::string name = text_.substr(start, position_ - start);
    // name::tag becomes MessageName[name, "tag"], with the tag kept as a string. A "::" with no
    // tag after it fails.
    if (text_.compare(position_, 2, "::") == 0) {
        position_ += 2;
        const size_t tagStart = position_;
        while (position_ < text_.size() && IsSymbolChar(text_[position_])) ++position_;
        if (position_ == tagStart || name.empty()) return Fail("expected a message name");
        result = Expr::Function("MessageName",
                                {Expr::Symbol(name), Expr::String(text_.substr(tagStart, position_ - tagStart))});
        return true;
    }
    // A name with no "_" after it is a plain symbol.
    if (position_ >= text_.size() || text_[position_] != '_') {
        result = Expr::Symbol(name);
        return true;
    }
    ++position_;
    Expr blank = Expr::Function("Blank", {});
    // A second "_" makes a sequence pattern: x__ is Pattern[x, BlankSequence[]]. A bare _ or __
    // gets no Pattern wrapper.
    if (position_ < text_.size() && text_[position_] == '_') {
        ++position_;
        blank = Expr::Function("BlankSequence", {});
    }
    result = name.empty() ? blank : Expr::Function("Pattern", {Expr::Symbol(name), blank});
    // x_:default; "x_::" never occurs, and ":>" and ":=" are other operators
    if (position_ < text_.size() && text_[position_] == ':' &&
        text_.compare(position_, 2, ":>") != 0 && text_.compare(position_, 2, ":=") != 0) {
        ++position_;
        Expr fallback;
        // The default is read by ParseUnary, so it covers one signed operand with ^. x_:-1 works,
        // while x_:1+2 gives Plus[Optional[x_, 1], 2].
        if (!ParseUnary(fallback)) return false;
        result = Expr::Function("Optional", {std::move(result), std::move(fallback)});
    }
    return true;
}
