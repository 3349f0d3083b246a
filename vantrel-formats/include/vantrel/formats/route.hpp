#pragma once
// Route .COM files: the track of one route as 12-byte track points grouped into segments (the
// main line and side tracks), and the tables hung on it: traffic spawns, placements with the
// activation lists that switch them along the main line, a bucket table of track runs and the
// station stop points. Also the executable's traffic model table, which shares the files'
// vocabulary of car lists.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel {

// The flag word's low five bits are the point's piece kind; 31 means no piece.
inline constexpr std::uint16_t kTrackKindMask = 0x001F;
inline constexpr std::uint16_t kNoPieceKind = 31;

// One 12-byte track point as stored: x, z horizontal; height in 4.12 fixed point (/ 4096);
// flag word (piece kind in bits 0-4, segment boundary marks in the top four bits).
struct TrackPoint {
    float x = 0;
    float z = 0;
    std::int16_t height = 0;
    std::uint16_t flags = 0;

    std::uint16_t kind() const { return flags & kTrackKindMask; }
    bool operator==(const TrackPoint&) const = default;
};

struct Segment {
    std::optional<std::size_t> link_a;  // slot index
    std::optional<std::size_t> link_b;
    std::size_t first = 0;  // slot of the first point after a start marker
    std::size_t end = 0;    // slot just past the last point before an end marker
    std::uint32_t value_a = 0;
    std::uint32_t value_b = 0;
    bool start_marker = false;
    bool end_marker = false;
    bool operator==(const Segment&) const = default;
};

struct TrafficSpawn {
    std::optional<std::size_t> slot;
    std::int16_t id = 0;
    std::uint16_t param = 0;
    bool operator==(const TrafficSpawn&) const = default;
};

// A 20-byte placement record; the words after the id are named by their byte offset in the
// record, their meanings belong to the scene code.
struct Placement {
    std::int32_t id = 0;
    float at4 = 0;
    std::int32_t at8 = 0;
    float at12 = 0;
    float at16 = 0;
    bool operator==(const Placement&) const = default;
};

struct TrackRun {
    std::size_t start = 0;  // slot index
    std::size_t end = 0;    // slot index, not before start (may be one past a run)
    std::uint32_t packed = 0;
    float real = 0;
    std::uint16_t model = 0;  // absolute value of the record's first i16
    std::uint16_t param = 0;
    bool operator==(const TrackRun&) const = default;
};

struct LayoutEntry {
    const char* name;  // a fixed label such as "segment table"
    std::uint64_t start = 0;
    std::uint64_t len = 0;
};

struct SegmentLocation {
    std::size_t segment = 0;
    std::size_t offset = 0;  // slot - the segment's first
    bool operator==(const SegmentLocation&) const = default;
};

struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t len = 0;
    bool operator==(const ByteRange&) const = default;
};

struct Route {
    // Parses a whole route file; every failure has `what` "route .COM". A route with stops is
    // one a train is driven on: its main line must have the 36 points the track cursor spans
    // (kTrackFloor + kTrackEndMargin).
    static std::expected<Route, FormatError> parse(std::span<const std::uint8_t> bytes);

    std::array<std::uint32_t, 8> header{};
    std::vector<TrackPoint> slots;  // main line run first, then the side track run
    std::vector<Segment> segments;
    std::vector<TrafficSpawn> traffic_spawns;
    std::vector<Placement> placements;
    std::vector<std::vector<TrackRun>> buckets;
    std::vector<std::uint64_t> stops;  // slot index counted from segment 0's first
    std::vector<std::uint16_t> activation_index;
    std::vector<std::int16_t> activation_lists;
    std::vector<LayoutEntry> layout;  // sorted by start

    // Slots first..end of a segment; an index past the last segment stops the program.
    std::span<const TrackPoint> segment_points(std::size_t index) const;
    std::span<const TrackPoint> main_line_points() const { return segment_points(0); }
    // The first segment, in table order, whose range holds the slot.
    std::optional<SegmentLocation> segment_at(std::size_t slot) const;
    // The list of main-line slot `slot` (counted from segment 0's first) up to its 0.
    std::span<const std::int16_t> activation_list(std::size_t slot) const;
    // The byte ranges of a file of `file_len` bytes that no layout entry covers, ascending.
    std::vector<ByteRange> uncovered_ranges(std::uint64_t file_len) const;
};

// A route file's name comes from the executable; it is only ever compared with the names a
// folder listing gives (ASCII letters without regard to case), never joined into a path, so no
// name can reach outside the folder. The listing's own entry is returned.
std::optional<std::size_t> match_listed_name(std::span<const std::string> listing,
                                             std::string_view name);
// The regular file of `folder` whose name matches, found through the folder's listing.
std::optional<std::filesystem::path> find_listed_file(const std::filesystem::path& folder,
                                                      std::string_view name);
// The same for a folder of `folder` (an installed game's `BIN`, say).
std::optional<std::filesystem::path> find_listed_folder(const std::filesystem::path& folder,
                                                        std::string_view name);

// One 28-byte record of a car list.
struct CarRecord {
    std::int32_t id = 0;  // non-zero; 0 ends a list
    std::array<std::uint32_t, 4> words{};
    std::array<float, 2> values{};
    bool operator==(const CarRecord&) const = default;
};

struct TrafficModel {
    std::vector<CarRecord> list_a;
    std::vector<CarRecord> list_b;
    std::uint32_t value = 0;
    bool operator==(const TrafficModel&) const = default;
};

inline constexpr std::uint32_t kTrafficModelTableVa = 0x457358;
inline constexpr std::size_t kTrafficModelCount = 79;
inline constexpr std::size_t kCarListLimit = 64;

// The car list at `va` (0: empty). Failures have `what` "traffic model table", besides the
// image's own address errors ("PE").
std::expected<std::vector<CarRecord>, FormatError> read_car_list(const PeImage& image,
                                                                 std::uint32_t va);
// The 79 entries of the table, each with both car lists read.
std::expected<std::vector<TrafficModel>, FormatError> traffic_models(const PeImage& image);

}  // namespace vantrel
