// The trace starts once per process, so every case runs in a fresh process of its own (a
// death-test child re-executed from the start, not forked): it sets the environment, drives
// the perf calls with a hand-set clock and checks the file, then exits 0 or names what
// differed on standard error and exits 1.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <tlhelp32.h>
#endif

#include "vantrel/base/files.hpp"
#include "vantrel/perf/frame_trace.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"

namespace vantrel::perf {
namespace {

// Global because fake_clock is a plain function that can carry no state, and atomic so that a
// thread other than the one setting it may read the time.
std::atomic<std::int64_t> fake_ms{0};
Instant fake_clock() { return std::chrono::milliseconds(fake_ms.load()); }
void at_ms(std::int64_t ms) { fake_ms.store(ms); }

// Opened as binary, so that a carriage return before the line end would stay in the line and fail
// a comparison. A file that cannot be opened gives an empty list.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// An empty field between two tabs is kept, but one after a final tab is not: getline has nothing
// left to read there.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
    return out;
}

// The tab depends on whether anything has been written yet, so the first field must not be empty.
std::string joined(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& f : fields) out += (out.empty() ? "" : "\t") + f;
    return out;
}

#ifdef _WIN32
// The threads of this process from a Toolhelp snapshot; `fn` gets each one's handle.
template <class Fn>
void for_each_own_thread(Fn fn) {
    // A thread snapshot covers the whole system whatever process id is passed, hence the owner
    // check in the loop.
    const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    // Thread32First fails unless the structure's size has been filled in.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        // Called even when the thread could not be opened: counting needs no handle, and a
        // callback that does use it has to test for null.
        fn(thread);
        if (thread != nullptr) CloseHandle(thread);
    }
    CloseHandle(snap);
}

std::size_t thread_count() {
    std::size_t n = 0;
    for_each_own_thread([&](HANDLE) { ++n; });
    return n;
}

bool has_thread_named(const std::string& name) {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time because older Windows versions lack the function; there the answer is
    // false.
    const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
    if (found == nullptr) return false;
    const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void (*)()>(found));
    // Widens byte by byte, which is right for ASCII names only.
    const std::wstring wanted(name.begin(), name.end());
    bool seen = false;
    for_each_own_thread([&](HANDLE thread) {
        PWSTR text = nullptr;
        if (thread == nullptr || FAILED(get(thread, &text))) return;
        if (wanted == text) seen = true;
        // The system allocates the text and the caller must free it, so this comes after the
        // comparison.
        LocalFree(text);
    });
    return seen;
}
#else
std::size_t thread_count() {
    std::size_t n = 0;
    // Linux keeps one directory here for each thread of the process.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

bool has_thread_named(const std::string& name) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string n;
        // The kernel cuts thread names to 15 characters, so a longer name would not be found;
        // getline drops the newline that ends the file.
        std::getline(comm, n);
        if (n == name) return true;
    }
    return false;
}
#endif

