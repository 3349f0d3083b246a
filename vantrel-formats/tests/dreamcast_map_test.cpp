/*
 * Checks the text form of a DreamcastMap and the lookups made on it. One group of tests draws maps
 * from seeds, writes them and parses them back. Tables of literal texts then pin the exact output,
 * the spellings the parser takes, and the message for each refused text. The lookup tests skip the
 * text and fill the fields by hand, so a fault in the parser can't hide one in the address or
 * sprite id arithmetic. The tests share no state; they meet only in the helpers that build a map
 * or turn a parse result into a string.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vantrel/dreamcast/dreamcast_map.hpp"

namespace vantrel::dreamcast {
namespace {

// A text that should have been refused yields "parsed", so the caller's comparison fails with a
// readable value instead of reading an error that isn't there. The kind check is an EXPECT, so the
// message is still returned and compared when the kind is wrong.
std::string message_of(const std::expected<DreamcastMap, FormatError>& got) {
    if (got) return "parsed";
    EXPECT_TRUE(got.error().is<FormatError::Invalid>()) << got.error().debug();
    return got.error().message();
}

// A map with every line kind, drawn from `seed`: negative and extreme values, some lists
// left empty, and the orders the parser checks kept.
DreamcastMap generated_map(unsigned seed) {
    // Values are drawn in a fixed order: the braced lists below evaluate left to right, unlike
    // function arguments, so a seed printed by a failing test rebuilds the same map. Adding or
    // moving a draw changes what the seeds after it produce.
    std::mt19937 rng(seed);
    auto u32 = [&] { return static_cast<std::uint32_t>(rng()); };
    auto u16 = [&] { return static_cast<std::uint16_t>(rng()); };
    // Inclusive at both ends: count(3) gives 0 to 3. Each loop calls it once, in its initialiser,
    // so the bound isn't drawn again on every pass.
    auto count = [&](unsigned most) { return rng() % (most + 1); };
    auto i32 = [&] {
        // About one draw in three comes from this list, because plain 32-bit draws would almost
        // never hit 0 or the two ends of the range.
        const std::int32_t extremes[] = {0, -1, INT32_MIN, INT32_MAX, 7};
        return rng() % 3 == 0 ? extremes[rng() % 5] : static_cast<std::int32_t>(u32());
    };
    DreamcastMap m;
    for (unsigned i = count(3); i > 0; --i) m.sections.push_back({".s" + std::to_string(u16()), u32(), u32()});
    // Seeds divisible by three force the zero case, which a 16-bit draw would rarely give.
    m.pc_sprites = seed % 3 == 0 ? 0 : u16();
    for (unsigned i = count(4); i > 0; --i) m.sprites.push_back({u16(), u16(), u16()});
    for (unsigned i = count(4); i > 0; --i) m.extra.push_back(u16());
    for (unsigned i = count(3); i > 0; --i) m.quantise.push_back({u16(), u32()});
    for (unsigned i = count(3); i > 0; --i) m.own_palette.push_back(u16());
    // Segments must come in rising PC order without overlap, so each start is built from the
    // previous end. Five of the longest with the widest gaps end near 0x2035, far from wrapping. A
    // length of 0 can occur, and the third field is free because only the PC side has an order to
    // keep.
    std::uint32_t pc = rng() % 0x1000;
    for (unsigned i = count(5); i > 0; --i) {
        const std::uint32_t len = rng() % 0x300;
        m.segs.push_back({pc, len, u32()});
        pc += len + (rng() % 2 == 0 ? 0 : rng() % 0x40);  // touching or apart
    }
    for (unsigned i = count(6); i > 0; --i) m.ptrs.push_back(u32());
    // The parser refuses pointers that go down ("fields out of order"), so unsorted draws would
    // fail to parse back. The same holds for sprs below.
    std::ranges::sort(m.ptrs);
    if (!m.ptrs.empty()) m.ptrs.push_back(m.ptrs.back());  // equal neighbours are in order
    for (unsigned i = count(6); i > 0; --i) m.sprs.push_back(u32());
    std::ranges::sort(m.sprs);
    for (unsigned i = count(3); i > 0; --i) {
        MapLayout l{u32(), u32(), {}};
        // One to seven mixed rows, then two fixed ones. The fixed rows put the lowest placeholder
        // and the highest row number into each layout, whatever was drawn.
        for (unsigned r = 1 + count(6); r > 0; --r) {
            if (rng() % 2) l.rows.push_back(DcRow{u16()});
            else l.rows.push_back(Placeholder{static_cast<std::int16_t>(u16())});
        }
        l.rows.push_back(Placeholder{-32768});
        l.rows.push_back(DcRow{65535});
        m.layouts.push_back(std::move(l));
    }
    for (unsigned i = count(4); i > 0; --i) m.codes.push_back({u32(), u32()});
    // The parser doesn't need this order: AcceptedTexts reads code 0x2 before code 0x1 and keeps
    // them that way round.
    std::ranges::sort(m.codes, {}, &MapCode::dc_addr);
    for (unsigned i = count(2); i > 0; --i) {
        MapStack s{u32(), {}};
        // From 1 to 41 values, never none, so a stack with an empty list isn't part of the round
        // trip. The const bytes below likewise start at one.
        for (unsigned v = 1 + count(40); v > 0; --v) s.values.push_back(i32());
        m.stacks.push_back(std::move(s));
    }
    for (unsigned i = count(4); i > 0; --i) m.modes.push_back({u32(), i32()});
    for (unsigned i = count(3); i > 0; --i) {
        MapConst c{u32(), {}};
        for (unsigned b = 1 + count(9); b > 0; --b) c.bytes.push_back(static_cast<std::uint8_t>(rng()));
        m.consts.push_back(std::move(c));
    }
    return m;
}

TEST(DreamcastMap, WrittenMapsParseBackEqual) {
    for (unsigned seed = 0; seed < 200; ++seed) {
        const DreamcastMap m = generated_map(seed);
        // The header mixes a bare line feed, a hash inside a line and a CR LF ending. The expected
        // prefix has no carriage return, so the writer has to drop it or the find below doesn't
        // return 0.
        const std::string text = m.write("Made by the test\nsecond line # with a hash\r\n");
        auto back = DreamcastMap::parse(text);
        // The streamed operands are evaluated only when the assertion fails, so back.error() isn't
        // touched on a map that parsed. The assertion also guards the dereference on the next
        // line.
        ASSERT_TRUE(back) << seed << ": " << back.error().message() << "\n" << text;
        EXPECT_EQ(*back, m) << seed << "\n" << text;
        // The header comes back only as comments: without it the text parses alike.
        EXPECT_EQ(text.find("# Made by the test\n# second line # with a hash\n"), 0u);
        EXPECT_EQ(DreamcastMap::parse(m.write("")), back) << seed;
    }
}

// Pins the exact output, which a round trip can't do, since parser and writer could agree on a
// different spelling. Addresses and ids are lower-case hex with 0x, while rows, stack values and
// modes are signed decimals. The kinds come out in a fixed order.
TEST(DreamcastMap, WriterTemplates) {
    DreamcastMap m;
    m.sections = {{".rdata", 0x44e000, 0x36000}};
    m.sprites = {{0, 0x10, 0x20}};
    m.extra = {0};
    m.quantise = {{5, 0x4a0000}};
    m.own_palette = {0xffff};
    m.segs = {{0x44e000, 0x10, 0}};
    m.ptrs = {0x44e004};
    m.sprs = {0x44e008};
    // A placeholder is marked by an x before its signed number, and a plain row has none: 131, 0
    // and -2 become x131,0,x-2.
    m.layouts = {{0x464c90, 0x8c000, {Placeholder{131}, DcRow{0}, Placeholder{-2}}}};
    m.codes = {{0x8c010000, 0x401000}};
    m.stacks = {{0x4124f0, {-1, 0, 16}}};
    m.modes = {{0x48c1e0, -640}};
    // The zero byte in the middle shows that each byte keeps two digits: 3c00ab, not 3c0ab.
    m.consts = {{0x4579d8, {0x3c, 0x00, 0xab}}};
    EXPECT_EQ(m.write("one\n\ntwo"),
              "# one\n"
              "# \n"
              "# two\n"
              "section .rdata 0x44e000 0x36000\n"
              "pc-sprites 0x0\n"
              "sprite 0x0 0x10 0x20\n"
              "extra 0x0\n"
              "quantise 0x5 0x4a0000\n"
              "own-palette 0xffff\n"
              "seg 0x44e000 0x10 0x0\n"
              "ptr 0x44e004\n"
              "spr 0x44e008\n"
              "layout 0x464c90 0x8c000 x131,0,x-2\n"
              "code 0x8c010000 0x401000\n"
              "stack 0x4124f0 -1,0,16\n"
              "mode 0x48c1e0 -640\n"
              "const 0x4579d8 3c00ab\n");
    // An empty header adds no comment line at all, whereas a blank line inside a header becomes "#
    // " with its trailing space. The pc-sprites line is written even for a default map.
    EXPECT_EQ(DreamcastMap{}.write(""), "pc-sprites 0x0\n");
}

TEST(DreamcastMap, AcceptedTexts) {
    // Builds the expected map inside the table's initialiser: each case starts from a default map
    // and sets only the fields its text should fill, so a stray value in another field fails the
    // comparison.
    auto map_with = [](auto set) {
        DreamcastMap m;
        set(m);
        return m;
    };
    struct Case { const char* name; std::string text; DreamcastMap map; };
    const Case cases[] = {
        {"empty", "", {}},
        {"comments and blank lines", "# a\n\n   \n\t# b # c\r\n  \r\n#", {}},
        {"every leading 0x goes", "ptr 0x0x10",
         map_with([](DreamcastMap& m) { m.ptrs = {0x10}; })},
        {"a plus before the digits, digits of both cases", "ptr +aB\nspr 0x+Cd",
         map_with([](DreamcastMap& m) { m.ptrs = {0xab}; m.sprs = {0xcd}; })},
        {"the largest 16-bit and 32-bit values", "extra 0xffff\nptr 0xFFFFFFFF\nptr 0x0000000000ffffffff",
         map_with([](DreamcastMap& m) { m.extra = {0xffff}; m.ptrs = {0xffffffff, 0xffffffff}; })},
        {"a comment after the record", "ptr 0x10 # the second word is gone",
         map_with([](DreamcastMap& m) { m.ptrs = {0x10}; })},
        {"words split at U+3000 and other Unicode white space",
         "\u3000ptr\u30000x10\u3000\nspr\u00a00x20\u2028\nsection\u2003.x\t0x1\u205f0x2",
         map_with([](DreamcastMap& m) {
             m.ptrs = {0x10};
             m.sprs = {0x20};
             m.sections = {{".x", 1, 2}};
         })},
        {"touching segments", "seg 0x100 0x10 0x0\nseg 0x110 0x1 0x0",
         map_with([](DreamcastMap& m) { m.segs = {{0x100, 0x10, 0}, {0x110, 1, 0}}; })},
        {"equal pointers in a row", "ptr 0x10\nptr 0x10\nspr 0x1\nspr 0x1",
         map_with([](DreamcastMap& m) { m.ptrs = {0x10, 0x10}; m.sprs = {1, 1}; })},
        {"rows x5,0,1", "layout 0x1 0x2 x5,0,1",
         map_with([](DreamcastMap& m) { m.layouts = {{1, 2, {Placeholder{5}, DcRow{0}, DcRow{1}}}}; })},
        {"row bounds and signs", "layout 0x1 0x2 +7,65535,x-32768,x+32767",
         map_with([](DreamcastMap& m) {
             // Plain rows run from 0 to 65535 and placeholders from -32768 to 32767, each with an
             // optional plus. RefusedTexts takes the values one past the upper ends, 65536 and
             // x32768.
             m.layouts = {{1, 2, {DcRow{7}, DcRow{65535}, Placeholder{-32768}, Placeholder{32767}}}};
         })},
        {"ABcd gives AB CD", "const 0x5 ABcd",
         map_with([](DreamcastMap& m) { m.consts = {{5, {0xab, 0xcd}}}; })},
        {"decimals of both signs", "mode 0x1 -2147483648\nmode 0x2 +2147483647\nstack 0x3 -1,+2,3",
         map_with([](DreamcastMap& m) {
             m.modes = {{1, INT32_MIN}, {2, INT32_MAX}};
             m.stacks = {{3, {-1, 2, 3}}};
         })},
        {"the last pc-sprites line wins", "pc-sprites 0x10\npc-sprites 0x555",
         map_with([](DreamcastMap& m) { m.pc_sprites = 0x555; })},
        {"kinds in any order", "code 0x2 0x3\nsection .d 0x1 0x2\ncode 0x1 0x4",
         map_with([](DreamcastMap& m) {
             // Records of one kind keep the order of their lines, even with another kind in
             // between, and nothing sorts the codes.
             m.codes = {{2, 3}, {1, 4}};
             m.sections = {{".d", 1, 2}};
         })},
    };
    for (const auto& c : cases) {
        auto got = DreamcastMap::parse(c.text);
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        EXPECT_EQ(*got, c.map) << c.name;
    }
}

TEST(DreamcastMap, RefusedTexts) {
    struct Case { std::string text; std::string message; };
    // Texts with two faults fix which one is reported: words are checked left to right, so 0x10000
    // is named before 0xq, and a bad address before a bad list. A plus counts only after the 0x
    // prefixes, so +0x10 fails where 0x+Cd passes. For segments, 0x100 plus 0x10 ends at 0x110: a
    // start of 0x10f overlaps, while 0x110 merely touches.
    const Case cases[] = {
        {"ptr 0X10", "dreamcast map: 0X10 is not a hex number"},
        {"ptr +", "dreamcast map: + is not a hex number"},
        {"ptr 0x", "dreamcast map: 0x is not a hex number"},
        {"ptr 0x+", "dreamcast map: 0x+ is not a hex number"},
        {"ptr ++1", "dreamcast map: ++1 is not a hex number"},
        {"ptr -1", "dreamcast map: -1 is not a hex number"},
        {"ptr +0x10", "dreamcast map: +0x10 is not a hex number"},
        {"ptr 0x100000000", "dreamcast map: 0x100000000 is not a hex number"},
        {"extra 0x10000", "dreamcast map: 0x10000 over 16 bits"},
        {"sprite 0x1 0x10000 0xq", "dreamcast map: 0x10000 over 16 bits"},
        {"seg 0xq 0x1 0xr", "dreamcast map: 0xq is not a hex number"},
        {"layout 0xq 0x0 ,,", "dreamcast map: 0xq is not a hex number"},
        {"const 0xq 123", "dreamcast map: 0xq is not a hex number"},
        // Lines are counted over blank and comment lines; the line is given trimmed and
        // without its comment.
        {"# header\n\nptr 0x1\n  ptr 0x1  0x2 # two addresses\n", "dreamcast map: line 4: ptr 0x1  0x2"},
        {"ptr 0x1\r\n\r\n\u3000ptr\u3000\r\n", "dreamcast map: line 3: ptr"},
        {"pointer 0x1", "dreamcast map: line 1: pointer 0x1"},
        {"section .rdata 0x1", "dreamcast map: line 1: section .rdata 0x1"},
        {"layout 0x1 0x2 0,,1", "dreamcast map: line 1: layout 0x1 0x2 0,,1"},
        {"layout 0x1 0x2 x", "dreamcast map: line 1: layout 0x1 0x2 x"},
        {"layout 0x1 0x2 1,", "dreamcast map: line 1: layout 0x1 0x2 1,"},
        {"layout 0x1 0x2 65536", "dreamcast map: line 1: layout 0x1 0x2 65536"},
        {"layout 0x1 0x2 -1", "dreamcast map: line 1: layout 0x1 0x2 -1"},
        {"layout 0x1 0x2 x32768", "dreamcast map: line 1: layout 0x1 0x2 x32768"},
        {"stack 0x1 1,,2", "dreamcast map: line 1: stack 0x1 1,,2"},
        {"stack 0x1 ,1", "dreamcast map: line 1: stack 0x1 ,1"},
        {"mode 0x1 2147483648", "dreamcast map: line 1: mode 0x1 2147483648"},
        {"mode 0x1 0x10", "dreamcast map: line 1: mode 0x1 0x10"},
        {"const 0x1 abc", "dreamcast map: line 1: const 0x1 abc"},
        {"const 0x1 abzz", "dreamcast map: line 1: const 0x1 abzz"},
        {"seg 0x100 0x10 0x0\nseg 0x10f 0x1 0x0", "dreamcast map: segments overlap or are out of order"},
        {"seg 0x100 0x10 0x0\nseg 0x80 0x1 0x0", "dreamcast map: segments overlap or are out of order"},
        {"ptr 0x20\nptr 0x1f", "dreamcast map: fields out of order"},
        {"spr 0x20\nspr 0x1f", "dreamcast map: fields out of order"},
        // The three final checks run after the last line, segments first.
        {"ptr 0x2\nptr 0x1\nbogus", "dreamcast map: line 3: bogus"},
        {"ptr 0x2\nptr 0x1\nseg 0x0 0x2 0x0\nseg 0x1 0x1 0x0", "dreamcast map: segments overlap or are out of order"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(DreamcastMap::parse(c.text)), c.message) << c.text;
}

TEST(DreamcastMap, AddressLookups) {
    DreamcastMap m;
    // The second segment's Dreamcast range overlaps the first's: list order decides.
    m.segs = {{0x1000, 0x100, 0x8000}, {0x2000, 0x100, 0x8080}, {0x3000, 0, 0x20}};
    // These pairs run from Dreamcast to PC address and are sorted by the Dreamcast one. The cases
    // below ask for the first, middle and last pair, and for addresses before, between and after
    // them.
    m.codes = {{0x100, 0x401000}, {0x200, 0x402000}, {0x300, 0x403000}};
    // One segment up to 2^32 on the PC side and past it on the Dreamcast side: a 32-bit end
    // would wrap to 0 and 0x10 and hold nothing.
    DreamcastMap wide;
    // Results wrap in 32 bits as well: PC 0xFFFFFFFF lies 0xFFFFFFEF into the segment, and adding
    // 0x20 leaves 0xf.
    wide.segs = {{0x10, 0xFFFFFFF0, 0x20}};
    struct Case { const DreamcastMap& map; std::uint32_t in; std::optional<std::uint32_t> out; };
    // The start belongs to a segment and the end doesn't: 0x10ff is the last address of the first
    // one and 0x1100 is in none. Inside, the offset carries over, so 0x2010 gives 0x8080 + 0x10 =
    // 0x8090.
    const Case to_dc[] = {
        {m, 0xfff, std::nullopt}, {m, 0x1000, 0x8000}, {m, 0x10ff, 0x80ff},
        {m, 0x1100, std::nullopt}, {m, 0x2010, 0x8090}, {m, 0x3000, std::nullopt},
        {m, 0xFFFFFFFF, std::nullopt},
        {wide, 0xf, std::nullopt}, {wide, 0x20, 0x30}, {wide, 0xFFFFFFFF, 0xf},
    };
    for (const auto& c : to_dc) EXPECT_EQ(c.map.pc_to_dc(c.in), c.out) << std::hex << c.in;
    // The reverse direction tries segments first, then the code pairs, which match exact addresses
    // only: 0x201 finds nothing although 0x200 is a pair. 0x8100 is just past the first segment
    // and 0x80 into the second, hence 0x2080.
    const Case ptrs[] = {
        {m, 0x8000, 0x1000}, {m, 0x80ff, 0x10ff},  // in both Dreamcast ranges: the first
        {m, 0x8100, 0x2080}, {m, 0x817f, 0x20ff}, {m, 0x8180, std::nullopt},
        {m, 0x20, std::nullopt},                   // an empty segment holds nothing
        {m, 0x200, 0x402000},                      // in no segment: the code pairs
        {m, 0x100, 0x401000}, {m, 0x300, 0x403000}, {m, 0x0, std::nullopt},
        {m, 0x201, std::nullopt}, {m, 0x301, std::nullopt},
        {wide, 0x1f, std::nullopt}, {wide, 0x20, 0x10}, {wide, 0xFFFFFFFF, 0xFFFFFFEF},
    };
    for (const auto& c : ptrs) EXPECT_EQ(c.map.translate_ptr(c.in), c.out) << std::hex << c.in;
}

TEST(DreamcastMap, SpriteIdLookups) {
    DreamcastMap m;
    m.pc_sprites = 0x20;
    // The third run's Dreamcast ids wrap in 16 bits: looked up by Dreamcast id it holds nothing.
    m.sprites = {{0x0, 0x100, 0x10}, {0x8, 0x200, 0x10}, {0x18, 0xFFF8, 0x10}};
    m.extra = {0x500, 0x501, 0x502, 0x501};
    struct Case { std::uint16_t id; std::optional<std::uint16_t> dc; };
    // PC ids from pc_sprites on are answered by the extra list alone. The third run reaches up to
    // 0x27, yet 0x20 gives extra[0] = 0x500 and 0x24, past the four entries, gives nothing. Below
    // the limit the offset in the run is added: 0x10 is 8 into the second run, so 0x208.
    const Case dc_of_pc[] = {
        {0x0, 0x100}, {0xf, 0x10f}, {0x8, 0x108},  // the first run holding the id
        {0x10, 0x208}, {0x17, 0x20f}, {0x18, 0xFFF8}, {0x1f, 0xFFFF},
        {0x20, 0x500}, {0x22, 0x502}, {0x23, 0x501}, {0x24, std::nullopt},
    };
    for (const auto& c : dc_of_pc) EXPECT_EQ(m.dc_sprite_id(c.id), c.dc) << std::hex << c.id;
    // The same struct is used the other way round here: id holds the Dreamcast id and dc the
    // expected PC id. An extra entry maps to pc_sprites plus its index, so 0x502 at index 2 gives
    // 0x22.
    const Case pc_of_dc[] = {
        {0x100, 0x0}, {0x10f, 0xf}, {0x200, 0x8}, {0x20f, 0x17}, {0x210, std::nullopt},
        {0xFFF8, std::nullopt}, {0x502, 0x22},
        {0x501, 0x21},  // the first equal extra entry
        {0x503, std::nullopt},
    };
    for (const auto& c : pc_of_dc) EXPECT_EQ(m.pc_sprite_id(c.id), c.dc) << std::hex << c.id;

    // Extra entries past 16 bits of PC ids have none.
    DreamcastMap far;
    far.pc_sprites = 0xFFFF;
    far.extra = {7, 8};
    EXPECT_EQ(far.pc_sprite_id(7), 0xFFFF);
    // The second entry would need PC id 0x10000. Cut to 16 bits it would come back as 0, a
    // different sprite, so the lookup must give nothing.
    EXPECT_EQ(far.pc_sprite_id(8), std::nullopt);
    EXPECT_EQ(far.dc_sprite_id(0xFFFF), 7);
}

}  // namespace
}  // namespace vantrel::dreamcast
