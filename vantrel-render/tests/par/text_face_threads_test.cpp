// A font face drawn from several threads at once, each with a FreeType face of its own, gives
// the rasters the calling thread gives. Run under ThreadSanitizer by scripts/test.

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "vantrel/text/font.hpp"

namespace vantrel::text {
namespace {

struct Raster {
    GlyphRaster glyph;
    float advance = 0.0f;
    std::uint32_t index = 0;
};

bool same(const Raster& a, const Raster& b) {
    return a.index == b.index && a.advance == b.advance && a.glyph.advance == b.glyph.advance &&
           a.glyph.width == b.glyph.width && a.glyph.height == b.glyph.height && a.glyph.xmin == b.glyph.xmin &&
           a.glyph.ymin == b.glyph.ymin && a.glyph.coverage == b.glyph.coverage;
}

// Every thread walks the sizes in its own order, so each face is resized between glyphs as the
// others' are not.
std::vector<Raster> draw(const FontFace& face, std::size_t rotate) {
    const float sizes[] = {9.0f, 16.0f, 23.5f, 40.0f, 64.0f};
    const char32_t chars[] = {U'A', U'g', U'\u3042', U'\u8eca', U'?'};
    std::vector<Raster> out(25);
    for (std::size_t k = 0; k < 25; ++k) {
        const std::size_t s = (k + rotate) % 5, c = k / 5;
        Raster& r = out[s * 5 + c];
        r.index = face.glyph_index(chars[c]);
        r.glyph = face.rasterize(r.index, sizes[s]);
        r.advance = face.advance(r.index, sizes[s]);
    }
    return out;
}

TEST(FontFaceThreads, EightThreadsDrawTheRastersOfOne) {
    // Two faces, the first dropped before the second is drawn: a thread's face of a font that
    // is gone is never taken for another's.
    for (int round = 0; round < 2; ++round) {
        auto chain = font_from_bytes(builtin_font_bytes(), "the built-in font");
        ASSERT_TRUE(chain) << to_string(chain.error());
        const FontFace& face = *chain->fonts().front();
        const std::vector<Raster> want = draw(face, 0);
        ASSERT_GT(want[0].glyph.width, 0u);
        std::vector<std::vector<Raster>> got(8);
        {
            std::vector<std::jthread> threads;
            for (std::size_t t = 0; t < 8; ++t)
                threads.emplace_back([&, t] {
                    for (int pass = 0; pass < 3; ++pass) got[t] = draw(face, t + pass);
                });
        }
        for (std::size_t t = 0; t < 8; ++t)
            for (std::size_t k = 0; k < want.size(); ++k) EXPECT_TRUE(same(got[t][k], want[k])) << t << " " << k;
    }
}

}  // namespace
}  // namespace vantrel::text
