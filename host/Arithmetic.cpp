/*
 * Evaluates sums, products, integer and real powers, and a few functions of machine numbers. Each
 * operation first checks that every operand is an integer or a real. If one isn't, it returns
 * false with error untouched, so the caller leaves the expression unevaluated. A single real
 * operand makes the whole result a double. Otherwise integers are combined exactly, and a 64-bit
 * overflow, or a result that would need a fraction, sets error and fails. Numericalize rewrites a
 * whole tree into reals so that this arithmetic can then apply.
 */
#include "Arithmetic.h"

#include <math.h>

namespace {

// Integers above 2^53 in magnitude lose precision when converted to double.
double AsDouble(const Expr& e) { return e.isReal() ? e.real() : static_cast<double>(e.integer()); }

// Stops at the first non-number. anyReal is only meaningful when this returns true.
bool AllNumbers(const std::vector<Expr>& items, bool& anyReal) {
    anyReal = false;
    for (const Expr& e : items) {
        if (!IsNumber(e)) return false;
        if (e.isReal()) anyReal = true;
    }
    return true;
}

}  // namespace

bool IsNumber(const Expr& e) { return e.isInteger() || e.isReal(); }

bool Add(const std::vector<Expr>& terms, Expr& result, std::string& error) {
    bool anyReal = false;
    if (!AllNumbers(terms, anyReal)) return false;
    // One real among integers makes the sum real: {1, 2.5} gives 3.5. An empty list of terms gives
    // the integer 0, and Multiply's empty product gives 1.
    if (anyReal) {
        double sum = 0;
        for (const Expr& e : terms) sum += AsDouble(e);
        result = Expr::Real(sum);
        return true;
    }
    int64_t sum = 0;
    for (const Expr& e : terms) {
        // On overflow the function returns false with error set, and result is left as it was.
        if (__builtin_add_overflow(sum, e.integer(), &sum)) {
            error = "integer overflow; the host computes with 64-bit integers";
            return false;
        }
    }
    result = Expr::Integer(sum);
    return true;
}

bool Multiply(const std::vector<Expr>& factors, Expr& result, std::string& error) {
    bool anyReal = false;
    if (!AllNumbers(factors, anyReal)) return false;
    if (anyReal) {
        double product = 1;
        for (const Expr& e : factors) product *= AsDouble(e);
        result = Expr::Real(product);
        return true;
    }
    int64_t product = 1;
    for (const Expr& e : factors) {
        if (__builtin_mul_overflow(product, e.integer(), &product)) {
            error = "integer overflow; the host computes with 64-bit integers";
            return false;
        }
    }
    result = Expr::Integer(product);
    return true;
}

bool RaiseToPower(const Expr& base, const Expr& exponent, Expr& result, std::string& error) {
    if (!IsNumber(base) || !IsNumber(exponent)) return false;
    // Exact powers: a negative exponent works only for the bases 1 and -1. (-1)^-3 becomes n = 3
    // and gives -1, 0^0 gives 1, and 2^10 multiplies ten times to get 1024.
    if (base.isInteger() && exponent.isInteger()) {
        const int64_t b = base.integer();
        int64_t n = exponent.integer();
        if (n < 0) {
            if (b == 0) {
                error = "infinite expression 1/0 encountered";
                return false;
            }
            if (b != 1 && b != -1) {
                error = "exact fractions are not supported; write reals (1./2)";
                return false;
            }
            n = -n;
        }
        int64_t value = 1;
        if (b == 1 || b == -1) {
            value = (b == -1 && n % 2 == 1) ? -1 : 1;
        } else if (b == 0) {
            value = n == 0 ? 1 : 0;
        } else {
            for (int64_t i = 0; i < n; ++i) {  // |b| >= 2 overflows within 63 steps
                if (__builtin_mul_overflow(value, b, &value)) {
                    error = "integer overflow; the host computes with 64-bit integers";
                    return false;
                }
            }
        }
        result = Expr::Integer(value);
        return true;
    }
    // A zero base with a negative exponent is refused. Other mixed or real cases go to pow, so
    // 2^0.5 gives 1.41421.
    if (AsDouble(base) == 0 && AsDouble(exponent) < 0) {
        error = "infinite expression 1/0. encountered";
        return false;
    }
    result = Expr::Real(pow(AsDouble(base), AsDouble(exponent)));
    return true;
}

bool ApplyNumeric(const std::string& name, const Expr& argument, Expr& result) {
    // Only reals are evaluated: Sin[1] returns false while Sin[1.] gives a value.
    if (!argument.isReal()) return false;
    const double x = argument.real();
    double y;
    if (name == "Sqrt") {
        if (x < 0) return false;  // complex results are not the host's business
        y = sqrt(x);
    } else if (name == "Sin") {
        y = sin(x);
    } else if (name == "Cos") {
        y = cos(x);
    } else if (name == "Exp") {
        y = exp(x);
    } else {
        return false;
    }
    result = Expr::Real(y);
    return true;
}

// Only arguments are rewritten, not heads. Packed lists are already reals and come back as they
// are. Plus[2, Pi] becomes Plus[2., 3.14159...].
Expr Numericalize(const Expr& e) {
    if (e.isInteger()) return Expr::Real(static_cast<double>(e.integer()));
    if (e.isSymbol("Pi")) return Expr::Real(M_PI);
    if (!e.isNormal() || e.isPacked()) return e;
    std::vector<Expr> arguments;
    for (const Expr& argument : e.arguments()) arguments.push_back(Numericalize(argument));
    return Expr::Normal(e.head(), std::move(arguments));
}
