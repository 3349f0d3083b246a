/*
 * Serialises a described rail route into the bytes of a synthetic route file, and supplies helpers
 * that generate track points and patch the result. RouteBuilder::build writes the tables in file
 * order and notes where each begins. Track points come first because later tables refer to them by
 * file offset, and the header is filled in last, once all offsets are known. TrackLayout acts as a
 * moving pen that drops points along straights and curves, while the poke methods overwrite bytes
 * of a finished file without changing its size.
 */
#include "vantrel/testkit/route_builder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "vantrel/base/numeric.hpp"

namespace vantrel::testkit {

namespace {

constexpr std::size_t kPoint = 12;

std::size_t idx(RouteTable t) { return static_cast<std::size_t>(t); }

void put_point(ByteWriter& w, const TrackPoint& p) {
    w.f32(p.x).f32(p.z).i16(p.height).u16(p.flags);
}

// The height carries the segment number. With x_bits set, x carries it too as a raw bit pattern:
// for k = 3 the stored word is 3, not the float 3.0.
TrackPoint marker(std::size_t k, std::uint16_t flags, bool x_bits) {
    TrackPoint p;
    p.x = x_bits ? std::bit_cast<float>(static_cast<std::uint32_t>(k)) : 0.0f;
    p.z = 0.0f;
    p.height = static_cast<std::int16_t>(k);
    p.flags = flags;
    return p;
}

}  // namespace

BuiltRoute& BuiltRoute::poke(std::size_t offset, std::span<const std::uint8_t> b) {
    // Comparing against the remaining space avoids the overflow that offset + size could have for
    // a huge offset.
    if (offset > bytes.size() || bytes.size() - offset < b.size())
        throw std::out_of_range("synthetic route: poke past the end of the file");
    if (!b.empty()) std::memcpy(bytes.data() + offset, b.data(), b.size());
    return *this;
}
BuiltRoute& BuiltRoute::poke_u16(std::size_t offset, std::uint16_t v) {
    // Bytes are stored low first whatever the host's order, so 0x1234 becomes 34 12.
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    return poke(offset, b);
}
BuiltRoute& BuiltRoute::poke_u32(std::size_t offset, std::uint32_t v) {
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return poke(offset, b);
}

BuiltRoute RouteBuilder::build() const {
    if (segments.empty()) throw std::invalid_argument("synthetic route: no segments");
    BuiltRoute out;
    ByteWriter w;
    // Reserves the header, so offsets taken from w.size() count from the start of the file.
    w.zeros(48);
    // Adds the padding configured before a table, then records where the table starts. It must be
    // called just before the table's first byte.
    auto gap = [&](RouteTable t) {
        w.zeros(gaps[idx(t)]);
        out.table[idx(t)] = static_cast<std::uint32_t>(w.size());
    };

    // Track points, main line then side track, markers in place.
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const SynthSegment& s = segments[k];
        // Only the first two segments open a table; further ones follow the side track directly.
        // The gap comes before the start marker, so the table offset includes that marker.
        if (k == 0) gap(RouteTable::MainLine);
        if (k == 1) gap(RouteTable::SideTrack);
        if (s.start_marker) put_point(w, marker(k, kStartMarkerFlags, s.marker_x_bits));
        out.segment_start.push_back(static_cast<std::uint32_t>(w.size()));
        for (const TrackPoint& p : s.points) put_point(w, p);
        if (s.end_marker) put_point(w, marker(k, kEndMarkerFlags, s.marker_x_bits));
        // The end lies past the end marker, although the start skips the start marker. Without a
        // gap, a first segment of 8 points with both markers has its marker at 48, its start at 60
        // and its end at 168.
        out.segment_end.push_back(static_cast<std::uint32_t>(w.size()));
    }
    // With no side track, its table offset is the end of the main line and its configured gap is
    // not written.
    if (segments.size() == 1) out.table[idx(RouteTable::SideTrack)] = static_cast<std::uint32_t>(w.size());

    // A raw value is written unchanged, so a reference can hold any number. Other references use
    // the recorded segment offsets, so this works only after the track loop.
    auto resolve = [&](const SlotRef& r) -> std::uint32_t {
        if (r.raw) return *r.raw;
        return out.slot_offset(r.segment, r.index);
    };

