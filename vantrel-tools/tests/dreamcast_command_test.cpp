/*
 * Checks the dreamcast command and several of its helpers by exact results and texts.
 * run_dreamcast gets a list of words and a stream and returns success or an error, whose full
 * text, causes included, is compared. Files come from a temporary folder or from a synthetic
 * release that carries its own map text. Expected system messages are asked of the system at run
 * time, so the comparisons hold where a platform words them differently.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dreamcast/dreamcast_command.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/dreamcast/dreamcast_map.hpp"
#include "vantrel/dreamcast/exe.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_dreamcast.hpp"

namespace vantrel::tools {
namespace {

using testkit::Bytes;
using testkit::TempDir;

// The system's text for a file or folder that is not there, as the reads report it.
std::string missing_file_text(const std::filesystem::path& p) { return read_whole_file(p).error().long_form(); }
// The error_code overload keeps the failed listing from throwing; the code then goes through
// system_error so that the text has the form the command reports.
std::string missing_folder_text(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::directory_iterator it(p, ec);
    return system_error(ec).message();
}

// What the command printed is dropped. A run that succeeds gives "(success)", so a case that was
// meant to fail shows up as a plain text mismatch.
std::string message_of(std::vector<std::string> args) {
    std::ostringstream out;
    auto r = run_dreamcast(args, out);
    return r ? std::string("(success)") : r.error().long_form();
}

TEST(DreamcastCommand, UsageTextAsPrinted) {
    const std::string_view usage = dreamcast_usage();
    EXPECT_TRUE(usage.starts_with("usage: vantrel-tools dreamcast map <pc-install-dir> <dc-disc-dir> [--reads TRACE]\n"
                                  "           [--functions <pc-decomp-dir>] [--out FILE]\n"));
    EXPECT_TRUE(usage.ends_with("constants are taken only where the port reads, and a report is printed"));
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 10);
}

TEST(DreamcastCommand, WrongWordsFailWithTheUsage) {
    TempDir dir;
    // This file exists so that exe with one word gets as far as the missing output name and fails
    // with the usage. The same call on missing.exe gives the read error instead: the input is read
    // before the output word is asked for.
    testkit::write_file(dir / "exists.exe", testkit::ascii("MZ"));
    const std::string usage(dreamcast_usage());
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{}, usage},
        {{"foo"}, usage},
        {{"map"}, usage},
        {{"map", "pc"}, usage},
        {{"exe"}, usage},
        {{"exe", (dir / "exists.exe").string()}, usage},
        {{"exe", (dir / "missing.exe").string(), "out.exe"}, "reading " + (dir / "missing.exe").string() + "\n\nCaused by:\n    " + missing_file_text(dir / "missing.exe")},
        {{"exe", (dir / "missing.exe").string()}, "reading " + (dir / "missing.exe").string() + "\n\nCaused by:\n    " + missing_file_text(dir / "missing.exe")},
    };
    for (const Case& c : cases) EXPECT_EQ(message_of(c.args), c.message) << c.args.size();
}

TEST(DreamcastCommand, ExeWritesThePcLayoutImageOfTheGivenMap) {
    const auto release = testkit::synthetic_dreamcast_release();
    TempDir dir;
    testkit::write_file(dir / "RAVLO3K.EXE", release.disc.at("RAVLO3K.EXE"));
    std::ostringstream out;
    const std::string target = (dir / "pc.exe").string();
    auto r = run_dreamcast(std::vector<std::string>{"exe", (dir / "RAVLO3K.EXE").string(), target}, out,
                           release.map_text);
    ASSERT_TRUE(r) << r.error().long_form();
    // The expected image is made by the library from the same map, so this checks that the command
    // passes the map on, writes the bytes and counts what was left, not the mapping itself.
    auto map = dreamcast::DreamcastMap::parse(release.map_text);
    auto expected = dreamcast::map_dreamcast_exe(release.disc.at("RAVLO3K.EXE"), *map);
    ASSERT_TRUE(expected);
    EXPECT_EQ(testkit::read_file(target), expected->exe);
    EXPECT_EQ(out.str(), fmt::format("wrote {} ({} bytes); {} pointers and {} sprite ids left as the Dreamcast's\n",
                                     target, expected->exe.size(), expected->unresolved_ptrs.size(),
                                     expected->unresolved_sprs.size()));

    // A map that does not parse is the parser's error, and nothing is written.
    std::ostringstream none;
    auto bad = run_dreamcast(std::vector<std::string>{"exe", (dir / "RAVLO3K.EXE").string(), (dir / "x.exe").string()},
                             none, "seg nonsense");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.exe"));

    // A build without a map refuses rather than writing an image of empty sections.
    auto unmapped = run_dreamcast(
        std::vector<std::string>{"exe", (dir / "RAVLO3K.EXE").string(), (dir / "x.exe").string()}, none, "");
    ASSERT_FALSE(unmapped);
    EXPECT_EQ(unmapped.error().long_form(), "this build has no Dreamcast map");
    EXPECT_FALSE(std::filesystem::exists(dir / "x.exe"));
    EXPECT_EQ(none.str(), "");
}

TEST(DreamcastCommand, ReadRangesAreSortedAndMerged) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    };
    // Both numbers are hexadecimal, a start and a length, and the result holds start and end: 1000
    // 10 is 0x1000 to 0x1010. Ranges merge across a gap of up to 16 bytes: 1020 joins that one,
    // 1021 does not. A line without two words is skipped, words after the second are ignored, and
    // the end wraps at 32 bits, so FFFFFFFC plus 8 gives 4.
    const Case cases[] = {
        {"1000 10\n0x1018 8\n", {{0x1000, 0x1020}}},
        {"0x1018 8\r\n1000 10", {{0x1000, 0x1020}}},
        {"1000 10\n1021 4\n", {{0x1000, 0x1010}, {0x1021, 0x1025}}},
        {"1000 10\n1020 4\n", {{0x1000, 0x1024}}},
        {"1000 100\n1010 4\n", {{0x1000, 0x1100}}},
        {"alone\n\n1000\n2000 4 extra words\n", {{0x2000, 0x2004}}},
        {"+FFFFFFFC 8\n", {{0xFFFFFFFC, 0x4}}},
        {"0x0x10 4\n", {{0x10, 0x14}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        auto r = parse_read_ranges(c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(*r, c.ranges) << c.text;
    }
    struct Bad {
        const char* text;
        const char* message;
    };
    // A leading plus is accepted above, but a minus counts as an invalid digit; 100000000 is 2 to
    // the 32nd in hexadecimal, one more than fits.
    const Bad bad[] = {
        {"1z0 4\n", "invalid digit found in string"},
        {"1000 -4\n", "invalid digit found in string"},
        {"100000000 4\n", "number too large to fit in target type"},
    };
    for (const Bad& b : bad) {
        auto r = parse_read_ranges(b.text);
        ASSERT_FALSE(r) << b.text;
        EXPECT_EQ(r.error().long_form(), b.message);
    }
}

TEST(DreamcastCommand, ATraceThatCannotBeReadIsItsFileError) {
    TempDir dir;
    // The test makes neither a pc nor a dc folder, yet the error is the trace's: it is read before
    // the folders are looked at.
    EXPECT_EQ(message_of({"map", "pc", "dc", "--reads", (dir / "none.txt").string()}),
              "reading " + (dir / "none.txt").string() + "\n\nCaused by:\n    " + missing_file_text(dir / "none.txt"));
    testkit::write_file(dir / "bad.txt", testkit::ascii("1z0 4\n"));
    EXPECT_EQ(message_of({"map", "pc", "dc", "--reads", (dir / "bad.txt").string()}),
              "reading " + (dir / "bad.txt").string() + "\n\nCaused by:\n    invalid digit found in string");
    // An option as the last word counts as absent: the command goes on to the folders.
    std::filesystem::create_directories(dir / "pc" / "DATA");
    EXPECT_EQ(message_of({"map", (dir / "pc").string(), "dc", "--reads"}),
              fmt::format("{} has no cg.rom", (dir / "pc" / "DATA").string()));
}

TEST(DreamcastCommand, FunctionStartsComeFromTheFileNames) {
    TempDir dir;
    // The start is the hexadecimal number before the first underscore, or the whole name when it
    // has none. The two 401000 files give one start; a 0x prefix, a name that is no number and a
    // number over 32 bits are passed over without an error. The result is sorted, whatever order
    // the folder lists them in.
    for (const char* name : {"401000_main.c", "401000_other.c", "notes.txt", "0x401000_x", "4010A0", "+4010b0_f.c",
                             "100000000_big.c"})
        testkit::write_file(dir / name, testkit::ascii("x"));
    auto starts = function_starts(dir.path());
    ASSERT_TRUE(starts);
    EXPECT_EQ(*starts, (std::vector<std::uint32_t>{0x401000, 0x4010A0, 0x4010B0}));

    auto missing = function_starts(dir / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().short_form(),
              fmt::format("listing {}: {}", (dir / "none").string(), missing_folder_text(dir / "none")));
}

TEST(DreamcastCommand, NamedFilesAreFoundIgnoringCase) {
    TempDir dir;
    testkit::write_file(dir / "CG1.ROM", testkit::ascii("pages"));
    auto found = read_named_file(dir.path(), "cg1.rom");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, testkit::ascii("pages"));

    auto absent = read_named_file(dir.path(), "tbl.rom");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().short_form(), fmt::format("{} has no tbl.rom", dir.path().string()));

    auto unlisted = read_named_file(dir / "none", "tbl.rom");
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error().short_form(),
              fmt::format("listing {}: {}", (dir / "none").string(), missing_folder_text(dir / "none")));
}

}  // namespace
}  // namespace vantrel::tools
