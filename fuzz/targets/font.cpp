// Font files the user names for text (parsed by FreeType behind FontFace): loading, metrics,
// glyph lookup, rasters and advances at a few sizes. FreeType itself is the system's build;
// what is checked here is our side of it: the wrapper's sizes, boxes and copies, and that no
// outline makes a raster past the largest side (the seeds hold one that would be a gigabyte).
#include <cmath>

#include "vantrel/text/font.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const auto bytes = fuzz::input(data, size);
    auto chain = text::font_from_bytes(bytes);
    if (!chain) {
        fuzz::check(!text::to_string(chain.error()).empty());
        return 0;
    }
    for (const float px : {0.0f, 7.5f, 24.0f, 64.0f}) {
        (void)chain->line_metrics(px);
        for (const char32_t ch : {U'H', U'p', U' ', char32_t{0x56FD}, char32_t{0x10FFFF}}) {
            const text::GlyphRaster g = chain->rasterize_glyph(ch, px);
            fuzz::check(g.coverage.size() == std::size_t{g.width} * g.height);
            fuzz::check(g.width <= text::kLargestGlyphSide && g.height <= text::kLargestGlyphSide);
            fuzz::check(std::isfinite(chain->char_advance(ch, px)));
        }
    }
    (void)text::cap_height_ratio(*chain);
    for (const std::string& line : chain->refused_glyphs()) fuzz::check(line.starts_with("the font: glyph "));
    return 0;
}
