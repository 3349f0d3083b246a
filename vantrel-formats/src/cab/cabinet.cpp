/*
 * Lists and unpacks the files of an InstallShield 5 cabinet that lies either in a disc file or in
 * a file of an ISO image; CabinetSource hides which. Cabinet::open follows a chain of offsets from
 * header to descriptor to file table and turns the table into CabinetFile records.
 * Cabinet::extract takes one such record, together with the source it was read from, and returns
 * the file's bytes. Sizes and offsets read from the cabinet are checked against limits or the
 * source before memory is set aside for them.
 */
#include "vantrel/disc/cabinet.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/inflate.hpp"
#include "vantrel/formats/reader.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace vantrel::disc {

namespace {

constexpr const char* kWhat = "InstallShield cabinet";
constexpr const char* kTable = "InstallShield file table";
constexpr std::uint32_t kMaxTableSize = 0x1000000;   // 16 MiB
constexpr std::uint64_t kMaxEntries = 100000;        // directories and files together
// DEFLATE expands at most about 1032 times (258-byte matches of a one-bit code).
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// A mask of two bits: either one alone makes extract refuse the file.
constexpr std::uint16_t kSplitOrObfuscated = 0x0003;
constexpr std::uint16_t kCompressed = 0x0004;
constexpr std::uint16_t kSkipped = 0x0008;

// Shift_JIS unless a byte-order mark picks a Unicode encoding; never fails.
std::expected<std::string, FormatError> table_name(std::span<const std::uint8_t> table,
                                                   std::uint32_t offset) {
    // subspan needs an offset within the table, so this test has to come first.
    if (offset < table.size()) {
        const auto rest = table.subspan(offset);
        const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
        // The terminating zero must lie inside the table; it is left out of the decoded text.
        if (zero != rest.end())
            return decode_with_bom(std::span(rest.begin(), zero), TextEncoding::ShiftJis).text;
    }
    return std::unexpected(
        FormatError::invalid(kWhat, fmt::format("unterminated name at {:#x}", offset)));
}

}  // namespace

std::expected<void, FormatError> CabinetSource::read(std::uint64_t offset,
                                                     std::span<std::uint8_t> out) const {
    if (const auto* f = std::get_if<DiscFile>(&source_)) return read_exact_at(*f, offset, out);
    return read_iso_file(std::get<IsoFile>(source_), offset, out);
}

std::optional<FormatError> CabinetSource::short_read_error(std::uint64_t offset,
                                                           std::uint64_t n) const {
    if (const auto* f = std::get_if<DiscFile>(&source_))
        return disc::short_read_error(*f, offset, n);
    return disc::short_read_error(std::get<IsoFile>(source_), offset, n);
}

std::expected<Cabinet, FormatError> Cabinet::open(const CabinetSource& source) {
    std::array<std::uint8_t, 20> header{};
    if (auto r = source.read(0, header); !r) return std::unexpected(r.error());
    if (header[0] != 0x49 || header[1] != 0x53 || header[2] != 0x63 || header[3] != 0x28)
        return std::unexpected(FormatError::bad_magic(kWhat, header.data(), 4));
    const Reader h(header, kWhat);
    // The header reads end at byte 16 of a fixed 20-byte buffer, so their results are dereferenced
    // unchecked. The same holds for the descriptor below, where the last read ends at byte 44 of
    // 48.
    const std::uint32_t version = *h.u32_at(4);
    if ((version >> 24) != 0x01)
        return std::unexpected(FormatError::invalid(
            kWhat, fmt::format("version {:#010x}: only InstallShield 5 (0x01xxxxxx) is supported",
                               version)));
    const std::uint32_t descriptor_offset = *h.u32_at(12);

    std::array<std::uint8_t, 48> descriptor{};
    if (auto r = source.read(descriptor_offset, descriptor); !r) return std::unexpected(r.error());
    const Reader d(descriptor, kWhat);
    const std::uint32_t table_offset = *d.u32_at(12);
    const std::uint32_t table_size = *d.u32_at(20);
    const std::uint32_t dir_count = *d.u32_at(28);
    const std::uint32_t file_count = *d.u32_at(40);
    // The counts are added in 64 bits, since a 32-bit sum could wrap: 0xffffffff + 2 would come
    // out as 1 and pass. This limit also bounds both reserve calls below.
    if (table_size > kMaxTableSize ||
        static_cast<std::uint64_t>(dir_count) + file_count > kMaxEntries)
        return std::unexpected(FormatError::invalid(kWhat, "implausible file table"));

    // The table offset counts from the descriptor, not from the start of the cabinet.
    const std::uint64_t table_at = static_cast<std::uint64_t>(descriptor_offset) + table_offset;
    // Asked before the vector is allocated, so a table size the source cannot back costs no
    // memory.
    if (auto e = source.short_read_error(table_at, table_size))
        return std::unexpected(std::move(*e));
    std::vector<std::uint8_t> table(table_size);
    if (auto r = source.read(table_at, table); !r) return std::unexpected(r.error());
    const Reader t(table, kTable);

    std::vector<std::string> dirs;
    dirs.reserve(dir_count);
    for (std::uint32_t i = 0; i < dir_count; ++i) {
        // The table starts with dir_count 32-bit offsets of directory names, followed by
        // file_count offsets of file descriptors. Name and descriptor offsets all count from the
        // start of the table.
        auto off = t.u32_at(std::size_t{i} * 4);
        if (!off) return std::unexpected(off.error());
        auto name = table_name(table, *off);
        if (!name) return std::unexpected(name.error());
        dirs.push_back(std::move(*name));
    }

    Cabinet cab;
    cab.files.reserve(file_count);
    for (std::uint32_t i = 0; i < file_count; ++i) {
        // Skips the directory offsets: with 3 directories, the first file's entry is at byte 12.
        auto at = t.u32_at((std::size_t{dir_count} + i) * 4);
        if (!at) return std::unexpected(at.error());
        const std::size_t desc = *at;
        // The flags are read before the other fields so that a skipped entry is dropped without
        // its name, directory or sizes being checked. As a result, files can hold fewer than
        // file_count records, and an index into it is not a table index.
        auto flags = t.u16_at(desc + 8);
        if (!flags) return std::unexpected(flags.error());
        if (*flags & kSkipped) continue;
        auto name_offset = t.u32_at(desc);
        if (!name_offset) return std::unexpected(name_offset.error());
        auto name = table_name(table, *name_offset);
        if (!name) return std::unexpected(name.error());
        auto dir = t.u32_at(desc + 4);
        if (!dir) return std::unexpected(dir.error());
        // Guards the dirs[*dir] lookup below; with no directories at all, any file that is not
        // skipped fails here.
        if (*dir >= dirs.size())
            return std::unexpected(FormatError::invalid(
                kWhat, fmt::format("{}: directory {} out of range", name_display_text(*name), *dir)));
        auto expanded = t.u32_at(desc + 10);
        if (!expanded) return std::unexpected(expanded.error());
        auto compressed = t.u32_at(desc + 14);
        if (!compressed) return std::unexpected(compressed.error());
        auto data_offset = t.u32_at(desc + 38);
        if (!data_offset) return std::unexpected(data_offset.error());

        CabinetFile f;
        std::string directory = dirs[*dir];
        // Only the directory part is converted; a backslash in the file name stays. Directory
        // "a\b" with name "c.txt" gives "a/b/c.txt", and an empty directory gives the bare name
        // without a leading slash.
        std::replace(directory.begin(), directory.end(), '\\', '/');
        f.path = directory.empty() ? std::move(*name) : directory + "/" + *name;
        f.expanded_size = *expanded;
        f.compressed_size = *compressed;
        f.data_offset = *data_offset;
        f.flags = *flags;
        cab.files.push_back(std::move(f));
    }
    return cab;
}

