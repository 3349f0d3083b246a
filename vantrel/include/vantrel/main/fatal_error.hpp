#pragma once
// Where the game program's output goes, and how a failure reaches the user.

#include <filesystem>
#include <optional>

#include "vantrel/base/error.hpp"

namespace vantrel::entry {

// Points standard output and standard error at a console, or straight into a new log file
// when the program was started without one; the log's path in that case. Where the process
// already has valid standard handles (always on Linux and macOS) it does nothing.
std::optional<std::filesystem::path> setup_console_or_log(bool console);

// With a log path: writes the error report to standard error, closes the log and ends the
// process with the status. Without one it returns, and the caller reports the error.
void show_fatal_error(const Error& error, const std::optional<std::filesystem::path>& log, int status);

}  // namespace vantrel::entry
