#pragma once
// Texture ROMs (`tex.rom`, `texRC.rom`, `texR<n>.rom`, `texTR<n>.rom`): texture rectangles and
// RGB565 texture pages of the 3D models.
//
// File (little-endian): u16 rectangle count R, u16 page count P, R rectangles of 8 bytes, then
// P pages (u16 width, u16 height, width × height u16 texels row by row); nothing after them.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"

namespace vantrel {

// A window of one page. The edges and sizes are in 1/256 of the page's width and height.
struct TexRect {
    std::uint16_t rect_id = 0;  // the number parts refer to the rectangle by
    std::uint16_t page = 0;     // below the page count
    std::uint8_t u = 0;
    std::uint8_t v = 0;
    std::uint8_t w_minus_1 = 0;
    std::uint8_t h_minus_1 = 0;
    bool operator==(const TexRect&) const = default;
};

struct TexPage {
    std::vector<std::uint16_t> texels;  // RGB565, 0 transparent, row by row
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool operator==(const TexPage&) const = default;
};

struct TexRom {
    std::vector<TexRect> rects;
    std::vector<TexPage> pages;

    static std::expected<TexRom, FormatError> parse(std::span<const std::uint8_t> bytes);
};

// R, G, B, A per texel in texel order: 5 and 6-bit fields widened by repeating their top bits,
// texel 0 transparent black.
std::vector<std::uint8_t> expand_texels(const TexPage& page);
// The same texels with the rows in reverse order, the last stored row first: the picture the
// texture export writes. Rows are `width` texels (a width of 0 counts as 1).
std::vector<std::uint8_t> tex_page_image(const TexPage& page);

}  // namespace vantrel
