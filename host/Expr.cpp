/*
 * Implements the immutable expression. Integers and reals live inline in Expr, while strings,
 * symbols and compounds point to a shared Body that nothing modifies after construction, apart
 * from the argument cache of a packed list. A packed list holds one shared block of doubles or
 * floats, with its dimensions and the heads of each level. arguments() slices that block into rows
 * that share it, each recording its offset, count and level, so taking a row copies no numbers.
 * The packed factories check the shape and give $Failed on a mismatch. List packs whatever it can
 * and otherwise builds an ordinary List compound.
 */
#include "Expr.h"

#include <utility>

#include "InputForm.h"

// One Body type serves strings, symbols, ordinary compounds and packed lists; the fields a kind
// doesn't use keep their defaults.
struct Expr::Body {
    std::string text;
    // Used only by ordinary compounds; a packed list takes its head from heads at its level.
    Expr head;
    // Of a packed list, filled from the block on first use.
    mutable std::vector<Expr> arguments;
    // Set once the cache has been filled. Both are mutable because filling the cache changes no
    // visible value.
    mutable bool unpacked = false;

    bool packed = false;
    // A packed list may be a row of a larger one: it shares that block.
    std::shared_ptr<const std::vector<double>> doubles;
    std::shared_ptr<const std::vector<float>> floats;
    // offset is the index of this list's first leaf in the shared block, and count is how many
    // leaves follow. In a 4x5 block, row 2 has offset 10 and count 5.
    size_t offset = 0;
    size_t count = 0;
    std::vector<size_t> dimensions;
    // The heads of the whole block's levels; a row starts at a deeper level.
    std::shared_ptr<const std::vector<Expr>> heads;
    // The index into heads of this list's own head; the head at depth k is heads[level + k].
    size_t level = 0;
};

namespace {

const std::string& EmptyText() {
    static const std::string empty;
    return empty;
}

const std::string& NullText() {
    static const std::string null = "Null";
    return null;
}

const std::vector<Expr>& NoArguments() {
    static const std::vector<Expr> none;
    return none;
}

// NaN counts as equal to NaN so that a list holding NaN still equals itself. 0.0 and -0.0 compare
// equal.
bool SameReal(double a, double b) { return a == b || (a != a && b != b); }

}  // namespace

Expr::Expr() = default;

Expr Expr::Integer(int64_t value) {
    Expr e;
    e.kind_ = Kind::Integer;
    e.integer_ = value;
    return e;
}

Expr Expr::Real(double value, int width) {
    Expr e;
    e.kind_ = Kind::Real;
    e.real_ = value;
    // Any width other than 32 is stored as 64.
    e.width_ = width == 32 ? 32 : 64;
    return e;
}

Expr Expr::String(std::string bytes) {
    auto body = std::make_shared<Body>();
    body->text = std::move(bytes);
    Expr e;
    e.kind_ = Kind::String;
    e.body_ = std::move(body);
    return e;
}

Expr Expr::Symbol(std::string name) {
    auto body = std::make_shared<Body>();
    body->text = std::move(name);
    Expr e;
    e.kind_ = Kind::Symbol;
    e.body_ = std::move(body);
    return e;
}

Expr Expr::Normal(Expr head, std::vector<Expr> arguments) {
    auto body = std::make_shared<Body>();
    body->head = std::move(head);
    body->arguments = std::move(arguments);
    Expr e;
    e.kind_ = Kind::Normal;
    e.body_ = std::move(body);
    return e;
}

Expr Expr::Function(const std::string& head, std::vector<Expr> arguments) {
    return Normal(Symbol(head), std::move(arguments));
}

Expr Expr::PackedReals(std::vector<size_t> dimensions, std::vector<double> values, int width) {
    std::vector<std::string> heads(dimensions.size(), "List");
    return PackedReals(std::move(dimensions), std::move(heads), std::move(values), width);
}

namespace {

// Rejects an empty dimension list, more than kMaximumPackedDepth levels, a heads count that
// differs, any zero dimension, or a product that overflows size_t. For example, {2, 3} needs
// exactly 6 values. Because zero dimensions are refused, every packed list has at least one item.
bool PackedShape(const std::vector<size_t>& dimensions, const std::vector<std::string>& heads, size_t count) {
    if (dimensions.empty() || dimensions.size() > Expr::kMaximumPackedDepth || heads.size() != dimensions.size()) {
        return false;
    }
    size_t product = 1;
    for (size_t d : dimensions) {
        if (d == 0 || __builtin_mul_overflow(product, d, &product)) return false;
    }
    return product == count;
}

}  // namespace

