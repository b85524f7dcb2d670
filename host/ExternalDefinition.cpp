/*
 * Parses a DefineExternal pattern and an argument template, and maps calls onto that template.
 * Define turns each pattern argument into a Parameter that takes one argument, one or more, or one
 * or none with a fallback. It stores anything only when every check passes, so a failed Define
 * leaves the object as it was. Match binds a call's arguments to the parameters by backtracking in
 * MatchFrom. Substitute then replaces each bound variable in the template with its values.
 */
#include "ExternalDefinition.h"

#include <utility>

#include "ExprParser.h"

namespace {

// Accepts only Pattern[symbol, Blank[]] or Pattern[symbol, BlankSequence[]] and reports the name
// and whether it is a sequence; anything else returns false.
bool PatternVariable(const Expr& pattern, std::string& variable, bool& sequence) {
    if (!pattern.hasHead("Pattern", 2) || !pattern[0].isSymbol()) return false;
    variable = pattern[0].text();
    if (pattern[1].hasHead("Blank", 0)) {
        sequence = false;
        return true;
    }
    if (pattern[1].hasHead("BlankSequence", 0)) {
        sequence = true;
        return true;
    }
    return false;
}

}  // namespace

bool ExternalDefinition::Define(const std::string& pattern, const std::string& argumentTemplate, int index,
                                std::string& error) {
    Expr parsed;
    ExprParser patternParser(pattern);
    if (!patternParser.Parse(parsed)) {
        error = "pattern " + QuoteForError(pattern) + ": " + patternParser.error();
        return false;
    }
    // The pattern must be a call with a symbol head, and that head's name becomes name_. A bare
    // symbol or a string is refused.
    if (!parsed.isNormal() || !parsed.head().isSymbol()) {
        error = "pattern " + QuoteForError(pattern) + " is not a function pattern";
        return false;
    }
    std::vector<Parameter> parameters;
    for (const Expr& argument : parsed.arguments()) {
        Parameter parameter;
        bool sequence = false;
        // x_:d becomes an Optional. Only a single-argument pattern may carry a default, so x__:d
        // fails.
        if (argument.hasHead("Optional", 2)) {
            if (!PatternVariable(argument[0], parameter.variable, sequence) || sequence) {
                error = "pattern " + QuoteForError(pattern) + ": unsupported optional argument " + argument.inputForm();
                return false;
            }
            parameter.slot = Slot::Optional;
            // The default is kept exactly as parsed, unevaluated.
            parameter.fallback = argument[1];
        } else if (PatternVariable(argument, parameter.variable, sequence)) {
            parameter.slot = sequence ? Slot::OneOrMore : Slot::One;
        } else {
            error = "pattern " + QuoteForError(pattern) + ": unsupported argument " + argument.inputForm();
            return false;
        }
        // Variable names must be distinct, so f[x_, x_] fails.
        for (const Parameter& earlier : parameters) {
            if (earlier.variable == parameter.variable) {
                error = "pattern " + QuoteForError(pattern) + " names " + parameter.variable + " twice";
                return false;
            }
        }
        parameters.push_back(std::move(parameter));
    }
    Expr form;
    ExprParser templateParser(argumentTemplate);
    if (!templateParser.Parse(form)) {
        error = "template " + QuoteForError(argumentTemplate) + ": " + templateParser.error();
        return false;
    }
    // The template must have head List, so Substitute yields a single List for the packet.
    if (!form.hasHead("List")) {
        error = "template " + QuoteForError(argumentTemplate) + " is not a list";
        return false;
    }
    // The fields are assigned together, only after both texts have passed every check.
    name_ = parsed.head().text();
    index_ = index;
    patternText_ = pattern;
    templateText_ = argumentTemplate;
    parameters_ = std::move(parameters);
    template_ = std::move(form);
    return true;
}

std::string ExternalDefinition::QuoteForError(const std::string& text) { return Expr::String(text).inputForm(); }

bool ExternalDefinition::Match(const std::vector<Expr>& arguments, Expr& packetArguments) const {
    std::vector<Binding> bindings;
    // Starts with no bindings, at the first parameter and the first argument. The filled template
    // must come out as exactly one expression, the packet's argument list.
    if (!MatchFrom(0, 0, arguments, bindings)) return false;
    std::vector<Expr> out;
    if (!Substitute(template_, bindings, out) || out.size() != 1) return false;
    packetArguments = std::move(out[0]);
    return true;
}

// Tries the parameters left to right. Like the kernel, an optional parameter
// takes an argument when it can, and a sequence takes as few as it can.
bool ExternalDefinition::MatchFrom(size_t parameter, size_t argument, const std::vector<Expr>& arguments,
                                   std::vector<Binding>& bindings) const {
    // Succeeds only when parameters and arguments run out together, so f[a_] against two arguments
    // fails.
    if (parameter == parameters_.size()) return argument == arguments.size();
    const Parameter& p = parameters_[parameter];
    const size_t left = arguments.size() - argument;
    // Binds count arguments, or the fallback when count is 0, then recurses. On failure the
    // binding is popped, so bindings holds only the current attempt's path.
    auto tryTaking = [&](size_t count) {
        Binding binding{p.variable, {}};
        if (count == 0) {
            binding.values.push_back(p.fallback);
        } else {
            binding.values.assign(arguments.begin() + static_cast<long>(argument),
                                  arguments.begin() + static_cast<long>(argument + count));
        }
        bindings.push_back(std::move(binding));
        if (MatchFrom(parameter + 1, argument + count, arguments, bindings)) return true;
        bindings.pop_back();
        return false;
    };
    switch (p.slot) {
    case Slot::One:
        return left >= 1 && tryTaking(1);
    case Slot::Optional:
        // With f[a_, b__, c_:4] and the arguments 1, 2: a takes 1, b takes 2, and c finds none
        // left and takes 4. With 1, 2, 3, b first takes only 2 and c takes 3.
        return (left >= 1 && tryTaking(1)) || tryTaking(0);
    case Slot::OneOrMore:
        for (size_t count = 1; count <= left; ++count) {
            if (tryTaking(count)) return true;
        }
        return false;
    }
    return false;
}

bool ExternalDefinition::Substitute(const Expr& form, const std::vector<Binding>& bindings, std::vector<Expr>& out) {
    // A bound symbol is replaced in place by all its values, so a sequence is spliced into the
    // enclosing arguments. With a=1, b=2,3 and c=4, the template {a, b, c} gives {1, 2, 3, 4}.
    if (form.isSymbol()) {
        for (const Binding& binding : bindings) {
            if (binding.variable == form.text()) {
                out.insert(out.end(), binding.values.begin(), binding.values.end());
                return true;
            }
        }
    }
    // Unbound symbols and other atoms are copied as they are.
    if (!form.isNormal()) {
        out.push_back(form);
        return true;
    }
    std::vector<Expr> head;
    // A head must stay one expression; a head bound to a two-item sequence fails the whole Match.
    if (!Substitute(form.head(), bindings, head) || head.size() != 1) return false;
    std::vector<Expr> arguments;
    for (const Expr& argument : form.arguments()) {
        if (!Substitute(argument, bindings, arguments)) return false;
    }
    out.push_back(Expr::Normal(std::move(head[0]), std::move(arguments)));
    return true;
}
