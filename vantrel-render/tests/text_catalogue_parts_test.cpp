#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/lettering/analysis.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/art_bank.hpp"
#include "vantrel/text/catalogue_parts.hpp"

namespace vantrel::text {
namespace {

using lettering::EntryPart;

// Every glyph a full box `cap` × size tall and 0.4 × size wide, advancing half the size: "HH" is
// exactly one size wide, so the layout's sizes come out in whole pixels and the cap-height
// ratio is `cap`.
class BoxFont final : public TextFont {
public:
    explicit BoxFont(float cap) : cap_(cap) {}
    LineMetrics line_metrics(float size) const override { return {0.9f * size, -0.1f * size}; }
    GlyphRaster rasterize_glyph(char32_t ch, float size) const override {
        GlyphRaster g;
        g.advance = char_advance(ch, size);
        if (ch == U' ') return g;
        g.width = static_cast<std::uint32_t>(std::lround(0.4f * size));
        g.height = static_cast<std::uint32_t>(std::lround(cap_ * size));
        g.coverage.assign(std::size_t{g.width} * g.height, 255);
        return g;
    }
    float char_advance(char32_t, float size) const override { return 0.5f * size; }

private:
    float cap_;
};

struct Picture {
    std::size_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(width * height);

    // A filled box of `fill`, with a one-pixel ring of `ring` around it when given.
    Picture& box(std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1, std::uint8_t fill,
                 std::optional<std::uint8_t> ring = std::nullopt) {
        for (std::size_t y = y0; y < y1; ++y)
            for (std::size_t x = x0; x < x1; ++x) pixels[y * width + x] = fill;
        if (ring)
            for (std::size_t y = y0 - 1; y <= y1; ++y)
                for (std::size_t x = x0 - 1; x <= x1; ++x)
                    if (y < y0 || y >= y1 || x < x0 || x >= x1) pixels[y * width + x] = *ring;
        return *this;
    }
};

sprites::SpriteBank bank_of(const std::vector<Picture>& pictures) {
    std::vector<testkit::PictureRef> refs;
    for (const Picture& p : pictures) refs.push_back({p.pixels, p.width, p.height});
    const testkit::ArtBank art = testkit::art_bank_of(refs);
    return sprites::SpriteBank::load(*CgArt::parse(art.cg_rom), art.entries);
}

EntryPart part_of(std::string text, std::optional<lettering::PixelRect> region = std::nullopt) {
    EntryPart p;
    p.text = std::move(text);
    p.region = region;
    return p;
}

bool same_part(const TranslatedPart& a, const TranslatedPart& b) {
    return *a.base == *b.base && *a.coverage == *b.coverage && *a.ink_plane == *b.ink_plane && a.area == b.area &&
           a.ink_index == b.ink_index;
}

// The art of an override as the pipeline sees it.
std::vector<std::uint8_t> window_art(const sprites::SpriteBank& bank, const TranslationKey& k) {
    return bank.art_indexed(k.tbl, sprites::TileWindow{k.x, k.y, k.w, k.h});
}

const BoxFont display_font(0.8f);
const BoxFont body_font(0.7f);
const CatalogueFonts fonts{body_font, &display_font};
const CatalogueFonts display_only{display_font, nullptr};

TEST(CatalogueParts, RectanglesAreClippedToTheArt) {
    // One art entry of 3 × 2 tiles.
    const sprites::SpriteBank bank = bank_of({Picture{48, 32}.box(4, 4, 40, 28, 6)});
    struct Case {
        const char* name;
        std::uint16_t tbl;
        std::int8_t x, y, w, h;
        std::optional<TranslationKey> key;
    };
    const Case cases[] = {
        {"missing entry", 1, 0, 0, 0, 0, std::nullopt},
        {"starts at cols", 0, 3, 0, 1, 1, std::nullopt},
        {"starts at rows", 0, 0, 2, 1, 1, std::nullopt},
        {"starts on the last column", 0, 2, 0, 1, 1, TranslationKey{0, 2, 0, 1, 1}},
        {"starts on the last row", 0, 0, 1, 1, 1, TranslationKey{0, 0, 1, 1, 1}},
        {"negative start counts as 0", 0, -3, -1, 1, 1, TranslationKey{0, 0, 0, 1, 1}},
        {"w and h of 0 reach the edge", 0, 1, 0, 0, 0, TranslationKey{0, 1, 0, 2, 2}},
        {"negative w and h reach the edge", 0, 1, 1, -1, -128, TranslationKey{0, 1, 1, 2, 1}},
        {"w wider than the rest reaches the edge", 0, 1, 0, 5, 1, TranslationKey{0, 1, 0, 2, 1}},
        {"w equal to the rest", 0, 1, 0, 2, 1, TranslationKey{0, 1, 0, 2, 1}},
        {"w inside the rest", 0, 0, 0, 2, 1, TranslationKey{0, 0, 0, 2, 1}},
    };
    for (const Case& c : cases) {
        const CatalogueOverride o{c.tbl, c.x, c.y, c.w, c.h, {part_of("HH")}};
        const TranslationTable table = render_catalogue_parts(bank, o, fonts, 1);
        ASSERT_EQ(table.parts.size(), c.key ? 1u : 0u) << c.name;
        if (!c.key) continue;
        const auto& [key, parts] = *table.parts.begin();
        EXPECT_EQ(key, *c.key) << c.name;
        ASSERT_EQ(parts->size(), 1u) << c.name;
        const auto art = window_art(bank, key);
        const auto want = render_part(o.parts[0], art, key.w * 16u, key.h * 16u, body_font, 1, std::nullopt);
        EXPECT_TRUE(same_part((*parts)[0], want->part)) << c.name;
    }
}

TEST(CatalogueParts, AnOverrideWithoutPartsThatRenderGivesNoKey) {
    const sprites::SpriteBank bank = bank_of({Picture{32, 32}.box(4, 4, 28, 28, 6)});
    // Regions starting outside the art give no rendering.
    const CatalogueOverride o{0, 0, 0, 0, 0, {part_of("HH", lettering::PixelRect{40, 0, 8, 8})}};
    EXPECT_TRUE(render_catalogue_parts(bank, o, fonts, 1).parts.empty());
    EXPECT_TRUE(render_catalogue_parts_for_locale(bank, {}, fonts, 3).parts.empty());
}

TEST(CatalogueParts, AMultipleOf0RendersAt1) {
    const sprites::SpriteBank bank = bank_of({Picture{32, 32}.box(4, 10, 28, 22, 6)});
    const CatalogueOverride o{0, 0, 0, 0, 0, {part_of("HH")}};
    const TranslationTable table = render_catalogue_parts(bank, o, fonts, 0);
    EXPECT_EQ(table.multiple, 1u);
    const auto art = window_art(bank, {0, 0, 0, 2, 2});
    const auto want = render_part(o.parts[0], art, 32, 32, body_font, 1, std::nullopt);
    ASSERT_EQ(table.parts.size(), 1u);
    EXPECT_TRUE(same_part(table.parts.begin()->second->at(0), want->part));
    EXPECT_EQ(render_catalogue_parts(bank, o, fonts, 3).multiple, 3u);
}

TEST(CatalogueParts, RecordMinBoxKeepsTheSmallestCapHeight) {
    struct Case {
        const char* name;
        std::vector<GroupSize> recorded;
        GroupSize kept;
    };
    const Case cases[] = {
        {"first alone", {{20, 0.8f}}, {20, 0.8f}},
        {"smaller cap height replaces", {{24, 0.7f}, {20, 0.8f}}, {20, 0.8f}},
        {"larger cap height is ignored", {{20, 0.8f}, {24, 0.7f}}, {20, 0.8f}},
        {"equal products keep the stored pair", {{20, 0.75f}, {15, 1.0f}}, {20, 0.75f}},
    };
    for (const Case& c : cases) {
        GroupSizes map;
        const std::string name = "caption";
        for (const GroupSize& g : c.recorded) record_min_box(map, std::string_view(name), g.size, g.ratio);
        ASSERT_EQ(map.size(), 1u) << c.name;
        EXPECT_EQ(map.at("caption"), c.kept) << c.name;
    }
}

// Two regions side by side, each a box of ink 22 and 18 rows tall: with the display font
// (ratio 0.8) the first fits at 20 px and the second at 16 px.
Picture two_sizes() { return Picture{160, 32}.box(10, 5, 70, 27, 4).box(90, 7, 150, 25, 4); }
const lettering::PixelRect left_region{0, 0, 80, 32}, right_region{80, 0, 80, 32};

TEST(CatalogueParts, AGroupTakesTheSmallestSizeOfItsParts) {
    const sprites::SpriteBank bank = bank_of({two_sizes()});
    EntryPart big = part_of("HH", left_region), small = part_of("HH", right_region);
    big.group = small.group = "g";
    const CatalogueOverride o{0, 0, 0, 0, 0, {big, small}};
    const auto e = prepare_catalogue_entry(bank, display_only, 1, o);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->first[0]->size, 20.0f);
    ASSERT_EQ(e->first[1]->size, 16.0f);

