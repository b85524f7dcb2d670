// Texts the kernel shows for Print and Message.
#pragma once

#include <string>
#include <vector>

#include "Expr.h"

// Print's text: strings as their bytes, anything else in InputForm, joined.
std::string PrintText(const std::vector<Expr>& arguments);

// "name: text" with the template's `1`, `2`, ... replaced by the arguments
// (strings as their bytes, anything else in InputForm). Without a template
// the kernel's "-- Message text not found --" line.
std::string MessageText(const std::string& name, const std::string& messageTemplate, const std::vector<Expr>& arguments);
std::string MessageText(const std::string& name, std::nullptr_t, const std::vector<Expr>& arguments);
