/*
 * Checks the PNG encoder by taking its output apart again. chunks_of splits a file into chunks and
 * checks the signature and each CRC; stored_blocks then walks the zlib stream of the IDAT chunk,
 * checks its framing and Adler-32, and hands back the block sizes and the joined filtered bytes.
 * The tests compare these with fixed bytes or with rows rebuilt from the input pixels. The helpers
 * read by offset and expect a whole, well-formed file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/formats/png.hpp"

namespace vantrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Big-endian read of four bytes. The caller must keep at + 3 inside b, since operator[] checks no
// bounds. Each shifted byte is widened to unsigned 32 bits first, so a top byte of 0x80 or more
// stays out of the sign bit of an int.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct Chunk {
    std::string type;
    Bytes data;
};

// The chunks after the signature, each CRC checked.
std::vector<Chunk> chunks_of(const Bytes& png) {
    std::vector<Chunk> out;
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    for (std::size_t at = 8; at < png.size();) {
        const std::uint32_t len = be32(png, at);
        Chunk c{std::string(png.begin() + at + 4, png.begin() + at + 8),
                Bytes(png.begin() + at + 8, png.begin() + at + 8 + len)};
        // The CRC covers the four type bytes and the data but not the length field, hence 4 + len
        // bytes from at + 4.
        EXPECT_EQ(be32(png, at + 8 + len), png_crc32(std::span(png).subspan(at + 4, 4 + len))) << c.type;
        out.push_back(std::move(c));
        // Length, type and CRC take four bytes each, so even an empty chunk moves at forward by
        // 12.
        at += 12 + len;
    }
    return out;
}

struct Block {
    bool final;
    std::uint16_t len;
    bool operator==(const Block&) const = default;
};

// The stored blocks of a zlib stream, their data joined, and the Adler-32 checked.
std::vector<Block> stored_blocks(const Bytes& z, Bytes* data) {
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    std::vector<Block> blocks;
    std::size_t at = 2;
    for (bool last = false; !last;) {
        last = z.at(at) == 1;
        EXPECT_TRUE(z[at] == 0 || z[at] == 1);
        // Block lengths are little-endian, unlike the chunk fields and the Adler-32, and are
        // followed by their 16-bit complement.
        const auto len = static_cast<std::uint16_t>(z[at + 1] | (z[at + 2] << 8));
        const auto nlen = static_cast<std::uint16_t>(z[at + 3] | (z[at + 4] << 8));
        EXPECT_EQ(nlen, static_cast<std::uint16_t>(~len));
        data->insert(data->end(), z.begin() + at + 5, z.begin() + at + 5 + len);
        blocks.push_back({last, len});
        at += 5 + len;
    }
    EXPECT_EQ(at + 4, z.size());
    // The sum runs over all of *data, not just the bytes added here, so the caller must pass an
    // empty vector.
    EXPECT_EQ(be32(z, at), adler32(*data));
    return blocks;
}

TEST(PngEncoder, OnePixelIsSeventyThreeBytesInFourParts) {
    const Bytes png = encode_png(1, 1, Bytes{10, 20, 30, 40});
    // 8 signature bytes, 12 + 13 for IHDR, 12 + 16 for IDAT and 12 for IEND.
    ASSERT_EQ(png.size(), 73u);
    const auto chunks = chunks_of(png);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[0].data, (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0}));
    EXPECT_EQ(chunks[1].type, "IDAT");
    // Header, one final stored block of the filter byte and the pixel, Adler-32.
    const Bytes zlib = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0, 10, 20, 30, 40};
    ASSERT_EQ(chunks[1].data.size(), 16u);
    EXPECT_EQ(Bytes(chunks[1].data.begin(), chunks[1].data.begin() + 12), zlib);
    EXPECT_EQ(be32(chunks[1].data, 12), adler32(Bytes{0, 10, 20, 30, 40}));
    EXPECT_EQ(chunks[2].type, "IEND");
}

TEST(PngEncoder, EndChunkIsAlwaysTheSameTwelveBytes) {
    const Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    for (const Bytes& png : {encode_png(1, 1, Bytes(4, 7)), encode_png(3, 0, {}),
                             encode_png(0, 2, {}), encode_png(200, 300, Bytes(240000, 0x55))})
        EXPECT_EQ(Bytes(png.end() - 12, png.end()), iend);
}

TEST(PngEncoder, FilteredDataIsCutIntoFullStoredBlocksAndOneFinalRemainder) {
    struct Case {
        std::uint32_t width, height;
        // Kept apart from width × height × 4 because one case passes a buffer two bytes short: 2 ×
        // 7282 pixels take 58,256 bytes and it gets 58,254.
        std::size_t pixel_bytes;
        std::vector<Block> blocks;
    };
    const Case cases[] = {
        // 255 rows of 257 filtered bytes: exactly one full block, and it is the last.
        {64, 255, 64 * 4 * 255, {{true, 65535}}},
        // 7281 rows of 9 bytes and a last short run of 6 pixel bytes: 65,536 filtered bytes.
        {2, 7282, 7281 * 8 + 6, {{false, 65535}, {true, 1}}},
        // Width 0: only filter bytes, one per row.
        {0, 65536, 0, {{false, 65535}, {true, 1}}},
        {0, 65535, 0, {{true, 65535}}},
        {0, 3, 0, {{true, 3}}},
        {0, 0, 0, {{true, 0}}},
        // Height 0: the empty final block 01 00 00 FF FF.
        {5, 0, 0, {{true, 0}}},
        {300, 500, 300 * 4 * 500, {{false, 65535}, {false, 65535}, {false, 65535}, {false, 65535},
                                   {false, 65535}, {false, 65535}, {false, 65535}, {false, 65535},
                                   {false, 65535}, {true, 10685}}},
    };
    for (const auto& c : cases) {
        Bytes pixels(c.pixel_bytes);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + 1);
        const auto chunks = chunks_of(encode_png(c.width, c.height, pixels));
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(be32(chunks[0].data, 0), c.width);
        EXPECT_EQ(be32(chunks[0].data, 4), c.height);
        Bytes filtered;
        EXPECT_EQ(stored_blocks(chunks[1].data, &filtered), c.blocks) << c.width << "x" << c.height;
        // Every row: a 0 filter byte, then its pixel bytes unchanged.
        Bytes expected;
        const std::size_t row = std::size_t{c.width} * 4;
        // Width 0 has no pixel bytes to step through, and a step of 0 would never end the loop
        // below, so the expected filter bytes are written directly, one per row.
        if (row == 0) expected.assign(c.height, 0);
        for (std::size_t at = 0; row != 0 && at < pixels.size(); at += row) {
            expected.push_back(0);
            expected.insert(expected.end(), pixels.begin() + at,
                            pixels.begin() + std::min(at + row, pixels.size()));
        }
        EXPECT_EQ(filtered, expected) << c.width << "x" << c.height;
    }
}

TEST(PngEncoder, EmptyDataHasTheEmptyFinalBlockAndAdlerOne) {
    const auto chunks = chunks_of(encode_png(4, 0, {}));
    // Two zlib header bytes, the empty final block, then the Adler-32, which starts at 1 and stays
    // there without data.
    EXPECT_EQ(chunks[1].data, (Bytes{0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0, 0, 0, 1}));
}

TEST(PngEncoder, ChecksumsMatchTheirKnownValues) {
    const std::string text = "123456789";
    const Bytes b(text.begin(), text.end());
    EXPECT_EQ(png_crc32(b), 0xCBF43926u);
    EXPECT_EQ(adler32(b), 0x091E01DEu);
    EXPECT_EQ(adler32({}), 1u);
    // Long runs of 0xFF are where a late modulus would overflow the sums.
    const Bytes ff(1 << 20, 0xFF);
    // A plain reference sum, reduced after every byte in 64 bits so that it cannot overflow.
    std::uint64_t a = 1, s = 0;
    for (const auto v : ff) {
        a = (a + v) % 65521;
        s = (s + a) % 65521;
    }
    EXPECT_EQ(adler32(ff), static_cast<std::uint32_t>((s << 16) | a));
}

}  // namespace
}  // namespace vantrel
