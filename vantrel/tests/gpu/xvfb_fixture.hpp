#pragma once
// What the window tests share: an Xvfb display for the length of a test (its screen also kept
// as an xwd file when asked), the output of the X tools they run, a program run beside the
// test, and the pixels of an xwd picture (a window's dump or Xvfb's screen file).

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace vantrel::test {

// The output of a command run through the shell (the tests' own command lines, no outside
// input); empty on failure.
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

// The first line of a command's output.
inline std::string run_line(const std::string& command) {
    std::string out = run(command);
    if (const auto nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
    return out;
}

class Xvfb {
public:
    // `fbdir`: the folder where Xvfb keeps its screen as the xwd file Xvfb_screen0; `screen`:
    // its size and depth.
    explicit Xvfb(std::optional<std::filesystem::path> fbdir = std::nullopt, std::string screen = "800x600x24")
        : fbdir_(std::move(fbdir)) {
        using namespace std::chrono_literals;
        if (const char* before = std::getenv("DISPLAY")) display_before_ = before;
        display_ = ":" + std::to_string(90 + ::getpid() % 400);
        const std::string dir = fbdir_ ? fbdir_->string() : std::string();
        pid_ = ::fork();
        if (pid_ == 0) {
            // -noreset: an X server resets when its last client goes, and refuses new clients while
            // it does; the readiness probe's own connection, or a test's earlier window, would
            // otherwise leave the next window a moment in which it finds no display.
            if (fbdir_)
                ::execlp("Xvfb", "Xvfb", display_.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                         "-noreset", "-fbdir", dir.c_str(), static_cast<char*>(nullptr));
            else
                ::execlp("Xvfb", "Xvfb", display_.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                         "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setenv("DISPLAY", display_.c_str(), 1);
        // A virtual display has no vertical blanks: the software device would present as fast
        // as it draws. The games on it run at sixty frames a second, as on a display (a test's
        // own cap is kept), which halves the processor time of the window cases and changes
        // nothing they check.
        if (std::getenv("VANTREL_FRAME_CAP_HZ") == nullptr) {
            ::setenv("VANTREL_FRAME_CAP_HZ", "60", 1);
            cap_set_ = true;
        }
        for (int i = 0; i < 100 && !ready(); ++i) std::this_thread::sleep_for(50ms);
    }
    // The display goes, and DISPLAY is what it was (the later tools must not look for it).
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (display_before_) ::setenv("DISPLAY", display_before_->c_str(), 1);
        else ::unsetenv("DISPLAY");
        if (cap_set_) ::unsetenv("VANTREL_FRAME_CAP_HZ");
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ready() const { return run("xdpyinfo >/dev/null 2>&1 && echo up").starts_with("up"); }
    static constexpr const char* kMissing = "Xvfb did not start: install the Debian packages xvfb and x11-utils";
    // The screen as Xvfb keeps it, when started with a folder.
    std::string screen_file() const {
        if (!fbdir_) return {};
        std::ifstream in(*fbdir_ / "Xvfb_screen0", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::optional<std::filesystem::path> fbdir_;
    std::optional<std::string> display_before_;
    bool cap_set_ = false;  // the cap is this display's
    std::string display_;
    pid_t pid_ = -1;
};

// A program started beside the test with its standard error in a file and a few environment
// variables of its own; waited for with a bound, and killed when it outlives the bound or the
// test.
class Child {
public:
    Child(const std::filesystem::path& program, const std::vector<std::string>& args,
          const std::filesystem::path& log, const std::vector<std::pair<std::string, std::string>>& env = {}) {
        // Everything the child needs is made here: after fork only async-signal-safe calls.
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> vars;
        for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view var(*e);
            bool replaced = false;
            for (const auto& [name, value] : env) replaced = replaced || var.starts_with(name + "=");
            if (!replaced) vars.emplace_back(var);
        }
        std::vector<char*> argv, envp;
        for (std::string& w : words) argv.push_back(w.data());
        for (std::string& v : vars) envp.push_back(v.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const std::string log_path = log.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) ::dup2(fd, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Child() { kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() {
        if (pid_ <= 0) return false;
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }
    // The status waitpid gave once the program ended within `bound`; none when it was still
    // running then (it is killed).
    std::optional<int> wait(std::chrono::milliseconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (running()) {
            kill();
            return std::nullopt;
        }
        return status_;
    }

    // Sends a signal to the running program.
    void signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }

private:
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int status_ = -1;
};

// A 32-bit-per-pixel xwd picture: its header (big-endian), colour map, then the rows.
class XwdPicture {
public:
    static std::optional<XwdPicture> read(std::string bytes) {
        XwdPicture p;
        p.bytes_ = std::move(bytes);
        if (p.bytes_.size() < 100) return std::nullopt;
        const std::uint32_t header = p.u32(0), ncolors = p.u32(19);
        p.byte_order_ = p.u32(7);
        p.width_ = p.u32(4);
        p.height_ = p.u32(5);
        p.line_ = p.u32(12);
        p.masks_ = {p.u32(14), p.u32(15), p.u32(16)};
        if (p.u32(11) != 32) return std::nullopt;
        p.start_ = std::size_t{header} + std::size_t{ncolors} * 12;
        if (p.start_ + std::size_t{p.line_} * p.height_ > p.bytes_.size()) return std::nullopt;
        return p;
    }

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // (R, G, B) at (x, y); none outside the picture.
    std::optional<std::array<int, 3>> pixel(std::uint32_t x, std::uint32_t y) const {
        if (x >= width_ || y >= height_) return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data()) + start_ + std::size_t{y} * line_ +
                        std::size_t{x} * 4;
        const std::uint32_t v = byte_order_ == 0
                                    ? (p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24))
                                    : ((std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
        const auto channel = [&](std::uint32_t mask) {
            int shift = 0;
            while (mask && !(mask & 1)) mask >>= 1, ++shift;
            return static_cast<int>((v >> shift) & mask);
        };
        return std::array<int, 3>{channel(masks_[0]), channel(masks_[1]), channel(masks_[2])};
    }

private:
    std::uint32_t u32(std::size_t i) const {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes_.data()) + i * 4;
        return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    }
    std::string bytes_;
    std::uint32_t byte_order_ = 0, width_ = 0, height_ = 0, line_ = 0;
    std::array<std::uint32_t, 3> masks_{};
    std::size_t start_ = 0;
};

// The pixel at (x, y) of an xwd dump of a 24-bit TrueColor window, as (R, G, B).
inline std::optional<std::array<int, 3>> xwd_pixel(const std::string& dump, std::uint32_t x, std::uint32_t y) {
    const auto picture = XwdPicture::read(dump);
    if (!picture) return std::nullopt;
    return picture->pixel(x, y);
}

}  // namespace vantrel::test
