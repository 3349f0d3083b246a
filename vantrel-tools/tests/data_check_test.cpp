// `check` run as the built program over synthetic data roots.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "release/data_check.hpp"
#include "test_env.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"
#include "vantrel/testkit/pes_mux.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::tools {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;
using testkit::ascii;

// The data folder reaches the program through the environment, so env has to stay alive until
// run_program has returned.
testkit::ProgramRun run_check_program(const fs::path& root, std::vector<std::string> args) {
    test::ScopedDataDir env(root.string());
    args.insert(args.begin(), "check");
    return testkit::run_program(VANTREL_TOOLS_EXE, args);
}

// Creates the parent folders first, so tests can name nested paths in a root that is still empty.
void put(const fs::path& file, std::span<const std::uint8_t> bytes) {
    fs::create_directories(file.parent_path());
    testkit::write_file(file, bytes);
}

// A path of a report line as the platform writes it.
std::string shown(std::string path) {
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

// A pack header followed directly by the end code, with no packets between. That is enough for the
// check, which looks at the start of the stream only.
Bytes movie_file() {
    Bytes b = testkit::mpeg1_pack_header();
    const Bytes end = testkit::program_end();
    b.insert(b.end(), end.begin(), end.end());
    return b;
}

// The synthetic game installed, its intro movie, and the disc's known files.
void write_good_root(const fs::path& root) {
    // Makes 22 files: 17 below install, the movie among them, and 5 below disc. The tests count on
    // these numbers, so a file added here changes the expected listings and totals.
    const fs::path install = root / "install" / "Program_Executable_Files";
    testkit::synthetic_game().write_to(install);
    put(install / "DATA" / "KOMACHI.DAT", movie_file());
    // Each file holds just its own name as text; the check knows disc files by path and does not
    // read them.
    for (const char* name : {"SETUP.EXE", "data1.cab", "README.TXT", "autorun.inf"})
        put(root / "disc" / name, ascii(name));
    put(root / "disc" / "DirectX6" / "dxsetup.exe", ascii("x"));
}

// The lines for a root without any of the three start files, in the order the program prints them.
// They come after the lines for files that were found, and just before the totals.
const std::string kNoStartFiles = "MISSING  " + shown("install/Program_Executable_Files/BIN/ravlo3k.exe") + "\n" +
                                  "MISSING  " + shown("install/Program_Executable_Files/DATA/cg.rom") + "\n" +
                                  "MISSING  " + shown("install/Program_Executable_Files/DATA/tbl.rom") + "\n";

// A folder damaged as a user's copy may be: the file the game starts from deleted or replaced
// by a folder, the executable or the art cut short. None passes.
TEST(CheckProgram, ADamagedFolderFailsNamingTheDamage) {
    const std::string p = "install/Program_Executable_Files/";
    // `what` labels a failure message, `damage` changes a good root in place, and `line` is text
    // the output must contain.
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> damage;
        std::string line;
    };
    // Keeps the given number of quarters, multiplying before dividing: 1 of 4 keeps 250 bytes of
    // 1000.
    const auto cut = [](const fs::path& file, std::size_t keep_of_4) {
        Bytes bytes = testkit::read_file(file);
        bytes.resize(bytes.size() * keep_of_4 / 4);
        testkit::write_file(file, bytes);
    };
    // The last case ends its line at the colon, so the reader's own wording of the reason is left
    // open. The deleted file must be MISSING, whereas a folder in its place must be FAILED.
    const Case cases[] = {
        {"executable deleted", [&](const fs::path& r) { fs::remove(r / p / "BIN" / "ravlo3k.exe"); },
         "MISSING  " + shown(p + "BIN/ravlo3k.exe") + "\n"},
        {"tile maps replaced by a folder",
         [&](const fs::path& r) {
             fs::remove(r / p / "DATA" / "tbl.rom");
             fs::create_directories(r / p / "DATA" / "tbl.rom");
         },
         "FAILED   " + shown(p + "DATA/tbl.rom") + ": a folder where the file should be\n"},
        {"executable cut to a quarter", [&](const fs::path& r) { cut(r / p / "BIN" / "ravlo3k.exe", 1); },
         "FAILED   " + shown(p + "BIN/ravlo3k.exe") + ": "},
    };
    for (const Case& c : cases) {
        // A new root for every case, so that the damages do not add up.
        testkit::TempDir root;
        write_good_root(root.path());
        c.damage(root.path());
        const auto r = run_check_program(root.path(), {});
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        // Searched for as a part of the output, since the totals follow it; the error text below
        // is compared whole.
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(r.err, "Error: some files failed to parse or are unclassified\n") << c.what;
    }
}

