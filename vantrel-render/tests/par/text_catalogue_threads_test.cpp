/*
 * Renders one set of catalogue overrides twice over the same synthetic art, first with parallelism
 * 1 and then 8, and compares the two translation tables part by part. The art is drawn pixel by
 * pixel, packed into a ROM and loaded as a sprite bank, which both renders share along with the
 * overrides and fonts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/par/map.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/art_bank.hpp"
#include "vantrel/text/catalogue_parts.hpp"

namespace vantrel::text {
namespace {

// A language's table is the same whether its overrides render on one thread or on eight. Run
// under ThreadSanitizer by scripts/test.
TEST(CatalogueThreads, OneAndEightThreadsGiveTheSameTable) {
    const auto& chain = builtin_chain();
    ASSERT_TRUE(chain.has_value()) << chain.error();
    // Six art entries of 4 × 2 tiles: a box of fill 3 in a ring of 5 or 7, of varying height.
    std::vector<std::vector<std::uint8_t>> pictures;
    std::vector<testkit::PictureRef> refs;
    for (std::size_t k = 0; k < 6; ++k) {
        std::vector<std::uint8_t> p(64 * 32);
        // For k = 1, top is 5 and ring is 5: the ring takes rows 4 and 27 and columns 5 and 58,
        // and the fill rows 5 to 26.
        const std::size_t top = 4 + k % 3, ring = k % 2 ? 5 : 7;
        for (std::size_t y = top - 1; y <= 28 - top % 2; ++y)
            for (std::size_t x = 5; x <= 58; ++x)
                p[y * 64 + x] = y < top || y == 28 - top % 2 || x == 5 || x == 58 ? static_cast<std::uint8_t>(ring) : 3;
        pictures.push_back(std::move(p));
    }
    for (const auto& p : pictures) refs.push_back({p, 64, 32});
    const testkit::ArtBank art = testkit::art_bank_of(refs);
    const sprites::SpriteBank bank = sprites::SpriteBank::load(*CgArt::parse(art.cg_rom), art.entries);

    std::vector<CatalogueOverride> overrides;
    for (std::uint16_t k = 0; k < 24; ++k) {
        lettering::EntryPart whole, half;
        whole.text = "Go " + std::to_string(k);
        // Each group name spans overrides of different art entries: "plate" takes every third k,
        // which falls on entries 0 and 3, and "board" the rest.
        whole.shared_group = k % 3 ? "board" : "plate";
        whole.group_outline = true;
        half.text = "Hi";
        half.group = "g";
        half.region = lettering::PixelRect{0, 0, 32, 32};
        // The three varying numbers give 6 × 2 × 2 = 24 distinct combinations, one for each k; k =
        // 19 gives 1, 1 and 2.
        overrides.push_back({static_cast<std::uint16_t>(k % 6), static_cast<std::int8_t>(k / 6 % 2), 0,
                             static_cast<std::int8_t>(k / 12 + 1), 0, {whole, half}});
    }
    const CatalogueFonts fonts{*chain, nullptr};
    const auto table_at = [&](std::size_t threads) {
        // Must stay in scope until the render returns, since the setting lasts as long as this
        // object.
        par::ScopedParallelism scoped(threads);
        return render_catalogue_parts_for_locale(bank, overrides, fonts, 2);
    };
    const TranslationTable one = table_at(1), eight = table_at(8);
    // Two empty tables would pass the comparison below without testing anything.
    ASSERT_FALSE(one.parts.empty());
    ASSERT_EQ(one.parts.size(), eight.parts.size());
    EXPECT_EQ(one.multiple, eight.multiple);
    // With equal sizes, finding every key of one table in the other proves that the key sets
    // match.
    for (const auto& [key, parts] : one.parts) {
        const auto it = eight.parts.find(key);
        ASSERT_NE(it, eight.parts.end());
        ASSERT_EQ(parts->size(), it->second->size());
        for (std::size_t i = 0; i < parts->size(); ++i) {
            const TranslatedPart &a = (*parts)[i], &b = (*it->second)[i];
            // The planes are compared through their pointers, by content, as each render makes its
            // own.
            EXPECT_EQ(*a.base, *b.base);
            EXPECT_EQ(*a.coverage, *b.coverage);
            EXPECT_EQ(*a.ink_plane, *b.ink_plane);
            EXPECT_EQ(a.area, b.area);
            EXPECT_EQ(a.ink_index, b.ink_index);
        }
    }
}

}  // namespace
}  // namespace vantrel::text
