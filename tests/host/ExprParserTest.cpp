/*
 * Checks that ExprParser reads text into an Expr whose inputForm is the expected text. Malformed
 * or too deeply nested input must be refused with a message rather than accepted. Reparsed turns a
 * failure into an "error: " string, so every outcome compares as text.
 */
#include <gtest/gtest.h>

#include "Expr.h"
#include "ExprParser.h"

namespace {

// Returns the written form on success, or "error: " followed by the parser's message, so a refusal
// can be matched by its prefix.
std::string Reparsed(const std::string& text) {
    Expr e;
    ExprParser parser(text);
    if (!parser.Parse(e)) return "error: " + parser.error();
    return e.inputForm();
}

TEST(ExprParser, ReadsWhatInputFormWrites) {
    const char* texts[] = {
        "1",
        "-17",
        "1.",
        "-2.5",
        "1.5*^-20",
        "0.10000000149011612",
        "\"a \\\"quoted\\\" \\\\ text\\n\"",
        "$Failed",
        "{}",
        "{1, {2., \"x\"}, None}",
        "VFunctionObject[7]",
        "f[a][b, c]",
        "Type -> Schroedinger2D",
        "a -> b -> c",
        "(a -> b) -> c",
    };
    // Each text is already in the form inputForm writes, so reading it and writing it again must
    // give it back unchanged.
    for (const char* text : texts) EXPECT_EQ(Reparsed(text), text);
}

TEST(ExprParser, NumbersAndOperators) {
    EXPECT_EQ(Reparsed("1.5*^-3"), "0.0015");
    EXPECT_EQ(Reparsed("2*^3"), "2000");
    EXPECT_EQ(Reparsed(".5"), "0.5");
    EXPECT_EQ(Reparsed("- 3"), "-3");
    // Subtraction becomes adding Times[-1, …], and division becomes Power[…, -1]; these are the
    // forms kept in the tree.
    EXPECT_EQ(Reparsed("a + b*c - d/e"), "Plus[a, Times[b, c], Times[-1, Times[d, Power[e, -1]]]]");
    EXPECT_EQ(Reparsed("-x^2"), "Times[-1, Power[x, 2]]");
    // ^ groups to the right, and the minus binds inside the exponent.
    EXPECT_EQ(Reparsed("2^3^-1"), "Power[2, Power[3, -1]]");
    // = groups to the right, so the inner Set is the value of the outer one.
    EXPECT_EQ(Reparsed("x = y = {1}"), "Set[x, Set[y, {1}]]");
    EXPECT_EQ(Reparsed("Velmora::err"), "MessageName[Velmora, \"err\"]");
    // A trailing semicolon adds Null as the last element.
    EXPECT_EQ(Reparsed("a; b;"), "CompoundExpression[a, b, Null]");
    EXPECT_EQ(Reparsed("f[ (* a comment (* nested *) *) 1 ]"), "f[1]");
    // Three escape forms, with two hex digits, four hex digits and three octal digits, each give
    // one letter.
    EXPECT_EQ(Reparsed("\"\\.41\\:0042\\103\""), "\"ABC\"");
    // An integer beyond the 64-bit range is an error rather than a wrapped value.
    EXPECT_EQ(Reparsed("99999999999999999999").substr(0, 6), "error:");
}

TEST(ExprParser, PatternsAsTheKernelReadsThem) {
    EXPECT_EQ(Reparsed("VNewFunction[ arrays__ ]"), "VNewFunction[Pattern[arrays, BlankSequence[]]]");
    EXPECT_EQ(Reparsed("f[mass_:1.,scalar_:None]"),
              "f[Optional[Pattern[mass, Blank[]], 1.], Optional[Pattern[scalar, Blank[]], None]]");
}

TEST(ExprParser, RefusesMalformedInput) {
    // The empty text is refused as well.
    const char* texts[] = {"f[1", "{1,}", "\"open", "1 2", "@", "f[a,,b]", "\"\\q\"", "(* open", ""};
    for (const char* text : texts) {
        Expr e;
        ExprParser parser(text);
        EXPECT_FALSE(parser.Parse(e)) << text;
        EXPECT_FALSE(parser.error().empty()) << text;
    }
}

TEST(ExprParser, DeepNestingIsRefusedNotACrash) {
    // 100000 levels of braces must produce a refusal, not exhaust the stack.
    const std::string deep = std::string(100000, '{') + std::string(100000, '}');
    Expr e;
    ExprParser parser(deep);
    EXPECT_FALSE(parser.Parse(e));
}

}  // namespace
