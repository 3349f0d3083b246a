/*
 * Builds a small synthetic PC and Dreamcast release and runs the import on them, so no real game
 * data is needed. The tests share that one build and must leave it unchanged, while the Import
 * fixture gives each test its own home folder. A path is first classified; a disc's files are then
 * checked against the manifests, written to game.partial and moved to game, with game.old holding
 * an earlier import during the swap. Later tests drive the same import through the command, the
 * --disc option and the setup screen.
 */
#include <gtest/gtest.h>

#include "vantrel/base/atomic_write.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/base/files.hpp"
#include "vantrel/dreamcast/convert.hpp"
#include "vantrel/storage/home/data_folder.hpp"
#include "vantrel/storage/home/exit_kind.hpp"
#include "vantrel/import/import.hpp"
#include "vantrel/import/import_command.hpp"
#include "vantrel/import/setup/setup_screen.hpp"
#include "vantrel/storage/home/imported_game.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/sector_wrap.hpp"
#include "vantrel/testkit/shared_fixture.hpp"
#include "vantrel/testkit/synth_dreamcast.hpp"
#include "vantrel/testkit/synth_pc_release.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace import_source;
using testkit::Bytes;
using testkit::ScopedEnv;
using testkit::TempDir;

// The outermost message in the chain of a refused disc. It is spelled out apart from
// exit_kind_text, so a changed wording there fails these tests.
constexpr const char* kWrongDisc = "not the supported PC disc, or a damaged copy";

// Runs the vantrel_tools program and returns what it prints, so the tests check against manifests
// made the way the README tells a user to make them. A build without the tool, or a failed run,
// throws, which ends the Releases constructor that called it.
std::string manifest_of(const fs::path& folder, const char* variant) {
#ifdef VANTREL_TOOLS_EXE
    const auto run = testkit::run_program(VANTREL_TOOLS_EXE, {"manifest", path_text(folder), variant});
    if (run.status != 0) throw std::runtime_error("vantrel_tools manifest failed: " + run.err);
    return run.out;
#else
    (void)folder;
    (void)variant;
    throw std::runtime_error("this build has no vantrel_tools to write the manifests");
#endif
}

void write_files(const fs::path& root, const std::map<std::string, Bytes>& files) {
    for (const auto& [path, bytes] : files) {
        fs::create_directories((root / path).parent_path());
        testkit::write_file(root / path, bytes);
    }
}

// Both synthetic releases in every form the import accepts, with their manifests.
struct Releases {
    // Owns the folder that the paths below point into. Members are destroyed in reverse order, so
    // it is the last to go.
    TempDir dir;
    testkit::SynthPcRelease pc = testkit::synthetic_pc_release();
    std::string pc_manifest;
    fs::path installed, disc, iso, bin, cue, mdf, mds;
    testkit::SynthDreamcastRelease dc = testkit::synthetic_dreamcast_release();
    // The Dreamcast import has a PC list of its own, made from dc.pc_files: the conversion writes
    // files of the PC release, and these belong to another synthetic release than pc.
    std::string dc_pc_manifest, dc_manifest;
    fs::path dc_folder, gdi;
    std::map<std::string, Bytes> dc_converted;  // what the conversion makes of the disc in memory

    Releases() {
        pc.write_to(dir / "pc");
        installed = dir / "pc" / testkit::kPcInstallFolder;
        disc = dir / "pc" / "disc";
        pc_manifest = manifest_of(dir / "pc", "pc");
        // The volume has the bare 2048-byte sectors of an ISO file. The bin and mdf below hold the
        // same sectors wrapped to 2352 bytes each, so all three images must yield the same files.
        const Bytes volume = testkit::iso_of_folder(disc, dir / "work", "SYNTH_PC");
        fs::create_directories(dir / "images");
        iso = dir / "images" / "synth.iso";
        testkit::write_file(iso, volume);
        const Bytes raw = testkit::wrap_sectors(volume, 2352, testkit::SectorMode::Mode1);
        bin = dir / "images" / "game.bin";
        testkit::write_file(bin, raw);
        cue = dir / "images" / "game.cue";
        // The sheet names GAME.BIN while the file is game.bin: on a file system that tells case
        // apart, the import has to find it regardless. Disc.MDF and disc.mds below differ in the
        // same way.
        testkit::write_file(cue, testkit::ascii(testkit::raw_cue_sheet("GAME.BIN")));
        mdf = dir / "images" / "Disc.MDF";
        testkit::write_file(mdf, raw);
        mds = dir / "images" / "disc.mds";
        // This is no real descriptor. The import still works because it finds the mdf by its name
        // and needs nothing from this text.
        testkit::write_file(mds, testkit::ascii("MEDIA DESCRIPTOR synthetic"));

        dc_folder = dir / "dc";
        write_files(dc_folder, dc.disc);
        dc_manifest = manifest_of(dc_folder, "dreamcast");
        write_files(dir / "dcpc" / testkit::kPcInstallFolder, dc.pc_files);
        dc_pc_manifest = manifest_of(dir / "dcpc", "pc");
        fs::create_directories(dir / "gd");
        testkit::write_file(dir / "gd" / "track03.bin", testkit::gd_rom_track(dc_folder, dir / "gdwork"));
        gdi = dir / "gd" / "disc.gdi";
        testkit::write_file(gdi, testkit::ascii(testkit::gdi_sheet("track03.bin")));

        // Runs the conversion in memory, with maps in place of disc and folder, to get the files a
        // Dreamcast import should write. The import tests compare with this result, so they check
        // the reading and writing around the conversion rather than the conversion's own output.
        const auto read = [this](std::string_view name) -> std::expected<Bytes, FormatError> {
            return dc.disc.at(std::string(name));
        };
        const auto write = [this](const ManifestEntry& e, std::span<const std::uint8_t> b)
            -> std::expected<void, FormatError> {
            dc_converted[e.path] = Bytes(b.begin(), b.end());
            return {};
        };
        if (auto c = dreamcast::convert_dreamcast(dc.pc_list, read, write, dc.map_text); !c)
            throw std::runtime_error("the synthetic Dreamcast release does not convert: " + to_string(c.error()));
    }

