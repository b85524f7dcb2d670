/*
 * Checks how InputForm writes reals, strings and compound expressions. Reals are written as the
 * shortest digits for their 32- or 64-bit width, non-finite reals as symbols, strings with
 * escapes, and lists and rules in operator form.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "Expr.h"
#include "InputForm.h"

namespace {

// memcpy reinterprets the bits as a float without breaking aliasing rules.
float FloatFromBits(uint32_t bits) {
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

TEST(InputForm, RealsPrintShortestAtTheirWidth) {
    struct Case {
        double value;
        int width;
        const char* text;
    } cases[] = {
        {0.5903345f, 32, "0.5903345"},
        {0.1f, 64, "0.10000000149011612"},
        {0.1f, 32, "0.1"},
        {0.1, 64, "0.1"},
        {1.0, 64, "1."},
        {1.0, 32, "1."},
        {-2.5, 64, "-2.5"},
        {0.0, 64, "0."},
        {100000.0, 64, "100000."},
        {1e6, 64, "1.*^6"},
        {1.5e-20, 64, "1.5*^-20"},
        {0.00001, 64, "0.00001"},
        {0.000001, 64, "1.*^-6"},
        {123456.7, 64, "123456.7"},
        {1234567.8, 64, "1.2345678*^6"},
        {-3.25e12, 32, "-3.25*^12"},
        {FloatFromBits(0x7f7fffff), 32, "3.4028235*^38"},
        {FloatFromBits(0x00000001), 32, "1.*^-45"},
        {5e-324, 64, "5.*^-324"},
    };
    // The same float 0.1 prints long at width 64 and short at width 32, so the width decides which
    // digits suffice. Integral values keep a trailing dot. Magnitudes of 1e6 and above, or below
    // 1e-5, switch to *^ notation.
    for (const Case& c : cases) {
        EXPECT_EQ(FormatReal(c.value, c.width), c.text) << c.value << " width " << c.width;
    }
}

TEST(InputForm, NonFiniteRealsUseSymbols) {
    EXPECT_EQ(FormatReal(HUGE_VAL, 64), "Infinity");
    EXPECT_EQ(FormatReal(-HUGE_VAL, 32), "-Infinity");
    EXPECT_EQ(FormatReal(NAN, 32), "Indeterminate");
}

TEST(InputForm, StringsEscapeQuotesBackslashesAndControls) {
    EXPECT_EQ(QuoteString("Function object or \"None\" expected"), "\"Function object or \\\"None\\\" expected\"");
    // Control characters and bytes from 0x80 up become \. with two hex digits, while newline and
    // tab keep their short escapes.
    EXPECT_EQ(QuoteString("a\\b\n\t\x01\xff"), "\"a\\\\b\\n\\t\\.01\\.ff\"");
    // An embedded NUL is kept through the explicit length and escaped like any other control byte.
    EXPECT_EQ(QuoteString(std::string("a\0b", 3)), "\"a\\.00b\"");
}

TEST(InputForm, CompoundsListsAndRules) {
    const Expr info = Expr::Function(
        "List", {Expr::Function("Rule", {Expr::Symbol("Type"), Expr::Symbol("Schroedinger2D")}),
                 Expr::Function("Rule", {Expr::Symbol("ScalarPotential"),
                                         Expr::Function("VFunctionObject", {Expr::Integer(3)})}),
                 Expr::Function("Rule", {Expr::Symbol("Mass"), Expr::Real(1.0)})});
    EXPECT_EQ(info.inputForm(), "{Type -> Schroedinger2D, ScalarPotential -> VFunctionObject[3], Mass -> 1.}");
    EXPECT_EQ(Expr::Function("List", {Expr::Function("List", {}), Expr::Function("List", {})}).inputForm(),
              "{{}, {}}");
    const Expr nestedRule = Expr::Function(
        "Rule", {Expr::Function("Rule", {Expr::Symbol("a"), Expr::Symbol("b")}), Expr::Integer(-7)});
    // A rule on the left side of a rule is parenthesized, since -> groups to the right.
    EXPECT_EQ(nestedRule.inputForm(), "(a -> b) -> -7");
    // Normal applies a head expression to further arguments, which prints as two bracket groups.
    EXPECT_EQ(Expr::Normal(Expr::Function("f", {Expr::Integer(1)}), {Expr::String("x")}).inputForm(), "f[1][\"x\"]");
    // The most negative 64-bit integer prints in full, without overflowing on negation.
    EXPECT_EQ(Expr::Integer(INT64_MIN).inputForm(), "-9223372036854775808");
}

}  // namespace
