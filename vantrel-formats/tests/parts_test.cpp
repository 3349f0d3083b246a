/*
 * Follows model parts from packed bytes to geometry. Parts::parse reads a model number and hands
 * the rest to unpack_parts, whose output parse_part_blocks splits into Part values;
 * part_triangles, vertex_position and vertex_uvs then work on those. Good input is mostly built by
 * the testkit's writers from part_with and must come back equal, while broken input is cut or
 * written by hand. Errors are compared as whole messages, so the offsets in them are part of what
 * is fixed here. The last tests run the same path over whole synthetic ROM files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/formats/part_block.hpp"
#include "vantrel/formats/parts.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;

// Gives each vertex a different position, so that a swapped or shifted vertex shows when parts are
// compared. The indices are taken unchecked, which lets the tests build parts whose indices are
// out of range.
Part part_with(std::size_t vertex_count, std::vector<std::uint16_t> indices) {
    Part p;
    p.rect = 3;
    for (std::size_t i = 0; i < vertex_count; ++i) {
        // The cast keeps the value up to index 32767; the tests here go no higher than 255.
        const auto v = static_cast<std::int16_t>(i);
        p.vertices.push_back({v, static_cast<std::int16_t>(-v), 7, 0, 256});
    }
    p.indices = std::move(indices);
    return p;
}

TEST(PartBlock, UnpacksStoredBlocksAndRefusesBrokenHeaders) {
    struct Case {
        Bytes block;
        std::string message;
    };
    // The cases walk through the header in reading order: a little-endian u32 size, the magic 's',
    // the number of passes, and data from offset 8. Inputs of 6 and 7 bytes report "need 0 bytes"
    // although the size says 5, because reaching offset 8 is checked before the size is asked for.
    const Case cases[] = {
        {{5, 0, 0}, "part block: need 4 bytes at offset 0x0, input is 3 bytes"},
        {{5, 0, 0, 0}, "part block: need 1 bytes at offset 0x4, input is 4 bytes"},
        {{5, 0, 0, 0, 'S'}, "part block: bad magic [53]"},
        {{5, 0, 0, 0, 's'}, "part block: need 1 bytes at offset 0x5, input is 5 bytes"},
        {{5, 0, 0, 0, 's', 0}, "part block: need 0 bytes at offset 0x8, input is 6 bytes"},
        {{5, 0, 0, 0, 's', 0, 0}, "part block: need 0 bytes at offset 0x8, input is 7 bytes"},
        {{5, 0, 0, 0, 's', 0, 0, 0, 1, 2, 3, 4},
         "part block: need 5 bytes at offset 0x8, input is 12 bytes"},
        // A size near 2^32 is refused without reserving anything for it.
        {{0xFF, 0xFF, 0xFF, 0xFF, 's', 0, 0, 0, 1},
         "part block: need 4294967295 bytes at offset 0x8, input is 9 bytes"},
    };
    for (const auto& c : cases) {
        auto out = unpack_parts(c.block);
        ASSERT_FALSE(out.has_value()) << c.message;
        EXPECT_EQ(out.error().message(), c.message);
    }

    // Bytes after the stored size are ignored, and so are bytes 6 and 7.
    auto stored = unpack_parts(Bytes{3, 0, 0, 0, 's', 0, 0xAA, 0xBB, 1, 2, 3, 4, 5});
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    EXPECT_EQ(*stored, (Bytes{1, 2, 3}));
    // With size 0 the data starts exactly at the end of the input, which is allowed and gives an
    // empty result.
    auto empty = unpack_parts(Bytes{0, 0, 0, 0, 's', 0, 0, 0});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(PartBlock, UnpacksNestedLzPasses) {
    // Two passes: the outer one unpacks to a pass of its own. Inner pass: length 4, a literal
    // run of one byte 0x41 and a back-reference of 3 bytes at distance 1.
    const Bytes inner = {4, 0, 0, 0, 0x80, 0x41, 0x02, 0x00};
    // A control byte with the top bit set starts a literal run of its low bits plus one: 0x80 | (8
    // - 1) = 0x87 copies the 8 bytes of the inner pass. The u32 before it is what this pass
    // unpacks to, 8, not the final 4.
    ByteWriter outer;
    outer.u32(static_cast<std::uint32_t>(inner.size()))
        .u8(static_cast<std::uint8_t>(0x80 | (inner.size() - 1)))
        .bytes(inner);
    // The header's size is that of the last result, 4 bytes, and the 2 is the number of passes.
    const Bytes block = ByteWriter().u32(4).u8('s').u8(2).u16(0).bytes(outer.data()).take();
    auto out = unpack_parts(block);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    // The back-reference reads bytes it has just written: at distance 1 the single 0x41 is
    // repeated three times, giving four in all. A block copy that assumes separate ranges would
    // not do here.
    EXPECT_EQ(*out, (Bytes{0x41, 0x41, 0x41, 0x41}));

    // The same passes with a header that claims a different size.
    Bytes wrong = block;
    // Byte 0 is the lowest byte of the size, so the header now says 5. The comparison follows the
    // unpacking, so the message can name both sizes.
    wrong[0] = 5;
    EXPECT_EQ(unpack_parts(wrong).error().message(), "part block: unpacked 4 bytes, header says 5");
}

TEST(Parts, ParsesEntriesThroughTheirPartBlock) {
    // The second part is empty, to show that a part without vertices or indices keeps its place in
    // the list.
    const Part parts_in[] = {part_with(4, {0, 1, 2, 0, 2, 3}), part_with(0, {})};
    const Bytes entry =
        testkit::parts_entry(-12, testkit::stored_part_block(testkit::part_body(parts_in)));
    auto parsed = Parts::parse(entry);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    // A negative number shows that the model is read as signed.
    EXPECT_EQ(parsed->model, -12);
    ASSERT_EQ(parsed->parts.size(), 2u);
    EXPECT_EQ(parsed->parts[0], parts_in[0]);
    EXPECT_EQ(parsed->parts[1], parts_in[1]);

    EXPECT_EQ(Parts::parse(Bytes{1}).error().message(),
              "parts entry: need 2 bytes at offset 0x0, input is 1 bytes");
    // Errors of the block come back unchanged.
    EXPECT_EQ(Parts::parse(Bytes{1, 0, 5, 0, 0, 0, 'x'}).error().message(),
              "part block: bad magic [78]");
    // The block unpacks well and its single byte then fails as a part body. The offset in the
    // message counts from the start of the unpacked body, not of the entry.
    EXPECT_EQ(Parts::parse(testkit::parts_entry(1, testkit::stored_part_block(Bytes{1})))
                  .error()
                  .message(),
              "part: need 2 bytes at offset 0x0, input is 1 bytes");
}

TEST(PartBlocks, IndexWidthFollowsTheVertexCount) {
    // 255 vertices store byte indices, 256 store u16 ones; the top index is V - 1 either way.
    for (std::size_t v : {std::size_t{255}, std::size_t{256}}) {
        const Part in[] = {part_with(v, {0, static_cast<std::uint16_t>(v - 1), 1})};
        const Bytes body = testkit::part_body(in);
        // The part count takes 2 bytes, the rectangle and vertex count 4, each vertex 10, and the
        // index count 2. Three indices then take 3 or 6 bytes: 2561 in all for 255 vertices, 2574
        // for 256.
        EXPECT_EQ(body.size(), 2 + 4 + 10 * v + 2 + (v < 256 ? 3 : 6));
        auto parts = parse_part_blocks(body);
        ASSERT_TRUE(parts.has_value()) << parts.error().message();
        EXPECT_EQ((*parts)[0].indices, in[0].indices);
    }
}

TEST(PartBlocks, RefusesIndicesTruncationAndTrailingBytes) {
    const Part fine[] = {part_with(2, {0, 1, 1})};
    const Bytes good = testkit::part_body(fine);  // 2 + 4 + 20 + 2 + 3 = 31 bytes
    Bytes trailing = good;
    trailing.push_back(0);
    // Here the fault is in the first part, and a good one follows; in later_bad it is in the
    // second, so the message must say group 1, counted from 0. Index 256 does not fit a byte, so
    // that case also needs the wide form.
    const Part bad_narrow[] = {part_with(3, {0, 3, 1}), part_with(1, {})};
    const Part later_bad[] = {part_with(1, {0}), part_with(256, {256})};
    auto cut = [&](std::size_t n) {
        return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    };

    struct Case {
        Bytes body;
        std::string message;
    };
    // The cuts end inside one field after another: rectangle, vertex count, vertices, index count,
    // indices. The vertices of a part are asked for in one piece, hence 20 bytes at 0x6. In the
    // last case six zero bytes make one complete empty part, and the second of the 65535 fails at
    // offset 8.
    const Case cases[] = {
        {{}, "part: need 2 bytes at offset 0x0, input is 0 bytes"},
        {cut(3), "part: need 2 bytes at offset 0x2, input is 3 bytes"},
        {cut(5), "part: need 2 bytes at offset 0x4, input is 5 bytes"},
        {cut(25), "part: need 20 bytes at offset 0x6, input is 25 bytes"},
        {cut(27), "part: need 2 bytes at offset 0x1a, input is 27 bytes"},
        {cut(30), "part: need 3 bytes at offset 0x1c, input is 30 bytes"},
        {trailing, "part: 1 trailing bytes after offset 0x1f"},
        // An index equal to the vertex count.
        {testkit::part_body(bad_narrow), "part: group 0: index 3 out of range for 3 vertices"},
        {testkit::part_body(later_bad), "part: group 1: index 256 out of range for 256 vertices"},
        // A count of many parts over a short body fails on its bytes, not on memory.
        {{0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, "part: need 2 bytes at offset 0x8, input is 8 bytes"},
    };
    for (const auto& c : cases) {
        auto parts = parse_part_blocks(c.body);
        ASSERT_FALSE(parts.has_value()) << c.message;
        EXPECT_EQ(parts.error().message(), c.message);
    }

    // No parts ends at offset 2; a part with no vertices and no indices takes 6 bytes.
    auto none = parse_part_blocks(Bytes{0, 0});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    auto bare = parse_part_blocks(Bytes{1, 0, 9, 0, 0, 0, 0, 0});
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ((*bare)[0].rect, 9);
}

TEST(PartGeometry, TrianglesPositionsAndTextureCoordinates) {
    Part p = part_with(3, {0, 1, 2, 2, 1, 0, 1});
    auto tris = part_triangles(p);
    ASSERT_EQ(tris.size(), 2u);  // the seventh index is left over
    std::vector<std::array<std::uint16_t, 3>> seen(tris.begin(), tris.end());
    EXPECT_EQ(seen, (std::vector<std::array<std::uint16_t, 3>>{{0, 1, 2}, {2, 1, 0}}));

    // Positions are divided by 256: 384 / 256 = 1.5 and 1 / 256 = 0.00390625. These values are
    // exact in a float, so plain equality is enough.
    EXPECT_EQ(vertex_position({-256, 384, 1, 0, 0}),
              (std::array<float, 3>{-1.0f, 1.5f, 0.00390625f}));

    // s = 256 reaches u + w_minus_1 + 1, t = 256 only v + h_minus_1.
    Part q;
    // The last two numbers of a vertex are s and t, where 256 means one whole rectangle. The third
    // vertex has s = 128, half of 64, so u is 16 + 32; its t of -256 goes 63 above v, and the
    // negative result is not clamped.
    q.vertices = {{0, 0, 0, 0, 0}, {0, 0, 0, 256, 256}, {0, 0, 0, 128, -256}};
    const TexRect rect{1, 0, 16, 32, 63, 63};
    const auto uvs = vertex_uvs(q, rect);
    ASSERT_EQ(uvs.size(), 3u);
    EXPECT_EQ(uvs[0], (std::array<float, 2>{16.0f / 256, 32.0f / 256}));
    EXPECT_EQ(uvs[1], (std::array<float, 2>{(16.0f + 64) / 256, (32.0f + 63) / 256}));
    EXPECT_EQ(uvs[2], (std::array<float, 2>{(16.0f + 32) / 256, (32.0f - 63) / 256}));
    // Single precision, in the order given: a result no double evaluation would round to.
    const TexRect odd{1, 0, 255, 255, 254, 254};
    const Part r = [] {
        Part x;
        x.vertices = {{0, 0, 0, 77, 77}};
        return x;
    }();
    // The expected values repeat the steps in float: s first, then the product, the sum and the
    // division. Across, the factor is 254 + 1 = 255; down, it stays 254.
    const float s = 77.0f / 256.0f;
    EXPECT_EQ(vertex_uvs(r, odd)[0], (std::array<float, 2>{(255.0f + 255.0f * s) / 256.0f,
                                                           (255.0f + 254.0f * s) / 256.0f}));
}

TEST(PartsFile, EveryEntryOfASynthParsesFileParses) {
    const Bytes file = testkit::synth_parts_rom(5);
    auto rom = Rom2::parse(file);
    ASSERT_TRUE(rom.has_value());
    ASSERT_EQ(rom->count(), 5u);
    for (std::size_t i = 0; i < rom->count(); ++i) {
        auto parts = Parts::parse(*rom->entry(i));
        ASSERT_TRUE(parts.has_value()) << parts.error().message();
        // The synthetic file numbers its models from 1, while entries count from 0.
        EXPECT_EQ(parts->model, static_cast<std::int16_t>(i + 1));
        // at throws when an entry has no parts, where [] would be undefined.
        EXPECT_EQ(part_triangles(parts->parts.at(0)).size(), 2u);
    }
}

TEST(SyntheticGame, PartsAndTextureRomsParseAndMatch) {
    const auto files = testkit::synthetic_game().data_files();
    for (const char* name : {"tex.rom", "texRC.rom", "texTR1.rom", "texTR2.rom"}) {
        auto tex = TexRom::parse(files.at(name));
        ASSERT_TRUE(tex.has_value()) << name << ": " << tex.error().message();
    }
    // value() cannot fail here: the loop above has parsed the same file, and its ASSERT would have
    // ended the test. All three parts ROMs are looked up in this one texture ROM.
    const auto tex = TexRom::parse(files.at("texTR1.rom")).value();
    for (const char* name : {"partsRC.rom", "partsTR1.rom", "partsTR2.rom"}) {
        auto rom = Rom2::parse(files.at(name));
        ASSERT_TRUE(rom.has_value()) << name;
        // Without this an empty ROM would pass, as the loop below would check nothing.
        ASSERT_GT(rom->count(), 0u);
        for (std::size_t i = 0; i < rom->count(); ++i) {
            auto parts = Parts::parse(*rom->entry(i));
            ASSERT_TRUE(parts.has_value()) << name << " " << i << ": " << parts.error().message();
            // Every part names a rectangle of the route's texture ROM.
            for (const Part& p : parts->parts) {
                const auto found =
                    std::find_if(tex.rects.begin(), tex.rects.end(), [&](const TexRect& r) {
                        // The cast brings the rectangle number to unsigned 16 bits before
                        // comparing, so a negative one is matched by its bit pattern: -1 would
                        // look for 65535.
                        return r.rect_id == static_cast<std::uint16_t>(p.rect);
                    });
                EXPECT_NE(found, tex.rects.end()) << name << " " << i;
            }
        }
    }
}

}  // namespace
}  // namespace vantrel
