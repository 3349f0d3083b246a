/*
 * Finds the sector layout of a disc image and reads files from its ISO 9660 volume.
 * is_dreamcast_disc yields a DiscTrack, IsoVolume::open takes the root directory from it, and find
 * walks a path to a record that read_file or read_iso_file can load. Those reads go through
 * read_disc_sectors, which turns sector numbers into file offsets and strips raw sector framing.
 * The short_read_error overloads predict end-of-file failures from sizes alone, so their
 * arithmetic must stay in step with the reads.
 */
#include "vantrel/disc/disc_image.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace vantrel::disc {

namespace {

constexpr const char* kImage = "disc image";
constexpr std::uint64_t kUserData = 2048;
// Stands for an offset that overflowed. A non-empty read there fails as end of file before the
// file is touched.
constexpr std::uint64_t kNoOffset = std::numeric_limits<std::uint64_t>::max();

FormatError read_error(std::uint64_t offset, std::string_view text) {
    return FormatError::invalid(kImage, fmt::format("read at {:#x}: {}", offset, text));
}

FormatError end_of_file(std::uint64_t offset) {
    return read_error(offset, "unexpected end of file");
}

// File offsets computed from sector numbers and offsets the caller controls; a sum that does
// not fit lies past the end of every file, and is reported at the largest offset.
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? kNoOffset : r;
}
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? kNoOffset : r;
}

// Callers run this before computing sector - base_lba, which is unsigned and would wrap for an
// earlier sector.
std::optional<FormatError> before_track(const DiscTrack& track, std::uint32_t sector) {
    if (sector >= track.base_lba) return std::nullopt;
    return FormatError::invalid(
        kImage, fmt::format("sector {} is before the track (base {})", sector, track.base_lba));
}

// The file offset of the user data of the track's sector `index`.
std::uint64_t raw_sector_at(const DiscTrack& track, std::uint64_t index) {
    // With start 0, 2352-byte sectors and data at 16, index 16 gives 16 * 2352 + 16 = 37648.
    return add(add(track.start, track.data_offset), mul(index, track.sector_size));
}

// In ISO 9660, type 1 followed by CD001 marks the primary volume descriptor.
bool is_volume_descriptor(std::span<const std::uint8_t> d) {
    return d.size() >= 6 && d[0] == 1 && std::memcmp(d.data() + 1, "CD001", 5) == 0;
}

// Folds A to Z alone and independently of the locale; other bytes must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// Fills `out` completely or fails; on failure part of it may already be overwritten. Errors name
// the offset where the read began, not the point where it stopped, which is also what
// short_read_error reports.
std::expected<void, FormatError> read_exact_at(const DiscFile& file, std::uint64_t offset,
                                               std::span<std::uint8_t> out) {
    // Keeps offset + done from wrapping in the loop.
    if (out.size() > kNoOffset - offset) return std::unexpected(end_of_file(offset));
    std::size_t done = 0;
    while (done < out.size()) {
        auto got = file.read_some_at(offset + done, out.subspan(done));
        if (!got) return std::unexpected(read_error(offset, got.error()));
        // Zero bytes means the end of the file; without this test the loop would not finish.
        if (*got == 0) return std::unexpected(end_of_file(offset));
        done += *got;
    }
    return {};
}

std::optional<FormatError> short_read_error(const DiscFile& file, std::uint64_t offset,
                                            std::uint64_t n) {
    if (n == 0) return std::nullopt;
    // The first comparison protects the subtraction in the second from wrapping.
    if (offset > file.size() || file.size() - offset < n) return end_of_file(offset);
    return std::nullopt;
}

// `offset` counts user-data bytes from the start of `sector` and may reach beyond that sector. An
// empty `out` succeeds without reading, but a sector before the track is still an error.
std::expected<void, FormatError> read_disc_sectors(const DiscTrack& track, std::uint32_t sector,
                                                   std::uint64_t offset,
                                                   std::span<std::uint8_t> out) {
    if (auto e = before_track(track, sector)) return std::unexpected(std::move(*e));
    if (out.empty()) return {};
    const std::uint64_t rel = sector - track.base_lba;
    // With 2048-byte sectors the user data is contiguous in the file, so a single read covers the
    // range.
    if (track.sector_size == kUserData)
        return read_exact_at(track.file, add(add(track.start, rel * kUserData), offset), out);

    // Raw sectors: only the 2048 user-data bytes of each are returned, never the sync, header,
    // error-correction or subchannel bytes around them. Partial sectors go through a scratch
    // block because every read takes a sector's whole user data.
    std::uint64_t index = add(offset / kUserData, rel);
    // Offset 5000 is 2 sectors and 904 bytes in. A 3000-byte read from there takes 2048 - 904 =
    // 1144 bytes from the first sector and 1856 from the next.
    std::size_t within = static_cast<std::size_t>(offset % kUserData);
    std::size_t done = 0;
    std::array<std::uint8_t, kUserData> scratch{};
    while (done < out.size()) {
        const std::size_t take = std::min<std::size_t>(kUserData - within, out.size() - done);
        const std::uint64_t at = raw_sector_at(track, index);
        // A full take implies that `within` is 0, so the block can go straight into the output
        // without the scratch copy.
        if (take == kUserData) {
            if (auto r = read_exact_at(track.file, at, out.subspan(done, take)); !r) return r;
        } else {
            if (auto r = read_exact_at(track.file, at, scratch); !r) return r;
            std::memcpy(out.data() + done, scratch.data() + within, take);
        }
        done += take;
        // Only the first piece can start inside a sector.
        within = 0;
        index = add(index, 1);
    }
    return {};
}

