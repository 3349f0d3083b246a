/*
 * Checks that key and pad samples fed to an InputRecorder come out as script text that
 * parse_input_script turns back into the same state. Samples go in by rising tick, then
 * write_script(from, to, hint) renders a span with its ticks counted from `from`. Keys are written
 * for the ticks after `from` up to and including `to`, while the pad entry already in force at
 * `from` appears at 0. An empty PadEntry stands for no pad, and note_no_pad sets the pad state
 * that holds before the first sample. Fixed texts pin the format; the last test compares random
 * streams with what is read back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vantrel/input/script/input_recorder.hpp"

namespace vantrel::script {
namespace {

using gamepad::PadSample;

// A table with just these keys down. The state is absolute, so a key missing from the next table
// counts as released.
KeyTable keys_with(std::initializer_list<std::uint8_t> codes) {
    KeyTable t{};
    for (auto c : codes) t[c] = 1;
    return t;
}

constexpr std::uint8_t kEsc = 0x01, kA = 0x1E, kDown = 0xD0, kF12 = 0x58;

// Takes a plain function pointer, so the lambdas passed in cannot capture. Starting from
// neutral_pad() means a case names only the fields it changes.
PadSample pad_with(void (*change)(PadSample&)) {
    PadSample p = neutral_pad();
    change(p);
    return p;
}

TEST(InputRecorder, KeyRanges) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::uint64_t, KeyTable>> samples;
        std::uint64_t from, to;
        std::string text;
    };
    // The end of a range is the last tick with the key down: released at 20 means down until 19,
    // which is 9 counted from 10. A key already down at `from` starts at 1, so 8 to 12 seen from
    // 10 leaves just tick 11, written as "key 1". One still down is cut at `to`.
    const Case cases[] = {
        {"nothing", {}, 0, 100, ""},
        {"pressed at 15, released at 20", {{15, keys_with({kEsc})}, {20, {}}}, 10, 30, "key 5-9 esc\n"},
        {"pressed at 15, released at 16", {{15, keys_with({kEsc})}, {16, {}}}, 10, 30, "key 5 esc\n"},
        {"pressed before from", {{8, keys_with({kEsc})}, {12, {}}}, 10, 30, "key 1 esc\n"},
        {"released by from + 1", {{8, keys_with({kEsc})}, {11, {}}}, 10, 30, ""},
        {"still down at to", {{15, keys_with({kA})}}, 10, 30, "key 5-20 a\n"},
        {"down after to", {{31, keys_with({kA})}}, 10, 30, ""},
        {"down at to", {{30, keys_with({kA})}}, 10, 30, "key 20 a\n"},
        {"ordered by start, end, code",
         {{1, keys_with({kDown, kEsc})}, {3, keys_with({kEsc})}, {4, keys_with({kA})}},
         0, 5, "key 1-2 down\nkey 1-3 esc\nkey 4-5 a\n"},
        // The reader knows no name for F12: the line keeps its place with "?", which it refuses.
        {"a key without a name", {{2, keys_with({kF12})}, {5, {}}}, 0, 9, "key 2-4 ?\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputRecorder r;
        // Samples come only at the changes here; the ticks between them keep the last state given.
        for (const auto& [tick, keys] : c.samples) r.sample(tick, keys, std::nullopt);
        const std::string text = r.write_script(c.from, c.to, std::nullopt);
        EXPECT_EQ(text, c.text);
        const auto read = parse_input_script(text);
        if (text.find('?') == std::string::npos) EXPECT_TRUE(read);
        else ASSERT_FALSE(read) << text;
        // A failed read must be the one caused by the unnamed key; another parse error would fail
        // here.
        if (!read) { EXPECT_NE(read.error().long_form().find("unknown key ?"), std::string::npos) << read.error().long_form(); }
    }
}

// An entry is recorded when it differs from the one before. NaN is unequal even to itself, so the
// two NaN samples give two lines, while three equal samples and two without a pad give one each.
TEST(InputRecorder, PadChangesAreRecordedOnce) {
    InputRecorder r;
    const PadSample moved = pad_with([](PadSample& p) { p.snapshot.left_x = 0.5f; });
    const PadSample nan = pad_with([](PadSample& p) { p.snapshot.lt = std::numeric_limits<float>::quiet_NaN(); });
    const KeyTable none{};
    r.sample(1, none, neutral_pad());
    r.sample(2, none, moved);
    r.sample(3, none, moved);
    r.sample(4, none, moved);
    r.sample(5, none, nan);
    r.sample(6, none, nan);
    r.sample(7, none, std::nullopt);
    r.sample(8, none, std::nullopt);
    EXPECT_EQ(r.write_script(0, 10, std::nullopt),
              "pad 1 lx=0\npad 2 lx=0.5\npad 5 lt=NaN\npad 6 lt=NaN\npad 7 off\n");
    // The entry in force at `from` is written at 0.
    EXPECT_EQ(r.write_script(3, 10, DeviceHint::Pad), "hint pad\npad 0 lx=0.5\npad 2 lt=NaN\npad 3 lt=NaN\npad 4 off\n");
    EXPECT_EQ(r.write_script(9, 10, DeviceHint::Keyboard), "hint keyboard\n");  // only "off": no pad line
}

TEST(InputRecorder, AllOffSpansWriteNoPadLine) {
    InputRecorder off;
    off.sample(1, KeyTable{}, std::nullopt);  // no pad from the start: nothing recorded
    EXPECT_EQ(off.write_script(0, 5, std::nullopt), "");

    InputRecorder r;
    r.sample(1, KeyTable{}, neutral_pad());
    r.sample(2, KeyTable{}, std::nullopt);
    r.sample(4, KeyTable{}, neutral_pad());
    r.sample(5, KeyTable{}, std::nullopt);
    EXPECT_EQ(r.write_script(2, 3, std::nullopt), "");
    // Here the leading "off" has to be written, because a pad follows in the span: tick 4 becomes
    // 2, and ticks 0 and 1 must read as no pad.
    EXPECT_EQ(r.write_script(2, 4, std::nullopt), "pad 0 off\npad 2 lx=0\n");
    EXPECT_EQ(r.write_script(0, 9, std::nullopt), "pad 1 lx=0\npad 2 off\npad 4 lx=0\npad 5 off\n");
}

// At tick 3 and again at tick 5 a key and the pad change together. Tick 4 repeats the pad of tick
// 3, so it only ends the key.
TEST(InputRecorder, PadLineComesFirstAtEqualTicks) {
    InputRecorder r;
    r.sample(3, keys_with({kA}), pad_with([](PadSample& p) { p.snapshot.a = true; }));
    r.sample(4, KeyTable{}, pad_with([](PadSample& p) { p.snapshot.a = true; }));
    r.sample(5, keys_with({kEsc}), neutral_pad());
    EXPECT_EQ(r.write_script(0, 5, std::nullopt), "pad 3 a\nkey 3 a\npad 5 lx=0\nkey 5 esc\n");
}

// sample() returns true on the tick View goes from up to down. Holding it, even while A changes,
// asks for nothing more; having no pad counts as up, so View down on the pad's return asks again.
TEST(InputRecorder, ViewGoingDownAsksForAMark) {
    const PadSample view = pad_with([](PadSample& p) { p.snapshot.view = 1; });
    const PadSample view_and_a = pad_with([](PadSample& p) { p.snapshot.view = 1, p.snapshot.a = true; });
    InputRecorder r;
    const KeyTable k{};
    const std::vector<std::pair<PadEntry, bool>> steps = {
        {view, true},  {view, false}, {view_and_a, false}, {neutral_pad(), false}, {view, true},
        {std::nullopt, false}, {view, true}, {view, false}};
    std::uint64_t tick = 0;
    for (const auto& [pad, asked] : steps) EXPECT_EQ(r.sample(++tick, k, pad), asked) << "tick " << tick;
}

// Passing true notes a neutral pad, in force from tick 0, which is why the equal sample at tick 1
// adds no line. Passing false leaves the starting state at no pad.
TEST(InputRecorder, NoteNoPad) {
    InputRecorder with;
    with.note_no_pad(true);
    with.sample(1, KeyTable{}, neutral_pad());  // equal to the noted pad
    EXPECT_EQ(with.write_script(0, 5, std::nullopt), "pad 0 lx=0\n");
    InputRecorder without;
    without.note_no_pad(false);
    EXPECT_EQ(without.write_script(0, 5, std::nullopt), "");
}

TEST(InputRecorder, PadText) {
    struct Case {
        void (*change)(PadSample&);
        std::string text;
    };
    // Only fields that differ from the neutral pad are written, in a fixed order whatever the
    // order of assignment; with no difference, "lx=0" stands in so that the line still has a
    // field. The last two parts of joy are the power and brake positions held in `kind`, with "-"
    // for one not found: 0x04010000 has no power and brake 4, hence "-,4".
    const Case cases[] = {
        {[](PadSample&) {}, "lx=0"},
        {[](PadSample& p) { p.snapshot.right_y = -0.0f; }, "ry=-0"},
        {[](PadSample& p) {
             // 1e-7f has to come out as plain decimals, without an exponent.
             p.snapshot.rt = 1, p.snapshot.lt = 0.1f, p.snapshot.right_y = -1, p.snapshot.right_x = 1e-7f;
             p.snapshot.left_y = std::numeric_limits<float>::infinity();
             p.snapshot.left_x = -std::numeric_limits<float>::infinity();
         },
         "lx=-inf ly=inf rx=0.0000001 ry=-1 lt=0.1 rt=1"},
        {[](PadSample& p) {
             auto& s = p.snapshot;
             s.d_right = s.d_left = s.d_down = s.d_up = s.menu = s.rb = s.lb = s.y = s.x = s.b = s.a = true;
             s.view = 1;
         },
         "a b x y lb rb view menu up down left right"},
        {[](PadSample& p) { p.x = -5, p.y = 7, p.buttons = 0x1f; }, "joy=-5,7,0x1f"},
        {[](PadSample& p) { p.buttons = 0xABCDEF01; }, "joy=0,0,0xabcdef01"},
        {[](PadSample& p) { p.kind = 0; }, "joy=0,0,0x0,-,-"},
        {[](PadSample& p) { p.kind = 0x04010000; }, "joy=0,0,0x0,-,4"},
        {[](PadSample& p) { p.kind = 0x00000301, p.x = 1; }, "joy=1,0,0x0,3,-"},
        {[](PadSample& p) { p.snapshot.lt = 0.5f, p.snapshot.b = true, p.y = -1; }, "lt=0.5 b joy=0,-1,0x0"},
    };
    for (const Case& c : cases) {
        const PadSample p = pad_with(c.change);
        EXPECT_EQ(pad_text(p), c.text);
        // Read back, the same sample (NaN aside, which no case holds).
        const auto s = parse_input_script("pad 0 " + pad_text(p));
        // Must stop here on failure, since the next line dereferences the result.
        ASSERT_TRUE(s) << c.text << ": " << s.error().long_form();
        EXPECT_EQ(s->pad_at(0), PadEntry(p)) << c.text;
    }
}

// Random key and pad streams, written and read back: at every tick after `from` the script gives
// the recorded state of every named key and the recorded pad, and the hint.
TEST(InputRecorder, WrittenScriptsReadBackAsRecorded) {
    // The fixed seed gives the same streams on every run, so a failing round can be repeated.
    std::mt19937_64 rng(0x5eed);
    // Named keys only: a key without a name is written as "?", which the reader refuses
    // (KeyRanges holds that case).
    const std::uint8_t codes[] = {kEsc, kA, kDown, 0x39, 0x9C, 0xC8};
    const float axis_values[] = {0, -0.0f, 0.5f, -1, 1e-7f, 0.1f, std::numeric_limits<float>::infinity()};
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        InputRecorder r;
        const bool pad_at_start = rng() % 2 == 0;
        r.note_no_pad(pad_at_start);
        std::vector<KeyTable> key_states;
        std::vector<PadEntry> pad_states;
        KeyTable keys{};
        PadEntry pad = pad_at_start ? PadEntry(neutral_pad()) : PadEntry();
        const std::uint64_t ticks = 1 + rng() % 60;
        for (std::uint64_t t = 0; t < ticks; ++t) {
            // Toggles one key on about a third of the ticks, so presses of varied length overlap.
            if (rng() % 3 == 0) keys[codes[rng() % std::size(codes)]] ^= 1;
            // Draws 3 to 5 leave the pad as it was, which gives runs of equal samples.
            switch (rng() % 6) {
                case 0: pad.reset(); break;
                case 1: pad = neutral_pad(); break;
                case 2: {
                    // Changes build on the pad in force, so fields not drawn this time keep their
                    // earlier values; with no pad they start from neutral.
                    PadSample p = pad.value_or(neutral_pad());
                    p.snapshot.left_x = axis_values[rng() % std::size(axis_values)];
                    p.snapshot.rt = axis_values[rng() % std::size(axis_values)];
                    p.snapshot.a = rng() % 2 == 0;
                    p.snapshot.view = static_cast<std::uint8_t>(rng() % 2);
                    p.x = static_cast<std::int32_t>(rng() % 3) - 1;
                    if (rng() % 2) {
                        // Levers: power found at a position, or not found; brake found at 0.
                        const bool power = rng() % 2 == 0;
                        p.kind = (power ? 1u | static_cast<std::uint32_t>(rng() % 3) << 8 : 0u) | 1u << 16;
                    }
                    pad = p;
                    break;
                }
                default: break;
            }
            r.sample(t, keys, pad);
            // The loop starts at tick 0 and pushes once a tick, so index t in both vectors is the
            // state at tick t.
            key_states.push_back(keys);
            pad_states.push_back(pad);
        }
        // Keeps from <= to < ticks, so the lookups below stay inside the vectors: with 10 ticks
        // and from 4, `to` falls in 4 to 9. When the two are equal the comparison loop does not
        // run.
        const std::uint64_t from = rng() % ticks, to = from + rng() % (ticks - from);
        const std::optional<DeviceHint> hint =
            std::array<std::optional<DeviceHint>, 3>{std::nullopt, DeviceHint::Pad, DeviceHint::Keyboard}[rng() % 3];
        const std::string text = r.write_script(from, to, hint);
        const auto script = parse_input_script(text);
        ASSERT_TRUE(script) << text << script.error().long_form();
        EXPECT_EQ(script->hint, hint);
        // Starts one past `from`, because a key range is never written earlier than tick 1 of the
        // script.
        for (std::uint64_t t = from + 1; t <= to; ++t) {
            const KeyTable read = script->keys_down_at(t - from);
            // Goes through the reader's whole name list, not just the six keys used, so a wrong
            // extra key is caught too.
            for (const KeyName& k : key_names())
                ASSERT_EQ(read[k.code] != 0, key_states[t][k.code] != 0) << text << "tick " << t << " key " << k.name;
            // No entry leaves the live pad in force, which stands for the recorder's "no pad"
            // before its first change and in a span of only "off".
            const PadEntry read_pad = script->pad_at(t - from).value_or(std::nullopt);
            ASSERT_EQ(read_pad.has_value(), pad_states[t].has_value()) << text << "tick " << t;
            // Comparing bytes tells -0 from 0, which a float comparison would not.
            if (read_pad) { EXPECT_EQ(read_pad->to_bytes(), pad_states[t]->to_bytes()) << text << "tick " << t; }
        }
    }
}

}  // namespace
}  // namespace vantrel::script
