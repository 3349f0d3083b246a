#pragma once
// Where the game program's output goes, and how a failure reaches the user.
//
// A start that was handed a usable standard-error handle (a terminal, a redirection, a pipe)
// keeps its streams. Otherwise, with --console, the parent's console is attached or a new one
// made (Windows); failing that, or without --console, both streams go straight into a new log
// file, and a fatal error is also shown in a message box that names the log.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "vantrel/base/error.hpp"

namespace vantrel::entry {

// The operating system's part, replaceable in tests.
struct ConsoleOs {
    std::function<bool()> stderr_usable;           // Linux: descriptor 2 is open
    std::function<bool()> attach_console;          // the parent's, else a new one (Windows only)
    std::function<std::optional<std::filesystem::path>()> log_path;  // open_log_file
    // Both streams into the file, opened for appending: error first, then output.
    std::function<bool(const std::filesystem::path&)> redirect_to;
    std::function<std::optional<std::string>()> migration_note;
    std::function<bool(const std::string& title, const std::string& text)> show_box;
    std::function<void(int code)> exit;
};
// This process's.
ConsoleOs process_console_os();

// The log's path when the streams were pointed at it.
std::optional<std::filesystem::path> setup_console_or_log(bool console, const ConsoleOs& os);
std::optional<std::filesystem::path> setup_console_or_log(bool console);

// The most lines and the widest line, in characters, of the box's message: with the system's
// font the box then fits a screen 768 pixels high, even where it breaks each line once more to
// its own width. A message beyond them is cut.
inline constexpr std::size_t kFatalBoxLines = 16;
inline constexpr std::size_t kFatalBoxLineChars = 60;

// The box's text: the one-line chain, a blank line and "Log: " with the path. A longer line is
// wrapped at a space; past kFatalBoxLines lines the message ends in a line "…" (the log written
// just before holds it whole). The "Log: " line is never cut.
std::string fatal_box_text(const Error& error, const std::filesystem::path& log);

// With a log path: writes "Error: " and the long form to standard error, shows the box titled
// "vantrel" and ends the process with the code byte. Without one it returns, and the caller
// reports the error.
void show_fatal_error(const Error& error, const std::optional<std::filesystem::path>& log, int status,
                      const ConsoleOs& os);
void show_fatal_error(const Error& error, const std::optional<std::filesystem::path>& log, int status);

}  // namespace vantrel::entry
