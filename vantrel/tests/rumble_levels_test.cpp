// The rumble levels from a PC-layout image, a Dreamcast image and an image without the
// instructions; the jolt mapping and the hold length.

#include <gtest/gtest.h>

#include "vantrel/input/rumble/rumble.hpp"
#include "input_fixture.hpp"

namespace vantrel::rumble {
namespace {

using input::test::dreamcast_image;
using input::test::Image;
using input::test::pc_image;

// The store instruction: C7 44 24 <disp> <imm32 little-endian>.
testkit::Bytes mov_store(std::uint8_t disp, std::uint32_t value) {
    // Each cast keeps the low eight bits of the shifted value, so 120000, which is 0x0001D4C0, is
    // stored as C0 D4 01 00.
    return {0xC7, 0x44, 0x24, disp, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// v is in the order of RumbleLevels: the pulse length, then the strengths of kinds 1, 2 and 3. The
// last three stores lie ten bytes apart and are eight bytes long, so no poke overwrites another.
testkit::SynthExe with_levels(std::array<std::uint32_t, 4> v, std::uint8_t first_disp = 0x68) {
    testkit::SynthExe exe;
    exe.poke(0x434064, mov_store(first_disp, v[0]));
    exe.poke(0x434993, mov_store(0x14, v[1]));
    exe.poke(0x43499D, mov_store(0x14, v[2]));
    exe.poke(0x4349A7, mov_store(0x14, v[3]));
    return exe;
}

TEST(RumbleLevels, ReadFromTheImageOrFixedOrTurnedOff) {
    struct Case {
        const char* what;
        testkit::SynthExe exe;
        bool dreamcast;
        RumbleLevels levels;
        std::string out;
    };
    testkit::SynthExe dc;
    dc.dreamcast_marker = true;
    // A failed read keeps a length of 100000 but zeroes the strengths, so every kind gives no
    // rumble. Displacement 0x14 is right for the later stores and wrong for the first, so the
    // check has to go by address.
    const Case cases[] = {
        {"the four immediates", with_levels({120000, 1000, 5000, 12000}), false, {{120000, 1000, 5000, 12000}}, ""},
        {"the SynthExe defaults hold no instruction", testkit::SynthExe(), false, {{100000, 0, 0, 0}},
         "vibration off: unexpected instruction at 0x434064: [00, 00, 00, 00] (not the PC executable?)\n"},
        {"a wrong displacement on the first", with_levels({1, 2, 3, 4}, 0x14), false, {{100000, 0, 0, 0}},
         "vibration off: unexpected instruction at 0x434064: [c7, 44, 24, 14] (not the PC executable?)\n"},
        {"a Dreamcast image", dc, true, {{100000, 3333, 6666, 10000}}, ""},
    };
    for (const Case& c : cases) {
        const Image image(c.exe.bytes());
        testing::internal::CaptureStdout();
        const RumbleLevels got = RumbleLevels::load(image.pe);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.what;
        EXPECT_EQ(got, c.levels) << c.what;
    }
}

TEST(RumbleLevels, PcReaderStopsAtTheFirstBadInstructionAndIgnoresTheDreamcastMark) {
    testkit::SynthExe exe = with_levels({100000, 1, 2, 3});
    // The two stores before this one are valid, so the error must name the third address.
    exe.poke(0x43499D, mov_store(0x15, 2));
    const Image image(exe.bytes());
    const auto r = RumbleLevels::load_pc(image.pe);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().short_form(), "unexpected instruction at 0x43499d: [c7, 44, 24, 15] (not the PC executable?)");
    const Image dc = dreamcast_image();
    EXPECT_FALSE(RumbleLevels::load_pc(dc.pe));
}

TEST(RumbleLevels, JoltKindsGiveStrongAndHalfOfItOnWeak) {
    const RumbleLevels dc{{100000, 3333, 6666, 10000}};
    // Strength is the level over 10000, held at 1: 25000 gives 1.0 and not 2.5, and weak is half
    // of the held value, 0.5. Kind 0 must give nothing, though index 0 of the levels holds the
    // pulse length.
    const RumbleLevels over{{100000, 25000, 0, 10001}};
    struct Case {
        RumbleLevels levels;
        int kind;
        MotorLevels want;
    };
    const Case cases[] = {
        {dc, 2, {0.6666f, 0.3333f}}, {dc, 3, {1.0f, 0.5f}}, {dc, 1, {0.3333f, 0.16665f}},
        {dc, 0, {0, 0}},             {dc, 4, {0, 0}},       {dc, -1, {0, 0}},
        {over, 1, {1.0f, 0.5f}},     {over, 3, {1.0f, 0.5f}}, {over, 2, {0, 0}},
    };
    for (const Case& c : cases) {
        const MotorLevels got = jolt_rumble(c.levels, c.kind);
        EXPECT_FLOAT_EQ(got.strong, c.want.strong) << c.kind;
        EXPECT_FLOAT_EQ(got.weak, c.want.weak) << c.kind;
    }
}

TEST(RumbleLevels, HoldIsThePulseInTicksAtLeastOne) {
    // The counts fit a length cut to whole thousands, divided by 33 and rounded to the nearest,
    // with 1 as the least. 49999 becomes 49, or 1.48, and gives 1; 50000 becomes 50, or 1.52, and
    // gives 2.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {100000, 3}, {0, 1}, {16999, 1}, {17000, 1}, {49999, 1}, {50000, 2}, {1000000, 30}, {0xFFFFFFFF, 130151},
    };
    for (const auto& [length, ticks] : cases) EXPECT_EQ(jolt_hold_ticks({{length, 0, 0, 0}}), ticks) << length;
}

}  // namespace
}  // namespace vantrel::rumble
