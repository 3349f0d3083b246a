/*
 * Checks the conversion of Dreamcast texture files, whose pages are PowerVR chunks, into the PC
 * layout of plain RGB565 pages. The first test covers the colour mapping of single texels, and the
 * others cover whole files: header, rectangle table, pages and trailing padding. Files are
 * assembled in memory by dc_tex and the converted one is parsed again with TexRom. Damage inside a
 * page must surface as the PowerVR reader's own error, so those cases compare against that
 * reader's result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/dreamcast/textures.hpp"
#include "vantrel/formats/pvr_texture.hpp"
#include "vantrel/formats/texture_rom.hpp"
#include "vantrel/testkit/art_writers.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::dreamcast {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;

// R rectangles (rect i on page i % pages) and the given chunks, then `padding`.
Bytes dc_tex(std::uint16_t rects, std::span<const Bytes> chunks, const Bytes& padding = {}) {
    // The file starts with two 16-bit counts, rectangles then pages, followed by 8 bytes per
    // rectangle. The first chunk therefore begins at 4 + 8 * rects.
    ByteWriter w;
    w.u16(rects).u16(static_cast<std::uint16_t>(chunks.size()));
    // The test for no chunks also keeps the remainder from dividing by zero.
    for (std::uint16_t r = 0; r < rects; ++r)
        w.u16(static_cast<std::uint16_t>(100 + r)).u16(chunks.empty() ? 0 : r % chunks.size()).bytes({1, 2, 7, 7});
    for (const Bytes& c : chunks) w.bytes(c);
    w.bytes(padding);
    return w.take();
}

// Spreads the index over the 16 bits by multiplication, so that misplaced texels show up in a
// comparison. Shift binds tighter than xor, so the salt is applied last and texel 0 equals the
// salt.
std::vector<std::uint16_t> ramp(std::size_t n, std::uint16_t salt) {
    std::vector<std::uint16_t> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<std::uint16_t>(i * 2654435761u >> 7 ^ salt);
    return t;
}

TEST(DcTexelConversion, KeepsOnlyInvisibleTexelsZero) {
    struct Case {
        std::uint8_t format;
        std::uint16_t in;
        std::uint16_t out;
    };
    // An output of 0 means an invisible texel, so visible black is raised to 0x0020, the lowest
    // green bit. For 0xF123 the widened channels 0x11, 0x22 and 0x33 are cut to 2, 8 and 6, which
    // pack to 0x1106.
    const Case cases[] = {
        {1, 0x0000, 0x0020},  // RGB565 black is visible
        {1, 0x0020, 0x0020},
        {1, 0xF81F, 0xF81F},
        {2, 0x8000, 0x0020},  // A4 = 8, black
        {2, 0x7FFF, 0x0000},  // A4 = 7
        {2, 0xF123, 0x1106},  // 0x11, 0x22, 0x33
        {0, 0x7FFF, 0x0000},  // bit 15 clear
        {0, 0xFFFF, 0xFFFF},
        {0, 0x8000, 0x0020},
        {0, 0x8421, 0x0841},  // 5-bit ones widen to 8
    };
    for (const Case& c : cases) {
        // All 64 texels are equal, so the twiddled storage order cannot affect the result.
        const std::vector<std::uint16_t> texels(64, c.in);
        const Bytes chunk = testkit::pvr_twiddled_chunk(c.format, 8, texels);
        const auto tex = PvrTexture::parse(chunk);
        ASSERT_TRUE(tex);
        EXPECT_EQ(pvr_to_rgb565(*tex), std::vector<std::uint16_t>(64, c.out))
            << int{c.format} << " " << std::hex << c.in;
    }
}

TEST(DcTexRom, ConvertsEveryPageAndParsesAsAPcTextureFile) {
    const auto a = ramp(64, 0x0F0F), b = ramp(256, 0x3333);
    const Bytes chunks[] = {testkit::pvr_twiddled_chunk(1, 8, a), testkit::pvr_twiddled_chunk(1, 16, b, 6)};
    // 31 zero bytes are the most padding that is accepted; the next test shows 32 being refused.
    const Bytes dc = dc_tex(3, chunks, Bytes(31, 0));
    const auto pc = convert_dc_tex_rom(dc);
    ASSERT_TRUE(pc) << to_string(pc.error());
    const auto rom = TexRom::parse(*pc);
    ASSERT_TRUE(rom) << to_string(rom.error());
    ASSERT_EQ(rom->pages.size(), 2u);
    ASSERT_EQ(rom->rects.size(), 3u);
    // The counts and the three rectangles, 4 + 3 * 8 = 28 bytes, must be copied unchanged.
    EXPECT_EQ(Bytes(pc->begin(), pc->begin() + 28), Bytes(dc.begin(), dc.begin() + 28));
    // RGB565 input has no alpha, so each texel is visible and only the value 0 has to change.
    auto raised = [](std::vector<std::uint16_t> t) {
        for (auto& v : t) v = v == 0 ? 0x20 : v;
        return t;
    };
    EXPECT_EQ(rom->pages[0], (TexPage{raised(a), 8, 8}));
    EXPECT_EQ(rom->pages[1], (TexPage{raised(b), 16, 16}));
    // 4 + 24 + two pages of a 4-byte header and their texels: the padding and the second
    // chunk's extra bytes are gone.
    EXPECT_EQ(pc->size(), 28u + 4 + 128 + 4 + 512);
}

TEST(DcTexRom, RejectsShortFilesTrailingDataAndBadPages) {
    const Bytes page = testkit::pvr_twiddled_chunk(1, 8, ramp(64, 1));
    const Bytes one[] = {page};
    Bytes cut = dc_tex(1, one);
    cut.resize(cut.size() - 1);
    // Five bytes would be short enough for padding, so it is the non-zero last byte that makes
    // this file fail.
    Bytes junk = dc_tex(1, one, Bytes(5, 0));
    junk.back() = 1;
    // The size field promises 4 bytes after the texels that the file does not hold.
    Bytes long_chunk = dc_tex(1, std::vector<Bytes>{testkit::pvr_twiddled_chunk(1, 8, ramp(64, 1), 4)});
    long_chunk.resize(long_chunk.size() - 4);
    struct Case {
        std::string name;
        Bytes bytes;
        std::string message;
    };
    const std::string bad = "Dreamcast TEX*.ROM: ";
    // Two rectangles need 16 bytes of table, and the "short table" case supplies 15.
    const Case cases[] = {
        {"three bytes", {1, 0, 0}, bad + "shorter than its header"},
        {"short table", ByteWriter().u16(2).u16(0).zeros(15).take(), bad + "shorter than its rectangle table"},
        {"32 zero bytes", dc_tex(1, one, Bytes(32, 0)), bad + "data after the last page"},
        {"non-zero padding", junk, bad + "data after the last page"},
        {"chunk past the end", long_chunk, bad + "ends before its last page"},
    };
    for (const Case& c : cases) {
        const auto r = convert_dc_tex_rom(c.bytes);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(to_string(r.error()), c.message) << c.name;
    }
    // Truncating the texels of the last chunk is the PowerVR reader's error.
    const auto r = convert_dc_tex_rom(cut);
    ASSERT_FALSE(r);
    // The page starts at byte 12, after the 4-byte header and one 8-byte rectangle. Parsing from
    // there yields the same error, with offsets counted from the chunk and not from the file.
    EXPECT_EQ(r.error(), PvrTexture::parse(std::span(cut).subspan(12)).error());
}

TEST(DcTexRom, NoPagesKeepsTheTableAndAPageAtTheEndIsThePowerVrError) {
    const Bytes table = dc_tex(2, {});
    // Both ends of the accepted padding range must give the bare table, so padding is dropped even
    // when there are no pages.
    for (std::size_t pad : {0u, 31u}) {
        const auto r = convert_dc_tex_rom(dc_tex(2, {}, Bytes(pad, 0)));
        ASSERT_TRUE(r) << pad;
        EXPECT_EQ(*r, table) << pad;
    }
    // P = 1 but the file ends where the page would start.
    Bytes missing = table;
    // Byte 2 is the low byte of the page count.
    missing[2] = 1;
    const auto r = convert_dc_tex_rom(missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PvrTexture::parse({}).error());
}

}  // namespace
}  // namespace vantrel::dreamcast
