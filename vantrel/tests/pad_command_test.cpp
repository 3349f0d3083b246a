// `vantrel pad` run in-process on scripted pads with a clock that only counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "vantrel/input/pad_command.hpp"
#include "input_fixture.hpp"

namespace vantrel::input {
namespace {

using platform::ScriptedPads;
using Call = ScriptedPads::RumbleCall;

// Builds an eight-byte store instruction. Its last four bytes are v with the lowest byte first:
// 2500 is 0x9C4 and becomes C4 09 00 00. The displacement has to fit in one byte.
testkit::Bytes mov_store(std::uint8_t disp, std::uint32_t v) {
    return {0xC7, 0x44, 0x24, disp, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// The test executable with the rumble settings written in at the addresses where the command looks
// for them. The stored 2500, 5000 and 10000 show up in the full rumble run below as strong levels
// 0.250, 0.500 and 1.000.
testkit::SynthExe with_levels() {
    testkit::SynthExe exe;
    exe.poke(0x434064, mov_store(0x68, 200000));
    exe.poke(0x434993, mov_store(0x14, 2500));
    exe.poke(0x43499D, mov_store(0x14, 5000));
    exe.poke(0x4349A7, mov_store(0x14, 10000));
    return exe;
}

// What one run left behind. The calls are copied out at each wait, so a command that never waits
// leaves both lists empty.
struct CommandRun {
    std::string out;
    std::expected<void, Error> result;
    std::vector<Call> calls;
    std::vector<std::pair<std::int64_t, std::vector<Call>>> waits;  // ms waited, calls so far
};

CommandRun run(const testkit::SynthExe& exe, std::vector<std::string> args, std::optional<ScriptedPads::Pad> pad) {
    const test::Image image(exe.bytes());
    ScriptedPads* pads = nullptr;
    std::vector<ScriptedPads::Pad> connected;
    if (pad) connected.push_back(*pad);
    CommandRun r;
    // Advanced by io.wait alone, so the pulses and gaps below take no real time and their sums are
    // exact.
    auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    PadCommandIo io;
    io.open = test::scripted_opener(pads, connected);
    io.now = [&] { return t; };
    io.wait = [&](std::chrono::milliseconds ms) {
        t += ms;
        // The whole list so far is copied, because the pads themselves are gone once the command
        // returns. This reads the id from pad, so a run without a pad has to end before its first
        // wait once the opener has set pads.
        r.waits.emplace_back(ms.count(), pads ? pads->pad(pad->info.id).rumble_calls : std::vector<Call>{});
    };
    testing::internal::CaptureStdout();
    r.result = pad_command(image.pe, args, io);
    r.out = testing::internal::GetCapturedStdout();
    // The pads went with the command's slot; the last wait (the gap after the last stop) saw
    // every call.
    if (!r.waits.empty()) r.calls = r.waits.back().second;
    return r;
}

TEST(PadCommand, ArgumentErrorsVerbatim) {
    const std::string usage =
        "usage: vantrel pad <monitor|calibrate|learn> [--mode <0..6>] [--joystick-dat <file>] [--combo <file>]\n"
        "       vantrel pad rumble [strong weak [ms]]";
    const std::string rumble_usage = "usage: vantrel pad rumble [strong weak [ms]] (levels 0..1)";
    struct Case {
        std::vector<std::string> args;
        bool pad;
        std::string error;
    };
    // Some cases also fix the order of the checks: calibrate and learn report a missing pad before
    // a missing file option. The monitor refuses mode 3 although the usage text allows 0 to 6,
    // since an explicit mode has to be one of 4 to 6 there.
    const Case cases[] = {
        {{}, true, usage},
        {{"shake"}, true, usage},
        {{"monitor", "--mode"}, true, "--mode needs a value"},
        {{"learn", "--combo"}, true, "--combo needs a value"},
        {{"monitor", "--fast"}, true, "unknown option --fast\n" + usage},
        {{"monitor", "--mode", "x"}, true, "x: invalid digit found in string"},
        {{"monitor", "--mode", "3"}, true,
         "monitor: --mode 3 is not a joystick mode (4..=6); omit it for the Xbox layout"},
        {{"calibrate", "--mode", "7"}, true, "joystick modes are 4..=6"},
        {{"rumble", "1"}, true, rumble_usage},
        {{"rumble", "1", "1", "-5"}, true, rumble_usage},
        {{"rumble", "1", "1", "1", "1"}, true, rumble_usage},
        {{"rumble", "nan", "1"}, true, "nan is not a number"},
        {{"rumble", "1", "1", "inf"}, true, "inf is not a number"},
        {{"rumble", "1", "loud"}, true, "loud is not a number"},
        {{"rumble", "1", "1"}, false, "no gamepad connected"},
        {{"calibrate"}, false, "no gamepad found"},
        {{"calibrate"}, true, "calibrate needs --joystick-dat"},
        {{"learn", "--mode", "6"}, false, "no gamepad found"},
        {{"learn", "--mode", "6"}, true, "learn needs --combo"},
    };
    for (const Case& c : cases) {
        std::optional<ScriptedPads::Pad> pad;
        if (c.pad) pad = test::standard_pad(1, true);
        const CommandRun r = run(with_levels(), c.args, pad);
        ASSERT_FALSE(r.result) << c.error;
        EXPECT_EQ(r.result.error().short_form(), c.error);
    }
}

TEST(PadCommand, CodeNamesAreTheLinuxOnesElseHexadecimal) {
    // The upper bits select the kind, so 0x30130 is no button even though its lower half equals
    // that of BTN_SOUTH. 0x1012f and 0x1013f lie just outside the named buttons and come back as
    // hexadecimal.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x10130, "BTN_SOUTH"}, {0x1013E, "BTN_THUMBR"}, {0x1013C, "BTN_MODE"}, {0x1012F, "0x1012f"},
        {0x1013F, "0x1013f"},   {0x30000, "ABS_X"},      {0x30005, "ABS_RZ"},   {0x30009, "ABS_GAS"},
        {0x3000A, "ABS_BRAKE"}, {0x30011, "ABS_HAT0Y"},  {0x30006, "0x30006"},  {0x20000, "0x20000"},
        {0x30130, "0x30130"},
    };
    for (const auto& [raw, name] : cases) EXPECT_EQ(pad_code_name(raw), name) << raw;
}

TEST(PadCommand, RumbleNeedsThePcLevelsEvenWithNumbers) {
    // The plain test executable holds zeros where the levels should be. The levels given as
    // arguments do not spare the command that check, so it fails before any pulse.
    const CommandRun r = run(testkit::SynthExe(), {"rumble", "1", "1"}, test::standard_pad(1, true));
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().short_form(),
              "unexpected instruction at 0x434064: [00, 00, 00, 00] (not the PC executable?)");
}

TEST(PadCommand, RumbleOnAPadWithoutForceFeedbackFails) {
    // The pad is built without the second argument, which is what gives it force feedback in the
    // other tests.
    const CommandRun r = run(with_levels(), {"rumble"}, test::standard_pad(1));
    ASSERT_FALSE(r.result);
    EXPECT_NE(r.out.find("not supported\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.calls.empty());
}

TEST(PadCommand, RumblePlaysItsStepsWithGapsAndRenewals) {
    const CommandRun one = run(with_levels(), {"rumble", "1", "1", "250"}, test::standard_pad(1, true));
    ASSERT_TRUE(one.result) << one.result.error().short_form();
    EXPECT_NE(one.out.find("pulse: strong 1.000, weak 1.000, 250 ms\n"), std::string::npos) << one.out;
    EXPECT_TRUE(one.out.ends_with("done (SDL reports device write errors only in its own log)\n")) << one.out;
    // Level 1 is sent as 65535, and each call is armed for 1000 ms even though the pulse lasts
    // 250; the stop is a call of its own with both levels at zero.
    EXPECT_EQ(one.calls, (std::vector<Call>{{65535, 65535, 1000}, {0, 0, 1000}}));
    std::int64_t gap = 0;
    // The first wait is the pulse itself. The others are added up, so the 700 ms gap after it may
    // be split into several waits.
    for (std::size_t i = 1; i < one.waits.size(); ++i) gap += one.waits[i].first;
    EXPECT_EQ(one.waits.front().first, 250);
    EXPECT_EQ(gap, 700);

    // Without numbers the command plays the three levels and then a long pulse at the highest one.
    // The weak level 0.5 is 32767.5 of 65535 and goes out as 32768. The count at the end is one
    // call for the short step at that level and two for the long pulse, its start and one renewal.
    const CommandRun all = run(with_levels(), {"rumble"}, test::standard_pad(1, true));
    ASSERT_TRUE(all.result) << all.result.error().short_form();
    const std::string lines = "弱 (Low): strong 0.250, weak 0.125, 200 ms\n"
                              "並 (Mid): strong 0.500, weak 0.250, 200 ms\n"
                              "強 (High): strong 1.000, weak 0.500, 200 ms\n"
                              "long pulse 強 (High): strong 1.000, weak 0.500, 1000 ms\n";
    EXPECT_NE(all.out.find(lines), std::string::npos) << all.out;
    std::int64_t total = 0;
    for (const auto& w : all.waits) total += w.first;
    // Three steps of 200 ms, one of 1000 ms and a gap of 700 ms after each of the four: 600 + 1000
    // + 2800 = 4400 ms.
    EXPECT_EQ(total, 200 * 3 + 1000 + 4 * 700);
    // The long pulse is renewed during its wait: with the same levels the layer calls again
    // once the arming is half gone.
    EXPECT_EQ(std::ranges::count(all.calls, Call{65535, 32768, 1000}), 1 + 2);
}

}  // namespace
}  // namespace vantrel::input
