// Golden canvases of the title and the attract mode, composed by the reference CPU compositor
// from synthetic art and compared by SHA-256: the PC title with the composed movie item
// numbered 5, the Dreamcast title with the composed quit and calibration cells, and the logo
// mid-slide. A mismatch writes the picture (title_canvases/) for review.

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
#include "vantrel/front/attract.hpp"
#include "vantrel/front/port_cells.hpp"
#include "vantrel/front/title.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/art_bank.hpp"
#include "canvas_fixture.hpp"

namespace vantrel::front {
namespace {

constexpr std::int16_t kTitleSheet = 1299, kCursorFrame = 1284;

// Art of cols × rows tiles for each sprite: a pattern of its own id with transparent holes;
// in the title sheet each six-row cell carries a number box of its own shade.
std::shared_ptr<sprites::SpriteBank> title_canvas_bank_of(const std::map<std::int16_t, std::pair<std::size_t, std::size_t>>& art) {
    std::vector<std::vector<std::uint8_t>> pixels;
    for (const auto& [id, size] : art) {
        const std::size_t w = 16 * size.first, h = 16 * size.second;
        std::vector<std::uint8_t> p(w * h);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const bool box = id == kTitleSheet && x >= 3 && x <= 55 && y % 96 >= 2 && y % 96 < 94;
                // The cursor frame is a hollow frame, so that the selected item shows.
                const bool hollow = id == kCursorFrame && x >= 4 && x + 4 < w && y >= 4 && y + 4 < h;
                p[y * w + x] = box ? static_cast<std::uint8_t>(200 + y / 96)
                               : (x + y) % 11 == 0 || hollow
                                   ? 0
                                   : static_cast<std::uint8_t>(1 + (x / 4 + 3 * (y / 4) + 7 * id) % 180);
            }
        pixels.push_back(std::move(p));
    }
    return vantrel::test::bank_from_pixels(art, pixels);
}

using vantrel::test::set_palette;

// The golden-canvas check; a mismatch writes the picture into title_canvases/ for review.
void title_canvas_expect_canvas(const std::string& name, const sprites::SpriteLayer& layer, const sprites::SpriteBank& bank,
                   const std::string& golden) {
    vantrel::test::expect_canvas(name, layer, bank, golden, "title_canvases");
}

FrontTables title_tables(bool dreamcast) {
    FrontTables t;
    t.origin_x = 64;
    t.is_dreamcast = dreamcast;
    t.title_sprites[0] = 1500;
    t.subtitle_cells[0] = {2000, 0, 1, 6, 2};
    for (std::size_t i = 0; i < 10; ++i)
        t.guide_cells[i] = {static_cast<std::int16_t>(2100 + i), static_cast<std::uint8_t>(i % 3), 0, 3, 2};
    for (std::size_t i = 0; i < 5; ++i) t.title_labels[i] = {kTitleSheet, 0, static_cast<std::uint8_t>(6 * i), 32, 6};
    return t;
}

std::map<std::int16_t, std::pair<std::size_t, std::size_t>> title_art(std::size_t sheet_rows) {
    std::map<std::int16_t, std::pair<std::size_t, std::size_t>> art = {
        {1500, {24, 2}},  {2000, {10, 3}}, {1282, {2, 2}},  {1281, {40, 30}}, {1279, {14, 14}},
        {1284, {34, 7}}, {1285, {3, 2}},  {1286, {3, 2}}, {kTitleSheet, {32, sheet_rows}}};
    for (std::int16_t i = 0; i < 10; ++i) art[static_cast<std::int16_t>(2100 + i)] = {5, 2};
    return art;
}

// Settles the title on `selected` and draws one tick.
sprites::SpriteLayer title_layer(const FrontTables& tables, const MenuContext& context, std::int32_t selected) {
    sprites::SpriteLayer layer;
    set_palette(layer, 24, 5);
    TitleState state(selected, 64);
    SoundCodes sounds;
    Title::step(state, {}, context, tables, layer, sounds);
    return layer;
}

TEST(TitleCanvas, PcTitleWithTheMovieItemNumberedFive) {
    auto bank = title_canvas_bank_of(title_art(36));
    FrontTables tables = title_tables(false);
    add_port_cells(*bank, tables);
    ASSERT_EQ(bank->entries()[kTitleSheet].rows, 42);
    MenuContext context;
    context.movie_in_menu = 1;
    const auto items = Title::items(context, tables);
    ASSERT_EQ(items.size(), 5u);
    ASSERT_EQ(items[4].rect[1], 36);
    title_canvas_expect_canvas("title-pc-movie-five", title_layer(tables, context, 4), *bank,
                  "f6e35ac4dce84d93075a14dc43d522871432add337a593946550ee09a3aa1134");
}

TEST(TitleCanvas, DreamcastTitleWithTheComposedCells) {
    auto bank = title_canvas_bank_of(title_art(30));
    FrontTables tables = title_tables(true);
    add_port_cells(*bank, tables);
    ASSERT_TRUE(tables.port_title_cells);
    MenuContext context;
    context.movie_in_menu = 1;
    context.control_mode = 6;
    context.guide_style = 2;
    ASSERT_EQ(Title::items(context, tables).size(), 6u);
    title_canvas_expect_canvas("title-dreamcast-port-cells", title_layer(tables, context, 5), *bank,
                  "5369b50fc9cfc90de224f2ee432bcde52fc7ac6d73c23872fc3aaf440537e3c9");
}

TEST(TitleCanvas, AttractLogoMidSlide) {
    auto bank = title_canvas_bank_of({{1075, {8, 4}}, {1078, {8, 4}}, {352, {12, 6}}});
    AttractArt art;
    art.script = {attract_handler::logo, attract_handler::photo, attract_handler::title};
    art.logo = {0x00010080, 0xFFFFFFD9, 300, 110, 641};
    Attract a;
    sprites::SpriteLayer layer;
    set_palette(layer, 4, 31);
    set_palette(layer, 11, 90);
    SoundCodes sounds;
    // Tick 60 of the slide in: the pieces at 341 and 469, the plate at 597.
    for (int t = 0; t <= 60; ++t) Attract::step(a, art, {}, false, 1, layer, sounds);
    ASSERT_EQ(layer.slots[17].x, 341);
    title_canvas_expect_canvas("attract-logo-mid-slide", layer, *bank,
                  "8a99721d6c5bc5c87a80727eb065da8f9bafb9f3da44c8993864535d858d75b8");
}

}  // namespace
}  // namespace vantrel::front
