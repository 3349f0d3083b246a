/*
 * Checks a sprite bank built from four synthetic tiles: eight threads read its indexed-art cache
 * at once, and widening an entry by paper fills the margin tables on background threads. Each test
 * builds its bank with bank_of and waits for the other threads to end before it reads what they
 * wrote.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/paper/margin_table.hpp"
#include "vantrel/sprites/sprite_bank.hpp"

namespace vantrel::sprites {
namespace {

SpriteBank bank_of(std::vector<ArtEntry> entries) {
    std::vector<CgTile> tiles(4);
    // Tile i holds i in every pixel, so a single pixel tells which tile was decoded.
    for (std::size_t i = 0; i < tiles.size(); ++i) tiles[i].fill(static_cast<std::uint8_t>(i));
    const auto bytes = write_cg_rom(tiles, std::nullopt);
    return SpriteBank::load(*CgArt::parse(bytes), std::move(entries));
}

TEST(SpriteBankThreads, IndexedArtCacheFromEightThreads) {
    std::vector<ArtEntry> entries;
    for (std::uint16_t i = 0; i < 24; ++i) entries.push_back(ArtEntry{{static_cast<std::uint16_t>(1 + i % 3)}, 1, 1});
    const SpriteBank bank = bank_of(entries);
    std::vector<std::jthread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 400; ++k) {
                // 7 shares no factor with 24, so each thread passes through all 24 entries. Entry
                // 4 was built from tile 1 + 4 % 3 = 2, so its pixels must be 2.
                const auto tbl = static_cast<std::uint16_t>((k * 7 + t) % 24);
                const auto art = bank.art_indexed_cached(tbl);
                if (art->size() != 256 || (*art)[100] != 1 + tbl % 3) ++wrong[t];
            }
        });
    // Destroying the jthreads joins them, so the counts are final when read.
    threads.clear();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
    EXPECT_LE(bank.indexed_art().records.size(), 16u);
}

TEST(SpriteBankThreads, WidenByPaperPrewarmsTheMarginTables) {
    SpriteBank bank = bank_of({ArtEntry{std::vector<std::uint16_t>(40, 1), 8, 5}});
    paper::clear_margin_cache();
    const paper::PaperParams params{10, 60, 16, 8, 4, 8};
    EXPECT_TRUE(bank.widen_by_paper(0, params));
    EXPECT_EQ(bank.side_fill(0), (SideFill{SideFill::Paper{params}}));
    // Gives up after 20000 sleeps of at least 1 ms; the assertion below then fails instead of the
    // test hanging.
    for (int i = 0; i < 20000 && paper::prewarm_threads_running() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(paper::prewarm_threads_running(), 0u);
    const auto keys = paper::margin_cache_keys();
    ASSERT_EQ(keys.size(), 4u);
    for (const auto& k : keys) EXPECT_EQ(k.art_rows, 80u);
    EXPECT_EQ(keys[1].x_to, 128 + 64);
    paper::clear_margin_cache();
}

}  // namespace
}  // namespace vantrel::sprites
