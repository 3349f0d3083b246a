#pragma once
// Reading a disc image file in place: positional reads, the probe that finds the data track
// and its sector layout, logical-sector reads, and the ISO 9660 volume on that track.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/disc/iso9660.hpp"
#include "vantrel/formats/format_error.hpp"

namespace vantrel::disc {

// A read-only file opened for positional reads. Copies share one handle, which closes with
// the last copy; no read uses or moves a file position, so copies may read at once.
class DiscFile {
public:
    // The error's message is the operating system's text; the caller adds the path.
    static std::expected<DiscFile, Error> open(const std::filesystem::path& path);

    // The file's length when it was opened.
    std::uint64_t size() const;

    // One positional read of up to `out.size()` bytes: the count read (0 at the end of the
    // file), or the operating system's error text.
    std::expected<std::size_t, std::string> read_some_at(std::uint64_t offset,
                                                         std::span<std::uint8_t> out) const;

private:
    struct Handle;
    explicit DiscFile(std::shared_ptr<const Handle> h) : handle_(std::move(h)) {}
    std::shared_ptr<const Handle> handle_;
};

// Fills `out` from `offset` of the file. A read that ends early is "unexpected end of file".
// Errors: Invalid "disc image", "read at {:#x}: {}" with the offset of the whole request.
std::expected<void, FormatError> read_exact_at(const DiscFile& file, std::uint64_t offset,
                                               std::span<std::uint8_t> out);

// The error read_exact_at would give because the file is shorter than the range, judged from
// its length without reading; nothing when the file holds the range.
std::optional<FormatError> short_read_error(const DiscFile& file, std::uint64_t offset,
                                            std::uint64_t n);

// The data track of an image.
struct DiscTrack {
    DiscFile file;
    std::uint64_t start = 0;         // file offset of the track's first sector
    std::uint64_t sector_size = 0;   // 2048, 2352 or 2448
    std::uint64_t data_offset = 0;   // bytes before the user data in a sector: 0, 16 or 24
    std::uint32_t base_lba = 0;      // logical sector of the first sector: 45000 on a GD-ROM
};

// The first logical sector of a GD-ROM's high-density area.
inline constexpr std::uint32_t kHighDensityLba = 45000;

// Copies `out.size()` bytes of user data that begin `offset` bytes after the start of logical
// sector `sector`; the user-data areas of consecutive sectors read as one run. Errors:
// Invalid "disc image", "sector {} is before the track (base {})" (even for an empty read), or
// the error of read_exact_at.
std::expected<void, FormatError> read_disc_sectors(const DiscTrack& track, std::uint32_t sector,
                                                   std::uint64_t offset,
                                                   std::span<std::uint8_t> out);

// The error read_disc_sectors would give for the range because of where the sector lies or
// because the image file is too short, found without reading; nothing when the read can work.
std::optional<FormatError> short_read_error(const DiscTrack& track, std::uint32_t sector,
                                            std::uint64_t offset, std::uint64_t n);

// Finds the data track at `start` of an image by its sector layout (2048, raw 2352 or raw
// 2448 bytes, mode 1 or mode 2) and the ISO 9660 volume descriptor in sector 16. The track's
// base is 45000 when its first user data begin with the Dreamcast boot header. Nothing when no
// layout fits; read errors count as a layout that does not fit.
std::optional<DiscTrack> is_dreamcast_disc(const DiscFile& file, std::uint64_t start);

struct IsoFile;

// The ISO 9660 file system of a data track, from its primary volume descriptor.
struct IsoVolume {
    IsoDirRecord root;
    std::string volume_id;   // bytes 40 to 71, UTF-8 with U+FFFD, trailing white space removed
    DiscTrack track;

    static std::expected<IsoVolume, FormatError> open(const DiscTrack& track);

    // The record at a "/"-separated path, names compared ignoring ASCII case; the root for an
    // empty path; nothing when a component is missing.
    std::expected<std::optional<IsoDirRecord>, FormatError> find(std::string_view path) const;

    // The whole file: `size` bytes from `extent` on.
    std::expected<std::vector<std::uint8_t>, FormatError> read_file(
        const IsoDirRecord& record) const;

    IsoFile file(const IsoDirRecord& record) const;
};

// A file of a volume, for ranged reads: its record and the track that holds the volume.
struct IsoFile {
    IsoDirRecord record;
    DiscTrack track;
};

// Reads `out.size()` bytes at `offset` of the file. A range that passes the file's recorded
// size fails with Truncated "ISO 9660 file" (need = the whole length) before anything is read
// and leaves `out` untouched; otherwise the errors of read_disc_sectors.
std::expected<void, FormatError> read_iso_file(const IsoFile& file, std::uint64_t offset,
                                               std::span<std::uint8_t> out);

// The error read_iso_file would give for the range without reading: the Truncated error past
// the file's size, or the image's read error when the image file ends before the range.
std::optional<FormatError> short_read_error(const IsoFile& file, std::uint64_t offset,
                                            std::uint64_t n);

}  // namespace vantrel::disc
