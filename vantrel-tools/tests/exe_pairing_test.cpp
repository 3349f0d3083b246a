/*
 * Checks how the words of a PC executable are matched with those of a Dreamcast executable, on
 * small synthetic PE images whose right answer is known in advance. Section data is laid out at
 * fixed addresses by exe(), noise_words() supplies data varied enough to be matched by content,
 * and pair() runs the whole pairing and keeps its log beside the result. Some tests call single
 * steps such as grow_run and word_match directly, while others compare the segments, address lists
 * and log text of a full run exactly. Changing the log wording or the order of a list therefore
 * breaks tests here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dreamcast/exe_pairing.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::tools {
namespace {

using dreamcast::DreamcastMap;
using dreamcast::MapSeg;
using testkit::Bytes;
using testkit::ByteWriter;

// The PC addresses lie far above the Dreamcast ones, so a word that points into one image cannot
// also be an address in the other.
constexpr std::uint32_t kPcText = 0x401000, kPcRdata = 0x44E000, kPcData = 0x484000;
constexpr std::uint32_t kDcText = 0x11000, kDcData = 0x90000;

struct Section {
    std::string name;
    std::uint32_t va;
    Bytes bytes;
};

// Keeps the file bytes beside the image parsed from them, so that both live equally long.
struct Exe {
    Bytes file;
    PeImage pe;
};

// Builds a PE file from the sections and parses it back, so the tests work on a real image rather
// than on hand-filled structures. Returning a pointer keeps the Exe at one address however the
// owner is moved.
std::unique_ptr<Exe> exe(const std::vector<Section>& sections, bool dreamcast) {
    testkit::SynthPe b;
    // 0x1A6 is the PE machine number of the SH-4, the Dreamcast's processor. With the base at
    // 0x10000, kDcText is the base plus 0x1000.
    if (dreamcast) b.machine(0x1A6).image_base(0x10000);
    // Raw sizes as the data stands, so that no padding joins the words.
    for (const Section& s : sections) {
        b.section(testkit::SynthSection{s.name, s.va, s.bytes, {}, {}, static_cast<std::uint32_t>(s.bytes.size()), {}, {}});
    }
    auto e = std::make_unique<Exe>();
    // The bytes are stored first and parsed from their final place, not from a temporary that ends
    // with this function.
    e->file = b.bytes();
    auto pe = PeImage::parse(e->file);
    EXPECT_TRUE(pe) << pe.error().message();
    e->pe = *pe;
    return e;
}

// Distinct words whose bytes take many values: every window of them is an anchor.
std::vector<std::uint32_t> noise_words(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint32_t> w(n);
    for (auto& v : w) {
        // A linear congruential step; the unsigned arithmetic wraps at 32 bits, so a seed gives
        // the same words on every platform.
        seed = seed * 1664525u + 1013904223u;
        // Bit 24 lifts the value to 0x01000000 or more, above every section address used here, and
        // sets a bit in the high half; bit 0 does the same for the low half.
        v = seed | 0x01000001u;  // never in a section range, never a zero half
    }
    return w;
}

Bytes words(const std::vector<std::uint32_t>& w) {
    ByteWriter b;
    for (std::uint32_t v : w) b.u32(v);
    return b.take();
}

std::vector<std::uint32_t> cat(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Paired {
    ExePairing pairing;
    std::string log;
};

// Runs the pairing with its messages caught in a string. Without function lists the step that
// pairs functions does not run, and an empty map means that no sprite ids are translated.
Paired pair(const Exe& pc, const Exe& dc, const std::optional<FunctionLists>& functions = std::nullopt,
         const DreamcastMap& map = {}, const PairingTuning& tuning = {}) {
    std::ostringstream out;
    ExePairing p = pair_executables(pc.pe, dc.pe, map, functions, out, tuning);
    return {std::move(p), out.str()};
}

// Without a newline, find gives npos and substr returns the whole text.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

TEST(ExePairing, AnchorsAreWindowsFoundOnceOnEachSide) {
    // An anchor is a window of twelve bytes, three words, so each of these arrays holds exactly
    // one where it stands alone. The pair "four" and "five" fixes the limit of variety: five
    // different byte values are enough, four are not.
    const Bytes rich = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Bytes four = {1, 2, 3, 4, 1, 2, 3, 4, 4, 3, 2, 1};
    const Bytes five = {1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 2};
    // The doubled data also has windows across the seam, such as 5 to 12 followed by 1 to 4, but
    // the single copy lacks them, so the count stays 0.
    Bytes twice = rich;
    twice.insert(twice.end(), rich.begin(), rich.end());
    struct Case {
        const char* name;
        Bytes pc, dc;
        std::size_t anchors;
    };
    const Case cases[] = {
        {"twelve values", rich, rich, 1},
        {"five values", five, five, 1},
        {"four values", four, four, 0},
        {"twice in the PC", twice, rich, 0},
        {"twice in the Dreamcast", rich, twice, 0},
        {"only in one", rich, five, 0},
    };
    for (const Case& c : cases) {
        const auto pc = exe({{".rdata", kPcRdata, c.pc}}, false);
        const auto dc = exe({{".data", kDcData, c.dc}}, true);
        EXPECT_EQ(first_line(pair(*pc, *dc).log), fmt::format("exe: {} anchors", c.anchors)) << c.name;
    }
}

TEST(ExePairing, RunsBridgeTwoMismatchesButNotThree) {
    const auto base = noise_words(12, 5);
    struct Case {
        const char* name;
        std::vector<std::size_t> changed;  // Dreamcast words that differ
        // Holds the first word, the last word and the number of matching words. With words 8 and 9
        // changed the run still reaches from 0 to 11 but counts only 10 matches.
        GrownRun run;                      // grown from word 6
    };
    const Case cases[] = {
        {"all equal", {}, {0, 11, 12}},
        {"two mismatches after the seed", {8, 9}, {0, 11, 10}},
        {"three after the seed", {8, 9, 10}, {0, 7, 8}},
        {"two before the seed", {2, 3}, {0, 11, 10}},
        {"three before the seed", {1, 2, 3}, {4, 11, 8}},
        {"the seed word itself", {6}, {0, 11, 11}},
        {"a mismatch at the end is not the run's", {11}, {0, 10, 11}},
    };
    for (const Case& c : cases) {
        auto dc_words = base;
        // Changing one half would not be enough, because two words with an equal nonzero half
        // still match.
        for (std::size_t k : c.changed) dc_words[k] ^= 0x00FF00FF;  // both halves differ
        const auto pc = exe({{".rdata", kPcRdata, words(base)}}, false);
        const auto dc = exe({{".data", kDcData + 0x40, words(dc_words)}}, true);
        const DreamcastMap map;
        const PairingView view(pc->pe, dc->pe, map);
        // The seed is word 6, so its Dreamcast address is 6 * 4 = 24 bytes into the data; the
        // other words are compared at that same shift.
        EXPECT_EQ(grow_run(view, 6, kDcData + 0x40 + 24), c.run) << c.name;
    }
    // A run stops at a word without counterpart and at a gap in the PC addresses.
    const auto pc = exe({{".rdata", kPcRdata, words(base)}, {".data", kPcRdata + 0x40, words(base)}}, false);
    // The twelve words fill 0x30 bytes and the second PC section starts at 0x40, while the
    // Dreamcast copies touch. Growing by word index alone would go on into the second copy and
    // return more than twelve matches.
    const auto dc = exe({{".data", kDcData, words(cat(base, base))}}, true);
    const DreamcastMap map;
    const PairingView view(pc->pe, dc->pe, map);
    EXPECT_EQ(grow_run(view, 6, kDcData + 24), (GrownRun{0, 11, 12}));
    // Only nine Dreamcast words exist, so the run ends at word 8 although the PC data goes on.
    const auto short_dc = exe({{".data", kDcData, words(std::vector(base.begin(), base.begin() + 9))}}, true);
    const PairingView cut(pc->pe, short_dc->pe, map);
    EXPECT_EQ(grow_run(cut, 6, kDcData + 24), (GrownRun{0, 8, 9}));
}

TEST(ExePairing, WordMatchByHalvesPointersAndSpriteIds) {
    DreamcastMap map;
    map.pc_sprites = 0x20;
    // Turns PC sprite id 0x12 into 0x9999. The sprite case below depends on it: its low halves
    // differ as stored, and its equal high halves are zero, which does not count as a match.
    map.sprites = {{0x12, 0x9999, 1}};
    struct Case {
        const char* name;
        std::uint32_t p, q;
        WordMatch match;
    };
    // The pointer case uses different offsets, 8 and 4, because two words are a pointer pair as
    // soon as each points into a section of its own image. Whether the targets correspond is not
    // decided here.
    const Case cases[] = {
        {"equal", 0x12345678, 0x12345678, WordMatch::Match},
        {"zero and zero", 0, 0, WordMatch::Match},
        {"zero against a value", 0, 0x10000, WordMatch::Mismatch},
        {"low halves equal", 0x00120034, 0x99990034, WordMatch::Match},
        {"high halves equal", 0x00340000, 0x00345555, WordMatch::Match},
        {"only the zero low halves equal", 0x00340000, 0x00350000, WordMatch::Mismatch},
        {"sprite id translated", 0x00000012, 0x00009999, WordMatch::Match},
        {"pointers into sections", kPcText + 8, kDcText + 4, WordMatch::Pointer},
        {"PC value outside every section", 0x300000, kDcText + 4, WordMatch::Mismatch},
    };
    for (const Case& c : cases) {
        const auto pc = exe({{".text", kPcText, Bytes(16, 0x90)}, {".rdata", kPcRdata, words({c.p})}}, false);
        const auto dc = exe({{".text", kDcText, Bytes(16, 0x09)}, {".data", kDcData, words({c.q})}}, true);
        const PairingView view(pc->pe, dc->pe, map);
        // The shift is Dreamcast minus PC address, here 0x90000 - 0x44E000 = -3923968. It is
        // negative, so the subtraction is done in signed 64 bits; unsigned 32-bit arithmetic would
        // wrap.
        EXPECT_EQ(word_match(view, view.pc_words.at(0), std::int64_t{kDcData} - kPcRdata), c.match) << c.name;
    }
}

TEST(ExePairing, ResultListsPointersSpriteFieldsAndDifferences) {
    // 24 anchored words; word 10 a pointer pair, word 12 a renumbered sprite id in its high
    // half, word 14 differs in its high half only.
    auto base = noise_words(24, 9);
    auto dc_words = base;
    // The three altered words stand two apart, so the run crosses each mismatch and all 24 words
    // end in one segment.
    base[10] = kPcText + 0x10;
    dc_words[10] = kDcText + 0x20;
    base[12] = 0x00120034;
    dc_words[12] = 0x00130034;
    base[14] = 0x00120034;
    dc_words[14] = 0x99990034;
    DreamcastMap map;
    map.pc_sprites = 0x20;
    map.sprites = {{0x12, 0x13, 1}};
    const auto pc = exe({{".text", kPcText, Bytes(0x40, 0x90)}, {".rdata", kPcRdata, words(base)}}, false);
    const auto dc = exe({{".text", kDcText, Bytes(0x40, 0x09)}, {".data", kDcData + 0x100, words(dc_words)}}, true);
    const Paired r = pair(*pc, *dc, std::nullopt, map);
    EXPECT_EQ(r.pairing.segs, (std::vector<MapSeg>{{kPcRdata, 96, kDcData + 0x100}}));
    EXPECT_EQ(r.pairing.ptrs, (std::vector<std::uint32_t>{kPcRdata + 40}));
    // Word 14 is at 14 * 4 = 56. Its equal low half lets it match while the run grows, yet it is
    // still listed as a difference because the whole words differ. Word 12 is not listed, since
    // its translated id agrees.
    EXPECT_EQ(r.pairing.diffs, (std::vector<std::uint32_t>{kPcRdata + 56}));
    EXPECT_TRUE(r.pairing.unmapped.empty());
    // The pin table's sprite fields come first, whatever the executables hold.
    EXPECT_TRUE(std::binary_search(r.pairing.sprs.begin(), r.pairing.sprs.end(), kPcRdata + 50));
    EXPECT_TRUE(std::binary_search(r.pairing.sprs.begin(), r.pairing.sprs.end(), 0x457a68u));
    EXPECT_TRUE(std::binary_search(r.pairing.sprs.begin(), r.pairing.sprs.end(), 0x47c778u + 0x20 * 3 + 24));
    // The first three numbers are the fixed fields and the last is the one found in this data.
    EXPECT_EQ(r.pairing.sprs.size(), 36u + 36u + 20u + 1u);
    // 24 words give 22 windows of three words. Words 10, 12 and 14 spoil those starting at 8 to
    // 14, which leaves 15, all at one shift, so a single seed is grown.
    EXPECT_EQ(r.log,
              "exe: 15 anchors\n"
              "exe: round 0: grew 1 seeds, 0 new pointer seeds (0 by target)\n");
}

TEST(ExePairing, PointerSeedsFollowPointersIntoUnfoundData) {
    // The second PC section has no window of five byte values, so only the pointer from the
    // first one leads to it.
    auto anchored = noise_words(16, 3);
    auto dc_anchored = anchored;
    // Word 4 points to the start of the plain table on both sides, which makes it a pointer pair
    // inside an anchored run.
    anchored[4] = kPcData;
    dc_anchored[4] = kDcData + 0x800;
    // Each word repeats one byte value, so a window of three words has only three values, too few
    // for an anchor.
    const std::vector<std::uint32_t> plain = {0x01010101, 0x02020202, 0x03030303, 0x04040404};
    const auto pc = exe({{".rdata", kPcRdata, words(anchored)}, {".data", kPcData, words(plain)}}, false);
    // 16 words and 496 zeros fill 0x800 bytes, so the first section ends exactly where the second
    // begins.
    const auto dc = exe({{".data", kDcData, words(cat(dc_anchored, std::vector<std::uint32_t>(496, 0)))},
                         {".rdata", kDcData + 0x800, words(plain)}},
                        true);
    const Paired r = pair(*pc, *dc);
    EXPECT_EQ(r.pairing.segs, (std::vector<MapSeg>{{kPcRdata, 64, kDcData}, {kPcData, 16, kDcData + 0x800}}));
    EXPECT_EQ(r.pairing.ptrs, (std::vector<std::uint32_t>{kPcRdata + 16}));
    // 16 words give 14 windows, and the pointer in word 4 spoils those starting at 2, 3 and 4,
    // leaving 11. The table is reached a round later, from the seed its pointer gave.
    EXPECT_EQ(r.log,
              "exe: 11 anchors\n"
              "exe: round 0: grew 1 seeds, 1 new pointer seeds (0 by target)\n"
              "exe: round 1: grew 1 seeds, 0 new pointer seeds (0 by target)\n");
}

// PC function 0 refers to two anchored words and to a table no window finds; Dreamcast
// functions 0 and 1 both refer to the anchored words, and to copies of the table.
struct FunctionFixture {
    std::unique_ptr<Exe> pc, dc;
    FunctionLists lists;
    // Function 0 refers to the first two copies and function 1 to the third, so the copy chosen
    // shows which function was paired.
    static constexpr std::uint32_t kCopy1 = kDcData + 0x400, kCopy2 = kDcData + 0x500, kCopy3 = kDcData + 0x600;

    FunctionFixture() {
        const auto anchored = noise_words(16, 11);
        const std::vector<std::uint32_t> table = {0x01010101, 0x02020202, 0x03030303};
        ByteWriter pc_code;
        // The addresses stand at offsets 1, 6 and 10, unaligned as operands are in x86 code,
        // whereas the Dreamcast literals below are aligned.
        pc_code.u8(0x90).u32(kPcRdata + 8).u8(0x90).u32(kPcRdata + 20).u32(kPcData).zeros(0x40);
        pc = exe({{".text", kPcText, pc_code.take()},
                  {".rdata", kPcRdata, words(anchored)},
                  {".data", kPcData, words(table)}},
                 false);
        ByteWriter dc_code;
        // Function 0 at +0, function 1 at +0x20, the end at +0x40; literals at 4-byte steps.
        dc_code.u32(0x09090909).u32(kDcData + 8).u32(kDcData + 20).u32(kCopy1).u32(kCopy2).zeros(12);
        dc_code.u32(kDcData + 8).u32(kDcData + 20).u32(kCopy3).zeros(20).zeros(0x20);
        Bytes dc_data = words(cat(anchored, std::vector<std::uint32_t>(0x700 / 4 - 16, 0)));
        // Low byte first, the order in which the PC table's words are stored; otherwise the copies
        // would not match it.
        for (std::uint32_t at : {kCopy1, kCopy2, kCopy3})
            for (std::size_t k = 0; k < table.size(); ++k)
                for (int b = 0; b < 4; ++b)
                    dc_data[at - kDcData + 4 * k + b] = static_cast<std::uint8_t>(table[k] >> (8 * b));
        dc = exe({{".text", kDcText, dc_code.take()}, {".data", kDcData, dc_data}}, true);
        // Each list gives the function starts in ascending order followed by the end of the last
        // function, so the PC has one function and the Dreamcast two.
        lists = {{kPcText, kPcText + 0x20}, {kDcText, kDcText + 0x20, kDcText + 0x40}};
    }
};

TEST(ExePairing, FunctionPairsFindTablesOnlyTheyShare) {
    const FunctionFixture f;
    const Paired with = pair(*f.pc, *f.dc, f.lists);
    // Equal votes for both Dreamcast functions: the first is chosen; of its two copies of the
    // table, which grow alike, the later one wins.
    EXPECT_EQ(with.pairing.segs, (std::vector<MapSeg>{{kPcRdata, 64, kDcData}, {kPcData, 12, f.kCopy2}}));
    EXPECT_NE(with.log.find("exe: function pairs round 0: 1 tables found\n"
                            "exe: function pairs round 1: 0 tables found\n"),
              std::string::npos)
        << with.log;

    const Paired without = pair(*f.pc, *f.dc);
    EXPECT_EQ(without.pairing.segs, (std::vector<MapSeg>{{kPcRdata, 64, kDcData}}));
    // Without the function pairs nothing leads to the table, and its three words are reported as
    // unmapped.
    EXPECT_EQ(without.pairing.unmapped, (std::vector<std::uint32_t>{kPcData, kPcData + 4, kPcData + 8}));
    EXPECT_EQ(without.log.find("function pairs"), std::string::npos);
}

TEST(ExePairing, GapsFillOnlyBetweenEqualShifts) {
    const auto a = noise_words(8, 21), b = noise_words(8, 22);
    // Three words that differ in both halves are one more than a run bridges, so the two noise
    // blocks grow as separate runs and only the gap step can join them.
    const std::vector<std::uint32_t> gap = {0x11111111, 0x22222222, 0x33333333}, other = {5, 6, 7};
    const auto pc = exe({{".rdata", kPcRdata, words(cat(cat(a, gap), b))}}, false);
    const auto same = exe({{".data", kDcData, words(cat(cat(a, other), b))}}, true);
    // The extra word moves the second block by four bytes: it starts at 44 in the PC and at 48 in
    // the Dreamcast, so the shifts differ and nothing tells where the gap belongs.
    const auto moved =
        exe({{".data", kDcData, words(cat(cat(cat(a, other), std::vector<std::uint32_t>{9}), b))}}, true);
    const Paired filled = pair(*pc, *same);
    // 8 + 3 + 8 words make 76 bytes. The filled words are mapped but unequal, so they appear as
    // differences instead of unmapped words.
    EXPECT_EQ(filled.pairing.segs, (std::vector<MapSeg>{{kPcRdata, 76, kDcData}}));
    EXPECT_EQ(filled.pairing.diffs, (std::vector<std::uint32_t>{kPcRdata + 32, kPcRdata + 36, kPcRdata + 40}));
    const Paired apart = pair(*pc, *moved);
    EXPECT_EQ(apart.pairing.segs,
              (std::vector<MapSeg>{{kPcRdata, 32, kDcData}, {kPcRdata + 44, 32, kDcData + 48}}));
    EXPECT_EQ(apart.pairing.unmapped, (std::vector<std::uint32_t>{kPcRdata + 32, kPcRdata + 36, kPcRdata + 40}));
}

// The PC .rdata up to past the pin rows and the excluded words, all of it copied once to the
// Dreamcast at one shift, so every word is anchored.
struct WholeFixture {
    std::unique_ptr<Exe> pc, dc;
    WholeFixture() {
        const std::size_t n = (0x47c800 - kPcRdata) / 4;
        const auto all = noise_words(n, 77);
        pc = exe({{".rdata", kPcRdata, words(all)}}, false);
        // The 0x5A section covers the pinned Dreamcast addresses and holds one byte value only, so
        // it yields no anchors. A pin that lands there holds against the content, which matches at
        // 0x100000.
        dc = exe({{".data", kDcData, Bytes(0xa3000 - kDcData, 0x5A)}, {".rdata", 0x100000, words(all)}}, true);
    }
};

TEST(ExePairing, PinsHoldAndExcludedWordsStayOutOfEverySegment) {
    const WholeFixture f;
    const Paired r = pair(*f.pc, *f.dc);
    DreamcastMap map;
    map.segs = r.pairing.segs;
    struct Case {
        std::uint32_t pc;
        std::optional<std::uint32_t> dc;
    };
    // The rows are 0x30 bytes apart in the PC and 0xc in the Dreamcast, and twelve bytes of each
    // are pinned. 36 rows of 0xc end at 0xa2c1c + 0x1b0 = 0xa2dcc, where the second table begins.
    // The excluded ranges are tested on both sides of their edges.
    const Case cases[] = {
        {0x457a68, 0xa2c1c},
        {0x457a68 + 8, 0xa2c1c + 8},
        {0x457a68 + 12, 0x100000 + (0x457a68 + 12 - kPcRdata)},  // past the pinned bytes
        {0x457a68 + 35 * 0x30, 0xa2c1c + 35 * 0xc},
        {0x458128 + 0x30, 0xa2dcc + 0xc},
        {0x47c778, 0x100000 + (0x47c778 - kPcRdata)},  // the third descriptor pins nothing
        {0x47c338, 0x100000 + (0x47c338 - kPcRdata)},
        {0x47c33c, std::nullopt},
        {0x47c3dc, std::nullopt},
        {0x47c3e0, 0x100000 + (0x47c3e0 - kPcRdata)},
        {0x4697b0, std::nullopt},
        {0x4697b4, std::nullopt},
        {0x4697b8, 0x100000 + (0x4697b8 - kPcRdata)},
    };
    for (const Case& c : cases) EXPECT_EQ(map.pc_to_dc(c.pc), c.dc) << std::hex << c.pc;
    // 0x47c33c up to 0x47c3e0 is 41 words, and 0x4697b0 up to 0x4697b8 is 2.
    EXPECT_EQ(r.pairing.unmapped.size(), 43u);
}

TEST(ExePairing, ResultDoesNotDependOnHashMapBuilding) {
    const WholeFixture f;
    const Paired plain = pair(*f.pc, *f.dc);
    // Both the result and the log must stay the same under each tuning, so a choice between equal
    // candidates may not rest on the order in which a hash map is walked.
    for (const PairingTuning& t : {PairingTuning{1, false}, PairingTuning{1 << 20, true}, PairingTuning{0, true}}) {
        const Paired other = pair(*f.pc, *f.dc, std::nullopt, {}, t);
        EXPECT_EQ(other.pairing, plain.pairing);
        EXPECT_EQ(other.log, plain.log);
    }
    // This fixture has real ties, two functions with equal votes and two copies that grow alike,
    // so a choice that depended on order would show here.
    const FunctionFixture g;
    const Paired functions = pair(*g.pc, *g.dc, g.lists);
    const Paired reversed = pair(*g.pc, *g.dc, g.lists, {}, {3, true});
    EXPECT_EQ(reversed.pairing, functions.pairing);
}

TEST(ExePairing, SectionsOutOfOrderOrOverlappingStillGiveAscendingLists) {
    // The PC executable's data sections come in address order; an image whose do not (or
    // whose sections overlap) still gives lists in address order and segments apart.
    const auto a = noise_words(8, 31), b = noise_words(8, 32);
    struct Case {
        const char* name;
        std::vector<Section> pc;
    };
    const Case cases[] = {
        {"data above rdata, listed first", {{".data", kPcRdata + 0x1000, words(b)}, {".rdata", kPcRdata, words(a)}}},
        {"two sections at one address", {{".rdata", kPcRdata, words(a)}, {".data", kPcRdata, words(b)}}},
        {"overlapping by two bytes", {{".rdata", kPcRdata, words(a)}, {".data", kPcRdata + 30, words(b)}}},
    };
    for (const Case& c : cases) {
        const auto pc = exe(c.pc, false);
        const auto dc = exe({{".data", kDcData, words(cat(a, b))}}, true);
        const Paired r = pair(*pc, *dc);
        EXPECT_TRUE(std::is_sorted(r.pairing.unmapped.begin(), r.pairing.unmapped.end())) << c.name;
        DreamcastMap map;
        map.segs = r.pairing.segs;
        map.ptrs = r.pairing.ptrs;
        // Written out and parsed again, the map must be accepted and give back the same segments.
        const auto back = DreamcastMap::parse(map.write(""));
        ASSERT_TRUE(back) << c.name << ": " << to_string(back.error());
        EXPECT_EQ(back->segs, map.segs) << c.name;
    }
}

TEST(ExePairing, SmallServices) {
    // The first pointer leads to the same place on both sides, the second to different places, and
    // the third value is in no segment.
    const auto pc = exe({{".rdata", kPcRdata, words({0x44E008, 0x44E00C, 0x12345})}}, false);
    const auto dc = exe({{".data", kDcData, words({0x90008, 0x90000, 0x12345})}}, true);
    DreamcastMap map;
    map.segs = {{kPcRdata, 12, kDcData}};
    EXPECT_EQ(check_pointer(pc->pe, dc->pe, map, kPcRdata), std::nullopt);
    // The Dreamcast pointer is mapped back to the PC and compared there: 0x90000 gives 0x44e000,
    // printed in decimal as 4513792, which is not 0x44e00c.
    EXPECT_EQ(check_pointer(pc->pe, dc->pe, map, kPcRdata + 4), "0x44e004: pc 0x44e00c, dc 0x90000 → Some(4513792)");
    EXPECT_EQ(check_pointer(pc->pe, dc->pe, map, kPcRdata + 8), "0x44e008: pc 0x12345, dc 0x12345 → None");
    // An empty result therefore means either that the pointers agree or that there was nothing to
    // compare.
    EXPECT_EQ(check_pointer(pc->pe, dc->pe, map, kPcRdata + 12), std::nullopt);  // no Dreamcast address

    // The five words start one before the segment and end one after it, so the first and last are
    // unmapped.
    EXPECT_EQ(count_unmapped_words(map, kPcRdata - 4, 5), 2u);
    EXPECT_EQ(count_unmapped_words(map, kPcRdata, 0), 0u);
    const std::vector<std::uint32_t> listed = {8, 16, 20};
    // Four words from 8 cover 8 up to but not including 24, which takes in all three entries; one
    // word from 12 stops short of 16.
    EXPECT_EQ(count_listed_words(listed, 8, 4), 3u);
    EXPECT_EQ(count_listed_words(listed, 12, 1), 0u);

    std::vector<dreamcast::MapConst> consts;
    // Addresses at the edges of the dropped ranges: a range includes its start and excludes its
    // end, so 0x458fd0 and 0x4591cf go while 0x4591d0 stays.
    for (std::uint32_t a : {0x458fcc, 0x458fd0, 0x4591cf, 0x4591d0, 0x4697af, 0x4697b7, 0x47c33b, 0x47c3df, 0x47c3e0})
        consts.push_back({a, {1}});
    drop_fixed_const_ranges(consts);
    std::vector<std::uint32_t> kept;
    for (const auto& c : consts) kept.push_back(c.pc_addr);
    EXPECT_EQ(kept, (std::vector<std::uint32_t>{0x458fcc, 0x4591d0, 0x4697af, 0x47c33b, 0x47c3e0}));

    // The section .datax shows that names are compared whole, not by their beginning, and .text is
    // left out of the result.
    const auto sections = exe({{".text", kPcText, Bytes(4)}, {".rdata", kPcRdata, Bytes(0x300)},
                               {".data", kPcData, Bytes(8)}, {".datax", 0x490000, Bytes(8)}},
                              false);
    EXPECT_EQ(map_sections(sections->pe),
              (std::vector<dreamcast::MapSection>{{".rdata", kPcRdata, 0x300}, {".data", kPcData, 8}}));
}

}  // namespace
}  // namespace vantrel::tools
