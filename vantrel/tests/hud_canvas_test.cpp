// Golden canvases of the stage HUD: a driving HUD, whose speed readout exists only as palette
// colours under its frame art, and the route strip in the middle of its countdown; composed by
// the reference CPU compositor from a bank of synthetic art and compared by SHA-256. A mismatch
// writes the picture (hud_canvases/) for review.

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
#include "vantrel/hud/hud_draw.hpp"
#include "vantrel/hud/route_strip.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/art_bank.hpp"
#include "canvas_fixture.hpp"

namespace vantrel::hud {
namespace {

using Pixels = std::vector<std::uint8_t>;
// The size counts cells of 16 by 16 pixels, so a default entry is a single cell filled with the
// pattern of its id.
struct ArtSpec {
    std::size_t cols = 1, rows = 1;
    // Palette index of a pixel; none: the pattern of the id.
    std::function<std::uint8_t(std::size_t, std::size_t)> index;
};

// Draws the art of each id and makes a bank of it. The pixel blocks carry no id: their order,
// ascending by id as the map gives it, is all that ties them to their entries, so both loops must
// walk the same map.
std::shared_ptr<sprites::SpriteBank> bank_of(const std::map<std::int16_t, ArtSpec>& art) {
    std::vector<Pixels> pixels;
    for (const auto& [id, spec] : art) {
        const std::size_t w = 16 * spec.cols, h = 16 * spec.rows;
        Pixels p(w * h);
        // The pattern is blocks of 3 by 3 pixels in indices 1 to 200, cut by diagonals of index 0.
        // For id 500 the pixel (1, 0) gets 1 + 6500 % 200 = 101; the next id is shifted by 13, so
        // a digit taken for its neighbour changes the picture.
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x)
                p[y * w + x] = spec.index ? spec.index(x, y)
                                          : (x + y) % 9 == 0 ? 0
                                                             : static_cast<std::uint8_t>(1 + (x / 3 + 5 * (y / 3) + 13 * id) % 200);
        pixels.push_back(std::move(p));
    }
    vantrel::test::ArtSizes sizes;
    for (const auto& [id, spec] : art) sizes[id] = {spec.cols, spec.rows};
    return vantrel::test::bank_from_pixels(sizes, pixels);
}

using vantrel::test::set_palette;

// The golden-canvas check; a mismatch writes the picture into hud_canvases/ for review.
void expect_canvas(const std::string& name, const sprites::SpriteLayer& layer, const sprites::SpriteBank& bank,
                   const std::string& golden) {
    vantrel::test::expect_canvas(name, layer, bank, golden, "hud_canvases");
}

// Fills a sprite table, art for it and slot positions, then draws one frame of a running HUD and
// compares the whole canvas. The hash covers every input that reaches the picture, so a changed
// id, position, seed or pattern here needs a new golden value too.
TEST(HudCanvas, DrivingHud) {
    std::map<std::int16_t, ArtSpec> art;
    HudSprites s;
    // Three digit sets with ids of their own, 500, 700 and 800 onwards, each digit one cell.
    for (std::uint16_t d = 0; d < 10; ++d) {
        s.clock_digits[d] = 500 + d;
        s.time_digits[d] = 700 + d;
        s.panel_digits[d] = 800 + d;
        for (const std::uint16_t id : {s.clock_digits[d], s.time_digits[d], s.panel_digits[d]}) art[static_cast<std::int16_t>(id)] = {};
    }
    // Six entries each: the tens of a clock go no further than 5, and the power sprites are 900 to
    // 905, two cells square.
    for (std::uint16_t d = 0; d < 6; ++d) {
        s.clock_tens[d] = 600 + d;
        s.power_sprites[d] = 900 + d;
        art[static_cast<std::int16_t>(600 + d)] = {};
        art[static_cast<std::int16_t>(900 + d)] = {2, 2, {}};
    }
    for (std::uint16_t d = 0; d < 11; ++d) {
        s.brake_sprites[d] = 950 + d;
        art[static_cast<std::int16_t>(950 + d)] = {2, 2, {}};
    }
    // One mask for each digit from 0 to 9, with a bit for each lit segment: 8 is 0x7F with all
    // seven bits, 1 is 0x06 with two.
    s.segment_masks = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    s.label_sprite = 0x77;
    s.needle_pos = {32, 360};
    s.lamp_pos = {140, 430};
    // The readout frame: three digits of seven segments, each segment a band of its own index.
    art[0x53] = {3, 2, [](std::size_t x, std::size_t y) -> std::uint8_t {
                     // The two left columns of a digit and each fifth row stay index 0, which
                     // keeps the bands apart.
                     if (x % 16 < 2 || y % 5 == 4) return 0;
                     // Seven indices a digit, 219 to 239 for the three. The pixel (20, 12) lies in
                     // the second digit and the third band: 219 + 7 + 2 = 228. The last band has
                     // only rows 30 and 31, as the art is 32 pixels high.
                     return static_cast<std::uint8_t>(219 + 7 * (x / 16) + std::min<std::size_t>(y / 5, 6));
                 }};
    for (const std::int16_t id : {0x206, 0x207, 0x208, 0x77, 88, 89, 90, 92, 94}) art[id] = {2, 1, {}};
    for (const std::int16_t id : {0x40E, 0x54E, 0x54F, 0x4B8}) art[id] = {};
    art[0x54A] = {6, 6, {}};
    art[1300] = {3, 1, {}};
    const auto bank = bank_of(art);

    // Slot positions of the layout.
    const auto row = [](std::uint16_t slot, std::int16_t x, std::int16_t y) { return SlotRecord{slot, x, y, 2, 4}; };
    // Two rows of six slots, 11 to 16 and 18 to 23, set 16 pixels apart, the width of a one-cell
    // digit, so neighbours touch without overlapping.
    for (std::uint16_t k = 0; k < 6; ++k) {
        s.slot_records.push_back(row(11 + k, static_cast<std::int16_t>(60 + 16 * k), 20));
        s.slot_records.push_back(row(18 + k, static_cast<std::int16_t>(60 + 16 * k), 44));
    }
    s.slot_records.push_back(row(10, 20, 20));
    s.slot_records.push_back(row(17, 20, 44));
    for (std::uint16_t k = 0; k < 3; ++k) s.slot_records.push_back(row(24 + k, static_cast<std::int16_t>(300 + 16 * k), 20));
    // Carries on the 16-pixel step of slots 24 to 26, which end at 332.
    s.slot_records.push_back(row(27, 348, 20));
    s.slot_records.push_back(row(28, 260, 20));
    s.slot_records.push_back(row(117, 80, 300));
    s.slot_records.push_back(row(131, 400, 60));
    s.slot_records.push_back(row(132, 450, 60));

    sprites::SpriteLayer layer;
    // A different seed for each palette, so that a sprite drawn with the wrong one shows in the
    // hash.
    for (const auto& [p, seed] : std::initializer_list<std::pair<std::size_t, std::uint32_t>>{{4, 11}, {5, 57}, {6, 93}}) set_palette(layer, p, seed);
    // Works on the records gathered above, so it comes after the last of them is added.
    apply_slot_records(s, layer);

    HudFrame f;
    f.clocks_on = 1;
    // Times count thirtieths of a second since midnight: 9:41:07 is 34867 seconds, or 1046010. The
    // scheduled time, 9:42:00, is 53 seconds later.
    f.clock = 30 * (9 * 3600 + 41 * 60 + 7);
    f.scheduled = 30 * (9 * 3600 + 42 * 60);
    f.stop_flag = 1;
    f.counter_on = 1;
    f.remaining = 47;
    f.remaining2 = 47;
    f.panel_allowed = 1;
    f.panel_on = 1;
    f.dist_i = 318;
    f.tolerance = 5;
    f.speed = 128.6f;
    f.speed_mode = 1;
    f.running = 1;
    f.power = 3;
    f.brake = 0;
    f.plate_a = {1, 1300};
    draw_hud(s, f, layer);
    draw_cab_signal_lamp(s, f, layer);
    set_hud_slot_anchors(layer);
    // Looked at apart from the hash: when the readout frame is not in its slot, this says so,
    // where the hash would only say that something differs.
    EXPECT_EQ(layer.slots[117].tbl, 0x53);
    expect_canvas("driving_hud", layer, *bank, "d02c9f81c84c2baa5e694c5d86ec2b1d467b01f855982a3d2a60eb03a3299178");
}

TEST(HudCanvas, RouteStripMidCountdown) {
    std::map<std::int16_t, ArtSpec> art;
    // 22 cells are 352 pixels, exactly sixteen stops of 22 pixels.
    art[3000] = {22, 3, {}};
    // The board: a band of palette 4 colours 80 to 95, one a stop.
    art[3001] = {22, 4, [](std::size_t x, std::size_t y) -> std::uint8_t {
                     if (y < 8 || y > 56) return static_cast<std::uint8_t>(1 + (x / 8) % 40);
                     // The pixel column 50 belongs to stop 2 and gets index 82; the last column,
                     // 351, gives 80 + 15 = 95.
                     return static_cast<std::uint8_t>(80 + std::min<std::size_t>(x / 22, 15));
                 }};
    // The marks solid, each phase its own colour, so that they stand out on the strip.
    for (std::int16_t m = 911; m <= 922; ++m)
        art[m] = {1, 1, [m](std::size_t x, std::size_t y) -> std::uint8_t {
                      // Colours 230 to 241 for the twelve marks. The id is captured by value
                      // because the function is kept in the map and called after the loop has
                      // ended.
                      return x < 2 || y < 2 ? 0 : static_cast<std::uint8_t>(230 + (m - 911));
                  }};
    const auto bank = bank_of(art);

    RouteStrip strip;
    std::array<std::uint16_t, 32> rec{};
    rec[0] = 3000;
    for (std::size_t n = 1; n < 32; ++n) rec[n] = 3001;
    // Four equal records, so the art is the same whichever of them is used.
    strip.records.assign(4, rec);
    // The same 22-pixel step as the bands of the board, so stop 3 starts at 66, where index 83
    // begins.
    for (std::size_t i = 0; i < 16; ++i) strip.offsets[4][i] = static_cast<std::int32_t>(22 * i);
    for (std::uint32_t k = 0; k < 16; ++k) {
        // Both ramps stay within their bytes: at k = 15 the base colour is 0x4F5E6D and the lit
        // one 0x005AF0, so each stop has a colour of its own in either state.
        strip.base_colours[k] = 0x404040 + 0x010203 * k;
        strip.lit_colours[k] = 0x00F0F0 - 0x000A00 * k;
    }
    strip.origin = {0, 0};
    sprites::SpriteLayer layer;
    set_palette(layer, 4, 11);
    // Written after set_palette, which would otherwise overwrite the stops' entries from 80 on
    // with its seeded colours.
    std::copy(strip.base_colours.begin(), strip.base_colours.end(), layer.palettes[4].colours.begin() + 80);
    const std::vector<bool> stops{true, true, false, true, true, true, true};
    const std::vector<std::uint16_t> rows{10, 11, 12, 13, 14, 15, 16};
    // Seven stops, the third of them switched off in `stops`, with a row number for each; the
    // function gives 2 for stops 0, 3 and 6 and 1 for the others, so both values occur.
    strip.build({stops, [](std::size_t j) -> std::uint8_t { return j % 3 == 0 ? 2 : 1; }, rows, 3, 4}, layer);
    const auto r = strip.countdown(layer, 47, -120);
    // Makes sure that the picture compared next is of a countdown still under way.
    EXPECT_EQ(r.kind, RouteStrip::Countdown::Kind::Running);
    expect_canvas("route_strip_countdown", layer, *bank, "f020d746314259b834181685e723cd27e01db78ee59a128669ece8a29686e683");
}

}  // namespace
}  // namespace vantrel::hud