    gap(RouteTable::SegmentTable);
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const SynthSegment& s = segments[k];
        // A start marker lies before the segment's start; the table points past it.
        w.u32(out.segment_start[k]).u32(out.segment_end[k]);
        w.u32(s.link_a ? resolve(*s.link_a) : 0).u32(s.link_b ? resolve(*s.link_b) : 0);
        w.u32(s.value_a).u32(s.value_b);
    }
    w.u32(0xFFFFFFFFu);

    gap(RouteTable::Spawns);
    for (const SynthSpawn& s : spawns) w.i16(s.id).u16(s.param).u32(s.slot ? resolve(*s.slot) : 0);
    // The closing record has an id of -1 and stops after the param, without the slot word of a
    // full record.
    w.i16(-1).u16(0);

    gap(RouteTable::Placements);
    for (const Placement& p : placements) w.i32(p.id).f32(p.at4).i32(p.at8).f32(p.at12).f32(p.at16);
    w.i32(-1);

    // Activation lists: position 0 holds a 0 that no list uses, since an index entry of 0
    // means no list.
    const SynthSegment& main = segments[0];
    // The index has one entry for each main-line point, whether or not anything is activated
    // there.
    const std::size_t index_count = main.points.size();
    std::vector<std::uint16_t> index(index_count, 0);
    std::vector<std::int16_t> lists;
    for (const auto& [slot, list] : activations) {
        if (slot >= index_count) throw std::invalid_argument("synthetic route: activation past the main line");
        if (lists.empty()) lists.push_back(0);
        // Each list ends with a 0. Lists {5, 6} and then {7} give 0 5 6 0 7 0, with index entries
        // 1 and 4.
        index[slot] = static_cast<std::uint16_t>(lists.size());
        lists.insert(lists.end(), list.begin(), list.end());
        lists.push_back(0);
    }
    gap(RouteTable::ActivationIndex);
    for (std::uint16_t v : index) w.u16(v);
    gap(RouteTable::ActivationLists);
    for (std::int16_t v : lists) w.i16(v);

    gap(RouteTable::Buckets);
    const std::size_t table_at = w.size();
    // The run records follow the offset table directly, 20 bytes each. Buckets of 2, 0 and 1 runs
    // get the offsets table_at + 12, 0 and table_at + 52.
    std::size_t records_at = table_at + 4 * buckets.size();
    bool any = false;
    for (const auto& b : buckets) {
        w.u32(b.empty() ? 0 : static_cast<std::uint32_t>(records_at));
        records_at += 20 * b.size();
        any = any || !b.empty();
    }
    if (!any) throw std::invalid_argument("synthetic route: the bucket table needs a run");
    for (const auto& b : buckets) {
        for (std::size_t i = 0; i < b.size(); ++i) {
            const SynthRun& r = b[i];
            const bool last = i + 1 == b.size();
            // The last run of a bucket is marked by a negated model number, and zero has no
            // negative to mark it with. Model 5 in last place is written as 0xFFFB.
            if (last && r.model == 0) throw std::invalid_argument("synthetic route: last run of model 0");
            const std::int32_t first = last ? -static_cast<std::int32_t>(r.model) : r.model;
            w.u16(static_cast<std::uint16_t>(first)).u16(r.param).u32(r.packed);
            w.u32(resolve(r.start)).u32(resolve(r.end)).f32(r.real);
        }
    }

    gap(RouteTable::Stops);
    // Each stop is stored twice, as the file offset of its main-line slot and as the slot number;
    // a pair of zeros ends the list.
    for (std::uint32_t s : stops) w.u32(out.slot_offset(0, s)).u32(s);
    w.u32(0).u32(0);
    gap(RouteTable::Tail);

    // The header lists the tables in a different order from the one they are written in, so each
    // offset is looked up by name.
    w.put_u32(0, header_word0);
    w.put_u32(4, out.at(RouteTable::Spawns));
    w.put_u32(8, out.at(RouteTable::Placements));
    w.put_u32(12, out.at(RouteTable::SegmentTable));
    w.put_u32(16, out.at(RouteTable::Buckets));
    w.put_u32(20, out.at(RouteTable::Stops));
    w.put_u32(24, out.at(RouteTable::ActivationIndex));
    w.put_u32(28, out.at(RouteTable::ActivationLists));
    w.put_bytes(32, ascii("RAIL DATA VER7.0"));
    // Overrides are applied last and so win over the computed words; the one at index 4 replaces
    // the bucket table offset at byte 16.
    for (std::size_t i = 0; i < header_overrides.size(); ++i)
        if (header_overrides[i]) w.put_u32(4 * i, *header_overrides[i]);
    out.bytes = w.take();
    return out;
}