// Gives the error that read_disc_sectors would meet at the end of the file, without reading. Other
// I/O errors are not foreseen.
std::optional<FormatError> short_read_error(const DiscTrack& track, std::uint32_t sector,
                                            std::uint64_t offset, std::uint64_t n) {
    if (auto e = before_track(track, sector)) return e;
    if (n == 0) return std::nullopt;
    const std::uint64_t rel = sector - track.base_lba;
    if (track.sector_size == kUserData)
        return short_read_error(track.file, add(add(track.start, rel * kUserData), offset), n);

    // Every piece reads a whole user-data block, so the read fails at the first sector whose
    // block passes the end of the file.
    const std::uint64_t first = add(offset / kUserData, rel);
    const std::uint64_t within = offset % kUserData;
    // Counts the sectors touched. For n = 3000 at 904 within a sector this is 1 + (952 + 904 +
    // 2047) / 2048 = 2. Dividing n first keeps a huge n from overflowing the sum.
    const std::uint64_t pieces =
        n / kUserData + (n % kUserData + within + kUserData - 1) / kUserData;
    const std::uint64_t last = add(first, pieces - 1);
    // The end of sector 0's user data. If even that lies past the file, no sector fits and the
    // first one wanted is the one that fails.
    const std::uint64_t head = add(add(track.start, track.data_offset), kUserData);
    const std::uint64_t size = track.file.size();
    if (head > size) return end_of_file(raw_sector_at(track, first));
    // Bytes after the user data need not be present. With start 0, 2352-byte sectors and data at
    // 16, a file of 7056 bytes gives (7056 - 2064) / 2352 = 2, so indices 0 to 2 can be read.
    const std::uint64_t fits = (size - head) / track.sector_size;  // last index that fits
    if (last <= fits) return std::nullopt;
    // The failing sector is the first one wanted or the first that does not fit, whichever comes
    // later.
    return end_of_file(raw_sector_at(track, std::max(first, fits + 1)));
}

// Returns the first layout whose sector 16 holds a volume descriptor, or nothing if none matches.
// Read failures count as a mismatch, so a short file is no error.
std::optional<DiscTrack> is_dreamcast_disc(const DiscFile& file, std::uint64_t start) {
    struct Layout {
        std::uint64_t sector_size;
        std::uint64_t data_offset;
        bool raw;
        bool mode1;
    };
    // In the order they are tried; a raw layout needs the sync pattern and the mode byte in
    // the header of sector 16 besides the descriptor.
    static constexpr Layout kLayouts[] = {
        {2048, 0, false, false}, {2352, 16, true, true},  {2352, 24, true, false},
        {2448, 16, true, true},  {2448, 24, true, false},
    };
    static constexpr std::uint8_t kSync[12] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff,
                                               0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    std::array<std::uint8_t, kUserData> block{};
    for (const auto& l : kLayouts) {
        const std::uint64_t sector16 = add(start, mul(16, l.sector_size));
        if (l.raw) {
            std::array<std::uint8_t, 16> header{};
            if (!read_exact_at(file, sector16, header)) continue;
            if (std::memcmp(header.data(), kSync, sizeof kSync) != 0) continue;
            // A mode byte of 1 goes with data at 16; any other mode needs the layouts with data at
            // 24, behind a subheader. Without this test a layout could be tried at the wrong data
            // offset.
            if ((header[15] == 1) != l.mode1) continue;
        }
        if (!read_exact_at(file, add(sector16, l.data_offset), block)) continue;
        if (!is_volume_descriptor(block)) continue;

        DiscTrack track{file, start, l.sector_size, l.data_offset, 0};
        // The boot header in the track's first sector decides how sectors are numbered: with it
        // they count from kHighDensityLba, without it from 0. The track is returned either way.
        // The read reuses `block`, whose descriptor is no longer needed.
        if (read_exact_at(file, add(start, l.data_offset), block) &&
            std::memcmp(block.data(), "SEGA SEGAKATANA ", 16) == 0)
            track.base_lba = kHighDensityLba;
        return track;
    }
    return std::nullopt;
}

