/*
 * Feeds CUE and GDI sheets as raw bytes to the parsers and checks which file, sector size and data
 * offset they report, or which error text they give when no track qualifies. The byte helpers
 * build inputs a plain literal cannot hold, such as Shift_JIS names and UTF-16 with its mark.
 * Decoding is checked alone first, then through both sheet formats, so a wrong name in a parser
 * case can be told apart from a wrong decoder. The last test covers the step after parsing, which
 * cuts a sheet's file entry down to a bare name.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "vantrel/disc/sheet.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::disc {
namespace {

using testkit::Bytes;
using testkit::ascii;

// "東京駅 1.bin" in Shift_JIS and as the UTF-8 the parsers give back.
const Bytes kSjisName = {0x93, 0x8c, 0x8b, 0x9e, 0x89, 0x77, 0x20, 0x31, 0x2e, 0x62, 0x69, 0x6e};
const std::string kName = "\xe6\x9d\xb1\xe4\xba\xac\xe9\xa7\x85 1.bin";

// Joins byte runs in order, so a case can put a UTF-8 mark or a Shift_JIS name between ASCII
// parts.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// UTF-16LE with its byte-order mark.
Bytes utf16le(std::u16string_view text) {
    Bytes out = {0xff, 0xfe};
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xff));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

TEST(DecodeSheetText, ChoosesUtf8ThenTheMarkThenShiftJis) {
    struct Case {
        Bytes bytes;
        std::string text;
    };
    // The last case has no mark and starts with 0x93, a continuation byte that cannot begin a
    // UTF-8 character, so the text falls through to Shift_JIS. The case before it is big-endian:
    // FE FF, then 67 71 for U+6771.
    const Case cases[] = {
        {ascii("FILE a"), "FILE a"},
        {{0xef, 0xbb, 0xbf, 'F', 0xc3, 0xa4}, "F\xc3\xa4"},
        // Invalid UTF-8 behind a UTF-8 mark stays UTF-8, with U+FFFD.
        {{0xef, 0xbb, 0xbf, 'F', 0x93, 0x8c}, "F\xef\xbf\xbd\xef\xbf\xbd"},
        {utf16le(u"T\u6771"), "T\xe6\x9d\xb1"},
        {{0xfe, 0xff, 0x67, 0x71}, "\xe6\x9d\xb1"},
        {kSjisName, kName},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_sheet_text(c.bytes), c.text);
}

// The offset skips what precedes the user data in a raw sector: 12 sync and 4 header bytes give 16
// for MODE1/2352, and 8 more subheader bytes give 24 for MODE2/2352. A 2048-byte sector holds user
// data alone, so its offset is 0.
TEST(CueSheet, FindsTheDataTrack) {
    struct Case {
        const char* name;
        Bytes sheet;
        std::string file;
        std::size_t sector_size;
        std::size_t data_offset;
    };
    // A track belongs to the latest FILE line before it. In the GD-ROM case the high-density
    // remark, matched without regard to case, discards track 01 although it is a usable MODE1/2352
    // track, and the search goes on to track 04.
    const Case cases[] = {
        {"PC CD", ascii("FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                        "  TRACK 02 AUDIO\n    INDEX 01 04:10:00\n"),
         "game.bin", 2352, 16},
        {"UTF-8 mark", concat({{0xef, 0xbb, 0xbf}, ascii("FILE \"game.bin\" BINARY\nTRACK 01 MODE1/2352\n")}),
         "game.bin", 2352, 16},
        {"CRLF, lower case, 2048", ascii("file disc.iso binary\r\n  track 1 mode1/2048\r\n"), "disc.iso", 2048, 0},
        {"mode 2", ascii("FILE x.bin BINARY\nTRACK 01 AUDIO\nTRACK 02 MODE2/2352\n"), "x.bin", 2352, 24},
        {"later FILE replaces", ascii("FILE a.raw BINARY\nTRACK 01 AUDIO\nFILE b.bin BINARY\nTRACK 02 MODE1/2352\n"),
         "b.bin", 2352, 16},
        {"other modes skipped", ascii("FILE a.bin BINARY\nTRACK 01 MODE2/2336\nTRACK 02\nTRACK 03 MODE1/2048\n"),
         "a.bin", 2048, 0},
        {"unclosed quote", ascii("FILE \"my disc.bin\nTRACK 01 MODE1/2352\n"), "my disc.bin", 2352, 16},
        {"GD-ROM",
         ascii("REM SINGLE-DENSITY AREA\nFILE \"track01.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
               "FILE \"track02.raw\" BINARY\n  TRACK 02 AUDIO\n"
               "  rem high-density area\nFILE \"track03.raw\" BINARY\n  TRACK 03 AUDIO\n"
               "FILE \"track04.bin\" BINARY\n  TRACK 04 MODE1/2352\n    INDEX 01 00:00:00\n"),
         "track04.bin", 2352, 16},
        {"Shift_JIS", concat({ascii("FILE \""), kSjisName, ascii("\" BINARY\nTRACK 01 MODE1/2352\n")}),
         kName, 2352, 16},
        {"UTF-16LE", utf16le(u"FILE \"\u6771\u4eac\u99c5 1.bin\" BINARY\r\nTRACK 01 MODE1/2352\r\n"),
         kName, 2352, 16},
    };
    for (const auto& c : cases) {
        auto r = CueSheet::parse(c.sheet);
        // The assertion has to come before the reads through r, which holds no sheet after a
        // failure. It also ends the test at that case.
        ASSERT_TRUE(r) << c.name << ": " << to_string(r.error());
        EXPECT_EQ(r->file, c.file) << c.name;
        EXPECT_EQ(r->sector_size, c.sector_size) << c.name;
        EXPECT_EQ(r->data_offset, c.data_offset) << c.name;
    }
}

// The high-density remark also forgets the current FILE, so a TRACK right after it fails like one
// at the top of the sheet. Empty input gets no message of its own; it counts as a sheet without a
// data track.
TEST(CueSheet, RefusesSheetsWithoutAUsableDataTrack) {
    struct Case {
        const char* name;
        Bytes sheet;
        std::string message;
    };
    const Case cases[] = {
        {"track first", ascii("TRACK 01 MODE1/2352\nFILE a.bin BINARY\n"), "cue sheet: TRACK before FILE"},
        {"FILE only before the high-density area",
         ascii("FILE a.bin BINARY\nREM HIGH-DENSITY AREA\nTRACK 03 MODE1/2352\n"), "cue sheet: TRACK before FILE"},
        {"audio only", ascii("FILE a.bin BINARY\nTRACK 01 AUDIO\nTRACK 02 AUDIO\n"), "cue sheet: no data track"},
        {"empty", {}, "cue sheet: no data track"},
    };
    for (const auto& c : cases) {
        auto r = CueSheet::parse(c.sheet);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(to_string(r.error()), c.message) << c.name;
    }
}

// After the count line, a line gives track number, start sector, type, sector size, file name and
// a last number. The search wants type 4 at sector 45000 or above.
TEST(GdiSheet, FindsTheHighDensityDataTrack) {
    struct Case {
        const char* name;
        Bytes sheet;
        std::string file;
        std::size_t sector_size;
        std::size_t data_offset;
    };
    // Among the skipped lines, 4294967296 is 2^32, one more than 32 bits hold, and a lone + has no
    // digits, while +45000 is accepted. Where the first qualifying line wins, the next one has
    // 2336-byte sectors and would be an error if it were looked at.
    const Case cases[] = {
        {"quoted name with a space",
         ascii("3\n1 0 4 2352 track01.bin 0\n2 600 0 2352 track02.raw 0\n3 45000 4 2352 \"track 03.bin\" 0\n"),
         "track 03.bin", 2352, 16},
        {"2048-byte sectors, CRLF", ascii("2\r\n1 0 4 2048 t1.iso 0\r\n2 45000 4 2048 t2.iso 0\r\n"), "t2.iso", 2048, 0},
        {"short and unparsable lines skipped",
         ascii("5\n3 45000 4 2352\n3 45000x 4 2352 a.bin 0\n3 4294967296 4 2352 b.bin 0\n3 + 4 2352 c.bin 0\n"
               "3 +45000 4 2352 d.bin 0\n"),
         "d.bin", 2352, 16},
        {"first qualifying line wins", ascii("2\n3 45000 4 2048 a.iso 0\n4 50000 4 2336 b.bin 0\n"), "a.iso", 2048, 0},
        {"Shift_JIS", concat({ascii("1\n3 45000 4 2352 \""), kSjisName, ascii("\" 0\n")}), kName, 2352, 16},
    };
    for (const auto& c : cases) {
        auto r = GdiSheet::parse(c.sheet);
        ASSERT_TRUE(r) << c.name << ": " << to_string(r.error());
        EXPECT_EQ(r->file, c.file) << c.name;
        EXPECT_EQ(r->sector_size, c.sector_size) << c.name;
        EXPECT_EQ(r->data_offset, c.data_offset) << c.name;
    }
}

// A 2336-byte track at 45000 is an error here, whereas the CUE parser passes over MODE2/2336 and
// keeps looking. Sector 44999 is the last one outside the area. The first line is taken as the
// count even when it reads like a complete track.
TEST(GdiSheet, RefusesSheetsWithoutAUsableDataTrack) {
    struct Case {
        const char* name;
        Bytes sheet;
        std::string message;
    };
    const Case cases[] = {
        {"2336-byte sectors", ascii("3\n1 0 4 2352 a.bin 0\n3 45000 4 2336 c.bin 0\n"), "gdi sheet: unknown sector size"},
        {"data below 45000", ascii("2\n1 0 4 2352 a.bin 0\n2 44999 4 2352 b.bin 0\n"),
         "gdi sheet: no data track in the high-density area"},
        {"audio above 45000", ascii("1\n3 45000 0 2352 a.raw 0\n"), "gdi sheet: no data track in the high-density area"},
        {"the count line is not a track", ascii("3 45000 4 2352 a.bin 0\n"),
         "gdi sheet: no data track in the high-density area"},
    };
    for (const auto& c : cases) {
        auto r = GdiSheet::parse(c.sheet);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(to_string(r.error()), c.message) << c.name;
    }
}

// Both slash kinds separate components, whatever the platform. A final component that is empty or
// ".." gives an empty string, so callers have to handle an empty name.
TEST(SheetFileName, KeepsOnlyTheFinalComponent) {
    struct Case {
        std::string_view file;
        std::string name;
    };
    const Case cases[] = {
        {"track03.bin", "track03.bin"}, {"dump/track03.bin", "track03.bin"},
        {"..\\..\\evil.bin", "evil.bin"}, {"/etc/passwd", "passwd"},
        {"..", ""},                      {"dump/", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sheet_file_name(c.file), c.name) << c.file;
}

}  // namespace
}  // namespace vantrel::disc
