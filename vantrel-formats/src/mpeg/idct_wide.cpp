// The eight-lane inverse DCT. Only the functions below are compiled for AVX2; the caller asks
// `has_wide_idct` first. Built by GCC for x86 only; elsewhere the four-lane path is used.

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "mpeg/idct_wide.hpp"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

namespace vantrel::mpeg::detail {

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)

bool has_wide_idct() { return __builtin_cpu_supports("avx2"); }

const float* wide_lane_basis(const float* basis) {
    struct Laid {
        alignas(32) float f[64 + 64 * 8];
    };
    static const Laid laid = [basis] {
        Laid l{};
        std::memcpy(l.f, basis, 64 * sizeof(float));
        for (int i = 0; i < 64; ++i)
            for (int lane = 0; lane < 8; ++lane) l.f[64 + i * 8 + lane] = basis[i];
        return l;
    }();
    return laid.f;
}

// Every header this file needs is included above: what follows is compiled for AVX2, and
// nothing inline from elsewhere may pick that up.
#pragma GCC push_options
#pragma GCC target("avx2")

namespace {
using Lanes = float __attribute__((vector_size(32)));
using IntLanes = std::int32_t __attribute__((vector_size(32)));

// Half away from zero by one truncation: a plus the largest float below one half, with a's
// sign, truncated, is the rounding of the truncation stepped by the fraction for every float
// of magnitude below 2^31 (checked over all of them, both signs): a half still reaches the
// next integer, and nothing short of a half does, the sum's own rounding included.
[[gnu::always_inline]] inline IntLanes round_half_away_lanes8(Lanes a) {
    constexpr std::int32_t kBelowHalf = 0x3EFFFFFF;  // 0.5 − 2^−25
    const IntLanes nudge = (IntLanes(a) & std::numeric_limits<std::int32_t>::min()) | kBelowHalf;
    return __builtin_convertvector(a + Lanes(nudge), IntLanes);
}

// round_half_away_clamped lane by lane: clamp, then round.
[[gnu::always_inline]] inline IntLanes round_lanes8(Lanes a) {
    const Lanes lo = Lanes{} - 256.0f, hi = Lanes{} + 255.0f;
    // a < lo ? lo : a and a > hi ? hi : a, lane for lane (NaN included) the vector maximum
    // and minimum with these operand orders: one instruction each instead of a compare and
    // a blend.
    a = _mm256_max_ps(lo, a);
    a = _mm256_min_ps(hi, a);
    return round_half_away_lanes8(a);
}

// round_lanes8 without its clamp, for inverse_dct_wide_into, whose packs clamp instead:
// rounding before a clamp to integer bounds gives what rounding after it does. The truncation
// cannot overflow: an AC coefficient is within ±2048, and an intra DC, which its predictor
// moves by at most 2040 a block without a bound, reaches below 2^24 over a slice's blocks, so
// every sum stays far inside the 32-bit range.
[[gnu::always_inline]] inline IntLanes round_lanes8_unclamped(Lanes a) { return round_half_away_lanes8(a); }

// C[v][y] in every lane, from the part of wide_lane_basis after the basis itself: a product
// takes it from memory as it is, where a value spread at each use cost an instruction.
[[gnu::always_inline]] inline Lanes spread(const float* c, int v, int y) {
    Lanes l;
    std::memcpy(&l, c + 64 + (v * 8 + y) * 8, sizeof l);
    return l;
}

// The transform of inverse_dct_wide, each output row y handed to emit(y, samples) as it is
// rounded; with `clear` (the same block as `in`), each row read is zeroed after its load.
// Row v's products with the basis for its first kTerms coefficients, summed in their order,
// those past them being zero in every row.
template <int kTerms>
[[gnu::always_inline]] inline Lanes row_pass(const std::int32_t* in, std::int32_t* clear, const float* c, int v) {
    // The row's coefficients converted at once and each then spread over the lanes from
    // memory: a load does the spreading, where a shuffle of the register took two.
    IntLanes row;
    std::memcpy(&row, in + v * 8, sizeof row);
    if (clear != nullptr) {
        const IntLanes zero = {};
        std::memcpy(clear + v * 8, &zero, sizeof zero);
    }
    alignas(32) float f[8];
    _mm256_store_ps(f, __builtin_convertvector(row, Lanes));
    // The sum starts from its first product rather than +0: row 0 of the basis is
    // positive, so that product is never −0, and +0 plus it is itself.
    Lanes acc;
    std::memcpy(&acc, c, sizeof acc);
    acc *= Lanes(_mm256_broadcast_ss(f));
#pragma GCC unroll 8
    for (int u = 1; u < kTerms; ++u) {
        Lanes basis;
        std::memcpy(&basis, c + u * 8, sizeof basis);
        acc += Lanes(_mm256_broadcast_ss(f + u)) * basis;
    }
    return acc;
}

template <bool kClamp, class Emit>
[[gnu::always_inline]] inline void transform(const std::int32_t* in, std::int32_t* clear, const float* c,
                                             unsigned rows, Emit emit) {
    // A product whose coefficient is zero adds ±0 to a sum that is never −0, so summing every
    // term of a used row gives exactly the portable path's sum of its non-zero terms; rows of
    // zeros (+0 sums) likewise change no column sum.
    // Only the rows the column pass reads are written: up to the last used one, and the zero
    // row after it when the pairs need one (clearing the whole array costs more than a row).
    // Where the block decoding gives the columns used and none is past column 3, the row pass
    // leaves out the terms of columns 4-7: each is ±0, which changes no sum (the rows past the
    // last used column of a row are zero as well, and the cleared rows stay zero).
    Lanes tmp[8];
    const int last = 31 - std::countl_zero(rows & 0xFFu);
    const unsigned columns = rows >> 8;
    if (columns != 0 && columns < 0x10u) {
        for (int v = 0; v <= last; ++v) tmp[v] = row_pass<4>(in, clear, c, v);
    } else {
        for (int v = 0; v <= last; ++v) tmp[v] = row_pass<8>(in, clear, c, v);
    }
    if ((last & 1) == 0 && last < 7) tmp[last + 1] = Lanes{};
    if (last == 0) {
        // Every output row is row 0 times C[0][y], one value for every y.
        const Lanes c00 = spread(c, 0, 0);
        const IntLanes r = kClamp ? round_lanes8(tmp[0] * c00) : round_lanes8_unclamped(tmp[0] * c00);
        for (int y = 0; y < 8; ++y) emit(y, r);
        return;
    }
    // The basis is mirrored (the caller checks it): C[v][7 − y] = (−1)^v × C[v][y], so each
    // product serves output row y as it is and row 7 − y with the sign of (−1)^v. Rows are
    // taken by twos up to the last used one; the one past it is +0.
    const int pairs = (last >> 1) + 1;
    Lanes acc[8] = {};
    for (int k = 0; k < pairs; ++k) {
        const int v = 2 * k;
        for (int y = 0; y < 4; ++y) {
            const Lanes even = tmp[v] * spread(c, v, y);
            acc[y] += even;
            acc[7 - y] += even;
            const Lanes odd = tmp[v + 1] * spread(c, v + 1, y);
            acc[y] += odd;
            acc[7 - y] -= odd;
        }
    }
    for (int y = 0; y < 8; ++y) emit(y, kClamp ? round_lanes8(acc[y]) : round_lanes8_unclamped(acc[y]));
}
}  // namespace

