#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/programs.hpp"

// The tee's copier threads run in a probe program of their own (the tee takes over the
// process's descriptors); this program is also built with ThreadSanitizer, probe included.
namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

std::string file_text(const fs::path& p) {
    const auto bytes = testkit::read_file(p);
    return {bytes.begin(), bytes.end()};
}

std::string letters(char first) {
    std::string out;
    for (int i = 0; i < 40000; ++i) out += static_cast<char>(first + i * 7 % 26);
    return out;
}

TEST(LogTee, BothStreamsReachTheConsoleAndTheFile) {
    TempDir dir;
    const auto log = dir / "tee.log";
    const auto run = testkit::run_program(VANTREL_LOG_PROBE, {"streams", log.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, letters('A'));
#ifdef _WIN32
    // Standard error is back on the console's descriptor, which the C runtime keeps in text mode.
    EXPECT_EQ(run.err, letters('a') + "after the tee\r\n");
#else
    EXPECT_EQ(run.err, letters('a') + "after the tee\n");
#endif
    // The two streams interleave in the file chunk by chunk; each one's bytes, picked out,
    // are the stream whole and in order. What came after the finish is not in it.
    const std::string text = file_text(log);
    std::string upper, lower;
    for (const char ch : text) (ch >= 'a' && ch <= 'z' ? lower : upper) += ch;
    EXPECT_EQ(upper, letters('A'));
    EXPECT_EQ(lower, letters('a'));
}

#ifndef _WIN32
TEST(LogTee, WithoutStandardOutputNeitherStreamIsTeed) {
    TempDir dir;
    const auto log = dir / "tee.log";
    const auto run = testkit::run_program(VANTREL_LOG_PROBE, {"closed-stdout", log.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "teed: no\nstill on standard error\n");
    EXPECT_FALSE(fs::exists(log));
}

// A fatal stop after the tee started: its message reaches the console and the log, whichever
// thread stops the program and however.
TEST(LogTee, AFatalStopLeavesItsMessageInTheLogAndOnTheConsole) {
    struct Case {
        const char* mode;
        const char* how;
        const char* message;
    };
    const Case cases[] = {
        {"stop-main", "abort", "probe: print-and-abort stop"},
        {"stop-worker", "abort", "probe: print-and-abort stop"},
        {"stop-main", "terminate", "probe: uncaught on purpose"},
        {"stop-worker", "terminate", "probe: uncaught on purpose"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto log = dir / "tee.log";
        const auto run = testkit::run_program(VANTREL_LOG_PROBE, {c.mode, log.string(), c.how});
        const std::string where = std::string(c.mode) + " " + c.how;
        EXPECT_EQ(run.status, -1) << where << ": killed by the abort";
        EXPECT_EQ(run.out, "before the stop\n") << where;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << where << ": " << run.err;
        const std::string text = file_text(log);
        EXPECT_NE(text.find("before the stop\n"), std::string::npos) << where << ": " << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << where << ": " << text;
    }
}

// exit() while the tee runs, from any thread: the process ends with its own status, and what
// it wrote is on the console and in the log.
TEST(LogTee, AnExitFromAnotherThreadEndsWithItsStatusAndTheWholeLog) {
    TempDir dir;
    const auto log = dir / "tee.log";
    const auto run = testkit::run_program(VANTREL_LOG_PROBE, {"exit-worker", log.string()});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(run.out, "before the stop\n");
    EXPECT_NE(run.err.find("probe: ended by exit\n"), std::string::npos) << run.err;
    const std::string text = file_text(log);
    EXPECT_NE(text.find("before the stop\n"), std::string::npos) << text;
    EXPECT_NE(text.find("probe: ended by exit\n"), std::string::npos) << text;
}
#endif

}  // namespace
}  // namespace vantrel
