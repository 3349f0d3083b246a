#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantrel/storage/log_file/log_file.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/programs.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

std::chrono::system_clock::time_point at_ms(std::int64_t ms) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

TEST(LogFileName, FromTheInjectedClock) {
    // 2025-01-02 03:04:05.006 UTC
    EXPECT_EQ(log_file_name(epoch_time(at_ms(1735787045006))), "vantrel-20250102-030405-006.log");
}

TEST(LogFileName, CivilDates) {
    struct Case {
        std::uint64_t seconds;
        CivilTime want;
    };
    const Case cases[] = {
        {0, {1970, 1, 1, 0, 0, 0}},
        {1709164800, {2024, 2, 29, 0, 0, 0}},    // a leap day
        {1709251199, {2024, 2, 29, 23, 59, 59}},  // its last second
        {4107542400, {2100, 3, 1, 0, 0, 0}},      // 2100 is no leap year: 28 February before it
        {4107542399, {2100, 2, 28, 23, 59, 59}},
    };
    for (const auto& c : cases) EXPECT_EQ(civil_time(c.seconds), c.want) << c.seconds;
}

TEST(LogFileName, MillisecondsAndTimesBeforeTheEpoch) {
    EXPECT_EQ(epoch_time(at_ms(999)).millis, 999u);
    EXPECT_EQ(epoch_time(at_ms(1999)).seconds, 1u);
    EXPECT_EQ(log_file_name(epoch_time(at_ms(-5000))), "vantrel-19700101-000000-000.log");
    // Nanoseconds are cut, not rounded, to milliseconds.
    const auto t = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'999'999'999));
    EXPECT_EQ(log_file_name(epoch_time(std::chrono::time_point_cast<std::chrono::system_clock::duration>(t))),
              "vantrel-19700101-000001-999.log");
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LogFilePruning, KeepsTheFourNewestAndOtherNames) {
    struct Case {
        int logs;
        int kept;
    };
    for (const Case c : {Case{6, 4}, Case{5, 4}, Case{4, 4}, Case{0, 0}}) {
        TempDir home;
        const fs::path logs = home / "logs";
        fs::create_directories(logs);
        for (int i = 0; i < c.logs; ++i)
            testkit::write_file(logs / fmt::format("vantrel-2020010{}-000000-000.log", i + 1), {});
        for (const char* other : {"vantrel-old.txt", "notes.log", "vantrel-"})
            testkit::write_file(logs / other, {});
        const auto path = open_log_file_in(home.path(), at_ms(1735787045006));
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, logs / "vantrel-20250102-030405-006.log");
        EXPECT_FALSE(fs::exists(*path)) << "the file is made by the tee";
        std::vector<std::string> want = {"notes.log", "vantrel-", "vantrel-old.txt"};
        for (int i = c.logs - c.kept; i < c.logs; ++i)
            want.push_back(fmt::format("vantrel-2020010{}-000000-000.log", i + 1));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names_in(logs), want) << c.logs << " logs before";
    }
}

TEST(LogFilePruning, AFolderThatCannotBeMadeGivesNoLog) {
    TempDir home;
    testkit::write_file(home / "logs", {});  // a file where the folder should be
    EXPECT_FALSE(open_log_file_in(home.path(), at_ms(0)));
}

#ifndef _WIN32
TEST(LogFilePruning, AnUnlistableFolderStillGetsItsLog) {
    TempDir home;
    const fs::path logs = home / "logs";
    fs::create_directories(logs);
    for (int i = 0; i < 6; ++i) testkit::write_file(logs / fmt::format("vantrel-{}.log", i), {});
    // Write and search but no read: the folder cannot be listed (root ignores the bits, so
    // only the created path is checked there).
    fs::permissions(logs, fs::perms::owner_write | fs::perms::owner_exec);
    const auto path = open_log_file_in(home.path(), at_ms(0));
    fs::permissions(logs, fs::perms::owner_all);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "vantrel-19700101-000000-000.log");
}
#endif

#ifndef _WIN32
// The letters the log probe's "streams" writes on one stream.
std::string probe_letters(char first) {
    std::string s;
    for (int i = 0; i < 40000; ++i) s += static_cast<char>(first + i * 7 % 26);
    return s;
}

