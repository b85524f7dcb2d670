// One function that an installed program defines: DefineExternal[pattern,
// template, index].
//
// The pattern ("VTimeEvolution[ operator_, function_, timestep_, fractal_:4,
// steps_:1 ]") decides which calls go to the program: by name and by argument
// count, x_ taking one argument, x__ one or more, x_:default one or none (the
// default then stands in). The template ("{ operator, function, timestep,
// fractal, steps }") is a list over the pattern's variables and gives the
// arguments of the call packet; a variable bound to a sequence is spliced in.
#pragma once

#include <string>
#include <vector>

#include "Expr.h"

class ExternalDefinition {
public:
    // False with error set when the pattern or template is not of that form.
    bool Define(const std::string& pattern, const std::string& argumentTemplate, int index, std::string& error);

    const std::string& name() const { return name_; }
    int index() const { return index_; }
    const std::string& pattern() const { return patternText_; }
    const std::string& argumentTemplate() const { return templateText_; }

    // When the call's arguments match the pattern, the argument list of the
    // call packet (a List expression).
    bool Match(const std::vector<Expr>& arguments, Expr& packetArguments) const;

private:
    enum class Slot { One, OneOrMore, Optional };
    struct Parameter {
        std::string variable;
        Slot slot;
        Expr fallback;
    };
    struct Binding {
        std::string variable;
        std::vector<Expr> values;
    };

    bool MatchFrom(size_t parameter, size_t argument, const std::vector<Expr>& arguments,
                   std::vector<Binding>& bindings) const;
    static std::string QuoteForError(const std::string& text);
    static bool Substitute(const Expr& form, const std::vector<Binding>& bindings, std::vector<Expr>& out);

    std::string name_;
    int index_ = -1;
    std::string patternText_;
    std::string templateText_;
    std::vector<Parameter> parameters_;
    Expr template_;
};
