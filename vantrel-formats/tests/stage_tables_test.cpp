/*
 * Builds synthetic executables, parses them as PE images and checks the stage tables and strings
 * read back. Several tests share one path: a SynthExe description is changed, built into bytes,
 * parsed by PeImage::parse and handed to StageTables::load or read_string. The BuiltExe keeps the
 * addresses the build assigned, which lets expected error texts name them. interval_at and
 * scan_strings are checked on hand-made stages and byte runs, without an image.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantrel/formats/exe_strings.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/stage_tables.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_exe.hpp"
#include "vantrel/testkit/synth_pe.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel {
namespace {

using testkit::ascii;
using testkit::BuiltExe;
using testkit::Bytes;
using testkit::sjis;
using testkit::SynthExe;

// Joins the two steps that can fail. An error from parsing is passed on unchanged, so a caller
// sees one error type whether the image or the tables were at fault.
std::expected<StageTables, FormatError> load(const Bytes& bytes) {
    auto image = PeImage::parse(bytes);
    if (!image) return std::unexpected(image.error());
    return StageTables::load(*image);
}

// Gives success the text "ok", so a mutation that wrongly loads fails the comparison with its
// expected message rather than reaching error().
std::string message_of(const std::expected<StageTables, FormatError>& r) {
    return r ? std::string("ok") : to_string(r.error());
}

TEST(StageTables, LoadsEveryStageOfTheSyntheticGame) {
    const auto game = testkit::synthetic_game();
    const Bytes bytes = game.exe_bytes();
    const auto tables = load(bytes);
    ASSERT_TRUE(tables) << to_string(tables.error());
    // The sizes are asserted before the indexing below, since an index past the end of a vector is
    // undefined.
    ASSERT_EQ(tables->stages.size(), 20u);
    ASSERT_EQ(tables->com_names.size(), 16u);
    // Name 0 is absent. Segments accept the indices 1 to 15, as the mutation cases show, so a
    // loaded segment never points at this entry.
    EXPECT_FALSE(tables->com_names[0].has_value());
    EXPECT_EQ(tables->com_names[1], "SYNTH_A.COM");
    EXPECT_EQ(tables->com_names[2], "SYNTH_B.COM");
    EXPECT_EQ(tables->com_names[15], "SYN15.COM");
    ASSERT_EQ(tables->traffic_models.size(), 79u);
    EXPECT_EQ(tables->traffic_models[5].list_a.size(), 4u);
    EXPECT_EQ(tables->traffic_models[5].value, 3u);
    EXPECT_EQ(tables->traffic_models[5].list_b[3].values[1], -6.0f);
    EXPECT_TRUE(tables->traffic_models[0].list_a.empty());

    const Stage& s0 = tables->stages[0];
    EXPECT_EQ(s0.scene_kind, 1u);
    EXPECT_EQ(s0.model_sets, (std::vector<std::int32_t>{0, 2}));  // negative entries skipped
    // Each pair is a COM index and the first station it serves: COM 1 from station 0, COM 2 from
    // station 2.
    EXPECT_EQ(s0.segments, (std::vector<StageSegment>{{1, 0}, {2, 2}}));
    EXPECT_EQ(s0.track_classes[5], 3);
    for (const auto& t : s0.timetables) ASSERT_EQ(t.size(), 4u);
    // Compared with the row in the game's own description, so the test holds if the synthetic
    // timetable changes.
    EXPECT_EQ(s0.timetables[3][1], game.exe.stages[0].timetables[3][1]);
    EXPECT_EQ(s0.timetables[0][3][1], 3250);
    EXPECT_EQ(s0.station_names,
              (std::vector<std::string>{"合成一条", "合成二条", "合成三条", "合成四条"}));
    EXPECT_EQ(s0.course_events.size(), 2u);
    EXPECT_EQ(s0.limit_events[0], (StageEvent{{1, 900, 4, 60, 200, 0}}));
    ASSERT_EQ(s0.traffic_spawns.size(), 2u);
    EXPECT_EQ(s0.traffic_spawns[1][3], 5);

    const Stage& s9 = tables->stages[9];
    EXPECT_EQ(s9.scene_kind, 9u);
    EXPECT_EQ(s9.model_sets, (std::vector<std::int32_t>{4}));
    EXPECT_EQ(s9.station_names, (std::vector<std::string>{"試験駅9-1", "試験駅9-2"}));
    EXPECT_TRUE(s9.course_events.empty());
}

// Each case spoils one thing in an otherwise loadable executable and expects the exact message.
// Many messages contain an address that exists only after the build, so the expected text is a
// function of the BuiltExe rather than a constant.
TEST(StageTables, SingleCellMutationsGiveTheirMessages) {
    struct Case {
        const char* name;
        std::function<void(SynthExe&)> change;
        std::function<std::string(const BuiltExe&)> message;
    };
    auto fixed = [](std::string m) { return [m](const BuiltExe&) { return m; }; };
    // The lambda keeps its own copy of the pairs, because it runs long after this call has
    // returned.
    auto segments = [](std::vector<StageSegment> v) {
        return [v](SynthExe& e) { e.stage(3).segments = v; };
    };
    std::vector<StageSegment> pairs_4097;
    // COM indices cycle through 1 to 15 and first stations rise by one, so each pair is valid by
    // itself and only the count is too high. The last has i = 4096; 4096 % 15 is 1, which makes it
    // 2@4096, the pair named in the message.
    for (std::int32_t i = 0; i < 4097; ++i) pairs_4097.push_back({1 + i % 15, i});
    // Stage 3 is changed in the stage cases, so a message must carry its number or one of its
    // addresses. First stations must rise strictly: 3@4 after 2@4 is refused. The two poke_u32
    // cases overwrite a 32-bit cell by address: the track class pointer of stage 3, and a cell in
    // record 78, the last of the 79 traffic models at 12 bytes each. The huge model-set row
    // expects the address 0x100463c74, which needs more than 32 bits; cut to 32 bits it would be
    // 0x463c74.
    const Case cases[] = {
        {"no segments", segments({}), fixed("stage tables: stage 3: no segments")},
        {"COM index 0", segments({{0, 0}}), fixed("stage tables: stage 3: bad segment 0@0")},
        {"COM index 16", segments({{16, 0}}), fixed("stage tables: stage 3: bad segment 16@0")},
        {"COM index -2", segments({{-2, 0}}), fixed("stage tables: stage 3: bad segment -2@0")},
        {"negative first station", segments({{1, -1}}),
         fixed("stage tables: stage 3: bad segment 1@-1")},
        {"first station repeated", segments({{1, 0}, {2, 4}, {3, 4}}),
         fixed("stage tables: stage 3: bad segment 3@4")},
        {"4097th pair", segments(pairs_4097), fixed("stage tables: stage 3: bad segment 2@4096")},
        {"timetable without terminator",
         [](SynthExe& e) { e.stage(3).timetables[2].resize(4096, testkit::timetable_row(1, 0, 0, 0, 0, 0, 0, 0, 0)); },
         [](const BuiltExe& b) {
             return fmt::format("stage tables: timetable at {:#x} has no terminator",
                                b.stages[3].timetables[2]);
         }},
        {"course events without terminator",
         [](SynthExe& e) { e.stage(3).course_events.resize(4096, StageEvent{{3, 0, 0, 0, 0, 0}}); },
         [](const BuiltExe& b) {
             return fmt::format("stage tables: event list at {:#x} has no terminator",
                                b.stages[3].course_events);
         }},
        {"limit events without terminator",
         [](SynthExe& e) { e.stage(3).limit_events.resize(4096); },
         [](const BuiltExe& b) {
             return fmt::format("stage tables: event list at {:#x} has no terminator",
                                b.stages[3].limit_events);
         }},
        {"spawns without terminator",
         [](SynthExe& e) { e.stage(3).traffic_spawns.resize(4096); },
         [](const BuiltExe& b) {
             return fmt::format("stage tables: event list at {:#x} has no terminator",
                                b.stages[3].traffic_spawns);
         }},
        {"station name of 64 bytes",
         [](SynthExe& e) { e.stage(3).station_names[1] = Bytes(64, 'a'); },
         [](const BuiltExe& b) {
             return fmt::format("stage tables: string at {:#x} too long",
                                b.stages[3].station_name_strings[1]);
         }},
        {"COM name of 64 bytes", [](SynthExe& e) { e.com_names[9] = Bytes(64, 'a'); },
         [](const BuiltExe& b) {
             return fmt::format("stage tables: string at {:#x} too long", b.com_names[9]);
         }},
        {"null track class address",
         [](SynthExe& e) { e.poke_u32(kTrackClassesVa + 4 * 3, 0); },
         fixed("PE: VA 0x0 not in any section")},
        {"model-set row past the image",
         [](SynthExe& e) { e.stage(3).model_row = 0x10000000; },
         fixed("PE: VA 0x100463c74 not in any section")},
        {"car list of 65 records",
         [](SynthExe& e) {
             // Car lists have a much lower limit than the event lists: 64 records load, as checked
             // further down, and the 65th is refused.
             e.traffic_models[7].list_b.resize(65, CarRecord{1, {}, {}});
         },
         [](const BuiltExe& b) {
             return fmt::format("traffic model table: car list at {:#x} has no terminator",
                                b.car_lists_b[7]);
         }},
        {"car list outside the image",
         [](SynthExe& e) { e.poke_u32(kTrafficModelTableVa + 12 * 78, 0x4B0000); },
         fixed("PE: VA 0x4b0000 not in any section")},
    };
    for (const Case& c : cases) {
        // A new description for each case, so that one mutation cannot hide or cause the error of
        // the next.
        SynthExe exe;
        c.change(exe);
        // Built once, because the bytes loaded and the addresses in the expected message must come
        // from the same layout.
        const BuiltExe built = exe.build();
        EXPECT_EQ(message_of(load(built.bytes())), c.message(built)) << c.name;
    }

    // The limits themselves load: 4096 segment pairs, 4095 rows and records, 64 cars, 63 bytes.
    SynthExe exe;
    // All pairs but the last: 4096 of them, the highest count accepted.
    exe.stage(3).segments.assign(pairs_4097.begin(), pairs_4097.end() - 1);
    // One row fewer than in the failing case. All the limits are set in a single executable, so
    // they also have to load together.
    exe.stage(3).timetables[2].resize(4095, testkit::timetable_row(1, 0, 0, 0, 0, 0, 0, 0, 0));
    // The rows added by resize are default-filled and all 4095 come back, so such a row does not
    // end the list.
    exe.stage(3).course_events.resize(4095);
    exe.stage(3).traffic_spawns.resize(4095);
    exe.stage(3).station_names[1] = Bytes(63, 'a');
    exe.traffic_models[7].list_b.resize(64, CarRecord{1, {}, {}});
    const auto tables = load(exe.bytes());
    ASSERT_TRUE(tables) << to_string(tables.error());
    EXPECT_EQ(tables->stages[3].segments.size(), 4096u);
    EXPECT_EQ(tables->stages[3].timetables[2].size(), 4095u);
    EXPECT_EQ(tables->stages[3].course_events.size(), 4095u);
    EXPECT_EQ(tables->stages[3].traffic_spawns.size(), 4095u);
    EXPECT_EQ(tables->stages[3].station_names[1], std::string(63, 'a'));
    EXPECT_EQ(tables->traffic_models[7].list_b.size(), 64u);
}

// The first timetable decides how many station names are read. Timetable 1 of this stage keeps its
// two rows, yet no name is loaded.
TEST(StageTables, AnEmptyFirstTimetableHasNoStationNames) {
    SynthExe exe;
    exe.stage(4).timetables[0].clear();
    exe.stage(4).station_names.clear();
    // The name table address is still read, but no entry of it.
    const auto tables = load(exe.bytes());
    ASSERT_TRUE(tables) << to_string(tables.error());
    EXPECT_TRUE(tables->stages[4].timetables[0].empty());
    EXPECT_EQ(tables->stages[4].timetables[1].size(), 2u);
    EXPECT_TRUE(tables->stages[4].station_names.empty());
}

TEST(StageTables, StationNamesLoseTrailingWhiteSpaceOnlyAndComNamesKeepIt) {
    SynthExe exe;
    // White space here includes the ideographic space U+3000. In the second name the last one is
    // dropped, while the one in front and the one between the two characters stay.
    exe.stage(7).station_names = {sjis("\t 駅 \t　　"), sjis("　駅　前　")};
    exe.com_names[4] = ascii(" R4.COM \t");
    const auto tables = load(exe.bytes());
    ASSERT_TRUE(tables) << to_string(tables.error());
    EXPECT_EQ(tables->stages[7].station_names, (std::vector<std::string>{"\t 駅", "　駅　前"}));
    EXPECT_EQ(tables->com_names[4], " R4.COM \t");
}

TEST(ReadString, DecodesShiftJisOrByteOrderMarkedText) {
    struct Case {
        Bytes bytes;  // without the NUL
        std::string text;
    };
    // The byte order mark is looked at before Shift_JIS: FF FE begins UTF-16LE, where C5 99 is
    // U+99C5, while FF alone is an invalid Shift_JIS byte. The text ends at a single zero byte
    // even in UTF-16. If the reader took that zero as part of the text, FF FE 41 would give "A"
    // instead of one U+FFFD. 63 bytes is the longest accepted string.
    const Case cases[] = {
        {sjis("合成ｶﾀｶﾅ駅"), "合成ｶﾀｶﾅ駅"},
        {{0xFF}, "\xEF\xBF\xBD"},                        // a lone FF is Shift_JIS: U+FFFD
        {{0xFF, 0xFE, 0xC5, 0x99}, "駅"},                // UTF-16LE after the mark
        {{0xFE, 0xFF, 0x99, 0xC5}, "駅"},                // UTF-16BE
        {{0xFF, 0xFE, 0x41}, "\xEF\xBF\xBD"},            // odd UTF-16 byte
        {{0xEF, 0xBB, 0xBF, 0xC3, 0xA9}, "é"},           // UTF-8
        {{0x82, 0xA0, 0x82}, "あ\xEF\xBF\xBD"},          // a lead byte without its trail
        {{}, ""},
        {Bytes(63, 'x'), std::string(63, 'x')},
    };
    for (const Case& c : cases) {
        SynthExe exe;
        // COM name 3 serves as the carrier for the raw bytes, and the build reports where it put
        // them.
        exe.com_names[3] = c.bytes;
        const BuiltExe built = exe.build();
        // value() throws if parsing fails, which gtest reports as a failure of this test.
        const auto image = PeImage::parse(built.bytes()).value();
        const auto s = read_string(image, built.com_names[3]);
        ASSERT_TRUE(s) << to_string(s.error());
        EXPECT_EQ(*s, c.text);
    }
}

TEST(ReadString, CrossesIntoTheNextSectionOnlyWhereItIsBacked) {
    // "ab" ends the first section; the second continues at the next address, the third only
    // in memory.
    const auto built = testkit::SynthPe()
                           .section(testkit::SynthSection{".a", 0x401000, {'x', 'a', 'b'}, {}, 3, 3, {}, {}})
                           .section(testkit::SynthSection{".b", 0x401003, {'c', 0}, {}, 0x200, 0x200, {}, {}})
                           .section(testkit::SynthSection{".c", 0x402000, {'q', 'r'}, {}, 0x100, 2, {}, {}})
                           .build();
    const auto image = PeImage::parse(built.bytes).value();
    // Starts at the "a", takes "ab" from .a, then "c" and the ending zero from .b at 0x401003.
    EXPECT_EQ(read_string(image, 0x401001).value(), "abc");
    // After "q" and "r" no zero has been seen, so the byte at 0x402002 is needed. It belongs to .c
    // but has no file data, and the error names that byte, not the start of the string.
    EXPECT_EQ(to_string(read_string(image, 0x402000).error()),
              "PE: VA 0x402002+0x1 not backed by file data in .c");
    EXPECT_EQ(to_string(read_string(image, 0x4FFFFF).error()), "PE: VA 0x4fffff not in any section");
}

// The result holds the COM index, the segment's first station and the distance from it. Station 4
// still belongs to the segment starting at 0; station 5 opens the next one with distance 0.
TEST(IntervalAt, FindsTheSegmentServingAStation) {
    Stage two;
    two.segments = {{1, 0}, {2, 5}};
    Stage late;
    late.segments = {{1, 3}};
    struct Case {
        const Stage* stage;
        std::uint32_t station;
        std::optional<StationInterval> result;
    };
    // The last segment has no upper end, so even 0xFFFFFFFF falls into it: 0xFFFFFFFF - 5 =
    // 0xFFFFFFFA, in unsigned arithmetic. A station before the first segment has no interval.
    const Case cases[] = {
        {&two, 4, StationInterval{1, 0, 4}},
        {&two, 5, StationInterval{2, 5, 0}},
        {&two, 100, StationInterval{2, 5, 95}},
        {&two, 0xFFFFFFFF, StationInterval{2, 5, 0xFFFFFFFA}},
        {&late, 2, std::nullopt},
        {&late, 3, StationInterval{1, 3, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(interval_at(*c.stage, c.station), c.result) << c.station;
    // A stage with no segments must give no interval either, instead of reading a first or last
    // segment that is not there.
    EXPECT_EQ(interval_at(Stage{}, 0), std::nullopt);
}

TEST(ScanStrings, FindsRunsOfTextAndSkipsNoise) {
    struct Case {
        Bytes bytes;
        // Counted on the raw run, before trailing white space is dropped. With a minimum of 3,
        // "ab" followed by four white-space characters is long enough and is reported as "ab", and
        // three blanks give an empty text.
        std::size_t min_chars;
        std::vector<FoundString> found;
    };
    // Each result is the text, the byte offset where its run starts, and a flag that is true in
    // the rows with a two-byte character or a UTF-8 mark. In the first row "ab" is too short and
    // the zero ends it, so "abcd" is found at offset 3. After the stray lead byte 82, the blank is
    // not swallowed as its trail but starts the next run, which gives " DEF" at offset 4.
    const Case cases[] = {
        {{0x61, 0x62, 0x00, 0x61, 0x62, 0x63, 0x64}, 4, {{"abcd", 3, false}}},
        {{0xB1, 0xB2, 0xB3, 0xB4}, 4, {}},                                // katakana only
        {{0x82, 0xA0, 0x41, 0x42, 0x43}, 4, {{"あABC", 0, true}}},
        {{0x82, 0xA0, 0xB1, 0xB2, 0x00}, 3, {{"あｱｲ", 0, true}}},        // katakana with kanji
        {{0x41, 0x42, 0x43, 0x82}, 3, {{"ABC", 0, false}}},              // lead byte at the end
        {{0x41, 0x42, 0x43, 0x82, 0x20, 0x44, 0x45, 0x46}, 3,           // lead without trail
         {{"ABC", 0, false}, {" DEF", 4, false}}},
        {{0x41, 0x42, 0x85, 0x40, 0x43, 0x01, 0x58, 0x59, 0x5A}, 3,      // unmapped pair: dropped
         {{"XYZ", 6, false}}},
        {{0x61, 0x62, 0x20, 0x09, 0x0D, 0x0A, 0x01, 0x20, 0x20, 0x20}, 3,
         {{"ab", 0, false}, {"", 7, false}}},
        {{0xEF, 0xBB, 0xBF, 0x61, 0x62, 0x63}, 4, {{"abc", 0, true}}},  // a UTF-8 mark
        {{0x61, 0x62, 0x63}, 4, {}},
        // Katakana without a two-byte character are not text, but the ASCII on either side of
        // them still is (a section name such as ".synth" beside a stray 0xA1..0xDF byte).
        {{0x2E, 0x73, 0x79, 0x6E, 0x74, 0x68, 0xB1, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66}, 6,
         {{".synth", 0, false}, {"abcdef", 7, false}}},
        {{0xB1, 0x61, 0x62, 0x63, 0xC0, 0xC1, 0x64, 0x65, 0x66}, 3, {{"abc", 1, false}, {"def", 6, false}}},
    };
    for (const Case& c : cases) EXPECT_EQ(scan_strings(c.bytes, c.min_chars), c.found);
}

}  // namespace
}  // namespace vantrel
