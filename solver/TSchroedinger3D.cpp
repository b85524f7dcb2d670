#include "TSchroedinger3D.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "TEvolutionDriver.h"

// The eight-lane point update is only ever inlined into the AVX sweep, so the
// calling convention of a 32-byte vector never comes into play.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

const TEvolutionSettings kSettings = {
    3, "three-dimensional wavefunction expected",
    2, "complex wavefunction expected",
    3, "vector potential is not R3-valued",
};

// Everything one sweep reads, with the constants derived once per call.
struct TSweep {
    const float* srcRe;
    const float* srcIm;
    float* dstRe;
    float* dstIm;
    const float* Vre;
    const float* Vim;
    const float* A0;
    const float* A1;
    const float* A2;
    const unsigned char* mask;
    float a, b;
    float K, H1, H2, Q2, q;
    ptrdiff_t sy;  // N1, the stride along y
    ptrdiff_t sz;  // N1 * N2, the stride along z
};

// The point update is written once, for a single float and for a vector of
// floats alike, so the fast path performs each point's operations in exactly
// the grouping of the plain loop, lane by lane.
template <typename T> inline T Load(const float* p);
template <> inline float Load<float>(const float* p) { return *p; }
template <typename T> inline void Store(float* p, const T& v);
template <> inline void Store<float>(float* p, const float& v) { *p = v; }
template <typename T> inline T Splat(float v);
template <> inline float Splat<float>(float v) { return v; }

// The sweep's constants as values of the point update's type, made once per
// sweep rather than once per point.
template <typename T>
struct TConstants {
    T six, K, H1, H2, Q2, q, a, b;
};

template <typename T>
inline __attribute__((always_inline)) TConstants<T> Broadcast(const TSweep& w) {
    return TConstants<T>{Splat<T>(6.0f), Splat<T>(w.K),  Splat<T>(w.H1), Splat<T>(w.H2),
                         Splat<T>(w.Q2), Splat<T>(w.q), Splat<T>(w.a),  Splat<T>(w.b)};
}

// leftRe and leftIm are the source values at p - 1, read by the caller: the
// vector sweep reads them before the previous vector's stores.
template <typename T, bool kVector, bool kScalar>
inline __attribute__((always_inline)) void UpdatePoint(const TSweep& w, const TConstants<T>& c,
                                                       ptrdiff_t p, const T& leftRe,
                                                       const T& leftIm) {
    const ptrdiff_t sy = w.sy;
    const ptrdiff_t sz = w.sz;
    const float* sr = w.srcRe + p;
    const float* si = w.srcIm + p;
    const T ur = Load<T>(sr);
    const T ui = Load<T>(si);

    const T SR = (((((Load<T>(sr + 1) + leftRe) + Load<T>(sr + sy)) + Load<T>(sr - sy))
                   + Load<T>(sr + sz)) + Load<T>(sr - sz));
    const T SI = (((((Load<T>(si + 1) + leftIm) + Load<T>(si + sy)) + Load<T>(si - sy))
                   + Load<T>(si + sz)) + Load<T>(si - sz));
    const T six = c.six;
    const T K = c.K;
    T HR = ((six * ur) - SR) * K;
    T HI = ((six * ui) - SI) * K;

    if (kVector) {
        const T H1 = c.H1;
        const T Ax = Load<T>(w.A0 + p);
        const T Ay = Load<T>(w.A1 + p);
        const T Az = Load<T>(w.A2 + p);
        HR = HR - (H1 * Ax) * (Load<T>(si + 1) - leftIm);
        HI = HI + (H1 * Ax) * (Load<T>(sr + 1) - leftRe);
        HR = HR - (H1 * Ay) * (Load<T>(si + sy) - Load<T>(si - sy));
        HI = HI + (H1 * Ay) * (Load<T>(sr + sy) - Load<T>(sr - sy));
        HR = HR - (H1 * Az) * (Load<T>(si + sz) - Load<T>(si - sz));
        HI = HI + (H1 * Az) * (Load<T>(sr + sz) - Load<T>(sr - sz));
        const T S2 = (((Ax * Ax) + (Ay * Ay)) + (Az * Az)) * c.Q2;
        HR = HR + S2 * ur;
        HI = HI + S2 * ui;
        const T D = (((((Load<T>(w.A0 + p + 1) - Load<T>(w.A0 + p - 1)) + Load<T>(w.A1 + p + sy))
                       - Load<T>(w.A1 + p - sy)) + Load<T>(w.A2 + p + sz)) - Load<T>(w.A2 + p - sz))
                    * c.H2;
        HR = HR - D * ui;
        HI = HI + D * ur;
    }
    if (kScalar) {
        const T q = c.q;
        const T Vr = Load<T>(w.Vre + p);
        const T Vi = Load<T>(w.Vim + p);
        HR = HR + (q * Vr) * ur;
        HI = HI + (q * Vr) * ui;
        HR = HR - (q * Vi) * ui;
        HI = HI + (q * Vi) * ur;
    }

    const T a = c.a;
    const T b = c.b;
    Store<T>(w.dstRe + p, (a * HI) + ((b * HR) + ur));
    Store<T>(w.dstIm + p, (b * HI) + (ui - (a * HR)));
}