// Compares the whole output, so it also fixes the order: by path with capitals before small
// letters, which puts DirectX6 and README.TXT ahead of autorun.inf.
TEST(CheckProgram, VerboseListsEveryFileWithItsSummaryOrNote) {
    testkit::TempDir root;
    write_good_root(root.path());
    const std::string p = "install/Program_Executable_Files/";
    const Bytes exe = testkit::synthetic_game().exe_bytes();
    // The section count is taken from the synthetic executable itself, so the expected line
    // follows when that file changes.
    auto image = PeImage::parse(exe);
    ASSERT_TRUE(image);
    const std::string expected =
        "doc      " + shown("disc/DirectX6/dxsetup.exe") + ": Microsoft DirectX 6.1 / DirectX Media redistributable\n"
        "doc      " + shown("disc/README.TXT") + ": Japanese README (install notes, driver tips)\n"
        "doc      " + shown("disc/SETUP.EXE") + ": InstallShield 5 installer\n"
        "doc      " + shown("disc/autorun.inf") + ": CD autorun launcher\n"
        "doc      " + shown("disc/data1.cab") + ": InstallShield 5 cabinet holding the game (extracted to install/)\n"
        "ok       " + shown(p + "BIN/ravlo3k.exe") + ": PE32, " + std::to_string(image->sections.size()) + " sections\n"
        "ok       " + shown(p + "DATA/KOMACHI.DAT") + ": MPEG-1 program stream (playback postponed, D2)\n"
        "ok       " + shown(p + "DATA/SYNTH_A.COM") + ": route, 2120 main-line points\n"
        "ok       " + shown(p + "DATA/SYNTH_B.COM") + ": route, 1700 main-line points\n"
        "ok       " + shown(p + "DATA/bgm.rom") + ": 18 BGM tracks\n"
        "ok       " + shown(p + "DATA/cg.rom") + ": 8 tiles\n"
        "ok       " + shown(p + "DATA/effect.rom") + ": 406 effects\n"
        "ok       " + shown(p + "DATA/partsR1.rom") + ": 10 model parts\n"
        "ok       " + shown(p + "DATA/partsRC.rom") + ": 8 model parts\n"
        "ok       " + shown(p + "DATA/partsTR1.rom") + ": 8 model parts\n"
        "ok       " + shown(p + "DATA/partsTR2.rom") + ": 8 model parts\n"
        "ok       " + shown(p + "DATA/tbl.rom") + ": 6 tilemaps\n"
        "ok       " + shown(p + "DATA/tex.rom") + ": 1 pages, 8 rects\n"
        "ok       " + shown(p + "DATA/texR1.rom") + ": 1 pages, 10 rects\n"
        "ok       " + shown(p + "DATA/texRC.rom") + ": 1 pages, 8 rects\n"
        "ok       " + shown(p + "DATA/texTR1.rom") + ": 1 pages, 8 rects\n"
        "ok       " + shown(p + "DATA/texTR2.rom") + ": 1 pages, 8 rects\n"
        "22 files: 17 parsed, 5 documented, 0 failed, 0 unknown\n";
    const auto verbose = run_check_program(root.path(), {"-v"});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.out, expected);
    EXPECT_EQ(verbose.err, "");

    // Without -v a good root prints the totals only; 17 parsed and 5 documented make up the 22
    // files.
    const auto quiet = run_check_program(root.path(), {});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "22 files: 17 parsed, 5 documented, 0 failed, 0 unknown\n");
    EXPECT_EQ(quiet.err, "");
}

