// The evaluator behind velmora-host: reads Mathematica input one expression
// at a time, installs programs, sends the calls of their functions and shows
// results in InputForm and messages as the kernel shows them.
//
// It evaluates variables (x = ...), lists, Install, Uninstall, the installed
// functions, Print, ===, and a little arithmetic on machine numbers (+ - * / ^,
// N, Sqrt, Sin, Cos, Exp, Range, Table, Length, Flatten, Total). Other
// compounds stay unevaluated, as in the kernel; what it cannot evaluate gets a
// message and evaluation goes on.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Expr.h"
#include "InstalledProgram.h"

class HostInterpreter {
public:
    // Every line the interpreter shows goes to output, without its newline.
    explicit HostInterpreter(std::function<void(const std::string&)> output);
    // Uninstalls whatever is still installed.
    ~HostInterpreter();

    void SetTimeout(int milliseconds) { timeout_ = milliseconds; }

    // Evaluates one input and shows its result (nothing for Null or when the
    // input ends with a semicolon). Returns false when the input could not be
    // read; incomplete is set when more text could complete it.
    bool EvaluateInput(const std::string& text, bool& incomplete);
    // Evaluates an expression without showing its result.
    Expr Evaluate(const Expr& expression);

private:
    struct Link {
        int id;
        Expr object;
        std::unique_ptr<InstalledProgram> program;
    };

    Expr EvaluateNormal(const Expr& e);
    Expr Apply(const std::string& head, const std::vector<Expr>& arguments);
    Expr Install(const std::vector<Expr>& arguments);
    Expr Uninstall(const std::vector<Expr>& arguments);
    Expr CallInstalled(Link& link, const std::string& name, const std::vector<Expr>& arguments);
    Expr Table(const Expr& e);
    bool Iterate(const Expr& body, const std::vector<Expr>& iterators, size_t level, std::vector<Expr>& out);
    Link* FindLink(const Expr& object);
    Link* FindDefiner(const std::string& name);
    void ShowEvents(InstalledProgram& program);
    // Shows "name: text" as the kernel shows a message, and gives $Failed.
    Expr Fail(const std::string& name, const std::string& text);

    std::function<void(const std::string&)> output_;
    int timeout_ = 60000;
    std::map<std::string, Expr> variables_;
    std::vector<Link> links_;
    int nextLinkId_ = 1;
    int depth_ = 0;
};
