#pragma once
// The per-file record behind `inventory` and `manifest`, the folder walk that feeds it, and
// the byte statistics it carries.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"

namespace vantrel::tools {

struct FileRecord {
    std::string path;       // relative to the walked root, "/" between folders
    std::string sha256;     // 64 lower-case hex digits
    std::uint64_t size = 0;
    // The first eight bytes, zero-filled, as a little-endian word: the first byte is the
    // lowest, so a short file leaves the upper bytes 0.
    std::uint64_t magic = 0;
    double entropy = 0.0;   // bits per byte, 0 to 8
    bool all_zero = false;  // not empty and every byte 0

    // The magic in file order.
    std::array<std::uint8_t, 8> magic_bytes() const;
};

// An entry a walk did not take: a symbolic link or a special file (FIFO, socket, device).
struct LeftOutEntry {
    std::filesystem::path path;
    std::string_view kind;  // "a symbolic link", "a special file"
};

// Every file under `root`, depth first, the entries of each folder in the byte order of their
// names. Symbolic links are not followed. Without `left_out` they are files of the result (and
// so is any other entry that is not a folder); with it, only regular files are, and links and
// special files, which a read would follow out of the root or wait on for ever, go to
// `left_out` in walk order.
std::expected<std::vector<std::filesystem::path>, Error> walk_files(const std::filesystem::path& root,
                                                                    std::vector<LeftOutEntry>* left_out = nullptr);

std::expected<FileRecord, Error> file_record(const std::filesystem::path& root,
                                             const std::filesystem::path& path);
// The same, reading the file through `buffer` (grown to a fixed piece size and reused from
// file to file): memory stays bounded whatever the file's size.
std::expected<FileRecord, Error> file_record(const std::filesystem::path& root,
                                             const std::filesystem::path& path,
                                             std::vector<std::uint8_t>& buffer);
// The records in list order; stops at the first file that fails.
std::expected<std::vector<FileRecord>, Error> collect_file_records(
    const std::filesystem::path& root, std::span<const std::filesystem::path> paths);

// The record's path: `path` with the `root` prefix removed, "/" between its parts: the name
// itself when it is text (control characters included), else in the display form of
// path_display_text (a plain text has "\" replaced by "/").
std::expected<std::string, Error> relative_path_text(const std::filesystem::path& root,
                                                     const std::filesystem::path& path);
// A record's path as messages and reports show it: on one line with its control characters
// escaped (name_display_text); a quoted one is shown so already.
std::string shown_record_path(const std::string& record_path);

// Shannon entropy in bits per byte; 0 for an empty input.
double shannon_entropy(std::span<const std::uint8_t> bytes);

// One character per byte: 33 to 126 as themselves, every other byte (the space too) as ".".
std::string printable_ascii(std::span<const std::uint8_t> bytes);

}  // namespace vantrel::tools
