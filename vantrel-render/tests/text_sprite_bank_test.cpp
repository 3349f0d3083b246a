/*
 * Checks which font a sprite bank measures text with as its body and display fonts are set and
 * removed. The bank's answers are compared with those of the renderer given to it, and a bank
 * without a usable font answers nullopt.
 */
#include <gtest/gtest.h>

#include <memory>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/text/font.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::sprites {
namespace {

TEST(SpriteBankText, MeasuresWithTheBodyFontUnlessADisplayFontIsAsked) {
    const auto& chain = text::builtin_chain();
    ASSERT_TRUE(chain.has_value()) << chain.error();
    const auto body = std::make_shared<const text::TextRenderer>(std::make_shared<text::FontChain>(*chain));
    std::vector<CgTile> tiles(1);
    // One default tile is enough for a bank to load, since the text measured here comes from the
    // fonts.
    const auto bytes = write_cg_rom(tiles, std::nullopt);
    SpriteBank bank = SpriteBank::load(*CgArt::parse(bytes), {});
    EXPECT_EQ(bank.text_width("Go", 20.0f), std::nullopt);
    EXPECT_EQ(bank.text_extent("Go", 20.0f, true), std::nullopt);

    bank.set_body_font(body);
    const auto bounds = body->vertical_bounds("Hp", 20.0f);
    const TextExtent want{body->text_width("Hp", 20.0f), bounds.top, bounds.bottom};
    EXPECT_EQ(bank.text_extent("Hp", 20.0f, true), want);  // no display font: the body font
    EXPECT_EQ(bank.text_extent("Hp", 20.0f, false), want);
    EXPECT_EQ(bank.text_width("Hp", 20.0f), want.width);

    // A display font measured at another scale tells the two apart.
    bank.set_display_font(body);
    EXPECT_EQ(bank.text_extent("Hp", 10.0f, true)->width, body->text_width("Hp", 10.0f));
    // Both slots hold the same renderer, so removing the body font shows which slot is read. The
    // fallback runs one way: display requests may use the body font, but body requests do not use
    // the display font.
    bank.set_body_font(nullptr);
    EXPECT_EQ(bank.text_extent("Hp", 20.0f, false), std::nullopt);
    EXPECT_EQ(bank.text_extent("Hp", 20.0f, true), want);
}

}  // namespace
}  // namespace vantrel::sprites
