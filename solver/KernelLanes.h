// Value types for the Dirac kernels' point formulas.
//
// A kernel writes its point formula once, as a template over the value type,
// and runs it either on one float or on a vector of consecutive points. Every
// lane does the same single-precision operations in the same grouping as the
// scalar form (no fusing: the build passes -ffp-contract=off, and no target
// chosen here has FMA enabled), so all forms give the same bits. Vectors are
// used on x86-64 only, where scalar arithmetic is SSE as well; the i386 build
// keeps its x87 scalar loop.
#pragma once

#include <cstdint>
#include <cstring>

template <class V>
struct TLanes;

// True when no mask byte of the inner points of a row (all but its first and
// last point) is 0, as in every row that no domain function cuts.
inline bool InnerRowInside(const unsigned char* row, long n1) {
    return n1 < 3 || std::memchr(row + 1, 0, static_cast<size_t>(n1 - 2)) == nullptr;
}

template <>
struct TLanes<float> {
    static constexpr long kWidth = 1;
    static float Load(const float* p) { return *p; }
    static void Store(float* p, float v) { *p = v; }
    static float Splat(float s) { return s; }
};

#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_VECTOR_LANES 1

typedef float TFloat4 __attribute__((vector_size(16)));

template <>
struct TLanes<TFloat4> {
    static constexpr long kWidth = 4;
    static TFloat4 Load(const float* p) {
        TFloat4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void Store(float* p, TFloat4 v) { std::memcpy(p, &v, sizeof v); }
    static TFloat4 Splat(float s) { return TFloat4{s, s, s, s}; }

    // Mask bytes of the lanes from p: 0 none inside, 1 all inside, else mixed.
    static int Inside(const unsigned char* p) {
        uint32_t w;
        std::memcpy(&w, p, sizeof w);
        if (w == 0) return 0;
        return ((w - 0x01010101u) & ~w & 0x80808080u) == 0 ? 1 : -1;
    }
};

// Eight lanes are compiled for AVX2 only: code that uses them must be
// compiled for that target too, which GCC's target pragma allows.
#if !defined(__clang__)
#define VELMORA_AVX2_LANES 1
#pragma GCC push_options
#pragma GCC target("avx2")
typedef float TFloat8 __attribute__((vector_size(32)));

template <>
struct TLanes<TFloat8> {
    static constexpr long kWidth = 8;
    static TFloat8 Load(const float* p) {
        TFloat8 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void Store(float* p, TFloat8 v) { std::memcpy(p, &v, sizeof v); }
    static TFloat8 Splat(float s) { return TFloat8{s, s, s, s, s, s, s, s}; }

    static int Inside(const unsigned char* p) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        if (w == 0) return 0;
        return ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) == 0 ? 1 : -1;
    }
};
#pragma GCC pop_options
#endif

// Whether the kernels run their eight-lane AVX2 sweeps: the processor's
// answer, which the tests turn off to prove the four-lane sweeps on the same
// machine.
inline bool& KernelUsesAvx2() {
    static bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}
#endif
