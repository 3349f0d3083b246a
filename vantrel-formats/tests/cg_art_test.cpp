/*
 * Checks the reading and writing of cg.rom art: the tile table, the RLE and LZ tile records, the
 * palette trailer, and pictures put together from tiles. CgArt::parse gives the offsets and a view
 * of the bytes, decode_cg_tile turns a record into 256 pixel indices, to_image lays tiles out on a
 * grid, and indexed_to_rgba applies a palette from the trailer or the executable. Most tests are
 * tables of small inputs with exact results or error texts, and a seeded round trip covers the
 * writer. Since parsed objects refer to the caller's bytes, each test keeps its buffer in a named
 * variable while it uses them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/testkit/art_writers.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_pe.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;

CgTile filled(std::uint8_t v) {
    CgTile t;
    t.fill(v);
    return t;
}

// Gives each of the 256 pixels the low byte of f(i), where i runs along the rows; pixel (x, y) is
// i = y * 16 + x.
CgTile from_function(auto f) {
    CgTile t;
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(f(i));
    return t;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(CgArt, ParsesTheTileTableOrRefusesIt) {
    struct Case {
        Bytes bytes;
        std::string message;  // empty: parses
        std::vector<std::size_t> offsets;
    };
    // The file starts with a 32-bit count and then that many 32-bit offsets. A count of 3 needs 12
    // bytes at offset 4, and 0xFFFFFFFF needs 17179869180, a product that must not wrap at 32
    // bits. An offset has to be below the file's size: 9 is refused in a file of 9 bytes, while 8
    // is accepted.
    const Case cases[] = {
        {{1, 0, 0}, "cg.rom: need 4 bytes at offset 0x0, input is 3 bytes", {}},
        {ByteWriter().u32(0).take(), "", {}},
        {ByteWriter().u32(3).u32(8).take(), "cg.rom: need 12 bytes at offset 0x4, input is 8 bytes", {}},
        {ByteWriter().u32(0xFFFFFFFF).u32(8).take(), "cg.rom: need 17179869180 bytes at offset 0x4, input is 8 bytes", {}},
        // The count passes its check (2 = 8 / 4) but the table cannot hold behind it.
        {ByteWriter().u32(2).u32(8).take(), "cg.rom: need 4 bytes at offset 0x8, input is 8 bytes",
         {}},
        {ByteWriter().u32(2).u32(8).u16(1).take(),
         "cg.rom: need 4 bytes at offset 0x8, input is 10 bytes", {}},
        {ByteWriter().u32(1).u32(9).u8(1).take(), "cg.rom: tile offset 0x9 past EOF", {}},
        {ByteWriter().u32(1).u32(8).u8(1).take(), "", {8}},
        // The first offset past the end in table order is the one reported.
        {ByteWriter().u32(3).u32(0).u32(0x30).u32(0x20).take(), "cg.rom: tile offset 0x30 past EOF",
         {}},
        // Offsets may point anywhere inside the file, the table included.
        {ByteWriter().u32(2).u32(0).u32(11).take(), "", {0, 11}},
    };
    for (const auto& c : cases) {
        auto art = CgArt::parse(c.bytes);
        if (c.message.empty()) {
            ASSERT_TRUE(art.has_value()) << art.error().message();
            EXPECT_EQ(art->offsets, c.offsets);
            // Equal pointers prove that the parsed art views the caller's bytes and does not copy
            // them, so they must outlive it.
            EXPECT_EQ(art->data.data(), c.bytes.data());
        } else {
            ASSERT_FALSE(art.has_value()) << c.message;
            EXPECT_EQ(art.error().message(), c.message);
        }
    }
    const Bytes none = ByteWriter().u32(0).take();
    EXPECT_EQ(CgArt::parse(none)->tile(0).error().message(), "cg.rom: no tile 0");
}

TEST(CgTile, DecodesRleAndLzRecords) {
    // In an RLE record the first byte is the type, 1. A control byte below 0x80 repeats the next
    // byte control + 1 times; from 0x80 on, the low seven bits + 1 literal bytes follow. Here 0xFF
    // stands twice for 128 literals, the longest such run.
    Bytes literals = {1, 0xFF};
    for (int i = 0; i < 128; ++i) literals.push_back(static_cast<std::uint8_t>(i));
    literals.push_back(0xFF);
    for (int i = 128; i < 256; ++i) literals.push_back(static_cast<std::uint8_t>(i));
    // 128 + 100 + 72 = 300 bytes: the literal run is cut after 28 of its bytes.
    Bytes overshoot = {1, 0x7F, 1, 0x63, 2, 0xC7};
    for (int i = 0; i < 72; ++i) overshoot.push_back(static_cast<std::uint8_t>(10 + i));
    overshoot.insert(overshoot.end(), {0x7F, 9});  // past the tile: never read
    const CgTile noise = from_function([](std::size_t i) { return i * 37 % 11 + (i / 50) * 3; });

    struct Case {
        Bytes record;
        CgTile tile;
    };
    // Decoding ends when 256 pixels are there, wherever in the record that happens: a run that
    // goes on is cut, and what follows is not read even if it would be an error. Type 2 selects
    // the LZ form, and in the last case one literal 4 is spread over the tile by copies from
    // distance 1.
    const Case cases[] = {
        {{1, 0x7F, 5, 0x7F, 6}, from_function([](std::size_t i) { return i < 128 ? 5 : 6; })},
        {literals, from_function([](std::size_t i) { return i; })},
        {overshoot, from_function([](std::size_t i) {
             return i < 128 ? 1 : i < 228 ? 2 : 10 + (i - 228);
         })},
        // Bytes after a complete tile are not looked at, whatever they hold.
        {{1, 0x7F, 5, 0x7F, 6, 0xFF}, from_function([](std::size_t i) { return i < 128 ? 5 : 6; })},
        {testkit::lz_cg_tile(noise), noise},
        {concat({testkit::lz_cg_tile(noise), {0x80}}), noise},
        // A back-reference may overshoot 256: the tile is the first 256 bytes.
        {{2, 0x80, 4, 0x7F, 0, 0x7F, 0}, filled(4)},
    };
    for (const auto& c : cases) {
        auto tile = decode_cg_tile(c.record);
        ASSERT_TRUE(tile.has_value()) << tile.error().message();
        EXPECT_EQ(*tile, c.tile);
    }
}

TEST(CgTile, RefusesBrokenRecordsWithOffsetsFromTheTile) {
    struct Case {
        Bytes record;
        std::string message;
    };
    // Offsets count from the type byte. {1, 0x05} asks for a fill of 6 and lacks the value at 2;
    // {1, 0x83, 1, 2} asks for 4 literals at 2 and has two; {2, 0x80, 7} yields one literal and
    // then lacks the next control byte at 3. A back-reference as the first LZ item has no output
    // to copy from and must be refused.
    const Case cases[] = {
        {{}, "cg tile: need 1 bytes at offset 0x0, input is 0 bytes"},
        {{0}, "cg tile: unknown type 0"},
        {{9, 0x7F, 5}, "cg tile: unknown type 9"},
        {{1}, "cg RLE tile: need 1 bytes at offset 0x1, input is 1 bytes"},
        {{1, 0x05}, "cg RLE tile: need 1 bytes at offset 0x2, input is 2 bytes"},
        {{1, 0x7F, 5}, "cg RLE tile: need 1 bytes at offset 0x3, input is 3 bytes"},
        {{1, 0x83, 1, 2}, "cg RLE tile: need 4 bytes at offset 0x2, input is 4 bytes"},
        {{2, 0x00, 0x00}, "LZ stream: back-reference distance 1 at output 0"},
        {{2, 0x80, 7}, "LZ stream: need 1 bytes at offset 0x3, input is 3 bytes"},
    };
    for (const auto& c : cases) {
        auto tile = decode_cg_tile(c.record);
        ASSERT_FALSE(tile.has_value()) << c.message;
        EXPECT_EQ(tile.error().message(), c.message);
    }

    // Errors of a tile in a file count from the tile's own offset.
    const Bytes file = ByteWriter().u32(1).u32(8).bytes({1, 0x83, 1, 2}).take();
    EXPECT_EQ(CgArt::parse(file)->tile(0).error().message(),
              "cg RLE tile: need 4 bytes at offset 0x2, input is 4 bytes");
}

TEST(CgArt, DecodesATileToTheEndOfTheFileNotToTheNextOffset) {
    // Tile 0's record runs on past the start of tile 1; both read on to what they need.
    const Bytes file = ByteWriter().u32(2).u32(12).u32(14).bytes({1, 0x7F, 1, 0x7F, 6, 0x7F, 8}).take();
    auto art = CgArt::parse(file);
    ASSERT_TRUE(art.has_value()) << art.error().message();
    auto tiles = art->tiles();
    ASSERT_TRUE(tiles.has_value()) << tiles.error().message();
    // Tile 0 starts at 12 and tile 1 at 14, so the byte at 14 serves both: it is the fill value 1
    // of tile 0's first run and the type byte of tile 1. Cutting tile 0 at the next offset would
    // lose half of it.
    EXPECT_EQ((*tiles)[0], from_function([](std::size_t i) { return i < 128 ? 1 : 6; }));
    EXPECT_EQ((*tiles)[1], from_function([](std::size_t i) { return i < 128 ? 6 : 8; }));
}

TEST(CgTile, EncodesRunsOfThreeOrMoreAsFillsAndTheRestAsLiterals) {
    auto record = [](std::initializer_list<std::initializer_list<int>> runs) {
        Bytes out{1};
        for (const auto& run : runs)
            for (int b : run) out.push_back(static_cast<std::uint8_t>(b));
        return out;
    };
    auto literal = [](std::size_t from, std::size_t n, const CgTile& t) {
        // Valid for n from 1 to 128, since n - 1 has to fit in seven bits: 5 literals give 0x84.
        Bytes out{static_cast<std::uint8_t>(0x80 | (n - 1))};
        out.insert(out.end(), t.begin() + static_cast<std::ptrdiff_t>(from),
                   t.begin() + static_cast<std::ptrdiff_t>(from + n));
        return out;
    };
    const CgTile distinct = from_function([](std::size_t i) { return i; });
    const CgTile alternating = from_function([](std::size_t i) { return i % 2 ? 0x22 : 0x11; });
    // A pair of equal bytes at the start, then three equal bytes at 5.
    const CgTile pair_then_three = from_function([](std::size_t i) {
        // Index 1 repeats the 0 of index 0, a pair too short for a fill, so it stays inside the
        // literal run 0 to 4. Indices 5 to 7 make the shortest run that becomes a fill, {0x02,
        // 200}. The 248 bytes left are split into literals of 128 and 120.
        return i == 1 ? 0 : (i >= 5 && i < 8) ? 200 : i;
    });

    struct Case {
        CgTile tile;
        Bytes record;
    };
    const Case cases[] = {
        {filled(0x42), record({{0x7F, 0x42}, {0x7F, 0x42}})},
        {distinct, concat({{1}, literal(0, 128, distinct), literal(128, 128, distinct)})},
        {alternating, concat({{1}, literal(0, 128, alternating), literal(128, 128, alternating)})},
        {pair_then_three, concat({{1}, literal(0, 5, pair_then_three), {0x02, 200},
                                  literal(8, 128, pair_then_three),
                                  literal(136, 120, pair_then_three)})},
        // A run of 200 is a fill of 128 and one of 72; a final lone byte is a literal.
        {from_function([](std::size_t i) { return i < 200 ? 3 : i < 255 ? 4 : 5; }),
         record({{0x7F, 3}, {0x47, 3}, {0x36, 4}, {0x80, 5}})},
    };
    for (const auto& c : cases) {
        // The exact bytes are compared and not just the round trip, because many different records
        // decode to the same tile.
        EXPECT_EQ(encode_cg_tile(c.tile), c.record);
        EXPECT_EQ(decode_cg_tile(c.record).value(), c.tile);
    }
}

std::vector<CgTile> random_and_run_heavy_tiles(std::mt19937& rng, std::size_t n) {
    std::vector<CgTile> tiles(n);
    for (std::size_t k = 0; k < n; ++k) {
        CgTile& t = tiles[k];
        // Even tiles are noise and come out mostly as literals. Odd ones are runs of 1 to 200
        // bytes of only four values, so they need fills above 128 that must be split, and
        // neighbouring runs of the same value merge.
        if (k % 2 == 0) {
            for (auto& b : t) b = static_cast<std::uint8_t>(rng());
        } else {
            for (std::size_t i = 0; i < t.size();) {
                const std::size_t run = 1 + rng() % 200;
                const auto v = static_cast<std::uint8_t>(rng() % 4);
                // The second condition cuts the last run at the end of the tile.
                for (std::size_t j = 0; j < run && i < t.size(); ++j) t[i++] = v;
            }
        }
    }
    return tiles;
}

TEST(WriteCgRom, RoundTripsTilesAndPalettes) {
    // The fixed seed makes each run of the test use the same tiles and palettes, so a failure can
    // be repeated.
    std::mt19937 rng(22);
    for (int round = 0; round < 20; ++round) {
        // The count can be 0, so a file without tiles is among the inputs; likewise the palettes
        // and entries below may be empty.
        const auto tiles = random_and_run_heavy_tiles(rng, rng() % 30);
        ArtPalettes palettes;
        palettes.palettes.resize(rng() % 4);
        for (auto& p : palettes.palettes)
            for (auto& c : p) c = static_cast<std::uint32_t>(rng());
        for (std::size_t e = rng() % 6; e > 0; --e)
            palettes.entries.push_back(
                {static_cast<std::int16_t>(rng()), static_cast<std::uint8_t>(rng())});

        for (bool with_palettes : {true, false}) {
            const auto wanted = with_palettes ? std::optional(palettes) : std::nullopt;
            const Bytes file = write_cg_rom(tiles, wanted);
            auto art = CgArt::parse(file);
            ASSERT_TRUE(art.has_value()) << art.error().message();
            auto back = art->tiles();
            ASSERT_TRUE(back.has_value()) << back.error().message();
            EXPECT_EQ(*back, tiles);
            auto read = ArtPalettes::read(*art);
            ASSERT_TRUE(read.has_value()) << read.error().message();
            // Without palettes both sides are nullopt, so a missing trailer must be told apart
            // from a trailer that is present but empty.
            EXPECT_EQ(*read, wanted);

            // The records follow the table in order, each one as its tile encodes.
            std::size_t at = 4 + 4 * tiles.size();
            for (std::size_t i = 0; i < tiles.size(); ++i) {
                EXPECT_EQ(art->offsets[i], at);
                at += encode_cg_tile(tiles[i]).size();
            }
            // Without palettes nothing follows the last tile.
            if (!with_palettes) {
                EXPECT_EQ(at, file.size());
            }
        }
    }
}

// A cg.rom of no tiles whose trailer is `trailer`, its length written as `size`.
Bytes with_trailer(const Bytes& trailer, std::optional<std::uint32_t> size = std::nullopt) {
    // The trailer is read from the end of the file: an 8-byte tag, before it the trailer's length,
    // and before that the trailer itself. Passing `size` lets a case declare a length that the
    // bytes do not match.
    return ByteWriter()
        .u32(0)
        .bytes(trailer)
        .u32(size.value_or(static_cast<std::uint32_t>(trailer.size())))
        .text("VTRARTPL")
        .take();
}

TEST(ArtPalettes, ReadsTheTrailerOrRefusesIt) {
    const Bytes palette_bytes = [] {
        ByteWriter w;
        // Colour i has i in its three low bytes and i & 3 in the fourth, so a palette that is
        // shifted, or that drops the fourth byte, compares unequal.
        for (std::uint32_t i = 0; i < 256; ++i) w.u32(0x01000000u * (i & 3) + i * 0x10101);
        return w.take();
    }();
    const Palette palette = read_palette(palette_bytes).value();
    struct Case {
        Bytes file;
        std::string message;  // empty: reads
        // nullopt means that the file has no trailer, which counts as a successful read; in the
        // cases with a message this field is not looked at.
        std::optional<ArtPalettes> palettes;
    };
    // A trailer holds a palette count, 1024 bytes for each palette, an entry count and 4 bytes for
    // each entry. A file too short for length and tag, or with another tag, simply has no
    // palettes; once the tag matches, damage is an error. A declared length of 5 fails because
    // only 4 bytes stand before the length field. With one palette present the next item is due at
    // 4 + 1024 = 0x404, and a second entry behind an empty palette list at 8 + 4 = 0xc.
    const Case cases[] = {
        {{}, "", std::nullopt},
        {concat({{0, 0, 0}, testkit::ascii("VTRARTPL")}), "", std::nullopt},
        {ByteWriter().u32(0).u32(0).text("VTRARTPM").take(), "", std::nullopt},
        {with_trailer({}), "cg.rom art palettes: need 4 bytes at offset 0x0, input is 0 bytes", {}},
        {with_trailer({}, 5), "cg.rom: art palette trailer past the start", {}},
        {with_trailer(ByteWriter().u32(0).take()),
         "cg.rom art palettes: need 4 bytes at offset 0x4, input is 4 bytes", {}},
        {with_trailer(ByteWriter().u32(0).u32(0).take()), "", ArtPalettes{}},
        {with_trailer(ByteWriter().u32(1).u32(0).take()),
         "cg.rom art palettes: need 1024 bytes at offset 0x4, input is 8 bytes", {}},
        // A count far beyond what the trailer holds fails at the first missing palette.
        {with_trailer(ByteWriter().u32(0xFFFFFFFF).bytes(palette_bytes).u32(0).take()),
         "cg.rom art palettes: need 1024 bytes at offset 0x404, input is 1032 bytes", {}},
        {with_trailer(ByteWriter().u32(1).bytes(palette_bytes).take()),
         "cg.rom art palettes: need 4 bytes at offset 0x404, input is 1028 bytes", {}},
        {with_trailer(ByteWriter().u32(0).u32(1).take()),
         "cg.rom art palettes: need 2 bytes at offset 0x8, input is 8 bytes", {}},
        {with_trailer(ByteWriter().u32(0).u32(0xFFFFFFFF).u16(3).u8(0).u8(0).take()),
         "cg.rom art palettes: need 2 bytes at offset 0xc, input is 12 bytes", {}},
        {with_trailer(ByteWriter().u32(0).u32(1).u16(7).take()),
         "cg.rom art palettes: need 1 bytes at offset 0xa, input is 10 bytes", {}},
        // The fourth byte of an entry is never read, and bytes after the last entry are ignored.
        {with_trailer(ByteWriter().u32(1).bytes(palette_bytes).u32(1).i16(-2).u8(0x85).take()), "",
         ArtPalettes{{palette}, {{-2, 0x85}}}},
        {with_trailer(ByteWriter().u32(0).u32(1).i16(300).u8(1).u8(0).bytes({9, 9, 9}).take()), "",
         ArtPalettes{{}, {{300, 1}}}},
    };
    for (const auto& c : cases) {
        // The art is put together directly instead of through parse, which would refuse the empty
        // file; reading the palettes needs only the data.
        auto read = ArtPalettes::read(CgArt{{}, c.file});
        if (c.message.empty()) {
            ASSERT_TRUE(read.has_value()) << read.error().message();
            EXPECT_EQ(*read, c.palettes);
        } else {
            ASSERT_FALSE(read.has_value()) << c.message;
            EXPECT_EQ(read.error().message(), c.message);
        }
    }
    // Offsets count from the trailer's start, wherever the tiles put it.
    const Bytes after_tiles =
        concat({write_cg_rom(std::vector<CgTile>(3, filled(1)), std::nullopt),
                ByteWriter().u32(0).u32(0).u32(8).text("VTRARTPL").take()});
    auto art = CgArt::parse(after_tiles);
    ASSERT_TRUE(art.has_value()) << art.error().message();
    // The declared length 8 covers the two zero counts. They must be found behind the three tiles'
    // records, although parse knows nothing of a trailer.
    EXPECT_EQ(ArtPalettes::read(*art).value(), ArtPalettes{});
}

TEST(ReadPalette, ReadsLittleEndianColoursAndRefusesShortSlices) {
    ByteWriter w;
    // Writes one colour more than a palette holds, so the read must also accept a slice that is
    // longer than 1024 bytes.
    for (std::uint32_t i = 0; i < 257; ++i) w.u32(i * 0x01020304u);
    const Bytes bytes = w.take();
    auto palette = read_palette(bytes);
    ASSERT_TRUE(palette.has_value());
    EXPECT_EQ((*palette)[1], 0x01020304u);
    EXPECT_EQ((*palette)[255], 255u * 0x01020304u);

    struct Case {
        std::size_t len;
        std::string message;
    };
    // The last colour starts at 255 * 4 = 1020 = 0x3fc, so lengths from 1020 to 1023 all fail at
    // that same offset: a partial colour counts as missing.
    const Case cases[] = {
        {0, "palette: need 4 bytes at offset 0x0, input is 0 bytes"},
        {1023, "palette: need 4 bytes at offset 0x3fc, input is 1023 bytes"},
        {1021, "palette: need 4 bytes at offset 0x3fc, input is 1021 bytes"},
        {1020, "palette: need 4 bytes at offset 0x3fc, input is 1020 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_palette(std::span(bytes).first(c.len)).error().message(), c.message);
}

TEST(CgArtImage, DrawsEachIdAtItsGridPlace) {
    // Tile t holds t * 64 + its row * 4 + column / 4, so every pixel says where it came from.
    std::vector<CgTile> tiles;
    // Four tiles are as many as this pattern allows: the last pixel of tile 3 is 3 * 64 + 15 * 4 +
    // 3 = 255, which still fits in a byte.
    for (std::size_t t = 0; t < 4; ++t)
        tiles.push_back(from_function([t](std::size_t i) { return t * 64 + i / 16 * 4 + i % 16 / 4; }));
    const Bytes file = write_cg_rom(tiles, std::nullopt);
    const CgArt art = CgArt::parse(file).value();

    struct Case {
        ArtEntry entry;
        std::size_t width, height;
        std::vector<std::uint16_t> drawn;  // the ids expected at the grid places, row-major
    };
    const Case cases[] = {
        {{{1, 0, 2, 3}, 2, 2}, 32, 32, {1, 0, 2, 3}},
        {{{3, 2, 1}, 3, 1}, 48, 16, {3, 2, 1}},
        {{{1, 2}, 1, 2}, 16, 32, {1, 2}},
        // Ids beyond cols × rows have no place; missing ones leave their tiles 0.
        {{{2, 3, 1}, 1, 1}, 16, 16, {2}},
        {{{2}, 2, 1}, 32, 16, {2, 0}},
        {{{1, 2}, 0, 2}, 0, 0, {}},
        {{{1, 2}, 2, 0}, 0, 0, {}},
        {{{}, 0, 0}, 0, 0, {}},
    };
    for (const auto& c : cases) {
        auto image = art.to_image(c.entry);
        ASSERT_TRUE(image.has_value()) << image.error().message();
        ASSERT_EQ(image->size(), c.width * c.height);
        for (std::size_t y = 0; y < c.height; ++y)
            for (std::size_t x = 0; x < c.width; ++x) {
                // Turns a pixel into its grid place. In the 32-wide picture, pixel (5, 20) gives
                // 20 / 16 * 2 + 5 / 16 = 2, the third id.
                const std::uint16_t id = c.drawn[y / 16 * (c.width / 16) + x / 16];
                // Id 0 stands for an empty place and not for tile 0, whose pixels here are mostly
                // not 0, so drawing it by mistake would be noticed.
                const std::uint8_t want = id == 0 ? 0 : tiles[id][y % 16 * 16 + x % 16];
                ASSERT_EQ((*image)[y * c.width + x], want) << x << "," << y;
            }
    }
    // The file has tiles 0 to 3, so 4 is the first id without a tile.
    EXPECT_EQ(art.to_image({{1, 4}, 2, 1}).error().message(), "cg.rom: no tile 4");
    // A tile that does not decode ends the picture with its error.
    const Bytes broken = ByteWriter().u32(2).u32(12).u32(13).u8(1).u8(7).take();
    // Tile 0's record is broken as well, but it would give an RLE error. Getting tile 1's message
    // instead shows that id 0 was passed over without being decoded.
    EXPECT_EQ(CgArt::parse(broken)->to_image({{0, 1}, 2, 1}).error().message(),
              "cg tile: unknown type 7");
}

TEST(IndexedToRgba, GivesTransparentZeroAndOpaqueColoursFromBrgBytes) {
    Palette palette{};
    palette[0] = 0x00FFFFFF;   // never used: index 0 is transparent
    palette[1] = 0x00332211;   // B 0x11, R 0x22, G 0x33
    palette[2] = 0xEE332211;   // the fourth byte is ignored
    palette[255] = 0x00000000; // black, but opaque
    const Bytes pixels = {0, 1, 2, 255};
    // The low byte of a colour is blue, the second red and the third green, so 0x00332211 comes
    // out as 0x22, 0x33, 0x11. Alpha depends on the index alone: 0 gives four zero bytes whatever
    // the palette says, and any other index gives 255.
    EXPECT_EQ(indexed_to_rgba(palette, pixels),
              (Bytes{0, 0, 0, 0, 0x22, 0x33, 0x11, 255, 0x22, 0x33, 0x11, 255, 0, 0, 0, 255}));
    EXPECT_TRUE(indexed_to_rgba(palette, {}).empty());
}

TEST(ExePalettes, ReadsEveryRowInTableOrder) {
    const auto game = testkit::synthetic_game();
    const Bytes exe_bytes = game.exe_bytes();
    auto exe = PeImage::parse(exe_bytes);
    ASSERT_TRUE(exe.has_value()) << exe.error().message();
    auto palettes = read_exe_palettes(*exe);
    ASSERT_TRUE(palettes.has_value()) << palettes.error().message();
    ASSERT_EQ(palettes->size(), 19u);
    // Slots are not consecutive, so a palette's position in the result is not its slot number:
    // position 1 holds slot 4, for example.
    const std::uint8_t slots[] = {1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 24, 25, 26};
    for (std::size_t i = 0; i < palettes->size(); ++i) {
        const SlotPalette& p = (*palettes)[i];
        EXPECT_EQ(p.slot, slots[i]);
        Palette want = testkit::synthetic_exe_palette(p.slot);
        if (p.slot == 1) {
            // Slot 18 begins 32 colours into slot 1 and was written after it.
            const Palette later = testkit::synthetic_exe_palette(18);
            // The two palettes overlap in the image. Colours 32 to 255 of slot 1 are therefore the
            // first 256 - 32 = 224 colours of slot 18, and only the first 32 are still its own.
            std::copy(later.begin(), later.begin() + 224, want.begin() + 32);
        }
        EXPECT_EQ(p.colours, want) << "slot " << int{p.slot};
    }

    // The first row that cannot be read ends the read with the image's error.
    const Bytes short_bytes = testkit::SynthPe()
                                  .section(".rdata", 0x463000, Bytes(0x1000, 1))
                                  .section(".data", 0x487000, Bytes(0x1000, 2))
                                  .bytes();
    auto short_exe = PeImage::parse(short_bytes);
    ASSERT_TRUE(short_exe.has_value()) << short_exe.error().message();
    // The .data section ends at 0x487000 + 0x1000 = 0x488000, below the address asked for. The
    // error must be the one that bytes_at_va gives for the same 1024 bytes, passed on unchanged.
    EXPECT_EQ(read_exe_palettes(*short_exe).error(), short_exe->bytes_at_va(0x488290, 1024).error());
    EXPECT_EQ(read_exe_palettes(*short_exe).error().message(), "PE: VA 0x488290 not in any section");
}

TEST(SyntheticGame, ArtFilesGiveBackTheirTilesEntriesAndPalettes) {
    const auto game = testkit::synthetic_game();
    const auto files = game.data_files();
    const Bytes& cg = files.at("cg.rom");
    auto art = CgArt::parse(cg);
    ASSERT_TRUE(art.has_value()) << art.error().message();
    // Compares with the tiles the synthetic game was made from, so the writer and the reader are
    // checked against a common source and not just against each other.
    EXPECT_EQ(art->tiles().value(), game.art_tiles);
    EXPECT_EQ(art->tile_count(), testkit::synthetic::kArtTiles);
    auto palettes = ArtPalettes::read(*art);
    ASSERT_TRUE(palettes.has_value()) << palettes.error().message();
    // The outer result only says that the read worked; this second check makes sure a trailer was
    // there before it is dereferenced.
    ASSERT_TRUE(palettes->has_value());
    EXPECT_EQ(**palettes, game.art_palettes);
    EXPECT_EQ((*palettes)->entries, (std::vector<ArtPaletteEntry>{{1, 0}, {3, 0x81}}));

    auto entries = read_tbl_rom(files.at("tbl.rom"));
    ASSERT_TRUE(entries.has_value()) << entries.error().message();
    ASSERT_EQ(entries->size(), testkit::synthetic::kArtEntries);
    EXPECT_EQ(*entries, game.art_entries);

    // Entry 2 drawn with the executable's palette of slot 4: the transparent tile stays clear.
    const Bytes exe_bytes = game.exe_bytes();
    const auto exe = PeImage::parse(exe_bytes).value();
    const auto exe_palettes = read_exe_palettes(exe).value();
    const auto image = art->to_image((*entries)[2]).value();
    // Position 1 of the palettes is slot 4, the slot whose synthetic palette is looked up again
    // below for the expected colour.
    const Bytes rgba = indexed_to_rgba(exe_palettes[1].colours, image);
    ASSERT_EQ(rgba.size(), 32u * 32 * 4);
    const std::size_t top_right = 4 * 16;  // pixel (16, 0): the id-0 tile
    EXPECT_EQ(Bytes(rgba.begin() + top_right, rgba.begin() + top_right + 4), (Bytes{0, 0, 0, 0}));
    // The top-left place of the entry is tile 4, so its pixel 0 is pixel 0 of the picture. The
    // opaque alpha expected below holds only while this index is not 0.
    const std::uint8_t first = game.art_tiles[4][0];
    const std::uint32_t colour = testkit::synthetic_exe_palette(4)[first];
    EXPECT_EQ(Bytes(rgba.begin(), rgba.begin() + 4),
              (Bytes{static_cast<std::uint8_t>(colour >> 8), static_cast<std::uint8_t>(colour >> 16),
                     static_cast<std::uint8_t>(colour), 255}));
}

}  // namespace
}  // namespace vantrel