// A log on a full disk (/dev/full refuses every write with ENOSPC): the program carries on,
// the console still gets every byte, and the failure is said once, naming the log.
TEST(LogTee, AFullDiskIsSaidOnceAndTheProgramCarriesOn) {
    const auto run = testkit::run_program(VANTREL_LOG_PROBE, {"streams", "/dev/full"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, probe_letters('A'));
    const std::string notice =
        "warning: writing the log /dev/full: No space left on device; lines are missing from it from here on\n";
    std::string err = run.err;
    const std::size_t at = err.find(notice);
    ASSERT_NE(at, std::string::npos) << err.substr(0, 200);
    err.erase(at, notice.size());
    EXPECT_EQ(err.find("warning: "), std::string::npos) << "said twice";
    EXPECT_EQ(err, probe_letters('a') + "after the tee\n");
}

// A disk that fills while the program runs (a 64 KiB tmpfs in a namespace of the test's own):
// the log keeps the lines it had, holds whole lines only (the piece of a line that the last page
// took is taken off again), says once on the console that lines are missing, and takes up
// again with a line at the gap once the disk has room.
TEST(LogTee, ADiskThatFillsKeepsTheLinesBeforeAndGoesOnOnceThereIsRoom) {
    TempDir work;
    fs::create_directories(work / "disk");
    const fs::path log = work / "disk" / "vantrel.log";
    const std::string script = fmt::format(
        "mount -t tmpfs -o size=64k tmpfs '{0}' || exit 99\n'{1}' fill '{2}' '{0}/filler' 2>&1\n"
        "echo \"status $?\"\ncp '{2}' '{3}'\n",
        (work / "disk").string(), VANTREL_LOG_PROBE, log.string(), (work / "kept.log").string());
    testkit::write_file(work / "fill.sh", testkit::ascii(script));
    int status = -1;
    const std::string said = testkit::run_command(
        "unshare --user --map-root-user --mount sh '" + (work / "fill.sh").string() + "'", &status);
    ASSERT_EQ(status, 0) << "unshare could not mount a tmpfs: " << said;
    ASSERT_NE(said.find("status 0\n"), std::string::npos) << said.substr(said.size() - std::min<std::size_t>(said.size(), 300));
    const std::string notice =
        "warning: writing the log " + log.string() + ": No space left on device; lines are missing from it from here on\n";
    const std::size_t at = said.find(notice);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(said.find("warning: writing the log", at + 1), std::string::npos) << "said twice";
    const std::size_t last_at = said.find("the last line: ");
    ASSERT_NE(last_at, std::string::npos);
    const int last = std::stoi(said.substr(last_at + 15));

    // Whole numbered lines in order: every one up to the fill at least, then the gap, then some
    // of the ones written while the disk was full and every one after the filler went. A line
    // short enough for what the last page has left after the torn piece went is written, and
    // the next one fails again: a second gap, each marked (the tee reads what the pipe holds, so
    // how the lines come in pieces follows the machine's load).
    std::istringstream kept(testkit::read_text(work / "kept.log"));
    std::vector<int> numbers;
    int gaps = 0, gap_at = -1;
    for (std::string line; std::getline(kept, line);) {
        if (line == "warning: lines are missing from the log here: it could not be written") {
            if (gaps++ == 0) gap_at = static_cast<int>(numbers.size());
            continue;
        }
        int n = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "line %d", &n), 1) << line;
        ASSERT_EQ(line, fmt::format("line {} of the log", n));
        ASSERT_TRUE(numbers.empty() || n > numbers.back()) << line;
        numbers.push_back(n);
    }
    EXPECT_EQ(testkit::read_text(work / "kept.log").back(), '\n');
    ASSERT_GE(gaps, 1);
    ASSERT_GE(gap_at, 20);
    for (int i = 0; i < gap_at; ++i) EXPECT_EQ(numbers[static_cast<std::size_t>(i)], i + 1);
    ASSERT_LT(static_cast<std::size_t>(gap_at), numbers.size());
    EXPECT_GT(numbers[static_cast<std::size_t>(gap_at)], gap_at + 1) << "no line went missing";
    ASSERT_GE(numbers.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(numbers[numbers.size() - 1 - static_cast<std::size_t>(i)], last - i);
}
#endif

}  // namespace
}  // namespace vantrel
