#include "vantrel/app/main/fatal_error.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "vantrel/base/files.hpp"
#include "vantrel/storage/home/home_folder.hpp"
#include "vantrel/storage/log_file/log_file.hpp"
#include "vantrel/app/main/game_main.hpp"
#include "vantrel/platform/window.hpp"

namespace vantrel::entry {

namespace {

#ifdef _WIN32
bool handle_usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Makes `out` and `err` the process's standard handles and the C descriptors 1 and 2, and ties
// the C streams to those descriptors. A program of the window subsystem started without
// standard handles has streams tied to no descriptor (-2), which neither the descriptors nor
// (under Wine) freopen change, and whatever they were given would be lost: each such stream is
// pointed at its descriptor.
bool win_point_streams(HANDLE out, HANDLE err) {
    std::fflush(stdout);
    std::fflush(stderr);
    SetStdHandle(STD_ERROR_HANDLE, err);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    const int err_fd = _open_osfhandle(reinterpret_cast<intptr_t>(err), _O_APPEND | _O_BINARY);
    const int out_fd = _open_osfhandle(reinterpret_cast<intptr_t>(out), _O_APPEND | _O_BINARY);
    if (err_fd < 0 || out_fd < 0) return false;
    if (err_fd != 2 && _dup2(err_fd, 2) != 0) return false;
    if (out_fd != 1 && _dup2(out_fd, 1) != 0) return false;
#ifndef _UCRT
    // msvcrt's streams are its own table, whose descriptor field is public.
    if (_fileno(stderr) < 0) stderr->_file = 2;
    if (_fileno(stdout) < 0) stdout->_file = 1;
#endif
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return _fileno(stderr) == 2 && _fileno(stdout) == 1;
}

bool win_attach_console() {
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && !AllocConsole()) return false;
    // The C streams follow the console.
    const auto open = [] {
        return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    };
    HANDLE err = open();
    HANDLE out = open();
    if (!handle_usable(err) || !handle_usable(out)) {
        if (handle_usable(err)) CloseHandle(err);
        if (handle_usable(out)) CloseHandle(out);
        FreeConsole();
        return false;
    }
    // The console shows the program's UTF-8 as UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    return win_point_streams(out, err);
}

bool win_redirect(const std::filesystem::path& path) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    const auto open = [&] {
        return CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE err = open();
    if (!handle_usable(err)) return false;
    HANDLE out = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), err, GetCurrentProcess(), &out, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        CloseHandle(err);
        return false;
    }
    return win_point_streams(out, err);
}
#else
bool posix_redirect(const std::filesystem::path& path) {
    // Without O_CLOEXEC: with descriptor 2 closed the file itself may open as 2, and the
    // streams are inherited by the programs the game starts.
    const int err = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (err < 0) return false;
    const int out = ::dup(err);
    if (out < 0) {
        ::close(err);
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const bool ok = ::dup2(err, 2) >= 0 && ::dup2(out, 1) >= 0;
    if (err > 2) ::close(err);
    if (out > 2) ::close(out);
    return ok;
}
#endif

}  // namespace

ConsoleOs process_console_os() {
    ConsoleOs os;
#ifdef _WIN32
    os.stderr_usable = [] { return handle_usable(GetStdHandle(STD_ERROR_HANDLE)); };
    os.attach_console = win_attach_console;
    os.redirect_to = win_redirect;
#else
    os.stderr_usable = [] { return ::fcntl(2, F_GETFD) != -1; };
    // Only Windows starts programs without a console of their own.
    os.attach_console = [] { return false; };
    os.redirect_to = posix_redirect;
#endif
    os.log_path = [] { return open_log_file(); };
    os.migration_note = [] { return migration_note(); };
    os.show_box = [](const std::string& title, const std::string& text) { return platform::show_error_box(title, text); };
    os.exit = [](int code) {
        std::cout.flush();
        std::cerr.flush();
        std::exit(code);
    };
    return os;
}

std::optional<std::filesystem::path> setup_console_or_log(bool console, const ConsoleOs& os) {
    if (os.stderr_usable()) return std::nullopt;
    if (console && os.attach_console()) return std::nullopt;
    const std::optional<std::filesystem::path> path = os.log_path();
    if (!path) return std::nullopt;
    if (!os.redirect_to(*path)) return std::nullopt;
    if (auto note = os.migration_note()) {
        std::cerr << *note << '\n';
        std::cerr.flush();
    }
    return path;
}

std::optional<std::filesystem::path> setup_console_or_log(bool console) {
    return setup_console_or_log(console, process_console_os());
}

namespace {

// Characters of UTF-8 text: the bytes that start one.
std::size_t scalars(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The byte offset after `count` characters of `text` (its size when it has fewer).
std::size_t after_scalars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) break;
    }
    return i;
}

// One line of the message as lines of at most kFatalBoxLineChars characters: broken at the
// last space that fits, or inside a word longer than a whole line.
void wrap_line(std::string_view line, std::vector<std::string>& out) {
    while (scalars(line) > kFatalBoxLineChars) {
        const std::size_t limit = after_scalars(line, kFatalBoxLineChars);
        const std::size_t space = line.substr(0, limit + 1).find_last_of(' ');
        if (space != std::string_view::npos && space > 0 && line.find_first_not_of(' ') < space) {
            out.emplace_back(line.substr(0, space));
            line.remove_prefix(space + 1);
        } else {
            out.emplace_back(line.substr(0, limit));
            line.remove_prefix(limit);
        }
    }
    out.emplace_back(line);
}

}  // namespace

std::string fatal_box_text(const Error& error, const std::filesystem::path& log) {
    // The system's box grows with its text and is centred on the screen: the whole usage text
    // of a usage error would put its title bar and button off the screen. The message is cut
    // to what a screen holds; the log, named below it, has it whole.
    const std::string message = error.short_form();
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = message.find('\n', start);
        wrap_line(std::string_view(message).substr(start, end == std::string::npos ? std::string::npos : end - start),
                  lines);
        if (end == std::string::npos || lines.size() > kFatalBoxLines) break;
        start = end + 1;
    }
    if (lines.size() > kFatalBoxLines) {
        lines.resize(kFatalBoxLines - 1);
        while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
        lines.emplace_back("\u2026");
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    // The path as UTF-8 on every system, which the box turns into UTF-16.
    return text + "\nLog: " + native_path_text(log);
}

void show_fatal_error(const Error& error, const std::optional<std::filesystem::path>& log, int status,
                      const ConsoleOs& os) {
    if (!log) return;
    std::cerr << error_report(error);
    std::cerr.flush();
    os.show_box("vantrel", fatal_box_text(error, *log));
    os.exit(status & 0xFF);
}

void show_fatal_error(const Error& error, const std::optional<std::filesystem::path>& log, int status) {
    show_fatal_error(error, log, status, process_console_os());
}

}  // namespace vantrel::entry
