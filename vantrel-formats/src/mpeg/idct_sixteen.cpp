// The sixteen-lane inverse DCT into the picture. Only the transform below is compiled for
// AVX-512; the caller asks `has_sixteen_lane_idct` first. Built by GCC for x86 only; elsewhere
// the eight- or four-lane path is used.

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "mpeg/idct_sixteen.hpp"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

namespace vantrel::mpeg::detail {

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)

bool has_sixteen_lane_idct() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}

namespace {
// The basis as the passes read it: for the rows, C[u][0..7] twice, one vector per u; for the
// columns, C[v][2j] in the first eight lanes and C[v][2j + 1] in the last eight, one vector per
// v and pair of output rows j.
constexpr int kColumnBasis = 8 * 16;
alignas(64) float sixteen_basis[kColumnBasis + 8 * 4 * 16];
}  // namespace

const float* sixteen_lane_basis(const float* c) {
    static const bool built = [c] {
        for (int u = 0; u < 8; ++u)
            for (int i = 0; i < 16; ++i) sixteen_basis[u * 16 + i] = c[u * 8 + i % 8];
        for (int v = 0; v < 8; ++v)
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 16; ++i) sixteen_basis[kColumnBasis + (v * 4 + j) * 16 + i] = c[v * 8 + 2 * j + i / 8];
        return true;
    }();
    (void)built;
    return sixteen_basis;
}

// Every header this file needs is included above: what follows is compiled for AVX-512, and
// nothing inline from elsewhere may pick that up.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl")

namespace {
using Lanes16 = float __attribute__((vector_size(64)));
using IntLanes16 = std::int32_t __attribute__((vector_size(64)));

// round_lanes8_unclamped of idct_wide.cpp in sixteen lanes: the packs below clamp, and the
// truncation cannot overflow (see there).
[[gnu::always_inline]] inline IntLanes16 round_lanes16_unclamped(Lanes16 a) {
    const Lanes16 half = Lanes16{} + 0.5f, minus_half = Lanes16{} - 0.5f;
    const IntLanes16 t = __builtin_convertvector(a, IntLanes16);
    const Lanes16 fraction = a - __builtin_convertvector(t, Lanes16);
    return t - (fraction >= half) + (fraction <= minus_half);
}

[[gnu::always_inline]] inline Lanes16 load16(const float* p) {
    Lanes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Coefficient u of two rows, each over its eight lanes.
template <int u>
[[gnu::always_inline]] inline Lanes16 spread(Lanes16 f) {
    return __builtin_shufflevector(f, f, u, u, u, u, u, u, u, u, 8 + u, 8 + u, 8 + u, 8 + u, 8 + u, 8 + u, 8 + u,
                                   8 + u);
}

// The first pass's sums of two rows over u in increasing order, starting from the first
// product rather than +0 as the eight-lane path does.
template <int... U>
[[gnu::always_inline]] inline Lanes16 row_sums(Lanes16 f, const float* c, std::integer_sequence<int, 0, U...>) {
    Lanes16 acc = spread<0>(f) * load16(c);
    ((acc += spread<U>(f) * load16(c + U * 16)), ...);
    return acc;
}

// Row h (0 or 1) of a vector of two, in both halves.
template <int h>
[[gnu::always_inline]] inline Lanes16 twice(Lanes16 t) {
    constexpr int o = 8 * h;
    return __builtin_shufflevector(t, t, o, o + 1, o + 2, o + 3, o + 4, o + 5, o + 6, o + 7, o, o + 1, o + 2, o + 3,
                                   o + 4, o + 5, o + 6, o + 7);
}

// Output rows 2j and 2j + 1, rounded, into the picture as inverse_dct_wide_into puts a row:
// packed to 16 bits with signed saturation, added to the prediction with it, packed to bytes
// with unsigned saturation, which is the clamp to 0..255.
template <bool kIntra>
[[gnu::always_inline]] inline void put_two_rows(IntLanes16 r, std::uint8_t* at, std::int64_t stride) {
    __m256i w = _mm512_maskz_cvtsepi32_epi16(__mmask16(0xffff), __m512i(r));
    if constexpr (!kIntra) {
        std::uint64_t first, next;
        std::memcpy(&first, at, sizeof first);
        std::memcpy(&next, at + stride, sizeof next);
        const __m128i prediction = _mm_set_epi64x(static_cast<long long>(next), static_cast<long long>(first));
        w = _mm256_adds_epi16(w, _mm256_cvtepu8_epi16(prediction));
    }
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + stride), _mm_unpackhi_epi64(bytes, bytes));
}
}  // namespace