// Runs `scenario` in the child; what it returns is the list of differences.
void in_own_process(const std::function<std::string()>& scenario) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit runs no exit handlers and need not flush streams, hence the flush by hand. By then the
    // scenario has returned and its locals are destroyed. The exit code decides the test, and the
    // text on standard error tells a reader why.
    EXPECT_EXIT(
        {
            const std::string problems = scenario();
            std::fputs(problems.c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(problems.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Collects instead of stopping, so one run of the child reports all the differences it meets. They
// travel as text because a GoogleTest failure recorded in the child would not reach the parent.
void check(std::string& problems, bool ok, const std::string& what) {
    if (!ok) problems += what + "\n";
}

void check_eq(std::string& problems, const std::string& got, const std::string& want) {
    if (got != want) problems += "got  \"" + got + "\"\nwant \"" + want + "\"\n";
}

// Starts the trace into a file of a fresh folder, on the calling thread, at clock time 0.
struct Started {
    // Must stay declared before file, whose initialiser uses it.
    testkit::TempDir dir;
    std::filesystem::path file = dir / "frames.tsv";
    Started() {
        set_clock(fake_clock);
        at_ms(0);
        // Has to come before init: the trace starts once in a process, so a path set later would
        // not be used.
        testkit::set_env("VANTREL_FRAME_TRACE", file.string());
        init();
    }
};

// Tick is open from 0 to 9 ms and Render from 2 to 5 inside it, so Render gets 3 and Tick the
// remaining 9 − 3 = 6.
TEST(FrameTrace, WritesTheHeaderAndTimesNestedPhasesExclusively) {
    in_own_process([] {
        std::string problems;
        Started t;
        check(problems, has_thread_named("frame-trace"), "no thread named frame-trace");
        at_ms(0);
        const bool tick = begin(Phase::Tick);
        at_ms(2);
        const bool render = begin(Phase::Render);
        at_ms(5);
        end(render);
        at_ms(9);
        end(tick);
        count(Counter::Ticks, 2);
        count(Counter::Composes, 1);
        // One byte short of a KiB, so the row must show 0; the 2048 counted for the second frame
        // shows 2.
        count(Counter::Upload2dKb, 1023);
        count(Counter::FullComposes, 1);
        at_ms(10);
        end_frame("title", 640, 480);
        // Counters and sums start again from zero; KiB drop their remainder; the second row's
        // interval is the time since the first row.
        count(Counter::Upload2dKb, 2048);
        end(true);  // no open phase: nothing changes
        at_ms(1250);
        end_frame("stage 3", 1280, 960);
        // The rows are read back from the file, so they have to be written out first.
        flush();
        const auto lines = lines_of(t.file);
        check(problems, lines.size() == 3, "expected a header and two rows, got " + std::to_string(lines.size()));
        // The checks below index three lines, so the scenario ends here when there are fewer.
        if (lines.size() != 3) return problems;
        check_eq(problems, lines[0],
                 "frame\tt_ms\tinterval_ms\ttick\tcompose\tupload2d\tbuild3d\tupload3d\trender\tacquire\t"
                 "present\tmovie\tticks\tcomposes\tupload2d_kb\tfull_composes\tscreen\tcanvas");
        // Three columns for frame and time, nine phases, four counters, then screen and canvas.
        check(problems, fields_of(lines[0]).size() == 18, "the header has 18 columns");
        check_eq(problems, lines[1],
                 joined({"0", "10.000", "0.000", "6.000", "0.000", "0.000", "0.000", "0.000", "3.000",
                         "0.000", "0.000", "0.000", "2", "1", "0", "1", "title", "640x480"}));
        check_eq(problems, lines[2],
                 joined({"1", "1250.000", "1240.000", "0.000", "0.000", "0.000", "0.000", "0.000", "0.000",
                         "0.000", "0.000", "0.000", "0", "0", "2", "0", "stage 3", "1280x960"}));
        return problems;
    });
}

TEST(FrameTrace, APhaseOpenAtTheEndOfAFrameCountsInTheRowWhereItEnds) {
    in_own_process([] {
        std::string problems;
        Started t;
        at_ms(1);
        // Compose runs from 1 to 7 ms and the first frame ends at 4. The time is not split: field
        // 4, the compose column, is 0 in the first row and holds all 6 ms in the second.
        const bool compose = begin(Phase::Compose);
        at_ms(4);
        end_frame("a", 1, 1);
        at_ms(7);
        end(compose);
        at_ms(8);
        end_frame("b", 1, 1);
        flush();
        const auto lines = lines_of(t.file);
        if (lines.size() != 3) return std::string("expected two rows");
        check_eq(problems, fields_of(lines[1])[4], "0.000");
        check_eq(problems, fields_of(lines[2])[4], "6.000");
        return problems;
    });
}

TEST(FrameTrace, OnlyTheFirstCallingThreadRecords) {
    in_own_process([] {
        std::string problems;
        Started t;
        // The main thread has already called init and so holds the record. What this thread counts
        // and the frame it ends must leave no mark on the file.
        std::thread other([&] {
            const bool began = begin(Phase::Movie);  // tracing is on, but this thread has no record
            count(Counter::Ticks, 5);
            end(began);
            end_frame("other", 1, 1);
            flush();
            check(problems, began, "begin is true on every thread while tracing is on");
            check(problems, !thread_record().has_value(), "a second thread got a record");
        });
        // Joined before the main thread goes on, which is why both can append to problems without
        // a lock.
        other.join();
        at_ms(3);
        end_frame("main", 2, 2);
        flush();
        const auto lines = lines_of(t.file);
        check(problems, lines.size() == 2, "expected exactly the main thread's row");
        if (lines.size() == 2) {
            const auto f = fields_of(lines[1]);
            // Field 16 is the screen and field 12 the ticks, where the other thread's 5 must not
            // appear.
            check_eq(problems, f[16], "main");
            check_eq(problems, f[12], "0");
        }
        return problems;
    });
}

TEST(FrameTrace, UnsetOrEmptyMeansNoFileNoThreadAndNoTiming) {
    // The cast gives both list elements one type; a bare nullptr beside a string literal would not
    // deduce.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        in_own_process([value] {
            std::string problems;
            if (value) testkit::set_env("VANTREL_FRAME_TRACE", value);
            else testkit::unset_env("VANTREL_FRAME_TRACE");
            // Taken before init, so that a thread started by it would show as a difference.
            const std::size_t before = thread_count();
            init();
            check(problems, !begin(Phase::Tick), "begin returned true with the trace off");
            end_frame("x", 1, 1);
            flush();
            check(problems, thread_count() == before, "a thread was started");
            check(problems, !thread_record().has_value(), "a record was installed");
            return problems;
        });
    }
}

TEST(FrameTrace, WritesToAFileNamedOutsideAscii) {
    // On Windows the variable is read as UTF-16 and the file opened by its wide name.
    in_own_process([] {
        std::string problems;
        set_clock(fake_clock);
        testkit::TempDir dir;
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // c and e after \xA4 would be read as part of it.
        const auto file = dir / "tr\xC3\xA4" "ce \xE6\x97\xA5\xE6\x9C\xAC.tsv";
        testkit::set_env("VANTREL_FRAME_TRACE", path_text(file));
        init();
        end_frame("title", 640, 480);
        flush();
        const auto lines = lines_of(file);
        check(problems, lines.size() == 2, "expected a header and a row, got " + std::to_string(lines.size()));
        return problems;
    });
}

TEST(FrameTrace, UnwritablePathPrintsOneLineAndLeavesTracingOff) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifdef _WIN32
    // The C runtime's text: Windows has no "not a directory" for a file used as a folder.
    const char* message = "^frame trace /dev/null/frames\\.tsv: No such file or directory\n$";
#else
    const char* message = "^frame trace /dev/null/frames\\.tsv: Not a directory\n$";
#endif
    // Nothing calls init here, so it is begin that has to start the trace, print the message and
    // return false. The path cannot be opened because /dev/null is not a folder.
    EXPECT_EXIT(
        {
            testkit::set_env("VANTREL_FRAME_TRACE", "/dev/null/frames.tsv");
            const bool on = begin(Phase::Tick);
            std::_Exit(on ? 1 : 0);
        },
        testing::ExitedWithCode(0), message);
}

TEST(FrameTrace, StartingSaysWhereTheTraceGoes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifdef _WIN32
    // GoogleTest's own regular expressions on Windows know no bracket lists; '.' stops at a
    // line end all the same.
    const char* message = "^frame trace: \\w:\\\\.*\\\\t\\.tsv\n$";
#else
    const char* message = "^frame trace: /[^\n]*/t\\.tsv\n$";
#endif
    // Uses EXPECT_EXIT directly, since the text on standard error is what is tested and
    // in_own_process judges by the exit code.
    EXPECT_EXIT(
        {
            testkit::TempDir dir;
            testkit::set_env("VANTREL_FRAME_TRACE", (dir / "t.tsv").string());
            init();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), message);
}

}  // namespace
}  // namespace vantrel::perf