// The totals mix two things: 8 files are found, of which 1 is parsed, 1 documented, 3 fail and 3
// are unknown. The three missing start files are added to the failed ones, giving 6, but not to
// the 8.
TEST(CheckProgram, FailedAndUnknownFilesAreAlwaysListedAndFailTheCommand) {
    testkit::TempDir root;
    const fs::path data = root / "install" / "DATA";
    Bytes mpeg2 = testkit::mpeg2_pack_header();
    const Bytes art = write_cg_rom(testkit::synthetic_game().art_tiles, std::nullopt);
    // Takes a valid entry out of a well-formed parts file, to be paired below with an entry of one
    // byte. The reader must get past entry 0 and name entry 1 as the bad one.
    const Bytes good_entry = testkit::synth_parts_rom(1);
    auto one = Rom2::parse(good_entry);
    ASSERT_TRUE(one);
    const Bytes first(one->entry(0)->begin(), one->entry(0)->end());
    // The four bytes of a pack start code with nothing after them, so the byte that tells MPEG-1
    // from MPEG-2 is absent.
    put(data / "komachi.dat", Bytes{0x00, 0x00, 0x01, 0xBA});
    put(root / "install" / "movie" / "KOMACHI.DAT", mpeg2);
    put(data / "partsX.rom", Rom2::write(std::vector<Bytes>{first, Bytes{1}}));
    // The same art is parsed here but unknown at the top of the root, as only files below install
    // get a reader. It does not stand in for the start file cg.rom either, which is looked for
    // below Program_Executable_Files.
    put(data / "CG.ROM", art);
    put(root / "cg.rom", art);
    // Documented below DISC in any case of letters; the setup.exe at the top of the root has no
    // such folder and stays unknown.
    put(root / "DISC" / "SETUP.EXE", ascii("x"));
    put(root / "setup.exe", ascii("x"));
    put(root / "install" / "notes.txt", ascii("x"));
    const auto r = run_check_program(root.path(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "UNKNOWN  " + shown("cg.rom") + "\n"
              "FAILED   " + shown("install/DATA/komachi.dat") + ": not an MPEG-1 program stream\n"
              "FAILED   " + shown("install/DATA/partsX.rom") + ": entry 1: too short\n"
              "FAILED   " + shown("install/movie/KOMACHI.DAT") + ": not an MPEG-1 program stream\n"
              "UNKNOWN  " + shown("install/notes.txt") + "\n"
              "UNKNOWN  " + shown("setup.exe") + "\n" + kNoStartFiles +
              "8 files: 1 parsed, 1 documented, 6 failed, 3 unknown\n");
    EXPECT_EQ(r.err, "Error: some files failed to parse or are unclassified\n");

    // The verbose run adds the lines for files in order, which the plain run above leaves out.
    const auto verbose = run_check_program(root.path(), {"-v"});
    EXPECT_EQ(verbose.status, 1);
    EXPECT_NE(verbose.out.find("doc      " + shown("DISC/SETUP.EXE") + ": InstallShield 5 installer\n"), std::string::npos);
    EXPECT_NE(verbose.out.find("ok       " + shown("install/DATA/CG.ROM") + ": 8 tiles\n"), std::string::npos);

    // A folder spelled Install gets no reader. A root of its own, as a file system that
    // ignores case would put it in the same folder as install.
    testkit::TempDir capital;
    put(capital / "Install" / "CG.ROM", art);
    // One file is found and it is unknown; the 3 failed are the missing start files alone.
    const auto other = run_check_program(capital.path(), {});
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.out, "UNKNOWN  " + shown("Install/CG.ROM") + "\n" + kNoStartFiles +
                             "1 files: 0 parsed, 0 documented, 3 failed, 1 unknown\n");
}

