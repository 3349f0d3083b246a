#pragma once
// A private X server for the windowed tests: Xvfb on a display of its own (800×600, 24 bits),
// DISPLAY pointed at it while it lives and given back afterwards, so that later tests of the
// program see no display that is gone. The tests that need it fail, naming the packages, when
// it does not come up.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The output of a command run through the shell (the tests' own command lines, no outside
// input); empty on failure.
inline std::string command_output(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class Xvfb {
public:
    Xvfb() {
        if (const char* before = std::getenv("DISPLAY")) before_ = before;
        display_ = ":" + std::to_string(90 + ::getpid() % 400);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("Xvfb", "Xvfb", display_.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setenv("DISPLAY", display_.c_str(), 1);
        for (int i = 0; i < 100 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (before_) ::setenv("DISPLAY", before_->c_str(), 1);
        else ::unsetenv("DISPLAY");
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool ready() const { return command_output("xdpyinfo >/dev/null 2>&1 && echo up").starts_with("up"); }

    static constexpr const char* kMissing = "Xvfb did not start: install the Debian packages xvfb and x11-utils";

private:
    std::optional<std::string> before_;
    std::string display_;
    pid_t pid_ = -1;
};
