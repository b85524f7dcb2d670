// An expression as the host sees it: the tree that travels over the link.
//
// Values are immutable and shared: copying an expression copies a pointer, so
// reading a variable or passing a large array around costs nothing, and no
// copy can change another. Lists of machine reals of one width and one regular
// shape can be held packed, as the kernel holds them: one block of numbers
// instead of a node per number. A packed list is a List compound like any
// other to everything but the code that chooses to look at the block.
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
    // A list of the items, packed when they are reals of one width, or packed
    // lists of one shape and width; otherwise an ordinary List compound.
    static Expr List(std::vector<Expr> items);
    // A packed list of reals of that width (32 or 64). dimensions: outermost
    // first, 1 to kMaximumPackedDepth of them, each at least 1; values:
    // innermost index fastest, as many as the dimensions' product. Anything
    // else gives the symbol $Failed.
    static Expr PackedReals(std::vector<size_t> dimensions, std::vector<double> values, int width);
    // The same with the head of each level's compounds (symbol names), as a
    // packed array of the link carries them: {{RGBColor[r, g, b], ...}, ...}.
    static Expr PackedReals(std::vector<size_t> dimensions, std::vector<std::string> heads,
                            std::vector<double> values, int width);
    // Reals that travelled as 32 bits, kept at that size.
    static Expr PackedReals32(std::vector<size_t> dimensions, std::vector<std::string> heads,
                              std::vector<float> values);

    static const size_t kMaximumPackedDepth = 64;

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
    // Of a real, and of the leaves of a packed list.
    int realWidth() const { return width_; }
    // The bytes of a string or the name of a symbol; empty for other kinds.
    const std::string& text() const;
    // Only for compounds.
    const Expr& head() const;
    // Of a packed list, the items are made on first use; code that walks
    // large lists looks at the packed block instead.
    const std::vector<Expr>& arguments() const;
    size_t length() const;
    const Expr& operator[](size_t i) const { return arguments()[i]; }
    // The name of a symbol head, or "" for any other head and for atoms.
    std::string headName() const;

    // A packed list: its dimensions and the heads of its levels, and its
    // leaves (count of them, innermost index fastest), all of width
    // realWidth().
    bool isPacked() const;
    const std::vector<size_t>& dimensions() const;
    // The head of the compounds at that level (0 is the expression's own).
    const Expr& packedHead(size_t level) const;
    size_t packedCount() const;
    double packedValue(size_t i) const;
    // The block itself: 64-bit reals are held as doubles, 32-bit reals as
    // floats; the other pointer is null.
    const double* packedDoubles() const;
    const float* packedFloats() const;

    // Structural equality; reals compare by value and width. A packed list
    // equals the same list unpacked.
    bool operator==(const Expr& other) const;
    bool operator!=(const Expr& other) const { return !(*this == other); }

    // Mathematica's InputForm text of the expression.
    std::string inputForm() const;

private:
    struct Body;
    static std::shared_ptr<Body> PackedBody(std::vector<size_t> dimensions, std::vector<std::string> heads,
                                            size_t count);
    static Expr Packed(std::shared_ptr<const Body> body, int width);

    Kind kind_ = Kind::Symbol;
    int width_ = 64;
    int64_t integer_ = 0;
    double real_ = 0;
    // Text, head and arguments, or the packed block; null for numbers and Null.
    std::shared_ptr<const Body> body_;
};
