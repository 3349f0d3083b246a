#pragma once
// Starting a program as a child process with an argument vector (never through a shell),
// sharing the console, and waiting for its end.
//
// A program given as a bare name is looked up on the search path: by posix_spawnp on POSIX
// systems, by `search_program_path` on Windows, where the command line is built by
// `windows_command_line` so that the child's C runtime splits it back into the same words.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantrel/base/error.hpp"

namespace vantrel::tools::upscale {

struct ExitStatus {
    enum class Kind { Exited, Signalled };
    Kind kind = Kind::Exited;
    std::uint32_t code = 0;  // the exit code, or the signal number
    bool success() const { return kind == Kind::Exited && code == 0; }
    bool operator==(const ExitStatus&) const = default;
};

// "exit code: 3", "exit code: 0xc0000005" (a code with the top bit set), "signal: 9".
std::string exit_status_text(ExitStatus status);

// Starts `program` with `args` (argument 0 is the program as given), its standard streams
// those of this process, and waits for it. A start failure is the system's error.
std::expected<ExitStatus, Error> run_and_wait(const std::filesystem::path& program,
                                              std::span<const std::string> args);

// The quoting that the Microsoft C runtime's command-line split undoes: a word without
// blanks, tabs, newlines or quotes stands as it is; any other is put in double quotes, a
// quote escaped with a backslash, and backslashes doubled where they come before a quote
// (the word's own or the closing one). Words are UTF-8; the quoting touches ASCII only.
std::string windows_quote_argument(std::string_view word);
std::string windows_command_line(std::span<const std::string> words);

// Where Windows finds a bare program name: each folder of `path_list` (separated by ";",
// empty entries skipped, surrounding quotes removed) joined with the name, and with the name
// and ".exe" when the name has no extension; the first that `is_file` accepts. A name holding
// a folder separator or a drive colon is not searched: it is returned as it is. Text in,
// text out (UTF-8), so that the rule is the same on every build.
std::optional<std::string> search_program_path(std::string_view program, std::string_view path_list,
                                               const std::function<bool(const std::string&)>& is_file);

}  // namespace vantrel::tools::upscale
