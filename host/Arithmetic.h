// The host's arithmetic on machine numbers: integers exact (within 64 bits),
// reals as doubles. Each function sets result and returns true when it could
// evaluate; otherwise the caller leaves the expression as it stands, or, with
// error set, reports it.
#pragma once

#include <string>
#include <vector>

#include "Expr.h"

bool IsNumber(const Expr& e);
bool Add(const std::vector<Expr>& terms, Expr& result, std::string& error);
bool Multiply(const std::vector<Expr>& factors, Expr& result, std::string& error);
bool RaiseToPower(const Expr& base, const Expr& exponent, Expr& result, std::string& error);
// Sqrt, Sin, Cos, Exp of a real.
bool ApplyNumeric(const std::string& name, const Expr& argument, Expr& result);
// N: integers and Pi become reals, throughout.
Expr Numericalize(const Expr& e);
