/*
 * Checks two text outputs built from sprite layers: a dump of one layer, and a record of which
 * sprite windows were drawn and when. Dumps are compared with exact expected texts and then read
 * by a small independent parser, so a wrong expectation and a wrong writer are less likely to
 * agree. The usage record is first tested through functions that work on a local record. The
 * process-wide recorder fixes its on or off state at its first use, so its tests run in forked
 * children and the parent inspects the exit status and any file left behind.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sprite_art.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/modes/shot/layer_dump.hpp"
#include "vantrel/modes/shot/sprites_seen.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using sprites::SpriteLayer;

// The rect bytes carry signed values, column, row, then counts, so 0xfe is dumped as -2. Anchors
// are not part of a slot; tests set them on the layer.
sprites::Slot slot(std::int16_t tbl, std::int16_t x, std::int16_t y, std::uint8_t pal, std::uint8_t layer,
                   std::array<std::uint8_t, 4> rect = {}) {
    sprites::Slot s;
    s.tbl = tbl;
    s.x = x;
    s.y = y;
    s.pal = pal;
    s.layer = layer;
    s.rect = rect;
    return s;
}

// Copies the bytes unchanged, so comparisons of file contents also cover line ends. The usage
// record tests share it.
std::string layer_dump_text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// What the upscaler may rely on, written from the format's rules alone: words split at white
// space, blank and "#" lines skipped, five line kinds, a canvas line with a scale above 0,
// palettes of exactly 256 colours and fans of x y pairs.
bool reads_as_a_dump(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    bool canvas = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty() || w[0].starts_with('#')) continue;
        // The word count is tested first because the later conditions index into the words; a
        // short line is refused before anything is read out of range. A scale that is not a number
        // makes the conversion throw, which also fails the test.
        if (w[0] == "canvas") {
            if (w.size() != 10 || w[3] != "scale" || w[5] != "wide" || w[7] != "shake" ||
                std::stoll(w[4]) == 0)
                return false;
            canvas = true;
        } else if (w[0] == "widgets") {
            if (w.size() != 2) return false;
        } else if (w[0] == "slot") {
            // One tag and number, five single values with their labels, and rect with four numbers
            // make 19 words. The tbl must be written as unsigned, so an empty slot's -1 may not
            // appear.
            if (w.size() != 19 || w[2] != "tbl" || w[4] != "x" || w[6] != "y" || w[8] != "rect" || w[13] != "pal" ||
                w[15] != "layer" || w[17] != "shift")
                return false;
            const long tbl = std::stol(w[3]), pal = std::stol(w[14]);
            if (tbl < 0 || tbl > 65535 || pal < 0 || pal > 255) return false;
        } else if (w[0] == "palette") {
            // The tag, the palette number and 256 colours make 258 words. Colours need exactly
            // eight lower-case hex digits, leading zeros included.
            if (w.size() != 258 || std::stol(w[1]) > 255) return false;
            for (std::size_t i = 2; i < w.size(); ++i)
                if (w[i].size() != 8 || w[i].find_first_not_of("0123456789abcdef") != std::string::npos) return false;
        } else if (w[0] == "fan") {
            // Four words come before the points, so an even total means whole x y pairs: a
            // triangle gives 4 + 6 = 10.
            if (w.size() < 4 || w[2] != "argb" || w.size() % 2 != 0) return false;
        } else {
            return false;
        }
    }
    // A text without a canvas line is refused, even if its other lines are well formed, and so is
    // an empty one.
    return canvas;
}

TEST(LayerDump, GoldenTexts) {
    struct Case {
        const char* name;
        SpriteLayer layer;
        std::string text;
    };
    std::vector<Case> cases;
    {
        SpriteLayer l;  // empty slots: the header lines and the fans alone
        // The third value is the point count: 3 writes three of the four stored points, while the
        // 9 in the next fan is limited to the four that exist.
        l.fans.push_back({{{{1, 2}, {3, 4}, {5, 6}, {7, 8}}}, 0xff102030u, 3, 0});
        l.fans.push_back({{{{-1, -2}, {3, 4}, {5, 6}, {7, 8}}}, 0x0000000au, 9, 2});
        l.shake = {-3, 2};
        // Widgets appear in the dump as a count alone, so their kind and box do not matter here.
        for (int i = 0; i < 2; ++i) l.push_widget(0, {}, sprites::WidgetKind{sprites::WidgetKind::Fill{}});
        cases.push_back({"empty slots", std::move(l),
                         "canvas 640 480 scale 1 wide 0 shake -3 2\n"
                         "widgets 2\n"
                         "fan 0 argb ff102030 1 2 3 4 5 6\n"
                         "fan 0 argb 0000000a -1 -2 3 4 5 6 7 8\n"});
    }
    {
        SpriteLayer l;
        // At scale 0 the canvas keeps its plain 640 by 480 size and is not multiplied down to
        // nothing. The parser refuses such a dump, which the final loop expects.
        l.scale = 0;
        cases.push_back({"scale 0", std::move(l), "canvas 640 480 scale 0 wide 0 shake 0 0\nwidgets 0\n"});
    }
    {
        SpriteLayer l;  // a wide canvas, slots walked layer 3 down to 0 and slot 206 down to 0
        l.scale = 2;
        // The extra width is added after scaling: 640 * 2 + 160 = 1440, and the height is 480 * 2
        // = 960.
        l.wide = 160;
        l.slots[0] = slot(5, 10, 20, 0, 0, {2, 0, 0xfe, 4});
        l.slots[1] = slot(6, -5, 7, 0, 3);
        l.slots[206] = slot(7, 0, 0, 0, 0);
        l.slots[100] = slot(0x1a3, 1, 2, 0, 3);
        // The anchor decides how much of the extra 160 a slot is shifted by: 0 gives half, 80; 1
        // gives none; 2 gives the full 160. The fan below uses the same rule with its last value,
        // 2.
        l.anchors[0] = 1;
        l.anchors[1] = 2;
        l.anchors[206] = 0;
        l.anchors[100] = 0;
        l.fans.push_back({{{{1, 1}, {2, 2}, {3, 3}, {4, 4}}}, 0x80ff0000u, 4, 2});
        cases.push_back({"wide", std::move(l),
                         "canvas 1440 960 scale 2 wide 160 shake 0 0\n"
                         "widgets 0\n"
                         "slot 100 tbl 419 x 1 y 2 rect 0 0 0 0 pal 0 layer 3 shift 80\n"
                         "slot 1 tbl 6 x -5 y 7 rect 0 0 0 0 pal 0 layer 3 shift 160\n"
                         "slot 206 tbl 7 x 0 y 0 rect 0 0 0 0 pal 0 layer 0 shift 80\n"
                         "slot 0 tbl 5 x 10 y 20 rect 2 0 -2 4 pal 0 layer 0 shift 0\n"
                         "fan 160 argb 80ff0000 1 1 2 2 3 3 4 4\n"});
    }
    for (const Case& c : cases) {
        const std::string text = shot::layer_dump_text(c.layer);
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(reads_as_a_dump(text), c.layer.scale != 0) << c.name;
    }
}

TEST(LayerDump, EachUsedSetPaletteOnceInAscendingOrder) {
    SpriteLayer l;
    for (std::size_t i = 0; i < 256; ++i) {
        // All four bytes of a colour equal its index, so the line's start and end show whether the
        // 256 colours were written in order.
        l.palettes[9].colours[i] = static_cast<std::uint32_t>(i) * 0x01010101u;
        l.palettes[4].colours[i] = 0xabcdef01u;
    }
    l.palettes[9].set = 1;
    l.palettes[4].set = 1;
    l.palettes[5].set = 1;  // set but used by no slot
    // Two slots share palette 9 and must still produce a single line. The slot using palette 4 has
    // a higher index, so ascending output cannot come from slot order.
    l.slots[3] = slot(1, 0, 0, 9, 1);
    l.slots[4] = slot(2, 0, 0, 9, 2);
    l.slots[5] = slot(3, 0, 0, 4, 0);
    l.slots[6] = slot(4, 0, 0, 200, 0);  // unset
    // A tbl of -1 marks the slot as empty, so naming palette 5 here does not count as use,
    // although that palette is set.
    l.slots[7] = slot(-1, 0, 0, 5, 0);   // empty
    const std::string text = shot::layer_dump_text(l);
    EXPECT_TRUE(reads_as_a_dump(text)) << text;
    std::vector<std::string> palettes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("palette ")) palettes.push_back(line);
    ASSERT_EQ(palettes.size(), 2u) << text;
    EXPECT_TRUE(palettes[0].starts_with("palette 4 abcdef01 abcdef01 ")) << palettes[0].substr(0, 40);
    EXPECT_TRUE(palettes[1].starts_with("palette 9 00000000 01010101 02020202 ")) << palettes[1].substr(0, 40);
    EXPECT_TRUE(palettes[1].ends_with(" fefefefe ffffffff"));
    // Each colour takes a space and eight digits, hence 9 characters apiece.
    EXPECT_EQ(palettes[1].size(), std::string("palette 9").size() + 256 * 9);
}

TEST(LayerDump, WritesTheFileOrFailsNamingIt) {
    testkit::TempDir dir;
    SpriteLayer l;
    l.slots[2] = slot(3, 4, 5, 0, 1);
    const fs::path path = dir.path() / "f.layer.txt";
    ASSERT_TRUE(shot::write_layer_dump(l, path));
    auto bytes = read_whole_file(path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(layer_dump_text_of(*bytes), shot::layer_dump_text(l));

    // The parent directory does not exist and the writer does not create it, so opening the file
    // fails. The error must name the path and keep one underlying cause.
    const fs::path missing = dir.path() / "no" / "f.layer.txt";
    const auto failed = shot::write_layer_dump(l, missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "writing " + path_text(missing));
    EXPECT_EQ(failed.error().cause_count(), 1u);
}

// --- sprite-usage record ------------------------------------------------------------------

shot::SeenKey key(std::int16_t tbl, std::array<std::int8_t, 4> rect) { return {tbl, rect}; }

TEST(SpritesSeen, LinesInKeyOrderWithSignedRects) {
    shot::SeenRecord r;
    // Keys go in out of order. They come out by tbl and then by rect compared as signed numbers,
    // so -2 precedes 1; tbl is padded to at least three hex digits.
    r[key(0x1234, {0, 0, 0, 0})] = {7, false};
    r[key(5, {1, -1, 0, 0})] = {3, true};
    r[key(5, {-2, 0, 0, 0})] = {9, false};
    r[key(0x1a3, {0, 0, 2, 3})] = {0, false};
    EXPECT_EQ(shot::sprites_seen_text(r),
              "0x005 -2 0 0 0 9 art\n"
              "0x005 1 -1 0 0 3 translated\n"
              "0x1a3 0 0 2 3 0 art\n"
              "0x1234 0 0 0 0 7 art\n");
}

// A bank of a 10 × 4 art entry 2 whose window (2, 0, 8, 4) has a translated part.
sprites::SpriteBank translated_bank() {
    sprites::SpriteBank bank = test::empty_bank(4);
    ArtEntry e;
    e.cols = 10;
    e.rows = 4;
    e.tiles.assign(40, 0);
    bank.set_art_entry(2, e);
    text::TranslationTable table;
    // The list of parts is empty, yet the window counts as translated: what matters is that the
    // key for entry 2 and this exact window is present.
    table.parts[text::TranslationKey{2, 2, 0, 8, 4}] = std::make_shared<const std::vector<text::TranslatedPart>>();
    bank.set_translation(sprites::BankTranslation{std::move(table), 1});
    return bank;
}

TEST(SpritesSeen, SlotWindowsClippedToTheirEntry) {
    const sprites::SpriteBank bank = translated_bank();
    struct Case {
        std::int16_t tbl;
        std::array<std::uint8_t, 4> rect;
        bool translated;
    };
    // A window is clipped to its entry before the lookup. From column 2 of 10, a count of 0
    // becomes 8 columns and matches the key, as does 9 after clipping; 7 fits already, stays 7 and
    // finds nothing.
    const Case cases[] = {
        {2, {2, 0, 0, 0}, true},       // counts of 0 reach the entry's edge
        {2, {2, 0, 8, 4}, true},
        {2, {2, 0, 9, 0xff}, true},    // too wide and negative counts reach the edge too
        {2, {2, 0xff, 0, 0}, true},    // a negative row is row 0
        {2, {2, 0, 7, 4}, false},
        {2, {10, 0, 0, 0}, false},     // past the entry: an empty clip
        {2, {0, 4, 0, 0}, false},
        {3, {2, 0, 0, 0}, false},
        {9, {2, 0, 0, 0}, false},      // past the bank
    };
    for (const Case& c : cases)
        EXPECT_EQ(shot::slot_translated(slot(c.tbl, 0, 0, 0, 0, c.rect), bank), c.translated)
            << c.tbl << " " << int(c.rect[0]) << " " << int(c.rect[1]) << " " << int(c.rect[2]);
}

TEST(SpritesSeen, FirstTickKeptAndTranslatedSticky) {
    const sprites::SpriteBank bank = translated_bank();
    shot::SeenRecord r;
    SpriteLayer first;
    // Both slots name entry 2 but differ in rect, so they make separate records. The record keeps
    // the rect as drawn, 2 0 0 0, and not the clipped 2 0 8 4.
    first.slots[0] = slot(2, 0, 0, 0, 0, {2, 0, 7, 4});
    first.slots[1] = slot(2, 0, 0, 0, 0, {2, 0, 0, 0});
    shot::add_sprites_seen(r, first, bank, 12);
    SpriteLayer later;
    // Seen before at tick 12, so this window must not move to 90; the slot after it is new and
    // does get 90.
    later.slots[5] = slot(2, 0, 0, 0, 0, {2, 0, 0, 0});
    later.slots[6] = slot(3, 0, 0, 0, 0);
    shot::add_sprites_seen(r, later, bank, 90);
    // A layer of empty slots adds nothing, so tick 95 appears nowhere.
    shot::add_sprites_seen(r, SpriteLayer{}, bank, 95);
    EXPECT_EQ(shot::sprites_seen_text(r),
              "0x002 2 0 0 0 12 translated\n"
              "0x002 2 0 7 4 12 art\n"
              "0x003 0 0 0 0 90 art\n");
}

#ifndef _WIN32
// Recording is decided once per process, so each case runs in a child process; the child's
// exit status says which step failed.
int in_child(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // An exception must not escape the child, or it would unwind into the test runner's copy
        // and carry on there. It ends as status 99 instead.
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        // Leaves without running destructors or exit handlers, so the child does not clean up the
        // parent's temporary directory or print test results of its own.
        std::_Exit(code);
    }
    int status = 0;
    // A child killed by a signal has no exit status, so it is reported as -1, which no body can
    // return through an exit code.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(SpritesSeen, OnOrOffOncePerProcessFromTheEnvironment) {
    testkit::TempDir dir;
    const fs::path out = dir.path() / "seen.txt";
    const fs::path later = dir.path() / "later.txt";
    const sprites::SpriteBank bank = translated_bank();
    SpriteLayer layer;
    layer.slots[0] = slot(2, 0, 0, 0, 0, {2, 0, 0, 0});

    // Unset, or empty: nothing written, success; setting it afterwards changes nothing.
    for (const bool empty : {false, true}) {
        // The child has its own copy of the environment, so these changes reach neither the parent
        // nor the next case. Failures are reported by return code, because expectations recorded
        // in a child would be lost.
        EXPECT_EQ(in_child([&] {
                      if (empty)
                          setenv("VANTREL_SPRITES_SEEN", "", 1);
                      else
                          unsetenv("VANTREL_SPRITES_SEEN");
                      shot::note_sprites_seen(layer, bank, 1);
                      if (!shot::write_sprites_seen()) return 1;
                      setenv("VANTREL_SPRITES_SEEN", path_text(later).c_str(), 1);
                      shot::note_sprites_seen(layer, bank, 2);
                      return shot::write_sprites_seen() ? 0 : 2;
                  }),
                  0);
        EXPECT_FALSE(fs::exists(later));
    }
    // On: the file named at the first call, even when the variable changes later.
    EXPECT_EQ(in_child([&] {
                  setenv("VANTREL_SPRITES_SEEN", path_text(out).c_str(), 1);
                  shot::note_sprites_seen(layer, bank, 4);
                  setenv("VANTREL_SPRITES_SEEN", path_text(later).c_str(), 1);
                  shot::note_sprites_seen(layer, bank, 6);
                  return shot::write_sprites_seen() ? 0 : 1;
              }),
              0);
    auto text = read_whole_file(out);
    ASSERT_TRUE(text);
    // Tick 4 shows that the second call kept the first sighting.
    EXPECT_EQ(layer_dump_text_of(*text), "0x002 2 0 0 0 4 translated\n");
    EXPECT_FALSE(fs::exists(later));
}

TEST(SpritesSeen, AHolderThatThrewLeavesAnEmptyFileAndAWriteFailureNamesThePath) {
    testkit::TempDir dir;
    const fs::path out = dir.path() / "seen.txt";
    const sprites::SpriteBank bank = translated_bank();
    SpriteLayer layer;
    layer.slots[0] = slot(2, 0, 0, 0, 0);
    EXPECT_EQ(in_child([&] {
                  setenv("VANTREL_SPRITES_SEEN", path_text(out).c_str(), 1);
                  shot::note_sprites_seen(layer, bank, 4);
                  try {
                      // The exception has to reach the caller, and the record is given up: the
                      // entry noted at tick 4 is lost and the call at tick 5 adds nothing, yet
                      // writing still succeeds with an empty file.
                      shot::with_sprites_seen_record([](shot::SeenRecord&) { throw std::runtime_error("boom"); });
                  } catch (const std::runtime_error&) {
                  }
                  shot::note_sprites_seen(layer, bank, 5);
                  return shot::write_sprites_seen() ? 0 : 1;
              }),
              0);
    auto text = read_whole_file(out);
    ASSERT_TRUE(text);
    EXPECT_EQ(layer_dump_text_of(*text), "");

    const fs::path missing = dir.path() / "no" / "seen.txt";
    EXPECT_EQ(in_child([&] {
                  setenv("VANTREL_SPRITES_SEEN", path_text(missing).c_str(), 1);
                  shot::note_sprites_seen(layer, bank, 4);
                  // The error is examined inside the child, since only a small number can be
                  // passed back: 1 means the write unexpectedly succeeded, 2 that the message or
                  // cause count was wrong.
                  const auto written = shot::write_sprites_seen();
                  if (written) return 1;
                  return written.error().message() == "writing " + path_text(missing) &&
                                 written.error().cause_count() == 1
                             ? 0
                             : 2;
              }),
              0);
}

#endif  // _WIN32

}  // namespace
}  // namespace vantrel
