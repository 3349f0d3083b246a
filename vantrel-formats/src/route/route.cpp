/*
 * Parses a route file into track points, segments, traffic spawns, placements, activation lists,
 * buckets and stops, and answers lookups on the result. The header gives the offsets of the
 * tables, but the ranges of the points stand in the segment table, so segments come first, points
 * next, and the tables that refer to points by file offset after them. Those offsets are turned
 * into indices into one flat slot list. Sections also note the bytes they occupy, from which
 * uncovered_ranges finds the gaps. The first inconsistency ends the parse with an error.
 */
#include "vantrel/formats/route.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "vantrel/formats/reader.hpp"
#include "vantrel/formats/track.hpp"

namespace vantrel {

namespace {

constexpr const char* kRouteWhat = "route .COM";
// Sixteen characters; the terminator that the literal adds is left out of the comparison.
constexpr char kRouteMagic[] = "RAIL DATA VER7.0";
constexpr std::size_t kRouteHeaderSize = 48;
constexpr std::size_t kPointSize = 12;
// A start marker is only looked for where the point before the segment lies after the header.
constexpr std::uint64_t kMarkerMinStart = 60;
// The fewest main-line points the track cursor can run on (its floor and end margin).
constexpr std::size_t kMinDrivenPoints = kTrackFloor + static_cast<std::uint64_t>(kTrackEndMargin);

// Declares two names, var_r for the expected and var for the value moved out of it, and returns
// from the enclosing function on failure. It therefore needs a braced scope in which neither name
// is taken.
#define VANTREL_TRY_ASSIGN(var, expr)                                 \
    auto var##_r = (expr);                                            \
    if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
    auto var = std::move(*var##_r)

FormatError invalid(std::string detail) { return FormatError::invalid(kRouteWhat, std::move(detail)); }

// A stretch of points without gaps: its file offset, its number of points, and the index in
// Route::slots of its first point.
struct SlotRun {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    std::size_t base = 0;
};

std::expected<TrackPoint, FormatError> point_at(const Reader& r, std::uint64_t offset) {
    VANTREL_TRY_ASSIGN(b, r.slice_at(offset, kPointSize));
    TrackPoint p;
    p.x = std::bit_cast<float>(load_le32(b.data()));
    p.z = std::bit_cast<float>(load_le32(b.data() + 4));
    p.height = static_cast<std::int16_t>(load_le16(b.data() + 8));
    p.flags = load_le16(b.data() + 10);
    return p;
}

// The coordinates every marker of segment k carries: x 0.0 (either sign) or the integer k as a
// bit pattern, z 0.0 (either sign), and the height k.
bool marks_segment(const TrackPoint& p, std::size_t k) {
    // The bits are compared because k may be stored as an integer in the float field: an integer 3
    // read as a float is a tiny number, neither 0.0 nor 3.0.
    const std::uint32_t xbits = std::bit_cast<std::uint32_t>(p.x);
    return (p.x == 0.0f || xbits == k) && p.z == 0.0f && p.height >= 0 &&
           static_cast<std::size_t>(p.height) == k;
}
// The top four bits of the flags tell the markers apart, 0xF at the start and 0xE at the end, so
// no point can be both.
bool is_start_marker(const TrackPoint& p, std::size_t k) { return p.flags >= 0xF000 && marks_segment(p, k); }
bool is_end_marker(const TrackPoint& p, std::size_t k) {
    return (p.flags & 0xF000) == 0xE000 && marks_segment(p, k);
}

// Translates file offsets of points into slot indices. It keeps a reference to the runs, so the
// vector must outlive it.
class SlotMap {
public:
    explicit SlotMap(const std::vector<SlotRun>& runs) : runs_(runs) {}
    // `past_run` also accepts the position just past a run's last slot.
    std::optional<std::size_t> find(std::uint64_t offset, bool past_run = false) const {
        for (const SlotRun& r : runs_) {
            if (offset < r.offset) continue;
            const std::uint64_t d = offset - r.offset;
            if (d % kPointSize != 0) continue;
            const std::uint64_t i = d / kPointSize;
            // For a run at 0x100 with 10 points and base 0, 0x10C is slot 1, while 0x178 is
            // accepted as slot 10 only with past_run.
            if (i < r.count || (past_run && i == r.count)) return r.base + static_cast<std::size_t>(i);
        }
        return std::nullopt;
    }

private:
    const std::vector<SlotRun>& runs_;
};

std::expected<std::size_t, FormatError> require_slot(const SlotMap& map, std::uint64_t offset,
                                                     const char* label, bool past_run = false) {
    auto slot = map.find(offset, past_run);
    if (!slot) return std::unexpected(invalid(fmt::format("{}: {:#x} is not a track slot", label, offset)));
    return *slot;
}

// One row of the segment table as stored. The links stay file offsets until the points of all
// segments are loaded.
struct RawSegment {
    std::uint32_t start, end, link_a, link_b, value_a, value_b;
};

}  // namespace

std::expected<Route, FormatError> Route::parse(std::span<const std::uint8_t> bytes) {
    const Reader r(bytes, kRouteWhat);
    // Past this check the unchecked loads of the header and the magic stay inside the file.
    if (bytes.size() < kRouteHeaderSize)
        return std::unexpected(FormatError::truncated(kRouteWhat, 0x20, 16, bytes.size()));
    if (std::memcmp(bytes.data() + 32, kRouteMagic, 16) != 0)
        return std::unexpected(FormatError::bad_magic(kRouteWhat, bytes.data() + 32, 16));

    Route route;
    // Words 1 to 7 are the table offsets used below; word 0 is only kept.
    for (std::size_t i = 0; i < 8; ++i) route.header[i] = load_le32(bytes.data() + 4 * i);
    const std::uint64_t spawn_off = route.header[1];
    const std::uint64_t placement_off = route.header[2];
    const std::uint64_t segment_off = route.header[3];
    const std::uint64_t bucket_off = route.header[4];
    const std::uint64_t stop_off = route.header[5];
    const std::uint64_t index_off = route.header[6];
    const std::uint64_t lists_off = route.header[7];
    route.layout.push_back({"header", 0, kRouteHeaderSize});

    // Segment table.
    std::vector<RawSegment> raw;
    // Rows are 24 bytes, and a start of 0xFFFFFFFF ends the table. That end mark is a single word,
    // hence the + 4 in the layout entry. Without an end mark the loop stops with an error once a
    // read runs past the file.
    for (std::uint64_t at = segment_off;; at += 24) {
        VANTREL_TRY_ASSIGN(start, r.u32_at(at));
        if (start == 0xFFFFFFFFu) break;
        RawSegment s{start, 0, 0, 0, 0, 0};
        // Listed in file order, since entry j receives word j + 1 of the row.
        std::uint32_t* rest[] = {&s.end, &s.link_a, &s.link_b, &s.value_a, &s.value_b};
        for (std::size_t j = 0; j < 5; ++j) {
            VANTREL_TRY_ASSIGN(v, r.u32_at(at + 4 * (j + 1)));
            *rest[j] = v;
        }
        raw.push_back(s);
    }
    // segments[0] and runs[0] are used below without a further check.
    if (raw.empty()) return std::unexpected(invalid("no track segments"));
    route.layout.push_back({"segment table", segment_off, raw.size() * 24 + 4});

    // Track points, in at most two runs: segment 0 alone, and segment 1 with every later
    // segment directly after the previous one.
    std::vector<SlotRun> runs;
    for (std::size_t k = 0; k < raw.size(); ++k) {
        std::uint64_t start = raw[k].start;
        const std::uint64_t end = raw[k].end;
        // The end is exclusive: 0x100..0x130 is 48 bytes, or 4 points. An empty range is accepted.
        if (end < start || (end - start) % kPointSize != 0)
            return std::unexpected(
                invalid(fmt::format("segment {}: bad range {:#x}..{:#x}", k, start, end)));
        Segment seg;
        // The stored start lies after the marker, if there is one. From 60 on, stepping back 12
        // bytes cannot reach into the 48-byte header.
        if (start >= kMarkerMinStart) {
            VANTREL_TRY_ASSIGN(before, point_at(r, start - kPointSize));
            if (is_start_marker(before, k)) {
                start -= kPointSize;
                seg.start_marker = true;
            }
        }
        // Segments 0 and 1 open a run in any case; a later one may only continue the last run.
        // start already includes the marker, so a marker lying between two segments leaves no gap
        // here.
        if (runs.empty() || k <= 1 || start != runs.back().offset + runs.back().count * kPointSize) {
            if (k >= 2)
                return std::unexpected(invalid(
                    fmt::format("segment {} at {:#x} does not follow segment {}", k, start, k - 1)));
            runs.push_back({start, 0, route.slots.size()});
        }
        // Markers go into the slot list too, which keeps slots in step with file offsets; first
        // and end then leave them out of the segment. Five slots from index 10 with both markers
        // are 10 to 14, which gives first 11, end 14 and three points.
        const std::size_t seg_base = route.slots.size();
        for (std::uint64_t at = start; at < end; at += kPointSize) {
            VANTREL_TRY_ASSIGN(p, point_at(r, at));
            route.slots.push_back(p);
        }
        const std::size_t count = route.slots.size() - seg_base;
        runs.back().count += count;
        seg.first = seg_base + (seg.start_marker ? 1 : 0);
        seg.end = route.slots.size();
        // The count test comes first because back() would otherwise look at an earlier segment's
        // point, or at an empty vector, when this segment has no slots.
        if (count > (seg.start_marker ? 1u : 0u) && is_end_marker(route.slots.back(), k)) {
            seg.end -= 1;
            seg.end_marker = true;
        }
        seg.value_a = raw[k].value_a;
        seg.value_b = raw[k].value_b;
        route.segments.push_back(seg);
    }
    route.layout.push_back({"main line slots", runs[0].offset, runs[0].count * kPointSize});
    if (runs.size() > 1)
        route.layout.push_back({"side track slots", runs[1].offset, runs[1].count * kPointSize});
    const SlotMap slots(runs);

    // A second pass, because a link may name a point of a later segment. An offset of 0 means
    // there is no link.
    for (std::size_t k = 0; k < raw.size(); ++k) {
        if (raw[k].link_a != 0) {
            VANTREL_TRY_ASSIGN(a, require_slot(slots, raw[k].link_a, "segment linkA"));
            route.segments[k].link_a = a;
        }
        if (raw[k].link_b != 0) {
            VANTREL_TRY_ASSIGN(b, require_slot(slots, raw[k].link_b, "segment linkB"));
            route.segments[k].link_b = b;
        }
    }

    // Traffic spawns.
    for (std::uint64_t at = spawn_off;; at += 8) {
        // Rows are 8 bytes: id, parameter and point offset. An id of -1 ends the table before the
        // rest of its row is read. A zero offset leaves the spawn without a slot.
        VANTREL_TRY_ASSIGN(id, r.i16_at(at));
        if (id == -1) break;
        VANTREL_TRY_ASSIGN(param, r.u16_at(at + 2));
        VANTREL_TRY_ASSIGN(slot_off, r.u32_at(at + 4));
        TrafficSpawn sp{std::nullopt, id, param};
        if (slot_off != 0) {
            VANTREL_TRY_ASSIGN(slot, require_slot(slots, slot_off, "traffic spawn"));
            sp.slot = slot;
        }
        route.traffic_spawns.push_back(sp);
    }
    route.layout.push_back({"traffic spawns", spawn_off, route.traffic_spawns.size() * 8 + 4});

    // Placements.
    for (std::uint64_t at = placement_off;; at += 20) {
        // The end mark here is a full 32-bit -1, unlike the 16-bit one of the spawns.
        VANTREL_TRY_ASSIGN(id, r.i32_at(at));
        if (id == -1) break;
        Placement p;
        p.id = id;
        VANTREL_TRY_ASSIGN(a, r.f32_at(at + 4));
        VANTREL_TRY_ASSIGN(b, r.i32_at(at + 8));
        VANTREL_TRY_ASSIGN(c, r.f32_at(at + 12));
        VANTREL_TRY_ASSIGN(d, r.f32_at(at + 16));
        p.at4 = a;
        p.at8 = b;
        p.at12 = c;
        p.at16 = d;
        route.placements.push_back(p);
    }
    route.layout.push_back({"placements", placement_off, route.placements.size() * 20 + 4});

    // Activation index: one entry per main-line slot.
    const Segment& main = route.segments[0];
    // The comparison keeps the unsigned subtraction from wrapping.
    const std::size_t index_count = main.end > main.first ? main.end - main.first : 0;
    route.activation_index.reserve(std::min<std::size_t>(index_count, bytes.size() / 2));
    for (std::size_t i = 0; i < index_count; ++i) {
        VANTREL_TRY_ASSIGN(v, r.u16_at(index_off + 2 * std::uint64_t{i}));
        route.activation_index.push_back(v);
    }
    route.layout.push_back({"activation index", index_off, std::uint64_t{index_count} * 2});

    // Activation lists: as many values as the furthest list needs, its 0 included. Lists may
    // share their tails; a position once checked is not walked again, so the check stays
    // linear in the file size whatever the index holds.
    std::uint64_t needed = 0;
    std::vector<bool> checked;
    const std::size_t placement_count = route.placements.size();
    for (const std::uint16_t v : route.activation_index) {
        // 0 means the slot has no list. Other values count 16-bit positions from lists_off, not
        // bytes, so 5 starts at byte 10.
        if (v == 0) continue;
        for (std::uint64_t p = v;; ++p) {
            // An earlier walk went from here to the closing 0, so the values are checked and
            // needed already covers them.
            if (p < checked.size() && checked[p]) break;
            VANTREL_TRY_ASSIGN(value, r.i16_at(lists_off + 2 * p));
            // Growing by half as much again keeps the number of resizes low: p = 100 gives room
            // for 151 positions.
            if (p >= checked.size()) checked.resize(p + 1 + p / 2, false);
            checked[p] = true;
            if (value == 0) {
                needed = std::max(needed, p + 1);
                break;
            }
            // Negated in 32 bits, as -32768 has no positive counterpart in 16.
            const std::uint16_t magnitude =
                static_cast<std::uint16_t>(value < 0 ? -static_cast<std::int32_t>(value) : value);
            // The magnitude is a placement index, and the sign stays in the stored value. As 0
            // closes a list, no list can name placement 0.
            if (magnitude >= placement_count)
                return std::unexpected(
                    invalid(fmt::format("activation list {}: placement {} out of range", v, value)));
        }
    }
    route.activation_lists.reserve(needed);
    // Copies everything from position 0, including values between lists that the walk did not
    // check, so that the index values serve unchanged as positions in activation_lists.
    for (std::uint64_t p = 0; p < needed; ++p) {
        VANTREL_TRY_ASSIGN(value, r.i16_at(lists_off + 2 * p));
        route.activation_lists.push_back(value);
    }
    route.layout.push_back({"activation lists", lists_off, needed * 2});

    // Bucket table: u32 entries directly followed by the records; the first non-zero entry
    // says where the table ends.
    std::uint64_t first_record = 0;
    // The table stores no length. With the table at 0x200 and a first non-zero entry of 0x240, it
    // has 0x40 / 4 = 16 entries.
    for (std::uint64_t at = bucket_off;; at += 4) {
        VANTREL_TRY_ASSIGN(e, r.u32_at(at));
        if (e != 0) {
            first_record = e;
            break;
        }
    }
    // The first comparison also keeps the subtraction from wrapping.
    if (first_record <= bucket_off || (first_record - bucket_off) % 4 != 0)
        return std::unexpected(invalid("bucket table does not end at its first record"));
    const std::uint64_t bucket_count = (first_record - bucket_off) / 4;
    std::uint64_t records_lo = UINT64_MAX, records_hi = 0;
    // The count comes from a stored offset: room is set aside only for the entries the file
    // can hold, and the reads below fail at the first one past its end.
    const std::uint64_t entries_in_file = bucket_off < bytes.size() ? (bytes.size() - bucket_off) / 4 : 0;
    route.buckets.reserve(std::min(bucket_count, entries_in_file));
    for (std::uint64_t b = 0; b < bucket_count; ++b) {
        VANTREL_TRY_ASSIGN(entry, r.u32_at(bucket_off + 4 * b));
        std::vector<TrackRun> runs_of_bucket;
        // A zero entry still adds an empty bucket below, so positions in route.buckets match the
        // table.
        if (entry != 0) {
            records_lo = std::min<std::uint64_t>(records_lo, entry);
            for (std::uint64_t at = entry;; at += 20) {
                VANTREL_TRY_ASSIGN(model, r.i16_at(at));
                VANTREL_TRY_ASSIGN(param, r.u16_at(at + 2));
                VANTREL_TRY_ASSIGN(packed, r.u32_at(at + 4));
                VANTREL_TRY_ASSIGN(start_off, r.u32_at(at + 8));
                VANTREL_TRY_ASSIGN(end_off, r.u32_at(at + 12));
                VANTREL_TRY_ASSIGN(real, r.f32_at(at + 16));
                VANTREL_TRY_ASSIGN(start, require_slot(slots, start_off, "track run start"));
                // The end of a run is exclusive, so it may name the position just past the last
                // slot.
                VANTREL_TRY_ASSIGN(end, require_slot(slots, end_off, "track run end", true));
                if (end < start)
                    return std::unexpected(invalid(fmt::format("bucket {}: run ends before it starts", b)));
                const auto magnitude = static_cast<std::uint16_t>(
                    model < 0 ? -static_cast<std::int32_t>(model) : model);
                runs_of_bucket.push_back({start, end, packed, real, magnitude, param});
                // A negative model marks the last record of the bucket. The record itself counts,
                // and was stored above with the sign removed.
                if (model < 0) {
                    records_hi = std::max(records_hi, at + 20);
                    break;
                }
            }
        }
        route.buckets.push_back(std::move(runs_of_bucket));
    }
    route.layout.push_back({"bucket table", bucket_off, bucket_count * 4});
    // One range from the lowest record to the highest end; gaps between the records of different
    // buckets count as covered.
    if (records_hi != 0) route.layout.push_back({"bucket records", records_lo, records_hi - records_lo});

    // Stops.
    for (std::uint64_t at = stop_off, n = 0;; at += 8, ++n) {
        VANTREL_TRY_ASSIGN(slot_off, r.u32_at(at));
        if (slot_off == 0) break;
        VANTREL_TRY_ASSIGN(stored, r.u32_at(at + 4));
        VANTREL_TRY_ASSIGN(slot, require_slot(slots, slot_off, "stop point"));
        // A stop names its point twice, by offset and by index in the main line, and the two must
        // agree: with main.first at 1, slot 13 needs a stored 12. Testing slot < main.first first
        // keeps the subtraction from wrapping.
        if (slot < main.first || slot - main.first != stored || stored >= main.end - std::min(main.end, main.first))
            return std::unexpected(invalid(
                fmt::format("stop {} at {:#x} disagrees with index {}", n, slot_off, stored)));
        route.stops.push_back(stored);
    }
    // The end mark counts as a full 8-byte row, though only its first word is read.
    route.layout.push_back({"stops", stop_off, route.stops.size() * 8 + 8});
    // A route with stops is driven on, and the track cursor keeps from 12 points after the
    // main line's start to 24 short of its end: a shorter main line would put the train past
    // its last point.
    const std::size_t main_points = main.end - std::min(main.end, main.first);
    if (!route.stops.empty() && main_points < kMinDrivenPoints)
        return std::unexpected(invalid(fmt::format(
            "segment 0 at {:#x}: a main line of {} points with stops, fewer than {}", segment_off,
            main_points, kMinDrivenPoints)));

    // uncovered_ranges relies on this order by start; entries with equal starts stay in the order
    // they were added.
    std::stable_sort(route.layout.begin(), route.layout.end(),
                     [](const LayoutEntry& a, const LayoutEntry& b) { return a.start < b.start; });
    return route;
}

// The span looks into slots, so it is valid only while the route lives and slots is unchanged. An
// index out of range ends the process, where the lookups below return an empty result.
std::span<const TrackPoint> Route::segment_points(std::size_t index) const {
    if (index >= segments.size()) std::abort();
    const Segment& s = segments[index];
    return std::span(slots).subspan(s.first, s.end - s.first);
}

// Marker slots lie outside first..end, so they yield nothing. In a segment with first 11 and end
// 14, slot 12 is position 1.
std::optional<SegmentLocation> Route::segment_at(std::size_t slot) const {
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (segments[i].first <= slot && slot < segments[i].end)
            return SegmentLocation{i, slot - segments[i].first};
    return std::nullopt;
}

std::span<const std::int16_t> Route::activation_list(std::size_t slot) const {
    if (slot >= activation_index.size() || activation_index[slot] == 0) return {};
    const std::size_t from = activation_index[slot];
    if (from >= activation_lists.size()) return {};
    std::size_t to = from;
    while (to < activation_lists.size() && activation_lists[to] != 0) ++to;
    // The closing 0 is left out: lists of 0, 3, -5, 0 and an index value of 1 give 3 and -5.
    return std::span(activation_lists).subspan(from, to - from);
}

// Sweeps the sorted layout with a cursor at the end of what is covered so far. Entries at 0 with
// length 48 and at 60 with length 40, in a file of 120 bytes, leave 12 bytes at 48 and 20 bytes at
// 100.
std::vector<ByteRange> Route::uncovered_ranges(std::uint64_t file_len) const {
    std::vector<ByteRange> out;
    std::uint64_t cursor = 0;
    for (const LayoutEntry& e : layout) {
        // Entries come from file values: an empty table may name any offset, past the file's
        // end too, and the ranges stay within the file; their ends are kept from wrapping.
        const std::uint64_t start = std::min(e.start, file_len);
        if (start > cursor) out.push_back({cursor, start - cursor});
        const std::uint64_t end = e.len > UINT64_MAX - e.start ? UINT64_MAX : e.start + e.len;
        // Entries may overlap or lie inside one another, so the cursor must not move back.
        cursor = std::max(cursor, end);
    }
    if (cursor < file_len) out.push_back({cursor, file_len - cursor});
    return out;
}

}  // namespace vantrel

#undef VANTREL_TRY_ASSIGN