// An empty root is no folder the game runs from: its start files are missing.
TEST(CheckProgram, EmptyRootLacksTheStartFilesAndAMissingOneGivesOnlyTheError) {
    testkit::TempDir root;
    const auto r = run_check_program(root.path(), {"-v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kNoStartFiles + "0 files: 0 parsed, 0 documented, 3 failed, 0 unknown\n");
    // A root that does not exist is an error of the command itself, so no report and no totals are
    // printed. Only the start of the message is checked, because the rest may differ between
    // systems.
    const auto missing = run_check_program(root / "none", {});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_TRUE(missing.err.starts_with("Error: ")) << missing.err;
}

// The first folder must be spelled exactly "install", while the file name may use any case and lie
// at any depth. The ending takes part in the choice: PARTS.COM and texture.com are routes despite
// their beginnings, and texture.bin has no reader.
TEST(DataCheck, ReadersOnlyBelowInstallByLowerCasedName) {
    struct Case {
        std::string path;
        // Empty when the path must get no reader.
        std::optional<DataReader> reader;
    };
    const Case cases[] = {
        {"install/a/CG.ROM", DataReader::CgArt},
        {"install/tbl.rom", DataReader::TblRom},
        {"install/x/BGM.ROM", DataReader::BgmRom},
        {"install/Effect.Rom", DataReader::EffectRom},
        {"install/komachi.dat", DataReader::Movie},
        {"install/BIN/RavLoSetting.EXE", DataReader::Executable},
        {"install/BIN/other.exe", std::nullopt},
        {"install/TEXTR9.ROM", DataReader::TexRom},
        {"install/tex.rom", DataReader::TexRom},
        {"install/parts.rom", DataReader::Parts},
        {"install/PARTS.COM", DataReader::Route},
        {"install/texture.com", DataReader::Route},
        {"install/texture.bin", std::nullopt},
        {"Install/cg.rom", std::nullopt},
        {"installed/cg.rom", std::nullopt},
        {"data/install/cg.rom", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(reader_for(c.path), c.reader) << c.path;
}

// A folder's note goes before a file's: disc/Driver/setup.exe gets the driver note, not the
// installer one. File names such as setup.exe count only when the path begins with disc, at any
// depth below it, and must match whole, so setup.exe.bak has no note.
TEST(DataCheck, KnownFilesByFolderOrByNameBelowDisc) {
    struct Case {
        std::string path;
        std::optional<std::string_view> note;
    };
    const std::string_view installer = "InstallShield 5 installer";
    const Case cases[] = {
        {"DISC/DirectX6/a/b.dll", "Microsoft DirectX 6.1 / DirectX Media redistributable"},
        {"driver/x.vxd", "official controller driver (Win9x game-port VxD) and its installer; see docs/recon.md"},
        {"disc/Driver/setup.exe", "official controller driver (Win9x game-port VxD) and its installer; see docs/recon.md"},
        {"Setup-Support/ISRT.DLL", "InstallShield runtime support files"},
        {"disc/deep/down/_INST32I.EX_", installer},
        {"disc/layout.bin", installer},
        {"disc/ravlo3k.ico", "CD autorun launcher"},
        {"setup.exe", std::nullopt},
        {"directx6/a.dll", std::nullopt},
        {"install/disc/setup.exe", std::nullopt},
        {"disc/setup.exe.bak", std::nullopt},
        {"disc", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(known_file_note(c.path), c.note) << c.path;
}

}  // namespace
}  // namespace vantrel::tools

namespace vantrel::tools {
namespace {

// Every file of the synthetic game's data root damaged in turn, each damage in a copy of its
// own. A damaged copy fails, unless the damage is one the check cannot see from the files it
// reads: the reason is said for each such copy.
TEST(CheckProgram, EveryDamagedCopyFailsUnlessTheDamageIsInvisibleToItsReader) {
    // Written once and only copied from afterwards; no damage is done to this root itself.
    testkit::TempDir good;
    write_good_root(good.path());
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(good.path()))
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), good.path()).generic_string());
    // Directory iteration has no fixed order, so sorting keeps the sequence of cases the same from
    // run to run.
    std::sort(files.begin(), files.end());
    // Stops the test if the good root changes, as the reasons in may_pass are written for exactly
    // these files.
    ASSERT_EQ(files.size(), 22u);

    // The order must match kinds below, which is indexed by these values, and the loop runs from
    // Missing to Overwritten. A new kind belongs between those two, in both lists.
    enum Kind { Missing, Folder, Empty, Cut25, Cut50, Cut90, Overwritten };
    const char* const kinds[] = {"missing", "a folder", "empty", "cut to 25 %", "cut to 50 %", "cut to 90 %",
                                 "a byte run overwritten"};
    const auto damage = [](const fs::path& f, Kind k) {
        Bytes b = testkit::read_file(f);
        switch (k) {
            // This case and the next return at once; going on to write_file after the switch would
            // put the file back or write onto the folder.
            case Missing: fs::remove(f); return;
            case Folder: fs::remove(f); fs::create_directories(f); return;
            case Empty: b.clear(); break;
            case Cut25: b.resize(b.size() / 4); break;
            case Cut50: b.resize(b.size() / 2); break;
            case Cut90: b.resize(b.size() * 9 / 10); break;
            case Overwritten: {
                // Up to 64 bytes of 0xFF from the middle.
                const std::size_t n = std::clamp<std::size_t>(b.size() / 8, 1, 64);
                std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2), n, std::uint8_t{0xFF});
                break;
            }
        }
        testkit::write_file(f, b);
    };
    const std::string data = "install/Program_Executable_Files/DATA/";
    const auto is_start_file = [&](const std::string& f) {
        return f == "install/Program_Executable_Files/BIN/ravlo3k.exe" || f == data + "cg.rom" || f == data + "tbl.rom";
    };
    // Why a damaged copy may still pass; empty when it must fail.
    const auto may_pass = [&](const std::string& f, Kind k) -> std::string {
        // Comes first, so every kind of damage to a disc file may pass, even its removal.
        if (f.starts_with("disc/")) return "a documented file is known by its name and not read";
        if ((k == Missing || k == Folder) && !is_start_file(f))
            return "no file is needed beyond the three the game starts from";
        // Cutting to a quarter is left out, so that copy must fail: the test expects too little of
        // the header to remain. The other three damages leave the first five bytes as they were.
        if (f == data + "KOMACHI.DAT" && (k == Cut50 || k == Cut90 || k == Overwritten))
            return "the movie test reads the pack header's first five bytes only";
        if (f == data + "cg.rom" && (k == Cut50 || k == Cut90 || k == Overwritten))
            return "the damage lies in the art-palette trailer, known only by its closing magic: what is "
                   "left is whole art without one";
        // Only overwriting is excused for these files; empty or cut short they must still fail.
        if (k == Overwritten &&
            (f == "install/Program_Executable_Files/BIN/ravlo3k.exe" || f == data + "SYNTH_A.COM" ||
             f == data + "SYNTH_B.COM" || f == data + "bgm.rom"))
            return "the bytes lie in data whose format holds no check (code, track points, samples)";
        return "";
    };
    int refused = 0;
    std::map<std::string, int> passing;
    for (const std::string& f : files) {
        // With 22 files and 7 kinds this makes 154 copies, each checked by a run of its own. By
        // the reasons above 73 may pass and 81 must be refused.
        for (int k = Missing; k <= Overwritten; ++k) {
            testkit::TempDir root;
            // The temporary root exists already, so the contents of the good root are copied into
            // it.
            fs::copy(good.path(), root.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            damage(root.path() / path_from_text(f), static_cast<Kind>(k));
            const auto r = run_check_program(root.path(), {});
            const std::string why = may_pass(f, static_cast<Kind>(k));
            const std::string label = f + ", " + kinds[k];
            if (why.empty()) {
                EXPECT_EQ(r.status, 1) << label << "\n" << r.out;
                // A failing status is not enough; the report must also name the damaged file.
                EXPECT_NE(r.out.find(shown(f)), std::string::npos) << label << "\n" << r.out;
                ++refused;
            } else {
                // An excused copy must really pass. If a reader learns to see such damage, this
                // fails, and the reason in may_pass has to go.
                EXPECT_EQ(r.status, 0) << label << " (" << why << ")\n" << r.out;
                ++passing[why];
            }
        }
    }
    // The counts, for whoever reads the log.
    std::printf("%d damaged copies refused\n", refused);
    // Both counts follow from may_pass alone, not from whether the expectations held, and the map
    // prints the reasons in alphabetical order.
    for (const auto& [why, n] : passing) std::printf("%d pass: %s\n", n, why.c_str());
}

}  // namespace
}  // namespace vantrel::tools
