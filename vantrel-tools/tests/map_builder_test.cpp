// The `dreamcast map` builder on the synthetic PC release and the synthetic Dreamcast release
// made from it (its report, and a map that converts the disc to the PC's tables and pictures
// as the synthetic release's hand-written map does), and its steps on small images.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dreamcast/dreamcast_command.hpp"
#include "dreamcast/map_builder.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/dreamcast/convert.hpp"
#include "vantrel/dreamcast/dreamcast_map.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/hud_tables.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/reader.hpp"
#include "vantrel/formats/scene_tables.hpp"
#include "vantrel/formats/stage_tables.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/shared_fixture.hpp"
#include "vantrel/testkit/synth_dreamcast.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::tools {
namespace {

using dreamcast::DreamcastMap;
using testkit::Bytes;

std::string map_builder_text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Works on its own copy of the text, from left to right. `from` must not be empty: an empty string
// is found at each position, so the loop would not end.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    // The search goes on after the inserted text, so a replacement that contains `from` is not
    // replaced again. With `a` to `aa`, `ba` becomes `baa` and the next search starts at its end.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The disc converted through a map, in memory.
std::map<std::string, Bytes> convert(const testkit::SynthDreamcastRelease& r, const std::string& map_text) {
    std::map<std::string, Bytes> out;
    // Serves the converter from the release's disc map by exact name. A missing name comes back as
    // a FormatError, so it is the converter that decides what a missing disc file means.
    const auto read = [&](std::string_view name) -> std::expected<Bytes, FormatError> {
        const auto it = r.disc.find(std::string(name));
        if (it == r.disc.end()) return std::unexpected(FormatError::invalid("disc", std::string(name)));
        return it->second;
    };
    // Collects the converted files under their manifest path, which is how the tests look them up
    // later, for instance `BIN/ravlo3k.exe`. The bytes are copied because `out` outlives the call;
    // a second write to the same path would replace the first.
    const auto write = [&](const ManifestEntry& e, std::span<const std::uint8_t> b) -> std::expected<void, FormatError> {
        out[e.path] = Bytes(b.begin(), b.end());
        return {};
    };
    auto done = dreamcast::convert_dreamcast(r.pc_list, read, write, map_text);
    // A throw, because the calls stand in the Derived constructor, which has no return value to
    // carry an error.
    if (!done) throw std::runtime_error(to_string(done.error()));
    return out;
}

// The two releases as folders (<root>/pc/{BIN,DATA}/…, <root>/dc/…), the builder run once over
// them with a trace and a functions folder, and the disc converted by the derived map and by
// the release's own.
struct Derived {
    // The members are initialised in the order they are declared, so `root` has to stand before
    // `pc` and `dc`, which are formed from it. The constructor body then fills both folders.
    testkit::SynthDreamcastRelease release = testkit::synthetic_dreamcast_release();
    testkit::TempDir root;
    std::filesystem::path pc = root / "pc", dc = root / "dc";
    std::string report, map_text;
    std::map<std::string, Bytes> by_derived, by_hand;

