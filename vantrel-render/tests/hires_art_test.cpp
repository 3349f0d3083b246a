/*
 * Drives a cache of enlarged index images through its whole life: requests that return nothing,
 * the build, later hits, restarts, eviction and clearing. A small bank of four tiles supplies the
 * art, and most tests send the same key twice, since the first request records a hash of the
 * colours and a later one with a known hash builds the image. Pixel tests then compare the result
 * with a direct call of the indexed scaler over the same art and colour table.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/sprites/hires.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/xbrz/xbrz.hpp"

namespace vantrel::sprites {
namespace {

using Colours = std::array<std::uint32_t, 256>;

// Green sits in bits 16–23, red in bits 8–15 and blue in the low byte: word(10, 200, 90) is
// 0x00C80A5A. Code that splits a colour into RGB has to shift by 8 for red and 16 for green.
constexpr std::uint32_t word(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint32_t{g} << 16 | std::uint32_t{r} << 8 | b;
}

// Tile 1: a diagonal of index 1 over index 0; tile 2: index 2 below the diagonal, 3 above;
// tile 3: stripes of 1 and 2.
SpriteBank diagonal_bank(std::vector<ArtEntry> entries) {
    // Four tiles although three are drawn: tile ids index this vector directly, so slot 0 stays as
    // it was constructed and ids 1 to 3 match the patterns.
    std::vector<CgTile> tiles(4);
    for (std::size_t y = 0; y < 16; ++y)
        for (std::size_t x = 0; x < 16; ++x) {
            tiles[1][y * 16 + x] = x == y || x == y + 1 ? 1 : 0;
            tiles[2][y * 16 + x] = x < y ? 2 : 3;
            tiles[3][y * 16 + x] = x % 2 ? 1 : 2;
        }
    const auto bytes = write_cg_rom(tiles, std::nullopt);
    return SpriteBank::load(*CgArt::parse(bytes), std::move(entries));
}

Colours colours(std::uint8_t shade) {
    Colours c{};
    c[1] = word(250, 0, 250);  // near the magenta that stands for index 0
    c[2] = word(shade, 40, 40);
    c[3] = word(10, 200, shade);
    return c;
}

const ArtEntry kArt{{1, 2, 2, 1}, 2, 2};

// Sends one request for table id 0 with no span and no repeat. The multiple is part of the key
// while the art and colours are not, so tests can vary those two and still reach the same cache
// entry.
HiresImagePtr ask(HiresCache& cache, const SpriteBank& bank, const Colours& c, std::uint64_t s = 2,
                  const ArtEntry& art = kArt) {
    return hires_art(cache, HiresKey{0, s, std::nullopt}, art, c, std::nullopt, bank);
}

TEST(HiresArt, AskedOnlyAtMultiplesTwoToFour) {
    for (std::uint64_t s = 0; s < 8; ++s) EXPECT_EQ(hires_multiple(s), s >= 2 && s <= 4) << s;
}

TEST(HiresArt, BuildsOnTheSecondRequestWithTheSameColoursAndThenServesTheCache) {
    const SpriteBank bank = diagonal_bank({kArt});
    HiresCache cache;
    EXPECT_EQ(ask(cache, bank, colours(100)), nullptr);
    EXPECT_EQ(cache.builds, 0u);
    const auto built = ask(cache, bank, colours(100));
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(cache.builds, 1u);
    EXPECT_EQ(built->width, 64u);
    EXPECT_EQ(built->height, 64u);
    // Compares pointers, not pixels: a hit hands out the very image that was built.
    EXPECT_EQ(ask(cache, bank, colours(100)), built);
    EXPECT_EQ(ask(cache, bank, colours(7)), built);  // later colours recolour the same indices
    EXPECT_EQ(cache.builds, 1u);
    // Four requests so far, two before the image was served from the cache and two hits, so hits
    // advance the clock as well.
    EXPECT_EQ(cache.clock, 4u);
    EXPECT_EQ(count_hires_images(cache), 1u);
    // Another multiple is another entry.
    EXPECT_EQ(ask(cache, bank, colours(100), 3), nullptr);
    EXPECT_EQ(cache.entries.size(), 2u);
}

TEST(HiresArt, ChangingColoursNeverBuildUntilTheySettle) {
    const SpriteBank bank = diagonal_bank({kArt});
    HiresCache cache;
    // Forty distinct shades give forty distinct colour sets, so no request finds its hash among
    // those remembered and nothing is built, however many arrive.
    for (int shade = 0; shade < 40; ++shade) EXPECT_EQ(ask(cache, bank, colours(shade)), nullptr) << shade;
    EXPECT_EQ(cache.builds, 0u);
    EXPECT_EQ(ask(cache, bank, colours(200)), nullptr);
    EXPECT_NE(ask(cache, bank, colours(200)), nullptr);
    EXPECT_EQ(cache.builds, 1u);
}

TEST(HiresArt, RemembersSixteenColourSets) {
    const SpriteBank bank = diagonal_bank({kArt});
    HiresCache cache;
    for (int shade = 0; shade < 17; ++shade) ask(cache, bank, colours(shade));
    // Read this reference before the last request below, which replaces the pending state with the
    // finished image. std::get throws if the entry has already been built.
    const auto& pending = std::get<HiresEntry::Pending>(cache.entries.at(0).state);
    EXPECT_EQ(pending.hashes.size(), 16u);
    // Shades 0 to 16 are seventeen sets, so 0 has dropped out. Asking for it again adds it as the
    // newest and pushes out shade 1, which still leaves 16 remembered for the next line.
    EXPECT_EQ(ask(cache, bank, colours(0)), nullptr);  // the oldest was forgotten
    EXPECT_NE(ask(cache, bank, colours(16)), nullptr);
}

TEST(HiresArt, ChangedTilesStartOver) {
    const SpriteBank bank = diagonal_bank({kArt});
    HiresCache cache;
    ask(cache, bank, colours(1));
    ASSERT_NE(ask(cache, bank, colours(1)), nullptr);
    const ArtEntry changed{{2, 2, 2, 1}, 2, 2};
    // The key is the same, but the tile ids differ from those stored in the entry. The entry is
    // reset in place rather than joined by a second one, and the new art needs two requests of its
    // own.
    EXPECT_EQ(ask(cache, bank, colours(1), 2, changed), nullptr);
    ASSERT_EQ(cache.entries.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<HiresEntry::Pending>(cache.entries[0].state));
    EXPECT_EQ(cache.entries[0].ids, changed.tiles);
    EXPECT_NE(ask(cache, bank, colours(1), 2, changed), nullptr);
    EXPECT_EQ(cache.builds, 2u);
}

TEST(HiresArt, TheImageIsTheIndexedXbrzOfTheArtOverTheColourTable) {
    const SpriteBank bank = diagonal_bank({kArt});
    const Colours c = colours(90);
    std::array<std::uint8_t, 768> table{};
    // Entry 0 is magenta, 255, 0, 255; its green is already zero from the initialiser. c[0] is
    // left out, which is why the loop starts at 1.
    table[0] = 255, table[2] = 255;
    for (std::size_t i = 1; i < 256; ++i) {
        table[3 * i] = static_cast<std::uint8_t>(c[i] >> 8);
        table[3 * i + 1] = static_cast<std::uint8_t>(c[i] >> 16);
        table[3 * i + 2] = static_cast<std::uint8_t>(c[i]);
    }
    EXPECT_EQ(hires_colour_table(c), table);
    const auto art = bank.art_indexed(0, {0, 0, 2, 2});
    for (std::uint64_t s : {2u, 3u, 4u}) {
        // A fresh cache for every multiple keeps the two requests below the first and second of
        // their entry.
        HiresCache cache;
        ask(cache, bank, c, s);
        const auto image = ask(cache, bank, c, s);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->pixels, xbrz::scale_indexed(art, 32, 32, s, xbrz::palette_distances(table))) << s;
        // Index 0 judged as black would blend the diagonal of 1 (near magenta) into it.
        auto black = table;
        black[0] = black[2] = 0;
        EXPECT_NE(image->pixels, xbrz::scale_indexed(art, 32, 32, s, xbrz::palette_distances(black))) << s;
    }
}

TEST(HiresArt, ASpanWithARepeatWrapsItsColumns) {
    // Stripes, diagonal, stripes-again: the span −2 … 4 of a repeat from 1 with period 2.
    const ArtEntry art{{3, 1, 2}, 3, 1};
    const SpriteBank bank = diagonal_bank({art});
    HiresCache cache;
    // Both ends of the span are included, so −2 … 4 is seven columns. With the repeat starting at
    // 1 and a period of 2, column 4 becomes 1 + (4 − 1) mod 2 = 2 and column −2 becomes 1 + (−3
    // mod 2) = 2, taking the remainder as non-negative. Column 0 lies in the art and outside the
    // repeat, and shows itself.
    const HiresKey key{0, 2, HiresSpan{-2, 4}};
    const Colours c = colours(3);
    const std::optional<HiresRepeat> repeat = HiresRepeat{1, 2};
    EXPECT_EQ(hires_art(cache, key, art, c, repeat, bank), nullptr);
    const auto image = hires_art(cache, key, art, c, repeat, bank);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 7u * 32u);
    EXPECT_EQ(image->height, 32u);
    // Columns −2 … 4 show art columns 2, 1, 0, 1, 2, 1, 2: tiles 2, 1, 3, 1, 2, 1, 2.
    const std::uint16_t shown[] = {2, 1, 3, 1, 2, 1, 2};
    std::vector<std::uint8_t> want_art(7 * 16 * 16);
    for (std::size_t i = 0; i < 7; ++i) {
        const auto tile = bank.tiles()[shown[i]];
        // The row stride is 112 = 7 × 16 pixels, so tile i begins i × 16 pixels into every row.
        for (std::size_t y = 0; y < 16; ++y)
            for (std::size_t x = 0; x < 16; ++x) want_art[y * 112 + i * 16 + x] = (*tile)[y * 16 + x];
    }
    const auto table = hires_colour_table(c);
    EXPECT_EQ(image->pixels, xbrz::scale_indexed(want_art, 112, 16, 2, xbrz::palette_distances(table)));
    // The same span without a repeat is another key and draws nothing outside the art.
    EXPECT_EQ(hires_art(cache, HiresKey{0, 2, HiresSpan{-2, 3}}, art, c, std::nullopt, bank), nullptr);
}

TEST(HiresArt, ColourHashIsFnv1aOverThePresentIndices) {
    Colours c{};
    c[3] = word(1, 2, 3);
    c[9] = word(200, 100, 50);
    const std::vector<std::uint8_t> art = {3, 0, 3, 3};
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // The indices go in by ascending value and once each, not in the order of the art: index 0 as
    // magenta (255, 0, 255), then index 3 as red, green, blue (1, 2, 3). That 3 occurs three times
    // in the art makes no difference.
    for (std::uint8_t b : {255, 0, 255, 1, 2, 3}) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    EXPECT_EQ(hires_colour_hash(art, c), h);
    c[9] = 0;  // an index not present changes nothing
    EXPECT_EQ(hires_colour_hash(art, c), h);
}

HiresEntry ready(std::int16_t tbl, std::uint64_t stamp, HiresImagePtr image) {
    HiresEntry e;
    e.key.tbl = tbl;
    e.stamp = stamp;
    e.state = std::move(image);
    return e;
}

TEST(HiresArt, EvictionDropsTheSmallestStampsBeyondTheLimit) {
    // One 40 MiB image stands for three entries' worth of index bytes.
    auto big = std::make_shared<HiresImage>();
    big->pixels.resize(40u << 20);
    HiresCache cache;
    cache.entries = {ready(0, 2, big), ready(1, 5, big), ready(2, 1, nullptr), ready(3, 9, big)};
    cache.entries[2].state = HiresEntry::Pending{};
    // Dropping the pending entry frees no index bytes, so 120 MiB remain and stamp 2 has to go
    // too. With 80 MiB left eviction stops, so this case relies on a memory limit of at least 80
    // MiB and below 120 MiB.
    evict_hires_cache(cache);
    // Pending 2 goes first (3 moves into its place), then 0 (the last entry, 3, moves to the front).
    ASSERT_EQ(cache.entries.size(), 2u);
    EXPECT_EQ(cache.entries[0].key.tbl, 3);
    EXPECT_EQ(cache.entries[1].key.tbl, 1);

    auto huge = std::make_shared<HiresImage>();
    // One byte over the limit by itself. A lone entry stays even so, and of two such entries the
    // one with the larger stamp survives, so eviction does not empty the cache.
    huge->pixels.resize(hires_memory_limit + 1);
    HiresCache alone;
    alone.entries = {ready(7, 4, huge)};
    evict_hires_cache(alone);
    EXPECT_EQ(alone.entries.size(), 1u);
    alone.entries.push_back(ready(8, 6, huge));
    evict_hires_cache(alone);
    ASSERT_EQ(alone.entries.size(), 1u);
    EXPECT_EQ(alone.entries[0].key.tbl, 8);

    clear_hires_cache(alone);
    EXPECT_TRUE(alone.entries.empty());
}

TEST(HiresArt, BankClearHiresKeepsTheBuildCount) {
    SpriteBank bank = diagonal_bank({kArt});
    {
        // The inner block releases the lock before hires_builds and clear_hires are called, so
        // this thread does not hold it during either.
        std::lock_guard guard(bank.hires_cache().lock);
        ask(bank.hires_cache().cache, bank, colours(1));
        ask(bank.hires_cache().cache, bank, colours(1));
    }
    EXPECT_EQ(bank.hires_builds(), 1u);
    bank.clear_hires();
    // The count is a running total of builds, not the number of images held, so it stays at 1
    // while the entries go.
    EXPECT_EQ(bank.hires_builds(), 1u);
    EXPECT_TRUE(bank.hires_cache().cache.entries.empty());
}

}  // namespace
}  // namespace vantrel::sprites