template <bool kVector, bool kScalar>
inline __attribute__((always_inline)) void UpdateOnePoint(const TSweep& w,
                                                          const TConstants<float>& c,
                                                          ptrdiff_t p) {
    UpdatePoint<float, kVector, kScalar>(w, c, p, w.srcRe[p - 1], w.srcIm[p - 1]);
}

// The sweep runs over the interior box only: the outermost layer is always
// outside, and staying off it keeps every neighbour read inside the planes
// even if a mask marked a border point. A dimension below 3 has no interior.
template <bool kVector, bool kScalar>
void SweepPlain(const TSweep& sweep, ptrdiff_t n1, ptrdiff_t n2, ptrdiff_t n3) {
    const TSweep w = sweep;  // a local copy: no store to a plane can change it
    const TConstants<float> c = Broadcast<float>(w);
    for (ptrdiff_t z = 1; z < n3 - 1; ++z) {
        for (ptrdiff_t y = 1; y < n2 - 1; ++y) {
            const ptrdiff_t row = y * w.sy + z * w.sz;
            for (ptrdiff_t p = row + 1; p < row + n1 - 1; ++p) {
                if (w.mask[p] != 0) UpdateOnePoint<kVector, kScalar>(w, c, p);
            }
        }
    }
}

typedef void (*TSweepFunction)(const TSweep&, ptrdiff_t, ptrdiff_t, ptrdiff_t);

template <bool kVector, bool kScalar>
TSweepFunction PickPlain() { return SweepPlain<kVector, kScalar>; }

TSweepFunction SelectPlain(bool vector, bool scalar) {
    if (vector) return scalar ? PickPlain<true, true>() : PickPlain<true, false>();
    return scalar ? PickPlain<false, true>() : PickPlain<false, false>();
}

}  // namespace

// ---------------------------------------------------------------- vector fast path
//
// Runs of eight (AVX) or four (SSE2) points whose mask bytes are all nonzero
// are updated as one vector, lane by lane the same operations as the plain
// loop, without fused multiply-add. Any run with an outside point, and the
// rest of each row, go through the plain point update. Only on x86-64, whose
// SSE arithmetic rounds every operation to single precision as the plain
// loop does.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMORA_VECTOR_SWEEP 1