Expr Expr::PackedReals(std::vector<size_t> dimensions, std::vector<std::string> heads, std::vector<double> values,
                       int width) {
    // The doubles are narrowed to floats before any shape check; PackedReals32 does that check.
    if (width == 32) {
        // a 32-bit real holds a float's value
        std::vector<float> floats(values.begin(), values.end());
        return PackedReals32(std::move(dimensions), std::move(heads), std::move(floats));
    }
    if (!PackedShape(dimensions, heads, values.size())) return Symbol("$Failed");
    auto body = PackedBody(std::move(dimensions), std::move(heads), values.size());
    body->doubles = std::make_shared<const std::vector<double>>(std::move(values));
    return Packed(std::move(body), 64);
}

Expr Expr::PackedReals32(std::vector<size_t> dimensions, std::vector<std::string> heads, std::vector<float> values) {
    if (!PackedShape(dimensions, heads, values.size())) return Symbol("$Failed");
    auto body = PackedBody(std::move(dimensions), std::move(heads), values.size());
    body->floats = std::make_shared<const std::vector<float>>(std::move(values));
    return Packed(std::move(body), 32);
}

// Head names become symbols once per block, and every row made from the block shares this vector.
std::shared_ptr<Expr::Body> Expr::PackedBody(std::vector<size_t> dimensions, std::vector<std::string> heads,
                                             size_t count) {
    std::vector<Expr> headSymbols;
    for (std::string& head : heads) headSymbols.push_back(Symbol(std::move(head)));
    auto body = std::make_shared<Body>();
    body->packed = true;
    body->heads = std::make_shared<const std::vector<Expr>>(std::move(headSymbols));
    body->count = count;
    body->dimensions = std::move(dimensions);
    return body;
}

// The kind is Normal, so a packed list passes every compound test. The width lives on the Expr,
// and rows inherit it from their parent.
Expr Expr::Packed(std::shared_ptr<const Body> body, int width) {
    Expr e;
    e.kind_ = Kind::Normal;
    e.width_ = width;
    e.body_ = std::move(body);
    return e;
}

Expr Expr::List(std::vector<Expr> items) {
    // An empty list can't be packed, because PackedShape refuses a zero dimension.
    if (items.empty()) return Function("List", std::move(items));
    const Expr& first = items[0];
    const int width = first.realWidth();
    // Every item must be a real of the first item's width. {1., 2.} packs to dimensions {2}, while
    // {1., 2} stays an ordinary List.
    if (first.isReal()) {
        std::vector<double> values;
        values.reserve(items.size());
        for (const Expr& item : items) {
            if (!item.isReal() || item.realWidth() != width) return Function("List", std::move(items));
            values.push_back(item.real());
        }
        return PackedReals({items.size()}, std::move(values), width);
    }
    // Packed items merge one level deeper only while the depth limit allows it, and only when
    // width, dimensions and every level's head match. Three packed rows of dimensions {4} give
    // dimensions {3, 4}, and their 12 leaves are copied in order under an outer List head.
    if (first.isPacked() && first.dimensions().size() < kMaximumPackedDepth) {
        for (const Expr& item : items) {
            if (!item.isPacked() || item.realWidth() != width || item.dimensions() != first.dimensions()) {
                return Function("List", std::move(items));
            }
        }
        for (const Expr& item : items) {
            for (size_t level = 0; level < first.dimensions().size(); ++level) {
                if (item.packedHead(level) != first.packedHead(level)) return Function("List", std::move(items));
            }
        }
        std::vector<size_t> dimensions;
        dimensions.reserve(first.dimensions().size() + 1);
        dimensions.push_back(items.size());
        dimensions.insert(dimensions.end(), first.dimensions().begin(), first.dimensions().end());
        std::vector<std::string> heads{"List"};
        for (size_t level = 0; level < first.dimensions().size(); ++level) {
            heads.push_back(first.packedHead(level).text());
        }
        if (width == 32) {
            std::vector<float> values;
            values.reserve(items.size() * first.packedCount());
            for (const Expr& item : items) {
                values.insert(values.end(), item.packedFloats(), item.packedFloats() + item.packedCount());
            }
            return PackedReals32(std::move(dimensions), std::move(heads), std::move(values));
        }
        std::vector<double> values;
        values.reserve(items.size() * first.packedCount());
        for (const Expr& item : items) {
            values.insert(values.end(), item.packedDoubles(), item.packedDoubles() + item.packedCount());
        }
        return PackedReals(std::move(dimensions), std::move(heads), std::move(values), width);
    }
    return Function("List", std::move(items));
}

bool Expr::isSymbol(const std::string& name) const { return kind_ == Kind::Symbol && text() == name; }

bool Expr::hasHead(const std::string& name) const { return kind_ == Kind::Normal && head().isSymbol(name); }

bool Expr::hasHead(const std::string& name, size_t argumentCount) const {
    return hasHead(name) && length() == argumentCount;
}

