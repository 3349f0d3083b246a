#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "data/data_paths.hpp"
#include "vantrel/base/files.hpp"
#include "test_env.hpp"
#include "vantrel/testkit/bytes.hpp"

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
    // Bytes that are not UTF-8; Windows values are UTF-16, whose case is in the next test.
    {
        ScopedDataDir env(std::string("\xff\xfe"));
        auto paths = data_paths();
        ASSERT_FALSE(paths);
        EXPECT_EQ(paths.error().messages().at(1),
                  "environment variable was not valid unicode: \"\xEF\xBF\xBD\xEF\xBF\xBD\"");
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
    // A surrogate without its pair is the Windows form of a value that is not text.
    ASSERT_EQ(::_wputenv_s(L"VANTREL_DATA_DIR", L"C:\\x\xD800y"), 0);
    auto bad = data_paths();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().messages().at(1),
              "environment variable was not valid unicode: \"C:\\\\x\xEF\xBF\xBDy\"");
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