template <bool kIntra>
void inverse_dct_sixteen_into(std::int32_t* in, std::uint8_t* out, std::int64_t stride, const float* c,
                              unsigned rows) {
    // The eight-lane path's sums, term for term and in its order, with two of its vectors in
    // one: rows 2k and 2k + 1 of the first pass in a vector, and output rows 2j and 2j + 1 of
    // the second. The rows are read by twos up to the last used one; when that one is even, the
    // row after it is zero, and its sums (each starting from a product with row 0 of the basis,
    // which is positive, then adding ±0) are the +0 the eight-lane path puts there.
    const int last = 31 - std::countl_zero(rows & 0xFFu);
    const int pairs = (last >> 1) + 1;
    Lanes16 tmp[4];
    for (int k = 0; k < pairs; ++k) {
        IntLanes16 two;
        std::memcpy(&two, in + k * 16, sizeof two);
        const IntLanes16 zero = {};
        std::memcpy(in + k * 16, &zero, sizeof zero);
        tmp[k] = row_sums(__builtin_convertvector(two, Lanes16), c, std::make_integer_sequence<int, 8>{});
    }
    if (last == 0) {
        // Every output row is row 0 times C[0][y], one value for every y.
        const IntLanes16 r = round_lanes16_unclamped(twice<0>(tmp[0]) * c[0]);
        for (int j = 0; j < 4; ++j) put_two_rows<kIntra>(r, out + 2 * j * stride, stride);
        return;
    }
    // The products are the eight-lane path's: for output row 7 − y it takes row y's product
    // with the sign of (−1)^v, which is to the bit the product with C[v][7 − y] of the mirrored
    // basis, and subtracting a product is adding its negation.
    Lanes16 acc[4] = {};
    const float* columns = c + kColumnBasis;
    for (int k = 0; k < pairs; ++k) {
        const Lanes16 even = twice<0>(tmp[k]), odd = twice<1>(tmp[k]);
        for (int j = 0; j < 4; ++j) acc[j] += even * load16(columns + (2 * k * 4 + j) * 16);
        for (int j = 0; j < 4; ++j) acc[j] += odd * load16(columns + ((2 * k + 1) * 4 + j) * 16);
    }
    for (int j = 0; j < 4; ++j) put_two_rows<kIntra>(round_lanes16_unclamped(acc[j]), out + 2 * j * stride, stride);
}

template void inverse_dct_sixteen_into<true>(std::int32_t*, std::uint8_t*, std::int64_t, const float*, unsigned);
template void inverse_dct_sixteen_into<false>(std::int32_t*, std::uint8_t*, std::int64_t, const float*, unsigned);

#pragma GCC pop_options

#else

bool has_sixteen_lane_idct() { return false; }
const float* sixteen_lane_basis(const float* basis) { return basis; }
template <bool kIntra>
void inverse_dct_sixteen_into(std::int32_t*, std::uint8_t*, std::int64_t, const float*, unsigned) {}
template void inverse_dct_sixteen_into<true>(std::int32_t*, std::uint8_t*, std::int64_t, const float*, unsigned);
template void inverse_dct_sixteen_into<false>(std::int32_t*, std::uint8_t*, std::int64_t, const float*, unsigned);

#endif

}  // namespace vantrel::mpeg::detail
