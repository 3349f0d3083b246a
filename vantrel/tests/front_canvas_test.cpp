// Golden canvases of the front-end screens: the menu frame on PC and Dreamcast data, the
// Options list, a port settings page and the ranking table after its reveal, composed by the reference CPU compositor from a bank of
// synthetic art and compared by SHA-256. A mismatch writes the picture (front_canvases/) for
// review.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/base/hex.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/formats/sha256.hpp"
#include "vantrel/front/menu.hpp"
#include "vantrel/front/options.hpp"
#include "vantrel/front/port_settings.hpp"
#include "vantrel/front/ranking.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/art_bank.hpp"
#include "canvas_fixture.hpp"
#include "options_fixture.hpp"
#include "vantrel/text/font.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::front {
namespace {

using vantrel::test::expect_canvas;
using vantrel::test::set_palette;
// The map goes from sprite id to art size in tiles, so a test has to list each id whose art should
// appear in its picture.
inline std::shared_ptr<sprites::SpriteBank> bank_of(const vantrel::test::ArtSizes& art) { return vantrel::test::patterned_bank(art); }

// Fills just the origin, the Dreamcast mark, the titles, the subtitles and the guide cells; other
// fields keep their defaults. The id bases 1500, 2000 and 2100 must match the ids the art maps
// below are keyed by.
FrontTables frame_tables(bool dreamcast) {
    FrontTables t;
    t.origin_x = 16;
    t.is_dreamcast = dreamcast;
    for (std::size_t i = 0; i < 11; ++i) {
        t.title_sprites[i] = static_cast<std::uint16_t>(1500 + i);
        t.subtitle_cells[i] = {static_cast<std::int16_t>(2000 + i), static_cast<std::uint8_t>(i % 4), 1, 6, 2};
    }
    // The first rect value is at most 2 and the third is 3, so their largest sum is 5, the width
    // the menu-frame test gives the art of 2100 to 2109.
    for (std::size_t i = 0; i < 10; ++i)
        t.guide_cells[i] = {static_cast<std::int16_t>(2100 + i), static_cast<std::uint8_t>(i % 3), 0, 3, 2};
    return t;
}

TEST(FrontCanvas, MenuFrameOnPcAndDreamcastData) {
    // Of the titles and subtitles only 1508 and 2008 get art: these are the ids frame_tables
    // stores at index 8, the index passed to draw_menu_frame below.
    std::map<std::int16_t, std::pair<std::size_t, std::size_t>> art = {
        {1508, {24, 2}}, {2008, {10, 3}}, {1282, {2, 2}}, {1281, {40, 30}}, {1279, {14, 14}}};
    for (std::int16_t i = 0; i < 10; ++i) art[static_cast<std::int16_t>(2100 + i)] = {5, 2};
    const auto bank = bank_of(art);
    // The two cases differ in guide style as well as in the Dreamcast mark, so a change to either
    // input can move a golden.
    const struct {
        const char* name;
        bool dreamcast;
        std::uint8_t style;
        const char* golden;
    } cases[] = {
        {"menu-frame-pc", false, 1, "4f7484b77423301494681d528c27f40244dfbeaea79974e4c362da3215a8a9db"},
        {"menu-frame-dreamcast", true, 2, "44d2e5f944a3d94807d44bda8b085970d01e10c4dad5f18e89bbbe8ebe1e0430"},
    };
    // Each case gets a new layer and context, so nothing drawn for the PC picture carries over
    // into the Dreamcast one; the bank is shared.
    for (const auto& c : cases) {
        sprites::SpriteLayer layer;
        set_palette(layer, 24, 5);
        set_palette(layer, 4, 77);
        MenuContext context;
        context.guide_style = c.style;
        draw_menu_frame(layer, frame_tables(c.dreamcast), context, 8);
        expect_canvas(c.name, layer, *bank, c.golden);
    }
}

// The art of the frame and of the option cells of test::option_tables (6 × 3 tiles, so that
// every cell's window lies inside its art). The backdrop has no art, so the rows stand out.
std::map<std::int16_t, std::pair<std::size_t, std::size_t>> options_art() {
    std::map<std::int16_t, std::pair<std::size_t, std::size_t>> art = {{1508, {24, 2}}, {2008, {6, 2}}, {1282, {2, 2}}};
    for (std::int16_t i = 0; i < 10; ++i) art[static_cast<std::int16_t>(2100 + i)] = {3, 2};
    // The 39 ids from 600 and from 700 cover k = 0 to 38, matching the count OptionsList passes to
    // option_tables. Raise both together.
    for (std::int16_t k = 0; k < 39; ++k) {
        art[static_cast<std::int16_t>(600 + k)] = {6, 3};
        art[static_cast<std::int16_t>(700 + k)] = {6, 3};
    }
    return art;
}

TEST(FrontCanvas, OptionsList) {
    const auto bank = bank_of(options_art());
    const FrontTables tables = test::option_tables(39);
    // The image starts zeroed, so the three bytes set below are the only saved values that differ
    // from zero in this picture.
    SaveImage save{};
    save[818] = 4;
    save[7] = 0x40;
    save[820] = 2;
    sprites::SpriteLayer layer;
    set_palette(layer, 24, 5);
    set_palette(layer, 4, 77);
    MenuContext context;
    context.option2_available = 1;
    context.option3_available = 1;
    Options options{3};
    SoundCodes sounds;
    // One step with empty input is what puts the list into the layer. The outcome must be stay;
    // otherwise the test stops here instead of comparing a canvas.
    ASSERT_EQ(options.step({}, context, save, tables, layer, sounds), OptionsOutcome::stay());
    expect_canvas("options-list", layer, *bank, "b4b0b26b8c6f396e6af115c6a7fc8e70c9969f624166f39477726df884f8417c");
}

TEST(FrontCanvas, PortSettingsPage) {
    const auto bank = bank_of(options_art());
    auto chain = text::font_from_bytes(text::builtin_font_bytes());
    // The chain is dereferenced on the next line, so a font that fails to load has to end the test
    // here.
    ASSERT_TRUE(chain);
    const auto font = std::make_shared<const text::TextRenderer>(std::make_shared<const text::FontChain>(*chain));
    // Body and fallback share one renderer built from the built-in font, and both are set before
    // the canvas is composed from this bank.
    bank->set_body_font(font);
    bank->set_fallback_font(font);
    sprites::SpriteLayer layer;
    set_palette(layer, 24, 5);
    set_palette(layer, 4, 77);
    const auto colours = text_colour_codes(layer);
    const test::TestStrings strings;
    SettingLocks locks;
    locks.emplace("interpolate", SettingLock::flag("--no-interpolate"));
    Settings settings;
    settings.ui_scale = UiScale::fixed_at(2);
    settings.switches.fullscreen = true;
    MenuContext context;
    context.guide_style = 3;
    PortSettings page;
    // Cursor and scroll are written directly instead of being reached through input, so only
    // drawing is exercised. The cursor is 11 - 6 = 5 past the scroll position.
    page.cursor = 11;
    page.scroll = 6;
    page.draw(colours, strings.strings, locks, settings, context, test::option_tables(), layer);
    expect_canvas("port-settings", layer, *bank, "a75ed7405d7a35b864b9dabac8e0fbdb005a9efb5889a0634658573aec462599");
}

TEST(FrontCanvas, RankingTableAfterItsReveal) {
    RankingTables t;
    // Only 900 and 950 have art below, the title pair of stage 0.
    for (std::size_t s = 0; s < kRankingStages; ++s) {
        t.stage_titles[s] = {static_cast<std::int16_t>(900 + s), static_cast<std::int16_t>(950 + s)};
    }
    // Columns are 48 apart with 32 more before the fifth: column 3 is at 96 + 144 = 240, column 4
    // at 96 + 192 + 32 = 320.
    for (std::size_t c = 0; c < 8; ++c) t.column_x[c] = static_cast<std::int16_t>(96 + 48 * c + (c >= 4 ? 32 : 0));
    for (std::size_t i = 0; i < 10; ++i) t.row_highlights[i] = static_cast<std::int16_t>(1120 + i);
    for (std::size_t i = 0; i < kRankingGlyphs; ++i) t.glyphs[i] = static_cast<std::int16_t>(1200 + i);
    t.pair = {1300, 1301};
    t.table_placements = {{160, 16, 3, 4, 103}, {320, 16, 3, 4, 104}, {96, 56, 3, 4, 108}, {144, 56, 3, 4, 109},
                          {192, 56, 3, 4, 110}, {240, 56, 3, 4, 111}, {288, 56, 3, 4, 112}, {336, 56, 3, 4, 113}};
    std::map<std::int16_t, std::pair<std::size_t, std::size_t>> art = {
        {900, {8, 2}}, {950, {8, 2}}, {1121, {28, 2}}, {1300, {2, 2}}, {1301, {2, 2}}, {712, {1, 2}}, {713, {1, 2}}};
    for (std::int16_t i = 1043; i <= 1048; ++i) art[i] = {3, 2};
    for (std::int16_t i = 0; i < 59; ++i) art[static_cast<std::int16_t>(1200 + i)] = {2, 2};
    const auto bank = bank_of(art);

    // The 16-bit values fall by 800 a row, from 9000 to 1800. The new score 5555 lies between 5800
    // at r = 4 and 5000 at r = 5. The largest of the four leading bytes is 30 + 2 * 9 = 48, below
    // the 59 glyphs that have art.
    RankingTable saved{};
    for (std::size_t r = 0; r < 10; ++r)
        saved[r] = {{static_cast<std::uint8_t>(12 + r), static_cast<std::uint8_t>(20 + r), 11,
                     static_cast<std::uint8_t>(30 + 2 * r)},
                    static_cast<std::uint16_t>(9000 - 800 * r), static_cast<std::uint8_t>(r % 3), 0};
    RankingResult result;
    // Each table holds the same rows, so the saved rows in the picture do not depend on which
    // table the stage selects.
    result.tables.assign(kRankingTableCount, saved);
    result.score = 5555;
    result.mark = 1;
    auto s = RankingScreen::create(t, {}, result);
    ASSERT_TRUE(s);
    SoundCodes sounds;
    s->step({}, sounds);
    // Enters four characters by setting the wheel directly and confirming with a new input each
    // time. The loop that follows steps with empty input until the phase leaves Entry, so the 140
    // ticks start from the table.
    for (std::int32_t g : {40, 41, 42, 43}) {
        s->wheel = g;
        MenuInput press;
        press.confirm = 1;
        s->step(press, sounds);
    }
    while (s->phase == RankingPhase::Entry) s->step({}, sounds);
    // 140 ticks reveal every cell; tick 140 has bit 2 set, so the new row is highlighted.
    for (int i = 0; i < 140; ++i) s->step({}, sounds);
    // Stepping takes no layer, so the state is drawn once, after the last tick. 140 is 128 + 8 +
    // 4; bit 2 stays set through 143 but is clear at 139 and 144, so changing the tick count can
    // lose the highlight.
    sprites::SpriteLayer layer;
    set_palette(layer, 4, 31);
    s->draw(layer);
    expect_canvas("ranking-table", layer, *bank, "3b399ce770bcb4305c6ff02065c91c9cc1f480931d2021461ef0f2fe2b9d5c6e");
}

}  // namespace
}  // namespace vantrel::front
