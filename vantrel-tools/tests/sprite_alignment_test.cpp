/*
 * Checks how PC sprite pictures are paired with Dreamcast ones, one stage at a time on small
 * generated pictures. Dreamcast pictures are built from tile maps, scored against PC pictures by
 * similarity, and aligned in order. The alignment holds, for each PC picture, either a Dreamcast
 * index with its similarity or nothing. That same value feeds both the compact map of runs and the
 * printed report, so its order and its gaps matter to each.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dreamcast/sprite_alignment.hpp"
#include "vantrel/formats/cg_art.hpp"

namespace vantrel::tools {
namespace {

using Alignment = SpriteAlignment;

// Each cell is 256 pixels. The indices cycle through 0 to 4 (salt 0 gives 0, 2, 4, 1, 3), so every
// picture has both zero and non-zero pixels, which the opacity comparison needs.
SpritePicture indexed(std::uint8_t cols, std::uint8_t rows, std::uint8_t salt) {
    std::vector<std::uint8_t> px(std::size_t{cols} * rows * 256);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 7 + salt) % 5);
    return {px, std::nullopt, cols, rows};
}

// Opaque exactly where the indexed picture's index is not 0, in colours unrelated to it.
SpritePicture rgba_like(const SpritePicture& p) {
    std::vector<std::uint8_t> px(p.indexed->size() * 4);
    for (std::size_t i = 0; i < p.indexed->size(); ++i) {
        px[4 * i] = static_cast<std::uint8_t>(i * 13);
        px[4 * i + 1] = static_cast<std::uint8_t>(i);
        // Alpha runs right up to both sides of the limit: with salt 0, pixel 128 is non-zero and
        // gets alpha 128, while pixel 255 is zero and gets 127. A full match therefore requires
        // 128 to count as opaque and 127 as transparent.
        px[4 * i + 3] = (*p.indexed)[i] != 0 ? static_cast<std::uint8_t>(128 + i % 128) : static_cast<std::uint8_t>(i % 128);
    }
    return {std::nullopt, px, p.cols, p.rows};
}

TEST(SpriteAlignment, SimilarityComparesIndicesOrOpacity) {
    const SpritePicture a = indexed(2, 1, 0);
    SpritePicture shifted = a;
    // Moves the indices from 0..4 to 1..5, so no pixel agrees with the source and none is zero any
    // more.
    for (auto& v : *shifted.indexed) ++v;
    // With zero columns there are no pixels to divide by; the expected result is a full match,
    // even between an indexed and a direct colour picture.
    const SpritePicture empty{std::vector<std::uint8_t>{}, std::nullopt, 0, 3};
    const SpritePicture empty_rgba{std::nullopt, std::vector<std::uint8_t>{}, 0, 3};
    struct Case {
        const char* name;
        SpritePicture pc, dc;
        std::optional<double> similarity;
    };
    SpritePicture half = a;
    // Changes 256 of the 512 pixels, which gives exactly 0.5.
    for (std::size_t i = 0; i < 256; ++i) (*half.indexed)[i] = static_cast<std::uint8_t>((*half.indexed)[i] + 1);
    // The case of another size has the same 512 pixels in a 1x2 layout, so the dimensions must be
    // compared and not the pixel count. It yields no value, which differs from a similarity of 0.
    const Case cases[] = {
        {"identical indices", a, a, 1.0},
        {"every index shifted by one, shapes alike", a, shifted, 0.0},
        {"half the indices shifted", a, half, 0.5},
        {"indexed against direct colour by opacity", a, rgba_like(a), 1.0},
        {"direct colour against indexed", rgba_like(a), a, 1.0},
        {"shifted indices still agree on opacity where both are non-zero", shifted, rgba_like(shifted), 1.0},
        {"another size", a, indexed(1, 2, 0), std::nullopt},
        {"no pixels", empty, empty_rgba, 1.0},
    };
    for (const Case& c : cases) EXPECT_EQ(sprite_similarity(c.pc, c.dc), c.similarity) << c.name;
}

std::vector<std::size_t> matched_to(const Alignment& a) {
    std::vector<std::size_t> out;
    for (const auto& m : a) out.push_back(m ? m->first : 999);
    return out;
}

TEST(SpriteAlignment, BandAndTracebackRules) {
    // The four sizes all differ, so two different pictures have no similarity and can never pair.
    // The expected matches then depend only on the order rules.
    const SpritePicture a = indexed(1, 1, 0), b = indexed(2, 1, 1), c = indexed(1, 2, 2), d = indexed(3, 1, 3);
    // The filler puts the one possible partner at index 160 or 161, on either side of the widest
    // distance that is still compared.
    std::vector<SpritePicture> far_160(160, d), far_161(161, d);
    far_160.push_back(a);
    far_161.push_back(a);
    struct Case {
        const char* name;
        std::vector<SpritePicture> pc, dc;
        std::vector<std::size_t> matched;  // 999: unmatched
    };
    // Where several alignments match equally many pictures, the last cases fix the choice: pair at
    // once if possible, otherwise skip the PC picture first. For {a, b} against {b, a} that leaves
    // a unmatched and pairs b with index 0.
    const Case cases[] = {
        {"in order", {a, b, c}, {a, b, c}, {0, 1, 2}},
        {"a Dreamcast picture inserted", {a, b, c}, {a, d, b, c}, {0, 2, 3}},
        {"a PC picture without counterpart", {a, d, b}, {a, b}, {0, 999, 1}},
        {"160 places away", {a}, far_160, {160}},
        {"161 places away is never compared", {a}, far_161, {999}},
        {"a pair first, before skipping the Dreamcast picture", {a}, {a, a}, {0}},
        {"skipping the PC picture before the Dreamcast one", {a, b}, {b, a}, {999, 0}},
        {"no Dreamcast pictures", {a, b}, {}, {999, 999}},
    };
    for (const Case& k : cases) EXPECT_EQ(matched_to(align_sprites(k.pc, k.dc)), k.matched) << k.name;

    // Below 0.6 no pair is a candidate.
    SpritePicture poor = a;
    // Changing 103 of 256 pixels leaves 153/256, about 0.598, just under the limit. The 102
    // changed below leave 154/256, about 0.602, just over it.
    for (std::size_t i = 0; i < 103; ++i) ++(*poor.indexed)[i];
    SpritePicture fair = a;
    for (std::size_t i = 0; i < 102; ++i) ++(*fair.indexed)[i];
    EXPECT_EQ(matched_to(align_sprites(std::vector{a}, std::vector{poor})), std::vector<std::size_t>{999});
    const auto fair_match = align_sprites(std::vector{a}, std::vector{fair});
    ASSERT_TRUE(fair_match[0]);
    EXPECT_DOUBLE_EQ(fair_match[0]->second, 154.0 / 256);
}

TEST(SpriteAlignment, RunsAndExtraEntries) {
    const Alignment a = {std::pair{0uz, 1.0}, std::pair{1uz, 0.9}, std::nullopt, std::pair{2uz, 1.0}};
    dreamcast::DreamcastMap map;
    ASSERT_TRUE(fill_sprite_lines(a, 5, map));
    EXPECT_EQ(map.pc_sprites, 4);
    // A run is the first PC index, the first Dreamcast index and a length. The unmatched PC
    // picture 2 ends the first run although the Dreamcast indices 1 and 2 are consecutive.
    EXPECT_EQ(map.sprites, (std::vector<dreamcast::SpriteRun>{{0, 0, 2}, {3, 2, 1}}));
    // Of the 5 Dreamcast pictures, 3 and 4 are matched by nothing and are listed as extra.
    EXPECT_EQ(map.extra, (std::vector<std::uint16_t>{3, 4}));

    struct Case {
        const char* name;
        Alignment alignment;
        std::size_t dc_count;
    };
    // Each case exceeds 16 bits in one place: the PC picture count, a matched index, or the last
    // unmatched index, which is 65536 when there are 65537 pictures.
    const Case too_large[] = {
        {"65536 PC pictures", Alignment(65536), 0},
        {"a Dreamcast index beyond 16 bits", {std::pair{65536uz, 1.0}}, 65537},
        {"an extra index beyond 16 bits", {}, 65537},
    };
    for (const Case& c : too_large) {
        dreamcast::DreamcastMap m;
        auto r = fill_sprite_lines(c.alignment, c.dc_count, m);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), "number too large to fit in target type") << c.name;
    }
    dreamcast::DreamcastMap edge;
    // The largest input that fits: a count of 65535 PC pictures, and 65536 Dreamcast ones whose
    // last index is 65535.
    EXPECT_TRUE(fill_sprite_lines(Alignment(65535), 65536, edge));
    EXPECT_EQ(edge.extra.back(), 65535);
}

TEST(SpriteAlignment, ReportLines) {
    const std::vector<SpritePicture> pc = {indexed(1, 1, 0), indexed(2, 3, 0), indexed(1, 2, 0), indexed(1, 1, 0)};
    const std::vector<DcTilemap> dc = {{{}, 1, 1, 1}, {{}, 0, 2, 3}, {{}, 1, 1, 2}};
    // The identical first pair gets no line of its own. The third rounds to 0.999 in print and is
    // not counted as identical.
    const Alignment a = {std::pair{0uz, 1.0}, std::pair{1uz, 0.75}, std::pair{2uz, 0.9989}, std::nullopt};
    std::ostringstream out;
    print_sprite_report(a, pc, dc, out);
    EXPECT_EQ(out.str(),
              "sprites: 4 PC, 3 Dreamcast, 3 matched (1 indexed and identical)\n"
              "  pc 0x001 ~ dc 0x001 2x3 direct similarity 0.750\n"
              "  pc 0x002 ~ dc 0x002 1x2 indexed similarity 0.999\n"
              "  pc 0x003 1x1: no Dreamcast sprite\n");
    EXPECT_EQ(count_identical_sprites(a, dc), 1u);
}

TEST(SpriteAlignment, DreamcastPicturesFromTilesAndPages) {
    // Page 1's cell 0x123 is the block at column 3, row 2; every pixel says where it came from.
    std::vector<std::vector<std::uint8_t>> pages(2, std::vector<std::uint8_t>(256 * 256 * 4));
    for (std::size_t i = 0; i < 256 * 256; ++i) {
        // Red holds the pixel's column in the page and green its row, so an output pixel shows
        // where it was copied from.
        pages[1][4 * i] = static_cast<std::uint8_t>(i % 256);
        pages[1][4 * i + 1] = static_cast<std::uint8_t>(i / 256);
        pages[1][4 * i + 3] = 255;
    }
    CgTile tile{};
    tile.fill(9);
    const std::vector<std::uint8_t> cg2_bytes = write_cg_rom(std::vector<CgTile>{tile, tile}, std::nullopt);
    auto cg2 = CgArt::parse(cg2_bytes);
    ASSERT_TRUE(cg2);
    // The field after the cells selects the source: 0 takes cells from the direct colour pages, 1
    // takes them as tile numbers in the indexed art. The last two fields are columns and rows.
    const std::vector<DcTilemap> maps = {{{0, 0x123}, 0, 2, 1}, {{1}, 1, 1, 1}};
    auto pictures = dc_sprite_pictures(maps, *cg2, pages);
    ASSERT_TRUE(pictures) << pictures.error().long_form();
    const auto& direct = *(*pictures)[0].rgba;
    ASSERT_EQ(direct.size(), 32u * 16 * 4);
    EXPECT_EQ(direct[3], 0);  // cell 0 stays transparent
    const std::size_t at = (5 * 32 + 16 + 7) * 4;  // row 5, column 7 of the second cell
    // The block starts at (48, 32) in the page, so column 7 and row 5 within it give red 55 and
    // green 37.
    EXPECT_EQ(direct[at], 3 * 16 + 7);
    EXPECT_EQ(direct[at + 1], 2 * 16 + 5);
    EXPECT_EQ((*pictures)[1].indexed, std::vector<std::uint8_t>(256, 9));

    // Cell 0x203 lies on page 2, while only pages 0 and 1 are supplied.
    const std::vector<DcTilemap> missing = {{{0x203}, 0, 1, 1}};
    auto bad = dc_sprite_pictures(missing, *cg2, pages);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "cg1 cell 0x203");
}

}  // namespace
}  // namespace vantrel::tools
