// The device layer on a scripted library: choosing the pad, the snapshot and the sample of a
// reading, raw codes and combos, the description line.

#include <gtest/gtest.h>

#include <cmath>

#include "input_fixture.hpp"
#include "vantrel/input/gamepad/pad_slot.hpp"

namespace vantrel::gamepad {
namespace {

using platform::kRawAxis;
using platform::kRawButton;
using platform::PadAxis;
using platform::PadButton;
using platform::ScriptedPads;

// Mode 4's record of the built-in table: A gives button 0, B button 1, Menu button 2.
constexpr input::ModeRecord kRecord{0x11, 0x10, 0x13, 0x12, 0x10, 0x11, 0x12, 0x13, 0x00, 0x01, 0x00, 0x01, 0x02, 0x13};

// `pads` does not own the scripted library; it lets a test connect and disconnect pads after the
// slot has been opened. `out` holds what opening printed.
struct Opened {
    ScriptedPads* pads = nullptr;
    PadSlot slot;
    std::string out;
};

// The opener fills in `o.pads`, and the printed line is captured instead of reaching the test log.
// GoogleTest allows one stdout capture at a time, so a test must end its own capture before
// calling this.
Opened open(std::vector<ScriptedPads::Pad> pads, std::optional<input::LeverCombos> combos = std::nullopt) {
    Opened o;
    testing::internal::CaptureStdout();
    o.slot = open_gamepads(input::test::scripted_opener(o.pads, std::move(pads)), std::move(combos));
    o.out = testing::internal::GetCapturedStdout();
    return o;
}

// Sets the button both in the mapped reading and in the raw list, so that analog samples, raw
// codes and combos see the same press. The button must have a raw code, as the optional is
// dereferenced unchecked; if no raw entry has that code, only the mapped value changes.
void press(ScriptedPads::Pad& p, PadButton b, float v = 1.0f) {
    p.reading.buttons[static_cast<std::size_t>(b)] = v;
    const std::uint32_t code = *p.reading.button_codes[static_cast<std::size_t>(b)];
    for (auto& [c, value] : p.reading.raw_buttons)
        if (c == code) value = v;
}
// Changes the mapped axis alone; tests of raw codes and combos set raw_axes themselves.
void axis(ScriptedPads::Pad& p, PadAxis a, float v) { p.reading.axes[static_cast<std::size_t>(a)] = v; }

TEST(ReadPad, AnalogSampleFromTheStickAndTheDpad) {
    struct Case {
        const char* what;
        std::function<void(ScriptedPads::Pad&)> set;
        std::int32_t x, y;
        std::uint32_t buttons;
    };
    // The sample is the axis times 1000, with y turned round: LeftY 0.5 is up and gives -500,
    // LeftY -0.25 gives 250. A single D-pad direction wins over the stick on its axis, while two
    // opposite ones cancel and leave the stick's value.
    const Case cases[] = {
        {"at rest", [](auto&) {}, 0, 0, 0},
        {"D-up overrides the stick pushed down", [](auto& p) { press(p, PadButton::DpadUp); axis(p, PadAxis::LeftY, -1); }, 0, -1000, 0},
        {"D-up and D-down: the stick", [](auto& p) { press(p, PadButton::DpadUp); press(p, PadButton::DpadDown); axis(p, PadAxis::LeftY, -0.25f); }, 0, 250, 0},
        {"D-down alone", [](auto& p) { press(p, PadButton::DpadDown); axis(p, PadAxis::LeftY, 1); }, 0, 1000, 0},
        {"D-left alone", [](auto& p) { press(p, PadButton::DpadLeft); axis(p, PadAxis::LeftX, 1); }, -1000, 0, 0},
        {"D-left and D-right: the stick", [](auto& p) { press(p, PadButton::DpadLeft); press(p, PadButton::DpadRight); axis(p, PadAxis::LeftX, 0.125f); }, 125, 0, 0},
        {"D-pad on its axes", [](auto& p) { axis(p, PadAxis::DpadX, 1); axis(p, PadAxis::DpadY, 1); }, 1000, -1000, 0},
        {"half up is -500", [](auto& p) { axis(p, PadAxis::LeftY, 0.5f); axis(p, PadAxis::LeftX, -0.5f); }, -500, -500, 0},
        {"beyond the range is clamped", [](auto& p) { axis(p, PadAxis::LeftY, -7.0f); axis(p, PadAxis::LeftX, 1e30f); }, 1000, 1000, 0},
        {"NaN is the centre", [](auto& p) { axis(p, PadAxis::LeftX, std::nanf("")); }, 0, 0, 0},
        {"a half-pressed D-pad button counts", [](auto& p) { press(p, PadButton::DpadRight, 0.5f); }, 1000, 0, 0},
        {"A, B and Menu by the record", [](auto& p) { press(p, PadButton::South); press(p, PadButton::East); press(p, PadButton::Start); }, 0, 0, 0b111},
        {"a button below one half is up", [](auto& p) { press(p, PadButton::South, 0.49f); }, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A new pad for each case keeps one case's presses out of the next; the changes must come
        // before open, which receives a copy.
        auto pad = input::test::standard_pad(1);
        c.set(pad);
        Opened o = open({pad});
        const auto s = read_pad(o.slot, kRecord);
        ASSERT_TRUE(s) << c.what;
        EXPECT_EQ(s->kind, kAnalogSample) << c.what;
        EXPECT_EQ((std::array{s->x, s->y}), (std::array{c.x, c.y})) << c.what;
        EXPECT_EQ(s->buttons, c.buttons) << c.what;
    }
    // Record codes of 32 and above give no bit.
    input::ModeRecord high = kRecord;
    // Entries 8, 9 and 12 are the ones for A, B and Menu. With 32 and 0xFF the first two presses
    // leave no bit, and 31 is the highest that fits the 32-bit mask, so 1u << 31 is all that
    // remains.
    high[8] = 32;
    high[9] = 0xFF;
    high[12] = 31;
    auto pad = input::test::standard_pad(1);
    press(pad, PadButton::South);
    press(pad, PadButton::East);
    press(pad, PadButton::Start);
    Opened o = open({pad});
    EXPECT_EQ(read_pad(o.slot, high)->buttons, 1u << 31);
}

TEST(ReadPad, SnapshotOfTriggersZAxesAndShoulders) {
    // Shared by the cases below, then altered step by step after them to test the X and Y swap.
    platform::PadInfo info;
    info.vendor = 0x045E;
    info.mapping_source = "SDL";
    struct Case {
        const char* what;
        std::function<void(platform::PadReading&)> set;
        std::function<bool(const PadSnapshot&)> holds;
    };
    auto raw_axis = [](platform::PadReading& r, std::uint32_t code, float v) { r.raw_axes.emplace_back(kRawAxis | code, v); };
    // Raw and Z axes run from -1 to 1 and are brought to 0 to 1 as triggers: 0.5 on ABS_BRAKE
    // becomes 0.75 and -1 on ABS_GAS becomes 0. In both cases the larger of that and the mapped
    // trigger is expected, 0.75 over 0.25 and 0.5 over 0. When the Z axes stand in for the right
    // stick they keep their range, with the vertical one negated.
    const Case cases[] = {
        {"LT from the trigger", [](auto& r) { r.buttons[8] = 0.25f; }, [](auto& s) { return s.lt == 0.25f && s.rt == 0; }},
        {"LT from ABS_BRAKE", [&](auto& r) { raw_axis(r, platform::kAbsBrake, 0.5f); r.buttons[8] = 0.25f; }, [](auto& s) { return s.lt == 0.75f; }},
        {"RT from ABS_GAS", [&](auto& r) { raw_axis(r, platform::kAbsGas, -1.0f); r.buttons[9] = 0.5f; }, [](auto& s) { return s.rt == 0.5f; }},
        {"left Z is LT beside a right stick",
         [](auto& r) { r.axes[3] = 0.1f; r.axes[2] = 0.0f; r.axes[5] = 1.0f; },
         [](auto& s) { return s.lt == 0.5f && s.rt == 1.0f && s.right_x == 0.1f && s.right_y == 0.0f; }},
        {"without a right stick the Z axes are the right stick",
         [](auto& r) { r.axes[2] = 0.75f; r.axes[5] = 0.5f; },
         [](auto& s) { return s.right_x == 0.75f && s.right_y == -0.5f && s.lt == 0 && s.rt == 0; }},
        {"LB from the raw BTN_TL", [](auto& r) { r.raw_buttons.emplace_back(kRawButton | platform::kBtnTl, 1.0f); }, [](auto& s) { return s.lb && !s.rb; }},
        {"RB from the shoulder", [](auto& r) { r.buttons[7] = 1.0f; }, [](auto& s) { return s.rb && !s.lb; }},
        {"X is west and Y north under SDL's mapping",
         [](auto& r) { r.buttons[static_cast<std::size_t>(PadButton::West)] = 1.0f; },
         [](auto& s) { return s.x && !s.y; }},
        {"View", [](auto& r) { r.buttons[static_cast<std::size_t>(PadButton::Select)] = 1.0f; }, [](auto& s) { return s.view == 1; }},
    };
    for (const Case& c : cases) {
        platform::PadReading r;
        c.set(r);
        EXPECT_TRUE(c.holds(snapshot_pad(info, r))) << c.what;
    }
    // The swap needs both conditions. West was X above with this vendor under SDL's mapping,
    // becomes Y under the fallback mapping, and is X again once the vendor differs.
    platform::PadReading west;
    west.buttons[static_cast<std::size_t>(PadButton::West)] = 1.0f;
    info.mapping_source = std::string(kFallbackMapping);
    const PadSnapshot swapped = snapshot_pad(info, west);
    EXPECT_TRUE(swapped.y && !swapped.x) << "vendor 0x045E under the fallback mapping";
    info.vendor = 0x045F;
    EXPECT_TRUE(snapshot_pad(info, west).x) << "another vendor";
}

TEST(PickPad, PrefersForceFeedbackAndChoosesAgainOnDeviceEvents) {
    Opened o = open({input::test::standard_pad(1), input::test::standard_pad(2, true)});
    EXPECT_EQ(o.out, "gamepad: Test pad 2 (1234:5602)\n");
    EXPECT_EQ(o.slot.active, 2u);

    // One capture spans all the device events, so the final comparison also proves that losing the
    // last pad prints nothing.
    testing::internal::CaptureStdout();
    o.pads->disconnect(2);
    // The slot learns of a disconnect or connect during a read, so each change is followed by
    // read_pad before `active` is checked. This read already succeeds, from the pad chosen in
    // place of the lost one.
    EXPECT_TRUE(read_pad(o.slot, kRecord));
    EXPECT_EQ(o.slot.active, 1u);
    // Pad 1 still works here, yet the new force feedback pad takes its place.
    o.pads->connect(input::test::standard_pad(3, true));
    EXPECT_TRUE(read_pad(o.slot, kRecord));
    EXPECT_EQ(o.slot.active, 3u);
    // Both removals happen before a single read, which must handle them together and end with no
    // pad rather than with one already gone.
    o.pads->disconnect(1);
    o.pads->disconnect(3);
    EXPECT_FALSE(read_pad(o.slot, kRecord));
    EXPECT_EQ(o.slot.state, SlotState::NoPad);
    EXPECT_FALSE(describe_pad(o.slot));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "gamepad: Test pad 1 (1234:5601)\ngamepad: Test pad 3 (1234:5603)\n");

    auto unnamed = input::test::standard_pad(4);
    // Without ids the line prints zeros in their place.
    unnamed.info.vendor.reset();
    unnamed.info.product.reset();
    EXPECT_EQ(open({unnamed}).out, "gamepad: Test pad 4 (0000:0000)\n");
    EXPECT_EQ(open({}).out, "");
}

TEST(PickPad, ALibraryThatCannotOpenLeavesTheSlotUnavailable) {
    testing::internal::CaptureStdout();
    // The opener reports failure as a string, which is printed after the fixed text. Later calls
    // on such a slot return empty results, and its state is Unavailable, distinct from the NoPad
    // of a working library.
    PadSlot slot = open_gamepads([]() -> std::expected<std::unique_ptr<platform::PadBackend>, std::string> {
        return std::unexpected(std::string("no joystick subsystem"));
    }, std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "gamepad support unavailable: no joystick subsystem\n");
    EXPECT_EQ(slot.state, SlotState::Unavailable);
    EXPECT_FALSE(read_pad(slot, kRecord));
    EXPECT_FALSE(read_pad_codes(slot));
    EXPECT_FALSE(describe_pad(slot));
}

TEST(DescribePad, NamesThePadItsIdsGuidAndMapping) {
    auto pad = input::test::standard_pad(1);
    pad.info.name = "Lever Box";
    pad.info.os_name = "USB Lever Box";
    pad.info.vendor = 0x0AE4;
    pad.info.product = 0x0101;
    // Byte i has i as its high digit and 15 - i as its low one: 0x0F, 0x1E, up to 0xF0. The bytes
    // are all different and no byte has two equal digits, so a wrong byte or digit order would
    // show in the text.
    for (std::size_t i = 0; i < 16; ++i) pad.info.uuid[i] = static_cast<std::uint8_t>(0x10 * i + 0xF - i);
    pad.info.mapping_source = "fallback";
    Opened o = open({pad});
    EXPECT_EQ(describe_pad(o.slot),
              "Lever Box (os name USB Lever Box, 0ae4:0101, SDL GUID 0f1e2d3c4b5a69788796a5b4c3d2e1f0), mapping: fallback");
}

TEST(PadCodes, PressedButtonsAndAxesPastOneHalf) {
    auto pad = input::test::standard_pad(1);
    press(pad, PadButton::East);
    // Replaces the standard pad's raw axes with values on both sides of the limit. One half itself
    // counts: -0.5 on axis 0 gives direction 1 and 0.5 on axis 1 gives direction 2, each held
    // above the low 32 bits, while 0.49 and -0.49 give no code.
    pad.reading.raw_axes = {{kRawAxis | 0, -0.5f}, {kRawAxis | 1, 0.5f}, {kRawAxis | 2, 0.49f}, {kRawAxis | 0x10, -0.49f}};
    Opened o = open({pad});
    EXPECT_EQ(read_pad_codes(o.slot), (input::ComboSet{kRawButton | platform::kBtnEast, (1ull << 32) | kRawAxis,
                                                      (2ull << 32) | kRawAxis | 1}));
}

TEST(MatchCombo, ComparesTheActiveCodesThatTheLeverUses) {
    // The index in this list is the lever position that a match returns.
    const std::vector<input::ComboSet> power{{}, {1}, {1, 2}, {3}};
    struct Case {
        input::ComboSet active;
        std::optional<std::size_t> match;
    };
    // Active codes are first cut down to those used by some combo, then must equal a set exactly.
    // {1, 2, 99} loses 99 and matches position 2; {1, 2, 3} keeps 3, since position 3 uses it, and
    // matches none; {2} is just a part of {1, 2}.
    const Case cases[] = {
        {{}, 0},
        {{99}, 0},         // codes of no power combo do not count
        {{1}, 1},
        {{1, 2, 99}, 2},
        {{2, 1}, 2},
        {{1, 2, 3}, std::nullopt},  // a third power code
        {{2}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(match_combo(power, c.active), c.match);
    // With no combos there is no position to return, not even 0.
    EXPECT_EQ(match_combo({}, {1}), std::nullopt);
}

TEST(ReadPad, ComboSampleFromTheRawCodes) {
    input::LeverCombos combos;
    // Positions not filled in below stay empty sets like position 0. With nothing pressed several
    // of them match, and the expected result is the first, 0.
    combos.power.assign(6, {});
    combos.brake.assign(10, {});
    const std::uint32_t south = kRawButton | platform::kBtnSouth, east = kRawButton | platform::kBtnEast;
    combos.power[2] = {south};
    combos.brake[0] = {};
    combos.brake[4] = {east};
    // The positive direction of raw axis 1, coded as in read_pad_codes.
    combos.brake[7] = {(2ull << 32) | kRawAxis | 1};
    struct Case {
        const char* what;
        std::function<void(ScriptedPads::Pad&)> set;
        std::uint32_t kind, buttons;
    };
    // The low half of `kind` is for power and the high half for brake, each with the position in
    // its upper byte and 01 below when one matched. Power 2 with brake 0 is 0x00010201, and brake
    // 7 with power 0 is 0x07010001. With no brake match that whole half is 0. A button used by a
    // combo gives no bit in `buttons`, while Menu, in none, keeps the record's bit 2.
    const Case cases[] = {
        {"nothing pressed: P0 and B0 match their empty sets", [](auto&) {}, 0x00010001, 0},
        {"A is power 2, not the ATS confirm", [](auto& p) { press(p, PadButton::South); }, 0x00010201, 0},
        {"B is brake 4, never the horn", [](auto& p) { press(p, PadButton::East); }, 0x04010001, 0},
        {"Menu is in no combo: the pause", [](auto& p) { press(p, PadButton::Start); }, 0x00010001, 0b100},
        {"an axis direction", [](auto& p) { p.reading.raw_axes[1].second = 0.75f; }, 0x07010001, 0},
        {"two brake positions at once match none",
         [](auto& p) { press(p, PadButton::East); p.reading.raw_axes[1].second = 1.0f; }, 0x00000001, 0},
        {"an unused button changes nothing", [](auto& p) { press(p, PadButton::West); }, 0x00010001, 0},
    };
    for (const Case& c : cases) {
        auto pad = input::test::standard_pad(1);
        c.set(pad);
        // Passing combos is what makes read_pad give lever positions instead of the analog sample.
        Opened o = open({pad}, combos);
        const auto s = read_pad(o.slot, kRecord);
        ASSERT_TRUE(s) << c.what;
        EXPECT_EQ(s->kind, c.kind) << c.what;
        // Both stay 0 in a combo sample, even in the cases that move an axis.
        EXPECT_EQ((std::array{s->x, s->y}), (std::array{0, 0})) << c.what;
        EXPECT_EQ(s->buttons, c.buttons) << c.what;
    }
}

}  // namespace
}  // namespace vantrel::gamepad