    Derived() {
        // PC names carry folders, such as `DATA/cg.rom`, so the parent is made before each file.
        // The disc's names are joined directly to the one folder made below.
        for (const auto& [path, bytes] : release.pc_files) {
            std::filesystem::create_directories((pc / path).parent_path());
            testkit::write_file(pc / path, bytes);
        }
        std::filesystem::create_directories(dc);
        for (const auto& [name, bytes] : release.disc) testkit::write_file(dc / name, bytes);
        // Ranges of data (equal, unmapped, empty) and one of code.
        testkit::write_file(root / "reads.txt", testkit::ascii("0x44E002 8\n47C338 c\n4697B0 4 rest\n"
                                                               "401000 10\n500000 FFFFFFF0\nalone\n"));
        std::filesystem::create_directories(root / "functions");
        std::ostringstream out;
        // Goes through the command line entry rather than `build_dreamcast_map`, so the options
        // are covered as well. The report is taken from the stream, and the map is read back from
        // the --out file, so the tests judge what the command really wrote.
        auto r = run_dreamcast(std::vector<std::string>{"map", pc.string(), dc.string(), "--reads",
                                                        (root / "reads.txt").string(), "--functions",
                                                        (root / "functions").string(), "--out",
                                                        (root / "map.txt").string()},
                               out);
        if (!r) throw std::runtime_error(r.error().long_form());
        report = out.str();
        map_text = map_builder_text_of(testkit::read_file(root / "map.txt"));
        by_derived = convert(release, map_text);
        // The mode tables the derived map fills by rule hold the Dreamcast's one value in all
        // four entries, which the synthetic PC executable does not: the hand-written map gets
        // the same mode lines.
        auto hand = DreamcastMap::parse(release.map_text);
        auto mine = DreamcastMap::parse(map_text);
        if (!hand || !mine) throw std::runtime_error("a map does not parse");
        // Only the modes are taken over; the map is then written as text again, since `convert`
        // takes text. Without this the two executables would differ in the mode tables, and the
        // byte comparison of the data sections would fail because of them.
        hand->modes = mine->modes;
        by_hand = convert(release, hand->write("the synthetic release's map with the derived modes"));
    }
};

// The fixture is a function-local static, made on the first call and then shared by the tests.
// They get a const pointer and must leave the folders as they are, since other tests read or copy
// them. Null means that the setup failed; `error()` then gives the reason.
testkit::SharedFixture<Derived>& derived() {
    static testkit::SharedFixture<Derived> f;
    return f;
}

TEST(MapBuilder, ReportOnTheSyntheticReleasesAsGolden) {
    const Derived* d = derived().get();
    ASSERT_NE(d, nullptr) << derived().error();
    const Bytes golden = testkit::read_file(std::filesystem::path(VANTREL_SOURCE_DIR) / "vantrel-tools" / "tests" /
                                            "golden" / "dreamcast_map_report.txt");
    // The report names the map file, which lies in a temporary folder whose path changes from run
    // to run, so the path is replaced by a fixed one before the comparison with the stored text.
    EXPECT_EQ(replaced(d->report, (d->root / "map.txt").string(), "<root>/map.txt"), map_builder_text_of(golden));
    auto map = DreamcastMap::parse(d->map_text);
    ASSERT_TRUE(map) << to_string(map.error());
    EXPECT_TRUE(d->map_text.starts_with(
        "# Generated by `vantrel-tools dreamcast map` from the PC and Dreamcast\n"
        "# releases. Ids and addresses only, no game data (docs/re/dreamcast.md §3).\n"));
    // The modes in address order, the given ones among them.
    ASSERT_EQ(map->modes.size(), 36u);
    EXPECT_TRUE(std::is_sorted(map->modes.begin(), map->modes.end(),
                               [](const auto& a, const auto& b) { return a.pc_addr < b.pc_addr; }));
    EXPECT_NE(std::find(map->modes.begin(), map->modes.end(), dreamcast::MapMode{0x47CA58, 145}), map->modes.end());
    // Both stack tables, the stage intro one from the code the synthetic executable holds.
    ASSERT_EQ(map->stacks.size(), 2u);
    EXPECT_EQ(map->stacks[0].pc_addr, 0x408F40u);
    ASSERT_EQ(map->stacks[0].values.size(), 20u);
    // The last of the 20 values, 0x100 + 7 × 19 = 389, shows that the table was read to its end
    // and not only found at the right address.
    EXPECT_EQ(map->stacks[0].values[19], 0x100 + 7 * 19);
    EXPECT_EQ(map->stacks[1].pc_addr, 0x4124F0u);
    EXPECT_EQ(map->stacks[1].values.size(), 336u);
}

TEST(MapBuilder, DerivedMapConvertsTheDiscAsTheHandWrittenOne) {
    const Derived* d = derived().get();
    ASSERT_NE(d, nullptr) << derived().error();
    const auto mapped = PeImage::parse(d->by_derived.at("BIN/ravlo3k.exe"));
    const auto hand = PeImage::parse(d->by_hand.at("BIN/ravlo3k.exe"));
    ASSERT_TRUE(mapped && hand);

    // The tables are compared as the loaders return them, pair by pair from the two converted
    // executables. A failed load has to stop the test, since the results are dereferenced right
    // after.
    const auto stages = StageTables::load(*mapped), stages_hand = StageTables::load(*hand);
    ASSERT_TRUE(stages && stages_hand) << (stages ? "" : to_string(stages.error()));
    EXPECT_EQ(stages->stages, stages_hand->stages);
    EXPECT_EQ(stages->com_names, stages_hand->com_names);
    EXPECT_EQ(stages->traffic_models, stages_hand->traffic_models);
    const auto cab = CabHudTables::load(*mapped), cab_hand = CabHudTables::load(*hand);
    ASSERT_TRUE(cab) << to_string(cab.error());
    ASSERT_TRUE(cab_hand) << to_string(cab_hand.error());
    EXPECT_EQ(*cab, *cab_hand);
    const auto hud = HudTables::load(*mapped), hud_hand = HudTables::load(*hand);
    ASSERT_TRUE(hud && hud_hand);
    EXPECT_EQ(*hud, *hud_hand);
    const auto scene = SceneTables::load(*mapped, 12), scene_hand = SceneTables::load(*hand, 12);
    ASSERT_TRUE(scene && scene_hand);
    EXPECT_EQ(scene->piece_sets, scene_hand->piece_sets);
    EXPECT_EQ(scene->objects, scene_hand->objects);
    EXPECT_EQ(scene->backdrops, scene_hand->backdrops);

    // The PC data at its PC addresses, byte for byte.
    for (const PeSection& s : hand->sections) {
        // Other sections are left out of the comparison. Address and size come from the
        // hand-converted image and serve to read both, so the same range is compared on each side.
        if (s.name != ".rdata" && s.name != ".data") continue;
        const auto a = *mapped->bytes_at_va(s.va, s.virtual_size);
        const auto b = *hand->bytes_at_va(s.va, s.virtual_size);
        EXPECT_TRUE(std::ranges::equal(a, b)) << s.name;
    }

    // Every PC picture the hand-written map converts, drawn alike: the same indices, or the
    // same colours through an own palette.
    const auto art = CgArt::parse(d->by_derived.at("DATA/cg.rom"));
    const auto art_hand = CgArt::parse(d->by_hand.at("DATA/cg.rom"));
    const auto entries = read_tbl_rom(d->by_derived.at("DATA/tbl.rom"));
    const auto entries_hand = read_tbl_rom(d->by_hand.at("DATA/tbl.rom"));
    ASSERT_TRUE(art && art_hand && entries && entries_hand);
    // The result has two layers: the read may fail, and a read that succeeds may find no palettes.
    // Both are tested below, before the double dereference.
    const auto own = ArtPalettes::read(*art), own_hand = ArtPalettes::read(*art_hand);
    ASSERT_TRUE(own && own_hand && *own && *own_hand);
    // Looks up a sprite's own palette by its table id: the first entry with that id wins, and null
    // means that it has none. Only the low seven bits of the entry's field select the palette, so
    // 0x83 picks palette 3; `at` throws if that lies past the list.
    const auto palette_of = [](const ArtPalettes& p, std::size_t id) -> const Palette* {
        for (const ArtPaletteEntry& e : p.entries)
            if (static_cast<std::size_t>(e.tbl) == id) return &p.palettes.at(e.palette & 0x7F);
        return nullptr;
    };
    // The derived map numbers the Dreamcast's own sprite after the six PC ones.
    ASSERT_EQ(entries->size(), 7u);
    // The ids run over the hand-written table, and the same id has to give the same picture in the
    // derived one. A sprite that the derived map adds beyond that table is not compared.
    for (std::size_t id = 0; id < entries_hand->size(); ++id) {
        const auto image = art->to_image((*entries)[id]);
        const auto image_hand = art_hand->to_image((*entries_hand)[id]);
        ASSERT_TRUE(image && image_hand) << id;
        const Palette* p = palette_of(**own, id);
        const Palette* p_hand = palette_of(**own_hand, id);
        // Either both sides have an own palette or neither has. Otherwise the next step would set
        // indices that are complete in themselves against indices that need a palette.
        ASSERT_EQ(p == nullptr, p_hand == nullptr) << id;
        // Without an own palette the pictures must match index for index. With one, the same
        // colours may stand at different indices in the two maps, so both pictures are turned into
        // RGBA first.
        if (p == nullptr)
            EXPECT_EQ(*image, *image_hand) << id;
        else
            EXPECT_EQ(indexed_to_rgba(*p, *image), indexed_to_rgba(*p_hand, *image_hand)) << id;
    }
}

TEST(MapBuilder, WithoutAnOutputOnlyTheLastLineDiffers) {
    const Derived* d = derived().get();
    ASSERT_NE(d, nullptr) << derived().error();
    std::ostringstream out;
    auto r = run_dreamcast(std::vector<std::string>{"map", d->pc.string(), d->dc.string(), "--reads",
                                                    (d->root / "reads.txt").string(), "--functions",
                                                    (d->root / "functions").string()},
                           out);
    ASSERT_TRUE(r) << r.error().long_form();
    // `rfind` cuts at the last `wrote `, the start of the closing line, so an earlier occurrence
    // would stay in the part that must match. Comparing the whole text then shows that leaving out
    // --out changes nothing else.
    const std::string head = d->report.substr(0, d->report.rfind("wrote "));
    EXPECT_EQ(out.str(), head + "(no --out: map not written)\n");
}

// The working folder changed for the life of the object.
class ScopedWorkingFolder {
public:
    // The old folder is stored before the change. The working folder belongs to the whole process,
    // so relative paths used elsewhere move with it while the object lives.
    explicit ScopedWorkingFolder(const std::filesystem::path& to) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    // Runs on the early return of a failed ASSERT as well, so a failing case does not leave the
    // tests after it in a temporary folder that is about to be removed.
    ~ScopedWorkingFolder() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

TEST(MapBuilder, DumpPicturesGoUnderTheWorkingFolder) {
    const Derived* d = derived().get();
    ASSERT_NE(d, nullptr) << derived().error();
    // `value` goes into DC_DUMP as it stands; `files` lists the names expected afterwards, in
    // sorted order. An item that gives no picture, such as `zz`, is passed over without failing
    // the run, and the items around it still count. An empty list still leaves the folder, with no
    // picture in it.
    struct Case {
        const char* value;
        std::vector<std::string> files;
    };
    // PC 4 is unmatched, 6 and 0x12 lie past the PC sprites, " 0x3" has a blank in it.
    const Case cases[] = {
        {"1,0x2,zz,4,6,12, 0x3", {"sprite-001.png", "sprite-002.png"}},
        {"5", {"sprite-005.png"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // Declared outside the inner block, so the folder is still there when its files are
        // examined, while the working folder and DC_DUMP are already restored by then.
        testkit::TempDir work;
        {
            ScopedWorkingFolder in(work.path());
            testkit::ScopedEnv dump("DC_DUMP", std::string(c.value));
            // The last field is the map's path. It is empty here, so the pictures are shown to
            // depend on DC_DUMP and not on a map being written.
            DreamcastMapInputs inputs{d->pc, d->dc, {}, std::nullopt, std::nullopt};
            std::ostringstream out;
            auto r = build_dreamcast_map(inputs, out);
            ASSERT_TRUE(r) << r.error().long_form();
        }
        const auto folder = work / "out" / "dreamcast";
        ASSERT_TRUE(std::filesystem::is_directory(folder)) << c.value;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.files) << c.value;
        for (const auto& name : names) {
            int status = -1;
            // pngcheck judges the files independently of the code that wrote them. Its stderr is
            // merged into the output, so a failed check can show what it said.
            const std::string check =
                testkit::run_command("pngcheck '" + (folder / name).string() + "' 2>&1", &status);
            EXPECT_EQ(status, 0) << check;
        }
    }
}

TEST(MapBuilder, AMissingFileEndsTheCommandNamingIt) {
    const Derived* d = derived().get();
    ASSERT_NE(d, nullptr) << derived().error();
    testkit::TempDir empty;
    // The PC folder gets an empty BIN but no DATA, so the error has to name the listing of DATA.
    // The map's path is given, to show that the failure leaves no file there.
    std::filesystem::create_directories(empty / "BIN");
    std::ostringstream out;
    DreamcastMapInputs inputs{empty.path(), d->dc, {}, std::nullopt, empty / "map.txt"};
    auto r = build_dreamcast_map(inputs, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fmt::format("listing {}", (empty / "DATA").string()));
    EXPECT_FALSE(std::filesystem::exists(empty / "map.txt"));
}

// Damaged art is named by the file that holds it: the Dreamcast's CG2.ROM is in the PC cg.rom's
// form, but its damage is not the PC file's.
TEST(MapBuilder, DamagedArtIsNamedByItsFile) {
    const testkit::SynthDreamcastRelease release = testkit::synthetic_dreamcast_release();
    struct Case {
        std::string file;  // a disc file, or the PC's DATA/cg.rom
        std::size_t keep;  // bytes kept
        std::string error;
    };
    // Half of the file still holds its first four bytes, unlike the 2-byte case, but loses tile
    // data that an offset points to. Which offset fails first depends on the synthetic art, so the
    // expected text stops after `0x`.
    const std::size_t cg2 = release.disc.at("CG2.ROM").size();
    const Case cases[] = {
        {"CG2.ROM", 2, "Error: Dreamcast cg2.rom: need 4 bytes at offset 0x0, input is 2 bytes\n"},
        {"CG2.ROM", cg2 / 2, "Error: Dreamcast cg2.rom: tile offset 0x"},
        {"cg.rom", 2, "Error: cg.rom: need 4 bytes at offset 0x0, input is 2 bytes\n"},
    };
    for (const auto& c : cases) {
        testkit::TempDir root;
        // Taken by value: `resize` shortens this case's copy, and the release stays whole for the
        // next case. Only the file name is compared, so `cg.rom` matches the PC's `DATA/cg.rom`.
        for (auto [path, bytes] : release.pc_files) {
            if (std::filesystem::path(path).filename() == c.file) bytes.resize(c.keep);
            std::filesystem::create_directories((root / "pc" / path).parent_path());
            testkit::write_file(root / "pc" / path, bytes);
        }
        std::filesystem::create_directories(root / "dc");
        for (auto [name, bytes] : release.disc) {
            if (name == c.file) bytes.resize(c.keep);
            testkit::write_file(root / "dc" / name, bytes);
        }
        // Run as a separate program, because the checks are about its exit status and the `Error:
        // ` text on its stderr.
        const auto r = testkit::run_program(VANTREL_TOOLS_EXE, {"dreamcast", "map", (root / "pc").string(),
                                                                (root / "dc").string(), "--out",
                                                                (root / "map.txt").string()});
        EXPECT_EQ(r.status, 1) << c.file << " " << c.keep;
        EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
        EXPECT_FALSE(std::filesystem::exists(root / "map.txt"));
    }
}

struct MapBuilderExe {
    Bytes file;
    PeImage pe;
};

struct MapBuilderSection {
    const char* name;
    std::uint32_t va;
    Bytes bytes;
};

// Builds a small executable in memory. The Dreamcast form has its own machine number and the image
// base 0x10000, which fits code at 0x11000 where the PC form has it at 0x401000. The bytes are put
// into the heap object before they are parsed, so they keep their address when the pointer is
// handed on.
std::unique_ptr<MapBuilderExe> map_builder_exe(const std::vector<MapBuilderSection>& sections, bool dreamcast) {
    testkit::SynthPe b;
    if (dreamcast) b.machine(0x1A6).image_base(0x10000);
    for (const MapBuilderSection& s : sections) {
        b.section(testkit::SynthSection{s.name, s.va, s.bytes, {}, {}, static_cast<std::uint32_t>(s.bytes.size()), {}, {}});
    }
    auto e = std::make_unique<MapBuilderExe>();
    e->file = b.bytes();
    e->pe = *PeImage::parse(e->file);
    return e;
}

// Packs 32-bit words one after another as the contents of a section; six words make the 24 bytes
// that the code pointer test maps.
Bytes words(std::initializer_list<std::uint32_t> w) {
    testkit::ByteWriter b;
    for (std::uint32_t v : w) b.u32(v);
    return b.take();
}

// For each listed PC pointer field, the matching Dreamcast field is found through the map's
// segments, and the two code addresses they hold become a pair. A Dreamcast address that leads to
// two different PC targets is ambiguous and gives no pair.
TEST(MapBuilder, CodePairsNeedOneAgreedPcTarget) {
    constexpr std::uint32_t kMapPcText = 0x401000, kMapDcText = 0x11000;
    // PC pointer fields at 0x44E000 + 4k, Dreamcast ones at 0x90000 + 4k.
    const auto pc = map_builder_exe({{".text", kMapPcText, Bytes(0x100)},
                         {".rdata", 0x44E000, words({kMapPcText + 0x10, kMapPcText + 0x20, kMapPcText + 0x30, kMapPcText + 0x40,
                                                     kMapPcText + 0x50, 0x44E000})}},
                        false);
    const auto dc = map_builder_exe({{".text", kMapDcText, Bytes(0x100)},
                         {".data", 0x90000, words({kMapDcText + 8, kMapDcText + 4, kMapDcText + 4, kMapDcText + 8, 0x90000,
                                                   kMapDcText + 12})}},
                        true);
    DreamcastMap map;
    // One segment of 24 bytes: PC field 0x44E004 stands for Dreamcast field 0x90004, and they hold
    // 0x401020 and 0x11004. Field 0x44E018 is the first one past the segment's end.
    map.segs = {{0x44E000, 24, 0x90000}};
    struct Case {
        const char* name;
        std::vector<std::uint32_t> ptrs;
        std::vector<dreamcast::MapCode> codes;
    };
    // Fields 0x44E004 and 0x44E008 both hold 0x11004 on the Dreamcast but 0x401020 and 0x401030 on
    // the PC, so that address is dropped in either order. Adding 0x44E000 brings only its own
    // pair, 0x11008 with 0x401010. Field 0x44E010 holds a data address on the Dreamcast side,
    // 0x44E014 on the PC side.
    const Case cases[] = {
        {"one field", {0x44E000}, {{kMapDcText + 8, kMapPcText + 0x10}}},
        {"two fields, one Dreamcast value, two PC values", {0x44E004, 0x44E008}, {}},
        {"the same in the other order", {0x44E008, 0x44E004}, {}},
        {"three fields: a third agreeing value does not bring it back", {0x44E004, 0x44E008, 0x44E000}, {{kMapDcText + 8, kMapPcText + 0x10}}},
        {"ascending by Dreamcast address", {0x44E000, 0x44E004}, {{kMapDcText + 4, kMapPcText + 0x20}, {kMapDcText + 8, kMapPcText + 0x10}}},
        {"a Dreamcast value outside its code", {0x44E010}, {}},
        {"a PC value outside its code", {0x44E014}, {}},
        {"a field without Dreamcast address", {0x44E018}, {}},
    };
    for (const Case& c : cases) {
        map.ptrs = c.ptrs;
        EXPECT_EQ(pair_code_pointers(pc->pe, dc->pe, map), c.codes) << c.name;
    }
}

TEST(MapBuilder, ConstantsOnlyWhereThePortReads) {
    // The Dreamcast code holds 7, 8 and 9 as literals; the PC's unmapped words hold them.
    const auto dc = map_builder_exe({{".text", 0x11000, words({7, 8, 9, 0x12345678})}, {".data", 0x90000, Bytes(16)}}, true);
    const auto pc = map_builder_exe({{".rdata", 0x44E000, words({7, 8, 9, 9, 9, 9, 0, 7, 5, 8})},
                         {".data", 0x484000, words({7, 8})}},
                        false);
    // The twelve PC words are all listed as unmapped, so what is found depends on the reads, the
    // values and the section alone.
    const std::vector<std::uint32_t> unmapped = {0x44E000, 0x44E004, 0x44E008, 0x44E00C, 0x44E010, 0x44E014,
                                                 0x44E018, 0x44E01C, 0x44E020, 0x44E024, 0x484000, 0x484004};
    // Spells an expected constant as bytes, lowest first, so 7 becomes 07 00 00 00.
    const auto at = [](std::uint32_t a, std::vector<std::uint32_t> values) {
        Bytes b;
        for (std::uint32_t v : values)
            for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
        return dreamcast::MapConst{a, b};
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;
        std::vector<dreamcast::MapConst> consts;
    };
    // With everything read, the first run takes 7, 8, 9, 9 and stops at four words; the next
    // starts at 0x44E010 with 9, 9 and ends at the zero. The 7 at 0x44E01C stands alone, because
    // the 5 after it is not in the Dreamcast's code. A read range excludes its end: 0x44E004 to
    // 0x44E00C gives two words.
    const Case cases[] = {
        {"no reads, no constants", {}, {}},
        {"everything read: four words at most, zero and 5 end them", {{0x44E000, 0x44E030}, {0x484000, 0x484008}},
         {at(0x44E000, {7, 8, 9, 9}), at(0x44E010, {9, 9}), at(0x44E01C, {7}), at(0x44E024, {8})}},
        {"a read range cuts the run", {{0x44E004, 0x44E00C}}, {at(0x44E004, {8, 9})}},
        {"runs starting outside .rdata are not examined", {{0x484000, 0x484008}}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(find_code_constants(pc->pe, dc->pe, unmapped, c.reads), c.consts) << c.name;

    // Without a Dreamcast .text there are no literals to find.
    const auto no_text = map_builder_exe({{".data", 0x90000, Bytes(16)}}, true);
    // The whole of `.rdata` counts as read, so the empty result can come only from the missing
    // `.text`.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> all = {{0x44E000, 0x44E030}};
    EXPECT_TRUE(find_code_constants(pc->pe, no_text->pe, unmapped, all).empty());
}

TEST(MapBuilder, ReadReport) {
    DreamcastMap map;
    // The segment covers 0x44E002 up to 0x44E012. The word at 0x44E000 begins before it and counts
    // as unmapped; those at 0x44E004 and 0x44E008 are mapped, and the second is listed as
    // differing.
    map.segs = {{0x44E002, 0x10, 0x90000}};
    const std::vector<std::uint32_t> diffs = {0x44E008};
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;
        const char* report;
    };
    // The closing totals count data ranges only, so two code ranges give `0 of 0`. A fully equal
    // range adds to the total but gets no line of its own, and an empty list prints nothing, not
    // even the totals.
    const Case cases[] = {
        {"a start inside a word is examined from the word", {{0x44E002, 0x44E006}},
         "  trace 0x44e002..0x44e006 (2 words): 1 unmapped, 0 differ\ntrace: 1 of 1 data ranges not fully equal\n"},
        {"differing words", {{0x44E004, 0x44E00C}},
         "  trace 0x44e004..0x44e00c (2 words): 0 unmapped, 1 differ\ntrace: 1 of 1 data ranges not fully equal\n"},
        {"an end before its start is 0 words, equal", {{0x44E010, 0x44E000}},
         "trace: 0 of 1 data ranges not fully equal\n"},
        {"code is not data", {{0x401000, 0x401010}, {0x859000, 0x859004}},
         "  trace 0x401000..0x401010: not data (code or resources)\n"
         "  trace 0x859000..0x859004: not data (code or resources)\n"
         "trace: 0 of 0 data ranges not fully equal\n"},
        {"no ranges, no report", {}, ""},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        print_read_report(map, diffs, c.reads, out);
        EXPECT_EQ(out.str(), c.report) << c.name;
    }
}

}  // namespace
}  // namespace vantrel::tools

namespace vantrel::tools {
namespace {

// Either executable damaged as a copy may be: cut short, or a header field made huge. A cut
// one, or one whose first section's memory covers the others', is refused naming the file and
// nothing is written; a field the builder never reads (the data directories) leaves the map as
// the whole executable gives it.
TEST(MapProgram, ADamagedExecutableIsRefusedOrChangesNothing) {
    const Derived* d = derived().get();
    ASSERT_NE(d, nullptr) << derived().error();
    const auto run_map = [](const std::filesystem::path& root) {
        return testkit::run_program(VANTREL_TOOLS_EXE, {"dreamcast", "map", (root / "pc").string(),
                                                        (root / "dc").string(), "--out", (root / "map.txt").string()});
    };
    // Each case damages a copy of its own, since the shared releases serve the other tests and
    // have to stay whole.
    const auto copy_releases = [&](const std::filesystem::path& root) {
        std::filesystem::copy(d->pc, root / "pc", std::filesystem::copy_options::recursive);
        std::filesystem::copy(d->dc, root / "dc", std::filesystem::copy_options::recursive);
    };
    testkit::TempDir whole;
    copy_releases(whole.path());
    const auto intact = run_map(whole.path());
    ASSERT_EQ(intact.status, 0) << intact.err;
    const std::string intact_map = map_builder_text_of(testkit::read_file(whole / "map.txt"));

    using Damage = std::function<void(Bytes&)>;
    const auto cut = [](std::size_t percent) -> Damage { return [percent](Bytes& b) { b.resize(b.size() * percent / 100); }; };
    // A u32 at an offset from the PE signature, or from the first section's entry.
    const auto field = [](std::size_t at, std::uint32_t v, bool in_section) -> Damage {
        // Offset 0x3C holds the position e of the PE signature. The first section's entry follows
        // the 4-byte signature, the 20-byte file header and the optional header, whose size stands
        // at e + 0x14; a size of 0xE0 puts it at e + 0xF8. The value is written lowest byte first.
        return [=](Bytes& b) {
            const std::size_t e = load_le32(b.data() + 0x3C);
            const std::size_t base = in_section ? e + 0x18 + load_le16(b.data() + e + 0x14) : e;
            for (int k = 0; k < 4; ++k) b[base + at + k] = static_cast<std::uint8_t>(v >> (8 * k));
        };
    };
    struct Case {
        const char* what;
        Damage damage;
        const char* refusal;  // a part of the error; null: the intact map
    };
    // In a section entry, offset 8 is the virtual size, 16 the raw size and 20 the raw offset.
    // From the signature, 0x74 is the directory count, and 0x80 and 0x84 belong to the import
    // directory. A sum with 0xFFFFFF00 can wrap in 32 bits, as 0xFFFFFF00 + 0x1000 gives 0xF00, so
    // a bounds check has to hold without wrapping.
    const Case cases[] = {
        {"cut to 25 %", cut(25), "lies past the end of the"},
        {"cut to 50 %", cut(50), "lies past the end of the"},
        {"cut to 90 %", cut(90), "lies past the end of the"},
        {"first section's virtual size huge", field(8, 0xFFFFFF00u, true), "+0xffffff00 overlaps section"},
        {"first section's raw size huge", field(16, 0xFFFFFF00u, true), "+0xffffff00 lies past the end of the"},
        {"first section's raw offset huge", field(20, 0xFFFFFF00u, true), "data at 0xffffff00+"},
        {"directory count huge", field(0x74, 0xFFFFFFFFu, false), nullptr},
        {"import RVA huge", field(0x80, 0xFFFFFF00u, false), nullptr},
        {"import size huge", field(0x84, 0xFFFFFF00u, false), nullptr},
    };
    for (const char* exe : {"dc/RAVLO3K.EXE", "pc/BIN/ravlo3k.exe"}) {
        for (const Case& c : cases) {
            testkit::TempDir root;
            copy_releases(root.path());
            // Brought to the platform's separators, because the refusal is compared with this path
            // as the program prints it.
            const auto file = (root / exe).make_preferred();
            ASSERT_TRUE(std::filesystem::exists(file)) << file;
            Bytes b = testkit::read_file(file);
            c.damage(b);
            testkit::write_file(file, b);
            const auto r = run_map(root.path());
            const std::string label = std::string(exe) + ", " + c.what;
            // A refusal has to begin with the damaged file's path and give the cause below it.
            // Only a part of the cause is looked for, so the rest of its wording may change.
            if (c.refusal) {
                EXPECT_EQ(r.status, 1) << label;
                EXPECT_TRUE(r.err.starts_with("Error: " + file.string() + "\n\nCaused by:\n")) << label << "\n" << r.err;
                EXPECT_NE(r.err.find(c.refusal), std::string::npos) << label << "\n" << r.err;
                EXPECT_FALSE(std::filesystem::exists(root / "map.txt")) << label;
            } else {
                EXPECT_EQ(r.status, 0) << label << "\n" << r.err;
                // The map's whole text is compared, so a damaged field that the builder ignores
                // may not change even a single line.
                EXPECT_EQ(map_builder_text_of(testkit::read_file(root / "map.txt")), intact_map) << label;
            }
        }
    }
}

}  // namespace
}  // namespace vantrel::tools
