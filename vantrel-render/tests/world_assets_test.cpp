/*
 * Checks how texture pages, their rectangles and models are stored and found again, and when a
 * texture can repeat without a visible seam. Pages from successive files are appended to one list,
 * so page numbers are shifted as files are added, and rectangles are looked up by texture id.
 * Repeat flags are worked out on demand from the stored page and rectangle and then kept for that
 * id.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vantrel/par/map.hpp"
#include "vantrel/testkit/world_models.hpp"
#include "vantrel/world/assets.hpp"
#include "vantrel/world/texture_wraps.hpp"

namespace vantrel::world {
namespace {

using testkit::rgb565;

// The page decoded directly, used as the expected value for what the assets store.
PageImage image_of(const TexPage& p) { return {expand_texels(p), p.width, p.height}; }

// The whole page in 1/256 units.
constexpr TexRect kWhole{0, 0, 0, 0, 255, 255};

// A texel of 0 is transparent. The page is taken by value, so the caller's copy stays opaque.
TexPage with_transparent_columns(TexPage p) {
    for (std::size_t y = 0; y < p.height; ++y) {
        p.texels[y * p.width] = 0;
        p.texels[y * p.width + p.width - 1] = 0;
    }
    return p;
}

TexPage with_transparent_rows(TexPage p) {
    for (std::size_t x = 0; x < p.width; ++x) {
        p.texels[x] = 0;
        p.texels[std::size_t{p.height - 1u} * p.width + x] = 0;
    }
    return p;
}

TEST(WorldTextureWraps, SeamTestsOfRectangles) {
    const std::uint16_t grey = rgb565(16, 32, 16);
    const TexPage solid = testkit::solid_page(16, 16, grey);
    struct Case {
        const char* name;
        PageImage page;
        TexRect rect;
        std::uint16_t flags;
    };
    // 16 × 48 / 256 = 3 pixels wide.
    const TexRect three_wide{0, 0, 0, 0, 47, 255};
    // The last two fields hold the size less one: (63 + 1) × 16 / 256 = 4 pixels, and with 47 it
    // is 3.
    const TexRect four_by_four{0, 0, 64, 64, 63, 63};
    const TexRect three_by_three{0, 0, 64, 64, 47, 47};
    PageImage short_data = image_of(solid);
    short_data.pixels.resize(short_data.pixels.size() / 2);  // rows 8 to 15 are missing
    // The low byte of the flags stands for repeating along u and the high byte for v. An axis
    // needs opaque, matching edges and enough pixels: 4 of one colour pass and 3 do not. The
    // gradient along u therefore keeps only v, 0x0100.
    const Case cases[] = {
        {"seamless checker", image_of(testkit::checker_page(8, 8, rgb565(31, 63, 31), rgb565(0, 0, 1))),
         kWhole, 0x0101},
        {"gradient along u", image_of(testkit::gradient_page(16, 8)), kWhole, 0x0100},
        {"one colour", image_of(solid), kWhole, 0x0101},
        {"one colour, 4 × 4", image_of(solid), four_by_four, 0x0101},
        {"one colour, 3 × 3", image_of(solid), three_by_three, 0},
        {"3 wide", image_of(solid), three_wide, 0x0100},
        {"transparent edge columns", image_of(with_transparent_columns(solid)), kWhole, 0x0100},
        {"transparent edge rows", image_of(with_transparent_rows(solid)), kWhole, 0x0001},
        // The missing rows are absent: the last row is never opaque, so v has no edge.
        {"pixel data short of the page", short_data, kWhole, 0x0001},
        {"empty page", PageImage{}, kWhole, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texture_region_wraps(c.page, c.rect), c.flags) << c.name;
}

TEST(WorldTextureWraps, RectanglePixelsClipToThePage) {
    // The page needs no pixels here, since only its width and height enter the result.
    PageImage page{{}, 100, 10};
    // 100 × 200 / 256 = 78; (200 + 99 + 1) × 100 / 256 = 117 clipped to 100.
    EXPECT_EQ(rect_pixels(page, {0, 0, 200, 0, 99, 255}), (PixelSpan{78, 100, 0, 10}));
    // Both ends round down: 10 × 100 / 256 gives 3 and 31 × 100 / 256 gives 12; in v, 128 × 10 /
    // 256 = 5 and 192 × 10 / 256 gives 7.
    EXPECT_EQ(rect_pixels(page, {0, 0, 10, 128, 20, 63}), (PixelSpan{3, 12, 5, 7}));
}

TEST(WorldAssets, LaterFilesReplaceRectanglesWithOffsetPages) {
    WorldAssets assets;
    const TexPage a = testkit::solid_page(4, 4, 1);
    TexRom first{{{7, 1, 1, 2, 3, 4}, {0xFFFF, 0, 0, 0, 255, 255}}, {a, a}};
    TexRom second{{{7, 2, 5, 6, 7, 8}}, {a, a, a}};
    store_scene_pages(assets, first);
    store_scene_pages(assets, second);
    EXPECT_EQ(assets.pages.size(), 5u);
    // Two pages were held when the second file came, so its page 2 is stored as 4. The rectangle
    // itself keeps the number it was read with.
    EXPECT_EQ(model_entry(assets, 7), (RectEntry{2 + 2, {7, 2, 5, 6, 7, 8}}));
    // Parts carry the id as i16: 0xFFFF is found as −1.
    EXPECT_EQ(model_entry(assets, -1), (RectEntry{0, {0xFFFF, 0, 0, 0, 255, 255}}));
    EXPECT_EQ(model_entry(assets, 8), std::nullopt);
    // One cell for each id and not for each rectangle stored: 7 came twice, 0xFFFF once.
    EXPECT_EQ(assets.repeats.size(), 2u);
}

TEST(WorldAssets, ParallelPageDecodingEqualsExpandTexels) {
    TexRom rom;
    for (std::uint16_t i = 0; i < 12; ++i) {
        TexPage p = testkit::gradient_page(static_cast<std::uint16_t>(3 + i), static_cast<std::uint16_t>(2 + i % 4));
        // Zero texels and scattered values put transparent pixels and varied colours into the
        // otherwise smooth gradients.
        for (std::size_t k = 0; k < p.texels.size(); k += 5) p.texels[k] = 0;
        for (std::size_t k = 1; k < p.texels.size(); k += 7) p.texels[k] = static_cast<std::uint16_t>(k * 2654435761u);
        rom.pages.push_back(p);
    }
    const par::ScopedParallelism threads(8);
    // Without this the comparison could pass on a sequential run and say nothing about threads.
    ASSERT_FALSE(par::plan_chunks(rom.pages.size(), 1, 8).sequential);
    WorldAssets assets;
    store_scene_pages(assets, rom);
    ASSERT_EQ(assets.pages.size(), rom.pages.size());
    for (std::size_t i = 0; i < rom.pages.size(); ++i)
        EXPECT_EQ(assets.pages[i], image_of(rom.pages[i])) << "page " << i;
}

TEST(WorldAssets, ModelsAndTheirRadius) {
    WorldAssets assets;
    assets.models[3] = {testkit::flat_quad(1, -3 * 256, 0, 0, 0, 4 * 256)};  // corner (−3, 0, 4)
    Part on_axis;
    // Both points are off the origin in y only. The radius is taken in x and z, so it is 0, while
    // the corner (−3, 0, 4) gives √(9 + 16) = 5.
    on_axis.vertices = {{0, 256, 0, 0, 0}, {0, -512, 0, 0, 0}};
    assets.models[4] = {on_axis};
    assets.models[5] = {};
    EXPECT_EQ(model_radius(assets, 3), 5.0f);
    EXPECT_EQ(model_radius(assets, 4), 0.0f);
    EXPECT_EQ(model_radius(assets, 5), 0.0f);
    EXPECT_EQ(model_radius(assets, 6), 0.0f);
    EXPECT_EQ(find_model(assets, 3), &assets.models[3]);
    EXPECT_EQ(find_model(assets, 6), nullptr);
    // 65536 is not taken modulo 2^16 to model 0.
    assets.models[0] = {testkit::flat_quad(1, -256, 256, 0, -256, 256)};
    EXPECT_EQ(find_model(assets, 65536), nullptr);
    EXPECT_EQ(model_radius(assets, 65536), 0.0f);
}

TEST(WorldAssets, ModelMapKeepsTheFirstModelOfANumber) {
    WorldAssets assets;
    const Part a = testkit::flat_quad(1, 0, 256, 0, 0, 256);
    const Part b = testkit::flat_quad(2, 0, 512, 0, 0, 512);
    // The second 7 is dropped, the reverse of rectangles, where the later file wins. The number −2
    // is kept as its 16 bits, 0xFFFE.
    build_model_map(assets, {{7, {a}}, {-2, {b, a}}, {7, {b}}});
    EXPECT_EQ(assets.models.size(), 2u);
    EXPECT_EQ(*find_model(assets, 7), (std::vector<Part>{a}));
    EXPECT_EQ(*find_model(assets, 0xFFFE), (std::vector<Part>{b, a}));
}

TEST(WorldAssets, RepeatFlagsAreComputedOncePerTexture) {
    WorldAssets assets;
    TexRom rom{{{1, 0, 0, 0, 255, 255}, {2, 1, 0, 0, 255, 255}, {3, 2, 0, 0, 255, 255}},
               {testkit::checker_page(8, 8, 0xFFFF, 1), testkit::gradient_page(16, 8)}};
    store_scene_pages(assets, rom);
    // Texture 3 names page 2 of a file of two: a page past those held.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(prepared_model_page(assets, 1), 0x0101);
        EXPECT_EQ(prepared_model_page(assets, 2), 0x0100);
        EXPECT_EQ(prepared_model_page(assets, 3), 0);
        EXPECT_EQ(prepared_model_page(assets, 4), 0);  // no rectangle
    }
    // Ids 1, 2 and 3 are computed once each over the three rounds. The 0 for texture 3 is
    // remembered like any other result, and id 4, without a rectangle, adds nothing.
    EXPECT_EQ(repeat_computations(assets), 3u);
    // Storing an id again gives it a new cell, computed afresh against the new rectangle.
    store_scene_pages(assets, TexRom{{{1, 0, 0, 0, 255, 255}}, {testkit::gradient_page(16, 8)}});
    EXPECT_EQ(prepared_model_page(assets, 1), 0x0100);
    // The count covers the cells now held: 2 and 3 from before and the new cell of 1.
    EXPECT_EQ(repeat_computations(assets), 3u);  // the old cell of 1 went with its count
}

}  // namespace
}  // namespace vantrel::world
