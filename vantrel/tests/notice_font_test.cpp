#include <gtest/gtest.h>

#include <algorithm>

#include "vantrel/storage/marks/notice_font.hpp"

namespace vantrel {
namespace {

// The notice through the built-in font: ink inside the text area only, on the background
// elsewhere, and the width from the font's advances.
TEST(NoticeFont, DrawsWithTheBuiltInFont) {
    const auto chain = text::font_from_bytes(text::builtin_font_bytes());
    ASSERT_TRUE(chain);
    const auto img = build_notice("Mark 1 saved", 300, notice_font(*chain));
    ASSERT_EQ(img.height, 18u);
    float sum = 0;
    for (const char ch : std::string_view("Mark 1 saved")) sum += chain->char_advance(static_cast<char32_t>(ch), 9.6f);
    EXPECT_GE(img.width, 18 + 2 + static_cast<std::uint32_t>(sum));
    bool ink = false;
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const auto* p = &img.rgba[(y * img.width + x) * 4];
            const bool background = p[0] == 16 && p[1] == 16 && p[2] == 19 && p[3] == 204;
            const bool inside = x >= 9 && x < img.width - 9 && y >= 3 && y < 15;
            if (!background) {
                ink = true;
                EXPECT_TRUE(inside) << x << "," << y;
            }
        }
    EXPECT_TRUE(ink);
}

}  // namespace
}  // namespace vantrel
