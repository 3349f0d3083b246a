// The eight-lane inverse DCT. Only the function below is compiled for AVX2; the caller asks
// `has_wide_idct` first. Built by GCC for x86 only; elsewhere the four-lane path is used.

#include <bit>
#include <cstdint>
#include <cstring>

#include "mpeg/idct_wide.hpp"

namespace vantrel::mpeg::detail {

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)

bool has_wide_idct() { return __builtin_cpu_supports("avx2"); }

// Every header this file needs is included above: what follows is compiled for AVX2, and
// nothing inline from elsewhere may pick that up.
#pragma GCC push_options
#pragma GCC target("avx2")

namespace {
using Lanes = float __attribute__((vector_size(32)));
using IntLanes = std::int32_t __attribute__((vector_size(32)));
}  // namespace


void inverse_dct_wide(const std::int32_t* in, std::int32_t* out, const float* c, unsigned rows) {
    // A product whose coefficient is zero adds ±0 to a sum that is never −0, so summing every
    // term of a used row gives exactly the portable path's sum of its non-zero terms.
    Lanes basis[8];
    std::memcpy(basis, c, sizeof basis);
    // Rows that are all zero give all-zero sums; they are left at +0 rather than skipped in
    // the second pass, which then runs the same eight steps for every block: its products
    // with them are ±0 and change no sum.
    Lanes tmp[8] = {};
    // Every row up to the last used one, zero rows included (their sums are +0 either way):
    // one loop bound per block rather than a test per row.
    const int last = rows == 0 ? -1 : 31 - std::countl_zero(rows);
    for (int v = 0; v <= last; ++v) {
        Lanes acc = {};
        for (int u = 0; u < 8; ++u) acc += static_cast<float>(in[v * 8 + u]) * basis[u];
        tmp[v] = acc;
    }
    const Lanes lo = Lanes{} - 256.0f, hi = Lanes{} + 255.0f;
    const Lanes half = Lanes{} + 0.5f, minus_half = Lanes{} - 0.5f;
    for (int y = 0; y < 8; ++y) {
        Lanes acc = {};
        for (int v = 0; v < 8; ++v) acc += tmp[v] * c[v * 8 + y];
        // round_half_away_clamped lane by lane: clamp, truncate, then step by the fraction.
        acc = acc < lo ? lo : acc;
        acc = acc > hi ? hi : acc;
        const IntLanes t = __builtin_convertvector(acc, IntLanes);
        const Lanes fraction = acc - __builtin_convertvector(t, Lanes);
        // A true comparison is −1 in its lane.
        const IntLanes r = t - (fraction >= half) + (fraction <= minus_half);
        std::memcpy(out + y * 8, &r, sizeof r);
    }
}

#pragma GCC pop_options

#else

bool has_wide_idct() { return false; }
void inverse_dct_wide(const std::int32_t*, std::int32_t*, const float*, unsigned) {}

#endif

}  // namespace vantrel::mpeg::detail
