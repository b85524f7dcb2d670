/*
 * Evaluates parsed input for the host and writes all text through the output_ callback.
 * EvaluateInput parses one chunk. Evaluate looks symbols up in variables_ and sends calls through
 * EvaluateNormal, which handles Set, CompoundExpression, Table and N before evaluating arguments.
 * Apply then chooses a handler by head name: a function of an installed program first, then the
 * built-ins; otherwise the call comes back unevaluated. Installed programs live in links_, added
 * by Install and removed by Uninstall or the destructor, and their events are printed after each
 * operation on them.
 */
#include "HostInterpreter.h"

#include <math.h>

#include <utility>

#include "Arithmetic.h"
#include "ExprParser.h"
#include "MessageText.h"

namespace {

// Deeper evaluation is refused instead of exhausting the stack.
const int kMaximumDepth = 2000;
// Lists that Table and Range would make longer than this are refused.
const double kMaximumLength = 1e7;

Expr Failed() { return Expr::Symbol("$Failed"); }

// An iteration count for a from min to max by step, as the kernel counts it.
bool IterationCount(double min, double max, double step, double& count) {
    // Counts the items for Range and Table iterators as floor((max - min) / step) + 1, clamped at
    // 0, so Range[5, 1] gives 0. The 1e-10 absorbs rounding: (0.3 - 0) / 0.1 is just under 3 in
    // doubles, so without it Range[0, 0.3, 0.1] would stop at 0.2; with it the count is 4.
    if (step == 0 || isnan(min) || isnan(max) || isnan(step)) return false;
    count = floor((max - min) / step + 1e-10) + 1;
    if (count < 0) count = 0;
    return count <= kMaximumLength;
}

// A packed list whose levels are all lists, as Flatten sees it.
bool PackedListOfLists(const Expr& e) {
    if (!e.isPacked()) return false;
    for (size_t level = 0; level < e.dimensions().size(); ++level) {
        if (!e.packedHead(level).isSymbol("List")) return false;
    }
    return true;
}

// Appends the leaves of nested List items in order. A packed list of lists contributes its values
// as reals of its own width. Items with other heads are kept whole.
void Flatten(const Expr& list, std::vector<Expr>& out) {
    if (PackedListOfLists(list)) {
        for (size_t i = 0; i < list.packedCount(); ++i) out.push_back(Expr::Real(list.packedValue(i), list.realWidth()));
        return;
    }
    for (const Expr& item : list.arguments()) {
        if (item.hasHead("List")) Flatten(item, out);
        else out.push_back(item);
    }
}

// Keeps a packed result packed: 32-bit float storage stays 32-bit, and anything else is copied as
// 64-bit doubles, all packedCount values in one dimension.
Expr FlattenPacked(const Expr& list) {
    const size_t n = list.packedCount();
    if (const float* floats = list.packedFloats()) {
        return Expr::PackedReals32({n}, {"List"}, std::vector<float>(floats, floats + n));
    }
    const double* doubles = list.packedDoubles();
    return Expr::PackedReals({n}, std::vector<double>(doubles, doubles + n), 64);
}

}  // namespace

HostInterpreter::HostInterpreter(std::function<void(const std::string&)> output) : output_(std::move(output)) {}

// Every program still installed is uninstalled; its error text is discarded.
HostInterpreter::~HostInterpreter() {
    for (Link& link : links_) {
        std::string ignored;
        link.program->Uninstall(ignored);
    }
}

bool HostInterpreter::EvaluateInput(const std::string& text, bool& incomplete) {
    incomplete = false;
    // Blank or comment-only input succeeds with no output.
    if (ExprParser::IsBlank(text)) return true;
    Expr input;
    ExprParser parser(text);
    if (!parser.Parse(input)) {
        // When more input could finish the expression no message is printed, so the caller can
        // append the next line and try again.
        incomplete = parser.incomplete();
        if (!incomplete) Fail("Syntax::sntx", "cannot read the input: " + parser.error());
        return false;
    }
    // A trailing ";" parses to a final Null, so "x = 5;" prints nothing; a Null result is never
    // printed either.
    const bool quiet = input.hasHead("CompoundExpression") && input.length() > 0 &&
                       input[input.length() - 1].isSymbol("Null");
    const Expr result = Evaluate(input);
    if (!quiet && !result.isSymbol("Null")) output_(result.inputForm());
    return true;
}

