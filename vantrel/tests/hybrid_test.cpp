// Hybrid input: the Xbox layout's words and steps, the lever arbiter, the merged repeat and
// the hint tracker, alone and through the poll.

#include <gtest/gtest.h>

#include "input_fixture.hpp"
#include "vantrel/input/hybrid/hybrid.hpp"
#include "vantrel/input/input.hpp"

namespace vantrel::hybrid {
namespace {

using gamepad::PadSnapshot;
using input::KeyTable;
namespace b = input::button;

// Indexes into the KeyTable that poll() fills. In the tests below the down key raises power, the
// up key lowers it and the right key raises the brake.
constexpr std::uint8_t kUpKey = 0xC8, kDownKey = 0xD0, kRightKey = 0xCD;

// A direction starts at a deflection of 0.5 or more and, once on, lasts until the stick falls
// below 0.35. In between, the answer depends on what came before: 0.45 is on after 0.5 but off
// after 0.3.
TEST(XboxLayout, SticksTurnOnPastOneHalfAndOffBelowThirtyFiveHundredths) {
    struct Case {
        const char* what;
        std::vector<float> left_y;
        std::vector<bool> up;
    };
    const Case cases[] = {
        {"0.45 after 0.5 holds; 0.3 releases", {0.5f, 0.45f, 0.36f, 0.3f}, {true, true, true, false}},
        {"rising from 0.3 to 0.45 does not start", {0.3f, 0.45f, 0.49f, 0.5f}, {false, false, false, true}},
        {"exactly 0.35 still holds", {0.6f, 0.35f, 0.34f}, {true, true, false}},
    };
    for (const Case& c : cases) {
        DirectionState d{};
        for (std::size_t i = 0; i < c.left_y.size(); ++i) {
            PadSnapshot s;
            s.left_y = c.left_y[i];
            const XboxWord w = xbox_layout_word(d, s);
            EXPECT_EQ((w.buttons & b::kUp) != 0, c.up[i]) << c.what << " at " << i;
            // Bits 8 to 15 hold the power-down step, which stick up asks for. It is 1 on every
            // sample the direction is on, not just the first.
            EXPECT_EQ((w.steps >> 8) & 0xFF, c.up[i] ? 1u : 0u) << c.what << " at " << i;
        }
    }
}

TEST(XboxLayout, ButtonsAndStepsOfEachControl) {
    constexpr std::uint32_t kPowerUp = 1, kPowerDown = 1u << 8, kBrakeUp = 1u << 16, kBrakeDown = 1u << 24;
    struct Case {
        const char* what;
        PadSnapshot s;
        XboxWord w;
    };
    auto snap = [](auto f) {
        PadSnapshot s;
        f(s);
        return s;
    };
    // In these rows a held D-pad direction silences the left stick on its axis, and two opposite
    // ones cancel out. D-right also steps the brake up, while the left stick's sideways move gives
    // a cursor bit alone.
    const Case cases[] = {
        {"D-up wins over the stick pushed down", snap([](auto& s) { s.d_up = true; s.left_y = -1; }), {b::kUp, kPowerDown}},
        {"D-up and D-down: the D-pad still decides, neither", snap([](auto& s) { s.d_up = s.d_down = true; s.left_y = -1; }), {0, 0}},
        {"left stick left: the cursor only", snap([](auto& s) { s.left_x = -1; }), {b::kLeft, 0}},
        {"D-right: the cursor and a brake step", snap([](auto& s) { s.d_right = true; s.left_x = -1; }), {b::kRight, kBrakeUp}},
        {"D-left and D-right: neither, no brake step", snap([](auto& s) { s.d_left = s.d_right = true; s.left_x = 1; }), {0, 0}},
        {"right stick up and down", snap([](auto& s) { s.right_y = 0.9f; }), {0, kBrakeUp}},
        {"right stick down", snap([](auto& s) { s.right_y = -0.9f; }), {0, kBrakeDown}},
        {"triggers and shoulders", snap([](auto& s) { s.lt = 0.5f; s.rt = 0.7f; s.lb = s.rb = true; }),
         {0, kPowerUp | kPowerDown | kBrakeUp | kBrakeDown}},
        {"A, B, X, Menu", snap([](auto& s) { s.a = s.b = s.x = s.menu = true; }),
         {b::kConfirm | b::kAts | b::kCancel | b::kHorn | b::kPause, 0}},
        {"Y and View give nothing here", snap([](auto& s) { s.y = true; s.view = 1; }), {0, 0}},
    };
    for (const Case& c : cases) {
        DirectionState d{};
        EXPECT_EQ(xbox_layout_word(d, c.s), c.w) << c.what;
    }
}

// Direction pulses come at the press, eight ticks later and then every three: ticks 1, 9 and 12
// here, with the next due at 15, past the loop's end. Two sources holding kUp count as one hold,
// so the rhythm is not doubled.
TEST(MergedRepeat, TwoSourcesHeldTogetherPulseOnce) {
    MergedRepeat m;
    std::vector<int> pulses;
    for (int tick = 1; tick <= 13; ++tick) {
        // The keyboard's own word already carries its pulses: they are recomputed.
        const std::uint32_t words[] = {b::kUp | (tick == 1 ? b::kUpPulse : 0u), b::kUp | b::kRightPulse};
        // The second word claims a right pulse without holding kRight. It must vanish, because
        // pulses follow from the merged held bits and not from what a source sends.
        const std::uint32_t w = m.merge(words);
        EXPECT_EQ(w & b::kRightPulse, 0u);
        if (w & b::kUpPulse) pulses.push_back(tick);
    }
    EXPECT_EQ(pulses, (std::vector<int>{1, 9, 12}));
    const std::uint32_t none[] = {0u, b::kHorn};
    EXPECT_EQ(m.merge(none), b::kHorn);
}

// The keyboard takes a lever in the tick its notch changes, that is when kb_before and kb_after
// differ. The pad's reading of that moment is the reference, and the pad gets the lever back once
// its reading is further from it than the tolerance.
TEST(LeverArbiter, KeysTakeALeverAndThePadTakesItBackWhenItMoves) {
    struct Step {
        LeverReading reading;
        std::uint8_t kb_before, kb_after, pad;
        std::uint8_t expected;
    };
    struct Case {
        const char* what;
        std::int32_t tolerance;
        std::vector<Step> steps;
    };
    // First case: the takeover happens at -480. At -430 the distance is 50, not above the
    // tolerance, so notch 2 stays; at -429 it is 51 and the pad's notch 3 returns. In the second
    // case the takeover has no valid reading to measure from, so the first valid one hands back.
    const Case cases[] = {
        {"analog: moved by 51 hands back, 50 does not", 50,
         {{{true, -480}, 3, 3, 3, 3},
          {{true, -480}, 3, 2, 3, 2},
          {{true, -430}, 2, 2, 3, 2},
          {{true, -429}, 2, 2, 3, 3}}},
        {"no valid reading at the takeover: any valid reading hands back", 50,
         {{{false, 0}, 3, 4, 3, 4}, {{false, 0}, 4, 4, 3, 4}, {{true, 0}, 4, 4, 1, 1}}},
        {"combos: any other position hands back", 0,
         {{{true, 2}, 2, 3, 2, 3}, {{true, 2}, 3, 3, 2, 3}, {{true, 1}, 3, 3, 1, 1}}},
    };
    for (const Case& c : cases) {
        LeverArbiter a;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            // The brake's keyboard notch stays 0 before and after, so its answer must remain the
            // pad's 7 while the power lever changes hands.
            const auto [power, brake] = a.resolve(s.reading, {}, {s.kb_before, s.kb_after, s.pad}, {0, 0, 7}, c.tolerance);
            EXPECT_EQ(power, s.expected) << c.what << " step " << i;
            EXPECT_EQ(brake, 7) << c.what << " step " << i;
        }
    }
}

TEST(LeverArbiter, FarApartReadingsDoNotOverflow) {
    LeverArbiter a;
    a.resolve({true, 2147483647}, {}, {1, 2, 1}, {0, 0, 0}, 50);
    // The distance is 4294967295, which a signed 32-bit number cannot hold; wrapped, it would come
    // out as 1 or -1, within 50, and the keyboard would keep the lever. The lowest value is
    // written as a subtraction because 2147483648 does not fit a 32-bit int.
    EXPECT_EQ(a.resolve({true, -2147483647 - 1}, {}, {2, 2, 4}, {0, 0, 0}, 50).first, 4);
}

// A button counts when it is newly pressed, an axis when it has moved by more than 0.25. A key in
// the same tick wins, and with no input the last device stays.
TEST(HintTracker, FollowsTheDeviceUsedLast) {
    struct Step {
        bool key;
        std::optional<PadActivity> pad;
        Device last;
    };
    const PadActivity rest{};
    const PadActivity a_pressed{1, {}};
    const PadActivity nudged{0, {0.25f, 0, 0, 0, 0, 0}};
    const PadActivity moved{0, {0.26f, 0, 0, 0, 0, 0}};
    // The rows build on each other through one tracker. The move to 0.26 follows one to 0.25 and
    // still counts, so an axis is not measured against the tick just before, where the difference
    // would be 0.01.
    const Step steps[] = {
        {false, rest, Device::Keyboard},
        {false, a_pressed, Device::Pad},
        {true, a_pressed, Device::Keyboard},   // held A is no new press
        {false, rest, Device::Keyboard},
        {true, a_pressed, Device::Keyboard},   // a key and a button in the same tick
        {false, nudged, Device::Keyboard},     // 0.25 is no move
        {false, moved, Device::Pad},
        {true, moved, Device::Keyboard},
        {false, std::nullopt, Device::Keyboard},
    };
    HintTracker t;
    for (std::size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(t.update(steps[i].key, steps[i].pad), steps[i].last) << i;
}

// A whole Input over the synthetic Dreamcast image, with scripted pads in place of real ones.
// reading() and stick() go through pads to pad 1, so they need the fixture built with its pad.
struct Hybrid {
    input::test::Image image = input::test::dreamcast_image();
    platform::ScriptedPads* pads = nullptr;
    std::optional<input::Input> in;
    std::string out;

    explicit Hybrid(int mode, input::InputOptions options = {}, bool with_pad = true) {
        options.hybrid_input = true;
        std::vector<platform::ScriptedPads::Pad> connected;
        if (with_pad) connected.push_back(input::test::standard_pad(1));
        testing::internal::CaptureStdout();
        auto made = input::Input::make(image.pe, mode, options, input::test::scripted_opener(pads, connected));
        out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(made) << (made ? "" : made.error().message());
        if (made) in.emplace(std::move(*made));
    }
    platform::PadReading& reading() { return pads->pad(1).reading; }
    // The value stays across polls until it is set again. Up is positive here, while the pad
    // sample's y is in thousandths with the sign turned: 0.48 gives -480.
    void stick(float left_y) { reading().axes[static_cast<std::size_t>(platform::PadAxis::LeftY)] = left_y; }
    input::Controls poll(std::initializer_list<std::uint8_t> keys = {}) {
        KeyTable t{};
        for (std::uint8_t k : keys) t[k] = 1;
        return in->poll_controls(t, true);
    }
    std::pair<int, int> notches() const { return {in->power(), in->brake()}; }
};

TEST(HybridInput, TheLayoutFollowsTheModeTheComboFileAndThePad) {
    testkit::TempDir dir;
    input::LeverCombos combos;
    // One combination for each notch, power 0 to 5 and brake 0 to 9. They can stay empty, as only
    // the choice of the layout is under test.
    combos.power.assign(6, {});
    combos.brake.assign(10, {});
    const std::string text = input::write_combo_file(combos);
    testkit::write_file(dir / "combo", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    input::InputOptions with_combo;
    with_combo.combo = dir / "combo";
    input::InputOptions no_pads;
    no_pads.no_pads = true;
    input::InputOptions script_pad;
    script_pad.script_pad = input::ScriptPad::WithPad;
    input::InputOptions script_none;
    script_none.script_pad = input::ScriptPad::WithoutPad;
    struct Case {
        const char* what;
        int mode;
        input::InputOptions options;
        bool pad;
        Layout layout;
        // linked is true in mode 5 alone. slot does not tell whether a pad is connected: mode 6
        // without a pad still has its slot, while no_pads and the scripted cases have none.
        bool linked, analog, fallback_line, slot;
    };
    // The pad's lever layout needs mode 4 with a combination file, or mode 5 or 6 with a pad;
    // otherwise the Xbox layout serves, and modes 5 and 6 say so in a line. Scripted cases go by
    // the script, not by the connected pad.
    const Case cases[] = {
        {"keyboard mode", 1, {}, true, Layout::Xbox, false, false, false, true},
        {"mode 4 without combos", 4, {}, true, Layout::Xbox, false, false, false, true},
        {"mode 4 with combos", 4, with_combo, true, Layout::Joystick, false, true, false, true},
        {"mode 5", 5, {}, true, Layout::Joystick, true, true, false, true},
        {"mode 6", 6, {}, true, Layout::Joystick, false, true, false, true},
        {"mode 6 without a pad", 6, {}, false, Layout::Xbox, false, false, true, true},
        {"mode 6 with no_pads", 6, no_pads, true, Layout::Xbox, false, false, true, false},
        {"mode 6 scripted with a pad", 6, script_pad, true, Layout::Joystick, false, true, false, false},
        {"mode 5 scripted without a pad", 5, script_none, true, Layout::Xbox, false, false, true, false},
    };
    for (const Case& c : cases) {
        Hybrid h(c.mode, c.options, c.pad);
        ASSERT_TRUE(h.in) << c.what;
        EXPECT_EQ(h.in->hybrid_pad->layout, c.layout) << c.what;
        EXPECT_EQ(h.in->hybrid_pad->arbiter.linked, c.linked) << c.what;
        EXPECT_EQ(h.in->analog_levers(), c.analog) << c.what;
        EXPECT_EQ(h.in->hybrid_slot.has_value(), c.slot) << c.what;
        EXPECT_EQ(h.out.find("no gamepad: control mode") != std::string::npos, c.fallback_line) << c.what;
        EXPECT_EQ(h.notches(), (std::pair{0, 9})) << c.what;
    }
}

// The key and the stick ask for the same power step. The pulses fall on ticks 1, 9, 12, 15 and 18,
// so 20 ticks give five steps; if each source stepped by itself, the pair would already differ at
// tick 1 with power 2.
TEST(HybridInput, KeyAndStickTogetherStepOncePerPulse) {
    Hybrid both(0), key_only(0);
    both.stick(-1.0f);  // the stick pushed down: power up
    for (int tick = 1; tick <= 20; ++tick) {
        both.poll({kDownKey});
        key_only.poll({kDownKey});
        EXPECT_EQ(both.notches(), key_only.notches()) << tick;
        if (tick == 1) {
            EXPECT_EQ(both.notches(), (std::pair{1, 9}));
        }
    }
    EXPECT_EQ(both.notches(), (std::pair{5, 9}));
}

TEST(HybridInput, MergedDirectionsRepeatOnce) {
    Hybrid h(0);
    h.stick(1.0f);
    std::vector<int> pulses;
    for (int tick = 1; tick <= 12; ++tick)
        if (h.poll({kUpKey}).held & b::kUpPulse) pulses.push_back(tick);
    EXPECT_EQ(pulses, (std::vector<int>{1, 9, 12}));
}

// The layout word gives Y no bit; the poll adds auto run on the change from up to down. Four polls
// with the button held give it once, and it takes a release before the next press counts.
TEST(HybridInput, YGivesAutoRunOnItsPressOnly) {
    Hybrid h(0);
    h.reading().buttons[static_cast<std::size_t>(platform::PadButton::North)] = 1.0f;
    std::vector<bool> auto_run;
    for (int i = 0; i < 4; ++i) auto_run.push_back((h.poll().held & b::kAutoRun) != 0);
    h.reading().buttons[static_cast<std::size_t>(platform::PadButton::North)] = 0.0f;
    auto_run.push_back((h.poll().held & b::kAutoRun) != 0);
    h.reading().buttons[static_cast<std::size_t>(platform::PadButton::North)] = 1.0f;
    auto_run.push_back((h.poll().held & b::kAutoRun) != 0);
    EXPECT_EQ(auto_run, (std::vector<bool>{true, false, false, false, false, true}));
}

TEST(HybridInput, TwoLeverTakeoverAndHandBack) {
    Hybrid h(6);
    h.stick(0.48f);  // y = -480: P3
    h.poll();
    EXPECT_EQ(h.in->power(), 3);
    h.poll({kUpKey});  // the keyboard's power down
    EXPECT_EQ(h.in->power(), 2);
    // Letting go of the key is no hand-back: the stick still rests at -480, where the keyboard
    // took the lever.
    h.poll();
    h.stick(0.43f);  // 50 units: still the keyboard's
    h.poll();
    EXPECT_EQ(h.in->power(), 2);
    h.stick(0.429f);  // 51 units: the pad's nearest point, P3 again
    h.poll();
    EXPECT_EQ(h.in->power(), 3);
}

TEST(HybridInput, LinkedLeversChangeOwnerTogether) {
    Hybrid h(5);
    h.stick(0.051f);  // y = -51: B1
    h.poll();
    EXPECT_EQ(h.notches(), (std::pair{0, 1}));
    h.poll({kRightKey});  // the keyboard's brake up takes both levers
    EXPECT_EQ(h.notches(), (std::pair{0, 2}));
    EXPECT_TRUE(h.in->hybrid_pad->arbiter.power_keyboard && h.in->hybrid_pad->arbiter.brake_keyboard);
    h.poll();
    EXPECT_EQ(h.notches(), (std::pair{0, 2}));
    h.stick(0.4f);  // y = -400: B4 from the pad
    h.poll();
    EXPECT_EQ(h.notches(), (std::pair{0, 4}));
    EXPECT_FALSE(h.in->hybrid_pad->arbiter.power_keyboard || h.in->hybrid_pad->arbiter.brake_keyboard);
}

// After a forced brake: the keyboard's software levers go to the emergency brake, a hybrid
// pad's own notch levers give the pair back where they stand, and analog levers and the pair
// a pad in the Xbox layout steps stay.
TEST(HybridInput, ReleasingSoftwareLeversFollowsThePadsOwnLevers) {
    struct Case {
        const char* what;
        int mode;
        bool with_pad;
        std::optional<input::JoystickKind> kind;
        std::pair<int, int> after;
    };
    for (const Case& c : {
             Case{"Xbox layout", 1, true, std::nullopt, {4, 3}},
             Case{"Xbox layout without its pad", 1, false, std::nullopt, {0, 9}},
             Case{"notch levers of the pad", 6, true, input::JoystickKind::Digital, {2, 0}},
             Case{"no pad", 6, false, std::nullopt, {0, 9}},
             Case{"analog levers", 6, true, std::nullopt, {4, 3}},
         }) {
        Hybrid h(c.mode, {}, c.with_pad);
        ASSERT_TRUE(h.in) << c.what;
        if (c.kind) h.in->hybrid_pad->pad.kind = *c.kind;
        // The pad's own pair, 2 and 0, differs from the 4 and 3 set below and from the emergency
        // pair 0 and 9, so the result tells which of the three was used.
        h.in->hybrid_pad->pad.power = 2;
        h.in->hybrid_pad->pad.brake = 0;
        h.in->set_notches(4, 3);
        h.in->release_software_levers();
        EXPECT_EQ(h.notches(), c.after) << c.what;
    }
}

TEST(HybridInput, ScriptedSamplesAndTheHintDevice) {
    input::InputOptions options;
    options.script_pad = input::ScriptPad::WithPad;
    Hybrid h(6, options);
    gamepad::PadSample s;
    s.y = -1000;
    s.x = 116;
    h.in->injected = s;
    h.poll();
    EXPECT_EQ(h.notches(), (std::pair{5, 2}));
    EXPECT_EQ(h.in->last_sample, s);
    EXPECT_EQ(h.in->hint_device(), Device::Keyboard);
    s.snapshot.a = true;
    h.in->injected = s;
    const input::Controls c = h.poll();
    EXPECT_EQ(h.in->hint_device(), Device::Pad);
    EXPECT_EQ(c.held, 0u) << "mode 6's record gives A no bit";
    // The pad goes away with the levers at 5 and 2. They stay there, and the up key steps power on
    // from 5 to 4.
    h.in->injected = gamepad::PadSample::no_pad();
    h.poll({kUpKey});
    EXPECT_FALSE(h.in->last_sample);
    EXPECT_EQ(h.notches(), (std::pair{4, 2})) << "the keyboard moves the lever while the pad is away";
    EXPECT_EQ(h.in->hint_device(), Device::Keyboard);
    h.in->fixed_hint = input::HintDevice::Pad;
    EXPECT_EQ(h.in->hint_device(), Device::Pad);
}

}  // namespace
}  // namespace vantrel::hybrid