RouteBuilder RouteBuilder::minimal(std::size_t points) {
    RouteBuilder b;
    SynthSegment main;
    main.points = straight_points(points);
    main.start_marker = true;
    main.end_marker = true;
    b.segments.push_back(std::move(main));
    // The run spans slots 0 to 8 and the stops use slots 320 and 360, so a line needs more than
    // 360 points to contain them all.
    b.buckets = {{SynthRun{1, 0, 0, SlotRef::at(0, 0), SlotRef::at(0, 8), 0.0f}}};
    b.stops = {320, 360};
    return b;
}

RouteBuilder RouteBuilder::empty_main_line() {
    RouteBuilder b = minimal(0);
    SynthSegment side;
    side.points = straight_points(10, 5.0f);
    side.start_marker = true;
    side.end_marker = true;
    b.segments.push_back(std::move(side));
    // The run and stops from minimal refer to main-line slots, and this line has none, so the run
    // moves to segment 1 and the stops are dropped.
    b.buckets = {{SynthRun{1, 0, 0, SlotRef::at(1, 0), SlotRef::at(1, 8), 0.0f}}};
    b.stops.clear();
    return b;
}

// Points are 0.125 apart along z, so point 8 lies one unit beyond z0.
std::vector<TrackPoint> straight_points(std::size_t count, float x, float z0, std::int16_t height,
                                        std::uint16_t flags) {
    std::vector<TrackPoint> pts(count);
    for (std::size_t i = 0; i < count; ++i)
        pts[i] = {x, z0 + static_cast<float>(i) * 0.125f, height, flags};
    return pts;
}

void set_flags(std::vector<TrackPoint>& points, std::size_t from, std::size_t to, std::uint16_t flags) {
    // The range excludes to and is cut at the end of the vector, so a large to means up to the
    // last point.
    for (std::size_t i = from; i < to && i < points.size(); ++i) points[i].flags = flags;
}

TrackLayout::TrackLayout(double x, double z, double heading, double height)
    : x_(x), z_(z), heading_(heading), height_(height) {}

// Stores the current position before moving on, so the first point is the one given to the
// constructor. The step uses the old heading and the turn applies afterwards. Heading 0 runs along
// +z, and a height of 1.0 is stored as 4096.
void TrackLayout::emit(double turn) {
    TrackPoint p;
    p.x = static_cast<float>(x_);
    p.z = static_cast<float>(z_);
    p.height = saturate_round<std::int16_t>(height_ * 4096.0);
    p.flags = flags_;
    points_.push_back(p);
    x_ += 0.125 * std::sin(heading_);
    z_ += 0.125 * std::cos(heading_);
    height_ += 0.125 * grade_;
    heading_ += turn;
}

TrackLayout& TrackLayout::straight(std::size_t points) {
    for (std::size_t i = 0; i < points; ++i) emit(0.0);
    return *this;
}

TrackLayout& TrackLayout::curve(std::size_t points, double radius) {
    // The turn per point is step length over radius: radius 10 gives 0.0125 radians. A negative
    // radius bends the other way, and zero is not allowed.
    for (std::size_t i = 0; i < points; ++i) emit(0.125 / radius);
    return *this;
}

TrackLayout& TrackLayout::grade(double rise_per_unit) {
    // Lasts until changed. The next point still has the old height, since the climb is added after
    // a point is stored.
    grade_ = rise_per_unit;
    return *this;
}

TrackLayout& TrackLayout::flags(std::uint16_t flags) {
    flags_ = flags;
    return *this;
}

}  // namespace vantrel::testkit