    // pc_texts and dc_texts differ in their first part, the PC list. A Dreamcast source needs
    // dc_texts, since the files it converts to are not those in pc_manifest.
    ImportManifests pc_texts() const { return {pc_manifest, dc_manifest, dc.map_text}; }
    ImportManifests dc_texts() const { return {dc_pc_manifest, dc_manifest, dc.map_text}; }
};

// A local static is set up at the first call, and both fixtures below then use the same object.
// Nothing in it is restored between tests.
testkit::SharedFixture<Releases>& releases() {
    static testkit::SharedFixture<Releases> f;
    return f;
}

class Import : public ::testing::Test {
protected:
    // A failed build of the releases leaves get() null. The fatal ASSERT in SetUp then keeps the
    // test body from running, so the tests use r_ without a check.
    void SetUp() override {
        r_ = releases().get();
        ASSERT_TRUE(r_) << releases().error();
    }
    const Releases* r_ = nullptr;
    TempDir home_;
    // Declared after home_, whose path it needs. On the way out it is destroyed first, so it lets
    // go of the variable before the folder is removed.
    ScopedEnv home_env_{"VANTREL_HOME", path_text(home_.path())};
    fs::path game() const { return home_ / "game"; }
};

// Copies the messages from the outermost to the innermost, for example the wrong-disc headline
// followed by its cause. Comparing the whole list also catches a message too many.
std::vector<std::string> chain(const Error& e) {
    std::vector<std::string> out;
    for (auto m : e.messages()) out.emplace_back(m);
    return out;
}

// Every file under `root` by its "/"-separated relative path.
std::map<std::string, Bytes> files_under(const fs::path& root) {
    std::map<std::string, Bytes> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).generic_string()] = testkit::read_file(e.path());
    return out;
}

// The digests sha256sum prints for the files, in the order given.
std::vector<std::string> sha256sum_digests(const fs::path& root, const std::vector<std::string>& paths) {
    // The outside tool makes this check independent of the code under test. Each path is put in
    // single quotes, so spaces in it do not split it.
    std::string cmd = "sha256sum";
    for (const auto& p : paths) cmd += " '" + (root / p).string() + "'";
    int status = -1;
    const std::string out = testkit::run_command(cmd, &status);
    if (status != 0) throw std::runtime_error("sha256sum failed");
    std::vector<std::string> digests;
    std::istringstream lines(out);
    // A SHA-256 digest is 32 bytes, printed as 64 hex digits. The file name after it is dropped,
    // so digests from two different folders can be compared.
    for (std::string line; std::getline(lines, line);) digests.push_back(line.substr(0, 64));
    return digests;
}

