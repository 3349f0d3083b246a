#pragma once
// Number conversions with the source game's semantics.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace vantrel {

// Float to integer: truncates toward zero, saturates at the type's limits, 0 for NaN.
template <std::integral I, std::floating_point F>
constexpr I saturate_cast(F v) {
    if (v != v) return 0;
    // Compare in long double so the limits of 64-bit types are represented exactly.
    const long double x = static_cast<long double>(v);
    if (x <= static_cast<long double>(std::numeric_limits<I>::min()))
        return std::numeric_limits<I>::min();
    if (x >= static_cast<long double>(std::numeric_limits<I>::max()))
        return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

// Rounds half away from zero, then converts as saturate_cast.
template <std::integral I, std::floating_point F>
I saturate_round(F v) {
    return saturate_cast<I>(std::round(v));
}

// Integer arithmetic the source game does at 8, 16 or 32 bits: computed wide and stored in
// the low bits of the narrow type (two's complement wrap, never saturating).
template <std::integral I, std::integral W>
constexpr I wrap_to(W v) {
    using U = std::make_unsigned_t<I>;
    return static_cast<I>(static_cast<U>(v));
}
template <std::integral I>
constexpr I wrapping_add(I a, I b) {
    using U = std::make_unsigned_t<I>;
    return static_cast<I>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}
template <std::integral I>
constexpr I wrapping_sub(I a, I b) {
    using U = std::make_unsigned_t<I>;
    return static_cast<I>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
}
template <std::integral I>
constexpr I wrapping_mul(I a, I b) {
    using U = std::make_unsigned_t<I>;
    using P = std::conditional_t<(sizeof(U) < sizeof(unsigned)), unsigned, U>;
    return static_cast<I>(static_cast<U>(static_cast<P>(static_cast<U>(a)) * static_cast<P>(static_cast<U>(b))));
}

}  // namespace vantrel
