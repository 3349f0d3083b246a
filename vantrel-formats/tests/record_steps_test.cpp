/*
 * Checks two decoding steps: turning hex text into bytes, and joining two tables of 32-bit words
 * into station triples. For the triples, a helper splits rows of three words into a pair table and
 * a single table, and the step reads them back through two readers over a range of indices.
 * Failure cases pin which of several bad words is reported, and so the order in which the step
 * reads.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vantrel/formats/record_steps.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;

// Text is taken two characters at a time. A plus sign may stand in place of a pair's first digit,
// so "+F01" splits into "+F" and "01" and gives 15 and 1. Empty text gives an empty list, which is
// distinct from the nullopt of a refusal.
TEST(RecordSteps, HexPairs) {
    using Out = std::optional<std::vector<std::uint8_t>>;
    struct Case { std::string text; Out bytes; };
    const Case cases[] = {
        {"", std::vector<std::uint8_t>{}},
        {"3c000000", std::vector<std::uint8_t>{0x3C, 0x00, 0x00, 0x00}},
        {"FFff", std::vector<std::uint8_t>{255, 255}},
        {"+a", std::vector<std::uint8_t>{10}},
        {"+F01", std::vector<std::uint8_t>{15, 1}},
        {"abc", std::vector<std::uint8_t>{0xAB}},  // a trailing odd byte is not read
        {"++", std::nullopt},
        {"-1", std::nullopt},
        {"0x", std::nullopt},
        {"g0", std::nullopt},
        {" 1", std::nullopt},
        {"+ ", std::nullopt},
        {"\xc3\xa9", std::nullopt},  // one two-byte character as a pair
        {"0011zz", std::nullopt},    // refused whole although its first pairs are good
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hex_bytes(c.text), c.bytes) << c.text;
}

// Owns the bytes that the readers look into, so it has to stay alive as long as they do.
struct Tables {
    Bytes pair;
    Bytes single;
};

// Each row is {pair first, single, pair second}: {1, 2, 3} puts 1 and 3 in the pair table and 2 in
// the single one. An index therefore covers 8 bytes in the first and 4 in the second.
Tables station_tables(const std::vector<std::array<std::uint32_t, 3>>& words) {
    ByteWriter pair, single;
    for (const auto& w : words) {
        pair.u32(w[0]).u32(w[2]);
        single.u32(w[1]);
    }
    return {pair.take(), single.take()};
}

TEST(RecordSteps, StationTriplesInIndexOrder) {
    const Tables t = station_tables({{1, 2, 3}, {65535, 0, 7}, {10, 20, 30}, {4, 5, 6}});
    const Reader pair(t.pair, "HUD tables"), single(t.single, "HUD tables");
    // The range is half-open: 1 to 4 skips row 0 and takes rows 1, 2 and 3. Row 1 also holds
    // 65535, the largest value accepted.
    auto got = read_station_triples(pair, single, 1, 4);
    ASSERT_TRUE(got) << got.error().message();
    const std::vector<StationTriple> want = {{65535, 0, 7}, {10, 20, 30}, {4, 5, 6}};
    EXPECT_EQ(*got, want);
    auto none = read_station_triples(pair, single, 2, 2);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// Within a row both pair words are checked before the single one. In the second case 70000 is too
// large as well, yet the 65536 from the pair is reported.
TEST(RecordSteps, StationTripleFailuresInReadOrder) {
    struct Case {
        const char* name;
        std::vector<std::array<std::uint32_t, 3>> words;  // pair first, single, pair second
        std::string message;
    };
    const Case cases[] = {
        {"both pair words too large: the first is reported", {{1, 2, 3}, {65536, 1, 65537}},
         "HUD tables: value 0x10000"},
        {"second pair word before the single word", {{1, 70000, 65536}},
         "HUD tables: value 0x10000"},
        {"a good pair and a bad single word", {{1, 0xFFFFFFFF, 3}},
         "HUD tables: value 0xffffffff"},
    };
    for (const auto& c : cases) {
        const Tables t = station_tables(c.words);
        const Reader pair(t.pair, "HUD tables"), single(t.single, "HUD tables");
        auto got = read_station_triples(pair, single, 0, c.words.size());
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message(), c.message) << c.name;
    }
}

TEST(RecordSteps, StationTriplesPastATableEnd) {
    const Tables t = station_tables({{1, 2, 3}, {4, 5, 6}});
    // Six bytes hold entry 0 and half of entry 1, so the read at offset 4 needs 4 bytes and fails,
    // after the pair words of row 1 were read without trouble.
    const Bytes short_single(t.single.begin(), t.single.begin() + 6);
    const Reader pair(t.pair, "pair labels"), single(short_single, "single labels");
    auto got = read_station_triples(pair, single, 0, 2);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), FormatError::truncated("single labels", 4, 4, 6));
    // Index 2 lies past the end of both tables. The pair table is named, at offset 2 * 8 = 16,
    // because it is read first.
    auto past = read_station_triples(pair, Reader(t.single, "single labels"), 0, 3);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), FormatError::truncated("pair labels", 16, 4, 16));
}

}  // namespace
}  // namespace vantrel
