#pragma once
// The sheets' built-in caption font: 3 × 5 glyphs for "(" to "Z" (lower-case letters as
// capitals), each lit cell 3 × 3 pixels, 12 pixels a character.

#include <cstdint>
#include <optional>
#include <string_view>

#include "hud_upscale/sprite_methods.hpp"

namespace vantrel::tools::hud_upscale {

inline constexpr std::uint32_t kCaptionColour = 0xFFE8E8E8;  // 232, 232, 232, opaque
inline constexpr std::int64_t kCaptionAdvance = 12;

// The five rows of a character's glyph, bit 4 the left column; none for a character that
// draws nothing.
std::optional<std::array<std::uint8_t, 5>> caption_glyph(char32_t c);

// Draws `text` (UTF-8) with its top left at (x, y), without blending; pixels past the
// picture's edges are skipped.
void draw_caption_text(PixelImage& image, std::int64_t x, std::int64_t y, std::string_view text);

}  // namespace vantrel::tools::hud_upscale
