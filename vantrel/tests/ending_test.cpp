/*
 * Checks the ending's data and its palette fades without starting a run. A synthetic executable is
 * built, parsed as a PE image and loaded into the ending's tables, which are compared with the
 * values that went in and with what the HUD loaders read from the same image. The staff rows from
 * such tables are then grouped into items, here from lists written by hand. The fades work on a
 * bare sprite layer: each call uses up one step and writes a palette, and a finished fade returns
 * false.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/hud_tables.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/play/ending.hpp"
#include "vantrel/sprites/sprite_layer.hpp"
#include "vantrel/testkit/synth_pe.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::play {
namespace {

// Throws rather than asserting, because gtest's fatal assertions can only be used in functions
// that return void. An exception that escapes fails the test.
PeImage image_of(const testkit::Bytes& bytes) {
    auto image = PeImage::parse(bytes);
    if (!image) throw std::runtime_error("synthetic image does not parse");
    return std::move(*image);
}

TEST(EndingTables, LoadsTheSyntheticGameAgreeingWithTheHudTables) {
    const testkit::SyntheticGame game = testkit::synthetic_game();
    const testkit::Bytes bytes = game.exe.bytes();
    const PeImage image = image_of(bytes);
    const auto t = EndingTables::load(image);
    ASSERT_TRUE(t) << t.error().message();
    const testkit::SynthEndingTables& e = game.exe.ending;
    EXPECT_EQ(t->rows, e.rows);
    for (std::size_t i = 0; i < 12; ++i) {
        // The casts bring the synthetic words to the loaded type, so a negative value is compared
        // by its bits.
        EXPECT_EQ(t->set_a[i], static_cast<std::uint16_t>(e.set_a[i]));
        EXPECT_EQ(t->set_b[i], static_cast<std::uint16_t>(e.set_b[i]));
    }
    EXPECT_EQ(t->word_b, 0x0042);
    EXPECT_EQ(t->word_c, 0x0017);
    const auto row = [](const testkit::SynthStaffRow& r) { return StaffRow{r[0], r[1], r[2], r[3], r[4], r[5]}; };
    ASSERT_EQ(t->full.size(), e.full.size());
    ASSERT_EQ(t->plain.size(), e.plain.size());
    for (std::size_t k = 0; k < e.full.size(); ++k) EXPECT_EQ(t->full[k], row(e.full[k]));
    for (std::size_t k = 0; k < e.plain.size(); ++k) EXPECT_EQ(t->plain[k], row(e.plain[k]));
    EXPECT_EQ(t->full.back().art, kStaffListEnd);

    // The tables the ending shares with the HUD read the same there.
    const auto hud = HudTables::load(image);
    const auto cab = CabHudTables::load(image);
    ASSERT_TRUE(hud && cab);
    for (std::size_t k = 0; k < kHudStations; ++k) {
        EXPECT_EQ(t->pairs[k][0], hud->station_sprites[k].pair_first) << k;
        EXPECT_EQ(t->pairs[k][1], hud->station_sprites[k].pair_second) << k;
    }
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(t->set_c[i], static_cast<std::uint16_t>(cab->row_7a[i]));
    EXPECT_EQ(t->word_a, static_cast<std::uint16_t>(cab->last_7a));
    EXPECT_EQ(t->palettes[0].index, 4);
    EXPECT_EQ(t->palettes[1].index, 11);
    EXPECT_EQ(t->palettes[0].colours, testkit::synthetic_exe_palette(4));
    EXPECT_EQ(t->palettes[1].colours, testkit::synthetic_exe_palette(11));
}

TEST(EndingTables, StaffListWithoutItsEndRowStopsAtSixtyFourRows) {
    testkit::SynthExe exe = testkit::synthetic_game().exe;
    // Overwrites the end marker, so the reader runs past the list and only the limit on rows stops
    // it.
    exe.ending.full.back()[0] = 0x0101;
    const testkit::Bytes bytes = exe.bytes();
    const auto t = EndingTables::load(image_of(bytes));
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->full.size(), kStaffRowsMax);
    EXPECT_NE(t->full.back().art, kStaffListEnd);
    // The plain list stops after its own end row.
    EXPECT_EQ(t->plain.size(), 3u);
    EXPECT_EQ(t->plain.back().art, kStaffListEnd);
}

// Each case makes the read that the loader is expected to fail on and keeps its error. The loader
// must return an equal one, so adding context to it or changing the order of the reads breaks this
// test.
TEST(EndingTables, FirstFailedReadIsReturnedUnchanged) {
    struct Case {
        const char* name;
        testkit::SynthPe pe;
        std::function<std::expected<void, FormatError>(const PeImage&)> first_failure;
    };
    std::vector<Case> cases;
    {
        // Nothing but code: the closing rows fail first.
        testkit::SynthPe pe;
        pe.section(".text", 0x401000, testkit::Bytes(0x1000, 0));
        cases.push_back({"no tables", pe, [](const PeImage& im) -> std::expected<void, FormatError> {
                             auto r = im.table_at_va(ending_va::rows, 36, "ending tables");
                             if (!r) return std::unexpected(r.error());
                             return {};
                         }});
    }
    {
        // Every table below 0x484000 but no palette data: the first palette fails as the image's.
        testkit::SynthPe pe;
        // Zeros are readable table data, so the loader gets through everything in this range and
        // fails only at the palette beyond it.
        pe.section(".rdata", 0x44E000, testkit::Bytes(0x484000 - 0x44E000, 0));
        cases.push_back({"no palettes", pe, [](const PeImage& im) -> std::expected<void, FormatError> {
                             auto r = im.bytes_at_va(ending_va::palette_4, 1024);
                             if (!r) return std::unexpected(r.error());
                             return {};
                         }});
    }
    for (Case& c : cases) {
        const testkit::Bytes bytes = c.pe.build().bytes;
        const PeImage image = image_of(bytes);
        const auto expected = c.first_failure(image);
        ASSERT_FALSE(expected) << c.name;
        const auto t = EndingTables::load(image);
        ASSERT_FALSE(t) << c.name;
        EXPECT_EQ(t.error(), expected.error()) << c.name;
    }
}

TEST(EndingItemList, GroupsRowsBySizeWord) {
    EndingTables t;
    t.full = {
        {5, 1, 10, 0, 3, 0},       // a group of three rows
        {0, 0, 0, 0, 0, 0},        // art 0: skipped but counted
        {0xFFF0, 0, 0, 0, 0, 0},   // negative as i16: skipped but counted
        {6, 2, 3, 0, 0, 0},        // size 0: an empty group, the next one row on
        {7, 2, 4, 0, 0xFFFE, 0},   // size -2: the same
        {8, 3, 5, 0, 9, 0},        // a size past the list: the rows there are
        {9, 4, 6, 0, 0, 0},
    };
    t.plain = t.full;
    // The end row goes in at index 3, directly behind the first group, so the plain list yields
    // that group alone while the full list goes on.
    t.plain.insert(t.plain.begin() + 3, StaffRow{kStaffListEnd, 0, 0, 0, 0, 0});
    const std::vector<StaffGroup> full{
        {0, {{5, 1, 10}}}, {3, {}}, {4, {}}, {5, {{8, 3, 5}, {9, 4, 6}}}};
    EXPECT_EQ(ending_item_list(t, true), full);
    // Plain rows sit 8 pixels higher, y wrapping as u16; the end row ends the list.
    const std::vector<StaffGroup> plain{{0, {{5, 1, 2}}}};
    EXPECT_EQ(ending_item_list(t, false), plain);
    t.plain[0].y = 3;
    // 3 - 8 = -5, which is 0xFFFB in 16 bits.
    EXPECT_EQ(ending_item_list(t, false)[0].items[0].y, 0xFFFB);
    EXPECT_TRUE(ending_item_list(EndingTables{}, true).empty());
}

TEST(EndingFades, FadeOutReachesBlackOnItsLastStep) {
    sprites::SpriteLayer layer;
    Fade f;
    f.colours.fill(0x01FF8040u);
    f.length = 30;
    f.remaining = 30;
    ASSERT_TRUE(fade_out_step(f, layer));
    // 29/30 of each byte, truncated; the top byte cleared.
    EXPECT_EQ(layer.palettes[kFadeOutPalette].colours[0], 0x00F67B3Du);
    EXPECT_EQ(layer.palettes[kFadeOutPalette].set, 1u);
    // With the step above, these 28 make 29, leaving 1/30 of the colour: dark but not yet black.
    // The thirtieth step writes 0, and a further call changes nothing and returns false.
    for (int i = 1; i < 29; ++i) ASSERT_TRUE(fade_out_step(f, layer));
    EXPECT_NE(layer.palettes[kFadeOutPalette].colours[7], 0u);
    ASSERT_TRUE(fade_out_step(f, layer));
    EXPECT_EQ(layer.palettes[kFadeOutPalette].colours[7], 0u);
    EXPECT_EQ(f.remaining, 0);
    EXPECT_FALSE(fade_out_step(f, layer));
}

TEST(EndingFades, FadeInEndsOnTheTargetInItsOwnPalette) {
    sprites::SpriteLayer layer;
    Fade f;
    f.colours.fill(0x7F804020u);
    f.length = 4;
    f.remaining = 4;
    f.palette = 9;
    // The steps are 0/4, 1/4 and 2/4 of the colour with the top byte cleared, then the target
    // itself in place of 3/4, its top byte 7F included.
    const std::array<std::uint32_t, 4> steps{0x00000000u, 0x00201008u, 0x00402010u, 0x7F804020u};
    for (const std::uint32_t want : steps) {
        ASSERT_TRUE(palette_fade(f, layer));
        EXPECT_EQ(layer.palettes[9].colours[255], want);
    }
    EXPECT_FALSE(palette_fade(f, layer));
    // A fade in writes to the palette it names and must leave the one reserved for fading out
    // untouched.
    EXPECT_EQ(layer.palettes[kFadeOutPalette].set, 0u);

    // A palette the layer does not have is left alone; the fade still steps.
    sprites::SpriteLayer small;
    small.palettes.resize(5);
    Fade g = f;
    g.remaining = 2;
    EXPECT_TRUE(palette_fade(g, small));
    EXPECT_EQ(g.remaining, 1);
}

TEST(EndingFades, ScalingStaysWithinTheColourRange) {
    EXPECT_EQ(scale_colour(0xFF804020u, 0.5), 0x00402010u);
    EXPECT_EQ(scale_colour(0x00804020u, -1.0), 0u);
    // Each byte is limited on its own: 0x80 and 0x40 times 4 overflow to FF, while 0x20 becomes
    // 0x80.
    EXPECT_EQ(scale_colour(0x00804020u, 4.0), 0x00FFFF80u);
    EXPECT_EQ(scale_colour(0x00804020u, std::numeric_limits<double>::quiet_NaN()), 0u);
    // A fade of length 0 neither crashes nor leaves the range.
    sprites::SpriteLayer layer;
    Fade f;
    f.colours.fill(0x00102030u);
    // With length 0 the first step divides 1 by 0, and the infinite factor is limited to white;
    // the second divides 0 by 0, and the NaN gives black.
    f.remaining = 2;
    EXPECT_TRUE(fade_out_step(f, layer));
    EXPECT_EQ(layer.palettes[kFadeOutPalette].colours[0], 0x00FFFFFFu);
    EXPECT_TRUE(fade_out_step(f, layer));
    EXPECT_EQ(layer.palettes[kFadeOutPalette].colours[0], 0u);
}

}  // namespace
}  // namespace vantrel::play
