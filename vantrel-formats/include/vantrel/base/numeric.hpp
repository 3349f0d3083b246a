#pragma once
// Number conversions with the source game's semantics.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace vantrel {

// Integer types the helpers take: every standard integer type but bool.
template <class I>
concept IntegerType = std::integral<I> && !std::same_as<std::remove_cv_t<I>, bool>;

// Float to integer: truncates toward zero, saturates at the type's limits, 0 for NaN.
//
// The bounds are compared in F itself: every bound used is a power of two (−2^(N−1) and
// 2^(N−1) for a signed N-bit type, 1 and 2^N for an unsigned one), which every floating
// type holds exactly, so no bound is rounded and the final cast is always in range.
template <IntegerType I, std::floating_point F>
constexpr I saturate_cast(F v) {
    if constexpr (std::is_signed_v<I>) {
        constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());  // −2^(N−1)
        constexpr F hi = -lo;                                             // 2^(N−1)
        if (v != v) return 0;
        if (v >= hi) return std::numeric_limits<I>::max();
        // (−2^(N−1) − 1, −2^(N−1)] truncates to the minimum too, so <= is enough.
        if (v <= lo) return std::numeric_limits<I>::min();
        return static_cast<I>(v);
    } else {
        constexpr F hi = static_cast<F>(2) *
                         static_cast<F>(static_cast<I>(std::numeric_limits<I>::max() / 2 + 1));  // 2^N
        // Below 1 (negative values, (−1, 1) and NaN alike) the result is 0.
        if (!(v >= static_cast<F>(1))) return 0;
        if (v >= hi) return std::numeric_limits<I>::max();
        return static_cast<I>(v);
    }
}

// Rounds half away from zero, in F: what std::round promises. Not std::round itself, because
// the mingw-w64 runtime's one adds a half and floors, which takes the largest value below a
// half (0.49999999999999994) up to 1. The fraction v − trunc(v) is exact in F, so the test
// against one half is too; NaN, infinities and values too large for a fraction pass
// through unchanged, and the sign of zero is kept.
template <std::floating_point F>
F round_half_away(F v) {
    const F t = std::trunc(v);
    if (std::fabs(v - t) >= static_cast<F>(0.5)) return t + std::copysign(static_cast<F>(1), v);
    return t;
}

// Rounds half away from zero, then converts as saturate_cast.
template <IntegerType I, std::floating_point F>
I saturate_round(F v) {
    return saturate_cast<I>(round_half_away(v));
}

// Integer arithmetic the source game does at 8, 16 or 32 bits: computed wide and stored in
// the low bits of the narrow type (two's complement wrap, never saturating). The sums and
// products are formed in an unsigned type at least as wide as unsigned int, so neither the
// promotion of narrow operands to int nor a signed overflow can occur.
template <IntegerType I, IntegerType W>
constexpr I wrap_to(W v) {
    using U = std::make_unsigned_t<I>;
    return static_cast<I>(static_cast<U>(v));
}

namespace detail {
template <class I>
using WrapWork = std::conditional_t<(sizeof(I) < sizeof(unsigned)), unsigned, std::make_unsigned_t<I>>;
}  // namespace detail

template <IntegerType I>
constexpr I wrapping_add(I a, I b) {
    using P = detail::WrapWork<I>;
    using U = std::make_unsigned_t<I>;
    return static_cast<I>(static_cast<U>(static_cast<P>(static_cast<U>(a)) + static_cast<P>(static_cast<U>(b))));
}
template <IntegerType I>
constexpr I wrapping_sub(I a, I b) {
    using P = detail::WrapWork<I>;
    using U = std::make_unsigned_t<I>;
    return static_cast<I>(static_cast<U>(static_cast<P>(static_cast<U>(a)) - static_cast<P>(static_cast<U>(b))));
}
template <IntegerType I>
constexpr I wrapping_mul(I a, I b) {
    using P = detail::WrapWork<I>;
    using U = std::make_unsigned_t<I>;
    return static_cast<I>(static_cast<U>(static_cast<P>(static_cast<U>(a)) * static_cast<P>(static_cast<U>(b))));
}

}  // namespace vantrel
