#include "wire.h"

#include <cfloat>
#include <cmath>

namespace wire {

void EncodeHello(const Hello& hello, unsigned char out[kHelloSize]) {
    Store32(out, hello.magic);
    out[4] = static_cast<unsigned char>(hello.version & 0xff);
    out[5] = static_cast<unsigned char>(hello.version >> 8);
    out[6] = hello.kind;
    out[7] = hello.reserved;
    Store64(out + 8, hello.token);
}

Hello DecodeHello(const unsigned char in[kHelloSize]) {
    Hello hello;
    hello.magic = Load32(in);
    hello.version = static_cast<uint16_t>(in[4] | (in[5] << 8));
    hello.kind = in[6];
    hello.reserved = in[7];
    hello.token = Load64(in + 8);
    return hello;
}

float DoubleToFloat(double value) {
    // Converting an out-of-range double is undefined behaviour in C++, so the
    // overflow side of round-to-nearest is done by hand: half an ulp of
    // FLT_MAX (2^103) above FLT_MAX is the tie, which rounds to infinity.
    const double limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX)) {
        const bool negative = std::signbit(value);
        if (std::fabs(value) < limit) return negative ? -FLT_MAX : FLT_MAX;
        return negative ? -HUGE_VALF : HUGE_VALF;
    }
    volatile float narrowed = static_cast<float>(value);  // rounds once, also on x87
    return narrowed;
}

}  // namespace wire
