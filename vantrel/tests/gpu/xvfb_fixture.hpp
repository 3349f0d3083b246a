#pragma once
// A display server of the test's own (Xvfb on a display numbered by the process id), and the
// output of the X tools the window tests ask (xdotool, xprop, xwd) through a shell; the
// command lines are the tests' own.

#include <csignal>
#include <cstdlib>
#include <optional>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vantrel::window::test {

// The output of a command run through the shell; empty on failure.
inline std::string run(const std::string& command) {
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
        if (const char* d = std::getenv("DISPLAY")) previous_ = d;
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
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        // A later test must not meet a display that is gone (vulkaninfo fails on one).
        if (previous_)
            ::setenv("DISPLAY", previous_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    bool ready() const { return run("xdpyinfo >/dev/null 2>&1 && echo up").starts_with("up"); }

    static constexpr const char* kMissing = "Xvfb did not start: install the Debian packages xvfb and x11-utils";

private:
    std::string display_;
    std::optional<std::string> previous_;
    pid_t pid_ = -1;
};

}  // namespace vantrel::window::test
