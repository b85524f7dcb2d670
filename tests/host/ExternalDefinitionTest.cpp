/*
 * Checks ExternalDefinition, which takes a call pattern and a list template and then maps the
 * arguments of a call onto the template, filling in defaults for missing optional arguments or
 * reporting no match. Define must run first; Match on the parsed argument list gives the list sent
 * out. The helpers turn both sides into text.
 */
#include <gtest/gtest.h>

#include "ExprParser.h"
#include "ExternalDefinition.h"

namespace {

// Parses a list text and returns its elements as the call's arguments; a parse failure is
// reported, not thrown.
std::vector<Expr> Arguments(const std::string& list) {
    Expr e;
    ExprParser parser(list);
    EXPECT_TRUE(parser.Parse(e)) << parser.error();
    return e.arguments();
}

// Returns the filled template as text, or "no match" when the arguments do not fit the pattern.
std::string Sent(const ExternalDefinition& d, const std::string& list) {
    Expr out;
    if (!d.Match(Arguments(list), out)) return "no match";
    return out.inputForm();
}

TEST(ExternalDefinition, PlacesArgumentsAsTheTemplateSays) {
    std::string error;
    ExternalDefinition newFunction;
    // A double-blank sequence needs at least one argument, so an empty list does not match.
    ASSERT_TRUE(newFunction.Define("VNewFunction[ arrays__ ]", "{ { arrays } }", 0, error)) << error;
    EXPECT_EQ(newFunction.name(), "VNewFunction");
    EXPECT_EQ(Sent(newFunction, "{{1, 2}}"), "{{{1, 2}}}");
    EXPECT_EQ(Sent(newFunction, "{{1, 2}, {3, 4}}"), "{{{1, 2}, {3, 4}}}");
    EXPECT_EQ(Sent(newFunction, "{}"), "no match");

    ExternalDefinition info;
    ASSERT_TRUE(info.Define("VInfo[ ]", "{ }", 9, error)) << error;
    EXPECT_EQ(Sent(info, "{}"), "{}");
    EXPECT_EQ(Sent(info, "{1}"), "no match");

    ExternalDefinition evolution;
    ASSERT_TRUE(evolution.Define("VTimeEvolution[ operator_, function_, timestep_, fractal_:4, steps_:1 ]",
                                 "{ operator, function, timestep, fractal, steps }", 19, error))
        << error;
    // Optional arguments missing from the end take their defaults, here 4 and 1; too few or too
    // many arguments do not match.
    EXPECT_EQ(Sent(evolution, "{o, f, 0.1}"), "{o, f, 0.1, 4, 1}");
    EXPECT_EQ(Sent(evolution, "{o, f, 0.1, 2}"), "{o, f, 0.1, 2, 1}");
    EXPECT_EQ(Sent(evolution, "{o, f, 0.1, 2, 7}"), "{o, f, 0.1, 2, 7}");
    EXPECT_EQ(Sent(evolution, "{o, f}"), "no match");
    EXPECT_EQ(Sent(evolution, "{o, f, 0.1, 2, 7, 8}"), "no match");

    ExternalDefinition schroedinger;
    ASSERT_TRUE(schroedinger.Define(
        "VSchroedinger2D[scalar_:None,vector_:None,domain_:None,mass_:1.,charge_:1.,units_:1.]",
        "{ scalar, vector, domain, mass, charge, units }", 11, error))
        << error;
    // With no arguments, every slot takes its default.
    EXPECT_EQ(Sent(schroedinger, "{}"), "{None, None, None, 1., 1., 1.}");
    EXPECT_EQ(Sent(schroedinger, "{VFunctionObject[3]}"), "{VFunctionObject[3], None, None, 1., 1., 1.}");

    ExternalDefinition oneD;
    ASSERT_TRUE(oneD.Define("VSchroedinger1D[scalar_:None,mass_,dx_]", "{ scalar, mass, dx  }", 10, error)) << error;
    // With an optional argument before required ones, two arguments fill the required slots and
    // the optional takes its default; three fill all slots in order; one is too few.
    EXPECT_EQ(Sent(oneD, "{2., 0.5}"), "{None, 2., 0.5}");
    EXPECT_EQ(Sent(oneD, "{s, 2., 0.5}"), "{s, 2., 0.5}");
    EXPECT_EQ(Sent(oneD, "{2.}"), "no match");
}

TEST(ExternalDefinition, RefusesWhatItCannotMatch) {
    // Refused: no argument brackets, an unclosed bracket, a repeated pattern name, a blank with a
    // head, a literal argument, a template that is not a list, and an unclosed template.
    const char* cases[][2] = {
        {"VInfo", "{ }"},
        {"VInfo[ ", "{ }"},
        {"f[x_, x_]", "{ x }"},
        {"f[x_Integer]", "{ x }"},
        {"f[1]", "{ }"},
        {"f[x_]", "x"},
        {"f[x_]", "{ x"},
    };
    for (const auto& c : cases) {
        ExternalDefinition d;
        std::string error;
        EXPECT_FALSE(d.Define(c[0], c[1], 0, error)) << c[0] << " " << c[1];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