Expr HostInterpreter::Fail(const std::string& name, const std::string& text) {
    output_(name + ": " + text + ".");
    return Failed();
}

Expr HostInterpreter::Evaluate(const Expr& e) {
    switch (e.kind()) {
    case Expr::Kind::Symbol: {
        // A symbol with a stored value evaluates to that value; any other symbol evaluates to
        // itself.
        const auto found = variables_.find(e.text());
        return found != variables_.end() ? found->second : e;
    }
    case Expr::Kind::Normal: {
        // its leaves are numbers, which evaluate to themselves
        if (e.isPacked()) return e;
        // depth_ counts nested evaluations, and past kMaximumDepth a message is printed instead of
        // recursing. It is decremented after EvaluateNormal returns, which keeps it balanced.
        if (depth_ >= kMaximumDepth) return Fail("Host::depth", "expression nested too deeply to evaluate");
        ++depth_;
        Expr result = EvaluateNormal(e);
        --depth_;
        return result;
    }
    default:
        return e;
    }
}

Expr HostInterpreter::EvaluateNormal(const Expr& e) {
    if (e.hasHead("Set")) {
        // Set evaluates only its right side and stores that value, so x = 1 + 2 stores 3. The left
        // side must be a symbol.
        if (e.length() != 2 || !e[0].isSymbol()) return Fail("Set::setraw", "the host assigns to symbols only");
        Expr value = Evaluate(e[1]);
        variables_[e[0].text()] = value;
        return value;
    }
    if (e.hasHead("CompoundExpression")) {
        Expr last;
        // Parts run in order, each seeing earlier assignments, and the last value is the result.
        for (const Expr& part : e.arguments()) last = Evaluate(part);
        return last;
    }
    // Table is handled before argument evaluation, so its body is evaluated once per iterator
    // value with the variable set.
    if (e.hasHead("Table")) return Table(e);
    // N works on its argument as written, so 1/4 inside it never needs an
    // exact fraction
    if (e.hasHead("N", 1)) return Evaluate(Numericalize(e[0]));
    std::vector<Expr> arguments;
    for (const Expr& argument : e.arguments()) arguments.push_back(Evaluate(argument));
    // A non-symbol head such as f[1][2] is evaluated and the call rebuilt, without going through
    // any handler.
    if (!e.head().isSymbol()) return Expr::Normal(Evaluate(e.head()), std::move(arguments));
    return Apply(e.head().text(), arguments);
}

