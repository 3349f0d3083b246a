#pragma once
// How the kernels compare two pixels, given by position: exact equality of the pixel values,
// and the colour distance (nearness is a distance below 30, the equal-colour tolerance).

#include <algorithm>
#include <cstddef>
#include <span>

#include "vantrel/xbrz/xbrz.hpp"

namespace vantrel::xbrz {

inline constexpr float equal_colour_tolerance = 30.0f;

struct RgbJudge {
    std::span<const Rgb> px;
    bool same(std::size_t a, std::size_t b) const { return px[a] == px[b]; }
    float dist(std::size_t a, std::size_t b) const { return colour_distance(px[a], px[b]); }
    bool near(std::size_t a, std::size_t b) const { return dist(a, b) < equal_colour_tolerance; }
};

struct IndexedJudge {
    std::span<const std::uint8_t> idx;
    std::span<const float> table;  // 256 × 256
    bool same(std::size_t a, std::size_t b) const { return idx[a] == idx[b]; }
    float dist(std::size_t a, std::size_t b) const {
        return table[std::size_t{idx[a]} * 256 + idx[b]];
    }
    bool near(std::size_t a, std::size_t b) const { return dist(a, b) < equal_colour_tolerance; }
};

}  // namespace vantrel::xbrz
