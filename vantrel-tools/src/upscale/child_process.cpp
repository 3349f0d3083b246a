/*
 * Starts a program, blocks until it ends and returns how it ended, with one run_and_wait body per
 * platform. On Windows the program name goes through search_program_path and the words are joined
 * by windows_command_line, since CreateProcessW takes one string; elsewhere posix_spawnp takes the
 * words as a vector and does the search itself. The quoting and search functions sit outside the
 * platform split and touch no system call, so they build and behave alike on both sides.
 */
#include "upscale/child_process.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace vantrel::tools::upscale {

std::string exit_status_text(ExitStatus status) {
    if (status.kind == ExitStatus::Kind::Signalled) return fmt::format("signal: {}", status.code);
    // Windows failure codes have the top bit set and are known by their hex form: 3221225477
    // prints as 0xc0000005. A POSIX exit code is at most 255 and stays decimal.
    if (status.code & 0x80000000u) return fmt::format("exit code: {:#x}", status.code);
    return fmt::format("exit code: {}", status.code);
}

std::string windows_quote_argument(std::string_view word) {
    // An empty word must reach the quoting below: left bare it would vanish from the line and
    // shift the arguments after it.
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(word);
    std::string out = "\"";
    std::size_t slashes = 0;
    for (const char c : word) {
        // Backslashes are held back until the next character is known, because they only act as
        // escapes in front of a quote.
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // One backslash before a quote gives 1 * 2 + 1 = 3, two for itself and one for the quote;
        // before another character the count is unchanged.
        out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string windows_command_line(std::span<const std::string> words) {
    std::string line;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0) line.push_back(' ');
        line += windows_quote_argument(words[i]);
    }
    return line;
}

std::optional<std::string> search_program_path(std::string_view program, std::string_view path_list,
                                               const std::function<bool(const std::string&)>& is_file) {
    if (program.find_first_of("\\/:") != std::string_view::npos) return std::string(program);
    const std::size_t dot = program.rfind('.');
    // A leading dot is not an extension, so ".tool" is also tried as ".tool.exe", while "a.b" is
    // tried only as it stands.
    const bool has_extension = dot != std::string_view::npos && dot != 0;
    while (true) {
        const std::size_t semi = path_list.find(';');
        // On the last entry semi is npos and substr takes the rest, so a list without a closing
        // ";" loses nothing.
        std::string_view folder = path_list.substr(0, semi);
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
            folder = folder.substr(1, folder.size() - 2);
        if (!folder.empty()) {
            std::string base(folder);
            if (base.back() != '\\' && base.back() != '/') base.push_back('\\');
            base += program;
            // Both spellings are tried before moving on, so an earlier folder wins even if a later
            // one holds the exact name.
            if (is_file(base)) return base;
            if (!has_extension && is_file(base + ".exe")) return base + ".exe";
        }
        if (semi == std::string_view::npos) break;
        path_list.remove_prefix(semi + 1);
    }
    return std::nullopt;
}

#ifdef _WIN32

namespace {
Error last_windows_error() {
    return system_error(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}
}  // namespace

std::expected<ExitStatus, Error> run_and_wait(const std::filesystem::path& program,
                                              std::span<const std::string> args) {
    const std::string name = path_text(program);
    // Without a PATH or a hit the name stays as given, and CreateProcessW reports the failure.
    std::string found = name;
    if (const char* path = std::getenv("PATH")) {
        const auto hit = search_program_path(name, path, [](const std::string& candidate) {
            std::error_code ec;
            return std::filesystem::is_regular_file(path_from_text(candidate), ec);
        });
        if (hit) found = *hit;
    }
    std::vector<std::string> words(args.begin(), args.end());
    // CreateProcessW may write into the command line buffer, so it gets a mutable string of its
    // own.
    std::wstring line = path_from_text(windows_command_line(words)).wstring();
    const std::wstring application = path_from_text(found).wstring();
    std::fflush(stdout);
    std::fflush(stderr);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &si, &pi))
        return std::unexpected(last_windows_error());
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    const BOOL got = GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (!got) return std::unexpected(last_windows_error());
    return ExitStatus{ExitStatus::Kind::Exited, static_cast<std::uint32_t>(code)};
}

#else

std::expected<ExitStatus, Error> run_and_wait(const std::filesystem::path& program,
                                              std::span<const std::string> args) {
    std::vector<std::string> words(args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    // The pointers lead into `words`, which must stay alive and unchanged until the spawn returns.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // What this process has buffered comes before the child's own output.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = -1;
    // The error is the return value, not errno. With no file actions the child keeps this
    // process's streams.
    const int failed = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (failed != 0) return std::unexpected(system_error(std::error_code(failed, std::generic_category())));
    int status = 0;
    // A signal handler can interrupt the wait while the child still runs; only EINTR is retried.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(system_error(std::error_code(errno, std::generic_category())));
    }
    if (WIFSIGNALED(status))
        return ExitStatus{ExitStatus::Kind::Signalled, static_cast<std::uint32_t>(WTERMSIG(status))};
    return ExitStatus{ExitStatus::Kind::Exited, static_cast<std::uint32_t>(WEXITSTATUS(status))};
}

#endif

}  // namespace vantrel::tools::upscale
