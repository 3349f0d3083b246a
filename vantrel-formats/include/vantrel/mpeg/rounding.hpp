#pragma once
// Round half away from zero to a 32-bit integer, saturating, for the per-sample loops of the
// decoders: the same result as saturate_round<std::int32_t>, without a library call per value.

#include <cmath>
#include <cstdint>

#include "vantrel/base/numeric.hpp"

namespace vantrel::mpeg {

[[gnu::always_inline]] inline std::int32_t round_half_away(float v) {
    // Below 2^23 in magnitude the truncated value and the fraction are both exact in single
    // precision; larger values (and NaN) take the general helper.
    if (!(std::fabs(v) < 8388608.0f)) return saturate_round<std::int32_t>(v);
    const std::int32_t t = saturate_cast<std::int32_t>(v);
    const float fraction = v - static_cast<float>(t);
    return t + (fraction >= 0.5f ? 1 : 0) - (fraction <= -0.5f ? 1 : 0);
}

// The same rounded value clamped to the integers lo..hi, for bounds below 2^23 in magnitude
// (NaN gives 0 before clamping). The float is clamped first, which gives the same result
// because the bounds are integers, and leaves only exact steps for the rounding.
[[gnu::always_inline]] inline std::int32_t round_half_away_clamped(float v, std::int32_t lo, std::int32_t hi) {
    if (v != v) return 0 < lo ? lo : (0 > hi ? hi : 0);
    const float flo = static_cast<float>(lo), fhi = static_cast<float>(hi);
    v = v < flo ? flo : (v > fhi ? fhi : v);
    const std::int32_t t = saturate_cast<std::int32_t>(v);
    const float fraction = v - static_cast<float>(t);
    return t + (fraction >= 0.5f ? 1 : 0) - (fraction <= -0.5f ? 1 : 0);
}

}  // namespace vantrel::mpeg