void inverse_dct_wide(const std::int32_t* in, std::int32_t* out, const float* c, unsigned rows) {
    transform<true>(in, nullptr, c, rows, [out](int y, IntLanes r) { std::memcpy(out + y * 8, &r, sizeof r); });
}

template <bool kIntra>
void inverse_dct_wide_into(std::int32_t* in, std::uint8_t* out, std::int64_t stride, const float* c,
                           unsigned rows) {
    // A row's rounded samples, not yet clamped to −256..255, packed to 16 bits with signed
    // saturation, added to the prediction with it, and packed again
    // to bytes with unsigned saturation, which is the clamp to 0..255: a sample past 255 or
    // below −256 gives the byte its clamped value would, whatever the prediction. The samples
    // never pass through memory.
    transform<false>(in, in, c, rows, [out, stride](int y, IntLanes r) {
        std::uint8_t* at = out + y * stride;
        const __m256i v = __m256i(r);
        __m128i p = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        if constexpr (!kIntra)
            p = _mm_adds_epi16(p, _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(p, p));
    });
}

template void inverse_dct_wide_into<true>(std::int32_t*, std::uint8_t*, std::int64_t, const float*, unsigned);
template void inverse_dct_wide_into<false>(std::int32_t*, std::uint8_t*, std::int64_t, const float*, unsigned);

#pragma GCC pop_options

#else

bool has_wide_idct() { return false; }
const float* wide_lane_basis(const float* basis) { return basis; }
void inverse_dct_wide(const std::int32_t*, std::int32_t*, const float*, unsigned) {}
template <bool kIntra>
void inverse_dct_wide_into(std::int32_t*, std::uint8_t*, std::int64_t, const float*, unsigned) {}
template void inverse_dct_wide_into<true>(std::int32_t*, std::uint8_t*, std::int64_t, const float*, unsigned);
template void inverse_dct_wide_into<false>(std::int32_t*, std::uint8_t*, std::int64_t, const float*, unsigned);

#endif

}  // namespace vantrel::mpeg::detail
