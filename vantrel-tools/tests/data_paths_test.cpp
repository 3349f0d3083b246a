#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "data/data_paths.hpp"
#include "vantrel/base/files.hpp"
#include "test_env.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/synth_movie.hpp"
#include "vantrel/testkit/synth_pc_release.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::tools {
namespace {

using test::ScopedDataDir;
using testkit::ascii;
using testkit::write_file;

TEST(DataPaths, ReportsAnUnsetOrMissingRoot) {
    testkit::TempDir dir;
    {
        ScopedDataDir env(std::nullopt);
        auto paths = data_paths();
        ASSERT_FALSE(paths);
        EXPECT_EQ(paths.error().long_form(),
                  "VANTREL_DATA_DIR is not set (run the command inside the project's development "
                  "shell)\n\nCaused by:\n    environment variable not found");
    }
    {
        const auto file = dir / "a-file";
        write_file(file, ascii("x"));
        ScopedDataDir env(file.string());
        auto paths = data_paths();
        ASSERT_FALSE(paths);
        EXPECT_EQ(paths.error().long_form(), file.string() + " not found; run scripts/extract-disc.sh");
    }
    {
        ScopedDataDir env((dir / "absent").string());
        auto paths = data_paths();
        ASSERT_FALSE(paths);
        EXPECT_EQ(paths.error().message(), (dir / "absent").string() + " not found; run scripts/extract-disc.sh");
    }
#ifndef _WIN32
    // Bytes that are not UTF-8 are a name like any other: set, and not found here.
    {
        ScopedDataDir env(std::string("\xff\xfe"));
        auto paths = data_paths();
        ASSERT_FALSE(paths);
        EXPECT_EQ(paths.error().long_form(), "\"\\xFF\\xFE\" not found; run scripts/extract-disc.sh");
    }
#endif
}

TEST(DataPaths, TakesARootNamedOutsideAscii) {
    // On Windows the variable is read as UTF-16, so any name the system can hold arrives.
    testkit::TempDir dir;
    const auto root = dir / "d\xC3\xA9p\xC3\xB4t \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
    std::filesystem::create_directories(root);
    ScopedDataDir env(path_text(root));
    auto paths = data_paths();
    ASSERT_TRUE(paths) << paths.error().long_form();
    EXPECT_EQ(paths->data, root / "install" / "Program_Executable_Files" / "DATA");
#ifdef _WIN32
    // A surrogate without its pair, the Windows form of a name that is not text, is a name like
    // any other: set, and here not found.
    ASSERT_EQ(::_wputenv_s(L"VANTREL_DATA_DIR", L"C:\\x\xD800y"), 0);
    auto odd = data_paths();
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().messages().size(), 1u) << odd.error().long_form();
    EXPECT_TRUE(odd.error().message().ends_with(" not found; run scripts/extract-disc.sh")) << odd.error().long_form();
#endif
}

TEST(DataPaths, AnExistingRootWithoutTheInstallFolderIsAccepted) {
    testkit::TempDir dir;
    ScopedDataDir env(dir.path().string());
    auto paths = data_paths();
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->data, dir.path() / "install" / "Program_Executable_Files" / "DATA");
    EXPECT_EQ(paths->bin, dir.path() / "install" / "Program_Executable_Files" / "BIN");
}

TEST(DataPaths, ReadsFilesIgnoringAsciiCaseOnly) {
    testkit::TempDir dir;
    write_file(dir / "cg.rom", ascii("art"));
    write_file(dir / "\xC3\xA9t\xC3\xA9.bin", ascii("summer"));  // é lower case

    auto found = read_file_ignoring_case(dir.path(), "CG.ROM");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, ascii("art"));
    ASSERT_TRUE(read_file_ignoring_case(dir.path(), "\xC3\xA9T\xC3\xA9.BIN"));

    // É and é differ outside ASCII, so they are different names.
    auto missing = read_file_ignoring_case(dir.path(), "\xC3\x89T\xC3\x89.BIN");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "\xC3\x89T\xC3\x89.BIN not found in " + dir.path().string());

    auto no_folder = read_file_ignoring_case(dir / "nope", "x");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().long_form(),
              "reading " + (dir / "nope").string() + "\n\nCaused by:\n    No such file or directory (os error 2)");
}

TEST(DataPaths, ListsNamesWithAPrefixInCaseFreeOrder) {
    testkit::TempDir dir;
    for (const char* name : {"texR2.rom", "tex2.rom", "TEX1.ROM", "cg.rom", "atex.rom"})
        write_file(dir / name, ascii("x"));
    std::filesystem::create_directory(dir / "textures");
    auto names = list_files_with_prefix(dir.path(), "tex");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"TEX1.ROM", "tex2.rom", "texR2.rom", "textures"}));

    auto no_folder = list_files_with_prefix(dir / "nope", "tex");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().long_form(),
              "reading " + (dir / "nope").string() + "\n\nCaused by:\n    No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vantrel::tools

#ifndef _WIN32
namespace vantrel::tools {
namespace {

// A data folder whose name is not text (bytes no UTF-8 holds) is a folder like any other: every
// command that reads VANTREL_DATA_DIR finds the synthetic game in it, as the game does. (Windows
// values are UTF-16, read whole: DataPaths.TakesARootNamedOutsideAscii.)
TEST(DataFolderProgram, ARootWhoseNameIsNotTextIsFound) {
    testkit::TempDir dir;
    const std::filesystem::path root = dir / "bad\xff\xfename";
    const std::filesystem::path data = root / testkit::kPcInstallFolder / "DATA";
    testkit::synthetic_export_game().write_to(root / testkit::kPcInstallFolder);
    testkit::write_komachi(data / "komachi.dat", testkit::KomachiKind::Stereo);
    const std::string out = (dir / "out").string();
    struct Case {
        std::vector<std::string> args;
        std::string out_part;  // a part of standard output that shows the data was read
    };
    const Case cases[] = {
        {{"check", "-v"}, "ok       install/Program_Executable_Files/DATA/cg.rom: "},
        {{"export", "routes", "--out", out}, "routes: 2 glTF files"},
        {{"upscale-textures", "--method", "nearest", "--scale", "2", "--out", out + "/pack"}, " pages written to "},
        {{"movie", "info"}, "100 frames"},
    };
    ScopedDataDir env(root.string());
    for (const Case& c : cases) {
        const auto r = testkit::run_program(VANTREL_TOOLS_EXE, c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << "\n" << r.err;
        EXPECT_EQ(r.err.find("not set"), std::string::npos) << c.args[0] << "\n" << r.err;
        EXPECT_NE(r.out.find(c.out_part), std::string::npos) << c.args[0] << "\n" << r.out;
    }
}

}  // namespace
}  // namespace vantrel::tools
#endif