// A default-constructed expression is a symbol with no body, so its text is "Null" and it equals
// Symbol("Null"). Numbers and compounds give the empty string.
const std::string& Expr::text() const {
    if (body_ && (kind_ == Kind::String || kind_ == Kind::Symbol)) return body_->text;
    return kind_ == Kind::Symbol ? NullText() : EmptyText();
}

const Expr& Expr::head() const {
    static const Expr list = Symbol("List");
    if (kind_ != Kind::Normal) return list;  // only compounds have one; callers check
    return body_->packed ? (*body_->heads)[body_->level] : body_->head;
}

const std::vector<Expr>& Expr::arguments() const {
    if (kind_ != Kind::Normal) return NoArguments();
    const Body& b = *body_;
    // An ordinary compound returns its stored arguments. A packed list builds them once: a
    // one-dimensional block gives Real leaves of the list's width, and a deeper one gives rows
    // sharing the block. For dimensions {3, 4} the stride is 12 / 3 = 4, so row i covers leaves 4i
    // to 4i+3, with dimensions {4} and level + 1.
    if (!b.packed || b.unpacked) return b.arguments;
    const size_t n = b.dimensions[0];
    std::vector<Expr> items;
    items.reserve(n);
    if (b.dimensions.size() == 1) {
        for (size_t i = 0; i < n; ++i) items.push_back(Real(packedValue(i), width_));
    } else {
        const size_t stride = b.count / n;
        for (size_t i = 0; i < n; ++i) {
            auto row = std::make_shared<Body>();
            row->packed = true;
            row->doubles = b.doubles;
            row->floats = b.floats;
            row->offset = b.offset + i * stride;
            row->count = stride;
            row->dimensions.assign(b.dimensions.begin() + 1, b.dimensions.end());
            row->heads = b.heads;
            row->level = b.level + 1;
            items.push_back(Packed(std::move(row), width_));
        }
    }
    // Cached once and never replaced, so every later call returns this same vector and references
    // to its items stay valid.
    b.arguments = std::move(items);
    b.unpacked = true;
    return b.arguments;
}

size_t Expr::length() const {
    if (kind_ != Kind::Normal) return 0;
    // A packed list's length comes from its first dimension, without unpacking it.
    return body_->packed ? body_->dimensions[0] : body_->arguments.size();
}

bool Expr::isPacked() const { return kind_ == Kind::Normal && body_->packed; }

const std::vector<size_t>& Expr::dimensions() const {
    static const std::vector<size_t> none;
    return isPacked() ? body_->dimensions : none;
}

const Expr& Expr::packedHead(size_t level) const {
    // For levels beyond the packed depth, or for an unpacked expression, this falls back to
    // head(), which is the List symbol for an atom.
    if (!isPacked() || level >= body_->dimensions.size()) return head();
    return (*body_->heads)[body_->level + level];
}

// The pointer is already advanced by offset, so a row's pointer lands on its own first leaf.
const double* Expr::packedDoubles() const {
    return isPacked() && body_->doubles ? body_->doubles->data() + body_->offset : nullptr;
}

const float* Expr::packedFloats() const {
    return isPacked() && body_->floats ? body_->floats->data() + body_->offset : nullptr;
}

// The expression must be packed: body_ is dereferenced without checking, and the index counts from
// this list's offset.
double Expr::packedValue(size_t i) const {
    const Body& b = *body_;
    return b.doubles ? (*b.doubles)[b.offset + i] : (*b.floats)[b.offset + i];
}

size_t Expr::packedCount() const { return isPacked() ? body_->count : 0; }

std::string Expr::headName() const {
    if (kind_ == Kind::Normal && head().isSymbol()) return head().text();
    return std::string();
}

bool Expr::operator==(const Expr& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
    case Kind::Integer:
        return integer_ == other.integer_;
    case Kind::Real:
        return width_ == other.width_ && SameReal(real_, other.real_);
    case Kind::String:
    case Kind::Symbol:
        return text() == other.text();
    case Kind::Normal:
        break;
    }
    // Compounds sharing one body are equal without any further look.
    if (body_ == other.body_) return true;
    // Two packed lists are compared on width, dimensions, every level's head and then each leaf,
    // without building items.
    if (isPacked() && other.isPacked()) {
        if (width_ != other.width_ || dimensions() != other.dimensions()) return false;
        for (size_t level = 0; level < dimensions().size(); ++level) {
            if (packedHead(level) != other.packedHead(level)) return false;
        }
        for (size_t i = 0; i < packedCount(); ++i) {
            if (!SameReal(packedValue(i), other.packedValue(i))) return false;
        }
        return true;
    }
    // Otherwise the vectors compare item by item, recursing. This unpacks a packed side, so a
    // packed {1., 2.} equals an ordinary List[1., 2.] of 64-bit reals.
    if (head() != other.head() || length() != other.length()) return false;
    return arguments() == other.arguments();
}

// The text comes from InputForm in InputForm.h.
std::string Expr::inputForm() const { return InputForm(*this); }
