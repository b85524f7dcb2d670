// Reads Mathematica input text into an expression.
//
// Covers what the host's scripts and the program's evaluation requests use:
// integers, reals (1., -2.5, 1.5*^-3), strings with escapes, symbols,
// name::tag, lists, compounds f[a, b], patterns (x_, x__, x_:default),
// rules (->, :>), assignment (=), ===, + - * / ^ and ; between expressions.
// (* comments *) are skipped.
#pragma once

#include <string>

#include "Expr.h"

class ExprParser {
public:
    explicit ExprParser(const std::string& text);

    // Parses the whole text as one expression; false with error() set when it
    // is not one.
    bool Parse(Expr& result);
    const std::string& error() const { return error_; }
    // After a failed Parse: the text ended before the expression did, so more
    // input could complete it.
    bool incomplete() const { return incomplete_; }

    // True when the text holds nothing but blanks and comments.
    static bool IsBlank(const std::string& text);

private:
    bool ParseCompound(Expr& result);
    bool ParseSet(Expr& result);
    bool ParseRule(Expr& result);
    bool ParseSameQ(Expr& result);
    bool ParseSum(Expr& result);
    bool ParseProduct(Expr& result);
    bool ParseUnary(Expr& result);
    bool ParsePostfix(Expr& result);
    bool ParsePrimary(Expr& result);
    bool ParseNumber(Expr& result);
    bool ParseString(Expr& result);
    bool ParseSymbolOrPattern(Expr& result);
    bool ParseSequence(char close, std::vector<Expr>& items);

    void SkipBlanks();
    bool AtEnd();
    bool Peek(const char* token);
    bool Accept(const char* token);
    bool Fail(const std::string& message);

    std::string text_;
    size_t position_ = 0;
    std::string error_;
    int depth_ = 0;
    bool incomplete_ = false;
};
