/*
 * Checks how game files are looked up by name in a data folder and how lookup failures are worded.
 * Each test builds its own folder tree under a temporary directory and derives the paths from it
 * with game_dirs_at, which leaves the creating of the folders to the test. Files mostly hold their
 * own name as content, so the bytes that come back tell which file was chosen. Errors are compared
 * message by message, outermost context first, with system texts and paths built at run time
 * because they differ between platforms.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vantrel/base/files.hpp"
#include "vantrel/storage/home/game_dirs.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::play {
namespace {

namespace fs = std::filesystem;
using testkit::ascii;
using testkit::TempDir;

// Copies the messages into owned strings, so a whole chain can be compared with a vector in one
// EXPECT_EQ and printed on a mismatch.
std::vector<std::string> chain(const Error& e) {
    std::vector<std::string> out;
    for (auto m : e.messages()) out.emplace_back(m);
    return out;
}

// The entry of `names` (all present in `folder`) that the system lists first.
std::string first_listed(const fs::path& folder, const std::vector<std::string>& names) {
    for (const auto& entry : fs::directory_iterator(folder))
        for (const auto& n : names)
            if (entry.path().filename() == n) return n;
    // Reached when no name is in the folder; the caller has just written the files it asks about.
    return {};
}

TEST(FindDataFile, MatchesOnlyAsciiLettersWithoutCase) {
    struct Case {
        const char* label;
        std::vector<std::string> files;  // each holds its own name as content
        std::vector<std::string> folders;
        std::string request;
        // The file expected, or the error chain with "{data}" for the DATA path.
        std::string content;
        // An empty list means the lookup must succeed and give `content`; otherwise `content` is
        // not looked at.
        std::vector<std::string> error;
    };
    // The escapes are UTF-8: C3 89 is a capital E with acute and C3 A9 its small form. A request
    // with C3 89 finds the file although its t and .rom differ in case, while one with C3 A9 does
    // not, because bytes outside ASCII must be equal.
    const Case cases[] = {
        {"upper case", {"CG.ROM", "tbl.rom"}, {}, "cg.rom", "CG.ROM", {}},
        {"mixed case", {"Cg.Rom"}, {}, "cg.rom", "Cg.Rom", {}},
        {"trailing blank", {"cg.rom"}, {}, "cg.rom ", "", {"cg.rom  not found in {data}"}},
        {"accented capital matches itself", {"\xC3\x89T\xC3\x89.ROM"}, {}, "\xC3\x89t\xC3\x89.rom",
         "\xC3\x89T\xC3\x89.ROM", {}},
        {"accented capital is not folded", {"\xC3\x89T\xC3\x89.ROM"}, {}, "\xC3\xA9t\xC3\xA9.rom", "",
         {"\xC3\xA9t\xC3\xA9.rom not found in {data}"}},
        {"empty folder", {}, {}, "cg.rom", "", {"cg.rom not found in {data}"}},
        {"a matching folder is taken, and its read names it", {}, {"CG.ROM"}, "cg.rom", "",
         {"{data}/CG.ROM", system_error(std::make_error_code(std::errc::is_a_directory)).message()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const GameDirs dirs = game_dirs_at(dir.path());
        // The folder is made even for the case with no files: a missing folder gives a different
        // error, "reading" and the path, rather than "not found in".
        fs::create_directories(dirs.data);
        // Going through u8string makes the path read the bytes as UTF-8 on each platform; a plain
        // narrow string would be taken in the native encoding, which on Windows may differ.
        for (const auto& f : c.files) testkit::write_file(dirs.data / fs::path(std::u8string(f.begin(), f.end())), ascii(f));
        for (const auto& f : c.folders) fs::create_directories(dirs.data / f);
        auto got = find_data_file(dirs, c.request);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error().short_form();
            EXPECT_EQ(*got, ascii(c.content));
        } else {
            ASSERT_FALSE(got);
            std::vector<std::string> want = c.error;
            for (auto& m : want) {
                // The entry's path as the system joins it.
                if (m == "{data}/CG.ROM") m = path_text(dirs.data / "CG.ROM");
                // 6 is the length of "{data}". In "cg.rom not found in {data}" it is found at 20
                // and replaced by the folder's path; the entry path filled in above no longer
                // holds the placeholder.
                if (auto at = m.find("{data}"); at != std::string::npos) m.replace(at, 6, path_text(dirs.data));
            }
            EXPECT_EQ(chain(got.error()), want);
        }
    }
}

TEST(FindDataFile, TwoCaseVariantsGiveTheOneListedFirst) {
    TempDir dir;
    const GameDirs dirs = game_dirs_at(dir.path());
    fs::create_directories(dirs.data);
    for (const char* n : {"texr1.rom", "TEXR1.ROM", "TexR1.rom"}) testkit::write_file(dirs.data / n, ascii(n));
    // The expected winner is read from the folder itself, since listing order depends on the file
    // system. Nothing may change in the folder between this listing and the lookup.
    const std::string first = first_listed(dirs.data, {"texr1.rom", "TEXR1.ROM", "TexR1.rom"});
    auto got = find_data_file(dirs, "texR1.rom");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, ascii(first));
}

TEST(FindDataFile, FolderAndExecutableFailuresCarryTheirOwnContext) {
    TempDir dir;
    const GameDirs dirs = game_dirs_at(dir.path());
    const std::string os_missing = system_error(std::make_error_code(std::errc::no_such_file_or_directory)).message();

    // The data folder was never created, so the listing itself fails: the chain holds the folder
    // being read, then the system's reason.
    auto missing = find_data_file(dirs, "cg.rom");
    ASSERT_FALSE(missing);
    EXPECT_EQ(chain(missing.error()), (std::vector<std::string>{"reading " + path_text(dirs.data), os_missing}));

    // The executable is read by its exact name, with no search; a failure names its path.
    auto exe = read_game_exe(dirs);
    ASSERT_FALSE(exe);
    EXPECT_EQ(chain(exe.error()), (std::vector<std::string>{path_text(dirs.bin / "ravlo3k.exe"), os_missing}));
    fs::create_directories(dirs.bin);
    testkit::write_file(dirs.bin / "ravlo3k.exe", ascii("MZ"));
    exe = read_game_exe(dirs);
    ASSERT_TRUE(exe);
    EXPECT_EQ(*exe, ascii("MZ"));
}

TEST(FindDataFile, FileSourceGivesTheWholeChainOnOneLine) {
    TempDir dir;
    GameDirs dirs = game_dirs_at(dir.path());
    fs::create_directories(dirs.data);
    testkit::write_file(dirs.data / "SYNTH_A.COM", ascii("route"));
    GameFileSource source(dirs);

    auto found = source.read("synth_a.com");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, ascii("route"));

    auto missing = source.read("SYNTH_B.COM");
    ASSERT_FALSE(missing);
    EXPECT_EQ(chain(missing.error()), std::vector<std::string>{"SYNTH_B.COM not found in " + path_text(dirs.data)});

    // Removing the folder turns the next failure into one with a cause. Where find_data_file gives
    // two messages, the source gives a single one, joined by ": ".
    fs::remove_all(dirs.data);
    missing = source.read("SYNTH_A.COM");
    ASSERT_FALSE(missing);
    EXPECT_EQ(chain(missing.error()),
              std::vector<std::string>{"reading " + path_text(dirs.data) + ": " +
                                       system_error(std::make_error_code(std::errc::no_such_file_or_directory)).message()});
}

}  // namespace
}  // namespace vantrel::play
