#pragma once
// 255-colour palettes cut from direct-colour pictures, and the mapping of pictures onto a
// palette, in exact integers so that every build gives the same indices.
//
// Palette colours have the bytes B, R, G and a zero byte, B lowest (the cg.rom form); index 0
// is transparent and never given to a visible pixel.

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "vantrel/formats/cg_art.hpp"

namespace vantrel {

// Pixel counts by (R, G, B).
using ColourHistogram = std::map<std::array<std::uint8_t, 3>, std::uint32_t>;

// Median cut into at most 255 boxes, their count-weighted averages at indices 1 upwards; index
// 0 and the indices after the last box are 0.
Palette median_cut_palette(const ColourHistogram& histogram);

// One index per RGBA8 pixel: 0 for alpha below 128, else the nearest of colours 1 to 255 by
// squared distance, the lowest index on a tie.
std::vector<std::uint8_t> map_to_palette(std::span<const std::uint8_t> rgba,
                                         const Palette& palette);

}  // namespace vantrel
