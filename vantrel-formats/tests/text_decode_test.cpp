/*
 * Checks the text decoders and the UTF-8 helpers around them. Expected text is written as code
 * points, encoded by utf8() through append_utf8, and compared with the text and had_errors flag a
 * decoder returns. Because append_utf8 serves both sides of that comparison, it has its own test
 * against literal hex. Shift_JIS is also compared with Python's cp932 codec over the whole
 * two-byte range, and the last tests cover BOM handling, dispatch by encoding and white space
 * trimming.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel/base/hex.hpp"
#include "vantrel/formats/text_decode.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

using testkit::Bytes;

// The expected strings depend on append_utf8 being right, which the AppendUtf8 test establishes
// with hex literals instead of this helper.
std::string utf8(std::u32string_view cps) {
    std::string out;
    for (char32_t cp : cps) append_utf8(out, cp);
    return out;
}

struct TextDecodeCase {
    Bytes bytes;
    std::u32string text;
    bool had_errors;
};

// Takes the decoder as a plain function pointer, so one loop serves every decoder with this
// signature. Text is compared as hex because a failure then shows the exact bytes, including NULs
// and characters that would print alike or not at all.
void expect_cases(DecodedText (*decode)(std::span<const std::uint8_t>), const std::vector<TextDecodeCase>& cases) {
    for (const auto& c : cases) {
        const DecodedText d = decode(c.bytes);
        EXPECT_EQ(to_hex(testkit::ascii(d.text)), to_hex(testkit::ascii(utf8(c.text))))
            << "input " << to_hex(c.bytes);
        EXPECT_EQ(d.had_errors, c.had_errors) << "input " << to_hex(c.bytes);
    }
}

TEST(ShiftJis, EqualsCp932OnEveryTwoBytePair) {
    // The Windows code page decodes every assigned pair as the Shift_JIS decoder does; the
    // pairs it rejects must come out as U+FFFD, with an ASCII trail decoded again.
    testkit::TempDir dir;
    // Prints one line per pair: four hex digits, a space, then the code point in hex, or '-' where
    // cp932 raises an error. The leads are 81..9F and E0..FC, the trails 40..7E and 80..FC;
    // Python's range leaves out its upper bound.
    const std::string script =
        "for lead in [*range(0x81, 0xA0), *range(0xE0, 0xFD)]:\n"
        "    for trail in [*range(0x40, 0x7F), *range(0x80, 0xFD)]:\n"
        "        try:\n"
        "            s = bytes([lead, trail]).decode('cp932')\n"
        "            v = ' '.join('%X' % ord(c) for c in s)\n"
        "        except UnicodeDecodeError:\n"
        "            v = '-'\n"
        "        print('%02X%02X %s' % (lead, trail, v))\n";
    testkit::write_file(dir / "dump.py", testkit::ascii(script));
    // Starts as a failure value, so a status that is never filled in cannot pass for success.
    int status = -1;
    const std::string dump = testkit::run_command("/usr/bin/python3 " + (dir / "dump.py").string(), &status);
    ASSERT_EQ(status, 0);

    std::istringstream lines(dump);
    std::string pair_hex, value;
    int pairs = 0, assigned = 0, mismatches = 0;
    // Reads two tokens per line. This relies on cp932 giving a single code point for a pair; a
    // second one would be taken as the next pair and put the rest of the dump out of step.
    while (lines >> pair_hex >> value) {
        ++pairs;
        const unsigned pair = static_cast<unsigned>(std::stoul(pair_hex, nullptr, 16));
        const std::uint8_t lead = static_cast<std::uint8_t>(pair >> 8);
        const std::uint8_t trail = static_cast<std::uint8_t>(pair & 0xFF);
        const Bytes in{lead, trail};
        const DecodedText d = decode_shift_jis(in);
        std::string want;
        bool want_errors;
        // For 8540 the trail 40 is ASCII, so U+FFFD and then '@' are wanted; for 8580 the trail is
        // consumed with the lead and U+FFFD stands alone.
        if (value == "-") {
            want = utf8(U"\uFFFD");
            if (trail < 0x80) want.push_back(static_cast<char>(trail));
            want_errors = true;
        } else {
            ++assigned;
            append_utf8(want, static_cast<char32_t>(std::stoul(value, nullptr, 16)));
            want_errors = false;
        }
        // Mismatches are all counted, but only the first 20 are printed, so a broken table does
        // not flood the log.
        if (d.text != want || d.had_errors != want_errors) {
            if (++mismatches <= 20) ADD_FAILURE() << "pair " << pair_hex << ": cp932 " << value;
        }
    }
    // 31 + 29 leads times 63 + 125 trails make 11280 pairs. Without this check an empty or cut-off
    // dump would pass, since the loop would find nothing to complain about.
    EXPECT_EQ(pairs, 60 * 188);
    EXPECT_GT(assigned, 7700);  // JIS X 0208, NEC row 13, both IBM blocks and the user block
    EXPECT_EQ(mismatches, 0);
}

TEST(ShiftJis, SingleBytesAndMalformedPairs) {
    // Two rows pin the ends of a range. Half-width katakana run from A1 at U+FF61 to DF at U+FF61
    // + 3E = U+FF9F. The user-defined block has 10 leads of 188 trails, so its last pair F9FC is
    // number 1879, hex 757, which gives U+E757.
    expect_cases(decode_shift_jis, {
        {{}, U"", false},
        {{0x41, 0x5C, 0x7E, 0x00}, std::u32string(U"A\\~") + char32_t{0}, false},  // ASCII stays ASCII
        {{0x80}, U"\u0080", false},
        {{0xA1, 0xB1, 0xDF}, U"\uFF61\uFF71\uFF9F", false},  // half-width katakana
        {{0x93, 0xFA, 0x96, 0x7B, 0x82, 0xA0}, U"日本あ", false},
        {{0x87, 0x40, 0xED, 0x40, 0xFA, 0x40}, U"①纊ⅰ", false},  // NEC row 13, NEC-selected IBM, IBM
        {{0xF0, 0x40, 0xF9, 0xFC}, U"\uE000\uE757", false},      // user-defined block
        {{0xA0}, U"\uFFFD", true},
        {{0xFD, 0xFE, 0xFF}, U"\uFFFD\uFFFD\uFFFD", true},
        // Unassigned pair: an ASCII trail is decoded again, any other trail goes with the lead.
        {{0x85, 0x40}, U"\uFFFD@", true},
        {{0x85, 0x80}, U"\uFFFD", true},
        {{0x85, 0x82, 0xA0}, U"\uFFFD\uFFFD", true},
        {{0x85, 0x41, 0x82, 0xA0}, U"\uFFFDAあ", true},
        // A trail outside 40..7E, 80..FC gives no pointer at all.
        {{0x81, 0x7F}, U"\uFFFD\u007F", true},
        {{0x81, 0x20}, U"\uFFFD ", true},
        {{0x81, 0xFD}, U"\uFFFD", true},
        {{0x41, 0x82}, U"A\uFFFD", true},  // lead at end of input
    });
}

TEST(Utf8, OneReplacementPerMaximalIllFormedSubpart) {
    // A subpart lasts as long as the bytes could still begin a valid sequence. E2 82 is such a
    // beginning and costs one U+FFFD, but E0 accepts only A0..BF next, so in E0 80 the lead and
    // the stray 80 cost one each. The same second-byte limits split up ED A0 (surrogates), F0 8F
    // (overlong) and F4 90 (above U+10FFFF).
    expect_cases(decode_utf8, {
        {{}, U"", false},
        {{0x41, 0xE2, 0x82, 0xAC, 0x42}, U"A€B", false},
        {{0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xED, 0x9F, 0xBF}, U"\u0080\u07FF\u0800\uD7FF", false},
        {{0xEE, 0x80, 0x80, 0xEF, 0xBF, 0xBF}, U"\uE000\uFFFF", false},
        {{0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}, U"\U00010000\U0010FFFF", false},
        {{0x80}, U"\uFFFD", true},
        {{0xBF, 0x41}, U"\uFFFDA", true},
        {{0xC0, 0xAF}, U"\uFFFD\uFFFD", true},
        {{0xC1, 0xBF}, U"\uFFFD\uFFFD", true},
        {{0xE0, 0x80}, U"\uFFFD\uFFFD", true},
        {{0xE0, 0x9F, 0xBF}, U"\uFFFD\uFFFD\uFFFD", true},
        {{0xED, 0xA0, 0x80}, U"\uFFFD\uFFFD\uFFFD", true},
        {{0xF0, 0x80, 0x80}, U"\uFFFD\uFFFD\uFFFD", true},
        {{0xF0, 0x8F, 0xBF, 0xBF}, U"\uFFFD\uFFFD\uFFFD\uFFFD", true},
        {{0xF4, 0x90}, U"\uFFFD\uFFFD", true},
        {{0xF4, 0x90, 0x80, 0x80}, U"\uFFFD\uFFFD\uFFFD\uFFFD", true},
        {{0xF5, 0x80}, U"\uFFFD\uFFFD", true},
        {{0xFE, 0xFF}, U"\uFFFD\uFFFD", true},
        {{0xE2, 0x82}, U"\uFFFD", true},  // truncated at end
        {{0xF0, 0x9F, 0x98}, U"\uFFFD", true},
        {{0xE2, 0x82, 0x41}, U"\uFFFDA", true},
        {{0xC2, 0xE2, 0x82, 0xAC}, U"\uFFFD€", true},  // the byte that ends a subpart starts anew
        {{0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64},
         U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd", true},
    });
}

// Builds UTF-16 input in either byte order. The tail is appended as raw bytes after the units,
// which is how a case gets an odd length.
Bytes units(std::initializer_list<std::uint16_t> us, bool big_endian,
            std::initializer_list<std::uint8_t> tail = {}) {
    testkit::ByteWriter w;
    for (std::uint16_t u : us) big_endian ? w.u16be(u) : w.u16(u);
    w.bytes(tail);
    return w.take();
}

TEST(Utf16, LoneSurrogatesAndOddFinalByte) {
    // Both byte orders run the same table; the trace names the order, since the messages from
    // expect_cases show just the input bytes.
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "UTF-16BE" : "UTF-16LE");
        // A lead surrogate without its trail is replaced alone and the unit after it is looked at
        // afresh: in D800 D800 DC00 the first becomes U+FFFD and the other two still pair up as
        // U+10000.
        expect_cases(be ? decode_utf16be : decode_utf16le, {
            {units({}, be), U"", false},
            {units({0x0041, 0x65E5, 0xFEFF}, be), U"A日\uFEFF", false},  // no BOM handling here
            {units({0xD83D, 0xDE00, 0xDBFF, 0xDFFF}, be), U"\U0001F600\U0010FFFF", false},
            {units({0xD800}, be), U"\uFFFD", true},
            {units({0xDC00, 0x0041}, be), U"\uFFFDA", true},
            {units({0xD800, 0x0041}, be), U"\uFFFDA", true},
            {units({0xD800, 0xD800, 0xDC00}, be), U"\uFFFD\U00010000", true},
            {units({0xDC00, 0xD800}, be), U"\uFFFD\uFFFD", true},
            {units({0x0041}, be, {0x42}), U"A\uFFFD", true},
            {units({}, be, {0x41}), U"\uFFFD", true},
            // A pending lead surrogate and a pending byte at the end are one error.
            {units({0xD800}, be, {0x00}), U"\uFFFD", true},
        });
    }
}

TEST(DecodeWithBom, PicksAndDropsEachBom) {
    struct BomCase {
        Bytes bytes;
        // Used only when the input starts with no complete BOM. Most BOM rows name a fallback that
        // differs from the BOM's encoding, so a decoder that ignored the BOM would fail them.
        TextEncoding fallback;
        std::u32string text;
        bool had_errors;
    };
    // After one BOM is dropped the rest is plain content: in EF BB BF FF FE the last two bytes are
    // decoded as UTF-8 and give two U+FFFD, not a switch to UTF-16. An incomplete BOM such as EF
    // BB stays in the text and goes to the fallback.
    const BomCase cases[] = {
        {{0xEF, 0xBB, 0xBF, 0xE6, 0x97, 0xA5}, TextEncoding::ShiftJis, U"日", false},
        {{0xFF, 0xFE, 0xE5, 0x65}, TextEncoding::ShiftJis, U"日", false},
        {{0xFE, 0xFF, 0x65, 0xE5}, TextEncoding::ShiftJis, U"日", false},
        {{0xFF, 0xFE}, TextEncoding::Utf8, U"", false},
        {{0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF}, TextEncoding::ShiftJis, U"\uFEFF", false},  // dropped once
        {{0xEF, 0xBB, 0xBF, 0xFF, 0xFE}, TextEncoding::Utf16Le, U"\uFFFD\uFFFD", true},
        {{0xFF, 0xFE, 0x00, 0xD8}, TextEncoding::ShiftJis, U"\uFFFD", true},
        {{0xFE, 0xFF, 0x00}, TextEncoding::ShiftJis, U"\uFFFD", true},
        // No BOM: the fallback decides.
        {{0x93, 0xFA}, TextEncoding::ShiftJis, U"日", false},
        {{0x93, 0xFA}, TextEncoding::Utf8, U"\uFFFD\uFFFD", true},
        {{0xE5, 0x65}, TextEncoding::Utf16Le, U"日", false},
        {{0x65, 0xE5}, TextEncoding::Utf16Be, U"日", false},
        {{0xEF, 0xBB}, TextEncoding::Utf8, U"\uFFFD", true},
        {{0xFF}, TextEncoding::ShiftJis, U"\uFFFD", true},
    };
    for (const auto& c : cases) {
        const DecodedText d = decode_with_bom(c.bytes, c.fallback);
        EXPECT_EQ(d.text, utf8(c.text)) << to_hex(c.bytes);
        EXPECT_EQ(d.had_errors, c.had_errors) << to_hex(c.bytes);
    }
}

TEST(DecodeText, DispatchesOnTheEncoding) {
    // The same two bytes mean something different in each encoding, so a wrong dispatch shows up:
    // one kana in Shift_JIS, two stray continuation bytes in UTF-8, and units A082 or 82A0 in
    // UTF-16.
    const Bytes in{0x82, 0xA0};
    EXPECT_EQ(decode_text(in, TextEncoding::ShiftJis).text, "あ");
    EXPECT_EQ(decode_text(in, TextEncoding::Utf8).text, utf8(U"\uFFFD\uFFFD"));
    EXPECT_EQ(decode_text(in, TextEncoding::Utf16Le).text, utf8(U"\uA082"));
    EXPECT_EQ(decode_text(in, TextEncoding::Utf16Be).text, utf8(U"\u82A0"));
}

TEST(AppendUtf8, EncodesScalarValuesAndReplacesTheRest) {
    struct AppendCase {
        char32_t cp;
        const char* hex;
    };
    // The first two rows hold the lowest and highest code point of each encoded length. The last
    // row has both ends of the surrogate range and values above U+10FFFF, which come out as
    // U+FFFD, bytes ef bf bd.
    const AppendCase cases[] = {
        {0x00, "00"},           {0x7F, "7f"},           {0x80, "c280"},         {0x7FF, "dfbf"},
        {0x800, "e0a080"},      {0xFFFF, "efbfbf"},     {0x10000, "f0908080"},  {0x10FFFF, "f48fbfbf"},
        {0xD800, "efbfbd"},     {0xDFFF, "efbfbd"},     {0x110000, "efbfbd"},   {0xFFFFFFFF, "efbfbd"},
    };
    for (const auto& c : cases) {
        // The string starts non-empty so that overwriting instead of appending would be noticed;
        // the comparison skips this first byte.
        std::string out = "x";
        append_utf8(out, c.cp);
        EXPECT_EQ(to_hex(Bytes(out.begin() + 1, out.end())), c.hex) << static_cast<std::uint32_t>(c.cp);
    }
}

TEST(WhiteSpace, ExactlyTheWhiteSpaceProperty) {
    const char32_t listed[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                               0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                               0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t cp : listed) EXPECT_TRUE(is_unicode_white_space(cp)) << static_cast<std::uint32_t>(cp);
    // Scans the whole code space. The 25 listed values were accepted above, so a total of 25
    // leaves no room for an unlisted one.
    int count = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) count += is_unicode_white_space(cp) ? 1 : 0;
    EXPECT_EQ(count, 25);
    // Near misses: separators and format characters without the property.
    for (char32_t cp : {0x1Cu, 0x1Fu, 0x180Eu, 0x200Bu, 0x2060u, 0xFEFFu, 0x110000u})
        EXPECT_FALSE(is_unicode_white_space(cp)) << static_cast<std::uint32_t>(cp);
}

TEST(WhiteSpace, TrimEndDropsOnlyTrailingWhiteSpace) {
    struct TrimCase {
        std::string in, out;
    };
    // Trimming has to work on whole encoded characters: U+0085 is C2 85, so 85 alone is malformed
    // and stays. A malformed byte ends the trimming but does not prevent it, as FF followed by
    // U+3000 keeps just the FF.
    const TrimCase cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"東京\u3000\u3000", "東京"},
        {" a b ", " a b"},
        {"a\u00A0\u0085\u2003\u202F\u205F\u1680\u2028", "a"},
        {"日\u3000本", "日\u3000本"},
        {"a\u200B", "a\u200B"},        // zero-width space has no White_Space
        {"a\xE0\x80\xA0", "a\xE0\x80\xA0"},  // overlong space is not a space
        {"a\x85", "a\x85"},              // a lone continuation byte, not U+0085
        {"a\xC2", "a\xC2"},
        {"\xFF\u3000", "\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_end_white_space(c.in), c.out) << to_hex(testkit::ascii(c.in));
}

}  // namespace
}  // namespace vantrel
