/*
 * Builds the lines shown for Print and Message. Print joins its arguments, and a message fills its
 * template's backquoted slots with the arguments, strings as their bytes and others in InputForm.
 */
#include "MessageText.h"

#include <ctype.h>
#include <stdlib.h>

namespace {

std::string Shown(const Expr& e) { return e.isString() ? e.text() : e.inputForm(); }

}  // namespace

std::string PrintText(const std::vector<Expr>& arguments) {
    std::string text;
    for (const Expr& argument : arguments) text += Shown(argument);
    return text;
}

std::string MessageText(const std::string& name, const std::string& messageTemplate,
                        const std::vector<Expr>& arguments) {
    std::string text = name + ": ";
    for (size_t i = 0; i < messageTemplate.size(); ++i) {
        const char c = messageTemplate[i];
        if (c == '`') {
            size_t j = i + 1;
            while (j < messageTemplate.size() && isdigit(static_cast<unsigned char>(messageTemplate[j]))) ++j;
            // A slot is one to six digits closed by a backquote; otherwise the backquote is copied
            // as it stands. Example: "`2` of `1`" with {"a", 5} gives "name: 5 of a".
            if (j > i + 1 && j - i - 1 <= 6 && j < messageTemplate.size() && messageTemplate[j] == '`') {
                const size_t slot = strtoul(messageTemplate.substr(i + 1, j - i - 1).c_str(), nullptr, 10);
                // A slot number outside the arguments, such as `0` or `3` with two arguments, adds
                // nothing. Setting i to j skips the closing backquote.
                if (slot >= 1 && slot <= arguments.size()) text += Shown(arguments[slot - 1]);
                i = j;
                continue;
            }
        }
        text += c;
    }
    return text;
}

std::string MessageText(const std::string& name, std::nullptr_t, const std::vector<Expr>& arguments) {
    std::string text = name + ": -- Message text not found --";
    for (const Expr& argument : arguments) text += " (" + Shown(argument) + ")";
    return text;
}
