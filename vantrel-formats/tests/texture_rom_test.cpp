/*
 * Checks the tex.rom parser and the conversion of its pages to RGBA bytes. Files come either from
 * the testkit builder, given rectangles and pages, or from literal bytes where the header must be
 * short or inconsistent. Parsed pages hold 16-bit texels; expand_texels turns them into four bytes
 * each, and tex_page_image does the same with the row order reversed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/formats/texture_rom.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"

namespace vantrel {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;

// Does not check that the texel count equals w * h. The page image test depends on that when it
// gives two texels to a page of width 0.
TexPage page_of(std::uint16_t w, std::uint16_t h, std::vector<std::uint16_t> texels) {
    TexPage p;
    p.width = w;
    p.height = h;
    p.texels = std::move(texels);
    return p;
}

TEST(TexRom, ParsesRectanglesAndPages) {
    const TexRect rects[] = {{7, 1, 1, 2, 3, 4}, {9, 0, 0, 0, 255, 255}};
    const TexPage pages[] = {page_of(1, 1, {0xF800}), page_of(2, 3, {1, 2, 3, 4, 5, 6}),
                             page_of(0, 5, {})};
    auto rom = TexRom::parse(testkit::tex_rom(rects, pages));
    ASSERT_TRUE(rom.has_value()) << rom.error().message();
    EXPECT_EQ(rom->rects, std::vector<TexRect>(std::begin(rects), std::end(rects)));
    EXPECT_EQ(rom->pages, std::vector<TexPage>(std::begin(pages), std::end(pages)));

    // Four zero bytes are the two 16-bit counts, no rectangles and no pages, which is the smallest
    // valid file.
    auto empty = TexRom::parse(Bytes{0, 0, 0, 0});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->rects.empty() && empty->pages.empty());
}

TEST(TexRom, RefusesShortFilesBadPagesAndTrailingBytes) {
    // With two pages the valid page numbers are 0 and 1, so these rectangles sit on either side of
    // the bound.
    const TexRect last_page[] = {{5, 1, 0, 0, 0, 0}};
    const TexRect past_last[] = {{5, 2, 0, 0, 0, 0}};
    const TexPage two[] = {page_of(1, 1, {1}), page_of(1, 1, {2})};
    Bytes trailing = testkit::tex_rom(last_page, two);
    EXPECT_TRUE(TexRom::parse(trailing).has_value());  // page P - 1 is accepted
    // The same bytes parsed just above; the one extra byte is the sole reason for the refusal.
    trailing.push_back(0);

    struct Case {
        Bytes bytes;
        std::string message;
    };
    // The offsets follow the layout: two 16-bit counts, 8 bytes per rectangle, then for each page
    // width, height and 2 * width * height texel bytes. With no rectangles the first page starts
    // at 0x4 and its texels at 0x8, where a 2x2 page needs 8 bytes.
    const Case cases[] = {
        {{0}, "tex.rom: need 2 bytes at offset 0x0, input is 1 bytes"},
        {{0, 0, 0}, "tex.rom: need 2 bytes at offset 0x2, input is 3 bytes"},
        {{1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}, "tex.rom: rect 3 references page 0 of 0"},
        {testkit::tex_rom(past_last, two), "tex.rom: rect 5 references page 2 of 2"},
        {{2, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0},
         "tex.rom: need 8 bytes at offset 0xc, input is 12 bytes"},
        {{0, 0, 1, 0, 2}, "tex.rom: need 2 bytes at offset 0x4, input is 5 bytes"},
        {{0, 0, 1, 0, 2, 0, 2}, "tex.rom: need 2 bytes at offset 0x6, input is 7 bytes"},
        {{0, 0, 1, 0, 2, 0, 2, 0, 1, 2, 3, 4, 5, 6, 7},
         "tex.rom: need 8 bytes at offset 0x8, input is 15 bytes"},
        // 2 × 65535 × 65535 texel bytes: more than 32 bits can count.
        {{0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2},
         "tex.rom: need 8589672450 bytes at offset 0x8, input is 10 bytes"},
        {trailing, "tex.rom: 1 trailing bytes after the last page"},
        // A huge page count over a short file fails on the missing page, not on memory.
        {{0, 0, 0xFF, 0xFF, 0, 0, 0, 0}, "tex.rom: need 2 bytes at offset 0x8, input is 8 bytes"},
    };
    for (const auto& c : cases) {
        auto rom = TexRom::parse(c.bytes);
        ASSERT_FALSE(rom.has_value()) << c.message;
        EXPECT_EQ(rom.error().message(), c.message);
    }
}

TEST(TexRom, ExpandsRgb565ByBitReplicationWithTexelZeroTransparent) {
    // Replication copies a channel's top bits into the low bits it lacks. Blue 1 gives 1 << 3 | 1
    // >> 2 = 8, and blue 16 gives 128 | 4 = 132. Texel 0 gets alpha 0, while 0x0001, nearly as
    // dark, stays opaque.
    const TexPage p = page_of(5, 1, {0xFFFF, 0x0001, 0x0000, 0xF800, 0x07E0 | 0x0010});
    EXPECT_EQ(expand_texels(p), (Bytes{255, 255, 255, 255,  //
                                       0,   0,   8,   255,  //
                                       0,   0,   0,   0,    //
                                       255, 0,   0,   255,  //
                                       0,   255, 132, 255}));
}

TEST(TexRom, PageImageListsTheRowsLastFirst) {
    // 2 × 3: rows 2, 1, 0 in that order.
    const TexPage p = page_of(2, 3, {0xF800, 0xF800, 0x07E0, 0x07E0, 0x001F, 0x001F});
    // One colour per row, so a wrong row order cannot go unnoticed.
    const Bytes red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255};
    Bytes want;
    for (const Bytes* texel : {&blue, &blue, &green, &green, &red, &red})
        want.insert(want.end(), texel->begin(), texel->end());
    EXPECT_EQ(tex_page_image(p), want);

    // A width of 0 counts as 1: each texel is a row of its own.
    EXPECT_EQ(tex_page_image(page_of(0, 2, {0x001F, 0xF800})),
              (Bytes{255, 0, 0, 255, 0, 0, 255, 255}));
    EXPECT_TRUE(tex_page_image(page_of(4, 0, {})).empty());
}

TEST(TexRom, SynthTextureRomParses) {
    // Ties the testkit's generator to the parser, so tests that build on the synthetic file start
    // from one that parses.
    auto rom = TexRom::parse(testkit::synth_tex_rom(5));
    ASSERT_TRUE(rom.has_value()) << rom.error().message();
    EXPECT_EQ(rom->rects.size(), 5u);
    EXPECT_EQ(rom->pages.size(), 1u);
}

}  // namespace
}  // namespace vantrel
