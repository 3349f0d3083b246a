/*
 * Converts a synthetic Dreamcast release to the PC file layout in memory and compares the result
 * with the PC data it was made from. The conversion reads from a map of disc files and collects
 * its output in a list, which the tests share through one fixture. Each test first checks that the
 * fixture exists and that the conversion succeeded, then reads converted files back with the
 * ordinary parsers. Depending on the file, the comparison is by bytes, by parsed tables, by drawn
 * colours or by decoded samples.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vantrel/dreamcast/aica_adpcm.hpp"
#include "vantrel/dreamcast/convert.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/hud_tables.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/formats/scene_tables.hpp"
#include "vantrel/formats/sound_members.hpp"
#include "vantrel/formats/stage_tables.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/formats/texture_rom.hpp"
#include "vantrel/testkit/shared_fixture.hpp"
#include "vantrel/testkit/synth_dreamcast.hpp"

namespace vantrel::dreamcast {
namespace {

using testkit::Bytes;

// The synthetic release converted once by the in-memory reader and writer.
struct Converted {
    testkit::SynthDreamcastRelease release = testkit::synthetic_dreamcast_release();
    std::vector<std::pair<std::string, Bytes>> written;
    std::expected<void, FormatError> result;

    Converted() {
        // Hands out a copy, so the disc files stay intact for the sound test, which reads them
        // again. An unknown name becomes an error value instead of an exception. The return type
        // is spelled out because the two returns have different types.
        const auto read = [this](std::string_view name) -> std::expected<Bytes, FormatError> {
            const auto it = release.disc.find(std::string(name));
            if (it == release.disc.end()) return std::unexpected(FormatError::invalid("disc", std::string(name)));
            return it->second;
        };
        const auto write = [this](const ManifestEntry& e, std::span<const std::uint8_t> b) -> std::expected<void, FormatError> {
            // The span doesn't own its bytes, so they are copied before the call returns. A list
            // instead of a map keeps the order of the writes and any repeated path, and the first
            // test checks both.
            written.emplace_back(e.path, Bytes(b.begin(), b.end()));
            return {};
        };
        // The outcome is stored, not asserted, since this runs in a constructor outside any one
        // test. Each test has to check result before it relies on the files.
        result = convert_dreamcast(release.pc_list, read, write, release.map_text);
    }
    // Throws when the path was never written, which fails the calling test with the path as the
    // message. The reference points into written and stays valid as long as the fixture does.
    const Bytes& file(const std::string& path) const {
        for (const auto& [p, b] : written)
            if (p == path) return b;
        throw std::out_of_range(path);
    }
};

testkit::SharedFixture<Converted>& fixture() {
    // A function-local static is built on the first call and kept until the program ends, so the
    // tests see the same object in whatever order they run.
    static testkit::SharedFixture<Converted> f;
    return f;
}

TEST(DreamcastRelease, WritesEveryPcFileOnceInListOrder) {
    const Converted* shared = fixture().get();
    ASSERT_NE(shared, nullptr) << fixture().error();
    const Converted& c = *shared;
    ASSERT_TRUE(c.result) << to_string(c.result.error());
    std::vector<std::string> paths, expected;
    for (const auto& [p, b] : c.written) paths.push_back(p);
    for (const ManifestEntry& e : c.release.pc_list) expected.push_back(e.path);
    // tbl.rom comes with cg.rom, the first of the two in the list.
    std::erase(expected, "DATA/tbl.rom");
    // Moves tbl.rom to just before cg.rom: a list of cg.rom, x, tbl.rom is expected to be written
    // as tbl.rom, cg.rom, x. Comparing the whole lists also catches a missing or repeated file.
    expected.insert(std::find(expected.begin(), expected.end(), "DATA/cg.rom"), "DATA/tbl.rom");
    EXPECT_EQ(paths, expected);
    for (const char* same : {"DATA/SYNTH_A.COM", "DATA/SYNTH_B.COM", "DATA/partsRC.rom", "DATA/partsTR1.rom",
                             "DATA/komachi.dat"})
        EXPECT_EQ(c.file(same), c.release.pc_files.at(same)) << same;
}

TEST(DreamcastRelease, TheMappedExecutableReadsThePcTables) {
    const Converted* shared = fixture().get();
    ASSERT_NE(shared, nullptr) << fixture().error();
    const Converted& c = *shared;
    ASSERT_TRUE(c.result) << to_string(c.result.error());
    const auto mapped = PeImage::parse(c.file("BIN/ravlo3k.exe"));
    const auto pc = PeImage::parse(c.release.pc_exe_marked);
    ASSERT_TRUE(mapped && pc);
    EXPECT_TRUE(mapped->is_dreamcast());

    // The same loader runs on both images, so equal tables mean that the mapped image answers at
    // the addresses the PC loader uses.
    const auto stages_dc = StageTables::load(*mapped), stages_pc = StageTables::load(*pc);
    ASSERT_TRUE(stages_dc) << to_string(stages_dc.error());
    ASSERT_TRUE(stages_pc);
    EXPECT_EQ(stages_dc->stages, stages_pc->stages);
    EXPECT_EQ(stages_dc->com_names, stages_pc->com_names);
    EXPECT_EQ(stages_dc->traffic_models, stages_pc->traffic_models);
    const auto cab_dc = CabHudTables::load(*mapped), cab_pc = CabHudTables::load(*pc);
    ASSERT_TRUE(cab_dc) << to_string(cab_dc.error());
    EXPECT_EQ(*cab_dc, *cab_pc);
    const auto hud_dc = HudTables::load(*mapped), hud_pc = HudTables::load(*pc);
    ASSERT_TRUE(hud_dc) << to_string(hud_dc.error());
    EXPECT_EQ(*hud_dc, *hud_pc);
    const auto scene_dc = SceneTables::load(*mapped, 12), scene_pc = SceneTables::load(*pc, 12);
    ASSERT_TRUE(scene_dc) << to_string(scene_dc.error());
    ASSERT_TRUE(scene_pc);
    EXPECT_EQ(scene_dc->piece_sets, scene_pc->piece_sets);
    EXPECT_EQ(scene_dc->animations, scene_pc->animations);
    EXPECT_EQ(scene_dc->objects, scene_pc->objects);
    EXPECT_EQ(scene_dc->keyframes, scene_pc->keyframes);
    EXPECT_EQ(scene_dc->backdrops, scene_pc->backdrops);

    // Every byte the map's sections cover reads alike, pointers and sprite ids included.
    for (const PeSection& s : pc->sections) {
        if (s.name != ".rdata" && s.name != ".data") continue;
        // Address and size come from the PC image's section table, so the Dreamcast data has to
        // appear at PC addresses and over the full virtual size.
        const auto dc_bytes = mapped->bytes_at_va(s.va, s.virtual_size);
        ASSERT_TRUE(dc_bytes) << s.name;
        EXPECT_TRUE(std::ranges::equal(*dc_bytes, *pc->bytes_at_va(s.va, s.virtual_size))) << s.name;
    }
    // Ten bytes hold five little-endian 16-bit ids, so sprite_ids may have at most five entries.
    // Bytes 0x34 0x12 read as 0x1234.
    const auto ids = *mapped->bytes_at_va(testkit::kSynthDcSpriteIdsVa, 10);
    for (std::size_t i = 0; i < c.release.sprite_ids.size(); ++i)
        EXPECT_EQ(ids[2 * i] | ids[2 * i + 1] << 8, c.release.sprite_ids[i]);
}

TEST(DreamcastRelease, EveryArtEntryDrawsThePcPicture) {
    const Converted* shared = fixture().get();
    ASSERT_NE(shared, nullptr) << fixture().error();
    const Converted& c = *shared;
    ASSERT_TRUE(c.result) << to_string(c.result.error());
    const auto& g = c.release.game;
    const Bytes pc_cg = write_cg_rom(g.art_tiles, g.art_palettes);
    const auto pc_art = CgArt::parse(pc_cg);
    const auto dc_art = CgArt::parse(c.file("DATA/cg.rom"));
    ASSERT_TRUE(pc_art && dc_art);
    const auto dc_entries = read_tbl_rom(c.file("DATA/tbl.rom"));
    ASSERT_TRUE(dc_entries);
    // Must hold before the loop below, which uses one id to index both lists.
    ASSERT_EQ(dc_entries->size(), g.art_entries.size());
    const auto own = ArtPalettes::read(*dc_art);
    ASSERT_TRUE(own && *own);
    // Finds the palette belonging to one art entry, or null if it has none of its own. Only the
    // low seven bits of e.palette are the index, so 0x83 selects palette 3. The return type is
    // explicit because a pointer and nullptr would deduce differently.
    auto palette_of = [](const ArtPalettes& p, std::size_t id) -> const Palette* {
        for (const ArtPaletteEntry& e : p.entries)
            if (static_cast<std::size_t>(e.tbl) == id) return &p.palettes.at(e.palette & 0x7F);
        return nullptr;
    };
    for (std::size_t id = 0; id < g.art_entries.size(); ++id) {
        const auto pc_image = pc_art->to_image(g.art_entries[id]);
        const auto dc_image = dc_art->to_image((*dc_entries)[id]);
        ASSERT_TRUE(pc_image && dc_image) << id;
        const Palette* pc_palette = palette_of(g.art_palettes, id);
        if (pc_palette == nullptr) {
            // Flagged maps over the shared tiles and sprites fitted to the PC palette keep
            // the PC's indices.
            EXPECT_EQ(*dc_image, *pc_image) << id;
        } else {
            // An own palette numbers its colours its own way; the colours are the PC's.
            const Palette* dc_palette = palette_of(**own, id);
            ASSERT_NE(dc_palette, nullptr) << id;
            // Both pictures are expanded to colours first, so a red at index 1 on one side and at
            // index 5 on the other still compare equal.
            EXPECT_EQ(indexed_to_rgba(*dc_palette, *dc_image), indexed_to_rgba(*pc_palette, *pc_image)) << id;
        }
    }
}

TEST(DreamcastRelease, TexturePagesAreThePcPages) {
    const Converted* shared = fixture().get();
    ASSERT_NE(shared, nullptr) << fixture().error();
    const Converted& c = *shared;
    ASSERT_TRUE(c.result) << to_string(c.result.error());
    for (const char* name : {"DATA/tex.rom", "DATA/texRC.rom", "DATA/texTR1.rom", "DATA/texTR2.rom"}) {
        const auto dc = TexRom::parse(c.file(name));
        const auto pc = TexRom::parse(c.release.pc_files.at(name));
        ASSERT_TRUE(dc && pc) << name;
        // The byte comparison two lines down is the strictest; rects and pages are compared first
        // so that a failure shows which part differs.
        EXPECT_EQ(dc->rects, pc->rects) << name;
        EXPECT_EQ(dc->pages, pc->pages) << name;
        EXPECT_EQ(c.file(name), c.release.pc_files.at(name)) << name;
    }
}

TEST(DreamcastRelease, SoundsAreTheDecodedDiscSounds) {
    const Converted* shared = fixture().get();
    ASSERT_NE(shared, nullptr) << fixture().error();
    const Converted& c = *shared;
    ASSERT_TRUE(c.result) << to_string(c.result.error());
    const auto effects = read_effect_rom(c.file("DATA/effect.rom"));
    ASSERT_TRUE(effects) << to_string(effects.error());
    ASSERT_EQ(effects->size(), 407u);
    const auto e1 = Rom2::parse(c.release.disc.at("EFFECT1.ROM"));
    const auto e2 = Rom2::parse(c.release.disc.at("EFFECT2.ROM"));
    for (std::size_t k = 1; k < 408; ++k) {
        const EffectEntry& e = (*effects)[k - 1];
        // Effects are numbered from 1, and k % 4 picks the source: 0 is empty, 2 comes from
        // EFFECT2.ROM, 1 and 3 from EFFECT1.ROM. The member cycles through three: k = 6 gives 6 /
        // 4 = 1, so member 1 of EFFECT2.ROM, and k = 13 gives member 0 of EFFECT1.ROM.
        const std::size_t m = (k / 4) % 3;
        if (k % 4 == 0) {
            EXPECT_TRUE(e.data.empty()) << k;
        } else if (k % 4 == 2) {
            const auto want = EffectEntry::parse(*e2->entry(m));
            EXPECT_TRUE(std::ranges::equal(e.data, want->data)) << k;
            EXPECT_EQ(e.rate, want->rate) << k;
        } else {
            const auto member = *e1->entry(m);
            std::vector<std::uint8_t> pcm;
            // Skips the four-byte rate, decodes the rest and reduces it to unsigned 8-bit samples:
            // -32768 becomes 0, 0 becomes 128 and 32767 becomes 255.
            for (std::int16_t s : decode_aica_buffer(member.subspan(4))) pcm.push_back(static_cast<std::uint8_t>((s >> 8) + 128));
            EXPECT_TRUE(std::ranges::equal(e.data, pcm)) << k;
            // The rate is little-endian. The cast on the last byte makes the whole expression
            // unsigned, so a top byte of 0x80 or more can't turn it negative.
            EXPECT_EQ(e.rate, member[0] | member[1] << 8 | member[2] << 16 | std::uint32_t{member[3]} << 24) << k;
            EXPECT_FALSE(e.looped) << k;
        }
    }

    const auto tracks = read_bgm_rom(c.file("DATA/bgm.rom"));
    ASSERT_TRUE(tracks) << to_string(tracks.error());
    const auto bgm = Rom2::parse(c.release.disc.at("BGM.ROM"));
    ASSERT_EQ(tracks->size(), bgm->count());
    for (std::size_t i = 0; i < tracks->size(); ++i) {
        const auto member = *bgm->entry(i);
        // A member starts with up to 8192 bytes for the left channel, then up to 8192 for the
        // right. With 10000 bytes the right block has 1808; an empty member gives two empty blocks
        // and the frame loop compares nothing.
        const std::size_t first = std::min<std::size_t>(member.size(), 8192);
        const auto left = decode_aica_buffer(member.first(first));
        const auto right = decode_aica_buffer(member.subspan(first, std::min<std::size_t>(member.size() - first, 8192)));
        const auto& data = (*tracks)[i].data;
        // A frame is two 16-bit samples, four bytes. The loop reads up to byte 4 * 99 + 3 = 399,
        // so the size is asserted before indexing.
        ASSERT_GE(data.size(), 4 * std::min<std::size_t>(right.size(), 100)) << i;
        // The first frames are the first block of each channel, side by side.
        for (std::size_t f = 0; f < std::min<std::size_t>(right.size(), 100); ++f) {
            // The cast restores the sign: bytes 0x00 0x80 combine to 32768 as an int but have to
            // compare as -32768.
            EXPECT_EQ(static_cast<std::int16_t>(data[4 * f] | data[4 * f + 1] << 8), left[f]) << i;
            EXPECT_EQ(static_cast<std::int16_t>(data[4 * f + 2] | data[4 * f + 3] << 8), right[f]) << i;
        }
        EXPECT_EQ((*tracks)[i].looped, i == 7);
    }
    // Checked on its own, because the loop only sets a lower bound on the size and would accept
    // extra data here.
    EXPECT_TRUE((*tracks)[3].data.empty());
}

}  // namespace
}  // namespace vantrel::dreamcast
