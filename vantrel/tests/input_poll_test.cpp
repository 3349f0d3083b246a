// Polling into Controls: keyboard modes and non-hybrid joystick modes, tick by tick.

#include <gtest/gtest.h>

#include <set>

#include "input_fixture.hpp"
#include "vantrel/input/calibrator.hpp"
#include "vantrel/input/input.hpp"

namespace vantrel::input {
namespace {

using platform::PadAxis;
using platform::PadButton;

// DirectInput codes of the built-in keys.
constexpr std::uint8_t kUpKey = 0xC8, kDownKey = 0xD0, kLeftKey = 0xCB, kRightKey = 0xCD, kReturn = 0x1C,
                       kEscape = 0x01, kSpace = 0x39, kR = 0x13, kLeftShift = 0x2A, kRightShift = 0x36;

// Integer stick position as the cases give it: set_stick divides by 1000, so 426 becomes 0.426 on
// the pad axis. A default Stick is centred with no button down, which the tables call rest.
struct Stick {
    std::int32_t x = 0, y = 0;  // -1000..1000, y negative upwards
    bool a = false, b = false, menu = false;
};

// One row of a case: the same keys and stick are polled `repeat` times, and the expectations are
// compared once, after the last poll. An empty notches or held is not compared, so a row can just
// advance the state, such as a release before a new press.
struct Tick {
    std::vector<std::uint8_t> keys;
    std::optional<Stick> pad;  // nothing: the pad is unplugged for the tick
    int repeat = 1;
    std::optional<std::pair<int, int>> notches = std::nullopt;  // power, brake after the last repeat
    std::optional<std::uint32_t> held = std::nullopt;  // the held word of the last repeat
};

// What run() sets before the first tick. The default start is P0 with B9, so a case that expects
// B0 in its first row also shows that the pad moved the brake. Designated initialisers in the
// tables have to follow the order of these fields.
struct Setup {
    bool pass_through = false;
    bool shift_gate = false;
    std::pair<int, int> start{0, 9};
};

// Rows of a case share one Input and so build on one another: notches, held keys and debounce
// counts carry from row to row. Inserting or reordering rows changes what the later ones should
// expect.
struct PollCase {
    const char* what;
    int mode;
    Setup setup;
    std::vector<Tick> ticks;
};

namespace b = button;

// The y sign flips here: a Stick counts negative as up while the pad axis is set positive for up,
// so Stick{0, -1000} puts +1.0 on LeftY. The x value keeps its sign. A call overwrites both axes
// and the three buttons, so nothing lingers in them from the row before.
void set_stick(platform::ScriptedPads::Pad& p, const Stick& s) {
    p.reading.axes[static_cast<std::size_t>(PadAxis::LeftX)] = static_cast<float>(s.x) / 1000.0f;
    p.reading.axes[static_cast<std::size_t>(PadAxis::LeftY)] = static_cast<float>(-s.y) / 1000.0f;
    p.reading.buttons[static_cast<std::size_t>(PadButton::South)] = s.a ? 1.0f : 0.0f;
    p.reading.buttons[static_cast<std::size_t>(PadButton::East)] = s.b ? 1.0f : 0.0f;
    p.reading.buttons[static_cast<std::size_t>(PadButton::Start)] = s.menu ? 1.0f : 0.0f;
}

// Plays a case against a new Input with one scripted pad connected. A failed ASSERT returns from
// this function only, so the caller's loop still goes on to the next case.
void run(const PollCase& c) {
    SCOPED_TRACE(c.what);
    const test::Image image = test::dreamcast_image();
    // Filled in by the opener when it is called. The backend itself is handed over by unique_ptr,
    // so this pointer must not be deleted here. Rows of the keyboard modes carry no Stick and so
    // never dereference it.
    platform::ScriptedPads* pads = nullptr;
    InputOptions options;
    options.keyboard_with_controller = c.setup.pass_through;
    testing::internal::CaptureStdout();
    auto in = Input::make(image.pe, c.mode, options, test::scripted_opener(pads, {test::standard_pad(1)}));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(in);
    // Modes 4 and up have a primary pad and keep their notches in in->pad; the lower modes keep
    // theirs in in->keys. The start notches must go to the one that applies, before the first
    // poll.
    ASSERT_EQ(in->primary.has_value(), c.mode >= 4);
    (in->primary ? in->pad.power : in->keys.power) = static_cast<std::uint8_t>(c.setup.start.first);
    (in->primary ? in->pad.brake : in->keys.brake) = static_cast<std::uint8_t>(c.setup.start.second);
    bool plugged = true;
    int tick = 0;
    for (const Tick& t : c.ticks) {
        // Plugging, unplugging and stick moves happen before the row's first poll, so they count
        // from that tick on. After an unplugged row the pad comes back under the same id, at rest,
        // and only then is its stick set.
        if (t.pad) {
            if (!plugged) {
                pads->connect(test::standard_pad(1));
                plugged = true;
            }
            set_stick(pads->pad(1), *t.pad);
        } else if (plugged && c.mode >= 4) {
            // The mode test matters because rows of the keyboard modes leave `pad` empty too,
            // where it does not mean an unplugged pad. `plugged` makes a run of empty rows
            // disconnect just once.
            pads->disconnect(1);
            plugged = false;
        }
        // Built afresh for the row, so a key the row leaves out is released, and one named in two
        // rows running counts as held throughout: kRightKey once and then 29 times is a single
        // press of 30 ticks.
        KeyTable keys{};
        for (std::uint8_t k : t.keys) keys[k] = 1;
        for (int r = 0; r < t.repeat; ++r) {
            ++tick;
            const Controls got = in->poll_controls(keys, c.setup.shift_gate);
            // Earlier repeats are polled for their effect on the state; only the last one is
            // compared.
            if (r + 1 < t.repeat) continue;
            if (t.notches) {
                EXPECT_EQ((std::pair<int, int>{in->power(), in->brake()}), *t.notches) << "tick " << tick;
            }
            if (t.held) {
                EXPECT_EQ(got.held, *t.held) << "tick " << tick;
            }
        }
    }
}

// Pairs read power, then brake. In mode 2 the power lasts only while a number key is down (P3
// falls to P0 once 0x04 is up), whereas the brake stays where the last keypad key put it. In mode
// 6 the starting B9 is left at once, but coming back takes six ticks: the row of 5 still shows B0
// and the next tick B9.
TEST(Poll, MovesTheNotchesAsEachModeSays) {
    const Stick rest{};
    // Held keys repeat on ticks 1, 9, 12 and so on, which sets the counts in the rows. In the mode
    // 3 case from B3, tick 1 gives B2, ticks 2 to 8 change nothing, tick 9 gives B1 and tick 12
    // gives B0; P1 then takes a release and a new press. In the first case the pulses at 1, 9, 12,
    // 15, 18, 21, 24 and 27 reach B8, and the one at 30 does not go on to B9.
    const PollCase cases[] = {
        {"mode 0: a held brake key climbs to B8; one more press is the EB",
         0, {.start = {0, 0}},
         {{{kRightKey}, {}, 1, std::pair{0, 1}},
          {{kRightKey}, {}, 29, std::pair{0, 8}},
          {{}, {}, 1, std::pair{0, 8}},
          {{kRightKey}, {}, 1, std::pair{0, 9}},
          {{kRightKey}, {}, 30, std::pair{0, 9}}}},
        {"mode 0: P5 is the ceiling, P0 and B0 the floors",
         0, {.start = {5, 0}},
         {{{kDownKey}, {}, 1, std::pair{5, 0}},
          {{}, {}, 1},
          {{kUpKey}, {}, 20},
          {{kUpKey, kLeftKey}, {}, 20, std::pair{0, 0}}}},
        {"mode 1 steps on its own keys (Z power up, A power down)",
         1, {.start = {0, 0}},
         {{{0x2C}, {}, 1, std::pair{1, 0}}, {{}, {}, 1}, {{0x1E}, {}, 1, std::pair{0, 0}}, {{kDownKey}, {}, 1, std::pair{0, 0}}}},
        {"mode 3: a held power-up key stops at neutral; a new press gives P1",
         3, {.start = {0, 3}},
         {{{kDownKey}, {}, 1, std::pair{0, 2}},
          {{kDownKey}, {}, 7, std::pair{0, 2}},
          {{kDownKey}, {}, 1, std::pair{0, 1}},
          {{kDownKey}, {}, 20, std::pair{0, 0}},
          {{}, {}, 1},
          {{kDownKey}, {}, 1, std::pair{1, 0}}}},
        {"mode 3: the power-down key gives B1 and climbs to B8, never the EB",
         3, {.start = {0, 0}},
         {{{kUpKey}, {}, 1, std::pair{0, 1}}, {{kUpKey}, {}, 60, std::nullopt}, {{kUpKey}, {}, 1, std::pair{0, 8}}}},
        {"mode 3: from P2 the power-down key steps down to P0 and stops",
         3, {.start = {2, 0}},
         {{{kUpKey}, {}, 1, std::pair{1, 0}}, {{kUpKey}, {}, 30, std::pair{0, 0}}}},
        {"mode 2: number keys hold the power, keypad keys set the brake",
         2, {.start = {0, 9}},
         {{{0x04}, {}, 3, std::pair{3, 9}},
          {{0x04, 0x49}, {}, 1, std::pair{3, 10}},
          {{0x04}, {}, 1, std::pair{3, 10}},
          {{0x04, 0x48}, {}, 1, std::pair{3, 8}},
          {{0x50, 0x4C}, {}, 1, std::pair{0, 5}},
          {{0x03, 0x05}, {}, 1, std::pair{2, 5}}}},
        {"mode 5: y -50 is B0, -51 B1, 100 P0, 101 P1",
         5, {},
         {{{}, Stick{0, -50}, 1, std::pair{0, 0}},
          {{}, Stick{0, -51}, 1, std::pair{0, 1}},
          {{}, Stick{0, -951}, 1, std::pair{0, 10}},
          {{}, Stick{0, -950}, 1, std::pair{0, 9}},
          {{}, Stick{0, 100}, 1, std::pair{0, 0}},
          {{}, Stick{0, 101}, 1, std::pair{1, 0}},
          {{}, Stick{0, 901}, 1, std::pair{5, 0}}}},
        {"mode 6: nearest mascon point; the EB only from the sixth tick nearest B9",
         6, {},
         {{{}, Stick{0, 0}, 1, std::pair{0, 0}},
          {{}, Stick{0, -300}, 1, std::pair{2, 0}},
          {{}, Stick{0, -206}, 1, std::pair{1, 0}},
          {{}, Stick{426, -300}, 5, std::pair{2, 0}},
          {{}, Stick{426, -300}, 1, std::pair{2, 9}},
          {{}, Stick{426, -300}, 3, std::pair{2, 9}},
          {{}, Stick{392, -300}, 1, std::pair{2, 8}},
          {{}, Stick{480, 960}, 1, std::pair{2, 8}},
          {{}, Stick{476, -1000}, 1, std::pair{5, 8}}}},
        {"mode 4: the stick steps like the keys of mode 0, the arrow keys do nothing",
         4, {.start = {0, 0}},
         {{{}, Stick{0, 1000}, 1, std::pair{1, 0}},
          {{}, rest, 1},
          {{kDownKey, kRightKey}, rest, 3, std::pair{1, 0}},
          {{}, Stick{1000, 0}, 1, std::pair{1, 1}},
          {{}, Stick{0, -1000}, 1, std::pair{0, 1}}}},
        {"Shift with the gate set keeps the pad unread",
         4, {.shift_gate = true, .start = {0, 0}},
         {{{kLeftShift}, Stick{0, 1000}, 1, std::pair{0, 0}},
          {{kRightShift}, Stick{0, 1000}, 1, std::pair{0, 0}},
          {{}, Stick{0, 1000}, 1, std::pair{1, 0}}}},
        {"Shift without the gate is an ordinary key",
         4, {.start = {0, 0}},
         {{{kLeftShift}, Stick{0, 1000}, 1, std::pair{1, 0}}}},
        {"an unplugged pad keeps the notches",
         6, {},
         {{{}, Stick{0, -1000}, 1, std::pair{5, 0}},
          {{}, std::nullopt, 3, std::pair{5, 0}, 0u},
          {{kReturn}, std::nullopt, 1, std::pair{5, 0}, b::kConfirm},
          {{}, Stick{0, -1000}, 1, std::pair{5, 0}}}},
    };
    for (const PollCase& c : cases) run(c);
}

// The notch column is {} in these rows, so only the held word is compared. It mixes steady bits
// with one-tick bits: kRight stays while the key is down but kRightPulse drops on the second tick,
// and kAutoRun goes out after one tick although the key is still held.
TEST(Poll, ButtonWordsOfKeysAndPads) {
    const Stick rest{};
    // The same key can give different words: Return is confirm and ATS in mode 0, confirm alone in
    // mode 6, and both again in mode 6 with pass-through. In the last pass-through row the pad is
    // unplugged and Space still gives the horn.
    const PollCase cases[] = {
        {"mode 0 keys", 0, {},
         {{{kReturn}, {}, 1, {}, b::kConfirm | b::kAts},
          {{kEscape}, {}, 1, {}, b::kCancel | b::kPause},
          {{kSpace}, {}, 1, {}, b::kHorn},
          {{kR}, {}, 1, {}, b::kAutoRun},
          {{kR}, {}, 1, {}, 0u},
          {{kLeftKey}, {}, 1, {}, b::kLeft | b::kLeftPulse},
          {{kRightKey}, {}, 1, {}, b::kRight | b::kRightPulse},
          {{kRightKey}, {}, 1, {}, b::kRight},
          {{kUpKey, kDownKey}, {}, 1, {}, b::kUp | b::kUpPulse | b::kDown | b::kDownPulse}}},
        {"joystick mode without pass-through", 6, {},
         {{{kReturn}, rest, 1, {}, b::kConfirm},
          {{kEscape}, rest, 1, {}, b::kCancel | b::kPause},
          {{kSpace}, rest, 1, {}, 0u},
          {{kR}, rest, 1, {}, b::kAutoRun},
          {{kR}, rest, 1, {}, 0u},
          {{kUpKey}, rest, 1, {}, 0u},
          // Mode 6's record: A (button 1) is the ATS confirm and the confirm, B (button 0)
          // the horn and cancel, Menu (button 2) the pause.
          {{}, Stick{0, 0, true}, 1, {}, b::kAts | b::kConfirm},
          {{}, Stick{0, 0, false, true, true}, 1, {}, b::kHorn | b::kCancel | b::kPause}}},
        {"joystick mode with pass-through", 6, {.pass_through = true},
         {{{kReturn}, rest, 1, {}, b::kConfirm | b::kAts},
          {{kSpace}, rest, 1, {}, b::kHorn},
          {{kSpace}, std::nullopt, 1, {}, b::kHorn}}},
        {"mode 4 record: the stick's menu directions", 4, {},
         {{{}, Stick{0, -1000}, 1, {}, b::kUp | b::kUpPulse},
          {{}, Stick{-1000, 0}, 1, {}, b::kLeft | b::kLeftPulse}}},
    };
    for (const PollCase& c : cases) run(c);
}

TEST(Poll, AHeldKeyPulsesOnTheFirstTickThenFromTheNinthEveryThird) {
    const test::Image image = test::dreamcast_image();
    auto in = Input::make(image.pe, 0, {});
    ASSERT_TRUE(in);
    KeyTable keys{};
    keys[kUpKey] = 1;
    std::vector<int> pulses;
    // The key stays down for all 20 ticks. Ticks 2 to 8 give no pulse, and after 18 the next would
    // be 21, past the end of the loop.
    for (int tick = 1; tick <= 20; ++tick)
        if (in->poll_controls(keys, false).held & b::kUpPulse) pulses.push_back(tick);
    EXPECT_EQ(pulses, (std::vector<int>{1, 9, 12, 15, 18}));
}

// Pressed means down now and up on the poll before, released the reverse. The results therefore
// depend on the order of the polls, and none can be dropped or moved.
TEST(Poll, EdgesAreAgainstThePreviousTickOfTheSameSource) {
    const test::Image image = test::dreamcast_image();
    auto in = Input::make(image.pe, 0, {});
    ASSERT_TRUE(in);
    KeyTable keys{};
    keys[kReturn] = 1;
    const Controls first = in->poll_controls(keys, false);
    const Controls second = in->poll_controls(keys, false);
    const Controls third = in->poll_controls(KeyTable{}, false);
    EXPECT_EQ(first.pressed, b::kConfirm | b::kAts);
    // The byte flags agree with the pressed word: confirm and ATS are 1, and the horn, whose key
    // is up, is 0.
    EXPECT_EQ((std::array{first.confirm_pressed, first.ats_pressed, first.horn_pressed}), (std::array<std::uint8_t, 3>{1, 1, 0}));
    EXPECT_EQ(second.pressed, 0u);
    EXPECT_EQ(third.released, b::kConfirm | b::kAts);
    keys = {};
    keys[kSpace] = 1;
    const Controls horn = in->poll_controls(keys, false);
    EXPECT_EQ((std::array{horn.horn_held, horn.horn_pressed}), (std::array<std::uint8_t, 2>{1, 1}));
    // Space goes up and Escape goes down between the same two polls, so the horn must fall on the
    // very tick that cancel and pause rise.
    keys[kSpace] = 0;
    keys[kEscape] = 1;
    const Controls esc = in->poll_controls(keys, false);
    EXPECT_EQ((std::array{esc.cancel_pressed, esc.pause_pressed, esc.horn_held}), (std::array<std::uint8_t, 3>{1, 1, 0}));
    // This poll takes no key table and counts the keys as up, so Escape, down on the poll before,
    // is reported as released.
    EXPECT_EQ(in->poll_controls_without_keys().released, b::kCancel | b::kPause);
}

// Points far apart as a calibration file may hold them: the distances and the limit
// overflow 32 bits.
TEST(PadLevers, CalibrationPointsAtTheEndsOfTheRange) {
    JoystickTables tables;
    tables.brake_margin = 50;
    tables.eb_debounce = 0;
    tables.power_valid_limit = 2147483647;
    Calibration c;
    // The smallest 32-bit value is spelled -2147483647 - 1 because the literal 2147483648 does not
    // fit a 32-bit int. The points are in no order, so the nearest one has to be found by
    // distance, not by assuming a rising scale.
    c.mascon = {-2147483647 - 1, 2147483647, 0, 1, 2, 3};
    c.brake = {2147483647, -2147483647 - 1, 5, 6, 7, 8, 9, 10, 11, 2147483600, 2147483647};
    // One PadState serves all the rows, and both notches differ from row to row, so a lever that
    // failed to move would show up.
    PadState pad = PadState::make(tables, c, JoystickKind::TwoLevers, false);
    struct Case {
        std::int32_t x, y;
        int power, brake;
    };
    // In the third row x is 20 from brake point 9 but 27 from points 0 and 10, hence B9; y is
    // 1000000000 from power point 2, while its distance to point 1 is 3147483647, too large for 32
    // bits. In the fourth, x = 12 is nearest 11, which is point 8, and y = 4 is nearest 3, which
    // is point 5.
    const Case cases[] = {
        {2147483647, 2147483647, 1, 0},       // beyond point 10 + margin in 32 bits, within in 64
        {-2147483647 - 1, -2147483647 - 1, 0, 1},
        {2147483620, -1000000000, 2, 9},      // nearest B9; debounce 0: the first tick
        {12, 4, 5, 8},
    };
    for (const Case& k : cases) {
        gamepad::PadSample s;
        s.x = k.x;
        s.y = k.y;
        pad.step(s, 0);
        EXPECT_EQ((std::pair<int, int>{pad.power, pad.brake}), (std::pair{k.power, k.brake})) << k.x << " " << k.y;
    }
}

TEST(PadLevers, ComboSamplesSetTheMatchedPositions) {
    JoystickTables tables;
    tables.eb_debounce = 2;
    PadState pad = PadState::make(tables, {}, JoystickKind::TwoLevers, false);
    // Packs a lever match into `kind`: byte 0 says whether a power position was found, byte 1
    // which one, byte 2 whether a brake position was found, byte 3 which one. combo(true, 3, true,
    // 4) is 0x04010301.
    auto combo = [](bool pf, int pi, bool bf, int bi) {
        gamepad::PadSample s;
        s.kind = (pf ? 1u : 0u) | static_cast<std::uint32_t>(pi) << 8 | (bf ? 1u : 0u) << 16 | static_cast<std::uint32_t>(bi) << 24;
        return s;
    };
    struct Case {
        gamepad::PadSample sample;
        int power, brake;
    };
    // The rows depend on their order. With a debounce of 2, the first two samples of B9 leave the
    // brake at 4 and the third sets 9. The levers treat a position out of range differently: power
    // 7 is cut to P5, while brake 12 is ignored.
    const Case cases[] = {
        {combo(true, 3, true, 4), 3, 4},
        {combo(false, 1, false, 2), 3, 4},  // nothing matched: both levers stay
        {combo(true, 7, false, 0), 5, 4},   // a power position past P5 is P5
        {combo(false, 0, true, 9), 5, 4},
        {combo(false, 0, true, 9), 5, 4},
        {combo(false, 0, true, 9), 5, 9},   // the EB after the debounce
        {combo(false, 0, true, 12), 5, 9},  // no such position: the brake stays
        {combo(false, 0, true, 0), 5, 0},
    };
    for (const Case& c : cases) {
        pad.step(c.sample, 0);
        EXPECT_EQ((std::pair<int, int>{pad.power, pad.brake}), (std::pair{c.power, c.brake}));
    }
}

TEST(PadSampleBytes, RoundTripsItsFiftyTwoBytes) {
    gamepad::PadSample s;
    s.kind = 0x09010301;
    s.x = -1000;
    s.y = 999;
    s.buttons = 0x80000005;
    // In the byte form the snapshot starts at 16: six floats fill 16 to 39, eleven flags 40 to 50,
    // and View has byte 51.
    s.snapshot = {0.5f, -0.25f, 1.0f, 0.0f, -1.0f, 0.75f, true, false, true, false, true, false, true, false, true, false, true, 1};
    const auto bytes = s.to_bytes();
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[3], 0x09);
    // Integers are little-endian: -1000 is 0xFFFFFC18, so 0x18 comes first. The 0.5f checked next
    // is 0x3F000000 and ends in 0x3F for the same reason.
    EXPECT_EQ((std::array{bytes[4], bytes[5], bytes[6], bytes[7]}), (std::array<std::uint8_t, 4>{0x18, 0xFC, 0xFF, 0xFF}));
    EXPECT_EQ((std::array{bytes[16], bytes[17], bytes[18], bytes[19]}), (std::array<std::uint8_t, 4>{0, 0, 0, 0x3F}));
    EXPECT_EQ(bytes[40], 1);  // D-up
    EXPECT_EQ(bytes[44], 1);  // A
    EXPECT_EQ(bytes[51], 1);  // View
    EXPECT_EQ(gamepad::PadSample::from_bytes(bytes), s);
    EXPECT_FALSE(gamepad::PadSample::from_bytes(std::span(bytes).first(51)));

