#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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
#endif

}  // namespace
}  // namespace vantrel