namespace {

typedef float TVec4 __attribute__((vector_size(16)));
typedef float TVec8 __attribute__((vector_size(32)));

template <> inline TVec4 Load<TVec4>(const float* p) {
    TVec4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <> inline void Store<TVec4>(float* p, const TVec4& v) { std::memcpy(p, &v, sizeof v); }
template <> inline TVec4 Splat<TVec4>(float v) { return TVec4{v, v, v, v}; }

template <> inline __attribute__((always_inline)) TVec8 Load<TVec8>(const float* p) {
    TVec8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <> inline __attribute__((always_inline)) void Store<TVec8>(float* p, const TVec8& v) {
    std::memcpy(p, &v, sizeof v);
}
template <> inline __attribute__((always_inline)) TVec8 Splat<TVec8>(float v) {
    return TVec8{v, v, v, v, v, v, v, v};
}

// True when none of the eight (four) mask bytes is 0.
inline bool AllInside(uint64_t bytes) {
    return ((bytes - 0x0101010101010101ull) & ~bytes & 0x8080808080808080ull) == 0;
}
inline bool AllInside(uint32_t bytes) {
    return ((bytes - 0x01010101u) & ~bytes & 0x80808080u) == 0;
}

// Points of one band of rows in one z-slice: three such slices of the two
// source planes take 384 KiB.
const ptrdiff_t kBandPoints = 16384;

template <typename TVector, typename TMaskWord, bool kVector, bool kScalar>
inline __attribute__((always_inline)) void SweepBoxVector(const TSweep& sweep, ptrdiff_t n1,
                                                          ptrdiff_t n2, ptrdiff_t n3) {
    constexpr ptrdiff_t kLanes = sizeof(TVector) / sizeof(float);
    static_assert(sizeof(TMaskWord) == kLanes, "one mask byte per lane");
    const TSweep w = sweep;  // a local copy: no store to a plane can change it
    const TConstants<TVector> cv = Broadcast<TVector>(w);
    const TConstants<float> cs = Broadcast<float>(w);
    // Points may be updated in any order, since the source is never written.
    // Bands of rows are taken through all z in turn, so the three z-slices a
    // band reads stay in cache between their uses on a large grid.
    const ptrdiff_t bandRows = n1 < kBandPoints ? kBandPoints / n1 : 1;
    for (ptrdiff_t band = 1; band < n2 - 1; band += bandRows) {
    const ptrdiff_t bandEnd = n2 - 1 - band > bandRows ? band + bandRows : n2 - 1;
    for (ptrdiff_t z = 1; z < n3 - 1; ++z) {
        for (ptrdiff_t y = band; y < bandEnd; ++y) {
            const ptrdiff_t row = y * w.sy + z * w.sz;
            const ptrdiff_t end = row + n1 - 1;
            ptrdiff_t p = row + 1;
            if (p + kLanes > end) {
                for (; p < end; ++p) {
                    if (w.mask[p] != 0) UpdateOnePoint<kVector, kScalar>(w, cs, p);
                }
                continue;
            }
            // The values at p - 1 of each vector are read before the stores of
            // the vector before it: a store followed by a load from an address
            // just below it modulo 4096 (planes of power-of-two sizes) would
            // otherwise stall the load. The next row always exists, so the
            // read-ahead of up to kLanes - 2 points past the row stays inside.
            TVector leftRe = Load<TVector>(w.srcRe + p - 1);
            TVector leftIm = Load<TVector>(w.srcIm + p - 1);
            for (; p + kLanes <= end; p += kLanes) {
                const TVector nextLeftRe = Load<TVector>(w.srcRe + p + kLanes - 1);
                const TVector nextLeftIm = Load<TVector>(w.srcIm + p + kLanes - 1);
                TMaskWord bytes;
                std::memcpy(&bytes, w.mask + p, sizeof bytes);
                if (bytes == 0) {
                    // nothing to update
                } else if (AllInside(bytes)) {
                    UpdatePoint<TVector, kVector, kScalar>(w, cv, p, leftRe, leftIm);
                } else {
                    for (ptrdiff_t k = p; k < p + kLanes; ++k) {
                        if (w.mask[k] != 0) UpdateOnePoint<kVector, kScalar>(w, cs, k);
                    }
                }
                leftRe = nextLeftRe;
                leftIm = nextLeftIm;
            }
            for (; p < end; ++p) {
                if (w.mask[p] != 0) UpdateOnePoint<kVector, kScalar>(w, cs, p);
            }
        }
    }
    }
}

template <bool kVector, bool kScalar>
void SweepSse(const TSweep& sweep, ptrdiff_t n1, ptrdiff_t n2, ptrdiff_t n3) {
    SweepBoxVector<TVec4, uint32_t, kVector, kScalar>(sweep, n1, n2, n3);
}

template <bool kVector, bool kScalar>
__attribute__((target("avx"))) void SweepAvx(const TSweep& sweep, ptrdiff_t n1, ptrdiff_t n2,
                                              ptrdiff_t n3) {
    SweepBoxVector<TVec8, uint64_t, kVector, kScalar>(sweep, n1, n2, n3);
}

template <bool kVector, bool kScalar>
TSweepFunction PickVector(bool avx) {
    return avx ? SweepAvx<kVector, kScalar> : SweepSse<kVector, kScalar>;
}

TSweepFunction SelectVector(bool vector, bool scalar) {
    static const bool avx = __builtin_cpu_supports("avx");
    if (vector) return scalar ? PickVector<true, true>(avx) : PickVector<true, false>(avx);
    return scalar ? PickVector<false, true>(avx) : PickVector<false, false>(avx);
}

}  // namespace
#endif

// ---------------------------------------------------------------- the operator

TSchroedinger3D::TSchroedinger3D(long scalar, long vector, long domain, float mass, float charge,
                                 float units) {
    fParameters.scalar = scalar;
    fParameters.vector = vector;
    fParameters.domain = domain;
    fParameters.charge = charge;
    fParameters.mass = mass;
    fParameters.units = units;
}

namespace {

TSweep MakeSweep(const TOperatorParameters& parameters, const float* srcRe, const float* srcIm,
                 float* dstRe, float* dstIm, const float* Vre, const float* Vim, const float* A0,
                 const float* A1, const float* A2, const unsigned char* mask, float a, float b,
                 long N1, long N2) {
    const float mass = parameters.mass;
    const float charge = parameters.charge;
    const float units = parameters.units;
    TSweep w;
    w.srcRe = srcRe;
    w.srcIm = srcIm;
    w.dstRe = dstRe;
    w.dstIm = dstIm;
    w.Vre = Vre;
    w.Vim = Vim;
    w.A0 = A0;
    w.A1 = A1;
    w.A2 = A2;
    w.mask = mask;
    w.a = a;
    w.b = b;
    w.K = 1.0f / (((mass * 2.0f) * units) * units);
    w.H1 = charge / ((mass * 2.0f) * units);
    w.H2 = w.H1 / 2.0f;
    w.Q2 = (charge * charge) / (mass * 2.0f);
    w.q = charge;
    w.sy = static_cast<ptrdiff_t>(N1);
    w.sz = static_cast<ptrdiff_t>(N1) * static_cast<ptrdiff_t>(N2);
    return w;
}

}  // namespace

void TSchroedinger3D::Kernel(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                             const float* Vre, const float* Vim,
                             const float* A0, const float* A1, const float* A2,
                             const unsigned char* mask, float a, float b, long N1, long N2,
                             long N3) const {
#ifdef VELMORA_VECTOR_SWEEP
    const TSweep w = MakeSweep(fParameters, srcRe, srcIm, dstRe, dstIm, Vre, Vim, A0, A1, A2,
                               mask, a, b, N1, N2);
    SelectVector(fParameters.vector != 0, fParameters.scalar != 0)(w, N1, N2, N3);
#else
    KernelPlain(srcRe, srcIm, dstRe, dstIm, Vre, Vim, A0, A1, A2, mask, a, b, N1, N2, N3);
#endif
}

void TSchroedinger3D::KernelPlain(const float* srcRe, const float* srcIm, float* dstRe,
                                  float* dstIm, const float* Vre, const float* Vim,
                                  const float* A0, const float* A1, const float* A2,
                                  const unsigned char* mask, float a, float b, long N1, long N2,
                                  long N3) const {
    const TSweep w = MakeSweep(fParameters, srcRe, srcIm, dstRe, dstIm, Vre, Vim, A0, A1, A2,
                               mask, a, b, N1, N2);
    SelectPlain(fParameters.vector != 0, fParameters.scalar != 0)(w, N1, N2, N3);
}

void TSchroedinger3D::CallKernel(const TOperator* op, const TSubstep& s) {
    static_cast<const TSchroedinger3D*>(op)->Kernel(s.src[0], s.src[1], s.dst[0], s.dst[1],
                                                    s.Vre, s.Vim, s.A[0], s.A[1], s.A[2],
                                                    s.mask, s.a, s.b, s.N1, s.N2, s.N3);
}

long TSchroedinger3D::TimeEvolution(TFunction* function, float timeStep, long order, long steps) {
    return EvolveBySplitting(kSettings, this, fParameters.scalar, fParameters.vector,
                             fParameters.domain, CallKernel, function, timeStep, order, steps);
}

long TSchroedinger3D::PutInfo() {
    return PutOperatorRules("Schroedinger3D", fParameters, TRealWriter::Double);
}
