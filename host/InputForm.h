// Mathematica's InputForm text of expressions, reals and strings.
#pragma once

#include <string>

class Expr;

std::string InputForm(const Expr& expression);

// The shortest text that reads back to the same value at the given width
// (32 or 64 bits): 0.5903345, 0.10000000149011612, 1., 1.5*^-20.
// Non-finite values read Indeterminate, Infinity or -Infinity.
std::string FormatReal(double value, int width);

// A string literal with quotes and escapes.
std::string QuoteString(const std::string& bytes);
