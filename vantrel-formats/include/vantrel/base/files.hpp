#pragma once
// Whole-file reads and the text form of paths and system errors, as the programs report them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vantrel/base/error.hpp"

namespace vantrel {

// The system's own text of a failure, with its code: "No such file or directory (os error 2)".
Error system_error(std::error_code ec);

// The whole file; a failure is the system's error with no context of its own.
std::expected<std::vector<std::uint8_t>, Error> read_whole_file(const std::filesystem::path& path);
// The same into `out`, whose capacity is kept: a walk that reads file after file into one
// buffer touches fresh memory only when a file is larger than every one before it.
std::expected<void, Error> read_whole_file_into(const std::filesystem::path& path,
                                                std::vector<std::uint8_t>& out);

// The first entry directly in `folder`, in listing order, that is a regular file (links
// followed) and whose name as text (malformed bytes replaced) equals `name` ignoring ASCII case.
// None when there is no such entry or the folder cannot be listed; an entry that cannot be
// read is skipped. The name is only compared, never joined into a path.
std::optional<std::filesystem::path> find_file_ignoring_case(const std::filesystem::path& folder,
                                                             std::string_view name);

// Creates or replaces the file with `bytes`; a failure is the system's error. A failed write
// may leave a partly written file.
std::expected<void, Error> write_whole_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes);

// The file read from start to end through `buffer`, handing each piece read to `piece` in
// order; memory stays at the buffer's size whatever the file's. Returns the bytes read. A
// failure is the system's error with no context of its own; `piece` has then seen a prefix.
std::expected<std::uint64_t, Error> read_file_in_pieces(
    const std::filesystem::path& path, std::span<std::uint8_t> buffer,
    const std::function<void(std::span<const std::uint8_t>)>& piece);

// A path (or a single name) as UTF-8 text, malformed bytes replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// A path as the user of this system writes it, for the texts a person reads (a screen's rows,
// a message box, a command line shown before it runs): on Windows every separator is a
// backslash ("C:\Users\Zoë\game"), whichever way the path was put together or given (a
// setting of "C:/Games" among them); elsewhere as path_text gives it. Not for texts that a
// program reads back: those keep path_text's form.
std::string native_path_text(const std::filesystem::path& path);

// The path that a UTF-8 text names (a command-line operand, say).
std::filesystem::path path_from_text(std::string_view text);

// A name taken from outside (a disc, a cabinet, a data file or folder) as every message and
// report shows it: on one line and with nothing in it that a terminal acts on. A name that is
// UTF-8 text without control characters (U+0000 to U+001F, U+007F to U+009F) and does not start
// with a double quote stands as it is. Any other is put in double quotes, inside which a
// backslash is "\\", a double quote "\"", and each byte of a control character and each byte
// that is not part of UTF-8 "\xHH" (upper-case hex digits).
std::string name_display_text(std::string_view name);

// A path as a user reads it and a reader can map back to the same name: its name_display_text;
// on Windows, where a name is UTF-16, a surrogate without its pair is "\uHHHH" inside the
// quotes.
std::string path_display_text(const std::filesystem::path& path);
// The path a display text names: a quoted text has its escapes undone, any other is the path
// of that text. None when the text is not one that path_display_text writes (a plain text that
// is not UTF-8, say, or a quoted one of a name that would stand plain).
std::optional<std::filesystem::path> path_from_display_text(std::string_view text);

// ASCII "A" to "Z" mapped to lower case, every other byte unchanged.
std::string ascii_lower(std::string_view text);
// Equal with only the letters A-Z folded.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace vantrel
