// Moving whole expressions over a link.
#pragma once

#include <string>

#include "Expr.h"
#include "mathlink.h"

// Writes the expression (no packet end). Integers go as 64-bit integers, reals
// at their width, strings as bytes. A compound whose head is not a symbol
// cannot travel and fails with error set.
bool PutExpr(MLink* link, const Expr& expression, std::string& error);

// Reads the next expression; false with error set (and the link in error)
// when none can be read.
bool GetExpr(MLink* link, Expr& expression, std::string& error);