Expr HostInterpreter::Apply(const std::string& head, const std::vector<Expr>& arguments) {
    // Installed functions are looked up first, so a program that defines a built-in name takes
    // those calls.
    if (Link* link = FindDefiner(head)) return CallInstalled(*link, head, arguments);
    if (head == "Install") return Install(arguments);
    if (head == "Uninstall") return Uninstall(arguments);
    if (head == "Length" && arguments.size() == 1) {
        // The Length of an atom is 0.
        return Expr::Integer(arguments[0].isNormal() ? static_cast<int64_t>(arguments[0].length()) : 0);
    }
    // Flatten handles only a single List argument; other forms fall through and come back
    // unevaluated.
    if (head == "Flatten" && arguments.size() == 1 && arguments[0].hasHead("List")) {
        if (PackedListOfLists(arguments[0])) return FlattenPacked(arguments[0]);
        std::vector<Expr> items;
        Flatten(arguments[0], items);
        return Expr::List(std::move(items));
    }
    if (head == "Total" && arguments.size() == 1 && arguments[0].hasHead("List")) {
        // A one-dimensional packed list is summed directly in double precision.
        if (arguments[0].isPacked() && arguments[0].dimensions().size() == 1) {
            // summed in order, as Add sums the items
            double sum = 0;
            for (size_t i = 0; i < arguments[0].packedCount(); ++i) sum += arguments[0].packedValue(i);
            return Expr::Real(sum);
        }
        Expr sum;
        std::string error;
        if (Add(arguments[0].arguments(), sum, error)) return sum;
        if (!error.empty()) return Fail("Total::arith", error);
        // Add returned false without an error message, so Total stays unevaluated.
        return Expr::Function(head, arguments);
    }
    if (head == "SameQ") {
        // Every argument is compared with the first, so SameQ[] and SameQ[x] are True.
        bool same = true;
        for (size_t i = 1; i < arguments.size(); ++i) same = same && arguments[i] == arguments[0];
        return Expr::Symbol(same ? "True" : "False");
    }
    if (head == "Print") {
        output_(PrintText(arguments));
        return Expr::Symbol("Null");
    }
    Expr result;
    std::string error;
    bool done = false;
    const bool arithmetic = head == "Plus" || head == "Times" || head == "Power";
    for (const Expr& argument : arguments) {
        // a failure already reported stays a failure
        if (arithmetic && argument.isSymbol("$Failed")) return argument;
    }
    if (head == "Plus") {
        done = Add(arguments, result, error);
    } else if (head == "Times") {
        done = Multiply(arguments, result, error);
    } else if (head == "Power" && arguments.size() == 2) {
        done = RaiseToPower(arguments[0], arguments[1], result, error);
    } else if ((head == "Sqrt" || head == "Sin" || head == "Cos" || head == "Exp") && arguments.size() == 1) {
        done = ApplyNumeric(head, arguments[0], result);
    } else if (head == "Range" && !arguments.empty() && arguments.size() <= 3) {
        // Missing bounds take defaults: Range[n] is Range[1, n, 1] and Range[a, b] is Range[a, b,
        // 1]. Range[3] counts floor(2 + 1e-10) + 1 = 3 items: 1, 2, 3.
        std::vector<Expr> bounds = arguments;
        if (bounds.size() == 1) bounds.insert(bounds.begin(), Expr::Integer(1));
        if (bounds.size() == 2) bounds.push_back(Expr::Integer(1));
        bool allIntegers = true;
        for (const Expr& b : bounds) {
            if (!IsNumber(b)) return Fail("Range::range", "the host makes ranges of numbers only");
            allIntegers = allIntegers && b.isInteger();
        }
        const double min = bounds[0].isReal() ? bounds[0].real() : static_cast<double>(bounds[0].integer());
        const double max = bounds[1].isReal() ? bounds[1].real() : static_cast<double>(bounds[1].integer());
        const double step = bounds[2].isReal() ? bounds[2].real() : static_cast<double>(bounds[2].integer());
        double count = 0;
        if (!IterationCount(min, max, step, count)) return Fail("Range::range", "range too long or step zero");
        std::vector<Expr> items;
        for (double i = 0; i < count; ++i) {
            // All-integer bounds give exact integers min + i*step. Otherwise each real is computed
            // from min rather than summed step by step, so rounding does not build up.
            items.push_back(allIntegers ? Expr::Integer(bounds[0].integer() + static_cast<int64_t>(i) * bounds[2].integer())
                                        : Expr::Real(min + i * step));
        }
        return Expr::List(std::move(items));
    }
    // A handled head returns its result, and an arithmetic error prints head::arith. Anything else
    // is returned with its evaluated arguments.
    if (done) return result;
    if (!error.empty()) return Fail(head + "::arith", error);
    return Expr::Function(head, arguments);
}

