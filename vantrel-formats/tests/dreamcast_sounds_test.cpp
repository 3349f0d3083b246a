/*
 * Checks how Dreamcast sound archives become their PC forms: two effect archives and a table of
 * codes are merged into one effect archive, and a music archive becomes interleaved stereo tracks.
 * Inputs are synthetic members packed with Rom2::write, and most results are read back with the
 * PC-side readers, so layout and content are checked together. Expected samples come from calling
 * the ADPCM decoder directly on the same noise, so the tests pin down selection, headers and
 * channel order rather than the decoder's arithmetic.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/dreamcast/aica_adpcm.hpp"
#include "vantrel/dreamcast/sounds.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/formats/sound_members.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::dreamcast {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;

// Code k sits at byte 2 * k. Codes not listed stay 0xFFFF, which converts to an empty effect.
// Otherwise bit 15 chooses the archive and the rest is the entry: 1 is entry 1 of EFFECT1, 0x8001
// is entry 1 of EFFECT2.
Bytes table_of(const std::vector<std::pair<std::size_t, std::uint16_t>>& codes) {
    ByteWriter w;
    for (std::size_t k = 0; k < 408; ++k) w.u16(0xFFFF);
    for (const auto& [k, code] : codes) w.put_u16(2 * k, code);
    return w.take();
}

// Takes the top byte of each state of a linear congruential generator, so the same n and seed give
// the same bytes on every run. The unsigned arithmetic wraps by definition.
Bytes dreamcast_sounds_noise(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    return b;
}

// An EFFECT1 member is a 32-bit tag followed by ADPCM; the tag comes out as the rate in the
// converted header.
Bytes with_tag(std::uint32_t tag, const Bytes& adpcm) {
    return ByteWriter().u32(tag).bytes(adpcm).take();
}

TEST(DcEffects, PicksEachCodesArchiveAndDecodesTheAdpcmOnes) {
    const Bytes adpcm = dreamcast_sounds_noise(37, 5);
    const Bytes pc_form = ByteWriter().u32(22050).u32(3).u32(0).u32(0).bytes({1, 2, 3}).take();
    const std::vector<Bytes> e1 = {with_tag(1, {}), with_tag(11025, adpcm), with_tag(7, {})};
    // Entry 1 already has the 16-byte PC header, so it must come through byte for byte, while
    // EFFECT1 members are decoded.
    const std::vector<Bytes> e2 = {Bytes{}, pc_form};
    // Code 3 of EFFECT1 reads member 2, which holds its tag alone.
    const Bytes table = table_of({{1, 1}, {2, 0x8001}, {3, 2}, {406, 0x8000}, {407, 1}});
    const auto rom = convert_dc_effects(Rom2::write(e1), Rom2::write(e2), table);
    ASSERT_TRUE(rom) << to_string(rom.error());
    const auto archive = Rom2::parse(*rom);
    ASSERT_TRUE(archive);
    // Code 0 yields no member, so 408 codes give 407 entries and code k is found at entry k - 1.
    ASSERT_EQ(archive->count(), 407u);

    // The header holds the rate, the data size and two zeros. Each ADPCM byte gives two samples,
    // so 37 bytes become 74.
    Bytes decoded = ByteWriter().u32(11025).u32(74).u32(0).u32(0).take();
    // Signed 16-bit samples become unsigned 8-bit ones by keeping the high byte and moving the
    // midpoint: -32768 gives 0, 0 gives 128 and 32767 gives 255.
    for (std::int16_t s : decode_aica_buffer(adpcm)) decoded.push_back(static_cast<std::uint8_t>((s >> 8) + 128));
    auto member = [&](std::size_t k) {
        const auto m = *archive->entry(k - 1);
        return Bytes(m.begin(), m.end());
    };
    EXPECT_EQ(member(1), decoded);
    EXPECT_EQ(member(407), decoded);
    EXPECT_EQ(member(2), pc_form);
    // With no ADPCM after the tag, the header still carries the rate, with a data size of 0.
    EXPECT_EQ(member(3), ByteWriter().u32(7).zeros(12).take());
    EXPECT_EQ(member(406), Bytes{});  // an empty EFFECT2 member stays empty
    EXPECT_EQ(member(4), Bytes(16, 0));
    EXPECT_EQ(member(405), Bytes(16, 0));

    // Read back as the game reads effect.rom (which has no use for an empty member).
    const Bytes playable = *convert_dc_effects(Rom2::write(e1), Rom2::write(e2), table_of({{1, 1}, {2, 0x8001}}));
    const auto effects = read_effect_rom(playable);
    ASSERT_TRUE(effects) << to_string(effects.error());
    EXPECT_EQ((*effects)[0].rate, 11025u);
    EXPECT_EQ((*effects)[0].data.size(), 74u);
}

TEST(DcEffects, AnEmptyTableGives407EmptyEffects) {
    // Both archives are empty, so this passes only if a 0xFFFF code is never looked up in either
    // of them.
    const auto rom = convert_dc_effects(Rom2::write(std::vector<Bytes>{}), Rom2::write(std::vector<Bytes>{}),
                                        table_of({}));
    ASSERT_TRUE(rom);
    EXPECT_EQ(*rom, Rom2::write(std::vector<Bytes>(407, Bytes(16, 0))));
}

TEST(DcEffects, RejectsTablesThatAreNotTheSoundTableOrNameMissingMembers) {
    // Entry 1 of EFFECT1 has three bytes, one too few for its tag, which is the case reported as
    // "(short)".
    const Bytes e1 = Rom2::write(std::vector<Bytes>{with_tag(1, {1}), Bytes{1, 2, 3}});
    const Bytes e2 = Rom2::write(std::vector<Bytes>{Bytes{9}});
    Bytes short_table = table_of({});
    short_table.pop_back();
    struct Case {
        Bytes table;
        std::string message;
    };
    const std::string what = "Dreamcast sound table: ";
    // Messages give codes and entries in hex, so code 407 appears as 0x197. In the last case both
    // codes are bad, and code 2 is reported although code 3 was listed first, because the table is
    // checked in code order.
    const Case cases[] = {
        {short_table, what + "shorter than 408 codes"},
        {table_of({{0, 0}}), what + "code 0 is not empty: not the table"},
        {table_of({{0x1a, 2}}), what + "code 0x1a: EFFECT1 entry 0x2 missing"},
        {table_of({{5, 1}}), what + "code 0x5: EFFECT1 (short) entry 0x1 missing"},
        {table_of({{407, 0x8001}}), what + "code 0x197: EFFECT2 entry 0x1 missing"},
        {table_of({{2, 0x7FFF}}), what + "code 0x2: EFFECT1 entry 0x7fff missing"},
        // The first failing code decides.
        {table_of({{3, 1}, {2, 0x8005}}), what + "code 0x2: EFFECT2 entry 0x5 missing"},
    };
    for (const Case& c : cases) {
        const auto r = convert_dc_effects(e1, e2, c.table);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(to_string(r.error()), c.message);
    }
    // Only the first 816 bytes are the table.
    Bytes longer = table_of({});
    longer.insert(longer.end(), {0, 0, 1, 0});
    EXPECT_TRUE(convert_dc_effects(e1, e2, longer));
    // A broken archive is the archive reader's error.
    const Bytes broken = {1, 2};
    EXPECT_EQ(convert_dc_effects(broken, e2, table_of({})).error(), Rom2::parse(broken).error());
    EXPECT_EQ(convert_dc_effects(e1, broken, table_of({})).error(), Rom2::parse(broken).error());
}

TEST(DcBgm, InterleavesAlternateBlocksUpToTheShorterChannel) {
    // A single block belongs to the first channel alone. The second has no samples to pair with
    // it, so the track comes out empty.
    const Bytes one_block = dreamcast_sounds_noise(8192, 1);
    const Bytes two_blocks = dreamcast_sounds_noise(16384, 2);
    const Bytes uneven = dreamcast_sounds_noise(8192 * 3 + 100, 3);
    const std::vector<Bytes> members = {one_block, two_blocks, uneven, Bytes{}};
    const auto rom = convert_dc_bgm(Rom2::write(members));
    ASSERT_TRUE(rom) << to_string(rom.error());
    const auto tracks = read_bgm_rom(*rom);
    ASSERT_TRUE(tracks) << to_string(tracks.error());
    ASSERT_EQ(tracks->size(), 4u);

    // Each channel carries its state across its own blocks only.
    auto expected = [](const Bytes& m) {
        std::vector<std::int16_t> left, right;
        AdpcmState l, r;
        // Even blocks go to the left channel and odd ones to the right. The two decoder states
        // live outside the loop, because each channel resumes where its previous block ended.
        for (std::size_t at = 0, b = 0; at < m.size(); at += 8192, ++b) {
            const auto part = std::span(m).subspan(at, std::min<std::size_t>(8192, m.size() - at));
            decode_aica_adpcm(b % 2 ? r : l, part, b % 2 ? right : left);
        }
        ByteWriter w;
        for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) w.i16(left[i]).i16(right[i]);
        return w.take();
    };
    auto data = [&](std::size_t i) { return Bytes((*tracks)[i].data.begin(), (*tracks)[i].data.end()); };
    EXPECT_EQ(data(0), Bytes{});
    // One block of 8192 bytes gives 16384 samples per channel, and a stereo frame takes 4 bytes.
    EXPECT_EQ(data(1).size(), 16384u * 4);
    EXPECT_EQ(data(1), expected(two_blocks));
    // Two blocks of the first channel against one and 100 bytes of the second.
    EXPECT_EQ(data(2).size(), (16384u + 200) * 4);
    EXPECT_EQ(data(2), expected(uneven));
    EXPECT_EQ(data(3), Bytes{});
    EXPECT_EQ(convert_dc_bgm(Bytes{1}).error(), Rom2::parse(Bytes{1}).error());
}

}  // namespace
}  // namespace vantrel::dreamcast
