// Value types for the finite-difference kernels' point formulas.
//
// A kernel writes its point formula once, as a template over the value type
// V, and runs it either on one float or on a vector of consecutive points
// (4 lanes with SSE2, 8 with AVX2, chosen at run time). Every lane does the
// same single-precision operations in the same grouping as the scalar form,
// and nothing is fused: the build passes -ffp-contract=off and no target
// chosen here enables FMA. So every form gives the same bits. Vectors are
// used on x86-64 only, where scalar arithmetic is SSE as well; the i386 build
// keeps its x87 scalar loop.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
// The point formulas must be inlined into the sweep compiled for the chosen
// target: an out-of-line call would lose the target and cost a call per point.
#define VELMORA_KERNEL_INLINE inline __attribute__((always_inline))
#define VELMORA_KERNEL_INLINE_LAMBDA __attribute__((always_inline))
// Eight-lane values are passed between always-inlined helpers that are
// compiled for the baseline target; they never cross a real call, so the
// ABI note this warning gives does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#else
#define VELMORA_KERNEL_INLINE inline
#define VELMORA_KERNEL_INLINE_LAMBDA
#endif

template <class V>
struct TLanes;

template <>
struct TLanes<float> {
    static constexpr long kWidth = 1;
    static VELMORA_KERNEL_INLINE float Load(const float* p) { return *p; }
    static VELMORA_KERNEL_INLINE void Store(float* p, float v) { *p = v; }
    static VELMORA_KERNEL_INLINE float Splat(float s) { return s; }
};

template <class V>
VELMORA_KERNEL_INLINE V Load(const float* p) {
    return TLanes<V>::Load(p);
}

template <class V>
VELMORA_KERNEL_INLINE void Store(float* p, const V& v) {
    TLanes<V>::Store(p, v);
}

template <class V>
VELMORA_KERNEL_INLINE V Splat(float s) {
    return TLanes<V>::Splat(s);
}

// True when one of the planes a sweep reads at neighbouring points is one of
// the planes it writes, as when a wave function is its own vector potential.
// One pass in storage order then finds, below each point, the values already
// written in this pass; a run of lanes would read them before they are
// written, and where runs start depends on where the planes lie in memory.
// Such a sweep goes point by point, in storage order.
inline bool NeighbourReadIsWritten(const float* read0, const float* read1, const float* written0,
                                   const float* written1) {
    return read0 == written0 || read0 == written1 || read1 == written0 || read1 == written1;
}

// True when no mask byte of the inner points of a row (all but its first and
// last point) is 0, as in every row that no domain function cuts.
inline bool InnerRowInside(const unsigned char* row, long n1) {
    return n1 < 3 || std::memchr(row + 1, 0, static_cast<size_t>(n1 - 2)) == nullptr;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_VECTOR_LANES 1

typedef float TFloat4 __attribute__((vector_size(16)));
typedef float TFloat8 __attribute__((vector_size(32)));

// Vector lanes read from and written to mask and plane bytes at any element
// boundary. A whole word of mask bytes tells with a few integer operations
// whether none (0), all (1) or only some (-1) of the lanes are inside.
template <class V, class TWord>
struct TVectorLanes {
    static constexpr long kWidth = sizeof(V) / sizeof(float);
    static_assert(sizeof(TWord) == kWidth, "one mask byte per lane");

    // Plane values at any float boundary.
    static VELMORA_KERNEL_INLINE V Load(const float* p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static VELMORA_KERNEL_INLINE void Store(float* p, const V& v) { std::memcpy(p, &v, sizeof v); }
    static VELMORA_KERNEL_INLINE V Splat(float s) {
        if constexpr (kWidth == 4) {
            return V{s, s, s, s};
        } else {
            return V{s, s, s, s, s, s, s, s};
        }
    }

    static VELMORA_KERNEL_INLINE TWord MaskWord(const unsigned char* m) {
        TWord w;
        std::memcpy(&w, m, sizeof w);
        return w;
    }
    // True when no byte of w is 0.
    static VELMORA_KERNEL_INLINE bool NoZeroByte(TWord w) {
        const TWord ones = static_cast<TWord>(~TWord(0)) / 0xff;
        return ((w - ones) & ~w & (ones << 7)) == 0;
    }
    static VELMORA_KERNEL_INLINE bool AllInside(const unsigned char* m) {
        return NoZeroByte(MaskWord(m));
    }
    static VELMORA_KERNEL_INLINE bool NoneInside(const unsigned char* m) {
        return MaskWord(m) == 0;
    }
    static VELMORA_KERNEL_INLINE int Inside(const unsigned char* m) {
        const TWord w = MaskWord(m);
        if (w == 0) return 0;
        return NoZeroByte(w) ? 1 : -1;
    }
};

template <>
struct TLanes<TFloat4> : TVectorLanes<TFloat4, uint32_t> {};

// Eight lanes run only in functions compiled for AVX2 (a target attribute or
// GCC's target pragma), into which these helpers are always inlined.
template <>
struct TLanes<TFloat8> : TVectorLanes<TFloat8, uint64_t> {};

// Whether the processor has AVX2, asked once.
inline bool CpuHasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}

// Whether the kernels run their eight-lane AVX2 sweeps: the processor's
// answer, which the tests turn off to prove the four-lane sweeps on the same
// machine.
inline bool& KernelUsesAvx2() {
    static bool avx2 = CpuHasAvx2();
    return avx2;
}

// GCC's target pragma compiles a whole included kernel for AVX2; clang has no
// such pragma, so kernels that rely on it keep four lanes there.
#if !defined(__clang__)
#define VELMORA_AVX2_LANES 1
#endif
#endif