// The exact text of vantrel-import.toml, the record written into a finished import. A folder
// without it does not count as complete.
std::string record(std::string_view variant) {
    return "# Written by vantrel after a verified import.\nvariant = \"" + std::string(variant) + "\"\n";
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The cases give the two releases in their different forms, so every PC form has to end in the
// same files as the installed game, and both Dreamcast forms in the converted ones.
TEST_F(Import, EverySourceImports) {
    struct Case {
        const char* name;
        fs::path path;
        bool dreamcast;
    };
    const Case cases[] = {
        {"PC disc folder", r_->disc, false}, {"ISO", r_->iso, false}, {"bin/cue", r_->cue, false},
        {"mdf/mds", r_->mds, false},         {"Dreamcast folder", r_->dc_folder, true},
        {"gdi", r_->gdi, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game());
        const ImportSource source = classify_import_source(c.path);
        auto result = import_game_data(source, nullptr, c.dreamcast ? r_->dc_texts() : r_->pc_texts());
        ASSERT_TRUE(result) << result.error().long_form();
        EXPECT_EQ(*result, game());
        auto files = files_under(game());
        // The record is checked by itself and taken out, since it belongs to the import and not to
        // the release; what is left must match the release one to one.
        EXPECT_EQ(text_of(files.at("vantrel-import.toml")), record(c.dreamcast ? "dreamcast" : "pc"));
        files.erase("vantrel-import.toml");
        EXPECT_FALSE(fs::exists(home_ / "game.partial"));
        EXPECT_EQ(imported_game_dir(), game());
        if (c.dreamcast) {
            EXPECT_TRUE(files == r_->dc_converted);
            continue;
        }
        std::vector<std::string> paths;
        for (const auto& [p, b] : r_->pc.installed) paths.push_back(p);
        std::vector<std::string> got;
        for (const auto& [p, b] : files) got.push_back(p);
        // Names first, then contents: sha256sum is asked for the same paths in both folders, so a
        // missing or extra file has to show here.
        EXPECT_EQ(got, paths);
        EXPECT_EQ(sha256sum_digests(game(), paths), sha256sum_digests(r_->installed, paths));
    }
}

TEST_F(Import, InstalledGameIsCheckedAndUsedInPlace) {
    // The folder given is the parent of the installed game; the classification finds the game
    // inside it and returns that inner folder.
    const ImportSource source = classify_import_source(r_->dir / "pc");
    ASSERT_EQ(source, ImportSource(InstalledGame{r_->installed}));
    int events = 0;
    auto result = import_game_data(source, [&](const ImportProgress&) { ++events; }, r_->pc_texts());
    ASSERT_TRUE(result) << result.error().long_form();
    EXPECT_EQ(*result, r_->installed);
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(fs::exists(home_ / "game"));
    EXPECT_FALSE(fs::exists(home_ / "game.partial"));
}

TEST_F(Import, ProgressEventsFollowTheFiles) {
    struct Case {
        const char* name;
        fs::path path;
        bool dreamcast;
    };
    for (const Case& c : {Case{"PC", r_->disc, false}, Case{"Dreamcast", r_->dc_folder, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<ImportProgress> events;
        std::vector<bool> game_present;
        auto result = import_game_data(
            classify_import_source(c.path),
            [&](const ImportProgress& p) {
                events.push_back(p);
                // Notes at the moment of each event whether the record is already in place, which
                // cannot be told afterwards.
                game_present.push_back(fs::exists(game() / "vantrel-import.toml"));
            },
            c.dreamcast ? r_->dc_texts() : r_->pc_texts());
        ASSERT_TRUE(result) << result.error().long_form();
        // Expected: every file with the bytes before it, then the empty event once in place.
        std::vector<std::pair<std::string, std::uint64_t>> files;
        if (c.dreamcast) {
            // Follows the PC list, with paths that the conversion does not make left out.
            // DATA/tbl.rom is skipped at its own place and put just before DATA/cg.rom, where the
            // import is expected to report it.
            for (const ManifestEntry& e : r_->dc.pc_list)
                if (dreamcast::classify_pc_path(e) && e.path != "DATA/tbl.rom") {
                    if (e.path == "DATA/cg.rom") files.emplace_back("DATA/tbl.rom", r_->dc.pc_files.at("DATA/tbl.rom").size());
                    files.emplace_back(e.path, e.size);
                }
        } else {
            for (const auto& [p, b] : r_->pc.installed) files.emplace_back(p, b.size());
        }
        std::uint64_t total = 0;
        for (const auto& [p, n] : files) total += n;
        std::vector<std::string> want, got;
        std::uint64_t done = 0;
        for (const auto& [p, n] : files) {
            // done counts the bytes before the file, not including it. Two files of 10 and 20
            // bytes would give 0 of 30, then 10 of 30, then the closing event with an empty name
            // and 30 of 30.
            want.push_back(fmt::format("{} {} {}", p, done, total));
            done += n;
        }
        want.push_back(fmt::format(" {} {}", total, total));
        for (const auto& e : events) got.push_back(fmt::format("{} {} {}", e.file, e.done, e.total));
        EXPECT_EQ(got, want);
        // Only the final event comes with the import in place.
        ASSERT_FALSE(game_present.empty());
        EXPECT_TRUE(game_present.back());
        // Exactly one event sees the record, and with the check above it is the last. A listener
        // can therefore take the empty event as the sign that the import is in place.
        EXPECT_EQ(std::count(game_present.begin(), game_present.end(), true), 1);
        fs::remove_all(game());
    }
}

// Classification goes by names and, for cue and gdi sheets, by the text inside. The data files
// here hold a single x and are still taken as disc images, so their contents play no part at this
// stage.
TEST(ImportClassification, KindsOfPath) {
    TempDir dir;
    const auto touch = [&](const std::string& name, std::string_view text = "x") {
        fs::create_directories((dir / name).parent_path());
        testkit::write_file(dir / name, testkit::ascii(text));
        return dir / name;
    };
    touch("pcdisc/Data1.Cab");
    touch("pcdisc/setup.exe");
    touch("dcdisc/ravlo3k.exe");
    touch("dcdisc/Cg1.rom");
    touch("dcnocg/RAVLO3K.EXE");
    touch("dirnamed/data1.cab/inner");  // a folder named like the cabinet is not one
    touch("cue/game.bin");
    const auto cue = touch("cue/game.cue", testkit::raw_cue_sheet("GAME.BIN"));
    const auto cue_far = touch("cue/far.cue", testkit::raw_cue_sheet("../other/GAME.BIN"));
    const auto cue_missing = touch("cue/missing.cue", testkit::raw_cue_sheet("NONE.BIN"));
    const auto cue_bad = touch("cue/bad.cue", "this is no sheet");
    touch("gd/track03.bin");
    const auto gdi = touch("gd/disc.gdi", testkit::gdi_sheet("TRACK03.BIN"));
    const auto mdf = touch("mds/Disc.MDF");
    const auto mds = touch("mds/disc.mds");
    const auto lone_mds = touch("mds/lone.MDS");
    fs::create_directories(dir / "empty");

    struct Case {
        const char* name;
        fs::path path;
        ImportSource want;
    };
    // PcDiscFolder and DiscImage hold the name as it is spelled on the disk, not as the sheet or
    // the usual name has it: Data1.Cab, game.bin. A leading dot starts a name rather than an
    // extension, so .iso is refused.
    std::vector<Case> cases = {
        {"cabinet in mixed case", dir / "pcdisc", PcDiscFolder{dir / "pcdisc" / "Data1.Cab"}},
        {"Dreamcast files", dir / "dcdisc", DreamcastFolder{dir / "dcdisc"}},
        {"Dreamcast program without CG1.ROM", dir / "dcnocg", Unusable{}},
        {"a folder, not a file, named data1.cab", dir / "dirnamed", Unusable{}},
        {"empty folder", dir / "empty", Unusable{}},
        {"cue naming a file beside it in another case", cue, DiscImage{dir / "cue" / "game.bin"}},
        {"cue's FILE counts by its last component only", cue_far, DiscImage{dir / "cue" / "game.bin"}},
        {"cue naming a missing file", cue_missing, Unusable{}},
        {"bad sheet", cue_bad, Unusable{}},
        {"gdi", gdi, DiscImage{dir / "gd" / "track03.bin"}},
        {"mds finds its mdf in any case", mds, DiscImage{mdf}},
        {"mds without its mdf", lone_mds, Unusable{}},
        {"missing sheet", dir / "none.cue", Unusable{}},
        {".x", dir / ".iso", Unusable{}},
        {"no dot", dir / "image", Unusable{}},
        {"trailing dot", dir / "image.", Unusable{}},
        {"unknown extension", dir / "image.nrg", Unusable{}},
    };
#ifndef _WIN32
    // Windows drops a name's trailing dots, so there "..." names the folder itself.
    cases.push_back({"only dots", dir / "...", Unusable{}});
#endif
    // None of these files is created: for a plain image or an archive the extension alone decides,
    // in upper or lower case.
    for (const char* ext : {"mdf", "bin", "iso", "img", "ISO", "Bin"})
        cases.push_back({ext, dir / (std::string("x.") + ext), DiscImage{dir / (std::string("x.") + ext)}});
    // Archive keeps the extension without its dot and in lower case, as the message that tells the
    // player to extract it prints it; x.ZIP below gives zip.
    for (const char* ext : {"zip", "rar", "7z", "gz", "xz", "lzh", "tar", "cab", "exe"})
        cases.push_back({ext, dir / (std::string("x.") + ext), Archive{ext}});
    cases.push_back({"archive in upper case", dir / "x.ZIP", Archive{"zip"}});
    for (const Case& c : cases) EXPECT_EQ(classify_import_source(c.path), c.want) << c.name;
}

// A build without a release's manifest says so first, for every form of that release, with no
// headline above it that blames the disc, and with the status of a failed import; nothing is
// unpacked. What it says to do is the README's recipe.
TEST_F(Import, AMissingReleaseManifestIsNamedNotBlamedOnTheDisc) {
    const std::string no_pc = no_release_manifest_text("PC");
    const std::string no_dc = no_release_manifest_text("Dreamcast");
    const std::string readme = testkit::read_text(fs::path(VANTREL_SOURCE_DIR) / "README.md");
    const std::size_t recipe = readme.find("## Release manifests");
    ASSERT_NE(recipe, std::string::npos);
    for (const auto& [text, release, line] :
         {std::tuple{no_pc, "PC", "vantrel_tools manifest <your copy> pc > data-manifest/pc.toml"},
          std::tuple{no_dc, "Dreamcast", "vantrel_tools manifest <your copy> dreamcast > data-manifest/dreamcast.toml"}}) {
        EXPECT_TRUE(text.starts_with(fmt::format("this build has no release manifest for the {} release: ", release)))
            << text;
        // The message quotes the command, while the README has it at the end of a line. Both must
        // hold the same words, so changing one means changing the other.
        EXPECT_NE(text.find(fmt::format("\"{}\"", line)), std::string::npos) << text;
        EXPECT_NE(readme.find(std::string(line) + "\n", recipe), std::string::npos) << line;
        EXPECT_NE(text.find("installed game named by --data, VANTREL_DATA_DIR or data_dir"), std::string::npos);
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
    ImportManifests none = r_->pc_texts(), dc_only = r_->dc_texts();
    none.pc = none.dreamcast = {};
    dc_only.pc = {};
    struct Case {
        const char* name;
        fs::path path;
        ImportManifests manifests;
        std::string message;
    };
    // With both lists gone a Dreamcast source names the Dreamcast one, so that lack is reported
    // ahead of the PC list's.
    const Case cases[] = {
        {"installed game", r_->dir / "pc", none, no_pc},
        {"PC disc folder", r_->disc, none, no_pc},
        {"ISO", r_->iso, none, no_pc},
        {"Dreamcast folder", r_->dc_folder, none, no_dc},
        {"gdi", r_->gdi, none, no_dc},
        // The conversion writes the PC release's files, so it needs that list too.
        {"Dreamcast folder without the PC manifest", r_->dc_folder, dc_only, no_pc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = import_game_data(classify_import_source(c.path), nullptr, c.manifests);
        ASSERT_FALSE(result);
        EXPECT_EQ(chain(result.error()), (std::vector<std::string>{c.message}));
        EXPECT_EQ(exit_status(result.error()), 11);
        EXPECT_FALSE(fs::exists(game()));
        EXPECT_FALSE(fs::exists(home_ / "game.partial"));
    }
}

// The PC cabinet changed in one way, imported as a copy of the disc.
TEST_F(Import, CabinetFailuresAreWholeChains) {
    const auto& installed = r_->pc.installed;
    const std::size_t n = installed.size();
    struct Case {
        const char* name;
        std::function<void(testkit::CabinetWriter&)> change;
        std::vector<std::string> chain;
    };
    // Each file counts once: with the first member stored again in place of the last, the cabinet
    // still has n entries but n - 1 different files, and the message is the same as for a missing
    // one. The first member is BIN/ravlo3k.exe, the name the last case expects.
    const std::vector<Case> cases = {
        {"a member not in the list",
         [](testkit::CabinetWriter& w) { w.members.push_back(testkit::CabinetMember::plain(1, "extra.rom", testkit::ascii("?"))); },
         {kWrongDisc,
          "DATA/extra.rom is not a file of the PC disc: this is a different release of the game, which is not "
          "supported yet"}},
        {"a missing member",
         [](testkit::CabinetWriter& w) { w.members.pop_back(); },
         {kWrongDisc, fmt::format("the disc's cabinet has {} of the {} game files; the image is incomplete", n - 1, n)}},
        {"a member held twice in place of one missing",
         [](testkit::CabinetWriter& w) { w.members.back() = w.members.front(); },
         {kWrongDisc, fmt::format("the disc's cabinet has {} of the {} game files; the image is incomplete", n - 1, n)}},
        {"a damaged member",
         [](testkit::CabinetWriter& w) { w.members.front().stored[0] ^= 1; },
         {kWrongDisc, "BIN/ravlo3k.exe differs from the PC disc's: the image is damaged or a different release"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir disc;
        testkit::CabinetWriter w = r_->pc.cabinet;
        c.change(w);
        testkit::write_file(disc / "DATA1.CAB", w.build());
        auto result = import_game_data(classify_import_source(disc.path()), nullptr, r_->pc_texts());
        ASSERT_FALSE(result);
        EXPECT_EQ(chain(result.error()), c.chain);
        EXPECT_EQ(exit_status(result.error()), 11);
    }
}

TEST_F(Import, DamagedImportLeavesTheEarlierOneAndNoLeftover) {
    ASSERT_TRUE(import_game_data(classify_import_source(r_->disc), nullptr, r_->pc_texts()));
    // No import writes this file. As long as it is there the folder was left alone; once it is
    // gone the folder was replaced.
    testkit::write_file(game() / "marker", testkit::ascii("earlier import"));

    TempDir disc;
    testkit::CabinetWriter w = r_->pc.cabinet;
    // A byte of the stored executable: the last byte of a compressed member may be padding.
    w.members.front().stored[0] ^= 1;
    testkit::write_file(disc / "DATA1.CAB", w.build());
    // The damage has to be found before the folders are swapped, or the earlier import would
    // already be gone.
    auto failed = import_game_data(classify_import_source(disc.path()), nullptr, r_->pc_texts());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), kWrongDisc);
    EXPECT_TRUE(fs::exists(game() / "marker"));
    EXPECT_FALSE(fs::exists(home_ / "game.partial"));
    EXPECT_EQ(imported_game_dir(), game());

    ASSERT_TRUE(import_game_data(classify_import_source(r_->iso), nullptr, r_->pc_texts()));
    EXPECT_FALSE(fs::exists(home_ / "game.partial"));
    EXPECT_FALSE(fs::exists(game() / "marker"));  // replaced whole
    EXPECT_FALSE(fs::exists(home_ / "game.old"));
}

// Sets up what a run stopped during the swap leaves, with the earlier import in game.old. If game
// is missing, game.old goes back to its name; if the new copy has arrived, game.old is removed.
// The earlier record says pc and the new one dreamcast, so the text shows which copy is left.
TEST_F(Import, AnInterruptedFinishKeepsTheEarlierImport) {
    struct Case {
        const char* name;
        bool game_present;  // the rename into place had happened
    };
    for (const Case& c : {Case{"before the new folder moved in", false}, Case{"after it", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game());
        fs::create_directories(home_ / "game.old");
        testkit::write_file(home_ / "game.old" / "vantrel-import.toml", testkit::ascii(record("pc")));
        if (c.game_present) {
            fs::create_directories(game());
            testkit::write_file(game() / "vantrel-import.toml", testkit::ascii(record("dreamcast")));
        }
        auto folders = prepare_import_folder();
        ASSERT_TRUE(folders) << folders.error().long_form();
        EXPECT_FALSE(fs::exists(home_ / "game.old"));
        EXPECT_EQ(text_of(testkit::read_file(game() / "vantrel-import.toml")),
                  record(c.game_present ? "dreamcast" : "pc"));
    }
}

// A re-import killed between its two renames leaves no `game`: the start makes the whole copy
// `game` again, the new one when its record says it is complete, else the earlier one when its
// record does; a copy without its record is never taken.
TEST_F(Import, TheStartRecoversAReimportKilledBetweenItsRenames) {
    struct Case {
        const char* name;
        bool partial_record;  // the new copy was complete
        bool old_record;      // the earlier copy was
        const char* from;     // the folder that becomes `game`; null for none
        const char* want;     // the record `game` then holds
    };
    const Case cases[] = {
        {"a complete new copy", true, true, "game.partial", "dreamcast"},
        {"an incomplete new copy", false, true, "game.old", "pc"},
        {"a complete new copy, the earlier one without its record", true, false, "game.partial", "dreamcast"},
        {"neither copy with its record", false, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three folders carry over from the case before, and a leftover game would by itself
        // leave nothing to recover.
        for (const char* f : {"game", "game.old", "game.partial"}) fs::remove_all(home_ / f);
        fs::create_directories(home_ / "game.old" / "DATA");
        if (c.old_record) testkit::write_file(home_ / "game.old" / "vantrel-import.toml", testkit::ascii(record("pc")));
        fs::create_directories(home_ / "game.partial" / "DATA");
        if (c.partial_record)
            testkit::write_file(home_ / "game.partial" / "vantrel-import.toml", testkit::ascii(record("dreamcast")));
        // The outer value is empty when there was nothing to recover or no copy could be used. The
        // inner one, when it holds, is the line that names the folder the data came from.
        const auto recovered = recover_import_folder();
        if (!c.from) {
            // Left for the next import, which removes both.
            EXPECT_FALSE(recovered);
            EXPECT_FALSE(fs::exists(game()));
            EXPECT_TRUE(fs::exists(home_ / "game.old") && fs::exists(home_ / "game.partial"));
            continue;
        }
        ASSERT_TRUE(recovered && *recovered);
        EXPECT_TRUE((*recovered)->starts_with("recovered the game data: ")) << **recovered;
        EXPECT_NE((*recovered)->find(path_text(home_ / c.from)), std::string::npos) << **recovered;
        EXPECT_EQ(text_of(testkit::read_file(game() / "vantrel-import.toml")), record(c.want));
        EXPECT_EQ(imported_game_dir(), game());
        // With `game` in place there is nothing to recover.
        EXPECT_FALSE(recover_import_folder());
    }
    for (const char* f : {"game", "game.old", "game.partial"}) fs::remove_all(home_ / f);
    EXPECT_FALSE(recover_import_folder());
}

// A full disk part way through: the headline says so and where, not that the disc is wrong;
// the partial copy goes, the earlier import stays.
TEST_F(Import, AFullDiskSaysSoAndLeavesTheEarlierImport) {
    ASSERT_TRUE(import_game_data(classify_import_source(r_->disc), nullptr, r_->pc_texts()));
    testkit::write_file(game() / "marker", testkit::ascii("earlier import"));
    for (const fs::path& source : {r_->disc, r_->dc_folder}) {
        SCOPED_TRACE(path_text(source));
        // Lets one write through and fails the next, so the import is stopped with work already
        // done that it has to clean up.
        fail_nth_write_for_tests(2);
        auto failed = import_game_data(classify_import_source(source), nullptr,
                                       source == r_->disc ? r_->pc_texts() : r_->dc_texts());
        // Switched off before the first ASSERT, which would leave the function and carry the
        // failure into later tests.
        fail_nth_write_for_tests(0);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(), "importing: the disk is full (" + path_text(home_.path()) + ")");
        EXPECT_NE(failed.error().short_form().find("No space left on device"), std::string::npos)
            << failed.error().short_form();
        EXPECT_EQ(exit_status(failed.error()), 1);
        EXPECT_FALSE(fs::exists(home_ / "game.partial"));
        EXPECT_EQ(text_of(testkit::read_file(game() / "marker")), "earlier import");
    }
}

TEST_F(Import, ImageAndSourceFailuresAreWholeChains) {
    TempDir dir;
    // This is 64 sectors of 2048 bytes. ISO 9660 puts its first volume descriptor in sector 16, so
    // the file is long enough to look there but has only zeros in it.
    testkit::write_file(dir / "zeros.iso", Bytes(64 * 2048, 0));
    fs::create_directories(dir / "setup");
    testkit::write_file(dir / "setup" / "SETUP.EXE", testkit::ascii("MZ"));
    // A well-formed disc with a volume name but no DATA1.CAB. The name goes into the message,
    // which helps to tell which disc was chosen.
    testkit::write_file(dir / "other.iso", testkit::iso_of_folder(dir / "setup", dir / "work", "OTHER_DISC"));
    testkit::write_file(dir / "game.zip", testkit::ascii("PK"));
    fs::create_directories(dir / "dc");
    for (const auto& [name, bytes] : r_->dc.disc) testkit::write_file(dir / "dc" / name, bytes);
    Bytes effect = r_->dc.disc.at("EFFECT1.ROM");
    effect[effect.size() / 2] ^= 1;
    testkit::write_file(dir / "dc" / "EFFECT1.ROM", effect);
    struct Case {
        const char* name;
        fs::path path;
        std::vector<std::string> chain;
    };
    const Case cases[] = {
        {"no data track", dir / "zeros.iso",
         {kWrongDisc, path_text(dir / "zeros.iso") +
                          ": no CD data track found (not a disc image, or an unsupported layout)"}},
        {"a disc without the cabinet or the program", dir / "other.iso",
         {kWrongDisc, path_text(dir / "other.iso") +
                          ": this disc has no DATA1.CAB; it is not the game's disc (volume OTHER_DISC)"}},
        {"an archive", dir / "game.zip",
         {kWrongDisc,
          "this is a .zip archive: extract it first with your archive tool, then choose the disc image (.cue, "
          ".mds/.mdf, .bin or .iso) that was inside"}},
        {"nothing usable", dir / "readme.txt",
         {kWrongDisc, "not a disc image, a copy of the disc or an installed game"}},
        {"an altered Dreamcast file", dir / "dc",
         {kWrongDisc, "converting the Dreamcast disc",
          "Dreamcast disc: EFFECT1.ROM differs from the Dreamcast disc's: the image is damaged or a different "
          "release"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = import_game_data(classify_import_source(c.path), nullptr, r_->dc_texts());
        ASSERT_FALSE(result);
        EXPECT_EQ(chain(result.error()), c.chain);
    }
}

TEST_F(Import, ImportFolderFromTheEnvironment) {
    TempDir local;
    struct Case {
        const char* name;
        std::optional<std::string> vantrel_home;
        std::optional<std::string> local;
        std::optional<fs::path> game;
    };
    // A relative VANTREL_HOME is passed over in favour of the local data folder, whose import goes
    // to vantrel/game below it. HOME is unset in both cases, so with no local folder either there
    // is no place left and the import fails.
    const Case cases[] = {
        {"relative VANTREL_HOME", "relative/home", path_text(local.path()), local / "vantrel" / "game"},
        {"neither", "relative/home", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The local application-data folder is LOCALAPPDATA on Windows, XDG_DATA_HOME elsewhere.
        const ScopedEnv home("VANTREL_HOME", c.vantrel_home), win("LOCALAPPDATA", c.local),
            xdg("XDG_DATA_HOME", c.local), plain("HOME", std::nullopt);
        auto result = import_game_data(classify_import_source(r_->disc), nullptr, r_->pc_texts());
        if (c.game) {
            ASSERT_TRUE(result) << result.error().long_form();
            EXPECT_EQ(*result, *c.game);
            EXPECT_EQ(imported_game_dir(), c.game);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(chain(result.error()),
                      (std::vector<std::string>{kWrongDisc, "no folder for the game data (HOME / LOCALAPPDATA unset)"}));
            EXPECT_EQ(imported_game_dir(), std::nullopt);
        }
    }
}

TEST(ImportPrinters, PercentAndProgressLines) {
    // The first events have a total of 0, which must give 0 percent and not a division by zero. A
    // repeated event for the same file prints nothing new.
    const std::vector<ImportProgress> events = {
        {"BIN/ravlo3k.exe", 0, 0}, {"BIN/ravlo3k.exe", 0, 0}, {"DATA/a.rom", 1, 3},
        {"DATA/b.rom", 2, 3},      {"DATA/b.rom", 2, 3},      {"", 3, 3},
    };
    std::ostringstream err, out;
    PercentPrinter percent(err);
    ProgressLinePrinter lines(out);
    for (const auto& e : events) {
        percent(e);
        lines(e);
    }
    // Percent is rounded down, so 2 of 3 bytes give 66, while the progress lines round to three
    // places and give 0.667. The closing event, the one with the empty name, prints nothing here
    // and the line on checked files in the other.
    EXPECT_EQ(err.str(), "  0%  BIN/ravlo3k.exe\n 33%  DATA/a.rom\n 66%  DATA/b.rom\n");
    EXPECT_EQ(out.str(),
              "progress 0.000 Unpacking BIN/ravlo3k.exe\nprogress 0.333 Unpacking DATA/a.rom\n"
              "progress 0.667 Unpacking DATA/b.rom\nprogress 1.000 Checked all game files\n");
    std::ostringstream big;
    PercentPrinter wide(big);
    // Multiplying by 100 first would overflow 64 bits, and as doubles both numbers round to 2 to
    // the power of 64, which would give 100. The exact answer, just below 100, is printed as 99.
    wide({"x", UINT64_MAX - 1, UINT64_MAX});
    EXPECT_EQ(big.str(), " 99%  x\n");
}

TEST(ExitKinds, StatusIsTheFirstKindInTheChain) {
    const Error plain("failed");
    const Error wrong = with_exit_kind(Error("bad member"), ExitKind::WrongDisc);
    // The error gets two kinds: wrong disc inside, then a line of context, then no game data
    // outside. The outermost kind decides, so the status is 10 and not 11.
    const Error both = with_exit_kind(wrong.context("--disc x"), ExitKind::NoGameData);
    struct Case {
        const char* name;
        const Error& error;
        int status;
        std::string outermost;
    };
    const Case cases[] = {
        {"none", plain, 1, "failed"},
        {"wrong disc", wrong, 11, "not the supported PC disc, or a damaged copy"},
        {"the outermost kind wins", both, 10, "no game data"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exit_status(c.error), c.status) << c.name;
        EXPECT_EQ(c.error.message(), c.outermost) << c.name;
    }
    EXPECT_EQ(exit_kind_text(ExitKind::GraphicsFailed), "graphics could not start");
}

struct CommandRun {
    std::expected<void, Error> result;
    std::string out, err;
};

// Inherits the home folder and the releases, so each test starts without an import, and what one
// command leaves is seen by the next in the same test.
class ImportCommand : public Import {
protected:
    CommandRun run(std::vector<std::string> args, const ImportManifests& texts) {
        std::ostringstream out, err;
        // The command runs inside this initializer. The streams are read only after it has
        // returned, hence the two empty strings that are filled below.
        CommandRun r{run_import_command(args, out, err, texts), {}, {}};
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    CommandRun disc(const fs::path& path, const ImportManifests& texts) {
        std::ostringstream err;
        CommandRun r{import_from_disc_flag(path, err, texts), {}, {}};
        r.err = err.str();
        return r;
    }
};

constexpr const char* kUsage =
    "usage: vantrel import <disc image (.cue, .mds/.mdf, .bin, .iso) or folder>\n"
    "       vantrel import --progress [--game=<path>]";

TEST_F(ImportCommand, ArgumentErrors) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string error;
    };
    // A path without --game= is not used in the launcher's form, even when it stands before the
    // flag. An installed game is refused there too, though the plain form accepts it.
    const Case cases[] = {
        {"nothing", {}, kUsage},
        {"two paths", {"a.iso", "b.iso"}, kUsage},
        {"launcher without --game=", {"a.iso", "--progress"}, "no game data imported yet: choose your disc image again"},
        {"launcher with an installed game", {"--progress", "--game=" + path_text(r_->dir / "pc")},
         path_text(r_->dir / "pc") +
             " is an installed game, not a disc image: choose the disc image (.cue, .mds/.mdf, .bin or .iso)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run(c.args, r_->pc_texts());
        ASSERT_FALSE(r.result);
        EXPECT_EQ(chain(r.result.error()), std::vector<std::string>{c.error});
        EXPECT_EQ(exit_status(r.result.error()), 1);
        // Standard output stays empty, even in the launcher's form: the first progress line comes
        // only after the arguments are accepted.
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ImportCommand, LauncherFormReportsEachFileThenTheEnd) {
    const auto r = run({"--progress", "--game=" + path_text(r_->cue), "--other"}, r_->pc_texts());
    ASSERT_TRUE(r.result) << r.result.error().long_form();
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One line per file and three more: the opening one, the one for the closing event and the
    // final one.
    ASSERT_EQ(lines.size(), r_->pc.installed.size() + 3);
    EXPECT_EQ(lines.front(), "progress 0 Reading your disc image");
    EXPECT_EQ(lines[lines.size() - 2], "progress 1.000 Checked all game files");
    EXPECT_EQ(lines.back(), "progress 1 Game data imported and verified");
    double last = 0;
    auto file = r_->pc.installed.begin();
    // Covers the file lines alone: it starts after the opening line, and i + 2 leaves out the last
    // two. file moves along with it in the order of the release.
    for (std::size_t i = 1; i + 2 < lines.size(); ++i, ++file) {
        const std::string& line = lines[i];
        ASSERT_TRUE(line.starts_with("progress ")) << line;
        // The word progress and its space take 9 characters and the fraction, such as 0.333, takes
        // 5. One more space follows, so the text begins at 15.
        const double fraction = std::stod(line.substr(9, 5));
        EXPECT_GE(fraction, last) << line;
        last = fraction;
        EXPECT_EQ(line.substr(15), "Unpacking " + file->first);
    }
    EXPECT_EQ(r.err, "");

    // Once imported, only this line, whatever --game= names.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--progress", "--game=nothing.txt"},
                                                 std::vector<std::string>{"--progress"}}) {
        const auto again = run(args, r_->pc_texts());
        ASSERT_TRUE(again.result);
        EXPECT_EQ(again.out, "progress 1 Game data already imported\n");
    }
}

TEST_F(ImportCommand, PlainFormPrintsWhereTheDataIs) {
    const auto installed = run({path_text(r_->dir / "pc")}, r_->pc_texts());
    ASSERT_TRUE(installed.result) << installed.result.error().long_form();
    EXPECT_EQ(installed.out, path_text(r_->installed) + " is a usable game folder\n");
    EXPECT_FALSE(fs::exists(game()));

    const auto imported = run({path_text(r_->iso)}, r_->pc_texts());
    ASSERT_TRUE(imported.result) << imported.result.error().long_form();
    EXPECT_EQ(imported.out, "imported and verified into " + path_text(game()) + "\n");
    // The percent lines go to the error stream, which leaves the result alone on standard output.
    // There is one for each file, as the closing event prints none.
    EXPECT_TRUE(imported.err.starts_with("  0%  BIN/ravlo3k.exe\n")) << imported.err;
    EXPECT_EQ(std::count(imported.err.begin(), imported.err.end(), '\n'),
              static_cast<std::ptrdiff_t>(r_->pc.installed.size()));

    // The earlier import does not answer for this form, as it does with --progress. The archive is
    // refused by its name; no such file is created here.
    const auto failed = run({"game.zip"}, r_->pc_texts());
    ASSERT_FALSE(failed.result);
    EXPECT_EQ(exit_status(failed.result.error()), 11);
}

TEST_F(ImportCommand, DiscOption) {
    // An installed game: checked and used in place.
    const auto installed = disc(r_->dir / "pc", r_->pc_texts());
    ASSERT_TRUE(installed.result) << installed.result.error().long_form();
    // The installed folder becomes the program's data folder through this override, not through a
    // copy.
    EXPECT_EQ(data_dir_sources().override_dir, r_->installed);
    EXPECT_FALSE(fs::exists(game()));

    // What a player reads first, and the status: a failed import keeps 11, in words that
    // fit the cause; the check of an installed game keeps its own status.
    const ImportManifests none{{}, {}, {}};
    const TempDir scratch;
    const fs::path notes = scratch / "notes.txt";
    testkit::write_file(notes, testkit::ascii("not a disc"));
    struct Failure {
        const char* name;
        fs::path path;
        ImportManifests manifests;
        std::string first;
        int status;
    };
    // The same installed game without a manifest gave status 11 through import_game_data above;
    // through the option it ends with 1, and its message has no option text in front.
    const Failure failures[] = {
        {"a path that does not exist", r_->dir / "missing.iso", r_->pc_texts(),
         "--disc " + path_text(r_->dir / "missing.iso") + " does not exist", 11},
        {"an image without the release's manifest", r_->iso, none,
         "--disc " + path_text(r_->iso) + ": " + no_release_manifest_text("PC"), 11},
        {"an installed game without the release's manifest", r_->dir / "pc", none, no_release_manifest_text("PC"), 1},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        const auto failed = disc(f.path, f.manifests);
        ASSERT_FALSE(failed.result);
        EXPECT_EQ(chain(failed.result.error()).front(), f.first);
        EXPECT_EQ(exit_status(failed.result.error()), f.status);
    }
    // Every other failure keeps the import's own headline below the option's line.
    const auto other = disc(notes, r_->pc_texts());
    ASSERT_FALSE(other.result);
    EXPECT_EQ(chain(other.result.error()),
              (std::vector<std::string>{"--disc " + path_text(notes), kWrongDisc,
                                        "not a disc image, a copy of the disc or an installed game"}));

    const auto imported = disc(r_->mds, r_->pc_texts());
    ASSERT_TRUE(imported.result) << imported.result.error().long_form();
    EXPECT_TRUE(imported.err.ends_with("imported and verified into " + path_text(game()) + "\n")) << imported.err;

    // Once imported, the path is not looked at: a missing one passes.
    const auto again = disc(r_->dir / "missing.iso", r_->pc_texts());
    EXPECT_TRUE(again.result);
    EXPECT_EQ(again.err, "");
}

// The first-start setup screen imports through the same import as `vantrel import`, against the
// manifests it is given (the program's own): what the command accepts, it accepts; what the
// command refuses, it refuses with the same error, and every failure it shows is in the log
// with the file it concerns.
TEST_F(ImportCommand, TheSetupScreenImportsWhatTheCommandAccepts) {
    using namespace std::chrono_literals;
    struct Outcome {
        std::string shown;  // "done", or the failure on the screen
        std::string log;
    };
    // Sets up a screen that keeps to the test's own folders: no pads, an empty environment, its
    // settings file in the test's home, and a set_data_dir that does nothing, so the import does
    // not change the process's data folder. The log is declared first because the screen gets a
    // pointer to it and must be gone before it.
    const auto screen_import = [this](const fs::path& path, const ImportManifests& manifests) {
        std::ostringstream log;
        setup::SetupServices s = setup::default_setup_services(manifests);
        s.open_pads = nullptr;
        s.env = [](std::string_view) { return std::optional<fs::path>(); };
        s.config_file = [this] { return std::optional(home_ / "config.toml"); };
        s.set_data_dir = [](const fs::path&) {};
        s.err = &log;
        setup::SetupScreen screen(640, 480, false, locale::UiStrings("en", std::nullopt), std::nullopt,
                                  image::RgbaImage{{0, 0, 0, 0}, 1, 1}, std::move(s));
        screen.choose(path);
        // The import goes on beside this loop, and update() brings the screen's state up to date.
        // After 12000 rounds of 5 ms, about a minute, the loop gives up, so an import that does
        // not end shows as still importing.
        for (int i = 0; i < 12000 && std::holds_alternative<setup::setup_state::Importing>(screen.state()); ++i) {
            std::this_thread::sleep_for(5ms);
            screen.update();
        }
        const auto* failed = std::get_if<setup::setup_state::Failed>(&screen.state());
        return Outcome{screen.done() ? "done" : failed ? failed->message : "still importing", log.str()};
    };

    const auto command = run({path_text(r_->iso)}, r_->pc_texts());
    ASSERT_TRUE(command.result) << command.result.error().long_form();
    const auto by_command = files_under(game());
    fs::remove_all(game());
    const Outcome imported = screen_import(r_->iso, r_->pc_texts());
    EXPECT_EQ(imported.shown, "done");
    EXPECT_EQ(imported.log, "setup screen: imported and verified into " + path_text(game()) + "\n");
    EXPECT_TRUE(files_under(game()) == by_command);

    const TempDir scratch;
    const fs::path cut = scratch / "cut.iso";
    const Bytes whole = testkit::read_file(r_->iso);
    // The start of the volume is whole, so the file can still be taken for a disc image, but the
    // second half of its bytes is missing.
    testkit::write_file(cut, std::span(whole).first(whole.size() / 2));
    const fs::path notes = scratch / "notes.txt";
    testkit::write_file(notes, testkit::ascii("not a disc"));
    testkit::write_file(scratch / "game.zip", testkit::ascii("PK"));
    struct Case {
        const char* name;
        fs::path path;
        ImportManifests manifests;
        std::string logged;  // empty: the command's own error for the path, in full
        bool full_disk = false;  // the second file written fails as on a full disk
        std::string shown = {};  // when set: the failure the screen shows
    };
    // An empty log text means the screen must log what the command says. The archive and the other
    // file have a wording of their own, shorter than the command's.
    const Case cases[] = {
        {"a damaged copy", cut, r_->pc_texts(), ""},
        {"a build without the release's manifest", r_->iso, ImportManifests{{}, {}, {}}, "", false,
         no_release_manifest_text("PC")},
        {"an installed game in a build without the release's manifest", r_->installed, ImportManifests{{}, {}, {}},
         "", false, no_release_manifest_text("PC")},
        {"a path that does not exist", scratch / "gone.iso", r_->pc_texts(), "", false,
         path_text(scratch / "gone.iso") + " does not exist"},
        {"an archive", scratch / "game.zip", r_->pc_texts(), "a .zip archive, not a disc image"},
        {"another file", notes, r_->pc_texts(), "neither a disc image nor a game folder"},
        {"a full disk", r_->iso, r_->pc_texts(), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string logged = c.logged;
        if (logged.empty()) {
            if (c.full_disk) fail_nth_write_for_tests(2);
            const auto refused = run({path_text(c.path)}, c.manifests);
            fail_nth_write_for_tests(0);
            ASSERT_FALSE(refused.result);
            logged = refused.result.error().long_form();
        }
        // Armed anew, because it was switched off after the command's run; both runs then fail at
        // their second write.
        if (c.full_disk) fail_nth_write_for_tests(2);
        const Outcome o = screen_import(c.path, c.manifests);
        fail_nth_write_for_tests(0);
        EXPECT_NE(o.shown, "done");
        EXPECT_EQ(o.log, "setup screen: " + path_text(c.path) + ": " + logged + "\n");
        if (!c.shown.empty()) {
            EXPECT_EQ(o.shown, c.shown);
        }
        // The screen's headline is the error's, never the disc blamed for the disk.
        if (c.full_disk) {
            EXPECT_TRUE(o.shown.starts_with("importing: the disk is full (" + path_text(home_.path()) + "): "))
                << o.shown;
        }
    }
}

}  // namespace
}  // namespace vantrel