Expr HostInterpreter::Table(const Expr& e) {
    // Table needs a body and at least one iterator, so Table[x] fails.
    if (e.length() < 2) return Fail("Table::argmu", "Table needs an expression and at least one iterator");
    std::vector<Expr> iterators;
    for (size_t i = 1; i < e.length(); ++i) {
        // the iterator's bounds are evaluated, its variable is not
        const Expr& iterator = e[i];
        // Each iterator is a List of 1 to 4 parts. With two or more parts the first must be a
        // symbol, and only the remaining parts are evaluated, so an outer value of i does not
        // replace the iterator's variable.
        if (!iterator.hasHead("List") || iterator.length() == 0 || iterator.length() > 4) {
            return Fail("Table::itform", "iterator " + iterator.inputForm() + " does not have the form {n}, {i, n}, "
                                                                               "{i, min, max} or {i, min, max, step}");
        }
        std::vector<Expr> parts;
        const bool named = iterator.length() > 1;
        if (named && !iterator[0].isSymbol()) {
            return Fail("Table::itform", "iterator " + iterator.inputForm() + " does not name a symbol");
        }
        if (named) parts.push_back(iterator[0]);
        for (size_t k = named ? 1 : 0; k < iterator.length(); ++k) parts.push_back(Evaluate(iterator[k]));
        iterators.push_back(Expr::Function("List", std::move(parts)));
    }
    std::vector<Expr> out;
    // Iterate prints its own message on failure. On success the top level pushes exactly one List,
    // which is the result.
    if (!Iterate(e[0], iterators, 0, out)) return Failed();
    return out.size() == 1 ? out[0] : Expr::Function("List", std::move(out));
}

bool HostInterpreter::Iterate(const Expr& body, const std::vector<Expr>& iterators, size_t level,
                              std::vector<Expr>& out) {
    // Each level adds one List of the next level's results, and the innermost level evaluates the
    // body. So Table[i*j, {i, 2}, {j, 3}] gives {{1, 2, 3}, {2, 4, 6}}.
    if (level == iterators.size()) {
        out.push_back(Evaluate(body));
        return true;
    }
    const Expr& it = iterators[level];
    const bool named = it.length() > 1;
    std::vector<Expr> values;
    // {i, list} runs i over the items of the already evaluated list instead of over a numeric
    // range.
    if (named && it.length() == 2 && it[1].hasHead("List")) {
        values = it[1].arguments();
    } else {
        // Bounds default as in Range: {n} and {i, n} start at 1 with step 1.
        std::vector<Expr> bounds(it.arguments().begin() + (named ? 1 : 0), it.arguments().end());
        if (bounds.size() == 1) bounds.insert(bounds.begin(), Expr::Integer(1));
        if (bounds.size() == 2) bounds.push_back(Expr::Integer(1));
        bool allIntegers = true;
        for (const Expr& b : bounds) {
            if (!IsNumber(b)) {
                Fail("Table::iterb", "iterator " + it.inputForm() + " does not have numeric bounds");
                return false;
            }
            allIntegers = allIntegers && b.isInteger();
        }
        auto value = [](const Expr& b) { return b.isReal() ? b.real() : static_cast<double>(b.integer()); };
        double count = 0;
        if (!IterationCount(value(bounds[0]), value(bounds[1]), value(bounds[2]), count)) {
            Fail("Table::iterb", "iterator " + it.inputForm() + " is too long or has step zero");
            return false;
        }
        for (double i = 0; i < count; ++i) {
            values.push_back(allIntegers ? Expr::Integer(bounds[0].integer() + static_cast<int64_t>(i) * bounds[2].integer())
                                         : Expr::Real(value(bounds[0]) + i * value(bounds[2])));
        }
    }
    // An unnamed iterator sets no variable. A named one's earlier value is saved and restored
    // afterwards, or erased if it had none, so the variable ends as it was before, even when a
    // deeper level fails.
    const std::string variable = named ? it[0].text() : std::string();
    const auto saved = variables_.find(variable);
    const bool hadValue = named && saved != variables_.end();
    const Expr savedValue = hadValue ? saved->second : Expr();
    std::vector<Expr> row;
    bool ok = true;
    for (const Expr& v : values) {
        if (named) variables_[variable] = v;
        // The first failing level stops the loop, and the rows built so far are dropped.
        if (!(ok = Iterate(body, iterators, level + 1, row))) break;
    }
    if (named) {
        if (hadValue) variables_[variable] = savedValue;
        else variables_.erase(variable);
    }
    if (!ok) return false;
    out.push_back(Expr::List(std::move(row)));
    return true;
}

