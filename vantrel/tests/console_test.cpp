// Where the game program's output goes and how a fatal error reaches the user: the decisions
// over a recording system, and real children started with and without a standard error.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "vantrel/app/main/fatal_error.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::entry {
namespace {

TEST(ConsoleOrLog, DecisionsOverTheSystem) {
    struct Case {
        const char* what;
        bool usable, console, attaches, has_log, redirects;
        std::optional<std::string> log;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"given standard error: untouched even with --console", true, true, true, true, true, std::nullopt, {}},
        {"--console attaches", false, true, true, true, true, std::nullopt, {"attach"}},
        {"--console that cannot attach falls back to the log", false, true, false, true, true, "v.log",
         {"attach", "log", "redirect v.log"}},
        {"no standard error: the log", false, false, true, true, true, "v.log", {"log", "redirect v.log"}},
        {"no log name: streams as they were", false, false, true, false, true, std::nullopt, {"log"}},
        {"unopenable log: streams as they were", false, false, true, true, false, std::nullopt,
         {"log", "redirect v.log"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        ConsoleOs os;
        os.stderr_usable = [&] { return c.usable; };
        os.attach_console = [&] { calls.emplace_back("attach"); return c.attaches; };
        os.log_path = [&]() -> std::optional<std::filesystem::path> {
            calls.emplace_back("log");
            if (!c.has_log) return std::nullopt;
            return std::filesystem::path("v.log");
        };
        os.redirect_to = [&](const std::filesystem::path& p) { calls.push_back("redirect " + p.string()); return c.redirects; };
        os.migration_note = [] { return std::nullopt; };
        const auto log = setup_console_or_log(c.console, os);
        EXPECT_EQ(log ? std::optional(log->string()) : std::nullopt, c.log) << c.what;
        EXPECT_EQ(calls, c.calls) << c.what;
    }
    EXPECT_EQ(fatal_box_text(Error("b").context("a"), "/h/logs/v.log"), "a: b\n\nLog: /h/logs/v.log");
}

// Runs the probe with standard error closed or sent to `err_file`, no display and the home
// folder `home`; gives the exit status.
int run_probe(const std::filesystem::path& home, const std::optional<std::filesystem::path>& err_file,
              bool console) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (err_file) {
            const int fd = ::open(err_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 2);
            ::close(fd);
        } else {
            ::close(2);
        }
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("VANTREL_HOME", home.c_str(), 1);
        const char* probe = VANTREL_CONSOLE_PROBE;
        if (console) ::execl(probe, probe, "--console", static_cast<char*>(nullptr));
        else ::execl(probe, probe, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_all(const std::filesystem::path& p) {
    std::stringstream s;
    s << std::ifstream(p).rdbuf();
    return s.str();
}

TEST(ConsoleOrLog, ChildWithoutStandardErrorWritesTheLogAndExitsWithTheCode) {
    // A folder of this run's own: two runs of the tests at once must not read each other's logs.
    const testkit::TempDir dir;
    const auto home = dir.path();
    EXPECT_EQ(run_probe(home, std::nullopt, false), 3);
    std::vector<std::filesystem::path> logs;
    for (const auto& e : std::filesystem::directory_iterator(home / "logs")) logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(read_all(logs[0]), "probe: started\nError: probing\n\nCaused by:\n    the probe's cause\n");

    // Given a standard error, even with --console, the streams stay and no log is made.
    std::filesystem::remove_all(home / "logs");
    const auto err = home / "stderr.txt";
    EXPECT_EQ(run_probe(home, err, true), 0);
    EXPECT_EQ(read_all(err), "probe: started\nprobe: no log\n");
    EXPECT_FALSE(std::filesystem::exists(home / "logs"));
}

}  // namespace
}  // namespace vantrel::entry
