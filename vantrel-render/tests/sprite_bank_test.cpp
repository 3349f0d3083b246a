/*
 * Checks the sprite bank as the owner of tiles, art entries, palettes, side fills and the caches
 * built from them. Most tests build a small bank through a written and reparsed art file, with
 * each tile filled with its own id, so that a rendered pixel names the tile it came from. Two
 * counters run through the tests: changes move the generation, on which the indexed art cache
 * depends, and some of them also give the bank a new unique id. Refused calls and ids past a list
 * are covered as closely as the ones that succeed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::sprites {
namespace {

// One value in each pixel makes a single sample enough to identify the tile.
Tile filled(std::uint8_t v) {
    Tile t;
    t.fill(v);
    return t;
}

// A bank of tiles 0 … n − 1, tile i filled with index i, and the given entries.
SpriteBank bank_of(std::size_t n, std::vector<ArtEntry> entries) {
    std::vector<CgTile> tiles;
    // The fill is one byte, so ids from 256 on repeat the values of 0 … 255. That matters only in
    // the test that fills the bank nearly to its limit, which does not look at pixels.
    for (std::size_t i = 0; i < n; ++i) tiles.push_back(filled(static_cast<std::uint8_t>(i)));
    const auto bytes = write_cg_rom(tiles, std::nullopt);
    const auto cg = CgArt::parse(bytes);
    EXPECT_TRUE(cg.has_value());
    return SpriteBank::load(*cg, std::move(entries));
}

TEST(SpriteBank, LoadsTheSyntheticArtAndDropsAnUndecodableTile) {
    const auto game = testkit::synthetic_game();
    auto files = game.data_files();
    auto& cg_bytes = files.at("cg.rom");
    // Tile 2's record type becomes one the decoder does not know.
    std::uint32_t offset = 0;
    // The tile offsets are four bytes each and start after the first four bytes of the file, so
    // tile 2's is at byte 12. The byte it points to is the record type.
    std::memcpy(&offset, cg_bytes.data() + 4 + 4 * 2, 4);
    cg_bytes[offset] = 9;
    const auto cg = CgArt::parse(cg_bytes);
    ASSERT_TRUE(cg.has_value());
    const auto entries = read_tbl_rom(files.at("tbl.rom"));
    ASSERT_TRUE(entries.has_value());
    const SpriteBank bank = SpriteBank::load(*cg, *entries);
    // The list keeps its full length. The broken tile leaves an empty place, because entries refer
    // to tiles by position and dropping it would shift each later id.
    ASSERT_EQ(bank.tiles().size(), testkit::synthetic::kArtTiles);
    EXPECT_FALSE(bank.tiles()[2].has_value());
    for (std::size_t i = 0; i < bank.tiles().size(); ++i)
        if (i != 2) {
            EXPECT_EQ(bank.tiles()[i], std::optional<Tile>(game.art_tiles[i])) << i;
        }
    EXPECT_EQ(bank.entries(), game.art_entries);
    EXPECT_EQ(bank.art_palettes(), game.art_palettes);
    EXPECT_EQ(bank.generation(), 0u);
    EXPECT_FALSE(bank.hires);
    // Entry 1 is tiles 2 and 3: the broken tile draws nothing.
    const auto art = bank.art_indexed(1, {0, 0, 2, 1});
    // The window is 2 tiles, or 32 pixels, wide. Its left half is the missing tile and reads as
    // index 0, and pixel x of the right half is column x − 16 of tile 3.
    for (std::size_t y = 0; y < 16; ++y)
        for (std::size_t x = 0; x < 32; ++x)
            EXPECT_EQ(art[y * 32 + x], x < 16 ? 0 : game.art_tiles[3][y * 16 + x - 16]);
    // Entry 1 -> palette 0 (layer 128); entry 3 carries the flag; entry 0 has none.
    EXPECT_EQ(bank.art_palette(1), std::optional<std::uint8_t>(128));
    EXPECT_EQ(bank.art_palette(3), std::nullopt);
    EXPECT_EQ(bank.art_palette(0), std::nullopt);
}

TEST(SpriteBank, DecodeTilesKeepsThePlaceOfAnUndecodableTileWithinARange) {
    const auto game = testkit::synthetic_game();
    auto files = game.data_files();
    auto& cg_bytes = files.at("cg.rom");
    std::uint32_t offset = 0;
    std::memcpy(&offset, cg_bytes.data() + 4 + 4 * 2, 4);
    cg_bytes[offset] = 9;  // tile 2: a record type the decoder does not know
    const auto cg = CgArt::parse(cg_bytes);
    ASSERT_TRUE(cg.has_value());
    // The range leaves out its end: 1 to 4 gives tiles 1, 2 and 3, with tile i at place i − 1 of
    // the result.
    const auto tiles = decode_tiles(*cg, 1, 4);
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[0], std::optional<Tile>(game.art_tiles[1]));
    EXPECT_FALSE(tiles[1].has_value());
    EXPECT_EQ(tiles[2], std::optional<Tile>(game.art_tiles[3]));
    EXPECT_TRUE(decode_tiles(*cg, 3, 3).empty());
}

// Art 4 has the flagged value first and gets no palette, even though a usable one follows. Art 5
// has them the other way round and gets palette 1, which is 128 + 1 = 129 in the layer.
TEST(SpriteBank, ArtPaletteIsDecidedByTheFirstAssignment) {
    std::vector<CgTile> tiles(1);
    ArtPalettes art;
    // Both assignments name palette 1, so two palettes are needed for it to exist.
    art.palettes.resize(2);
    art.entries = {{4, 0x81}, {4, 0x01}, {5, 0x01}, {5, 0x81}};
    const auto bytes = write_cg_rom(tiles, art);
    const SpriteBank bank = SpriteBank::load(*CgArt::parse(bytes), {});
    EXPECT_EQ(bank.art_palette(4), std::nullopt);
    EXPECT_EQ(bank.art_palette(5), std::optional<std::uint8_t>(129));
}

TEST(SpriteBank, AddTileStopsAtTheLastIdButAlwaysMovesTheCounters) {
    // One place is left free: ids 0 … 65534 are taken, and 65535 is the last that fits in 16 bits.
    SpriteBank bank = bank_of(max_tiles - 1, {});
    ASSERT_EQ(bank.tiles().size(), 65535u);
    const auto g0 = bank.generation();
    const auto u0 = bank.unique_id();
    EXPECT_EQ(bank.add_tile(filled(1)), std::optional<std::uint16_t>(65535));
    EXPECT_EQ(bank.generation(), g0 + 1);
    const auto u1 = bank.unique_id();
    EXPECT_GT(u1, u0);
    // The refused tile is not stored, yet both counters move as they do for a stored one. A caller
    // must go by the returned id and not by the counters.
    EXPECT_EQ(bank.add_tile(filled(1)), std::nullopt);
    EXPECT_EQ(bank.tiles().size(), 65536u);
    EXPECT_EQ(bank.generation(), g0 + 2);
    EXPECT_GT(bank.unique_id(), u1);
}

TEST(SpriteBank, SettersMoveTheCountersAsTabled) {
    struct Case {
        const char* name;
        void (*apply)(SpriteBank&);
        bool generation;
        bool unique_id;
    };
    // Two patterns are easy to miss. A widening that fails still moves the generation, and an
    // entry set past the end of the list moves both counters. Setting a side fill moves neither,
    // so a cache that depends on side fills cannot rely on them.
    const Case cases[] = {
        {"set_art_entry", [](SpriteBank& b) { b.set_art_entry(0, ArtEntry{{1}, 1, 1}); }, true, true},
        {"set_art_entry past the list", [](SpriteBank& b) { b.set_art_entry(99, ArtEntry{}); }, true, true},
        {"widen_by_repeat, no period", [](SpriteBank& b) { EXPECT_FALSE(b.widen_by_repeat(0)); }, true, false},
        {"widen_by_repeat past the list", [](SpriteBank& b) { EXPECT_FALSE(b.widen_by_repeat(9)); }, true, false},
        {"widen_by_paper past the list", [](SpriteBank& b) { EXPECT_FALSE(b.widen_by_paper(9, {})); }, true, false},
        {"set_body_font", [](SpriteBank& b) { b.set_body_font(nullptr); }, true, false},
        {"set_display_font", [](SpriteBank& b) { b.set_display_font(nullptr); }, true, false},
        {"set_fallback_font", [](SpriteBank& b) { b.set_fallback_font(nullptr); }, true, false},
        {"set_translation", [](SpriteBank& b) { b.set_translation(BankTranslation{{}, 2}); }, true, false},
        {"clear_hires", [](SpriteBank& b) { b.clear_hires(); }, true, false},
        {"set_side_fill", [](SpriteBank& b) { b.set_side_fill(0, SideFill{SideFill::Repeat{0, 1}}); }, false, false},
    };
    for (const Case& c : cases) {
        // Each case gets a new bank, so that no change carries over. Its one entry has a single
        // column, which is why widening it by repeat finds no period.
        SpriteBank bank = bank_of(2, {ArtEntry{{1}, 1, 1}});
        const auto g = bank.generation();
        const auto u = bank.unique_id();
        c.apply(bank);
        // The generation must rise by exactly 1, while the unique id need only differ.
        EXPECT_EQ(bank.generation(), g + (c.generation ? 1 : 0)) << c.name;
        EXPECT_EQ(bank.unique_id() != u, c.unique_id) << c.name;
    }
    // Two banks with the same contents still differ, so the id tells banks apart as well as the
    // states of one bank.
    EXPECT_NE(bank_of(1, {}).unique_id(), bank_of(1, {}).unique_id());
}

TEST(SpriteBank, ArtIndexedRendersTheWindowFromTiles) {
    // 3 × 2 tiles; id 0 and the id past the tiles draw nothing.
    const SpriteBank bank = bank_of(6, {ArtEntry{{1, 2, 3, 4, 0, 77}, 3, 2}});
    // The window starts at column 1 and is 4 wide, but only columns 1 and 2 exist. The top row is
    // therefore 2, 3 and two blanks, and the bottom row has ids 0 and 77, then two blanks.
    const auto art = bank.art_indexed(0, {1, 0, 4, 2});
    ASSERT_EQ(art.size(), 64u * 32u);
    const auto at = [&](std::size_t x, std::size_t y) { return art[y * 64 + x]; };
    const std::uint8_t want_top[] = {2, 3, 0, 0};
    const std::uint8_t want_bottom[] = {0, 0, 0, 0};  // ids 0 and 77
    // One pixel is read from each tile, at row 3 for the top tiles and row 20, which is 16 + 4,
    // for the bottom ones.
    for (std::size_t tx = 0; tx < 4; ++tx) {
        EXPECT_EQ(at(tx * 16 + 5, 3), want_top[tx]) << tx;
        EXPECT_EQ(at(tx * 16 + 5, 20), want_bottom[tx]) << tx;
    }
    // An entry past the list still gives a buffer of the size asked for, all index 0. art_image
    // returns nothing for such an entry, so the two must be checked differently.
    const auto beyond = bank.art_indexed(5, {0, 0, 2, 1});
    EXPECT_EQ(beyond, std::vector<std::uint8_t>(32 * 16, 0));
    const auto image = bank.art_image(0);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 48u);
    EXPECT_EQ(image->height, 32u);
    EXPECT_EQ(image->pixels[0], 1);
    EXPECT_EQ(bank.art_image(1), std::nullopt);
}

TEST(SpriteBank, DetectRepeatPeriod) {
    struct Case {
        const char* name;
        ArtEntry entry;
        std::optional<RepeatPeriod> want;
    };
    // Columns 6–9 equal columns 4–7 in both rows: 1 2 3 4 5 6 5 6 5 6.
    const ArtEntry ten{{1, 2, 3, 4, 5, 6, 5, 6, 5, 6, 11, 12, 13, 14, 15, 16, 15, 16, 15, 16}, 10, 2};
    // The result is the column where the repeat starts, then its length. In the last case columns
    // 5 and 6 equal columns 2 and 3, which gives {2, 3}. With no rows there is nothing to tell
    // columns apart, so the answer is the shortest period from column 0.
    const Case cases[] = {
        {"period 2 from 4", ten, RepeatPeriod{4, 2}},
        {"one column", ArtEntry{{1, 1}, 1, 2}, std::nullopt},
        {"no rows", ArtEntry{{}, 4, 0}, RepeatPeriod{0, 1}},
        {"all different", ArtEntry{{1, 2, 3, 4}, 4, 1}, std::nullopt},
        {"last two equal", ArtEntry{{1, 2, 3, 3}, 4, 1}, RepeatPeriod{2, 1}},
        // Period 3 needs at least 2 matching columns.
        {"one column of period 3", ArtEntry{{1, 2, 3, 4, 5, 6, 4}, 7, 1}, std::nullopt},
        {"two columns of period 3", ArtEntry{{1, 2, 3, 4, 5, 3, 4}, 7, 1}, RepeatPeriod{2, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(detect_repeat_period(c.entry), c.want) << c.name;
}

TEST(SpriteBank, WrapAndRepeatColumns) {
    // The remainder is taken rounding down, so columns left of the start wrap too: −1 − 2 = −3 is
    // 1 modulo 4, and 2 + 1 = 3.
    EXPECT_EQ(wrap_column(2, 4, -1), 3);
    EXPECT_EQ(wrap_column(2, 4, 6), 2);
    EXPECT_EQ(wrap_column(2, 4, 7), 3);
    // Only columns outside the art's 0 … 5 are wrapped. Columns 0 and 1 lie before the repeat's
    // start and stay themselves, while 6 becomes 2 and 7 becomes 3.
    EXPECT_EQ(repeat_columns(-1, 7, 6, SideFill::Repeat{2, 4}),
              (std::vector<std::int32_t>{3, 0, 1, 2, 3, 4, 5, 2, 3}));
    // Without a repeat the columns pass through unchanged, even −1, so the caller has to cope with
    // columns outside the art.
    EXPECT_EQ(repeat_columns(-1, 1, 6, std::nullopt), (std::vector<std::int32_t>{-1, 0, 1}));
}

TEST(SpriteBank, IndexedArtCacheKeepsSixteenOfTheCurrentGeneration) {
    std::vector<ArtEntry> entries;
    for (std::uint16_t i = 0; i < 17; ++i) entries.push_back(ArtEntry{{1}, 1, 1});
    SpriteBank bank = bank_of(2, entries);
    const auto first = bank.art_indexed_cached(0);
    ASSERT_EQ(first->size(), 256u);
    // Compares pointers, not pixels: a second request must return the same buffer.
    EXPECT_EQ(bank.art_indexed_cached(0), first);
    for (std::uint16_t i = 1; i < 16; ++i) bank.art_indexed_cached(i);
    EXPECT_EQ(bank.indexed_art().records.size(), 16u);
    bank.art_indexed_cached(16);
    EXPECT_EQ(bank.indexed_art().records.size(), 16u);
    // The seventeenth entry pushed out entry 0, the oldest, so the list now begins with entry 1.
    EXPECT_EQ(bank.indexed_art().records.front().tbl, 1);
    // `first` still holds the old buffer, so the new one cannot have the same address and the
    // comparison is sound.
    EXPECT_NE(bank.art_indexed_cached(0), first);  // evicted: rendered anew

    // Any change that moves the generation will do here. The records are not refreshed one by one:
    // the next request drops the old ones, which leaves just its own.
    bank.set_body_font(nullptr);
    const auto fresh = bank.art_indexed_cached(3);
    ASSERT_EQ(bank.indexed_art().records.size(), 1u);
    EXPECT_EQ(bank.indexed_art().records[0].generation, bank.generation());
    EXPECT_TRUE(bank.art_indexed_cached(200)->empty());
}

TEST(SpriteBank, SideFillDropsOnlyThatEntrysPaperRecords) {
    SpriteBank bank = bank_of(2, {ArtEntry{{1}, 1, 1}, ArtEntry{{1}, 1, 1}});
    // Entry 0 has records on both sides of entry 1's, so a removal that stopped at the first match
    // would leave one behind.
    for (std::int16_t tbl : {0, 1, 0}) {
        paper::PaperModel model;
        model.tbl = tbl;
        bank.paper_draws().records.push_back(model);
        bank.paper_models().records.push_back(PaperModelRecord{tbl, 0, 64, {}, model});
    }
    bank.set_side_fill(0, SideFill{SideFill::Repeat{0, 1}});
    ASSERT_EQ(bank.paper_draws().records.size(), 1u);
    EXPECT_EQ(bank.paper_draws().records[0].tbl, 1);
    ASSERT_EQ(bank.paper_models().records.size(), 1u);
    EXPECT_EQ(bank.paper_models().records[0].tbl, 1);
    // Setting entry 0 again replaces its fill, so three calls leave two fills.
    bank.set_side_fill(0, SideFill{SideFill::Repeat{2, 3}});
    bank.set_side_fill(1, SideFill{SideFill::Paper{{1, 2, 3, 4, 5, 6}}});
    ASSERT_EQ(bank.side_fills().size(), 2u);
    EXPECT_EQ(bank.side_fill(0), (SideFill{SideFill::Repeat{2, 3}}));
    EXPECT_EQ(bank.side_fill(7), std::nullopt);
}

TEST(SpriteBank, WidenByRepeatStoresTheDetectedPeriod) {
    SpriteBank bank = bank_of(2, {ArtEntry{{1, 2, 3, 4, 5, 6, 5, 6, 5, 6}, 10, 1}});
    // Columns 6 … 9 repeat columns 4 … 7, hence start 4 and period 2. The call both reports
    // success and stores the result as the entry's side fill.
    EXPECT_TRUE(bank.widen_by_repeat(0));
    EXPECT_EQ(bank.side_fill(0), (SideFill{SideFill::Repeat{4, 2}}));
}

}  // namespace
}  // namespace vantrel::sprites
