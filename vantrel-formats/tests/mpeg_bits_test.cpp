// Bit reader, start codes, VLC tables and the other fixed tables of the video decoder.

#include <bit>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/base/hex.hpp"
#include "vantrel/mpeg/bits.hpp"
#include "vantrel/mpeg/vlc.hpp"
#include "vantrel/mpeg/vtables.hpp"
#include "vantrel/testkit/bit_writer.hpp"

namespace vantrel::mpeg {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Positions are counted in bits from the start of the data, while the constructor takes a byte
// offset.
TEST(BitReader, ReadsMostSignificantBitFirstWithZerosPastTheEnd) {
    const Bytes b{0xAB, 0xCD, 0xEF};
    BitReader r(b, 0);
    r.skip_bits(4);
    // Peeking leaves the position alone, so the read below returns the same twelve bits.
    EXPECT_EQ(r.peek_bits(12), 0xBCDu);
    EXPECT_EQ(r.read_bits(12), 0xBCDu);
    EXPECT_EQ(r.position(), 16u);
    r.skip_bits(4);
    EXPECT_EQ(r.read_bits(8), 0xF0u);  // four bits of data, four of zeros
    EXPECT_TRUE(r.is_past_end());

    BitReader one(b, 0);
    EXPECT_TRUE(one.read_flag());
    EXPECT_FALSE(one.read_flag());
    // The two flags used up the leading 10 of 0xAB, which leaves 22 bits of data followed by ten
    // zeros.
    EXPECT_EQ(one.read_bits(32), 0xAF37BC00u);  // 0xABCDEF << 2 from bit 2
}

TEST(BitReader, PastTheEndReadsZerosAndReportsTheMissingBytes) {
    const Bytes b{0xFF, 0xFF};
    // Starting past the end is allowed: byte 5 is bit 40, and reading 32 bits moves on to bit 72
    // although there is no data there.
    BitReader r(b, 5);
    EXPECT_EQ(r.read_bits(32), 0u);
    EXPECT_TRUE(r.is_past_end());
    const FormatError e = r.truncated("mpeg-1 macroblock");
    // Position 72 bits is byte 9; the data ends at 2.
    EXPECT_EQ(e.debug(), FormatError::truncated("mpeg-1 macroblock", 2, 7, 2).debug());

    BitReader exact(b, 0);
    exact.skip_bits(16);
    // Standing exactly at the end is not past it; one more bit is needed.
    EXPECT_FALSE(exact.is_past_end());
    exact.skip_bits(1);
    EXPECT_TRUE(exact.is_past_end());
    // Bit 17 rounds up to byte 3, so one byte is reported missing at offset 2.
    EXPECT_EQ(exact.truncated("x").debug(), FormatError::truncated("x", 2, 1, 2).debug());

    // Advances saturate instead of wrapping, so the position stays past the end.
    BitReader huge(b, ~std::uint64_t{0});
    huge.skip_bits(~std::uint64_t{0});
    EXPECT_EQ(huge.position(), ~std::uint64_t{0});
    EXPECT_TRUE(huge.is_past_end());
    EXPECT_EQ(huge.read_bits(8), 0u);
    EXPECT_FALSE(huge.next_start_code().has_value());
}

TEST(BitReader, FindsStartCodesOnByteBoundaries) {
    const Bytes b{0x00, 0x00, 0x00, 0x01, 0xB3};
    BitReader r(b, 0);
    // The prefix 00 00 01 begins at byte 1, after an extra zero. The search returns the byte
    // behind the prefix and stops after it, at 5 * 8 bits.
    EXPECT_EQ(r.next_start_code(), 0xB3);
    EXPECT_EQ(r.position(), 40u);

    const Bytes no_value{0x00, 0x00, 0x01};
    BitReader n(no_value, 0);
    // A prefix with no byte after it is not a start code, and the reader stays where the search
    // began.
    EXPECT_FALSE(n.next_start_code().has_value());
    EXPECT_EQ(n.position(), 0u);

    // From bit 3 the search first moves to bit 8: the prefix at byte 0 is not seen.
    const Bytes b2{0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x42};
    BitReader m(b2, 0);
    m.skip_bits(3);
    EXPECT_EQ(m.next_start_code(), 0x42);
    EXPECT_EQ(m.position(), 7u * 8);

    // A failed search leaves the starting boundary, so it fails the same way again.
    const Bytes none{0x12, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
    BitReader f(none, 0);
    f.skip_bits(5);
    EXPECT_FALSE(f.next_start_code().has_value());
    // Bit 5 was rounded up to the next byte boundary, and the reader stays there although the
    // search reached the end.
    EXPECT_EQ(f.position(), 8u);
    EXPECT_FALSE(f.next_start_code().has_value());
    EXPECT_EQ(f.position(), 8u);
}

TEST(BitReader, StartCodeSearchSkipsAheadWithoutMissingPrefixes) {
    // Prefixes at every alignment relative to the three-byte skip.
    for (std::size_t lead = 0; lead < 7; ++lead) {
        // The filler is neither 0 nor 1, so it cannot be taken for part of a prefix.
        Bytes b(lead, 0x55);
        b.insert(b.end(), {0x00, 0x00, 0x01, 0xE0, 0x77});
        BitReader r(b, 0);
        EXPECT_EQ(r.next_start_code(), 0xE0) << lead;
        EXPECT_EQ(r.byte_position(), lead + 4) << lead;
    }
}

TEST(Vlc, BuildsSlotsForEveryPatternOfTheLongestCode) {
    // The table is indexed by as many bits as the longest code has. A shorter code fills each slot
    // that begins with it, so "1" takes both 10 and 11.
    const Vlc<std::uint8_t> v = Vlc<std::uint8_t>::build({{"1", 7}, {"01", 9}});
    ASSERT_EQ(v.bits, 2u);
    ASSERT_EQ(v.entries.size(), 4u);
    // Length 0 marks a slot that no code reaches; decoding treats it as a failure.
    EXPECT_EQ(v.entries[0b00].length, 0);
    EXPECT_EQ(v.entries[0b01].value, 9);
    EXPECT_EQ(v.entries[0b01].length, 2);
    EXPECT_EQ(v.entries[0b10].value, 7);
    EXPECT_EQ(v.entries[0b10].length, 1);
    EXPECT_EQ(v.entries[0b11].value, 7);

    // White space of any kind is skipped; other characters are zero bits.
    const Vlc<std::uint8_t> w = Vlc<std::uint8_t>::build(
        {{"1\t1\u00A0 0", 1}, {"0x\u30001", 2}, {"1 0 1", 3}});
    EXPECT_EQ(w.bits, 3u);
    EXPECT_EQ(w.entries[0b110].value, 1);
    EXPECT_EQ(w.entries[0b001].value, 2);
    EXPECT_EQ(w.entries[0b101].value, 3);

    // An empty list still gives a one-bit table, the smallest that can be indexed.
    const Vlc<std::uint8_t> empty = Vlc<std::uint8_t>::build(
        std::span<const std::pair<std::string_view, std::uint8_t>>());
    EXPECT_EQ(empty.bits, 1u);
    EXPECT_EQ(empty.entries.size(), 2u);
}

TEST(Vlc, CodesShortAndLongerThanTheFastTableDecodeAlike) {
    // A list whose longest code (16 bits) is past the fast table, with codes on both sides of
    // its width and a pattern that starts no code.
    const std::pair<std::string_view, std::uint8_t> list[] = {
        {"1", 1}, {"01", 2}, {"0011", 3}, {"0010 1010 101", 4}, {"0000 0000 0001", 5},
        {"0000 0000 0000 0001", 6}, {"0000 0000 0000 0010", 7}, {"0001 1111 1111 1", 8},
    };
    const Vlc<std::uint8_t> v = Vlc<std::uint8_t>::build(list);
    ASSERT_EQ(v.bits, 16u);
    // If the fast table grew to 16 bits, this list would no longer reach the path for longer
    // codes, so the test stops here instead of passing without covering it.
    ASSERT_GT(v.bits, v.kFastBits);
    for (const auto& [text, value] : list) {
        SCOPED_TRACE(text);
        std::string with_tail(text);
        // The tail shows that bits after a code affect neither its value nor its length.
        with_tail += " 1010 0101 1100 0011";  // whatever follows the code
        testkit::BitWriter w;
        w.code(with_tail);
        const std::vector<std::uint8_t> data = w.take();
        BitReader r(data, 0);
        EXPECT_EQ(v.decode(r), value);
        std::size_t length = 0;
        // Only 0 and 1 count, as the spaces in the text are not bits. The reader must move by the
        // length of the code, not by the width of the table.
        for (char c : text) length += c == '0' || c == '1';
        EXPECT_EQ(r.position(), length);
    }
    testkit::BitWriter w;
    // Sixteen zeros match no code in the list, and the ones after them lie beyond the longest
    // code. A failed decode returns nothing and consumes nothing.
    w.code("0000 0000 0000 0000 1111");
    const std::vector<std::uint8_t> none = w.take();
    BitReader r(none, 0);
    EXPECT_EQ(v.decode(r), std::nullopt);
    EXPECT_EQ(r.position(), 0u);
}

TEST(Vlc, DecodesByTheSlotLength) {
    const Vlc<std::uint8_t> v = Vlc<std::uint8_t>::build({{"1", 7}, {"01", 9}});
    // The bits split into 1, then 01, then 00, which starts no code.
    const Bytes b{0b10100000};
    BitReader r(b, 0);
    EXPECT_EQ(v.decode(r), 7);
    EXPECT_EQ(r.position(), 1u);
    EXPECT_EQ(v.decode(r), 9);
    EXPECT_EQ(r.position(), 3u);
    EXPECT_FALSE(v.decode(r).has_value());
    EXPECT_EQ(r.position(), 3u);
}

TEST(VlcDeathTest, OverlappingCodesStopTheProgram) {
    // The threadsafe style runs the test binary again for the child process instead of carrying on
    // from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a three-bit table "01" fills 010 and 011, and the second of these is the slot that "011"
    // claims.
    EXPECT_DEATH((void)Vlc<std::uint8_t>::build({{"1", 1}, {"01", 2}, {"011", 3}}),
                 "overlapping VLC code");
    // Without the space both texts are the same code, which counts as an overlap too.
    EXPECT_DEATH((void)Vlc<std::uint8_t>::build({{"10", 1}, {"1 0", 2}}), "overlapping VLC code");
}

TEST(VlcTables, HoldTheStandardsCodeCounts) {
    const VlcTables& t = vlc_tables();
    // Repeated calls must return the same object, so references to the tables can be kept.
    EXPECT_EQ(&t, &vlc_tables());
    auto used = [](const auto& vlc) {
        // Each code fills 2^(bits - length) slots; count codes by their first slot.
        std::size_t codes = 0;
        for (std::size_t s = 0; s < vlc.entries.size();) {
            const auto len = vlc.entries[s].length;
            if (len == 0) {
                ++s;
                continue;
            }
            ++codes;
            // The slots of one code are adjacent, so this jumps to the first slot of the next one:
            // in a six-bit table a two-bit code covers 16 slots. Counting by slots instead of
            // values keeps neighbouring codes with equal values apart.
            s += std::size_t{1} << (vlc.bits - len);
        }
        return codes;
    };
    struct Case {
        const char* name;
        std::size_t codes;
        std::uint32_t bits;
        std::size_t got_codes;
        std::uint32_t got_bits;
    };
    // The address table has 33 increments plus stuffing and escape, which makes 35; the motion
    // table has the values -16 to 16, which makes 33.
    const Case cases[] = {
        {"address", 35, 11, used(t.macroblock_address_increment), t.macroblock_address_increment.bits},
        {"type I", 2, 2, used(t.macroblock_type[0]), t.macroblock_type[0].bits},
        {"type P", 7, 6, used(t.macroblock_type[1]), t.macroblock_type[1].bits},
        {"type B", 11, 6, used(t.macroblock_type[2]), t.macroblock_type[2].bits},
        {"type D", 1, 1, used(t.macroblock_type[3]), t.macroblock_type[3].bits},
        {"cbp", 63, 9, used(t.coded_block_pattern), t.coded_block_pattern.bits},
        {"motion", 33, 11, used(t.motion_code), t.motion_code.bits},
        {"dc luma", 9, 7, used(t.dct_dc_size_luminance), t.dct_dc_size_luminance.bits},
        {"dc chroma", 9, 8, used(t.dct_dc_size_chrominance), t.dct_dc_size_chrominance.bits},
        {"dct", 113, 16, used(t.dct_coeff), t.dct_coeff.bits},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got_codes, c.codes) << c.name;
        EXPECT_EQ(c.got_bits, c.bits) << c.name;
    }
    // Every pattern 1..63 has a code, and 0 has none.
    std::vector<bool> seen(64, false);
    for (const auto& s : t.coded_block_pattern.entries)
        if (s.length) seen[s.value] = true;
    EXPECT_FALSE(seen[0]);
    for (int p = 1; p < 64; ++p) EXPECT_TRUE(seen[static_cast<std::size_t>(p)]) << p;
}

TEST(VlcTables, DecodeTheStandardsSpecialCodes) {
    const VlcTables& t = vlc_tables();
    // The code is passed left-aligned in 16 bits, high byte first, as the reader expects. In the
    // calls below the digit separator divides the 11-bit code from its zero padding.
    auto decode_u8 = [](const Vlc<std::uint8_t>& v, std::uint32_t bits16) {
        const Bytes b{static_cast<std::uint8_t>(bits16 >> 8), static_cast<std::uint8_t>(bits16)};
        BitReader r(b, 0);
        return v.decode(r);
    };
    EXPECT_EQ(decode_u8(t.macroblock_address_increment, 0b00000001111'00000), kMbaStuffing);
    EXPECT_EQ(decode_u8(t.macroblock_address_increment, 0b00000001000'00000), kMbaEscape);
    EXPECT_EQ(decode_u8(t.macroblock_address_increment, 0b00000011000'00000), 33);
    // All zeros is no code, so zeros read past the end of the data cannot pass for an address
    // increment.
    EXPECT_FALSE(decode_u8(t.macroblock_address_increment, 0).has_value());

    // Motion codes: "1" is 0, a prefix then 0 is +k and then 1 is -k.
    const Bytes m{0b10100110, 0b00000110, 0b01000000};
    BitReader r(m, 0);
    EXPECT_EQ(t.motion_code.decode(r), 0);
    EXPECT_EQ(t.motion_code.decode(r), 1);    // 010
    EXPECT_EQ(t.motion_code.decode(r), -1);   // 011
    EXPECT_EQ(t.motion_code.decode(r), -16);  // 0000 0011 001
    EXPECT_EQ(r.position(), 18u);

    // The first byte holds both codes, 10 and then 000001.
    const Bytes d{0b10000001, 0b00000000};  // end of block, then escape
    BitReader dr(d, 0);
    EXPECT_EQ(t.dct_coeff.decode(dr), kDctEndOfBlock);
    EXPECT_EQ(t.dct_coeff.decode(dr), kDctEscape);
}

std::vector<int> numbers_after(const std::string& text, const std::string& key) {
    const auto at = text.find(key + " =");
    // The two extra characters are the " =" after the key, so the numbers start right behind it.
    std::istringstream in(text.substr(at + key.size() + 2, text.find('\n', at) - at));
    std::vector<int> out;
    // Reading ends at the first token that is not an integer.
    for (int v; in >> v;) out.push_back(v);
    return out;
}

TEST(VtablesData, MatchTheStandardsFigures) {
    std::ifstream f(std::string(VANTREL_SOURCE_DIR) + "/vantrel-formats/tests/data/mpeg1-video-tables.txt");
    ASSERT_TRUE(f) << "test data missing";
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::vector<int> matrix = numbers_after(text, "intra_matrix");
    const std::vector<int> zigzag = numbers_after(text, "zigzag");
    // Both counts are asserted because the loop below indexes the vectors without bounds checks.
    ASSERT_EQ(matrix.size(), 64u);
    ASSERT_EQ(zigzag.size(), 64u);
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(kDefaultIntraMatrix[i], matrix[i]) << i;
        EXPECT_EQ(kZigzag[i], zigzag[i]) << i;
    }
}

TEST(IdctBasis, IsRoundedOnceToSinglePrecision) {
    const auto& c = idct_basis();
    // The first eight entries are all the square root of 1/8, about 0.35355339. Comparing bit
    // patterns demands the exact float, since a value rounded twice could be off in its last bit
    // and still pass a tolerant comparison.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(std::bit_cast<std::uint32_t>(c[static_cast<std::size_t>(x)]), 0x3EB504F3u);
    // cos(π/16) / 2 and its mirror.
    EXPECT_FLOAT_EQ(c[8], 0.49039264f);
    // Entries 8 to 15 are the next row of eight, and cos(15π/16) is the negative of cos(π/16).
    EXPECT_FLOAT_EQ(c[15], -0.49039264f);
    EXPECT_EQ(&c, &idct_basis());
}

TEST(Hex, ByteStringsAreTwoLowerCaseDigitsEach) {
    // 0x0A checks that the leading zero is kept, since a digit lost there would shift all that
    // follows.
    const Bytes b{0x00, 0x0A, 0xFF};
    EXPECT_EQ(to_hex(b), "000aff");
    EXPECT_EQ(hex_string(b), "000aff");
    EXPECT_EQ(to_hex(Bytes{}), "");
}

}  // namespace
}  // namespace vantrel::mpeg
