#pragma once
// The one way the commands write a file they hand out: whole, through the atomic write, so that
// a failed or interrupted command leaves the file as it was or whole, never a part of it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "vantrel/base/error.hpp"

namespace vantrel::tools {

// Creates the folders it needs. A failure is "writing {path}" with the system's error (naming
// the folder or the temporary file where that is what failed) as the cause.
std::expected<void, Error> write_output_file(const std::filesystem::path& path,
                                             std::span<const std::uint8_t> bytes);
std::expected<void, Error> write_output_file(const std::filesystem::path& path, std::string_view text);

// The files written whole so far by this process, by any thread (written files that a failed
// command leaves behind are counted from this).
std::size_t output_files_written();
// Counts a file that was written whole by other means than write_output_file.
void count_output_file();
// Removes a file this process wrote whole, undoing its count: part of a set that cannot be
// finished, which would mislead if it stayed. Nothing is said when the removal fails; the file
// then stays counted.
void remove_output_file(const std::filesystem::path& path);

// The failure of a command that had already written `written` whole files, which stay: the
// message says how many, so that a user knows the folder holds an unfinished set.
Error after_files_written(Error error, std::size_t written);

}  // namespace vantrel::tools
