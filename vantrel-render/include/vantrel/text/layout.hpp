#pragma once
// The one text layout: a string fitted into a box at the largest size that fits, never wrapped,
// drawn into a coverage raster.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vantrel/text/font.hpp"

namespace vantrel::text {

// Line alignment codes: 0 left, 1 centre, any other value right.
inline constexpr std::uint8_t kAlignLeft = 0;
inline constexpr std::uint8_t kAlignCentre = 1;
inline constexpr std::uint8_t kAlignRight = 2;

// The largest size, in px per em, that the layout draws at (boxes are given at canvas
// resolution, so this holds at every canvas multiple).
inline constexpr float kLargestTextSize = 256.0f;

struct RasterizedText {
    std::vector<std::uint8_t> coverage;  // exactly width × height, rows top first
    float size = 0.0f;                   // px per em drawn at; 0.0 when nothing was laid out
};

// Pure: the same inputs give the same raster. With `vertical`, the text is laid out for the
// box turned a quarter turn and the result turned clockwise (tops of the letters facing right).
// `line_height` is the line advance as a factor of the size; `steady_baseline` places the first
// baseline from reference glyphs, so words with and without descenders share it.
RasterizedText rasterize_text(std::string_view text, std::size_t width, std::size_t height,
                              std::uint8_t align, bool vertical, const TextFont& font,
                              std::optional<float> cap_height, std::optional<float> line_height,
                              std::optional<float> max_size, bool steady_baseline);
std::vector<std::uint8_t> rasterize_text_boxed(std::string_view text, std::size_t width, std::size_t height,
                                               std::uint8_t align, bool vertical, const TextFont& font,
                                               std::optional<float> cap_height);
std::vector<std::uint8_t> rasterize_text_simple(std::string_view text, std::size_t width, std::size_t height,
                                                std::uint8_t align, bool vertical, const TextFont& font);

// The lines of a text: split at "\n", which goes with one "\r" right before it; no empty last
// line after a final "\n"; none for an empty text; a lone "\r" stays in its line.
std::vector<std::string_view> collect_line_breaks(std::string_view text);

// 1 at background pixels (0 in `mask`) that no path of background reaches from the border
// (the insides of o, e, A), 0 elsewhere.
std::vector<std::uint8_t> enclosed_holes(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height);

}  // namespace vantrel::text
