/*
 * Checks the route file parser against files laid out by RouteBuilder, along with lookups on the
 * parsed route, finding data files by name, and reading car lists from an executable. A builder
 * describes tables in terms of segments and points. Building it fixes the byte offsets, after
 * which a test may overwrite single words to break one rule at a time. Parsing turns the file
 * offsets of track points into slot indexes, counted over all segments with their marker slots
 * included, so many expected numbers here are a point index plus the markers before it. Layout
 * entries record which bytes each table took, and uncovered ranges are what they leave over.
 */
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/route.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/route_builder.hpp"
#include "vantrel/testkit/synth_exe.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel {
namespace {

using testkit::BuiltRoute;
using testkit::Bytes;
using testkit::RouteBuilder;
using testkit::RouteTable;
using testkit::SynthRun;
using testkit::SynthSegment;
using testkit::SlotRef;

// Gives "ok" for a route that parses, so accepted input can stand in the same case table as
// refused input.
std::string message_of(const std::expected<Route, FormatError>& r) {
    return r ? std::string("ok") : to_string(r.error());
}

std::vector<std::string> layout_names(const Route& r) {
    std::vector<std::string> out;
    // Copied into strings so that the lists compare by text.
    for (const LayoutEntry& e : r.layout) out.emplace_back(e.name);
    return out;
}

TEST(Route, ParsesTheSyntheticRoutes) {
    const Bytes bytes = testkit::synthetic_route_a().bytes();
    const auto route = Route::parse(bytes);
    ASSERT_TRUE(route) << to_string(route.error());
    EXPECT_EQ(route->header[0], testkit::synthetic::kRouteMark);
    // Main line: marker, 2120 points, end marker; side track: marker, 200 points, end marker.
    ASSERT_EQ(route->slots.size(), 2324u);
    ASSERT_EQ(route->segments.size(), 2u);
    const Segment& main = route->segments[0];
    EXPECT_EQ(main.first, 1u);
    // The end is exclusive: points fill slots 1 to 2120, and 2121 is the slot of the end marker.
    EXPECT_EQ(main.end, 2121u);
    EXPECT_TRUE(main.start_marker);
    EXPECT_TRUE(main.end_marker);
    EXPECT_EQ(main.value_a, 1u);
    const Segment& side = route->segments[1];
    // Slot 2122 holds the side track's start marker, so its points begin one later.
    EXPECT_EQ(side.first, 2123u);
    EXPECT_EQ(side.end, 2323u);
    EXPECT_TRUE(side.start_marker);  // its x holds the segment index as a bit pattern
    // Compared as bits, because an x of 1.0f would be a different pattern.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(route->slots[2122].x), 1u);
    EXPECT_TRUE(side.end_marker);
    // Links come out as slot indexes: 1001 is main line point 1000, moved up by one for the start
    // marker.
    EXPECT_EQ(side.link_a, 1001u);
    EXPECT_EQ(side.link_b, 1201u);
    EXPECT_EQ(route->main_line_points().size(), 2120u);
    EXPECT_EQ(route->segment_points(1).size(), 200u);
    // Counted in points, not slots, so entry 800 is slot 801.
    EXPECT_EQ(route->main_line_points()[800].flags, testkit::kTunnelMark | 5);
    EXPECT_EQ(route->main_line_points()[1359].kind(), 30);

    // The first number of each spawn is its slot: 1701 is main line point 1700, and 2143 is point
    // 20 of the side track, 2123 + 20.
    EXPECT_EQ(route->traffic_spawns,
              (std::vector<TrafficSpawn>{{1701u, 3, 1}, {2143u, 4, 0}}));
    EXPECT_EQ(route->placements.size(), 6u);
    EXPECT_EQ(route->placements[5].id, 1005);
    ASSERT_EQ(route->buckets.size(), 530u);
    EXPECT_EQ(route->buckets[0], (std::vector<TrackRun>{{1, 101, 0x00010203u, 1.0f, 1, 0}}));
    ASSERT_EQ(route->buckets[250].size(), 2u);
    // A run's end is exclusive, so 2324, the number of slots, is allowed although no slot has that
    // index.
    EXPECT_EQ(route->buckets[250][1], (TrackRun{2123, 2324, 0, 0.5f, 2, 1}));  // just past the run
    EXPECT_TRUE(route->buckets[1].empty());
    // Stops are kept as main line point indexes, without the shift for the start marker.
    EXPECT_EQ(route->stops, (std::vector<std::uint64_t>{320, 1120, 1920}));
    // One entry for each main line point; the markers have none.
    EXPECT_EQ(route->activation_index.size(), 2120u);
    EXPECT_EQ(layout_names(*route),
              (std::vector<std::string>{"header", "main line slots", "side track slots",
                                        "segment table", "traffic spawns", "placements",
                                        "activation index", "activation lists", "bucket table",
                                        "bucket records", "stops"}));
    // Every byte of the file belongs to some table, so the builder and the parser agree on all
    // sizes.
    EXPECT_TRUE(route->uncovered_ranges(bytes.size()).empty());

    const Bytes b_bytes = testkit::synthetic_route_b().bytes();
    const auto b = Route::parse(b_bytes);
    ASSERT_TRUE(b) << to_string(b.error());
    // Without a side track the main line is the only segment, and the bytes must still be fully
    // covered.
    EXPECT_EQ(b->segments.size(), 1u);
    EXPECT_EQ(b->stops, (std::vector<std::uint64_t>{320, 1320}));
    EXPECT_TRUE(b->uncovered_ranges(b_bytes.size()).empty());
}

TEST(Route, LayoutEntriesNameTheBytesOfEveryTable) {
    RouteBuilder b = RouteBuilder::minimal();
    // The second spawn has no slot, which must come through as nullopt and not as slot 0.
    b.spawns = {{1, 0, SlotRef::at(0, 5)}, {2, 1, std::nullopt}};
    b.placements.resize(3);
    // Listed numbers are placement indexes whose sign is set aside for the range check, so 1, -1
    // and 2 all fit three placements. Zero ends a list and therefore cannot be listed.
    b.activations = {{10, {1}}, {20, {-1, 2}}};
    // Three buckets with zero, one and two runs make three table entries and three records in
    // total.
    b.buckets = {{},
                 {SynthRun{1, 0, 0, SlotRef::at(0, 0), SlotRef::at(0, 4), 0.0f}},
                 {SynthRun{1, 0, 0, SlotRef::at(0, 4), SlotRef::at(0, 8), 0.0f},
                  SynthRun{2, 0, 0, SlotRef::at(0, 8), SlotRef::at(0, 12), 0.0f}}};
    const BuiltRoute r = b.build();
    const auto route = Route::parse(r.bytes);
    ASSERT_TRUE(route) << to_string(route.error());
    struct Entry {
        std::string name;
        std::uint64_t start, len;
        bool operator==(const Entry&) const = default;
    };
    // The layout is copied into the local type so the whole list can be compared at once, order
    // included.
    std::vector<Entry> got;
    for (const LayoutEntry& e : route->layout) got.push_back({e.name, e.start, e.len});
    const std::uint64_t buckets = r.at(RouteTable::Buckets);
    // The extra bytes after the records are each table's end record: 4 for segments, spawns and
    // placements, 8 for stops. The activation lists begin with a lone zero, the empty list for
    // points that activate nothing.
    const std::vector<Entry> want = {
        {"header", 0, 48},
        {"main line slots", 0x30, 402 * 12},  // both markers included
        {"segment table", r.at(RouteTable::SegmentTable), 24 + 4},
        {"traffic spawns", r.at(RouteTable::Spawns), 2 * 8 + 4},
        {"placements", r.at(RouteTable::Placements), 3 * 20 + 4},
        {"activation index", r.at(RouteTable::ActivationIndex), 400 * 2},
        {"activation lists", r.at(RouteTable::ActivationLists), 6 * 2},  // 0 | 1 0 | -1 2 0
        {"bucket table", buckets, 3 * 4},
        {"bucket records", buckets + 12, 3 * 20},
        {"stops", r.at(RouteTable::Stops), 2 * 8 + 8},
    };
    EXPECT_TRUE(got == want);
    // The last table must reach the end of the file exactly.
    EXPECT_EQ(want.back().start + want.back().len, r.bytes.size());
    EXPECT_TRUE(route->uncovered_ranges(r.bytes.size()).empty());
    // Point 5 of segment 0 is slot 6, because the start marker takes slot 0.
    EXPECT_EQ(route->traffic_spawns[0].slot, 6u);
    EXPECT_EQ(route->traffic_spawns[1].slot, std::nullopt);
}

// Several cases break two rules at once and expect the message of the check that runs first.
// Moving a check in the parser changes which message they get.
TEST(Route, FailuresComeInTheirCheckOrder) {
    struct Case {
        const char* name;
        std::function<BuiltRoute()> build;
        // Given the built route because many messages contain offsets that are known only once the
        // tables have been placed.
        std::function<std::string(const BuiltRoute&)> message;
    };
    // For messages whose offsets do not depend on the layout.
    auto fixed = [](std::string m) { return [m](const BuiltRoute&) { return m; }; };
    // The change runs on the builder, before offsets are fixed. The poke runs on the finished
    // bytes and can write values that the builder would not lay out itself. Either may be left
    // empty. Both are captured by value because the returned function is called later, from the
    // case table.
    auto minimal = [](std::function<void(RouteBuilder&)> change = {},
                      std::function<void(BuiltRoute&)> poke = {}) {
        return [change, poke] {
            RouteBuilder b = RouteBuilder::minimal();
            if (change) change(b);
            BuiltRoute r = b.build();
            if (poke) poke(r);
            return r;
        };
    };
    // Adds two segments of ten points to the main line, giving segment 1 a start marker and
    // segment 2 no marker at all.
    auto three_segments = [](RouteBuilder& b) {
        SynthSegment s1, s2;
        s1.points = testkit::straight_points(10, 1.0f);
        s1.start_marker = true;
        s2.points = testkit::straight_points(10, 2.0f);
        b.segments.push_back(s1);
        b.segments.push_back(s2);
    };
    // Segment records are 24 bytes; words 0 to 3 are start, end, linkA and linkB.
    auto seg_word = [](std::size_t k, std::size_t word, std::uint32_t v) {
        return [=](BuiltRoute& r) { r.poke_u32(r.at(RouteTable::SegmentTable) + 24 * k + 4 * word, v); };
    };
    // Stop records are 8 bytes: the file offset of a slot, then the main line point index that has
    // to agree with it.
    auto stop_word = [](std::size_t n, std::size_t word, std::uint32_t v) {
        return [=](BuiltRoute& r) { r.poke_u32(r.at(RouteTable::Stops) + 8 * n + 4 * word, v); };
    };
    // One bucket with a single run. Taking SlotRef lets a case name a point or a raw offset such
    // as 61, which falls one byte into the first point at 0x3c = 60.
    auto run = [](SlotRef start, SlotRef end) {
        return [=](RouteBuilder& b) { b.buckets = {{SynthRun{1, 0, 0, start, end, 0.0f}}}; };
    };
    const Case cases[] = {
        {"47 bytes",
         [] {
             BuiltRoute r = RouteBuilder::minimal().build();
             // One byte short of the 48-byte header. The 16 bytes of magic at 0x20 are its last
             // part, so they are what no longer fits.
             r.bytes.resize(47);
             return r;
         },
         fixed("route .COM: need 16 bytes at offset 0x20, input is 47 bytes")},
        {"bad magic before no segments",
         minimal({}, [](BuiltRoute& r) {
             // A 16-bit write with the low byte first, hence the 58, 00 at the start of the
             // message.
             r.poke_u16(32, 'X');
             // An end record in place of the first segment would give "no track segments" by
             // itself; the magic has to be refused before that.
             r.poke_u32(r.at(RouteTable::SegmentTable), 0xFFFFFFFFu);
         }),
         fixed("route .COM: bad magic [58, 00, 49, 4c, 20, 44, 41, 54, 41, 20, 56, 45, 52, 37, 2e, 30]")},
        {"no segments",
         minimal({}, [](BuiltRoute& r) { r.poke_u32(r.at(RouteTable::SegmentTable), 0xFFFFFFFFu); }),
         fixed("route .COM: no track segments")},
        {"end before start", minimal({}, seg_word(0, 1, 0x30)),
         fixed("route .COM: segment 0: bad range 0x3c..0x30")},
        {"range not of whole points", minimal({}, seg_word(0, 1, 0x3c + 13)),
         fixed("route .COM: segment 0: bad range 0x3c..0x49")},
        {"segment range before the links", minimal(three_segments, [](BuiltRoute& r) {
             // This link is broken too, but the expected message is about segment 1, so the ranges
             // of all segments are checked before any link is resolved.
             r.poke_u32(r.at(RouteTable::SegmentTable) + 8, 61);        // segment 0 linkA
             r.poke_u32(r.at(RouteTable::SegmentTable) + 24 + 4, 0);    // segment 1 end
         }),
         [](const BuiltRoute& r) {
             return fmt::format("route .COM: segment 1: bad range {:#x}..0x0", r.segment_start[1]);
         }},
        {"segment 2 apart from segment 1", minimal(three_segments, [](BuiltRoute& r) {
             // Start and end both move by one whole slot, which keeps the range itself valid and
             // leaves only the gap after segment 1.
             r.poke_u32(r.at(RouteTable::SegmentTable) + 48, r.segment_start[2] + 12);
             r.poke_u32(r.at(RouteTable::SegmentTable) + 52, r.segment_end[2] + 12);
         }),
         [](const BuiltRoute& r) {
             return fmt::format("route .COM: segment 2 at {:#x} does not follow segment 1",
                                r.segment_start[2] + 12);
         }},
        {"points past the file", minimal({}, seg_word(0, 1, 0x3c + 12 * 10000)),
         [](const BuiltRoute& r) {
             const std::size_t size = r.bytes.size();
             // Names the first point that does not fit whole. With 100 bytes, (100 - 60) / 12
             // gives 3 full points, so the read at 60 + 36 = 96 would be the one that fails.
             return fmt::format("route .COM: need 12 bytes at offset {:#x}, input is {} bytes",
                                0x3c + (size - 0x3c) / 12 * 12, size);
         }},
        {"linkA inside a point", minimal({}, seg_word(0, 2, 61)),
         fixed("route .COM: segment linkA: 0x3d is not a track slot")},
        {"linkB just past the run",
         minimal({}, [](BuiltRoute& r) {
             // A segment's end lies after its end marker, so this offset is a slot boundary with
             // no slot behind it. A link must name a slot that exists.
             r.poke_u32(r.at(RouteTable::SegmentTable) + 12, r.segment_end[0]);
         }),
         [](const BuiltRoute& r) {
             return fmt::format("route .COM: segment linkB: {:#x} is not a track slot", r.segment_end[0]);
         }},
        {"spawn slot in the header",
         minimal([](RouteBuilder& b) { b.spawns = {{1, 0, SlotRef::offset(0x40)}}; }),
         fixed("route .COM: traffic spawn: 0x40 is not a track slot")},
        {"activation of a missing placement",
         minimal([](RouteBuilder& b) {
             // Two placements have indexes 0 and 1, so the 2 in the second list is out of range.
             // The list is named by its position in the list words, 0 | 1 0 | -1 2 0, where it
             // starts at word 3.
             b.placements.resize(2);
             b.activations = {{10, {1}}, {20, {-1, 2}}};
         }),
         fixed("route .COM: activation list 3: placement 2 out of range")},
        {"activation of -32768",
         minimal([](RouteBuilder& b) {
             b.placements.resize(3);
             // The magnitude 32768 does not fit in 16 bits, so negating the number at that width
             // would leave it negative and below any upper limit.
             b.activations = {{10, {-32768}}};
         }),
         fixed("route .COM: activation list 1: placement -32768 out of range")},
        {"activation before the bucket table",
         minimal([run](RouteBuilder& b) {
             // The list names a placement that does not exist and the run starts inside a point.
             // The list's message is expected, so activation lists are checked before buckets.
             b.activations = {{10, {1}}};
             run(SlotRef::offset(61), SlotRef::at(0, 1))(b);
         }),
         fixed("route .COM: activation list 1: placement 1 out of range")},
        {"bucket table ending at itself",
         minimal({}, [](BuiltRoute& r) { r.poke_u32(r.at(RouteTable::Buckets), r.at(RouteTable::Buckets)); }),
         fixed("route .COM: bucket table does not end at its first record")},
        {"bucket table ending inside an entry",
         minimal({}, [](BuiltRoute& r) { r.poke_u32(r.at(RouteTable::Buckets), r.at(RouteTable::Buckets) + 6); }),
         fixed("route .COM: bucket table does not end at its first record")},
        {"run start inside a point", minimal(run(SlotRef::offset(61), SlotRef::at(0, 1))),
         fixed("route .COM: track run start: 0x3d is not a track slot")},
        {"run start just past the run", minimal(run(SlotRef::at(0, 401), SlotRef::at(0, 401))),
         [](const BuiltRoute& r) {
             // at(0, 401) is slot 402 of a run whose last slot is 401. The same place is valid as
             // a run's end but not as its start.
             return fmt::format("route .COM: track run start: {:#x} is not a track slot", r.segment_end[0]);
         }},
        {"run end inside a point", minimal(run(SlotRef::at(0, 1), SlotRef::offset(61))),
         fixed("route .COM: track run end: 0x3d is not a track slot")},
        {"run ending before it starts",
         minimal([](RouteBuilder& b) {
             // Buckets are numbered with the empty ones counted, hence bucket 2. The stop that is
             // broken as well shows that buckets are checked before stops.
             b.buckets = {{}, {SynthRun{1, 0, 0, SlotRef::at(0, 1), SlotRef::at(0, 2), 0.0f}},
                          {SynthRun{7, 0, 0, SlotRef::at(0, 1), SlotRef::at(0, 2), 0.0f},
                           SynthRun{1, 0, 0, SlotRef::at(0, 10), SlotRef::at(0, 5), 0.0f}}};
         }, stop_word(0, 0, 61)),
         fixed("route .COM: bucket 2: run ends before it starts")},
        {"stop inside a point", minimal({}, stop_word(0, 0, 61)),
         fixed("route .COM: stop point: 0x3d is not a track slot")},
        {"stop index off by one", minimal({}, stop_word(1, 1, 361)),
         [](const BuiltRoute& r) {
             // Stop 1 still points at point 360, so only the stored index is wrong.
             return fmt::format("route .COM: stop 1 at {:#x} disagrees with index 361", r.slot_offset(0, 360));
         }},
        {"stop on the start marker", minimal({}, [](BuiltRoute& r) {
             // 0x30 is the start marker, a real slot, but index 0 belongs to the first point at
             // 0x3c.
             r.poke_u32(r.at(RouteTable::Stops), 0x30);
             r.poke_u32(r.at(RouteTable::Stops) + 4, 0);
         }),
         fixed("route .COM: stop 0 at 0x30 disagrees with index 0")},
        {"stop on the end marker", minimal({}, [](BuiltRoute& r) {
             r.poke_u32(r.at(RouteTable::Stops), r.slot_offset(0, 400));
             // The 400 points have indexes 0 to 399, so index 400 falls on the end marker and is
             // refused.
             r.poke_u32(r.at(RouteTable::Stops) + 4, 400);
         }),
         [](const BuiltRoute& r) {
             return fmt::format("route .COM: stop 0 at {:#x} disagrees with index 400", r.slot_offset(0, 400));
         }},
        // Found by fuzzing: the bucket count comes from the first record's offset, and room
        // for that many buckets was set aside before any was read (24 GiB for this one).
        {"first bucket record far past the file", minimal({}, [](BuiltRoute& r) {
             const std::uint32_t table = r.at(RouteTable::Buckets);
             // Rounded down to whole 4-byte entries so that the earlier check on the table's end
             // passes. With the table at 0x1000 the result is 0xFFFFFFFC.
             r.poke_u32(table, table + (0xFFFFFFFFu - table) / 4 * 4);
         }),
         [](const BuiltRoute& r) {
             const std::uint32_t table = r.at(RouteTable::Buckets);
             return fmt::format("route .COM: need 2 bytes at offset {:#x}, input is {} bytes",
                                table + (0xFFFFFFFFu - table) / 4 * 4, r.bytes.size());
         }},
        // Found by fuzzing: the drive's track cursor backs up to 12 points past the main
        // line's start and stops 24 short of its end, so a shorter main line with stops put the
        // train past its last point (and stopped the program).
        {"stops on a main line of 35 points",
         [] {
             RouteBuilder b = RouteBuilder::minimal(35);
             // Both stops lie on the line, which leaves its length as the only fault.
             b.stops = {10, 20};
             return b.build();
         },
         [](const BuiltRoute& r) {
             return fmt::format("route .COM: segment 0 at {:#x}: a main line of 35 points with "
                                "stops, fewer than 36", r.at(RouteTable::SegmentTable));
         }},
        {"stops on a main line of 36 points",
         [] {
             RouteBuilder b = RouteBuilder::minimal(36);
             // The shortest main line allowed with stops: 12 points of backing up plus the 24 kept
             // clear at the end make 36.
             b.stops = {10, 20};
             return b.build();
         },
         fixed("ok")},
        {"stop table past the end",
         minimal({}, [](BuiltRoute& r) { r.poke_u32(20, static_cast<std::uint32_t>(r.bytes.size())); }),
         [](const BuiltRoute& r) {
             // Header byte 20 holds the offset of the stop table. Set to the file size, it leaves
             // not even the first word to read.
             return fmt::format("route .COM: need 4 bytes at offset {:#x}, input is {} bytes",
                                r.bytes.size(), r.bytes.size());
         }},
    };
    for (const Case& c : cases) {
        // The message function gets the same built route that is parsed, since its offsets come
        // from there.
        const BuiltRoute r = c.build();
        EXPECT_EQ(message_of(Route::parse(r.bytes)), c.message(r)) << c.name;
    }
}

TEST(Route, RecognisesSegmentMarkersByTheirFields) {
    // minimal(): the start marker at 0x30, segment 0's points from 0x3c.
    struct Case {
        const char* name;
        // Left empty for the unchanged row, so it has to be tested before it is called.
        std::function<void(BuiltRoute&)> poke;
        bool start_marker;
        bool end_marker;
    };
    // A marker is x at byte 0, z at 4, height at 8 and flags at 10. For segment 0 the start marker
    // needs x, z and height of zero, compared so that negative zero counts as zero and NaN does
    // not, and flags of 0xF000 or more. An end marker needs flags from 0xE000 to 0xEFFF, and a
    // negative height rules it out.
    const Case cases[] = {
        {"as built", {}, true, true},
        {"negative zero x and z", [](BuiltRoute& r) { r.poke_u32(0x30, 0x80000000u).poke_u32(0x34, 0x80000000u); }, true, true},
        {"x as the bits of another segment", [](BuiltRoute& r) { r.poke_u32(0x30, 1); }, false, true},
        {"NaN z", [](BuiltRoute& r) { r.poke_u32(0x34, 0x7FC00000u); }, false, true},
        {"height of another segment", [](BuiltRoute& r) { r.poke_u16(0x38, 1); }, false, true},
        {"start flags exactly 0xF000", [](BuiltRoute& r) { r.poke_u16(0x3a, 0xF000); }, true, true},
        {"start flags below 0xF000", [](BuiltRoute& r) { r.poke_u16(0x3a, 0xEFFF); }, false, true},
        {"end flags of any E kind", [](BuiltRoute& r) { r.poke_u16(r.segment_end[0] - 2, 0xE123); }, true, true},
        {"end flags F", [](BuiltRoute& r) { r.poke_u16(r.segment_end[0] - 2, 0xF01F); }, true, false},
        {"end height negative", [](BuiltRoute& r) { r.poke_u16(r.segment_end[0] - 4, 0xFFFF); }, true, false},
    };
    for (const Case& c : cases) {
        // Without its end marker the main line is one point longer, and so is the activation
        // index: a spare zero entry keeps it off the lists.
        BuiltRoute r = RouteBuilder::minimal().gap_before(RouteTable::ActivationLists, 2).build();
        if (c.poke) c.poke(r);
        const auto route = Route::parse(r.bytes);
        // A marker that is not recognised is no error; it only changes how the slots are counted.
        ASSERT_TRUE(route) << c.name << ": " << to_string(route.error());
        const Segment& s = route->segments[0];
        EXPECT_EQ(s.start_marker, c.start_marker) << c.name;
        EXPECT_EQ(s.end_marker, c.end_marker) << c.name;
        // An unrecognised start marker is left out of the slots, so the first point becomes slot
        // 0.
        EXPECT_EQ(s.first, c.start_marker ? 1u : 0u) << c.name;
        // 400 points and the end slot make 401, with the start marker as one more. The end slot
        // stays in the count even when it reads as a plain point.
        EXPECT_EQ(route->slots.size(), c.start_marker ? 402u : 401u) << c.name;
        // An end slot that is not a marker is taken as one more point, which moves the end to the
        // last slot.
        EXPECT_EQ(s.end, route->slots.size() - (c.end_marker ? 1 : 0)) << c.name;
        // Entry 1 is the main line's slots, and they begin at 0x3c when the slot at 0x30 is not a
        // marker.
        EXPECT_EQ(route->layout[1].start, c.start_marker ? 0x30u : 0x3cu) << c.name;
    }
}

TEST(Route, EmptySegmentsAndTheSideTrackRun) {
    RouteBuilder b = RouteBuilder::minimal();
    // A marker with no points after it: the segment takes one slot and has an empty point range.
    SynthSegment only_marker;
    only_marker.start_marker = true;
    SynthSegment empty;
    SynthSegment tail;
    tail.points = testkit::straight_points(3, 5.0f);
    tail.start_marker = true;
    tail.end_marker = true;
    b.segments.push_back(only_marker);
    b.segments.push_back(empty);
    b.segments.push_back(tail);
    const Bytes bytes = b.bytes();
    const auto route = Route::parse(bytes);
    ASSERT_TRUE(route) << to_string(route.error());
    ASSERT_EQ(route->segments.size(), 4u);
    // Segment 1 continues run 0's bytes but begins the side track run all the same.
    EXPECT_EQ(route->layout[2].name, std::string("side track slots"));
    // One marker from segment 1, nothing from segment 2, and a marker, three points and an end
    // marker from segment 3 make 6 slots.
    EXPECT_EQ(route->layout[2].len, 12u * 6);
    // The main line fills slots 0 to 401 and this segment's marker is 402, so its empty range sits
    // at 403.
    EXPECT_EQ(route->segments[1].first, 403u);
    EXPECT_EQ(route->segments[1].end, 403u);
    // Same numbers as segment 1, because an empty segment takes no slot. An empty range alone does
    // not tell which segment it belongs to.
    EXPECT_EQ(route->segments[2].first, 403u);
    EXPECT_EQ(route->segments[2].end, 403u);
    // Slot 403 is this segment's own start marker.
    EXPECT_EQ(route->segments[3].first, 404u);
    EXPECT_EQ(route->segments[3].end, 407u);
    EXPECT_TRUE(route->uncovered_ranges(bytes.size()).empty());
}

TEST(Route, BucketsMayLeadWithEmptyEntries) {
    RouteBuilder b = RouteBuilder::minimal();
    // The length of the bucket table comes from where its first record lies, so the empty entries
    // in front have to be passed over to find it. The empty one at the end must still be counted.
    b.buckets = {{}, {}, {SynthRun{3, 9, 7, SlotRef::at(0, 4), SlotRef::at(0, 401), 2.5f}}, {}};
    // The bytes are gone after this statement, so the checks below rely on the route owning what
    // it parsed.
    const auto route = Route::parse(b.bytes());
    ASSERT_TRUE(route) << to_string(route.error());
    ASSERT_EQ(route->buckets.size(), 4u);
    EXPECT_TRUE(route->buckets[0].empty());
    // Point 4 becomes slot 5, and the end, one past the end marker, becomes 402. The builder's
    // first two numbers, 3 and 9, are the last two fields here.
    EXPECT_EQ(route->buckets[2], (std::vector<TrackRun>{{5, 402, 7, 2.5f, 3, 9}}));
}

TEST(Route, UncoveredRangesShowHolesAndToleranceOfOverlaps) {
    RouteBuilder holes = RouteBuilder::minimal();
    // The tail gap lies behind the last table, which tests the stretch up to the end of the file
    // as well as a hole between tables.
    holes.gap_before(RouteTable::Placements, 5).gap_before(RouteTable::Tail, 3);
    const BuiltRoute h = holes.build();
    const auto hr = Route::parse(h.bytes).value();
    // The placement offset already includes the gap in front of it, so the hole starts 5 bytes
    // earlier.
    EXPECT_EQ(hr.uncovered_ranges(h.bytes.size()),
              (std::vector<ByteRange>{{h.at(RouteTable::Placements) - 5, 5}, {h.bytes.size() - 3, 3}}));

    // The placement table moved onto the segment table's end record: the two entries overlap
    // and the placement table's old bytes are left uncovered.
    RouteBuilder overlapping = RouteBuilder::minimal();
    // Built once without the override, only to learn where the segment table lands.
    const BuiltRoute plain = overlapping.build();
    // Header word 2 is the placement table's offset. The segment table's end record sits 24 bytes
    // in, after the single segment, and also reads as the end of an empty placement table.
    overlapping.header_overrides[2] = plain.at(RouteTable::SegmentTable) + 24;
    const BuiltRoute o = overlapping.build();
    // Still the place where the builder put the table; the override changes only the header word.
    const std::uint32_t old_placements = o.at(RouteTable::Placements);
    const auto orr = Route::parse(o.bytes).value();
    EXPECT_EQ(orr.uncovered_ranges(o.bytes.size()), (std::vector<ByteRange>{{old_placements, 4}}));

    // An empty main line reads no activation index, so its offset may lie far past the file:
    // the ranges still end at the file's end.
    RouteBuilder empty_main = RouteBuilder::empty_main_line();
    // Header word 6 is the offset of the activation index, here far beyond the bytes that exist.
    empty_main.header_overrides[6] = 0x2000132c;
    const BuiltRoute e = empty_main.build();
    const auto er = Route::parse(e.bytes);
    ASSERT_TRUE(er) << to_string(er.error());
    // Checks only that the ranges stay inside the file, since the index entry claims an offset
    // outside it.
    for (const ByteRange& r : er->uncovered_ranges(e.bytes.size()))
        EXPECT_LE(r.offset + r.len, e.bytes.size()) << r.offset << "+" << r.len;
}

TEST(Route, LooksUpActivationListsAndSegments) {
    const auto route = Route::parse(testkit::synthetic_route_a().bytes()).value();
    // Copied into a vector so that a list can be compared with, and printed as, plain numbers.
    auto list = [&](std::size_t slot) {
        const auto l = route.activation_list(slot);
        return std::vector<std::int16_t>(l.begin(), l.end());
    };
    // The zero that ends the list in the file is not part of the result.
    EXPECT_EQ(list(100), (std::vector<std::int16_t>{1, 2}));
    EXPECT_EQ(list(500), (std::vector<std::int16_t>{-1, 3}));
    EXPECT_EQ(list(1700), (std::vector<std::int16_t>{-5}));
    EXPECT_TRUE(list(501).empty());
    // Beyond the 2120 entries of the index the answer is an empty list, the same as for an entry
    // that activates nothing.
    EXPECT_TRUE(list(5000).empty());

    struct Case {
        std::size_t slot;
        std::optional<SegmentLocation> at;
    };
    // A location is the segment and the point's index within it, so slot 2322 is 2322 - 2123 = 199
    // on segment 1. Marker slots and slots past the end belong to no segment.
    const Case cases[] = {
        {0, std::nullopt},  // start marker
        {1, SegmentLocation{0, 0}},
        {2120, SegmentLocation{0, 2119}},
        {2121, std::nullopt},  // end marker
        {2123, SegmentLocation{1, 0}},
        {2322, SegmentLocation{1, 199}},
        {9999, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(route.segment_at(c.slot), c.at) << c.slot;
}

TEST(ListedFiles, NamesFromTheExecutableOnlyMatchListedFiles) {
    const std::vector<std::string> listing = {"SYNTH_A.COM", "synth_b.com", "notes.txt"};
    // The result is the position in the listing, and letter case is ignored on both sides.
    EXPECT_EQ(match_listed_name(listing, "synth_a.com"), 0u);
    EXPECT_EQ(match_listed_name(listing, "SYNTH_B.COM"), 1u);
    // The whole name has to match. A path in front is not stripped and a shortened name is not
    // completed.
    EXPECT_EQ(match_listed_name(listing, "../DATA/SYNTH_A.COM"), std::nullopt);
    EXPECT_EQ(match_listed_name(listing, "SYNTH_A.CO"), std::nullopt);
    EXPECT_EQ(match_listed_name(listing, ""), std::nullopt);

    testkit::TempDir dir;
    testkit::synthetic_game().write_to(dir.path());
    const auto data = dir / "DATA";
    auto found = [](const std::optional<std::filesystem::path>& p) {
        return p ? p->string() : std::string("none");
    };
    // The path comes back with the spelling found on disk, not the one asked for.
    EXPECT_EQ(found(find_listed_file(data, "synth_a.com")), (data / "SYNTH_A.COM").string());
    // That file does exist, as the last check of this test shows. It is not found because the name
    // is matched against the entries of the folder and never joined to it as a path.
    EXPECT_EQ(found(find_listed_file(data, "../BIN/ravlo3k.exe")), "none");
    EXPECT_EQ(found(find_listed_file(data, ".")), "none");
    // A missing folder gives no match instead of an exception.
    EXPECT_EQ(found(find_listed_file(dir / "missing", "SYNTH_A.COM")), "none");
    // Folders are found the same way; a file and a folder never stand in for each other.
    EXPECT_EQ(found(find_listed_folder(dir.path(), "bin")), (dir / "BIN").string());
    EXPECT_EQ(found(find_listed_folder(dir.path(), "data")), data.string());
    EXPECT_EQ(found(find_listed_folder(data, "synth_a.com")), "none");
    EXPECT_EQ(found(find_listed_file(dir.path(), "BIN")), "none");
    EXPECT_EQ(found(find_listed_folder(dir / "missing", "BIN")), "none");
    // A name outside ASCII is compared as UTF-8 text on every system.
    const auto memo = dir / "DATA/\xE3\x83\xA1\xE3\x83\xA2.txt";
    testkit::write_file(memo, testkit::ascii("memo"));
    // The bytes outside ASCII match as they stand, while the ending still matches in the other
    // letter case.
    EXPECT_EQ(find_listed_file(data, "\xE3\x83\xA1\xE3\x83\xA2.TXT"), std::optional(memo));
    // Asked again now that the folder holds a name outside ASCII, which must not disturb the
    // lookup of the others.
    EXPECT_EQ(found(find_listed_file(data, "SYNTH_A.COM")), (data / "SYNTH_A.COM").string());
    // Parses files as they were written to disk, so the written game is shown to be readable and
    // not just present.
    const auto route = Route::parse(testkit::read_file(data / "SYNTH_B.COM"));
    EXPECT_TRUE(route) << to_string(route.error());
    EXPECT_TRUE(PeImage::parse(testkit::read_file(dir / "BIN" / "ravlo3k.exe")));
}

TEST(TrafficModels, ReadsCarListsOfUpToSixtyFourRecords) {
    testkit::SynthExe exe;
    // Ids run from 1 to 64, so the last record can be told from the others and a list cut short
    // would be noticed.
    for (std::int32_t i = 0; i < 64; ++i)
        exe.traffic_models[40].list_a.push_back(CarRecord{i + 1, {1, 2, 3, 4}, {0.5f, -1.5f}});
    exe.traffic_models[40].value = 8;
    const auto built = exe.build();
    const auto image = PeImage::parse(built.bytes()).value();
    const auto models = traffic_models(image);
    ASSERT_TRUE(models) << to_string(models.error());
    // All 79 models are returned even though only model 40 was given a car list.
    ASSERT_EQ(models->size(), 79u);
    EXPECT_EQ((*models)[40].list_a.size(), 64u);
    EXPECT_EQ((*models)[40].list_a[63], (CarRecord{64, {1, 2, 3, 4}, {0.5f, -1.5f}}));
    // This list was never filled in, and that is an empty list, not an error.
    EXPECT_TRUE((*models)[40].list_b.empty());
    EXPECT_EQ((*models)[40].value, 8u);
    // Address 0 means no list. The check after this one starts 20 bytes before the end of the last
    // section, where a record of 0x1c = 28 bytes cannot fit, so the very first record read fails.
    EXPECT_EQ(read_car_list(image, 0).value(), std::vector<CarRecord>{});
    // A list running into the end of the image fails with the image's own error.
    EXPECT_EQ(to_string(read_car_list(image, built.pe.sections.back().va +
                                                 built.pe.sections.back().virtual_size - 20).error()),
              fmt::format("PE: VA {:#x}+0x1c not backed by file data in .synth",
                          built.pe.sections.back().va + built.pe.sections.back().virtual_size - 20));
}

}  // namespace
}  // namespace vantrel
