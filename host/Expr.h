// An expression as the host sees it: the tree that travels over the link.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

class Expr {
public:
    enum class Kind { Integer, Real, String, Symbol, Normal };

    // Null symbol; a default-constructed expression is the symbol Null.
    Expr();

    static Expr Integer(int64_t value);
    // width is 32 or 64: the precision the real travelled with.
    static Expr Real(double value, int width = 64);
    static Expr String(std::string bytes);
    static Expr Symbol(std::string name);
    static Expr Normal(Expr head, std::vector<Expr> arguments);
    // A compound with a symbol head.
    static Expr Function(const std::string& head, std::vector<Expr> arguments);

    Kind kind() const { return kind_; }
    bool isInteger() const { return kind_ == Kind::Integer; }
    bool isReal() const { return kind_ == Kind::Real; }
    bool isString() const { return kind_ == Kind::String; }
    bool isSymbol() const { return kind_ == Kind::Symbol; }
    bool isNormal() const { return kind_ == Kind::Normal; }
    bool isSymbol(const std::string& name) const;
    // A compound whose head is the symbol of that name.
    bool hasHead(const std::string& name) const;
    bool hasHead(const std::string& name, size_t argumentCount) const;

    int64_t integer() const { return integer_; }
    double real() const { return real_; }
    int realWidth() const { return width_; }
    // The bytes of a string or the name of a symbol.
    const std::string& text() const { return text_; }
    // Only for compounds.
    const Expr& head() const { return *head_; }
    const std::vector<Expr>& arguments() const { return arguments_; }
    size_t length() const { return arguments_.size(); }
    const Expr& operator[](size_t i) const { return arguments_[i]; }
    // The name of a symbol head, or "" for any other head and for atoms.
    std::string headName() const;

    // Structural equality; reals compare by value and width.
    bool operator==(const Expr& other) const;
    bool operator!=(const Expr& other) const { return !(*this == other); }

    // Mathematica's InputForm text of the expression.
    std::string inputForm() const;

private:
    Kind kind_ = Kind::Symbol;
    int64_t integer_ = 0;
    double real_ = 0;
    int width_ = 64;
    std::string text_ = "Null";
    std::shared_ptr<const Expr> head_;
    std::vector<Expr> arguments_;
};
