/*
 * Checks the parsing and writing of ROM2 container files, then the readers built on top of them:
 * sound effects, music tracks, Dreamcast tile maps and textures, plus WAV export and the tile list
 * of CgArt. Input is mostly built byte by byte with ByteWriter or packed with Rom2::write, so a
 * reader is tested through the same container path that a real file takes. Refusals are compared
 * by their full message, which pins the offset, the size and the check that fired. Parsed members
 * point into the file they came from, so the tests keep that file in a named variable for as long
 * as entries are read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/formats/sound_members.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;

// The header is the magic and a 32-bit member count, followed by 8 bytes per member: offset, then
// length. A count of 0xFFFFFFFF therefore needs 8 × 4294967295 = 34359738360 table bytes, a
// product that must be worked out in more than 32 bits.
TEST(Rom2, ParsesOrRefusesHeadersAndMemberTables) {
    struct Case {
        Bytes bytes;
        std::string message;  // empty: parses
        // Read only for the rows that parse.
        std::size_t count;
    };
    // In the row with offset 0xFFFFFFFF and length 0x11, the end cut to 32 bits would be 0x10,
    // exactly the size of that 16-byte file, so a wrapped sum would pass as a member ending at the
    // end of the file.
    const Case cases[] = {
        {{'R', 'O', 'M'}, "ROM2: need 4 bytes at offset 0x0, input is 3 bytes", 0},
        {{'R', 'O', 'M', '3'}, "ROM2: bad magic [52, 4f, 4d, 33]", 0},
        {testkit::ascii("ROM2"), "ROM2: need 4 bytes at offset 0x4, input is 4 bytes", 0},
        {ByteWriter().text("ROM2").u32(0).take(), "", 0},
        // A table that runs past the end is a file cut short, and says how much is missing;
        // the count must fit the table before any member is looked at.
        {ByteWriter().text("ROM2").u32(1).take(), "ROM2: need 8 bytes at offset 0x8, input is 8 bytes", 0},
        {ByteWriter().text("ROM2").u32(0xFFFFFFFF).zeros(8).take(),
         "ROM2: need 34359738360 bytes at offset 0x8, input is 16 bytes", 0},
        // A member ending exactly at the end of the file, then one byte past it.
        {ByteWriter().text("ROM2").u32(1).u32(16).u32(3).bytes({1, 2, 3}).take(), "", 1},
        {ByteWriter().text("ROM2").u32(1).u32(16).u32(4).bytes({1, 2, 3}).take(),
         "ROM2: need 4 bytes at offset 0x10, input is 19 bytes", 0},
        // Offset and length near 2^32 must not wrap round to a small end.
        {ByteWriter().text("ROM2").u32(1).u32(0xFFFFFFFF).u32(0x11).take(),
         "ROM2: need 17 bytes at offset 0xffffffff, input is 16 bytes", 0},
        // Members may overlap and lie anywhere, the table included.
        {ByteWriter().text("ROM2").u32(2).u32(0).u32(16).u32(4).u32(4).take(), "", 2},
    };
    for (const auto& c : cases) {
        auto rom = Rom2::parse(c.bytes);
        if (c.message.empty()) {
            ASSERT_TRUE(rom.has_value()) << rom.error().message();
            EXPECT_EQ(rom->count(), c.count);
            // The count itself is the first index past the last member. For a file without members
            // this asks for entry 0.
            EXPECT_FALSE(rom->entry(c.count).has_value());
        } else {
            ASSERT_FALSE(rom.has_value()) << c.message;
            EXPECT_EQ(rom.error().message(), c.message);
        }
    }
}

TEST(Rom2, MembersAreSlicesOfTheFile) {
    // The table ends at 8 + 2 × 8 = 24, so 7 and 8 lie at offsets 24 and 25, and member 0 at
    // offset 26 skips them. Member 1 covers the file's own magic.
    const Bytes file =
        ByteWriter().text("ROM2").u32(2).u32(26).u32(2).u32(0).u32(4).bytes({7, 8, 9, 10}).take();
    auto rom = Rom2::parse(file);
    ASSERT_TRUE(rom.has_value());
    EXPECT_EQ(rom->entries, (std::vector<Rom2Entry>{{26, 2}, {0, 4}}));
    EXPECT_EQ(Bytes(rom->entry(0)->begin(), rom->entry(0)->end()), (Bytes{9, 10}));
    // Member 1 starts at offset 0, so equal pointers show that entry() hands out a view of the
    // input and not a copy.
    EXPECT_EQ(rom->entry(1)->data(), file.data());
}

TEST(Rom2, WriteThenParseGivesBackTheMembers) {
    // With no members only the magic and a zero count are written.
    EXPECT_EQ(Rom2::write(std::span<const Bytes>()), (Bytes{'R', 'O', 'M', '2', 0, 0, 0, 0}));

    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        // Zero to eleven members, so a file without any also turns up among the rounds.
        std::vector<Bytes> members(rng() % 12);
        for (Bytes& m : members) {
            m.resize(rng() % 40);  // empty members included
            for (auto& b : m) b = static_cast<std::uint8_t>(rng());
        }
        const Bytes file = Rom2::write(std::span<const Bytes>(members));
        auto rom = Rom2::parse(file);
        ASSERT_TRUE(rom.has_value()) << rom.error().message();
        ASSERT_EQ(rom->count(), members.size());
        // Data starts after the 8-byte header and 8 bytes of table per member: three members put
        // the first one at 8 + 24 = 32.
        std::uint64_t expected_offset = 8 + 8 * members.size();
        for (std::size_t i = 0; i < members.size(); ++i) {
            // Directly after the table, in order, with no padding.
            EXPECT_EQ(rom->entries[i].offset, expected_offset);
            expected_offset += members[i].size();
            const auto m = *rom->entry(i);
            EXPECT_EQ(Bytes(m.begin(), m.end()), members[i]);
        }
        // The running offset has now passed the last member, so equality with the file size rules
        // out bytes after it.
        EXPECT_EQ(expected_offset, file.size());
    }
}

TEST(EffectEntry, ReadsHeaderLoopAndSamples) {
    const Bytes samples = {0x80, 0x90, 0xA0, 0xB0, 0xC0};
    // Entries borrow their member's bytes.
    const Bytes oneshot_member = testkit::effect_member(22050, samples);
    // Loop 1..5 on five samples: the end is exclusive and may equal the sample count.
    const Bytes looped_member = testkit::effect_member(11025, samples, 1, 5);
    auto oneshot = EffectEntry::parse(oneshot_member);
    ASSERT_TRUE(oneshot.has_value());
    EXPECT_EQ(oneshot->rate, 22050u);
    // No loop points were passed for this member, and such a sound has to read as played once.
    EXPECT_FALSE(oneshot->looped);
    EXPECT_EQ(Bytes(oneshot->data.begin(), oneshot->data.end()), samples);

    auto looped = EffectEntry::parse(looped_member);
    ASSERT_TRUE(looped.has_value());
    EXPECT_TRUE(looped->looped);
    EXPECT_EQ(looped->loop_start, 1u);
    EXPECT_EQ(looped->loop_end, 5u);
}

// An entry is four 32-bit words, namely rate, data length, loop start and loop end, followed by
// exactly as many sample bytes as the length says.
TEST(EffectEntry, RefusesShortHeadersLengthsAndLoops) {
    const Bytes hundred(100, 0x80);
    const Bytes hundred_one(101, 0x80);
    // No samples, so the member is its 16-byte header and nothing else. Bytes 4 to 7 are the
    // length word.
    Bytes claims_huge = testkit::effect_member(8000, {});
    // size + 16 wraps to 0 in 32 bits: the member must still be refused.
    claims_huge[4] = claims_huge[5] = claims_huge[6] = claims_huge[7] = 0xFF;
    // The low byte comes first, which makes the length 0xFFFFFFF0, the 4294967280 of the expected
    // message.
    claims_huge[4] = 0xF0;
    struct Case {
        Bytes member;
        std::string message;
    };
    // The header is read one word at a time, so a short one is reported at the first word that
    // does not fit: 7 bytes hold the rate but not the length at offset 4. The length must match
    // exactly; 100 claimed against 101 present is refused, and the 117 bytes in the message are
    // the 16 of the header plus those 101.
    const Case cases[] = {
        {{1, 2, 3}, "effect.rom entry: need 4 bytes at offset 0x0, input is 3 bytes"},
        {Bytes(7, 0), "effect.rom entry: need 4 bytes at offset 0x4, input is 7 bytes"},
        {Bytes(11, 0), "effect.rom entry: need 4 bytes at offset 0x8, input is 11 bytes"},
        {Bytes(15, 0), "effect.rom entry: need 4 bytes at offset 0xc, input is 15 bytes"},
        {ByteWriter().u32(8000).u32(100).u32(0).u32(0).bytes(hundred_one).take(),
         "effect.rom entry: data length 100 but entry has 117 bytes"},
        {claims_huge, "effect.rom entry: data length 4294967280 but entry has 16 bytes"},
        {testkit::effect_member(8000, hundred, 5, 0),
         "effect.rom entry: loop 5..0 outside 100 samples"},
        {testkit::effect_member(8000, hundred, 0, 101),
         "effect.rom entry: loop 0..101 outside 100 samples"},
    };
    for (const auto& c : cases) {
        auto e = EffectEntry::parse(c.member);
        ASSERT_FALSE(e.has_value()) << c.message;
        EXPECT_EQ(e.error().message(), c.message);
    }
    // A loop over the whole sound, and an empty sound.
    EXPECT_TRUE(EffectEntry::parse(testkit::effect_member(8000, hundred, 0, 100)).has_value());
    // Zero samples are a valid length as long as the header is whole.
    EXPECT_TRUE(EffectEntry::parse(testkit::effect_member(8000, {})).has_value());
}

TEST(EffectRom, ReadsEveryMemberOrTheFirstFailure) {
    const Bytes file = testkit::synth_effect_rom();
    auto all = read_effect_rom(file);
    ASSERT_TRUE(all.has_value()) << all.error().message();
    ASSERT_EQ(all->size(), 406u);
    // Index 405 is the last member. Its rate, 11025 + 405 = 11430, and its size differ from round
    // default values, so a reader that mixed up the members would show here.
    EXPECT_EQ((*all)[405].rate, 11025u + 405);
    EXPECT_EQ((*all)[405].data.size(), 406u);

    const Bytes good = testkit::effect_member(8000, Bytes(4, 0x80));
    const Bytes bad = testkit::effect_member(8000, Bytes(4, 0x80), 3, 2);
    // Members 1 and 2 are both broken, in different ways. The message expected below is the one
    // for member 1, so reading stops at the first failure.
    const Bytes members_list[] = {good, bad, Bytes{1}};
    // The packed file is a temporary, which is enough here because only the error is looked at
    // afterwards and no entry.
    auto failed = read_effect_rom(Rom2::write(std::span<const Bytes>(members_list)));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "effect.rom entry: loop 3..2 outside 4 samples");
    // A fault in the container itself comes through with the ROM2 message, not one about an entry.
    EXPECT_EQ(read_effect_rom(Bytes{'R', 'O', 'M'}).error().message(),
              "ROM2: need 4 bytes at offset 0x0, input is 3 bytes");
}

TEST(BgmRom, NumbersTracksFrom407AndLoopsOnly414) {
    const Bytes file = testkit::synth_bgm_rom();
    auto tracks = read_bgm_rom(file);
    ASSERT_TRUE(tracks.has_value()) << tracks.error().message();
    ASSERT_EQ(tracks->size(), 18u);
    for (std::size_t i = 0; i < tracks->size(); ++i) {
        // Ids go on from the 406 effects, so index 0 is 407 and index 17 is 424.
        EXPECT_EQ((*tracks)[i].id, 407 + i);
        // Index 7 is id 407 + 7 = 414, the one track that loops.
        EXPECT_EQ((*tracks)[i].looped, i == 7) << i;
        // Each size is a multiple of 4, the bytes of one 16-bit stereo frame.
        EXPECT_EQ((*tracks)[i].data.size(), 4 * (i + 1));
    }

    // Eight bytes are two frames and an empty member is none, so both pass. Six bytes are a frame
    // and a half, and the message has to name that member by its index, 2.
    const Bytes members_list[] = {Bytes(8, 0), Bytes(), Bytes(6, 0)};
    auto bad = read_bgm_rom(Rom2::write(std::span<const Bytes>(members_list)));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "bgm.rom: entry 2 is not whole stereo frames (6 bytes)");
}

TEST(SyntheticGame, SoundRomsHaveAMemberForEverySoundId) {
    // Kept in a variable because the entries read from effect.rom point into these bytes.
    const auto files = testkit::synthetic_game().data_files();
    auto effects = read_effect_rom(files.at("effect.rom"));
    ASSERT_TRUE(effects.has_value()) << effects.error().message();
    EXPECT_EQ(effects->size(), 406u);  // sound ids 1 to 406
    auto tracks = read_bgm_rom(files.at("bgm.rom"));
    ASSERT_TRUE(tracks.has_value()) << tracks.error().message();
    ASSERT_EQ(tracks->size(), 18u);  // sound ids 407 to 424
    // The last id pins the numbering as well as the count: 406 effects and 18 tracks end at 424
    // without a gap.
    EXPECT_EQ(tracks->back().id, 424);
}

TEST(Wav, HeaderFieldsFollowChannelsRateAndBits) {
    struct Case {
        std::uint32_t rate;
        // The block align is channels × bits / 8, so 2 × 16 / 8 = 4, and the byte rate is that
        // times the sample rate: 44100 × 4 = 176400.
        std::uint16_t channels, bits, block_align;
        std::uint32_t byte_rate;
    };
    const Case cases[] = {{22050, 1, 8, 1, 22050}, {44100, 2, 16, 4, 176400}};
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const auto& c : cases) {
        const Bytes wav = write_wav(data, c.rate, c.channels, c.bits);
        // Stops the test on a wrong size, since the slices below reach 44 bytes into the result.
        ASSERT_EQ(wav.size(), 44 + data.size());
        // The RIFF size leaves out its own 8-byte chunk header: 36 bytes of remaining header plus
        // 8 of data. The 16 is the length of the fmt chunk, and the 1 after it marks plain PCM.
        const Bytes expected_head = ByteWriter()
                                        .text("RIFF")
                                        .u32(8 + 36)
                                        .text("WAVEfmt ")
                                        .u32(16)
                                        .u16(1)
                                        .u16(c.channels)
                                        .u32(c.rate)
                                        .u32(c.byte_rate)
                                        .u16(c.block_align)
                                        .u16(c.bits)
                                        .text("data")
                                        .u32(8)
                                        .take();
        EXPECT_EQ(Bytes(wav.begin(), wav.begin() + 44), expected_head);
        EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), data);
    }
}

// Needs ffprobe on the machine that runs the tests; there is no skip when it is absent.
TEST(Wav, FfprobeReadsBackTheExportedSound) {
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels, bits;
        // Chosen to give round durations: 11025 bytes at 22050 per second last 0.5 s, and 176400
        // bytes at 176400 per second last 1 s. The bit rate is rate × channels × bits, 44100 × 2 ×
        // 16 = 1411200.
        std::size_t bytes;
        std::string expected;
    };
    const Case cases[] = {
        {22050, 1, 8, 11025,
         "sample_rate=22050\nchannels=1\nbits_per_sample=8\nduration=0.500000\nbit_rate=176400\n"},
        {44100, 2, 16, 176400,
         "sample_rate=44100\nchannels=2\nbits_per_sample=16\nduration=1.000000\nbit_rate="
         "1411200\n"},
    };
    testkit::TempDir dir;
    for (const auto& c : cases) {
        const auto path = dir / "sound.wav";
        testkit::write_file(path, write_wav(Bytes(c.bytes, 0x80), c.rate, c.channels, c.bits));
        // Starts as a failure, so a status that is never filled in cannot pass for success.
        int status = -1;
        // The quotes keep a temporary path with spaces in one piece, and noprint_wrappers leaves
        // bare key=value lines for the split below.
        const std::string out = testkit::run_command(
            "ffprobe -v error -select_streams a:0 -show_entries "
            "stream=sample_rate,channels,bits_per_sample,duration,bit_rate -of "
            "default=noprint_wrappers=1 '" +
                path.string() + "'",
            &status);
        ASSERT_EQ(status, 0) << out;
        // ffprobe lists the fields in its own order; compare them as a set of lines.
        std::map<std::string, std::string> got, want;
        // Keys each line by the text before '='. A line without one is keyed by its whole text, so
        // unexpected output ends up in the map and breaks the comparison.
        auto split = [](const std::string& text, std::map<std::string, std::string>& m) {
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);)
                m[line.substr(0, line.find('='))] = line;
        };
        split(out, got);
        split(c.expected, want);
        EXPECT_EQ(got, want) << out;
    }
}

TEST(DreamcastTblRom, ReadsTileMapsWithTheirFlag) {
    const Bytes empty_map = {0x80, 5};  // width 0: the flag bit is not part of the width
    // 0x82 is the flag bit 0x80 with width 2, then comes height 1, then two cells with the low
    // byte first: 0x34, 0x12 reads as 0x1234.
    const Bytes two_by_one = {0x82, 1, 0x34, 0x12, 0x78, 0x56};
    const Bytes members_list[] = {empty_map, two_by_one};
    auto maps = read_dc_tbl_rom(Rom2::write(std::span<const Bytes>(members_list)));
    ASSERT_TRUE(maps.has_value()) << maps.error().message();
    ASSERT_EQ(maps->size(), 2u);
    EXPECT_EQ((*maps)[0], (DcTilemap{{}, 1, 0, 5}));
    EXPECT_EQ((*maps)[1], (DcTilemap{{0x1234, 0x5678}, 1, 2, 1}));

    struct Case {
        Bytes member;
        std::string message;
    };
    // A 2x1 map takes 2 + 2 × 2 × 1 = 6 bytes. One byte fewer and one byte more are both refused,
    // so trailing data is not ignored.
    const Case cases[] = {
        {{3}, "Dreamcast tbl.rom: entry shorter than 2 bytes"},
        {{2, 1, 0, 0, 0}, "Dreamcast tbl.rom: size 5 for 2x1"},
        {{2, 1, 0, 0, 0, 0, 0}, "Dreamcast tbl.rom: size 7 for 2x1"},
    };
    for (const auto& c : cases) {
        const Bytes one[] = {c.member};
        auto bad = read_dc_tbl_rom(Rom2::write(std::span<const Bytes>(one)));
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error().message(), c.message);
    }
}

// A twiddled RGB565 chunk of a w × w texture filled with one texel value.
Bytes pvr_chunk(std::uint16_t width, std::uint16_t texel) {
    ByteWriter w;
    // Two bytes per texel: a 256-wide texture takes 131072 bytes.
    const std::uint32_t texel_bytes = 2u * width * width;
    // The length field counts what follows it, which is 8 more header bytes and then the texels.
    w.text("PVRT").u32(texel_bytes + 8).u8(1).u8(1).u16(0).u16(width).u16(width);
    // With one value everywhere, a pixel's colour does not depend on the order in which the texels
    // are stored.
    for (std::uint32_t i = 0; i < texel_bytes / 2; ++i) w.u16(texel);
    return w.take();
}

TEST(DreamcastCg1Rom, AcceptsOnly256TexelPages) {
    auto empty = read_dc_cg1_rom(Rom2::write(std::span<const Bytes>()));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    // An empty file is accepted, but it has no page 0 to decode.
    EXPECT_FALSE(pvr_rgba_at(*empty, 0).has_value());
    EXPECT_EQ(read_dc_cg1_rom(testkit::ascii("ROM2")).error().message(),
              "ROM2: need 4 bytes at offset 0x4, input is 4 bytes");

    // The valid page comes first, so this shows that a single wrong page refuses the whole file.
    const Bytes pages[] = {pvr_chunk(256, 0xFFFF), pvr_chunk(128, 0xFFFF)};
    const Bytes file = Rom2::write(std::span<const Bytes>(pages));
    auto mixed = read_dc_cg1_rom(file);
    ASSERT_FALSE(mixed.has_value());
    EXPECT_EQ(mixed.error().message(), "Dreamcast cg1.rom: a 128² texture");

    // 0xF800 sets only the five red bits of RGB565, which have to widen to a full 255 with opaque
    // alpha.
    const Bytes one[] = {pvr_chunk(256, 0xF800)};
    const Bytes good_file = Rom2::write(std::span<const Bytes>(one));
    auto good = read_dc_cg1_rom(good_file);
    ASSERT_TRUE(good.has_value()) << good.error().message();
    auto rgba = pvr_rgba_at(*good, 0);
    ASSERT_TRUE(rgba.has_value());
    ASSERT_EQ(rgba->size(), 256u * 256 * 4);
    EXPECT_EQ(Bytes(rgba->begin(), rgba->begin() + 4), (Bytes{255, 0, 0, 255}));
    EXPECT_FALSE(pvr_rgba_at(*good, 1).has_value());
}

TEST(CgArtTiles, DecodesEveryTileInIndexOrder) {
    // Tile 0: two fill runs of 128 (5s, then 6s); tile 1: an unknown type, which ends the walk.
    const Bytes file =
        ByteWriter().u32(2).u32(12).u32(17).bytes({1, 0x7F, 5, 0x7F, 6}).u8(9).take();
    // The count and two offsets take 12 bytes, so tile 0 starts at 12. Its five bytes are a type
    // byte and two runs, which puts tile 1 at 17. The run byte 0x7F stands for 128 pixels, one
    // more than its value.
    CgArt art{{12, 17}, file};
    auto tiles = art.tiles();
    // Tile 0 decodes, yet one bad tile fails the whole list.
    ASSERT_FALSE(tiles.has_value());
    EXPECT_EQ(tiles.error().message(), "cg tile: unknown type 9");

    // Only the offset list is shortened and the file still says two tiles, so tiles() must go by
    // the offsets.
    art.offsets.pop_back();
    auto one = art.tiles();
    ASSERT_TRUE(one.has_value()) << one.error().message();
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0][127], 5);
    EXPECT_EQ((*one)[0][128], 6);
}

TEST(CgArtTiles, NoTilesGiveAnEmptyListAndTilesPastTheTableAreRefused) {
    // Without offsets tile 0 has to be refused by the index check, before any byte of the empty
    // file is looked at.
    const CgArt art{{}, {}};
    auto tiles = art.tiles();
    ASSERT_TRUE(tiles.has_value());
    EXPECT_TRUE(tiles->empty());
    EXPECT_EQ(art.tile(0).error().message(), "cg.rom: no tile 0");
}

}  // namespace
}  // namespace vantrel