std::expected<IsoVolume, FormatError> IsoVolume::open(const DiscTrack& track) {
    std::array<std::uint8_t, kUserData> d{};
    // Sector 16 is counted from the start of the track, so base_lba plays no part here.
    const std::uint64_t at = add(add(track.start, mul(16, track.sector_size)), track.data_offset);
    if (auto r = read_exact_at(track.file, at, d); !r) return std::unexpected(r.error());
    if (!is_volume_descriptor(d))
        return std::unexpected(FormatError::bad_magic("ISO 9660 volume descriptor", d.data(), 6));
    std::string volume_id = trim_end_white_space(decode_utf8(std::span(d).subspan(40, 32)).text);
    // The descriptor embeds the root directory's record as 34 bytes at offset 156.
    auto root = IsoDirRecord::parse(std::span(d).subspan(156, 34), true);
    if (!root) return std::unexpected(root.error());
    if (!*root)
        return std::unexpected(FormatError::invalid("ISO 9660", "no root directory record"));
    return IsoVolume{std::move(**root), std::move(volume_id), track};
}

// Walks the path one component at a time, ignoring ASCII case. A missing name gives an empty
// optional, while passing through a non-directory is an error. Empty components are skipped, so
// "/a//b" equals "a/b" and an empty path returns the root.
std::expected<std::optional<IsoDirRecord>, FormatError> IsoVolume::find(
    std::string_view path) const {
    IsoDirRecord current = root;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view component = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (component.empty()) continue;
        if (!current.is_dir)
            return std::unexpected(FormatError::invalid(
                "ISO 9660", fmt::format("{} is not a directory", name_display_text(current.name))));

        auto data = read_file(current);
        if (!data) return std::unexpected(data.error());
        const std::span<const std::uint8_t> dir(*data);
        std::vector<IsoDirRecord> records;
        std::size_t at = 0;
        while (at < dir.size()) {
            const std::size_t len = dir[at];
            // Always moves forward: a zero at 2000 goes on to 2048, and one at 2048 itself to
            // 4096.
            if (len == 0) {
                // No more records in this block; the next one starts at the next boundary.
                at = (at / kUserData + 1) * kUserData;
                continue;
            }
            // A length that runs past the directory is clipped to the bytes left, so the subspan
            // stays in range.
            auto rec = IsoDirRecord::parse(dir.subspan(at, std::min(len, dir.size() - at)), false);
            if (!rec) return std::unexpected(rec.error());
            if (*rec) records.push_back(std::move(**rec));
            at += len;
        }
        // The search starts after the whole directory is parsed, so a bad record fails the lookup
        // even when the match stands before it. Of several equal names the first wins.
        auto it = std::find_if(records.begin(), records.end(), [&](const IsoDirRecord& r) {
            return ascii_iequal(r.name, component);
        });
        if (it == records.end()) return std::nullopt;
        current = std::move(*it);
    }
    return current;
}

std::expected<std::vector<std::uint8_t>, FormatError> IsoVolume::read_file(
    const IsoDirRecord& record) const {
    // The size comes from the disc: it is checked against the image before anything is
    // allocated for it.
    if (auto e = short_read_error(track, record.extent, 0, record.size))
        return std::unexpected(std::move(*e));
    std::vector<std::uint8_t> out(record.size);
    if (auto r = read_disc_sectors(track, record.extent, 0, out); !r)
        return std::unexpected(r.error());
    return out;
}

IsoFile IsoVolume::file(const IsoDirRecord& record) const { return IsoFile{record, track}; }

namespace {
// For a size of 100, offset 90 with n = 20 fails because 90 > 80. Offset 100 with n = 0 is
// accepted.
std::optional<FormatError> outside_file(const IsoFile& file, std::uint64_t offset,
                                        std::uint64_t n) {
    // Written so that no sum can wrap: the range fits when n <= size and offset <= size - n.
    const std::uint64_t size = file.record.size;
    if (n <= size && offset <= size - n) return std::nullopt;
    return FormatError::truncated("ISO 9660 file", offset, n, size);
}
}  // namespace

// The range is checked against the record's size first, because the sector read knows nothing of
// the file's end and would run on into the data behind it.
std::expected<void, FormatError> read_iso_file(const IsoFile& file, std::uint64_t offset,
                                               std::span<std::uint8_t> out) {
    if (auto e = outside_file(file, offset, out.size())) return std::unexpected(std::move(*e));
    return read_disc_sectors(file.track, file.record.extent, offset, out);
}

// Makes the same two checks in the same order as read_iso_file, so both report the same error for
// a range outside the file or the image.
std::optional<FormatError> short_read_error(const IsoFile& file, std::uint64_t offset,
                                            std::uint64_t n) {
    if (auto e = outside_file(file, offset, n)) return e;
    return short_read_error(file.track, file.record.extent, offset, n);
}

}  // namespace vantrel::disc