    auto none = gamepad::PadSample::no_pad().to_bytes();
    // The last byte does double duty: 1 is View held down, 2 marks the sample as no pad. Such
    // bytes still parse, so a reader has to ask is_no_pad().
    EXPECT_EQ(none[51], 2);
    EXPECT_TRUE(gamepad::PadSample::from_bytes(none)->is_no_pad());
    EXPECT_FALSE(gamepad::PadSample::from_bytes(bytes)->is_no_pad());
}

TEST(Calibrator, SixteenEntersTakeP0ToP5ThenB0ToB9) {
    Calibrator cal;
    std::vector<CalibratorStep> steps;
    // Two ticks for a point, an idle one and one with Enter, so steps[2 * i] takes nothing and
    // steps[2 * i + 1] takes point i.
    for (int i = 0; i < 16; ++i) {
        gamepad::PadSample s;
        s.y = -100 * i;
        s.x = 7 * i;
        steps.push_back(cal.add_sample(gamepad::PadSample{}, false, false));
        steps.push_back(cal.add_sample(s, true, false));
    }
    // The index is that of the point wanted next: 0 before the first Enter, 1 right after it. At
    // steps[11], the sixth Enter, power is complete and the brake starts at 0.
    EXPECT_EQ(std::get<CollectingPower>(steps[0].result).index, 0u);
    EXPECT_FALSE(steps[0].took_sample);
    EXPECT_EQ(std::get<CollectingPower>(steps[1].result).index, 1u);
    EXPECT_TRUE(steps[1].took_sample);
    EXPECT_EQ(std::get<CollectingBrake>(steps[11].result).index, 0u);
    EXPECT_EQ(std::get<CollectingBrake>(steps[12].result).index, 0u);
    EXPECT_EQ(std::get<CollectingBrake>(steps[29].result).index, 9u);
    const auto& done = std::get<CalibrationDone>(steps[31].result).calibration;
    EXPECT_TRUE(steps[31].took_sample);
    // Power points come from y of samples 0 to 5, brake points from x of samples 6 to 15, that is
    // 7 * 6 = 42 up to 7 * 15 = 105. Ten samples fill eleven brake points, so the last value is
    // repeated as point 10.
    EXPECT_EQ(done.mascon, (std::array<std::int32_t, 6>{0, -100, -200, -300, -400, -500}));
    EXPECT_EQ(done.brake, (std::array<std::int32_t, 11>{42, 49, 56, 63, 70, 77, 84, 91, 98, 105, 105}));
}

TEST(Calibrator, ACancelBeforeTheFirstEnterCancels) {
    Calibrator cal;
    const auto step = cal.add_sample(gamepad::PadSample{}, false, true);
    EXPECT_TRUE(std::holds_alternative<CalibrationCancelled>(step.result));
    EXPECT_FALSE(step.took_sample);
    // Enter wins over a cancel in the same tick.
    const auto both = Calibrator().add_sample(gamepad::PadSample{}, true, true);
    // Index 1 shows that the first point was taken in spite of the cancel.
    EXPECT_EQ(std::get<CollectingPower>(both.result).index, 1u);
}

// Point 10 is a copy of point 9, so the two are equally near for any x, and the lower index has to
// win the tie.
TEST(Calibrator, ACalibrationTakenNeverReachesNotchTen) {
    Calibrator cal;
    CalibratorStep last;
    for (int i = 0; i < 16; ++i) {
        gamepad::PadSample s;
        // Gives power points 0, -200 and so on to -1000, and brake points 0, 50 and so on to 450,
        // with 450 again as point 10.
        s.y = i < 6 ? -200 * i : 0;
        s.x = i < 6 ? 0 : 50 * (i - 6);
        last = cal.add_sample(s, true, false);
    }
    const Calibration c = std::get<CalibrationDone>(last.result).calibration;
    JoystickTables tables;
    tables.brake_margin = 50;
    // Without a debounce B9 can be reached on a single tick of the sweep, whatever the step
    // between x values.
    tables.eb_debounce = 0;
    tables.power_valid_limit = 1000;
    PadState pad = PadState::make(tables, c, JoystickKind::TwoLevers, false);
    std::set<int> seen;
    for (std::int32_t x = -1000; x <= 1000; x += 5) {
        gamepad::PadSample s;
        s.x = x;
        pad.step(s, 0);
        seen.insert(pad.brake);
    }
    // The check for 9 keeps this one from passing on a sweep that never got as far as the last
    // points.
    EXPECT_FALSE(seen.contains(10));
    EXPECT_TRUE(seen.contains(9));
}

}  // namespace
}  // namespace vantrel::input
