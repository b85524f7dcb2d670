#include "Expr.h"

#include <utility>

#include "InputForm.h"

Expr::Expr() = default;

Expr Expr::Integer(int64_t value) {
    Expr e;
    e.kind_ = Kind::Integer;
    e.integer_ = value;
    e.text_.clear();
    return e;
}

Expr Expr::Real(double value, int width) {
    Expr e;
    e.kind_ = Kind::Real;
    e.real_ = value;
    e.width_ = width == 32 ? 32 : 64;
    e.text_.clear();
    return e;
}

Expr Expr::String(std::string bytes) {
    Expr e;
    e.kind_ = Kind::String;
    e.text_ = std::move(bytes);
    return e;
}

Expr Expr::Symbol(std::string name) {
    Expr e;
    e.kind_ = Kind::Symbol;
    e.text_ = std::move(name);
    return e;
}

Expr Expr::Normal(Expr head, std::vector<Expr> arguments) {
    Expr e;
    e.kind_ = Kind::Normal;
    e.text_.clear();
    e.head_ = std::make_shared<const Expr>(std::move(head));
    e.arguments_ = std::move(arguments);
    return e;
}

Expr Expr::Function(const std::string& head, std::vector<Expr> arguments) {
    return Normal(Symbol(head), std::move(arguments));
}

bool Expr::isSymbol(const std::string& name) const {
    return kind_ == Kind::Symbol && text_ == name;
}

bool Expr::hasHead(const std::string& name) const {
    return kind_ == Kind::Normal && head_->isSymbol(name);
}

bool Expr::hasHead(const std::string& name, size_t argumentCount) const {
    return hasHead(name) && arguments_.size() == argumentCount;
}

std::string Expr::headName() const {
    if (kind_ == Kind::Normal && head_->isSymbol()) return head_->text();
    return std::string();
}

bool Expr::operator==(const Expr& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
    case Kind::Integer:
        return integer_ == other.integer_;
    case Kind::Real:
        return width_ == other.width_ && (real_ == other.real_ || (real_ != real_ && other.real_ != other.real_));
    case Kind::String:
    case Kind::Symbol:
        return text_ == other.text_;
    case Kind::Normal:
        return *head_ == *other.head_ && arguments_ == other.arguments_;
    }
    return false;
}

std::string Expr::inputForm() const { return InputForm(*this); }