Expr HostInterpreter::Install(const std::vector<Expr>& arguments) {
    if (arguments.size() != 1 || !arguments[0].isString()) {
        return Fail("Install::arg", "Install expects the program's path (and arguments) as one string");
    }
    // The program gets the interpreter's timeout before it is started.
    std::unique_ptr<InstalledProgram> program(new InstalledProgram);
    program->SetTimeout(timeout_);
    std::string error;
    const bool ok = program->Install(arguments[0].text(), error);
    // Events are shown even when installing failed, so output the program produced before failing
    // is still printed.
    ShowEvents(*program);
    if (!ok) return Fail("Install::fail", error);
    // Ids increase with each successful install. The returned LinkObject[path, id, id] is what
    // Uninstall later matches.
    const int id = nextLinkId_++;
    Expr object = Expr::Function("LinkObject", {arguments[0], Expr::Integer(id), Expr::Integer(id)});
    links_.push_back(Link{id, object, std::move(program)});
    return object;
}

Expr HostInterpreter::Uninstall(const std::vector<Expr>& arguments) {
    Link* link = arguments.size() == 1 ? FindLink(arguments[0]) : nullptr;
    if (link == nullptr) {
        const std::string given = arguments.size() == 1 ? arguments[0].inputForm() : "its arguments";
        return Fail("Uninstall::link", given + " is not an installed link");
    }
    std::string error;
    const int status = link->program->Uninstall(error);
    ShowEvents(*link->program);
    // The path is copied before erasing, since link points into links_ and is invalid after the
    // erase.
    const Expr name = link->object[0];
    for (auto i = links_.begin(); i != links_.end(); ++i) {
        if (&*i == link) {
            links_.erase(i);
            break;
        }
    }
    // The link is dropped even when Uninstall reports a negative status; the message is printed
    // and the path is still returned.
    if (status < 0) Fail("Uninstall::fail", error);
    return name;
}

Expr HostInterpreter::CallInstalled(Link& link, const std::string& name, const std::vector<Expr>& arguments) {
    Expr result;
    std::string error;
    const InstalledProgram::CallResult outcome = link.program->Call(name, arguments, result, error);
    ShowEvents(*link.program);
    if (outcome == InstalledProgram::CallResult::Failed) {
        // A failed call prints LinkObject::linkf and gives $Failed.
        return Fail("LinkObject::linkf", "call of " + name + " failed: " + error);
    }
    // The kernel evaluates the answer, and Abort[] aborts the evaluation.
    if (result.hasHead("Abort", 0)) return Expr::Symbol("$Aborted");
    // Any other answer is returned as received, with no further evaluation here.
    return result;
}

HostInterpreter::Link* HostInterpreter::FindLink(const Expr& object) {
    for (Link& link : links_) {
        // Matches by whole-expression equality, so the argument must equal the LinkObject exactly
        // as Install returned it.
        if (link.object == object) return &link;
    }
    return nullptr;
}

HostInterpreter::Link* HostInterpreter::FindDefiner(const std::string& name) {
    // the latest installation wins, as later definitions do in the kernel
    for (auto i = links_.rbegin(); i != links_.rend(); ++i) {
        if (i->program->Defines(name)) return &*i;
    }
    return nullptr;
}

void HostInterpreter::ShowEvents(InstalledProgram& program) {
    for (const InstalledProgram::Event& event : program.TakeEvents()) {
        // Note events are printed as Host::eval messages; any other kind is printed as its raw
        // text.
        if (event.kind == InstalledProgram::Event::Kind::Note) {
            output_("Host::eval: " + event.text + ".");
        } else {
            output_(event.text);
        }
    }
}
