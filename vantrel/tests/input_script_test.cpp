/*
 * Parses short script texts with `parse_input_script` and asks the result what holds at chosen
 * ticks, so both the reading of a line and the lookup over time are checked. Notch and pad entries
 * hold until a later one takes over, key ranges end by themselves, and a hint has no tick. Good
 * texts go through `parsed`, which reports a failure and goes on with an empty script; bad ones
 * are compared by their whole chain of messages. The last test ties the reader to the
 * documentation, so a change to the key names or to the example there has to keep both in step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "vantrel/input/script/input_script.hpp"

namespace vantrel::script {
namespace {

// Copies the messages in the order the error gives them, so a test compares the number and order
// of the causes as well as their words.
std::vector<std::string> chain(const Error& e) {
    std::vector<std::string> out;
    for (auto m : e.messages()) out.emplace_back(m);
    return out;
}

// The streamed message is evaluated only when the expectation fails, which is why `s.error()` may
// stand there. A failed parse gives an empty script, so the caller's own checks then fail too
// instead of reading a missing value.
InputScript parsed(std::string_view text) {
    auto s = parse_input_script(text);
    EXPECT_TRUE(s) << text << ": " << s.error().long_form();
    return s ? std::move(*s) : InputScript{};
}

// `key` has to be a known name: the optional code is dereferenced unchecked and used as the index
// into the table of the tick.
bool down(const InputScript& s, std::string_view key, std::uint64_t tick) {
    return s.keys_down_at(tick)[*key_code(key)] != 0;
}

TEST(InputScript, EmptyAndCommentOnlyTextsGiveAnEmptyScript) {
    // The text `#key 1 esc` would hold a key at tick 1 if the comment mark were missed; the others
    // cover blank lines, tabs, CRLF and an indented comment.
    for (const std::string_view text : {"", "\n", "# a comment\n\n   \t\n#key 1 esc", "\r\n  # x\r\n"}) {
        const InputScript s = parsed(text);
        EXPECT_FALSE(s.hint);
        EXPECT_FALSE(s.pad_at(0));
        EXPECT_FALSE(s.pad_at(1000));
        EXPECT_FALSE(s.notches_at(5));
        EXPECT_EQ(s.keys_down_at(0), KeyTable{});
        EXPECT_EQ(s.keys_held_at(0), KeyTable{});
    }
}

TEST(InputScript, KeyRangesHoldTheirTicks) {
    struct Case {
        std::string text;
        std::string key;
        std::vector<std::pair<std::uint64_t, bool>> ticks;
    };
    // Take `0-100` and `10-20` at tick 50: both have started, `10-20` is the later start and it
    // ended at 20, so the key is up although `0-100` covers the tick. Swapping the lines changes
    // nothing, as the start decides before the line order does. Both ends of a range are included,
    // a reversed range such as `9-3` holds nothing, `#` ends a line even in the middle of a word,
    // and the wide space U+3000 separates words like a blank.
    const Case cases[] = {
        {"key 5 esc", "esc", {{4, false}, {5, true}, {6, false}}},
        {"key 5-9 esc", "esc", {{4, false}, {5, true}, {9, true}, {10, false}}},
        {"key +2-+3 kpenter", "kpenter", {{2, true}, {3, true}, {4, false}}},
        // Only the last range starting at or before the tick is looked at.
        {"key 0-100 down\nkey 10-20 down", "down", {{5, true}, {15, true}, {50, false}, {100, false}}},
        {"key 10-20 down\nkey 0-100 down", "down", {{5, true}, {15, true}, {50, false}}},
        // Equal starts keep their line order: the later one decides.
        {"key 3-9 up\nkey 3-4 up", "up", {{4, true}, {5, false}}},
        {"key 9-3 up", "up", {{3, false}, {5, false}, {9, false}}},
        {"key 5 esc#x", "esc", {{5, true}}},
        {"key 5 esc\r\nkey 7 esc\r\n", "esc", {{5, true}, {6, false}, {7, true}}},
        {"  key\t5\u3000esc  ", "esc", {{5, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const InputScript s = parsed(c.text);
        for (const auto& [tick, held] : c.ticks) EXPECT_EQ(down(s, c.key, tick), held) << "tick " << tick;
    }
    // `key` and `dkey` fill separate tables: the first is read by `keys_down_at`, the second by
    // `keys_held_at`. The `a` key (0x1E) is used in both at neighbouring ticks, so an entry
    // landing in the wrong table shows up.
    const InputScript both = parsed("key 1 a\ndkey 2 a\ndkey 2 z");
    EXPECT_EQ(both.keys_down_at(1)[0x1E], 1);
    EXPECT_EQ(both.keys_held_at(1)[0x1E], 0);
    EXPECT_EQ(both.keys_held_at(2)[0x1E], 1);
    EXPECT_EQ(both.keys_held_at(2)[0x2C], 1);
    EXPECT_EQ(both.keys_down_at(2)[0x1E], 0);
}

TEST(InputScript, KnowsTheTwentyEightKeyNames) {
    const char* names[] = {"esc", "1",  "2",   "3",   "4",   "5",   "r",   "enter", "a",       "lshift",
                           "z",   "rshift", "space", "kp7", "kp8", "kp9", "kp4", "kp5",   "kp6",     "kp1",
                           "kp2", "kp3", "kp0", "kpenter", "up", "left", "right", "down"};
    const std::uint8_t codes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x13, 0x1C, 0x1E, 0x2A, 0x2C, 0x36, 0x39, 0x47,
                                  0x48, 0x49, 0x4B, 0x4C, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x9C, 0xC8, 0xCB, 0xCD, 0xD0};
    // An assertion rather than an expectation, since the loop below indexes up to 27. The names
    // are listed by ascending code, and each one is also run through a real `key` line.
    ASSERT_EQ(key_names().size(), 28u);
    for (std::size_t i = 0; i < 28; ++i) {
        EXPECT_EQ(key_names()[i].name, names[i]);
        EXPECT_EQ(key_names()[i].code, codes[i]) << names[i];
        EXPECT_EQ(parsed(std::string("key 1 ") + names[i]).keys_down_at(1)[codes[i]], 1) << names[i];
    }
    // Names are matched with their case, unlike the words of a `hint` line.
    EXPECT_FALSE(key_code("Esc"));
    EXPECT_FALSE(key_name(0x58));
}

TEST(InputScript, PadLines) {
    const InputScript s = parsed(
        "pad 3\n"
        "pad 4 lx=0\n"
        "pad 5 off\n"
        "pad 6 joy=-5,7,0x1f\n"
        "pad 7 joy=1,2,3,-,4\n"
        "pad 8 a view right lx=-1 ly=.5 lt=inf rt=NaN rx=1e-3 ry=-0 lx=0.25\n"
        "pad 9 joy=0,0,0x0xFf,2,-\n");
    // `pad_at` answers on two levels. An empty outer optional means no pad line has been reached
    // yet, as at tick 2; a filled outer one holding an empty entry means the script says there is
    // no pad, as at tick 5. A line with a tick alone gives the neutral pad, which is a pad at rest
    // and not the same as `off`.
    const PadEntry neutral = neutral_pad();
    EXPECT_FALSE(s.pad_at(2));
    EXPECT_EQ(s.pad_at(3), neutral);
    EXPECT_EQ(s.pad_at(4), neutral);
    ASSERT_TRUE(s.pad_at(5));
    EXPECT_FALSE(*s.pad_at(5));  // no pad
    EXPECT_FALSE(*s.pad_at(5) == neutral);

    const gamepad::PadSample joy = **s.pad_at(6);
    EXPECT_EQ(joy.x, -5);
    EXPECT_EQ(joy.y, 7);
    EXPECT_EQ(joy.buttons, 31u);
    EXPECT_EQ(joy.kind, gamepad::kAnalogSample);  // no levers
    // A lever given on the line puts 0x01 in the low byte of its 16 bits and its value in the byte
    // above. Power has the low half and brake the high half, so brake 4 gives 0x04010000 and power
    // 2, further down, gives 0x00000201. A `-` leaves its half at zero.
    const gamepad::PadSample levers = **s.pad_at(7);
    EXPECT_EQ(levers.kind, 0x04010000u);  // power none, brake 4
    EXPECT_EQ(levers.buttons, 3u);

    const gamepad::PadSample p = **s.pad_at(8);
    EXPECT_TRUE(p.snapshot.a);
    EXPECT_EQ(p.snapshot.view, 1);
    EXPECT_TRUE(p.snapshot.d_right);
    EXPECT_FALSE(p.snapshot.b || p.snapshot.d_up);
    EXPECT_EQ(p.snapshot.left_x, 0.25f);  // a later item overrides
    EXPECT_EQ(p.snapshot.left_y, 0.5f);
    EXPECT_EQ(p.snapshot.lt, std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(p.snapshot.rt));
    EXPECT_EQ(p.snapshot.right_x, 1e-3f);
    // `-0` compares equal to 0, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(p.snapshot.right_y));
    EXPECT_FALSE(p == p);  // a NaN axis never equals itself

    // Tick 1000 is long past the last line at tick 9, whose entry goes on holding. Its buttons
    // `0x0xFf` show that a repeated prefix is accepted and that the digits may be of either case.
    const gamepad::PadSample hex = **s.pad_at(1000);
    EXPECT_EQ(hex.buttons, 0xFFu);
    EXPECT_EQ(hex.kind, 0x00000201u);  // power 2, brake none
}

TEST(InputScript, EntriesOfOneTickKeepTheirLineOrder) {
    // The lines are out of tick order on purpose. At tick 10 the second of the two entries wins,
    // and it lasts through 19 until the entry of tick 20, although that one was written first. A
    // later pad line replaces the whole entry: after `pad 4 x` the `b` of the line before is gone.
    const InputScript s = parsed("20 1 2\n10 3 4\n10 5 6\npad 9 a\npad 4 b\npad 4 x\n");
    EXPECT_FALSE(s.notches_at(9));
    EXPECT_EQ(s.notches_at(10), (NotchPair{10, 5, 6}));
    EXPECT_EQ(s.notches_at(19), (NotchPair{10, 5, 6}));
    EXPECT_EQ(s.notches_at(20), (NotchPair{20, 1, 2}));
    EXPECT_TRUE((*s.pad_at(4))->snapshot.x);
    EXPECT_FALSE((*s.pad_at(4))->snapshot.b);
    EXPECT_TRUE((*s.pad_at(9))->snapshot.a);
}

TEST(InputScript, HintLines) {
    struct Case {
        std::string text;
        std::optional<DeviceHint> hint;
    };
    // Several hints may stand in one script and the last one counts. Case is ignored.
    const Case cases[] = {
        {"hint pad", DeviceHint::Pad},
        {"hint KeyBoard", DeviceHint::Keyboard},
        {"hint keys\nhint Controller", DeviceHint::Pad},
        {"hint gamepad\nhint keyboard", DeviceHint::Keyboard},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.text).hint, c.hint) << c.text;
}

// Outermost first; line 2 after a good first line.
TEST(InputScript, ErrorsNameTheLine) {
    const std::string shape =
        "line 2: expected `tick notch brake`, `key tick name`, `dkey tick name`, `pad tick …` or `hint device`";
    struct Case {
        std::string line;
        std::vector<std::string> chain;
    };
    // A line that fits no keyword form but has three words is read as `tick notch brake`, which is
    // why `Key 5 esc` and `hint pad now` fail on their first word as a number. A tick range is cut
    // at `-`, so `-5` has an empty start. The numeric cases sit just past their limits:
    // 18446744073709551616 is 2^64, 256 is one above a byte, and 2147483648 and -2147483649 are
    // one outside the signed 32-bit range.
    const Case cases[] = {
        {"key 5- esc", {"line 2", "cannot parse integer from empty string"}},
        {"key -5 esc", {"line 2", "cannot parse integer from empty string"}},
        {"key 0x5 esc", {"line 2", "invalid digit found in string"}},
        {"key 5 Esc", {"line 2: unknown key Esc"}},
        {"key x esc", {"line 2", "invalid digit found in string"}},
        {"key x nokey", {"line 2: unknown key nokey"}},  // the name is looked up first
        {"dkey 18446744073709551616 a", {"line 2", "number too large to fit in target type"}},
        {"Key 5 esc", {"line 2", "invalid digit found in string"}},
        {"10 256 0", {"line 2", "number too large to fit in target type"}},
        {"10 0 -1", {"line 2", "invalid digit found in string"}},
        {"10", {shape}},
        {"10 1", {shape}},
        {"10 1 2 3", {shape}},
        {"key 1 a b", {shape}},
        {"hint", {shape}},
        {"hint pad now", {"line 2", "invalid digit found in string"}},
        {"hint joypad", {"line 2: hint joypad"}},
        {"pad", {shape}},
        {"pad x", {"line 2", "invalid digit found in string"}},
        {"pad x off", {"line 2", "invalid digit found in string"}},
        {"pad x bogus", {"line 2", "unknown button bogus"}},  // the items are read before the tick
        {"pad 3 off a", {"line 2", "unknown button off"}},
        {"pad 3 A", {"line 2", "unknown button A"}},
        {"pad 3 joy=1,2", {"line 2", "joy=1,2", "expected x,y,buttons"}},
        {"pad 3 joy=", {"line 2", "joy=", "expected x,y,buttons"}},
        {"pad 3 joy=1,2,3,4", {"line 2", "joy=1,2,3,4", "expected x,y,buttons[,power,brake]"}},
        {"pad 3 joy=1,2,3,4,5,6", {"line 2", "joy=1,2,3,4,5,6", "expected x,y,buttons[,power,brake]"}},
        {"pad 3 joy=1,2,0x", {"line 2", "joy=1,2,0x", "cannot parse integer from empty string"}},
        {"pad 3 joy=1,2,g", {"line 2", "joy=1,2,g", "invalid digit found in string"}},
        {"pad 3 joy=0x1,2,3", {"line 2", "joy=0x1,2,3", "invalid digit found in string"}},
        {"pad 3 joy=2147483648,0,0", {"line 2", "joy=2147483648,0,0", "number too large to fit in target type"}},
        {"pad 3 joy=-2147483649,0,0", {"line 2", "joy=-2147483649,0,0", "number too small to fit in target type"}},
        {"pad 3 joy=1,2,3,256,-", {"line 2", "joy=1,2,3,256,-", "number too large to fit in target type"}},
        {"pad 3 joy=1,2,3,-,+", {"line 2", "joy=1,2,3,-,+", "invalid digit found in string"}},
        {"pad 3 lx=0x1", {"line 2", "lx=0x1", "invalid float literal"}},
        {"pad 3 lx=", {"line 2", "lx=", "cannot parse float from empty string"}},
        {"pad 3 zz=x", {"line 2", "zz=x", "invalid float literal"}},  // the number is read first
        {"pad 3 zz=1", {"line 2", "unknown axis zz"}},
        {"pad 3 =1", {"line 2", "unknown axis "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The good line after the bad one shows that one bad line fails the whole text and that no
        // partial script comes back.
        const auto s = parse_input_script("key 1 esc\n" + c.line + "\nkey 2 esc\n");
        ASSERT_FALSE(s);
        EXPECT_EQ(chain(s.error()), c.chain);
    }
}

TEST(InputScript, DeviceWords) {
    struct Case {
        std::string word;
        std::optional<DeviceHint> device;
    };
    // Blanks around the word are trimmed, U+3000 included, and case is ignored. Two words are no
    // device even when both would be good alone.
    const Case cases[] = {
        {"pad", DeviceHint::Pad},           {" GamePad\t", DeviceHint::Pad},   {"controller", DeviceHint::Pad},
        {"keys", DeviceHint::Keyboard},     {"\u3000Keyboard", DeviceHint::Keyboard},
        {"", std::nullopt},                 {"joypad", std::nullopt},          {"pad pad", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_device_word(c.word), c.device) << c.word;
}

// The section of docs/marks.md that the usage points at: its example reads, and it names every
// key the reader knows.
TEST(InputScript, TheDocumentedExampleReadsAndTheKeyNamesAreListed) {
    // Opened in binary so that line ends arrive unchanged. If the file cannot be opened the text
    // is empty, the heading is not found and the assertion below stops the test.
    std::ifstream f(std::filesystem::path(VANTREL_SOURCE_DIR) / "docs/marks.md", std::ios::binary);
    const std::string doc((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t at = doc.find("\n## Input scripts\n");
    ASSERT_NE(at, std::string::npos);
    // Runs from the heading to the end of the document, so lines indented by four spaces in a
    // later section would join the example too.
    const std::string section = doc.substr(at);
    std::string example;
    // Collects the lines that begin with four spaces, with those four removed. A last line without
    // a line end is not looked at.
    for (std::size_t start = 0, nl; (nl = section.find('\n', start)) != std::string::npos; start = nl + 1)
        if (section.compare(start, 4, "    ") == 0) example += section.substr(start + 4, nl - start - 4) + "\n";
    const InputScript s = parsed(example);
    EXPECT_EQ(s.hint, DeviceHint::Pad);
    // These ticks and values repeat the documented example, so editing it there means editing them
    // here.
    EXPECT_EQ(s.notches_at(0), (NotchPair{0, 0, 8}));
    EXPECT_TRUE(down(s, "down", 30));
    EXPECT_FALSE(down(s, "down", 61));
    EXPECT_EQ(s.pad_at(0), PadEntry(neutral_pad()));
    EXPECT_TRUE((*s.pad_at(100))->snapshot.a);
    EXPECT_FALSE(*s.pad_at(120));
    // Searched with its backquotes, or a short name such as `a` or `1` would be found in ordinary
    // text.
    for (const KeyName& k : key_names())
        EXPECT_NE(section.find("`" + std::string(k.name) + "`"), std::string::npos) << k.name;
}

}  // namespace
}  // namespace vantrel::script
