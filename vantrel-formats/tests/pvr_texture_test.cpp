/*
 * Checks how PVRT chunks are parsed into a texture and read out as row-major texels or RGBA bytes.
 * Valid chunks come from the testkit writers or are written by hand; header, cut and with_texels
 * build the broken ones, whose exact messages pin the order of the parser's checks. A parsed
 * texture points into the bytes it was parsed from, so a chunk has to outlive every read of its
 * texels.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vantrel/formats/pvr_texture.hpp"
#include "vantrel/testkit/art_writers.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;

// The generator is taken by reference so that successive calls continue one sequence; with the
// fixed seeds used below, a failure repeats on the next run.
std::vector<std::uint16_t> random_texels(std::mt19937& rng, std::size_t n) {
    std::vector<std::uint16_t> out(n);
    for (auto& t : out) t = static_cast<std::uint16_t>(rng());
    return out;
}

TEST(PvrTwiddle, InterleavesRowBitsBelowColumnBits) {
    EXPECT_EQ(pvr_twiddled_index(1, 0), 2u);
    EXPECT_EQ(pvr_twiddled_index(0, 1), 1u);
    EXPECT_EQ(pvr_twiddled_index(1, 1), 3u);
    EXPECT_EQ(pvr_twiddled_index(2, 0), 8u);
    EXPECT_EQ(pvr_twiddled_index(0, 2), 4u);
    // Two ten-bit coordinates of all ones interleave to twenty ones, the last texel of a 1024 ×
    // 1024 texture.
    EXPECT_EQ(pvr_twiddled_index(1023, 1023), 1024u * 1024 - 1);
    // The writer's quadrant walk numbers the texels the same way.
    for (std::uint32_t w : {8u, 32u, 1024u}) {
        // order[i] is the (x, y) position of raw texel i, so the index function must be its exact
        // inverse for every texel of the square.
        const auto order = testkit::twiddled_positions(w);
        ASSERT_EQ(order.size(), std::size_t{w} * w);
        for (std::size_t i = 0; i < order.size(); ++i)
            ASSERT_EQ(pvr_twiddled_index(order[i].first, order[i].second), i) << w << " " << i;
    }
}

TEST(PvrTexture, ReadsTwiddledTexelsInRowMajorOrder) {
    // Raw texel i holds i: the second u16 of the data is pixel (0, 1).
    ByteWriter w;
    // The size field counts the 8 header bytes that follow it as well as the texels: 8 × 8 texels
    // of two bytes are 128, plus 8.
    w.text("PVRT").u32(128 + 8).u8(1).u8(1).u16(0).u16(8).u16(8);
    for (std::uint16_t i = 0; i < 64; ++i) w.u16(i);
    w.bytes({0xDE, 0xAD});  // past the chunk
    const Bytes chunk = w.take();
    auto tex = PvrTexture::parse(chunk);
    ASSERT_TRUE(tex.has_value()) << tex.error().message();
    EXPECT_EQ(tex->width, 8);
    EXPECT_EQ(tex->height, 8);
    EXPECT_EQ(tex->pixel_format, 1);
    EXPECT_FALSE(tex->vq);
    // The magic and the size field itself add 8 to the size field's 136; the two trailing bytes
    // are not counted.
    EXPECT_EQ(tex->chunk_len, 136u + 8);
    // The texels are a view into the chunk after its 16 header bytes, not a copy.
    EXPECT_EQ(tex->texels.data(), chunk.data() + 16);
    EXPECT_EQ(tex->texels.size(), 128u);
    const auto values = tex->texel_values();
    EXPECT_EQ(values[8 * 1 + 0], 1);  // (0, 1)
    EXPECT_EQ(values[8 * 0 + 1], 2);  // (1, 0)
    EXPECT_EQ(values[8 * 7 + 7], 63);

    std::mt19937 rng(111);
    for (std::uint16_t width : {8, 16, 64}) {
        const auto texels = random_texels(rng, std::size_t{width} * width);
        // The writer takes row-major texels and twiddles them, so reading them back unchanged
        // shows that the two orders undo each other.
        const Bytes written = testkit::pvr_twiddled_chunk(2, width, texels, 5);
        auto back = PvrTexture::parse(written);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(back->texel_values(), texels);
        EXPECT_EQ(back->chunk_len, written.size());
    }
}

TEST(PvrTexture, ReadsVectorQuantisedBlocks) {
    // Each of the 1024 codebook texels gets its own value, e * 4 + j, so a wrong entry or a wrong
    // corner within an entry shows up as a different number.
    std::array<std::array<std::uint16_t, 4>, 256> codebook{};
    for (std::size_t e = 0; e < 256; ++e)
        for (std::size_t j = 0; j < 4; ++j) codebook[e][j] = static_cast<std::uint16_t>(e * 4 + j);
    std::mt19937 rng(3);
    for (std::uint16_t width : {8, 32}) {
        const std::size_t side = width / 2;
        Bytes blocks(side * side);
        for (auto& b : blocks) b = static_cast<std::uint8_t>(rng());
        const Bytes chunk = testkit::pvr_vq_chunk(0, width, codebook, blocks);
        // 16 header bytes, a codebook of 256 entries of four two-byte texels, then one index byte
        // for each 2 × 2 block: 2080 bytes at width 8.
        EXPECT_EQ(chunk.size(), 16 + 2048 + std::size_t{width} * width / 4);
        auto tex = PvrTexture::parse(chunk);
        ASSERT_TRUE(tex.has_value()) << tex.error().message();
        EXPECT_TRUE(tex->vq);
        const auto values = tex->texel_values();
        // Entry order: top-left, bottom-left, top-right, bottom-right.
        for (std::size_t y = 0; y < width; ++y)
            for (std::size_t x = 0; x < width; ++x) {
                // Blocks are listed row by row. At width 8 a row has 4 blocks, so pixel (3, 2) is
                // in block 1 * 4 + 1 = 5 and takes texel 1 * 2 + 0 = 2, the top right one.
                const std::size_t e = blocks[y / 2 * side + x / 2];
                ASSERT_EQ(values[y * width + x], codebook[e][x % 2 * 2 + y % 2]) << x << "," << y;
            }
    }
    // One byte short of 2048 + 8 × 8 / 4.
    Bytes short_vq = testkit::pvr_vq_chunk(0, 8, codebook, Bytes(16, 0));
    // The size field is left as written, so the shortfall is found against the input (2079 bytes),
    // not against the chunk's stated size.
    short_vq.pop_back();
    EXPECT_EQ(PvrTexture::parse(short_vq).error().message(),
              "PVR texture: need 2064 bytes at offset 0x10, input is 2079 bytes");
}

// A chunk header: magic, size field, pixel format, data format, two bytes, width, height.
Bytes header(std::uint32_t size, std::uint8_t pixel, std::uint8_t data, std::uint16_t w,
             std::uint16_t h) {
    // Writes just the 16 header bytes. The size is stored as given, so a case can make it disagree
    // with the dimensions or with the bytes that follow.
    return ByteWriter().text("PVRT").u32(size).u8(pixel).u8(data).u16(0).u16(w).u16(h).take();
}

// n must not exceed the size of b.
Bytes cut(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// Appends n zero bytes and leaves the size field alone.
Bytes with_texels(Bytes head, std::size_t n) {
    head.resize(head.size() + n, 0);
    return head;
}

TEST(PvrTexture, RefusesChunksInCheckOrder) {
    const Bytes good = header(136, 1, 1, 8, 8);
    struct Case {
        Bytes bytes;
        std::string message;
    };
    // Where a case has several faults, the first check to fail must win: pixel format 255 is
    // reported although the data format and the dimensions are bad too. The formats are refused
    // before later bytes are read, as the 9- and 10-byte inputs show. Dimensions come next, then
    // the chunk's stated size, and last the bytes really present.
    const Case cases[] = {
        {{}, "PVR texture: need 4 bytes at offset 0x0, input is 0 bytes"},
        {testkit::ascii("PVR"), "PVR texture: need 4 bytes at offset 0x0, input is 3 bytes"},
        {testkit::ascii("PVRX\xff\xff\xff\xff"), "PVR texture: bad magic [50, 56, 52, 58]"},
        {cut(good, 7), "PVR texture: need 4 bytes at offset 0x4, input is 7 bytes"},
        {cut(good, 8), "PVR texture: need 1 bytes at offset 0x8, input is 8 bytes"},
        {cut(header(136, 3, 1, 8, 8), 9), "PVR texture: pixel format 3"},
        {header(136, 255, 7, 4, 6), "PVR texture: pixel format 255"},
        {cut(good, 9), "PVR texture: need 1 bytes at offset 0x9, input is 9 bytes"},
        {cut(header(136, 0, 2, 8, 8), 10), "PVR texture: data format 2"},
        {header(136, 0, 0, 8, 8), "PVR texture: data format 0"},
        {cut(good, 10), "PVR texture: need 2 bytes at offset 0xc, input is 10 bytes"},
        {cut(good, 13), "PVR texture: need 2 bytes at offset 0xc, input is 13 bytes"},
        {cut(good, 14), "PVR texture: need 2 bytes at offset 0xe, input is 14 bytes"},
        {cut(good, 15), "PVR texture: need 2 bytes at offset 0xe, input is 15 bytes"},
        {with_texels(header(136, 1, 1, 8, 16), 128), "PVR texture: 8×16 is not a square power of two"},
        {with_texels(header(136, 1, 1, 4, 4), 128), "PVR texture: 4×4 is not a square power of two"},
        {with_texels(header(136, 1, 1, 12, 12), 288), "PVR texture: 12×12 is not a square power of two"},
        {header(0, 1, 1, 0, 0), "PVR texture: 0×0 is not a square power of two"},
        {with_texels(header(127 + 8, 1, 1, 8, 8), 128),
         "PVR texture: 8×8 needs 128 texel bytes, chunk has 127"},
        {with_texels(header(2063 + 8, 2, 3, 8, 8), 2064),
         "PVR texture: 8×8 needs 2064 texel bytes, chunk has 2063"},
        // A size field below the 8 header bytes holds nothing: it must not wrap round.
        {with_texels(header(3, 1, 1, 8, 8), 128), "PVR texture: 8×8 needs 128 texel bytes, chunk has 0"},
        {with_texels(good, 127), "PVR texture: need 128 bytes at offset 0x10, input is 143 bytes"},
        {with_texels(header(0xFFFFFFFF, 1, 1, 1024, 1024), 100),
         "PVR texture: need 2097152 bytes at offset 0x10, input is 116 bytes"},
    };
    for (const auto& c : cases) {
        auto tex = PvrTexture::parse(c.bytes);
        ASSERT_FALSE(tex.has_value()) << c.message;
        EXPECT_EQ(tex.error().message(), c.message);
    }
    // The largest size field still gives the chunk's whole length.
    auto big = PvrTexture::parse(with_texels(header(0xFFFFFFFF, 1, 1, 8, 8), 128));
    // The chunk is a temporary that is gone after the parse, so only plain values such as
    // chunk_len may be read from big, not its texels.
    ASSERT_TRUE(big.has_value()) << big.error().message();
    // 0xFFFFFFFF + 8 needs more than 32 bits. The stated length may reach far past the input as
    // long as the texels themselves are there.
    EXPECT_EQ(big->chunk_len, 0x100000007u);
}

TEST(PvrTexture, WidensEachFormatToRgba) {
    struct Case {
        std::uint8_t format;
        std::uint16_t texel;
        std::array<std::uint8_t, 4> rgba;
    };
    // A full field widens to 255, whatever its width, and the value 1 gives 8 from five bits, 4
    // from six and 17 from four. Format 0 has one alpha bit, format 1 is opaque, and format 2 has
    // alpha in its top four bits: 0x1234 gives alpha 17, then 34, 51 and 68.
    const Case cases[] = {
        {0, 0x7FFF, {255, 255, 255, 0}},
        {0, 0x8000, {0, 0, 0, 255}},
        {0, 0x8421, {8, 8, 8, 255}},
        {0, 0xFC00, {255, 0, 0, 255}},
        {0, 0x03E0, {0, 255, 0, 0}},
        {1, 0xF800, {255, 0, 0, 255}},
        {1, 0x07E0, {0, 255, 0, 255}},
        {1, 0x0020, {0, 4, 0, 255}},
        {1, 0x0841, {8, 8, 8, 255}},
        {1, 0x001F, {0, 0, 255, 255}},
        {2, 0xF0A5, {0, 170, 85, 255}},
        {2, 0x1234, {34, 51, 68, 17}},
        {2, 0x0000, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // All texels are equal, so the twiddled order cannot affect these cases; it is tested
        // separately below.
        const std::vector<std::uint16_t> texels(64, c.texel);
        const Bytes chunk = testkit::pvr_twiddled_chunk(c.format, 8, texels);
        const auto rgba = PvrTexture::parse(chunk).value().to_rgba();
        ASSERT_EQ(rgba.size(), 64u * 4);
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            ASSERT_EQ((std::array{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]}), c.rgba)
                << int{c.format} << " " << c.texel;
    }
    // Pixels come out in row-major order, like the texel values.
    std::vector<std::uint16_t> texels(64, 0);
    texels[8] = 0xF800;  // pixel (0, 1)
    // The temporary chunk lives until the end of this statement, long enough for to_rgba to read
    // through the view.
    const auto rgba = PvrTexture::parse(testkit::pvr_twiddled_chunk(1, 8, texels)).value().to_rgba();
    EXPECT_EQ(rgba[4 * 8], 255);
    // Pixel (0, 1) is stored as raw texel 1, so output left in twiddled order would put the red
    // here.
    EXPECT_EQ(rgba[4 * 1], 0);
}

}  // namespace
}  // namespace vantrel
