/*
 * Turns caption text into solid blocks in a pixel image. The drawing loop walks the decoded text
 * character by character, asks the lookup for five row masks taken from a constant table, and
 * paints each set bit as a 3 × 3 square. The table is indexed by character code from "(" upward,
 * so its order and length have to match the range check in the lookup.
 */
#include "hud_upscale/caption_font.hpp"

#include <array>

#include "vantrel/formats/text_decode.hpp"

namespace vantrel::tools::hud_upscale {

namespace {

// "(" (40) to "Z" (90); all-zero rows for the codes without a glyph.
constexpr std::array<std::array<std::uint8_t, 5>, 51> kGlyphs = {{
    {2, 4, 4, 4, 2}, {2, 1, 1, 1, 2}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},  // ( ) * + ,
    {0, 0, 7, 0, 0}, {0, 0, 0, 0, 2}, {1, 1, 2, 4, 4},                                     // - . /
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {6, 1, 2, 4, 7}, {6, 1, 2, 1, 6}, {5, 5, 7, 1, 1},  // 0-4
    {7, 4, 6, 1, 6}, {3, 4, 6, 5, 2}, {7, 1, 2, 2, 2}, {2, 5, 2, 5, 2}, {2, 5, 3, 1, 6},  // 5-9
    {0, 2, 0, 2, 0},                                                                      // :
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},  // ; < = > ?
    {0, 0, 0, 0, 0},                                                                      // @
    {2, 5, 7, 5, 5}, {6, 5, 6, 5, 6}, {3, 4, 4, 4, 3}, {6, 5, 5, 5, 6}, {7, 4, 6, 4, 7},  // A-E
    {7, 4, 6, 4, 4}, {3, 4, 5, 5, 3}, {5, 5, 7, 5, 5}, {7, 2, 2, 2, 7}, {1, 1, 1, 5, 2},  // F-J
    {5, 5, 6, 5, 5}, {4, 4, 4, 4, 7}, {5, 7, 7, 5, 5}, {6, 5, 5, 5, 5}, {2, 5, 5, 5, 2},  // K-O
    {6, 5, 6, 4, 4}, {2, 5, 5, 6, 3}, {6, 5, 6, 5, 5}, {3, 4, 2, 1, 6}, {7, 2, 2, 2, 2},  // P-T
    {5, 5, 5, 5, 7}, {5, 5, 5, 5, 2}, {5, 5, 7, 7, 5}, {5, 5, 2, 5, 5}, {5, 5, 2, 2, 2},  // U-Y
    {7, 1, 2, 4, 7},                                                                      // Z
}};

}  // namespace

std::optional<std::array<std::uint8_t, 5>> caption_glyph(char32_t c) {
    // Folding comes before the range check because the lower-case codes lie past "Z" and would be
    // refused.
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (c < U'(' || c > U'Z') return std::nullopt;
    const auto& glyph = kGlyphs[c - U'('];
    // An all-zero row set marks a gap in the table, such as "*", and is reported like a code
    // outside it.
    if (glyph == std::array<std::uint8_t, 5>{}) return std::nullopt;
    return glyph;
}

void draw_caption_text(PixelImage& image, std::int64_t x, std::int64_t y, std::string_view text) {
    // Malformed sequences become U+FFFD first, so every lead byte of the result starts one
    // character; only ASCII ones have glyphs.
    const std::string decoded =
        decode_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).text;
    // Starts one advance to the left because the loop steps before it draws, which puts the first
    // character at x.
    std::int64_t cell = x - kCaptionAdvance;
    for (const char byte : decoded) {
        const auto b = static_cast<unsigned char>(byte);
        if ((b & 0xC0) == 0x80) continue;
        cell += kCaptionAdvance;
        const auto glyph = caption_glyph(b < 0x80 ? char32_t{b} : char32_t{0xFFFD});
        // The step has already been made, so a space or an accented letter still leaves a 12-pixel
        // gap.
        if (!glyph) continue;
        for (std::int64_t r = 0; r < 5; ++r) {
            for (std::int64_t c = 0; c < 3; ++c) {
                // Column 0 tests the bit worth 4: row value 6 lights columns 0 and 1 and leaves 2
                // dark.
                if (((*glyph)[r] >> (2 - c) & 1) == 0) continue;
                for (std::int64_t py = y + 3 * r; py < y + 3 * r + 3; ++py) {
                    for (std::int64_t px = cell + 3 * c; px < cell + 3 * c + 3; ++px) {
                        if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
                        image.pixels[static_cast<std::size_t>(py) * image.width + static_cast<std::size_t>(px)] =
                            kCaptionColour;
                    }
                }
            }
        }
    }
}

}  // namespace vantrel::tools::hud_upscale
