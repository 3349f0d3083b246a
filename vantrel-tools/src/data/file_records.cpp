#include "data/file_records.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/base/hex.hpp"
#include "vantrel/formats/sha256.hpp"

namespace vantrel::tools {

std::array<std::uint8_t, 8> FileRecord::magic_bytes() const {
    std::array<std::uint8_t, 8> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(magic >> (8 * i));
    return out;
}

namespace {
#ifdef _WIN32
// The name's UTF-8 bytes: UTF-16 order differs from them for characters beyond U+FFFF (a
// surrogate pair sorts below U+E000..U+FFFF), and walks list the same order everywhere.
using NameKey = std::string;
NameKey name_key(const std::filesystem::path& name) { return path_text(name); }
#else
using NameKey = std::filesystem::path::string_type;
NameKey name_key(const std::filesystem::path& name) { return name.native(); }
#endif

// Depth first: a folder's files and sub-folders are taken in one sorted sequence, and a
// sub-folder is walked at its own place in it.
std::expected<void, Error> walk_into(const std::filesystem::path& folder,
                                     std::vector<std::filesystem::path>& out, std::vector<LeftOutEntry>* left_out) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(system_error(ec));
    struct Named {
        NameKey key;
        std::filesystem::directory_entry entry;
    };
    std::vector<Named> entries;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        entries.push_back({name_key(it->path().filename()), *it});
    if (ec) return std::unexpected(system_error(ec));
    // Raw name bytes, so upper case sorts before lower case.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Named& a, const Named& b) { return a.key < b.key; });
    for (const auto& [key, entry] : entries) {
        const auto status = entry.symlink_status(ec);
        if (ec) return std::unexpected(system_error(ec));
        if (std::filesystem::is_directory(status)) {
            auto inner = walk_into(entry.path(), out, left_out);
            if (!inner) return inner;
        } else if (left_out != nullptr && !std::filesystem::is_regular_file(status)) {
            left_out->push_back({entry.path(), std::filesystem::is_symlink(status) ? "a symbolic link" : "a special file"});
        } else {
            out.push_back(entry.path());
        }
    }
    return {};
}

// A file is read through a buffer of this size, however large it is.
constexpr std::size_t kPieceBytes = std::size_t{1} << 18;

double entropy_of_counts(const ByteCounts& counts, std::uint64_t total) {
    if (total == 0) return 0.0;
    const double n = static_cast<double>(total);
    // Summed in ascending byte order; the order fixes the last bits of the result.
    double h = 0.0;
    for (std::uint64_t c : counts) {
        if (c == 0) continue;
        const double p = static_cast<double>(c) / n;
        h += -p * std::log2(p);
    }
    return h == 0.0 ? 0.0 : h;
}

bool is_empty_or_dot(const std::filesystem::path& part) {
    return part.empty() || part == ".";
}
}  // namespace

std::expected<std::vector<std::filesystem::path>, Error> walk_files(const std::filesystem::path& root,
                                                                    std::vector<LeftOutEntry>* left_out) {
    std::vector<std::filesystem::path> out;
    auto walked = walk_into(root, out, left_out);
    if (!walked) return std::unexpected(std::move(walked.error()));
    return out;
}

std::expected<std::string, Error> relative_path_text(const std::filesystem::path& root,
                                                     const std::filesystem::path& path) {
    std::vector<std::filesystem::path> root_parts;
    for (const auto& part : root)
        if (!is_empty_or_dot(part)) root_parts.push_back(part);
    std::size_t matched = 0;
    std::filesystem::path::string_type joined;
    for (const auto& part : path) {
        if (is_empty_or_dot(part)) continue;
        if (matched < root_parts.size()) {
            if (part != root_parts[matched])
                return std::unexpected(Error(
                    fmt::format("{} is not inside {}", path_text(path), path_text(root))));
            ++matched;
            continue;
        }
        if (!joined.empty()) joined += '/';
        joined += part.native();
    }
    if (matched < root_parts.size())
        return std::unexpected(
            Error(fmt::format("{} is not inside {}", path_text(path), path_text(root))));
    const std::filesystem::path relative(joined);
    std::string text = path_display_text(relative);
    // A name that is text is kept as it stands, control characters and all: the formats a record
    // goes into escape them in their own way (TOML strings), and what reads a record back takes
    // the name as written. Messages show it through shown_record_path.
    if (const std::string plain = path_text(relative); path_from_text(plain) == relative && !plain.starts_with('"'))
        text = plain;
    // Inside quotes a back-slash is an escape; a plain name has none of its own on Windows.
    if (!text.starts_with('"')) std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string shown_record_path(const std::string& record_path) {
    return record_path.starts_with('"') ? record_path : name_display_text(record_path);
}

std::expected<FileRecord, Error> file_record(const std::filesystem::path& root,
                                             const std::filesystem::path& path) {
    std::vector<std::uint8_t> buffer;
    return file_record(root, path, buffer);
}

std::expected<FileRecord, Error> file_record(const std::filesystem::path& root,
                                             const std::filesystem::path& path,
                                             std::vector<std::uint8_t>& buffer) {
    if (buffer.size() < kPieceBytes) buffer.resize(kPieceBytes);
    FileRecord record;
    Sha256 hash;
    ByteCounts counts{};
    bool any_nonzero = false;
    std::uint64_t at = 0;
    auto read = read_file_in_pieces(path, buffer, [&](std::span<const std::uint8_t> piece) {
        // Hashed and counted in one pass.
        hash.update(piece, counts);
        for (std::size_t i = 0; at + i < 8 && i < piece.size(); ++i)
            record.magic |= static_cast<std::uint64_t>(piece[i]) << (8 * (at + i));
        if (!any_nonzero)
            any_nonzero = !std::all_of(piece.begin(), piece.end(), [](std::uint8_t b) { return b == 0; });
        at += piece.size();
    });
    if (!read) return std::unexpected(std::move(read.error()).context("reading " + path_display_text(path)));
    auto relative = relative_path_text(root, path);
    if (!relative) return std::unexpected(std::move(relative.error()));

    record.path = std::move(*relative);
    record.sha256 = to_hex(hash.finish());
    record.size = *read;
    record.entropy = entropy_of_counts(counts, *read);
    record.all_zero = *read > 0 && !any_nonzero;
    return record;
}

std::expected<std::vector<FileRecord>, Error> collect_file_records(
    const std::filesystem::path& root, std::span<const std::filesystem::path> paths) {
    std::vector<FileRecord> out;
    out.reserve(paths.size());
    std::vector<std::uint8_t> buffer;
    for (const auto& path : paths) {
        auto record = file_record(root, path, buffer);
        if (!record) return std::unexpected(std::move(record.error()));
        out.push_back(std::move(*record));
    }
    return out;
}

double shannon_entropy(std::span<const std::uint8_t> bytes) {
    ByteCounts counts{};
    count_bytes(bytes, counts);
    return entropy_of_counts(counts, bytes.size());
}

std::string printable_ascii(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) out.push_back(b >= 33 && b <= 126 ? static_cast<char>(b) : '.');
    return out;
}

}  // namespace vantrel::tools