std::expected<std::vector<std::uint8_t>, FormatError> Cabinet::extract(const CabinetSource& source,
                                                                      const CabinetFile& file) {
    if (file.flags & kSplitOrObfuscated)
        return std::unexpected(FormatError::invalid(
            kWhat, fmt::format("{}: split or obfuscated files are not supported", name_display_text(file.path))));
    const bool compressed = (file.flags & kCompressed) != 0;
    // For an uncompressed file the stored length is expanded_size, and compressed_size is ignored.
    const std::uint32_t n = compressed ? file.compressed_size : file.expanded_size;
    // The sizes come from the file table: nothing is set aside for them before the source is
    // known to hold the stored bytes.
    if (auto e = source.short_read_error(file.data_offset, n))
        return std::unexpected(std::move(*e));
    std::vector<std::uint8_t> stored(n);
    if (auto r = source.read(file.data_offset, stored); !r) return std::unexpected(r.error());
    if (!compressed) return stored;

    const auto expanded_error = [&](std::size_t got) {
        return FormatError::invalid(kWhat, fmt::format("{}: expanded to {} bytes, expected {}",
                                                       name_display_text(file.path), got, file.expanded_size));
    };
    std::vector<std::uint8_t> out;
    // The decoder keeps some room ahead of what it has written (a step of 64 KiB and a match);
    // without it in the reservation the last chunks of a large member would move the whole
    // output into a buffer twice its size, holding both at once.
    constexpr std::uint64_t kDecoderHeadroom = std::uint64_t{1} << 17;
    // The smaller bound wins. A 100-byte member claiming 4 GiB reserves only 103,200 bytes, while
    // 400,000 stored bytes expanding to 1,000,000 reserve 1,131,072.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
        std::uint64_t{file.expanded_size} + kDecoderHeadroom, std::uint64_t{n} * kMaxDeflateRatio)));
    const Reader s(stored, kWhat);
    std::size_t pos = 0;
    // The stored data is a run of chunks, each a 16-bit length followed by that many DEFLATE
    // bytes. A chunk of length 10 moves pos from 0 to 12. With n equal to 0 the loop is skipped,
    // and the result is accepted only if expanded_size is 0 too.
    while (pos < n) {
        auto len = s.u16_at(pos);
        if (!len) return std::unexpected(len.error());
        if (*len == 0)
            return std::unexpected(
                FormatError::invalid(kWhat, fmt::format("{}: empty chunk", name_display_text(file.path))));
        auto chunk = s.slice_at(pos + 2, *len);
        if (!chunk) return std::unexpected(chunk.error());
        // The cap covers the whole member, earlier chunks included.
        auto r = inflate_stream(*chunk, out, file.expanded_size);
        // Tested before r, so a member that outgrows its declared size is reported with both sizes
        // rather than with the decoder's own error.
        if (out.size() > file.expanded_size) return std::unexpected(expanded_error(out.size()));
        if (!r) return std::unexpected(r.error());
        pos += std::size_t{*len} + 2;
    }
    // Catches the opposite case: all chunks decoded, yet the output is shorter than the table
    // declares.
    if (out.size() != file.expanded_size) return std::unexpected(expanded_error(out.size()));
    return out;
}

}  // namespace vantrel::disc