    const auto done = finish_catalogue_entry(*e, display_only, 1, {}, {});
    ASSERT_TRUE(done);
    ASSERT_EQ(done->second.size(), 2u);
    const auto again = render_part(big, e->art, 160, 32, display_font, 1, 16.0f);
    ASSERT_EQ(again->size, 16.0f);
    EXPECT_TRUE(same_part(done->second[0], again->part));
    EXPECT_FALSE(same_part(done->second[0], e->first[0]->part));
    // The smaller part is not rendered again: its planes are the first rendering's.
    EXPECT_EQ(done->second[1].coverage, e->first[1]->part.coverage);
    EXPECT_EQ(done->second[1].base, e->first[1]->part.base);

    // Without a group each part keeps its own size.
    EntryPart lone = big;
    lone.group.reset();
    const CatalogueOverride single{0, 0, 0, 0, 0, {lone}};  // outlives the entry, which borrows its parts
    const auto alone = finish_catalogue_entry(*prepare_catalogue_entry(bank, display_only, 1, single), display_only, 1,
                                              {}, {});
    EXPECT_TRUE(same_part(alone->second[0], e->first[0]->part));

    // With a group of each kind the smaller target stands.
    EntryPart both_big = big, both_small = small;
    both_big.shared_group = both_small.shared_group = "s";
    const CatalogueOverride both{0, 0, 0, 0, 0, {both_big, both_small}};
    const auto eb = prepare_catalogue_entry(bank, display_only, 1, both);
    for (const float shared : {18.0f, 12.0f}) {
        GroupSizes sizes;
        record_min_box(sizes, "s", shared, 0.8f);
        const auto d = finish_catalogue_entry(*eb, display_only, 1, {}, sizes);
        const auto want = render_part(big, eb->art, 160, 32, display_font, 1, std::min(16.0f, shared));
        EXPECT_TRUE(same_part(d->second[0], want->part)) << shared;
    }
}

TEST(CatalogueParts, APartAtItsTargetSizeIsNotRenderedAgain) {
    const sprites::SpriteBank bank = bank_of({two_sizes()});
    EntryPart a = part_of("HH", left_region), b = part_of("HH", left_region);
    a.group = b.group = "g";
    a.shared_group = b.shared_group = "s";
    const CatalogueOverride o{0, 0, 0, 0, 0, {a, b}};
    const auto e = prepare_catalogue_entry(bank, display_only, 1, o);
    GroupSizes shared;
    record_min_box(shared, "s", e->first[0]->size, 0.8f);
    const auto done = finish_catalogue_entry(*e, display_only, 1, {}, shared);
    ASSERT_EQ(done->second.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(done->second[k].coverage, e->first[k]->part.coverage) << k;
}

// A part that lays nothing out (an empty text, or a box too small for text) has size 0 and
// so sets its groups' target to 0: every sibling is rendered again with a maximum size of 0,
// which the layout raises to its smallest size. The empty parts themselves stay as they are.
TEST(CatalogueParts, AnEmptyPartSetsItsGroupsTargetTo0) {
    const sprites::SpriteBank bank = bank_of({two_sizes()});
    EntryPart text = part_of("HH", left_region), empty = part_of("", right_region), tiny = part_of("HH", {{0, 0, 2, 2}});
    for (const bool shared : {false, true}) {
        EntryPart t = text, e0 = empty, e1 = tiny;
        auto& g = shared ? t.shared_group : t.group;
        g = "g";
        (shared ? e0.shared_group : e0.group) = (shared ? e1.shared_group : e1.group) = "g";
        const CatalogueOverride o{0, 0, 0, 0, 0, {t, e0, e1}};
        const auto e = prepare_catalogue_entry(bank, display_only, 1, o);
        ASSERT_EQ(e->first[0]->size, 20.0f);
        ASSERT_EQ(e->first[1]->size, 0.0f);
        ASSERT_EQ(e->first[2]->size, 0.0f);
        const auto smallest = render_part(t, e->art, 160, 32, display_font, 1, 0.0f);
        ASSERT_TRUE(smallest);
        ASSERT_LT(smallest->size, 20.0f);

        const TranslationTable table = render_catalogue_parts(bank, o, display_only, 1);
        ASSERT_EQ(table.parts.size(), 1u) << shared;
        const auto& parts = *table.parts.begin()->second;
        ASSERT_EQ(parts.size(), 3u) << shared;
        EXPECT_TRUE(same_part(parts[0], smallest->part)) << shared;
        for (std::size_t k = 1; k < 3; ++k) EXPECT_TRUE(same_part(parts[k], e->first[k]->part)) << k;
        // Within the entry, the empty parts keep their first renderings' planes themselves.
        if (!shared) {
            const auto done = finish_catalogue_entry(*e, display_only, 1, {}, {});
            ASSERT_TRUE(done);
            EXPECT_TRUE(same_part(done->second[0], smallest->part));
            for (std::size_t k = 1; k < 3; ++k) EXPECT_EQ(done->second[k].coverage, e->first[k]->part.coverage) << k;
        }
    }
}

// A display part fitted at 20 px (ratio 0.8, cap 16) and a body part at 24 px (ratio 0.7, cap
// 16.8) in one shared group, in two overrides: the body part is brought to the cap height 16.
TEST(CatalogueParts, ASharedGroupMatchesCapHeightsAcrossFontsAndOverrides) {
    const sprites::SpriteBank bank =
        bank_of({Picture{80, 32}.box(10, 5, 70, 27, 4), Picture{80, 32}.box(10, 3, 70, 29, 4)});
    EntryPart display = part_of("HH"), body = part_of("HH");
    display.font = lettering::FontChoice::Display;
    display.shared_group = body.shared_group = "title";
    const std::vector<CatalogueOverride> overrides{{0, 0, 0, 0, 0, {display}}, {1, 0, 0, 0, 0, {body}}};
    const auto first_display = render_part(display, window_art(bank, {0, 0, 0, 5, 2}), 80, 32, display_font, 1, {});
    const auto first_body = render_part(body, window_art(bank, {1, 0, 0, 5, 2}), 80, 32, body_font, 1, {});
    ASSERT_EQ(first_display->size, 20.0f);
    ASSERT_EQ(first_body->size, 24.0f);

    const TranslationTable table = render_catalogue_parts_for_locale(bank, overrides, fonts, 1);
    ASSERT_EQ(table.parts.size(), 2u);
    const float target = 20.0f * 0.8f / 0.7f;
    EXPECT_NEAR(target, 22.857f, 1e-3f);
    const auto again = render_part(body, window_art(bank, {1, 0, 0, 5, 2}), 80, 32, body_font, 1, target);
    ASSERT_EQ(again->size, target);
    EXPECT_TRUE(same_part(table.parts.at({1, 0, 0, 5, 2})->at(0), again->part));
    EXPECT_FALSE(same_part(again->part, first_body->part));
    EXPECT_TRUE(same_part(table.parts.at({0, 0, 0, 5, 2})->at(0), first_display->part));

    // Alone, the body part's override sizes the group among its own parts: it keeps 24 px.
    const TranslationTable alone = render_catalogue_parts(bank, overrides[1], fonts, 1);
    EXPECT_TRUE(same_part(alone.parts.at({1, 0, 0, 5, 2})->at(0), first_body->part));
}

// Three bands of one art entry, each a box of 3 inside a one-pixel ring whose index the
// outline detection finds; an override per band.
struct VoteCase {
    const char* name;
    std::vector<std::uint8_t> rings;  // 0: a panel of 5 behind the box instead of a ring
    bool shared_group;
    bool group_outline;
    std::vector<std::uint8_t> outcome;  // the ring index each base plane ends with
};

TEST(CatalogueParts, GroupOutlinesTakeTheVotedIndex) {
    const VoteCase cases[] = {
        {"votes 5, 5, 7", {5, 5, 7}, true, true, {5, 5, 5}},
        {"votes 5, 7: the higher index on a tie", {5, 7}, true, true, {7, 7}},
        {"without a shared group", {5, 7}, false, true, {5, 7}},
        {"without group_outline", {5, 7}, true, false, {5, 7}},
        // A boxed panel has no outline found: its backdrop of 5 is left as it is.
        {"an outline not found", {5, 7, 7, 0}, true, true, {7, 7, 7, 0}},
    };
    for (const VoteCase& c : cases) {
        Picture art{64, 32 * c.rings.size()};
        for (std::size_t k = 0; k < c.rings.size(); ++k) {
            const std::size_t y = 32 * k;
            if (c.rings[k] == 0) art.box(0, y, 64, y + 32, 5).box(8, y + 7, 56, y + 25, 3);
            else art.box(10, y + 8, 54, y + 24, 3, c.rings[k]);
        }
        const sprites::SpriteBank bank = bank_of({art});
        std::vector<CatalogueOverride> overrides;
        for (std::size_t k = 0; k < c.rings.size(); ++k) {
            EntryPart p = part_of("HH");
            if (c.shared_group) p.shared_group = "g";
            p.group_outline = c.group_outline;
            overrides.push_back({0, 0, static_cast<std::int8_t>(2 * k), 0, 2, {p}});
        }
        const TranslationTable table = render_catalogue_parts_for_locale(bank, overrides, fonts, 1);
        ASSERT_EQ(table.parts.size(), c.rings.size()) << c.name;
        for (std::size_t k = 0; k < c.rings.size(); ++k) {
            const TranslationKey key{0, 0, static_cast<std::uint8_t>(2 * k), 4, 2};
            const auto first = render_part(overrides[k].parts[0], window_art(bank, key), 64, 32, body_font, 1, {});
            const TranslatedPart& got = table.parts.at(key)->at(0);
            std::vector<std::uint8_t> want = *first->part.base;
            if (c.rings[k] != 0) {
                ASSERT_NE(std::count(want.begin(), want.end(), c.rings[k]), 0) << c.name << " " << k;
                std::replace(want.begin(), want.end(), c.rings[k], c.outcome[k]);
            }
            EXPECT_EQ(*got.base, want) << c.name << " " << k;
            EXPECT_EQ(*got.coverage, *first->part.coverage) << c.name << " " << k;
            EXPECT_EQ(*got.ink_plane, *first->part.ink_plane) << c.name << " " << k;
            EXPECT_EQ(got.ink_index, first->part.ink_index) << c.name << " " << k;
        }
    }
}

TEST(CatalogueParts, OneOverrideVotesAmongItsOwnParts) {
    Picture art{64, 64};
    art.box(10, 8, 54, 24, 3, 5).box(10, 40, 54, 56, 3, 7);
    const sprites::SpriteBank bank = bank_of({art});
    EntryPart p = part_of("HH");
    p.shared_group = "g";
    p.group_outline = true;
    // The ring of 5 loses to 7 in the language's table, but stands alone in its own.
    const std::vector<CatalogueOverride> overrides{{0, 0, 0, 0, 2, {p}}, {0, 0, 2, 0, 2, {p}}, {0, 0, 2, 0, 2, {p}}};
    const TranslationKey key{0, 0, 0, 4, 2};
    const auto first = render_part(p, window_art(bank, key), 64, 32, body_font, 1, {});
    const TranslationTable all = render_catalogue_parts_for_locale(bank, overrides, fonts, 1);
    const TranslationTable own = render_catalogue_parts(bank, overrides[0], fonts, 1);
    EXPECT_EQ(*own.parts.at(key)->at(0).base, *first->part.base);
    std::vector<std::uint8_t> recoloured = *first->part.base;
    std::replace(recoloured.begin(), recoloured.end(), std::uint8_t{5}, std::uint8_t{7});
    EXPECT_EQ(*all.parts.at(key)->at(0).base, recoloured);
}

}  // namespace
}  // namespace vantrel::text
