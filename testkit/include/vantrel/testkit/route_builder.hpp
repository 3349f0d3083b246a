#pragma once
// Builder of synthetic route .COM files: track points, segments with optional start and end
// markers and links, traffic spawns, placements, activation lists, buckets of track runs and
// stops, laid out so that the tables cover the file whole unless gaps are asked for.
//
// File layout, in this order (each table may get a gap of padding bytes before it):
//   header (48) | main line run: [start marker] segment 0 [end marker] |
//   side track run: segments 1, 2, ... each [start marker] points [end marker] |
//   segment table | traffic spawns | placements | activation index | activation lists |
//   bucket table and its records | stops | tail gap
// Every table ends with exactly the end record the reader counts in its layout entry.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/formats/route.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::testkit {

inline constexpr std::uint16_t kStartMarkerFlags = 0xF000 | kNoPieceKind;
inline constexpr std::uint16_t kEndMarkerFlags = 0xE000 | kNoPieceKind;
// The top three bits 100 mark a point inside a tunnel.
inline constexpr std::uint16_t kTunnelMark = 0x8000;

// A track slot named by segment and point: index 0 is the segment's first point after its
// start marker, -1 the start marker, points.size() the end marker (or the position just past
// the segment's last point when it has none). Or a raw file offset.
struct SlotRef {
    std::size_t segment = 0;
    std::int64_t index = 0;
    std::optional<std::uint32_t> raw;

    static SlotRef at(std::size_t segment, std::int64_t index) { return {segment, index, std::nullopt}; }
    static SlotRef offset(std::uint32_t raw) { return {0, 0, raw}; }
};

struct SynthSegment {
    std::vector<TrackPoint> points;  // without markers
    bool start_marker = false;
    bool end_marker = false;
    // Markers carry x as the bit pattern of the segment index instead of 0.0.
    bool marker_x_bits = false;
    std::optional<SlotRef> link_a;
    std::optional<SlotRef> link_b;
    std::uint32_t value_a = 0;
    std::uint32_t value_b = 0;
};

struct SynthSpawn {
    std::int16_t id = 0;  // the default model + 1
    std::uint16_t param = 0;  // bit 0: base direction
    std::optional<SlotRef> slot;
};

struct SynthRun {
    std::uint16_t model = 1;  // 1..32768; written negated on a bucket's last record
    std::uint16_t param = 0;
    std::uint32_t packed = 0;
    SlotRef start;
    SlotRef end;
    float real = 0;
};

enum class RouteTable : std::size_t {
    MainLine, SideTrack, SegmentTable, Spawns, Placements, ActivationIndex, ActivationLists,
    Buckets, Stops, Tail, Count
};

struct BuiltRoute {
    Bytes bytes;
    std::array<std::uint32_t, static_cast<std::size_t>(RouteTable::Count)> table{};
    std::vector<std::uint32_t> segment_start;  // offset of each segment's point 0
    std::vector<std::uint32_t> segment_end;    // offset just past its last point (end marker included)

    std::uint32_t at(RouteTable t) const { return table[static_cast<std::size_t>(t)]; }
    std::uint32_t slot_offset(std::size_t segment, std::int64_t index) const {
        return static_cast<std::uint32_t>(segment_start.at(segment) + 12 * index);
    }
    BuiltRoute& poke_u16(std::size_t offset, std::uint16_t v);
    BuiltRoute& poke_u32(std::size_t offset, std::uint32_t v);
    BuiltRoute& poke(std::size_t offset, std::span<const std::uint8_t> b);
};

class RouteBuilder {
public:
    std::uint32_t header_word0 = 0;
    std::vector<SynthSegment> segments;
    std::vector<SynthSpawn> spawns;
    std::vector<Placement> placements;
    // Main-line slot (counted from segment 0's first) -> its activation list, without the 0.
    std::map<std::size_t, std::vector<std::int16_t>> activations;
    std::vector<std::vector<SynthRun>> buckets;  // at least one run in all
    std::vector<std::uint32_t> stops;           // main-line slots counted from segment 0's first
    std::array<std::size_t, static_cast<std::size_t>(RouteTable::Count)> gaps{};
    // Header words written in place of the computed ones, e.g. to point two tables at the
    // same bytes.
    std::array<std::optional<std::uint32_t>, 8> header_overrides{};

    RouteBuilder& gap_before(RouteTable t, std::size_t bytes) {
        gaps[static_cast<std::size_t>(t)] = bytes;
        return *this;
    }

    BuiltRoute build() const;
    Bytes bytes() const { return build().bytes; }

    // A small valid route: a straight main line of `points` points (default 400) along +z from
    // the origin with a start and an end marker, no side track, one bucket with one run, stops at
    // points 320 and 360 (at least 301 from the start, more than 24 before the end).
    static RouteBuilder minimal(std::size_t points = 400);
    // A route whose main line is empty, its track a side segment of 10 points with the bucket's
    // run, no stops: it reads no activation index, whatever offset the header gives it.
    static RouteBuilder empty_main_line();
};

// Points 0.125 apart, continuing a polyline: straights and arcs, heights in 4.12 following a
// grade, and flag words set for the points that follow.
class TrackLayout {
public:
    // heading: radians from +z towards +x.
    TrackLayout(double x, double z, double heading, double height = 0.0);

    TrackLayout& straight(std::size_t points);
    // radius in track units; positive turns towards +x of the heading, negative the other way.
    TrackLayout& curve(std::size_t points, double radius);
    // Height change per track unit (1.0 = 1 unit up per unit along).
    TrackLayout& grade(double rise_per_unit);
    TrackLayout& flags(std::uint16_t flags);

    const std::vector<TrackPoint>& points() const { return points_; }
    std::vector<TrackPoint> take() { return std::move(points_); }

private:
    void emit(double turn);
    std::vector<TrackPoint> points_;
    double x_, z_, heading_, height_;
    double grade_ = 0.0;
    std::uint16_t flags_ = 0;
};

// `count` points 0.125 apart along +z from (x, z0): exact in single precision.
std::vector<TrackPoint> straight_points(std::size_t count, float x = 0.0f, float z0 = 0.0f,
                                        std::int16_t height = 0, std::uint16_t flags = 0);

// Sets the flag word of points [from, to) to `flags`, keeping nothing of the old word.
void set_flags(std::vector<TrackPoint>& points, std::size_t from, std::size_t to, std::uint16_t flags);

}  // namespace vantrel::testkit
