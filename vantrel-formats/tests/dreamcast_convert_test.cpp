/*
 * Runs the whole conversion from a Dreamcast disc to the PC's files in memory. Disc builds small
 * source files and the PC manifest, and Io supplies the reader and writer callbacks while logging
 * what passes through them. The tests compare those logs with the expected order and bytes, then
 * check how a failure stops the run and which files have been written by then. Expected contents
 * come from calling the individual converters directly, so these tests cover the wiring between
 * them and not the formats themselves.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vantrel/dreamcast/convert.hpp"
#include "vantrel/dreamcast/dreamcast_map.hpp"
#include "vantrel/dreamcast/exe.hpp"
#include "vantrel/dreamcast/sounds.hpp"
#include "vantrel/dreamcast/sprites.hpp"
#include "vantrel/dreamcast/textures.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/formats/sha256.hpp"
#include "vantrel/testkit/art_writers.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::dreamcast {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;

// PC .data at 0x484000 takes 0x400 bytes (a palette) from the Dreamcast .data at 0x98800;
// sprites 0 and 1 are Dreamcast sprites 0 and 1, sprite 0 quantised to that palette.
constexpr std::string_view kMap =
    "section .data 0x484000 0x1000\n"
    "pc-sprites 0x2\n"
    "sprite 0x0 0x0 0x2\n"
    "quantise 0x0 0x484000\n"
    "seg 0x484000 0x400 0x98800\n";

// A linear congruential generator that relies on unsigned 32-bit wrap-around, so the same length
// and seed give the same bytes on every run. It takes the top byte because the low bits of such a
// generator repeat in short cycles.
Bytes noise(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    return b;
}

// The entry keeps the size and hash of the PC file, not its bytes. They matter for files copied as
// they are; converted ones are listed below with dummy contents such as {3}, and the conversion
// still succeeds.
ManifestEntry entry_of(std::string path, const Bytes& pc) { return {std::move(path), pc.size(), sha256(pc)}; }

// A small Dreamcast disc and the PC files its copied files stand for.
struct Disc {
    // Keyed by the upper-case disc name, which is the spelling the conversion asks the reader for.
    std::map<std::string, Bytes> files;
    // Both byte runs are initialised before the constructor body, which copies them into the disc
    // files.
    Bytes route = noise(300, 1);
    Bytes parts = noise(64, 2);

    Disc() {
        // The SH-4 program: the sound table at 0x9830C (codes 1 and 2 from EFFECT1 and
        // EFFECT2), a palette of grey steps at 0x98800.
        ByteWriter data;
        // The section starts at 0x98000, so 0x30C zero bytes put the sound table at 0x9830C.
        data.zeros(0x30C);
        // Codes 0, 1 and 2: 0xFFFF marks a code without a sound, 0 points at the entry in EFFECT1
        // and 0x8000 at the one in EFFECT2.
        data.u16(0xFFFF).u16(0).u16(0x8000);
        // Fills the table up to 408 two-byte codes, 0x330 bytes in all, which end at offset 0x63C.
        // The zeros after it reach 0x800, where the palette has to begin for the map's segment.
        for (std::size_t k = 3; k < 408; ++k) data.u16(0xFFFF);
        data.zeros(0x800 - data.size());
        data.u32(0);
        // Step i repeats the same byte three times, so a palette entry shows its own index: entry
        // 0x84 is 0x848484, which the first conversion test looks up in the mapped image.
        for (std::uint32_t i = 1; i < 256; ++i) data.u32(i * 0x010101u);
        files["RAVLO3K.EXE"] =
            testkit::SynthPe().machine(0x1A6).image_base(0).section(".data", 0x98000, data.take()).bytes();
        // Builds a four-byte sprite record. The flag sets the top bit of the first byte, and the
        // cell number follows in the last two.
        const auto tm = [](bool flag, std::uint16_t cell) {
            return ByteWriter().u8(flag ? 0x81 : 0x01).u8(1).u16(cell).take();
        };
        files["TBL.ROM"] = Rom2::write(std::vector<Bytes>{tm(false, 1), tm(true, 2)});
        // 65536 texels are 256 by 256, matching the side length given to the chunk writer.
        files["CG1.ROM"] = Rom2::write(
            std::vector<Bytes>{testkit::pvr_twiddled_chunk(1, 256, std::vector<std::uint16_t>(65536, 0x8410))});
        CgTile a{}, b{};
        a.fill(4);
        b.fill(9);
        files["CG2.ROM"] = write_cg_rom(std::vector<CgTile>{CgTile{}, a, b}, std::nullopt);
        files["EFFECT1.ROM"] = Rom2::write(std::vector<Bytes>{ByteWriter().u32(11025).bytes(noise(20, 3)).take()});
        // The two effect files have different entry layouts: a single 32-bit value precedes the
        // payload in EFFECT1, four of them here.
        files["EFFECT2.ROM"] = Rom2::write(std::vector<Bytes>{ByteWriter().u32(8000).u32(1).u32(0).u32(0).u8(7).take()});
        files["BGM.ROM"] = Rom2::write(std::vector<Bytes>{noise(9000, 4)});
        files["LOVE_DC_F.SFD"] = noise(500, 5);
        files["SYNTH_A.COM"] = route;
        // Twenty zeros take the 300 bytes to 320, a multiple of 32. The parts file has 64 bytes
        // and needs no padding.
        files["SYNTH_A.COM"].resize(route.size() + 20, 0);
        files["PARTSRC.ROM"] = parts;
        files["TEXRC.ROM"] = ByteWriter()
                                 .u16(1).u16(1).u16(1).u16(0).bytes({0, 0, 7, 7})
                                 .bytes(testkit::pvr_twiddled_chunk(0, 8, std::vector<std::uint16_t>(64, 0xFC00)))
                                 .zeros(8)
                                 .take();
    }

    // The order matters to the tests: cg.rom stands well before tbl.rom, though the two are
    // converted together. Mixed-case names such as partsRC.rom also exercise the lower-casing of
    // the rules.
    std::vector<ManifestEntry> pc_list() const {
        return {
            entry_of("BIN/ravlo3k.exe", {1}),
            entry_of("BIN/SETUP.DLL", {2}),  // not produced
            entry_of("DATA/SYNTH_A.COM", route),
            entry_of("DATA/partsRC.rom", parts),
            entry_of("DATA/cg.rom", {3}),
            entry_of("DATA/bgm.rom", {4}),
            entry_of("DATA/effect.rom", {5}),
            entry_of("DATA/KOMACHI.DAT", {6}),
            entry_of("DATA/texRC.rom", {7}),
            entry_of("DATA/tbl.rom", {8}),
        };
    }
};

// The in-memory reader and writer, with what they were asked for.
struct Io {
    // A reference, so the Disc has to outlive the Io. Tests change the disc before they run the
    // conversion.
    const Disc& disc;
    std::vector<std::string> read{};
    std::vector<std::pair<std::string, Bytes>> written{};
    // The empty default matches no manifest path, so nothing is refused unless a test sets it.
    std::string fail_write{};  // a path the writer refuses

    // The callback captures this, so the Io has to stay in place for as long as the callback is
    // used.
    DcFileReader reader() {
        return [this](std::string_view name) -> std::expected<Bytes, FormatError> {
            // Logged before the lookup, so a name that is missing from the disc still shows up as
            // the last read.
            read.emplace_back(name);
            const auto it = disc.files.find(std::string(name));
            if (it == disc.files.end()) return std::unexpected(FormatError::invalid("disc", std::string(name)));
            return it->second;
        };
    }
    PcFileWriter writer() {
        return [this](const ManifestEntry& e, std::span<const std::uint8_t> b) -> std::expected<void, FormatError> {
            // A refused file is not logged, so the written list holds accepted files alone.
            if (e.path == fail_write) return std::unexpected(FormatError::invalid("writer", e.path));
            written.emplace_back(e.path, Bytes(b.begin(), b.end()));
            return {};
        };
    }
    std::vector<std::string> written_paths() const {
        std::vector<std::string> out;
        for (const auto& [p, b] : written) out.push_back(p);
        return out;
    }
};

// List order has one exception. tbl.rom and cg.rom come out of a single sprite conversion and are
// written as a pair, tbl.rom first, at the place of whichever is listed first. Here that is
// cg.rom's place, although tbl.rom ends the list.
TEST(DreamcastConversion, WritesEachProducedEntryOnceInListOrder) {
    const Disc disc;
    Io io{disc};
    const auto r = convert_dreamcast(disc.pc_list(), io.reader(), io.writer(), kMap);
    ASSERT_TRUE(r) << to_string(r.error());
    const std::vector<std::string> order = {"BIN/ravlo3k.exe", "DATA/SYNTH_A.COM", "DATA/partsRC.rom",
                                            "DATA/tbl.rom",    "DATA/cg.rom",      "DATA/bgm.rom",
                                            "DATA/effect.rom", "DATA/KOMACHI.DAT", "DATA/texRC.rom"};
    ASSERT_EQ(io.written_paths(), order);
    // Sources are read when their entry comes up, and none is read twice. The sound table for
    // effect.rom comes from the executable read at the start, which is why RAVLO3K.EXE does not
    // appear again before EFFECT1.ROM.
    const std::vector<std::string> reads = {"RAVLO3K.EXE", "SYNTH_A.COM", "PARTSRC.ROM", "TBL.ROM",
                                            "CG1.ROM",     "CG2.ROM",     "BGM.ROM",     "EFFECT1.ROM",
                                            "EFFECT2.ROM", "LOVE_DC_F.SFD", "TEXRC.ROM"};
    EXPECT_EQ(io.read, reads);

    const auto& f = disc.files;
    const auto map = DreamcastMap::parse(kMap);
    const Bytes exe = map_dreamcast_exe(f.at("RAVLO3K.EXE"), *map)->exe;
    const auto image = PeImage::parse(exe);
    // Sprite conversion needs the mapped image, since the palette address 0x484000 exists only in
    // the PC layout. The sound table below is read from the untouched Dreamcast image instead, at
    // its own address.
    const DcSprites art = *convert_dc_sprites(f.at("TBL.ROM"), f.at("CG1.ROM"), f.at("CG2.ROM"), *map, *image);
    const auto dc_image = PeImage::parse(f.at("RAVLO3K.EXE"));
    const auto table = *dc_image->bytes_at_va(kDcSoundTableVa, kDcSoundTableBytes);
    const Bytes expected[] = {
        exe,
        disc.route,
        disc.parts,
        art.tbl_rom,
        art.cg_rom,
        *convert_dc_bgm(f.at("BGM.ROM")),
        *convert_dc_effects(f.at("EFFECT1.ROM"), f.at("EFFECT2.ROM"), table),
        f.at("LOVE_DC_F.SFD"),
        *convert_dc_tex_rom(f.at("TEXRC.ROM")),
    };
    // The order check above asserted the number of written files, so the index stays in range for
    // both lists.
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(io.written[i].second, expected[i]) << order[i];
    // The mapped image took the palette from the Dreamcast program.
    EXPECT_EQ(*image->u32_at_va(0x484000 + 4 * 0x84), 0x848484u);
    EXPECT_TRUE(image->is_dreamcast());
}

TEST(DreamcastConversion, CopiedFilesMustBeThePcFileAndZeroPadding) {
    struct Case {
        std::string name;
        std::function<void(Disc&)> change;
    };
    // Byte 310 lies in the padding, which covers 300 to 319. A length of 299 cannot hold the PC
    // file, and flipping a bit of byte 0 leaves the size right but changes the hash. The three
    // share one message.
    const Case cases[] = {
        {"a padding byte of 1", [](Disc& d) { d.files["SYNTH_A.COM"][310] = 1; }},
        {"shorter than the PC file", [](Disc& d) { d.files["SYNTH_A.COM"].resize(299); }},
        {"another file of the PC size", [](Disc& d) { d.files["SYNTH_A.COM"][0] ^= 1; }},
    };
    for (const Case& c : cases) {
        Disc disc;
        c.change(disc);
        Io io{disc};
        const auto r = convert_dreamcast(disc.pc_list(), io.reader(), io.writer(), kMap);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(to_string(r.error()), "Dreamcast conversion: SYNTH_A.COM is not the PC's file padded to 32 bytes")
            << c.name;
        // The executable comes first in the list and has already been handed to the writer, so a
        // later failure leaves it written.
        EXPECT_EQ(io.written_paths(), std::vector<std::string>{"BIN/ravlo3k.exe"}) << c.name;
    }
    // Exactly the PC file is fine, and so is any amount of zero padding.
    for (std::size_t pad : {0u, 1u, 100u}) {
        Disc disc;
        // Cuts the 320-byte file to 300 or 301 bytes, or extends it to 400. None of the three is a
        // multiple of 32 except by chance of the message's wording: the length itself is not
        // checked.
        disc.files["SYNTH_A.COM"].resize(300 + pad, 0);
        Io io{disc};
        ASSERT_TRUE(convert_dreamcast(disc.pc_list(), io.reader(), io.writer(), kMap)) << pad;
        // Index 1 is the route file, after the executable. What is written has the manifest's
        // size, with the padding cut off.
        EXPECT_EQ(io.written.at(1).second, disc.route);
    }
}

TEST(DreamcastConversion, RulesFollowTheLowerCasedNameAndStopAtTheFirstFailure) {
    const Disc disc;
    struct Case {
        std::string name;
        std::vector<ManifestEntry> list;
        std::string message;  // empty: succeeds
        std::vector<std::string> written;
    };
    const ManifestEntry exe = entry_of("BIN/ravlo3k.exe", {1});
    const ManifestEntry route = entry_of("DATA/SYNTH_A.COM", disc.route);
    const ManifestEntry route_lower = entry_of("DATA/synth_a.com", disc.route);
    // Two kinds of mismatch differ: a path that is not produced, such as BIN/RAVLO3K.EXE, is
    // passed over silently, while an unknown name inside DATA is an error. The missing half of the
    // sprite pair is noticed late when tbl.rom is listed, after it has been written, but before
    // any write when cg.rom is. Outputs keep the manifest's spelling.
    const Case cases[] = {
        {"cg.rom without tbl.rom", {exe, entry_of("DATA/CG.ROM", {})}, "PC manifest: no DATA/tbl.rom", {"BIN/ravlo3k.exe"}},
        {"tbl.rom without cg.rom", {entry_of("DATA/tbl.rom", {})}, "PC manifest: no DATA/cg.rom", {"DATA/tbl.rom"}},
        {"a text file", {exe, entry_of("DATA/readme.txt", {}), route}, "Dreamcast conversion: no rule for DATA/readme.txt",
         {"BIN/ravlo3k.exe"}},
        {"the executable by another case", {entry_of("BIN/RAVLO3K.EXE", {})}, "", {}},
        {"a file beside DATA", {entry_of("texRC.rom", {})}, "", {}},
        {"a lower-case route name", {route_lower}, "", {"DATA/synth_a.com"}},
        // "tex" comes before the fixed names, and "parts" needs nothing after it.
        {"tex before the fixed names", {entry_of("DATA/texrc.ROM", {})}, "", {"DATA/texrc.ROM"}},
        {"parts alone", {entry_of("DATA/PARTS", {})}, "disc: PARTS", {}},
        {"a name only starting with par", {entry_of("DATA/part.rom", {})}, "Dreamcast conversion: no rule for DATA/part.rom", {}},
    };
    for (const Case& c : cases) {
        Io io{disc};
        const auto r = convert_dreamcast(c.list, io.reader(), io.writer(), kMap);
        if (c.message.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << to_string(r.error());
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(to_string(r.error()), c.message) << c.name;
        }
        // Checked after failures too, which shows that the route listed behind readme.txt is never
        // reached.
        EXPECT_EQ(io.written_paths(), c.written) << c.name;
    }
    // The lower-case route was read under its upper-case name.
    Io io{disc};
    ASSERT_TRUE(convert_dreamcast(std::vector{route_lower}, io.reader(), io.writer(), kMap));
    // The Dreamcast executable is read first even though this list does not ask for the PC one.
    EXPECT_EQ(io.read, (std::vector<std::string>{"RAVLO3K.EXE", "SYNTH_A.COM"}));
}

TEST(DreamcastConversion, ErrorsOfTheMapReaderAndWriterPassThrough) {
    const Disc disc;
    {
        // Without a map nothing is read or written.
        Io io{disc};
        const auto r = convert_dreamcast(disc.pc_list(), io.reader(), io.writer(), "");
        ASSERT_FALSE(r);
        EXPECT_EQ(to_string(r.error()), "Dreamcast conversion: this build has no Dreamcast map");
        EXPECT_TRUE(io.read.empty());
        EXPECT_TRUE(io.written.empty());
    }
    {
        Io io{disc};
        // A malformed map gives the parser's own error unchanged, and the map is parsed before the
        // first read.
        const auto r = convert_dreamcast(disc.pc_list(), io.reader(), io.writer(), "ptr 0x10 0x20\n");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), DreamcastMap::parse("ptr 0x10 0x20\n").error());
        EXPECT_TRUE(io.read.empty());
    }
    // The names cover the program needed at the start, a later source of the sprite pair, the
    // second of the two effect files and a file copied whole. The last logged read shows that the
    // run stops right at the missing one.
    for (const char* missing : {"RAVLO3K.EXE", "CG2.ROM", "EFFECT2.ROM", "LOVE_DC_F.SFD"}) {
        Disc d;
        d.files.erase(missing);
        Io io{d};
        const auto r = convert_dreamcast(d.pc_list(), io.reader(), io.writer(), kMap);
        ASSERT_FALSE(r) << missing;
        EXPECT_EQ(r.error(), FormatError::invalid("disc", missing));
        EXPECT_EQ(io.read.back(), missing);
    }
    {
        Io io{disc};
        // tbl.rom is written just before cg.rom, so refusing the latter leaves half of the pair
        // written.
        io.fail_write = "DATA/cg.rom";
        const auto r = convert_dreamcast(disc.pc_list(), io.reader(), io.writer(), kMap);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), FormatError::invalid("writer", "DATA/cg.rom"));
        EXPECT_EQ(io.written_paths(),
                  (std::vector<std::string>{"BIN/ravlo3k.exe", "DATA/SYNTH_A.COM", "DATA/partsRC.rom", "DATA/tbl.rom"}));
    }
    {
        // A converter's error, and the sound table that is not one.
        Disc d;
        // One byte behind the last page is enough for the texture converter to refuse the file.
        d.files["TEXRC.ROM"].push_back(1);
        Io io{d};
        EXPECT_EQ(to_string(convert_dreamcast(d.pc_list(), io.reader(), io.writer(), kMap).error()),
                  "Dreamcast TEX*.ROM: data after the last page");
    }
    // The built-in map is the default; a build without one refuses to convert.
    if (builtin_dreamcast_map().empty()) {
        // The map argument is left out here, so the default applies. Which branch runs depends on
        // the map compiled into the build.
        Io io{disc};
        EXPECT_EQ(to_string(convert_dreamcast(disc.pc_list(), io.reader(), io.writer()).error()),
                  "Dreamcast conversion: this build has no Dreamcast map");
    } else {
        EXPECT_TRUE(DreamcastMap::parse(builtin_dreamcast_map()));
    }
}

// Folder and executable names are matched with their exact case, unlike names inside DATA, and
// DATA counts only with its slash.
TEST(DreamcastConversion, ProducesTheExecutableAndTheDataFolderOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"BIN/ravlo3k.exe", true}, {"BIN/RAVLO3K.EXE", false}, {"BIN/setup.exe", false}, {"DATA/x", true},
        {"data/cg.rom", false},    {"DATA", false},             {"ravlo3k.exe", false},
    };
    for (const auto& [path, produced] : cases) EXPECT_EQ(classify_pc_path({path, 0, {}}), produced) << path;
}

}  // namespace
}  // namespace vantrel::dreamcast
