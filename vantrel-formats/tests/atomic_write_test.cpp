/*
 * Checks that write_atomically either puts whole new content at a path or leaves what was there,
 * and that the temporary files it goes through are cleaned up. A typical test works in its own
 * TempDir, writes through the call, then compares both the target's bytes and the full list of
 * names in the folder, so a leftover temporary shows as an extra name. Failures are provoked by
 * arranging the folder beforehand or by arming fail_nth_write_for_tests, whose state outlives the
 * call that sets it, so a test must use it up or set it back to 0. The last tests fork real
 * processes and are built only where that exists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/base/atomic_write.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/testkit/bytes.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testkit::ascii;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

// Lists one level only, folders included, and as a set, because directory_iterator promises no
// order.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(path_text(e.path().filename()));
    return names;
}

TEST(WriteAtomically, CreatesTheFolderAndReplacesTheTarget) {
    TempDir dir;
    const fs::path target = dir / "home" / "deeper" / "eeprom.dat";
    ASSERT_TRUE(write_atomically(target, ascii("first")));
    EXPECT_EQ(read_file(target), ascii("first"));
    ASSERT_TRUE(write_atomically(target, ascii("2nd")));
    EXPECT_EQ(read_file(target), ascii("2nd"));
    ASSERT_TRUE(write_atomically(target, {}));
    EXPECT_EQ(fs::file_size(target), 0u);
    // Comparing the whole listing, not just the target, proves that none of the three writes left
    // a temporary behind.
    EXPECT_EQ(names_in(dir / "home" / "deeper"), std::set<std::string>{"eeprom.dat"});
}

TEST(WriteAtomically, FailuresNameTheirPathAndLeaveTheTargetAndNoTemporary) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> arrange;
        std::string target;     // under the folder
        std::string failed_at;  // a pattern of the outermost message's path, under the folder
        std::string cause;      // the start of the system's text
    };
    const Case cases[] = {
        // The rename is the step that fails when the target is a folder with something in it.
        {"rename",
         [](const fs::path& d) {
             fs::create_directories(d / "eeprom.dat");
             write_file(d / "eeprom.dat" / "kept", ascii("old"));
         },
         "eeprom.dat", "eeprom\\.dat", ""},
        // A full disk while the temporary file is written.
        {"full disk",
         [](const fs::path& d) {
             write_file(d / "eeprom.dat", ascii("old"));
             // Armed after the old file is in place, so the failure is meant for the write under
             // test and not for the set-up.
             fail_nth_write_for_tests(1);
         },
         "eeprom.dat", "eeprom\\.dat\\.[0-9]+\\.[0-9]+\\.tmp", "No space left on device"},
        {"folder", [](const fs::path& d) { write_file(d / "home", ascii("a file")); }, "home/eeprom.dat", "home", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.arrange(dir.path());
        // Taken after arrange, so the comparison further down allows the arranged files and
        // nothing new.
        const std::set<std::string> before = names_in(dir.path());
        const fs::path target = dir.path() / fs::path(c.target);
        auto written = write_atomically(target, ascii("new"));
        // Disarms the seam before the first assertion that can leave the test, so an unused
        // failure cannot strike a later case.
        fail_nth_write_for_tests(0);
        ASSERT_FALSE(written);
        // Appending an empty component gives the path a trailing separator, so cutting off the
        // prefix leaves a path relative to the folder.
        const std::string prefix = path_text(dir.path() / "");
        const std::string message = written.error().message();
        ASSERT_TRUE(message.starts_with(prefix)) << message;
        // regex_match has to cover the whole remainder, so the outermost message must be the path
        // alone, with the system's text kept in the cause.
        EXPECT_TRUE(std::regex_match(message.substr(prefix.size()), std::regex(c.failed_at))) << message;
        ASSERT_EQ(written.error().cause_count(), 1u);
        EXPECT_TRUE(std::string(written.error().messages()[1]).starts_with(c.cause)) << written.error().short_form();
        EXPECT_EQ(names_in(dir.path()), before);
        // The rename case leaves a folder here and the full disk case a regular file. In the
        // folder case "home" is itself a file, so the target does not exist and neither branch
        // applies; the listing above covers it.
        if (fs::is_directory(target)) {
            EXPECT_EQ(read_file(target / "kept"), ascii("old"));
        } else if (fs::exists(target)) {
            EXPECT_EQ(read_file(target), ascii("old"));
        }
    }
}

// The count starts when the seam is armed and the failure happens once: of the writes of "0" to
// "4", the third, "2", fails, and the two after it succeed without re-arming. The seam also
// reaches write_file_synced, which must leave no partial file when it fails.
TEST(WriteAtomically, TheSeamFailsOnlyTheNthWrite) {
    TempDir dir;
    fail_nth_write_for_tests(3);
    std::vector<bool> ok;
    for (int i = 0; i < 5; ++i) ok.push_back(write_atomically(dir / "f", ascii(std::to_string(i))).has_value());
    EXPECT_EQ(ok, (std::vector<bool>{true, true, false, true, true}));
    EXPECT_EQ(read_file(dir / "f"), ascii("4"));
    fail_nth_write_for_tests(1);
    auto synced = write_file_synced(dir / "g", ascii("x"));
    ASSERT_FALSE(synced);
    EXPECT_TRUE(is_disk_full(synced.error()));
    EXPECT_FALSE(fs::exists(dir / "g"));
}

TEST(WriteAtomically, TemporaryNamesAreTheTargetsWithProcessAndSerial) {
    EXPECT_EQ(temporary_path(fs::path("a") / "eeprom.dat", 412, 7), fs::path("a") / "eeprom.dat.412.7.tmp");
    struct Case {
        const char* name;
        bool ours;
        std::uint64_t process, serial;
    };
    // "eeprom.dat.tmp" may be anybody's file (earlier versions wrote it too, but so may a user).
    const Case cases[] = {
        {"eeprom.dat.412.7.tmp", true, 412, 7}, {"eeprom.dat.tmp", false, 0, 0},
        {"eeprom.dat.412.tmp", false, 0, 0},    {"eeprom.dat.x.7.tmp", false, 0, 0},
        {"eeprom.dat.412.7", false, 0, 0},      {"eeprom.dat.412.7.tmp.tmp", false, 0, 0},
        {"eeprom.dat", false, 0, 0},            {"eeprom.dat..tmp", false, 0, 0},
        {"REPLAY.DAT.412.7.tmp", false, 0, 0},  {"xeeprom.dat.412.7.tmp", false, 0, 0},
        {"eeprom.dat.-1.7.tmp", false, 0, 0},   {"eeprom.dat.412.7x.tmp", false, 0, 0},
        {"eeprom.dat.1.2.3.tmp", false, 0, 0},  {"eeprom.datx412.7.tmp", false, 0, 0},
    };
    for (const Case& c : cases) {
        // 99 is a filler that differs from the expected 412 and 7, so a match that forgets to set
        // its outputs is caught.
        std::uint64_t process = 99, serial = 99;
        // The target has a folder in front while the candidate is a bare file name, so only the
        // target's last component may take part in the match.
        EXPECT_EQ(is_temporary_of("home/eeprom.dat", c.name, &process, &serial), c.ours) << c.name;
        if (c.ours) {
            EXPECT_EQ(process, c.process) << c.name;
            EXPECT_EQ(serial, c.serial) << c.name;
        }
    }
}

TEST(WriteAtomically, ThreadsWritingOneTargetAllSucceedAndLeaveOneWholeContent) {
    TempDir dir;
    const fs::path target = dir / "config.toml";
    constexpr int kThreads = 6, kWrites = 40;
    // The threads only count their failures; the check waits until all are joined, when nothing is
    // writing any more.
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            // Each thread's content has its own length and its own letter, so the final file tells
            // who wrote it: 4098 bytes must be all 'c', from thread 2. A mix of two writers would
            // break either the length or the letter.
            const std::vector<std::uint8_t> bytes(4096 + t, static_cast<std::uint8_t>('a' + t));
            for (int i = 0; i < kWrites; ++i)
                if (!write_atomically(target, bytes)) failures.fetch_add(1);
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(failures.load(), 0);
    const auto content = read_file(target);
    ASSERT_GE(content.size(), 4096u);
    const std::size_t t = content.size() - 4096;
    ASSERT_LT(t, std::size_t{kThreads});
    EXPECT_TRUE(std::all_of(content.begin(), content.end(), [&](std::uint8_t b) { return b == 'a' + t; }));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.toml"});
}

#ifndef _WIN32
std::uint64_t own_pid() { return static_cast<std::uint64_t>(::getpid()); }

// A child that has ended, reaped: its process id names no process (until the system hands it
// out again, which a test run never sees).
std::uint64_t ended_process() {
    // The child leaves through _exit, which skips exit handlers and does not flush stdio buffers
    // copied from the parent. Waiting for it matters as well: an ended child that is not yet
    // reaped still occupies its process id.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return static_cast<std::uint64_t>(pid);
}

TEST(WriteAtomically, TwoProcessesWritingOneTargetBothSucceed) {
    TempDir dir;
    const fs::path target = dir / "eeprom.dat";
    constexpr int kWrites = 150;
    // Returns a count instead of asserting, because the child has no way to report a test failure
    // except through its exit status.
    const auto writes = [&](char fill) {
        const std::vector<std::uint8_t> bytes(858, static_cast<std::uint8_t>(fill));
        int failed = 0;
        for (int i = 0; i < kWrites; ++i) failed += write_atomically(target, bytes) ? 0 : 1;
        return failed;
    };
    const pid_t child = ::fork();
    // _exit also keeps the child from running this scope's destructors, that of `dir` among them,
    // while the parent is still writing there.
    if (child == 0) ::_exit(writes('c') == 0 ? 0 : 1);
    const int failed = writes('p');
    int status = -1;
    // The child must have ended before the file and the folder are looked at, or its writes could
    // still change them.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto content = read_file(target);
    ASSERT_EQ(content.size(), 858u);
    EXPECT_TRUE(std::all_of(content.begin(), content.end(), [&](std::uint8_t b) { return b == content[0]; }));
    EXPECT_TRUE(content[0] == 'c' || content[0] == 'p');
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"eeprom.dat"});
}

// Gone at the next write: the temporaries of ended processes, and those of this process's id
// that no write of this process holds (an earlier process of the same id, as in a container
// where the game has the same id every run). Left: the temporaries of running processes and of
// this process's writes in flight, folders, and every name of another form, a user's own
// "eeprom.dat.tmp" among them.
TEST(WriteAtomically, StrayTemporariesOfEndedProcessesGoAtTheNextWriteAndNothingElse) {
    TempDir dir;
    const std::uint64_t ended = ended_process();
    const std::string dead = std::to_string(ended);
    const std::string me = std::to_string(own_pid());
    const std::string parent = std::to_string(::getppid());
    // Asks for a name as a write in flight would, so it carries this process's id yet must
    // survive, unlike serial 999999 below, which nothing here has asked for.
    const std::string streaming = path_text(next_temporary_path(dir / "eeprom.dat").filename());
    for (const std::string& name :
         {"eeprom.dat." + dead + ".1.tmp", std::string("eeprom.dat.tmp"), "eeprom.dat." + me + ".999999.tmp",
          streaming, "eeprom.dat." + parent + ".1.tmp", std::string("eeprom.dat.x.tmp"),
          std::string("eeprom.dat.12.tmp"), "REPLAY.DAT." + dead + ".1.tmp", std::string("notes.txt")})
        write_file(dir / name, ascii("left"));
    // Its name fits a dead process's temporary exactly, but it is a folder with something in it,
    // and so has to stay.
    fs::create_directories(dir / ("eeprom.dat." + dead + ".2.tmp") / "inside");
    ASSERT_TRUE(write_atomically(dir / "eeprom.dat", ascii("new")));
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"eeprom.dat", "eeprom.dat.tmp", streaming, "eeprom.dat." + parent + ".1.tmp",
                                     "eeprom.dat.x.tmp", "eeprom.dat.12.tmp", "REPLAY.DAT." + dead + ".1.tmp",
                                     "notes.txt", "eeprom.dat." + dead + ".2.tmp"}));
    // The same clean-up on its own, and for a whole folder, as the game's start runs them.
    EXPECT_EQ(remove_stray_temporaries(dir / "REPLAY.DAT"), 1u);
    EXPECT_FALSE(fs::exists(dir / ("REPLAY.DAT." + dead + ".1.tmp")));
    write_file(dir / ("config.toml." + dead + ".4.tmp"), ascii("left"));
    write_file(dir / ("notes." + me + ".999999.tmp"), ascii("left"));
    // The folder-wide clean-up needs no target to exist: it counts the two files just written, one
    // for the dead process and one for an unheld serial of this one. The matching folder is
    // neither removed nor counted.
    EXPECT_EQ(remove_stray_temporaries_in(dir.path()), 2u);
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"eeprom.dat", "eeprom.dat.tmp", streaming, "eeprom.dat." + parent + ".1.tmp",
                                     "eeprom.dat.x.tmp", "eeprom.dat.12.tmp", "notes.txt",
                                     "eeprom.dat." + dead + ".2.tmp"}));
}
#endif

}  // namespace
}  // namespace vantrel
