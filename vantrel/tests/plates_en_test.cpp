/*
 * Checks how station plates with English names are derived from indexed sprite art, drawn as
 * widgets and hooked into the HUD's sprite tables. The build tests make a PlatesEn from a small
 * synthetic bank, while the drawing tests fill one by hand, so they do not depend on the build.
 * Drawing reads palette 9 of the layer, writes a recoloured copy to palette 127 and adds widgets
 * that refer to that copy. The last group goes through StationPlates::build, which installs the
 * drawing as a callback and measures the sign layout once there are plates.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sprite_art.hpp"
#include "vantrel/hud/hud_draw.hpp"
#include "vantrel/hud/plates_en/plates_en.hpp"
#include "vantrel/hud/station_plates.hpp"

namespace vantrel::plates_en {
namespace {

using sprites::WidgetKind;
using vantrel::test::Art;

// Higher counts come first and equal counts go to the lower index: 9 with 7 pixels, then 2 before
// 5 with 3 each. Index 0 is dropped despite its 100 pixels, and colours without pixels do not
// appear.
TEST(RankColours, ByCountThenLowerIndex) {
    std::array<std::uint64_t, 256> h{};
    h[0] = 100;  // transparent: never a colour
    h[5] = 3;
    h[2] = 3;
    h[9] = 7;
    h[255] = 1;
    EXPECT_EQ(rank_colours(h), (std::vector<std::uint8_t>{9, 2, 5, 255}));
    EXPECT_TRUE(rank_colours({}).empty());
}

// Plate arts 10 and 11 (lettering in colour 7, one pixel of 8), name arts 20 and 21 (colours 3
// and 4), by station-name id 0 and 1.
struct PlateBank {
    // 32 entries, so sprite numbers such as 0x7F00 in the cases below find no art.
    sprites::SpriteBank bank = vantrel::test::empty_bank(32);
    std::vector<std::int16_t> name_sprites{20, 21};
    std::vector<std::uint16_t> plate_arts{10, 11};
    std::vector<std::vector<std::uint16_t>> stage_lists{{0, 1}};
    std::map<std::uint16_t, std::string> names{{0, "Tokyo"}};

    PlateBank() {
        // Box ends are exclusive: columns 2 to 19 are inked, which gives the plate its left edge 2
        // and width 18, and rows 3 to 9.
        vantrel::test::put_art(bank, 10, Art{32, 16}.box(2, 3, 20, 10, 7));
        vantrel::test::put_art(bank, 11, Art{32, 16}.box(4, 5, 12, 13, 7).box(5, 6, 6, 7, 8));
        name_art(20, 3, 4);
        name_art(21, 3, 4);
    }
    // Colour a gets 40 pixels and b gets 10, so a ranks first and b second; passing the same index
    // twice makes a single-colour name.
    void name_art(std::size_t id, std::uint8_t a, std::uint8_t b) {
        vantrel::test::put_art(bank, id, Art{16, 16}.box(0, 0, 10, 4, a).box(0, 4, 10, 5, b));
    }
    // One plate using every index from `first` to 255.
    void spectrum(std::uint8_t first) {
        Art a{16, 16};
        // The counter is wider than a byte because a byte could not reach 256 and the loop would
        // not end. Subtracting `first` packs the indices from pixel 0, one pixel each.
        for (std::size_t i = first; i < 256; ++i) a.pixels[i - first] = static_cast<std::uint8_t>(i);
        vantrel::test::put_art(bank, 10, a);
    }
    std::optional<PlatesEn> build() const {
        return PlatesEn::build(bank, {name_sprites, plate_arts, stage_lists}, 9, names);
    }
};

TEST(PlatesEnBuild, ColoursAndPlatesFromTheArt) {
    // The temporary PlateBank is gone after this statement, so the checks below need a result that
    // borrows nothing from it.
    const auto p = PlateBank().build();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->plates, (std::map<std::uint16_t, PlateEn>{{20, {"Tokyo", 2, 18, 10}}, {21, {std::nullopt, 4, 8, 11}}}));
    // The ink rows are shared by the plates: art 10 covers rows 3 to 9 and art 11 rows 5 to 12, so
    // together they start at 3 and are 10 high.
    EXPECT_EQ(p->ink_top, 3);
    EXPECT_EQ(p->ink_height, 10);
    EXPECT_EQ(p->palette, 9);
    EXPECT_EQ(p->first, 3);
    EXPECT_EQ(p->second, 4);
    EXPECT_EQ(p->plate_colour, 7);
    EXPECT_EQ(p->spare, 255);
}

// Name art that is missing falls back to colours 1 and 10, but names of one colour give no plates.
// In the third case the plates hold 126 pixels of 3 and 63 of 7; 3 is already first, so 7 wins.
// The spare is the highest index not in use: with 5 to 255 on a plate and 3 and 4 in the names,
// that is 2. Index 0 is not an option, so the last case has none left.
TEST(PlatesEnBuild, ColourRules) {
    struct Case {
        const char* name;
        void (*setup)(PlateBank&);
        std::optional<std::array<std::uint8_t, 4>> colours;  // first, second, plate colour, spare
    };
    const Case cases[] = {
        {"name sprites without art", [](PlateBank& b) { b.name_sprites = {0x7F00, 0x7F01}; },
         std::array<std::uint8_t, 4>{1, 10, 7, 255}},
        {"single-colour names", [](PlateBank& b) { b.name_art(20, 3, 3), b.name_art(21, 3, 3); }, std::nullopt},
        {"the plates' colour skips first",
         [](PlateBank& b) { vantrel::test::put_art(b.bank, 10, Art{32, 16}.box(2, 3, 20, 10, 3)); },
         std::array<std::uint8_t, 4>{3, 4, 7, 255}},
        {"plates only in first",
         [](PlateBank& b) {
             vantrel::test::put_art(b.bank, 10, Art{32, 16}.box(2, 3, 20, 10, 3));
             vantrel::test::put_art(b.bank, 11, Art{32, 16}.box(2, 3, 20, 10, 3));
         },
         std::nullopt},
        {"spare below the used indices", [](PlateBank& b) { b.spectrum(5); }, std::array<std::uint8_t, 4>{3, 4, 7, 2}},
        {"spare 1 when 2 to 255 are taken", [](PlateBank& b) { b.spectrum(2); }, std::array<std::uint8_t, 4>{3, 4, 7, 1}},
        {"no spare when 1 is first",
         [](PlateBank& b) {
             b.spectrum(2);
             b.name_sprites = {0x7F00, 0x7F01};
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        PlateBank b;
        c.setup(b);
        const auto p = b.build();
        // Compared before anything is dereferenced, since the expected colours are empty in the
        // cases that must give no plates.
        ASSERT_EQ(p.has_value(), c.colours.has_value()) << c.name;
        if (!p) continue;
        EXPECT_EQ((std::array<std::uint8_t, 4>{p->first, p->second, p->plate_colour, p->spare}), *c.colours) << c.name;
    }
}

TEST(PlatesEnBuild, SkippedStations) {
    // 1 is not in the stage, 2 repeats name sprite 20, 3 has no name sprite, 4 no plate art, 5 a
    // blank plate, 6 is past the plate list: only station 0 gives a plate, and only its art counts.
    PlateBank b;
    vantrel::test::put_art(b.bank, 13, Art{16, 16});
    b.name_sprites = {20, 21, 20, -1, 22, 24, 23};
    b.plate_arts = {10, 11, 11, 10, 12, 13};
    b.stage_lists = {{0, 2, 3}, {4, 5, 6}};
    // The name for id 2 would show in the result if the repeated name sprite 20 replaced the entry
    // made for station 0.
    b.names = {{0, "Tokyo"}, {2, "Kanda"}};
    const auto p = b.build();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->plates, (std::map<std::uint16_t, PlateEn>{{20, {"Tokyo", 2, 18, 10}}}));
    EXPECT_EQ(p->ink_top, 3);
    // Art 10 alone covers rows 3 to 9; counting the skipped art 11 would stretch the height to 10.
    EXPECT_EQ(p->ink_height, 7);
    EXPECT_EQ(p->plate_colour, 7);
}

// The limit matches the drawing: kanji are drawn at half size in a box 94 wide, so 188 just fits
// and 189 does not. The pairs come out in order of name sprite, whatever the width.
TEST(ClippedPlates, KanjiWiderThan188) {
    PlatesEn p;
    p.plates = {{30, {std::nullopt, 0, 190, 1}}, {12, {std::nullopt, 0, 189, 1}}, {20, {std::nullopt, 0, 188, 1}}};
    EXPECT_EQ(clipped_plates(p), (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{12, 189}, {30, 190}}));
}

// Spare 250 differs from the other colours, so a test can pick out the inner boxes by it.
PlatesEn drawn_plates() {
    PlatesEn p;
    p.plates = {{20, {"Tokyo", 2, 18, 10}}, {21, {std::nullopt, 4, 8, 11}}};
    p.ink_top = 3;
    p.ink_height = 10;
    p.palette = 9;
    p.first = 3;
    p.second = 4;
    p.plate_colour = 7;
    p.spare = 250;
    return p;
}

// The entries all differ, so a copy from the wrong index shows up. Palette 9 must be marked as set
// or nothing is drawn.
sprites::SpriteLayer plate_layer() {
    sprites::SpriteLayer layer;
    layer.palettes[9].set = 1;
    for (std::size_t i = 0; i < 256; ++i) layer.palettes[9].colours[i] = static_cast<std::uint32_t>(0x10000 + i);
    return layer;
}

TEST(PlatesEnDraw, Palette127IsRewrittenOnEveryCall) {
    const PlatesEn p = drawn_plates();
    sprites::SpriteLayer layer = plate_layer();
    // Reads the layer when called, so it follows later changes to palette 9. The plate colour 7
    // takes the entry of the second colour 4, the spare entry becomes 0x303030 and the rest are
    // copied.
    const auto expected = [&] {
        sprites::Palette q = layer.palettes[9];
        q.colours[7] = layer.palettes[9].colours[4];
        q.colours[250] = 0x303030;
        return q.colours;
    };
    p.draw(layer, 2, 1, 20, 1, 21, 0, 1.0f);
    EXPECT_EQ(layer.palettes[127].set, 1u);
    EXPECT_EQ(layer.palettes[127].colours, expected());
    // Changes the source and spoils the copy, so the second draw passes only if it rebuilds
    // palette 127 in full.
    layer.palettes[9].colours[4] = 0xABCDEF;
    layer.palettes[127].colours[1] = 0;
    p.draw(layer, 2, 1, 20, 1, 21, 0, 1.0f);
    EXPECT_EQ(layer.palettes[127].colours, expected());

    // The plates' palette unset: nothing at all.
    sprites::SpriteLayer unset;
    unset.palettes[127].colours[7] = 0x123456;
    p.draw(unset, 2, 1, 20, 1, 21, 0, 1.0f);
    EXPECT_TRUE(unset.widgets.empty());
    EXPECT_EQ(unset.palettes[127].colours[7], 0x123456u);
    EXPECT_EQ(unset.palettes[127].set, 0u);
}

// The extra width e is held between 0 and 56 and added to 98 before scaling, while the right edge
// stays at 588. With e = 30 the frame is 128 wide from x 460 and the triangle is centred on 524;
// with e = 28 at half scale it is 63 wide from 525. The top offset 7 is not scaled.
TEST(PlatesEnDraw, FrameAndTriangleGrowToTheLeft) {
    struct Case {
        std::int32_t e;
        float s, g;
    };
    const Case cases[] = {{0, 1.0f, 0}, {-5, 1.0f, 0}, {30, 1.0f, 30}, {56, 1.0f, 56}, {80, 1.0f, 56}, {28, 0.5f, 28}};
    for (const Case& c : cases) {
        PlatesEn p = drawn_plates();
        p.plates.clear();  // frame and triangle only
        sprites::SpriteLayer layer = plate_layer();
        p.draw(layer, 2, 1, 20, 0, 0, c.e, c.s);
        ASSERT_EQ(layer.widgets.size(), 2u) << c.e;
        const auto& frame = layer.widgets[0];
        const float w = (98.0f + c.g) * c.s;
        EXPECT_FLOAT_EQ(frame.box[2], w) << c.e;
        EXPECT_FLOAT_EQ(frame.box[0] + frame.box[2], 588.0f) << c.e;
        EXPECT_EQ(frame.box[1], 7.0f);
        EXPECT_FLOAT_EQ(frame.box[3], 100.0f * c.s);
        const auto& fill = std::get<WidgetKind::Fill>(frame.kind.value);
        EXPECT_EQ(fill.palette, 127);
        EXPECT_EQ(fill.colour, 3);
        const auto& tri = layer.widgets[1];
        EXPECT_FLOAT_EQ(tri.box[0] + tri.box[2] / 2, 588.0f - w / 2) << c.e;
        EXPECT_FLOAT_EQ(tri.box[1], 46.0f * c.s + 7.0f);
        EXPECT_FLOAT_EQ(tri.box[2], 11.0f * c.s);
        EXPECT_FLOAT_EQ(tri.box[3], 9.0f * c.s);
        EXPECT_EQ(std::get<WidgetKind::Marker>(tri.kind.value).colour, 4);
        EXPECT_EQ(frame.layer, 2);
    }
}

// The two states are not read alike: 3 shows the upper box but not the lower one. At scale 1 the
// tops are 3 + 7 = 10 and 55 + 7 = 62. With neither box shown even the frame is left out.
TEST(PlatesEnDraw, WhichBoxesShow) {
    struct Case {
        std::uint8_t upper, lower;
        std::vector<float> boxes;  // the tops of the boxes drawn
    };
    const Case cases[] = {
        {1, 1, {10, 62}}, {3, 1, {10, 62}}, {2, 1, {62}}, {1, 3, {10}}, {1, 0, {10}}, {0, 1, {62}}, {0, 0, {}},
    };
    for (const Case& c : cases) {
        sprites::SpriteLayer layer = plate_layer();
        drawn_plates().draw(layer, 2, c.upper, 20, c.lower, 21, 0, 1.0f);
        std::vector<float> boxes;
        for (const auto& w : layer.widgets)
            if (const auto* f = std::get_if<WidgetKind::Fill>(&w.kind.value); f && f->colour == 250)
                boxes.push_back(w.box[1]);
        EXPECT_EQ(boxes, c.boxes) << int{c.upper} << " " << int{c.lower};
        if (c.boxes.empty()) {
            EXPECT_TRUE(layer.widgets.empty());
        }
    }
    // A name sprite without a plate: only the frame and triangle.
    sprites::SpriteLayer layer = plate_layer();
    drawn_plates().draw(layer, 2, 1, 99, 1, 98, 0, 1.0f);
    EXPECT_EQ(layer.widgets.size(), 2u);
}

TEST(PlatesEnDraw, KanjiAndEnglishInTheirBox) {
    struct Case {
        std::int32_t e;
        float s;
    };
    for (const Case& c : {Case{0, 1.0f}, Case{56, 1.0f}, Case{28, 0.75f}}) {
        sprites::SpriteLayer layer = plate_layer();
        drawn_plates().draw(layer, 2, 1, 20, 1, 21, c.e, c.s);
        // frame, triangle; upper: box, kanji, English; lower: box, kanji.
        ASSERT_EQ(layer.widgets.size(), 7u);
        // v goes from 0 to 2 as the growth goes from 0 to 56, so the English text grows from size
        // 5 to 7 and its line from 10 to 12, before scaling.
        const float g = static_cast<float>(std::min(c.e, 56)), s = c.s, v = 2 * g / 56;
        const float kanji_h = 10 * 0.5f * s;
        const auto& box = layer.widgets[2];
        EXPECT_FLOAT_EQ(box.box[0], 588 - (96 + g) * s);
        EXPECT_FLOAT_EQ(box.box[2], (94 + g) * s);
        EXPECT_FLOAT_EQ(box.box[3], 42 * s);
        // Kanji, a gap of 2 and the English line are centred as one stack in the 42-high box.
        // Without growth at scale 1 the stack is 5 + 2 + 10 = 17, so the kanji starts at 10 + 12.5
        // = 22.5 and the English at 29.5.
        const float y = 3 * s + 7 + (42 * s - (2 * s + (10 + v) * s + kanji_h)) / 2;
        const auto& kanji = layer.widgets[3];
        EXPECT_FLOAT_EQ(kanji.box[1], y);
        EXPECT_FLOAT_EQ(kanji.box[3], kanji_h);
        const auto& sprite = std::get<WidgetKind::Sprite>(kanji.kind.value);
        EXPECT_EQ(sprite.palette, 127);
        EXPECT_EQ(sprite.tbl, 10);
        EXPECT_FLOAT_EQ(sprite.scale, 0.5f * s);
        // Left and width belong to this plate, but top and height are the shared ink rows; art 10
        // has ink in just 7 of those 10 rows.
        EXPECT_EQ(sprite.source, (std::array<std::uint16_t, 4>{2, 3, 18, 10}));
        const auto& english = layer.widgets[4];
        EXPECT_FLOAT_EQ(english.box[0], 588 - (94 + g) * s);
        EXPECT_FLOAT_EQ(english.box[1], y + kanji_h + 2 * s);
        EXPECT_FLOAT_EQ(english.box[2], (90 + g) * s);
        EXPECT_FLOAT_EQ(english.box[3], (10 + v) * s);
        const auto& text = std::get<WidgetKind::Text>(english.kind.value);
        EXPECT_EQ(text.text, "Tokyo");
        EXPECT_FLOAT_EQ(*text.style.size, (5 + v) * s);
        EXPECT_EQ(text.style.palette, 127);
        EXPECT_EQ(text.style.colour, 4);
        // Without English the kanji sits in the middle of its box.
        const auto& lower = layer.widgets[6];
        EXPECT_EQ(std::get<WidgetKind::Sprite>(lower.kind.value).tbl, 11);
        EXPECT_FLOAT_EQ(lower.box[1] + kanji_h / 2, 55 * s + 7 + 21 * s);
    }
}

// The rows follow one rule: room = a + b - c - 4, with a negative a taken as 0. If room is not
// negative the scale is 1 and the growth is the smallest of a, room and 56, floored: 60 + 380.5 -
// 400 - 4 = 36.5 gives 36. Otherwise the scale is (188 + room) / 188, not below 0: 0 + 400 - 500 -
// 4 = -104 gives 84 / 188.
TEST(PlateFit, FreeWidthAndBoundsOverBothBranches) {
    struct Case {
        const char* name;
        double a, b, c;
        hud::PlateFit fit;
    };
    const Case cases[] = {
        {"room: the free width, floored", 30.7, 500, 400, {1.0f, 30}},
        {"room: at most 56", 90, 500, 400, {1.0f, 56}},
        {"room: a negative free width counts as 0", -10, 500, 400, {1.0f, 0}},
        {"room: the room itself, floored", 60, 380.5, 400, {1.0f, 36}},
        {"exactly no room", 0, 404, 400, {1.0f, 0}},
        {"no room: squeezed", 0, 400, 500, {static_cast<float>(84.0 / 188.0), 0}},
        {"no room, the free width helps", 20, 400, 500, {static_cast<float>(104.0 / 188.0), 0}},
        {"no room at all: squeezed to 0", 0, 400, 600, {0.0f, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(hud::plate_fit(c.a, c.b, c.c), c.fit) << c.name;
}

}  // namespace
}  // namespace vantrel::plates_en

namespace vantrel::hud {
namespace {

using vantrel::test::Art;

// The end is exclusive, so ink in column 0 alone gives 0 and 1, which must stay distinct from no
// ink. Sprite 3 has two patches in different rows, and the range spans the gap between them.
TEST(InkColumns, FirstAndEndOfTheInkedColumns) {
    sprites::SpriteBank bank = vantrel::test::empty_bank(8);
    vantrel::test::put_art(bank, 1, Art{32, 16}.box(0, 5, 1, 6, 3));
    vantrel::test::put_art(bank, 2, Art{32, 16});
    vantrel::test::put_art(bank, 3, Art{32, 32}.box(4, 0, 9, 1, 2).box(20, 31, 27, 32, 5));
    EXPECT_EQ(ink_columns(bank, 1), (std::pair<std::size_t, std::size_t>{0, 1}));
    EXPECT_FALSE(ink_columns(bank, 2));   // blank
    EXPECT_FALSE(ink_columns(bank, 40));  // no art
    EXPECT_EQ(ink_columns(bank, 3), (std::pair<std::size_t, std::size_t>{4, 27}));
}

// The HUD's plate tables for station-name ids 0 and 1 (plate sprites 20 and 21, name arts 10
// and 11), the sign codes 12 (inked from column 3), 13 (blank) and 14 (no art), and the
// seconds units.
struct PlateSetup {
    sprites::SpriteBank bank = vantrel::test::empty_bank(0x410);
    HudSprites sprites;
    std::map<std::uint16_t, std::string> names{{0, "Tokyo"}};

    PlateSetup() {
        // Ids without a plate hold -1 and unused sign records 0xFFFF, so the entries filled in
        // below are the ones that count. Code 12 is entered twice on purpose; the layout must hold
        // it once.
        sprites.plate_sprites.fill(-1);
        sprites.plate_sprites[0] = 20;
        sprites.plate_sprites[1] = 21;
        sprites.stations.resize(2);
        sprites.stations[0].caption_name = 10;
        sprites.stations[1].caption_name = 11;
        sprites.station_lists[0] = {0, 1};
        sprites.plate_slots[0].palette = 9;
        for (SignRecord& r : sprites.sign_records) r.code = 0xFFFF;
        sprites.sign_records[0].code = 12;
        sprites.sign_records[1].code = 13;
        sprites.sign_records[2].code = 14;
        sprites.sign_records[3].code = 12;
        vantrel::test::put_art(bank, 10, Art{32, 16}.box(2, 3, 20, 10, 7));
        vantrel::test::put_art(bank, 11, Art{32, 16}.box(4, 5, 12, 13, 7).box(5, 6, 6, 7, 8));
        vantrel::test::put_art(bank, 20, Art{16, 16}.box(0, 0, 10, 4, 3).box(0, 4, 10, 5, 4));
        vantrel::test::put_art(bank, 21, Art{16, 16}.box(0, 0, 10, 4, 3).box(0, 4, 10, 5, 4));
        vantrel::test::put_art(bank, 12, Art{48, 32}.box(3, 2, 40, 30, 6));
        vantrel::test::put_art(bank, 13, Art{32, 16});
        vantrel::test::put_art(bank, kSecondsUnit, Art{16, 16}.box(1, 1, 10, 15, 5));
        vantrel::test::put_art(bank, kSecondsUnitPale, Art{16, 16}.box(2, 1, 14, 15, 5));
    }
};

// Left comes from the sign code's first inked column 3. Right takes the further end of the two
// seconds units, 14 for the pale one against 10.
TEST(StationPlatesBuild, InstallsThePlatesAndMeasuresTheirRoom) {
    PlateSetup s;
    testing::internal::CaptureStdout();
    StationPlates::build(s.sprites, s.bank, s.names);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(s.sprites.plates_en);
    ASSERT_TRUE(s.sprites.sign_layout);
    // The blank code enters with its size and moves no bound; the code without art is left out.
    const std::map<std::uint16_t, std::array<float, 2>> boxes{{12, {48, 32}}, {13, {32, 16}}};
    EXPECT_EQ(s.sprites.sign_layout->boxes, boxes);
    EXPECT_EQ(s.sprites.sign_layout->left, 411.0f + 3);
    EXPECT_EQ(s.sprites.sign_layout->right, 361.0f + 14);

    // The plates draw through the callback (the frame at least).
    sprites::SpriteLayer layer;
    layer.palettes[9].set = 1;
    s.sprites.plates_en(layer, PlatesCall{2, true, false, 20, 0, 0, 1.0f});
    EXPECT_FALSE(layer.widgets.empty());
}

TEST(StationPlatesBuild, BoundsNeedInkOnBothSides) {
    // Values the measuring would not produce, so finding right still at 2 proves the old layout
    // was kept.
    const std::optional<SignLayout> before = SignLayout{{}, 1.0f, 2.0f};
    {
        // No inked seconds unit: right stays 0 and the old layout stays.
        PlateSetup s;
        vantrel::test::put_art(s.bank, kSecondsUnit, Art{16, 16});
        vantrel::test::put_art(s.bank, kSecondsUnitPale, Art{16, 16});
        s.sprites.sign_layout = before;
        StationPlates::build(s.sprites, s.bank, s.names);
        EXPECT_TRUE(s.sprites.plates_en);
        ASSERT_TRUE(s.sprites.sign_layout);
        EXPECT_EQ(s.sprites.sign_layout->right, 2.0f);
        EXPECT_FALSE(measure_sign_layout(s.sprites, s.bank));
    }
    {
        // Only the pale unit inked; no inked sign code: no left bound.
        PlateSetup s;
        // Blanking code 12 leaves no inked sign code, since 13 is blank already and 14 has no art,
        // so the measuring returns nothing although the right side has ink.
        vantrel::test::put_art(s.bank, kSecondsUnit, Art{16, 16});
        vantrel::test::put_art(s.bank, 12, Art{48, 32});
        EXPECT_FALSE(measure_sign_layout(s.sprites, s.bank));
        // A single pixel in column 0 is enough: an offset of 0 counts as a bound, not as missing
        // ink.
        vantrel::test::put_art(s.bank, 12, Art{48, 32}.box(0, 0, 1, 1, 2));
        const auto layout = measure_sign_layout(s.sprites, s.bank);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->left, 411.0f);
        EXPECT_EQ(layout->right, 375.0f);
    }
}

// The signs and seconds units still have ink here, so a layout could be measured; its absence
// shows that the build stops once there are no plates.
TEST(StationPlatesBuild, WithoutEnglishPlatesNothingElseHappens) {
    PlateSetup s;
    // Name sprites of a single colour give no English plates.
    vantrel::test::put_art(s.bank, 20, Art{16, 16}.box(0, 0, 10, 4, 3));
    vantrel::test::put_art(s.bank, 21, Art{16, 16}.box(0, 0, 10, 4, 3));
    // A callback left from an earlier build must be cleared, or old plates would go on being
    // drawn.
    s.sprites.plates_en = [](sprites::SpriteLayer&, const PlatesCall&) {};
    testing::internal::CaptureStdout();
    StationPlates::build(s.sprites, s.bank, s.names);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(s.sprites.plates_en);
    EXPECT_FALSE(s.sprites.sign_layout);
}

// The inked widths are 202 - 2 = 200 and 190, both over 188. The numbers in the log are the name
// sprites 20 and 21, not the plate arts 10 and 11.
TEST(StationPlatesBuild, LogsTheClippedKanji) {
    PlateSetup s;
    vantrel::test::put_art(s.bank, 10, Art{208, 16}.box(2, 3, 202, 10, 7));
    vantrel::test::put_art(s.bank, 11, Art{208, 16}.box(0, 3, 190, 10, 7).box(5, 6, 6, 7, 8));
    testing::internal::CaptureStdout();
    StationPlates::build(s.sprites, s.bank, s.names);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "station plates: kanji clipped (plate, px): (20, 200), (21, 190)\n");
    EXPECT_EQ(clipped_plates_line({}), "");
}

}  // namespace
}  // namespace vantrel::hud
