// `vantrel pad monitor|calibrate|learn` run in-process: scripted pads steered tick by tick,
// lines of input injected into the channel, and a clock that only counts.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantrel/input/combos.hpp"
#include "vantrel/input/pad_command.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "input_fixture.hpp"

namespace vantrel::input {
namespace {

using platform::PadAxis;
using platform::ScriptedPads;

// The id of the pad that a session connects by default; the tick callbacks use it to find that pad
// again or to unplug it.
constexpr std::uint32_t kPad = 1;

// One run of the command with everything around it scripted. A test fills in the pads, the tick
// callback and the limits, calls run once, then reads the output, the result and the counters,
// which are not reset between runs.
struct Session {
    std::vector<ScriptedPads::Pad> connected{test::standard_pad(kPad)};
    // Called at the start of every tick with the pads and the channel of lines.
    std::function<void(std::uint64_t, ScriptedPads&, LineChannel&)> on_tick;
    // Handed to the command as monitor_ticks; the monitor tests set it because nothing else would
    // end their run.
    std::optional<std::uint64_t> ticks;
    std::optional<std::uint64_t> interrupt_at;  // the tick at which Ctrl+C comes

    std::string out;
    // Stored before on_tick is called, so after the run it names the last tick that was started.
    // It is 0 before the first tick as well, so an interrupt_at of 0 would hold from the very
    // beginning.
    std::uint64_t last_tick = 0;
    std::expected<void, Error> result;
    std::int64_t waited_ms = 0;

    Session& run(std::vector<std::string> args) {
        // The image, the clock and the channel live on this stack frame, and the closures below
        // refer to them, so io must not be used after run returns.
        const test::Image image(testkit::SynthExe().bytes());
        // Null until the opener has delivered the scripted pads, which is why the tick closure
        // tests it before calling on_tick.
        ScriptedPads* pads = nullptr;
        const auto lines = std::make_shared<LineChannel>();
        // Time moves forward in io.wait and nowhere else, so a run takes no real time and gives
        // the same result on a slow machine.
        auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        PadCommandIo io;
        io.open = test::scripted_opener(pads, connected);
        io.now = [&] { return t; };
        io.wait = [&](std::chrono::milliseconds ms) {
            t += ms;
            waited_ms += ms.count();
        };
        // The same channel is returned each time it is asked for; that is how a line pushed in
        // on_tick reaches the command.
        io.lines = [&] { return lines; };
        io.tick = [&](std::uint64_t k) {
            last_tick = k;
            if (on_tick && pads) on_tick(k, *pads, *lines);
        };
        // The comparison is >= and not ==, so the interrupt stays raised once its tick has come,
        // however late or often the command asks.
        io.interrupted = [&] { return interrupt_at && last_tick >= *interrupt_at; };
        io.monitor_ticks = ticks;
        // The command prints to the process's standard output, so the capture must begin before
        // the call and be collected right after it, before the test's own checks can print.
        testing::internal::CaptureStdout();
        result = pad_command(image.pe, args, io);
        out = testing::internal::GetCapturedStdout();
        return *this;
    }
};

// Changes the mapped view alone. The scripted raw codes are a separate list and do not follow, so
// a test can move either view without the other.
void set_axis(ScriptedPads::Pad& p, PadAxis a, float v) { p.reading.axes[static_cast<std::size_t>(a)] = v; }

// Changes a code that is already in the list. A code that the pad does not have is ignored without
// an error, and the test would then see a pad that did not move.
void set_raw(std::vector<std::pair<std::uint32_t, float>>& list, std::uint32_t code, float v) {
    for (auto& [c, value] : list)
        if (c == code) value = v;
}

bool file_exists(const std::filesystem::path& p) { return std::filesystem::exists(p); }

TEST(PadMonitor, HeaderNamesTheLayoutAndWhetherTheLeversAreAnalog) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"monitor"}, "mode 0 (hybrid input, pad in the Xbox layout; analog levers: false)"},
        {{"monitor", "--mode", "4"}, "mode 4 (the selected joystick mode alone; analog levers: false)"},
        {{"monitor", "--mode", "5"}, "mode 5 (the selected joystick mode alone; analog levers: true)"},
        {{"monitor", "--mode", "6"}, "mode 6 (the selected joystick mode alone; analog levers: true)"},
    };
    for (const auto& [args, header] : cases) {
        Session s;
        // One tick is enough, because the header is printed whether or not the pad moves.
        s.ticks = 1;
        s.run(args);
        ASSERT_TRUE(s.result) << s.result.error().short_form();
        EXPECT_NE(s.out.find(header + "; Enter = station start, Ctrl+C = quit\n"), std::string::npos) << s.out;
    }
}

TEST(PadMonitor, PrintsOnlyTheRowsThatChanged) {
    Session s;
    // Ticks 0 to 5. The rows are printed in full at tick 0, and ticks 1, 3 and 5 change nothing,
    // so they must add no output.
    s.ticks = 6;
    s.on_tick = [](std::uint64_t k, ScriptedPads& pads, LineChannel&) {
        ScriptedPads::Pad& p = pads.pad(kPad);
        if (k == 2) set_axis(p, PadAxis::LeftX, 0.25f);  // the mapped view alone
        if (k == 4) set_raw(p.reading.raw_axes, platform::kRawAxis | platform::kAbsRx, 0.5f);  // the raw one alone
    };
    s.run({"monitor"});
    ASSERT_TRUE(s.result) << s.result.error().short_form();
    const std::string still_mapped =
        "  sdl:   south +0.0, east +0.0, north +0.0, west +0.0, start +0.0, select +0.0, left_shoulder +0.0, "
        "right_shoulder +0.0, left_trigger +0.0, right_trigger +0.0, dpad_up +0.0, dpad_down +0.0, "
        "dpad_left +0.0, dpad_right +0.0, left_x +0.0, left_y +0.0, right_x +0.0, right_y +0.0\n";
    std::string moved_mapped = still_mapped;
    // 0.25 lies exactly between two tenths and prints as +0.2, since the formatting rounds such
    // ties to the even digit. The text replaced is 11 characters long, as is the new one, so the
    // rest of the row keeps its place.
    moved_mapped.replace(moved_mapped.find("left_x +0.0"), 11, "left_x +0.2");
    const std::string raw_buttons =
        "  raw:   BTN_SOUTH +0.0, BTN_EAST +0.0, BTN_C +0.0, BTN_NORTH +0.0, BTN_WEST +0.0, BTN_Z +0.0, "
        "BTN_TL +0.0, BTN_TR +0.0, BTN_TL2 +0.0, BTN_TR2 +0.0, BTN_SELECT +0.0, BTN_START +0.0, "
        "BTN_MODE +0.0, BTN_THUMBL +0.0, ";
    // After the first full set come the mapped row and the xbox row from tick 2, because the xbox
    // view is derived from the mapped axes, and then the raw row alone from tick 4. The lever row
    // is not repeated, as neither the levers nor the buttons changed.
    const std::string expected =
        "gamepad: Test pad 1 (1234:5601)\n"
        "mode 0 (hybrid input, pad in the Xbox layout; analog levers: false); Enter = station start, Ctrl+C = quit\n"
        "pad: Test pad 1 (os name test pad, 1234:5601, SDL GUID 00000000000000000000000000000000), mapping: SDL\n" +
        still_mapped + raw_buttons + "ABS_X +0.0, ABS_Y +0.0, ABS_Z +0.0, ABS_RX +0.0, ABS_RY +0.0, ABS_RZ +0.0\n" +
        "  xbox:  left stick +0.0/+0.0, right stick +0.0/+0.0, LT 0.0, RT 0.0, held []\n"
        "P0 B9 buttons 0x000000\n" +
        moved_mapped + "  xbox:  left stick +0.2/+0.0, right stick +0.0/+0.0, LT 0.0, RT 0.0, held []\n" + raw_buttons +
        "ABS_X +0.0, ABS_Y +0.0, ABS_Z +0.0, ABS_RX +0.5, ABS_RY +0.0, ABS_RZ +0.0\n";
    EXPECT_EQ(s.out, expected);
    // One wait of 33 ms for each tick, the last one included.
    EXPECT_EQ(s.waited_ms, 6 * 33);
}

TEST(PadMonitor, HeldButtonsAreNamedInTheirOrderAndZeroHasNoSign) {
    Session s;
    s.ticks = 1;
    s.on_tick = [](std::uint64_t, ScriptedPads& pads, LineChannel&) {
        ScriptedPads::Pad& p = pads.pad(kPad);
        // Set in a different order from the expected list, so the output order must come from the
        // command and not from the order of pressing.
        for (auto b : {platform::PadButton::RightShoulder, platform::PadButton::Select, platform::PadButton::South,
                       platform::PadButton::DpadLeft, platform::PadButton::North})
            p.reading.buttons[static_cast<std::size_t>(b)] = 1.0f;
        set_axis(p, PadAxis::RightY, -0.75f);
        // Both this value and -0.04 would print as -0.0 with plain signed formatting; the row must
        // show +0.0 for them, while -0.75 keeps its sign and rounds to -0.8.
        set_axis(p, PadAxis::LeftY, -0.0f);    // a negated axis at rest
        set_axis(p, PadAxis::LeftX, -0.04f);  // rounds to zero
    };
    s.run({"monitor"});
    ASSERT_TRUE(s.result) << s.result.error().short_form();
    EXPECT_NE(s.out.find("  xbox:  left stick +0.0/+0.0, right stick +0.0/-0.8, LT 0.0, RT 0.0, "
                         "held [A Y RB View D-left]\n"),
              std::string::npos)
        << s.out;
}

// Mode 4 steps the levers with the stick: in the test executable's record right is brake down
// (and the menu's left), so B9 becomes B8; Enter puts the
// levers back at P0 and B9; a pad unplugged is reported once.
TEST(PadMonitor, EnterIsAStationStartAndALostPadIsReported) {
    Session s;
    s.ticks = 6;
    s.on_tick = [](std::uint64_t k, ScriptedPads& pads, LineChannel& lines) {
        ScriptedPads::Pad& p = pads.pad(kPad);
        // Tick 0 pushes the stick right, which gives B8 with two button bits set; tick 1 releases
        // it, which clears the bits but leaves the lever at B8. Enter at tick 3 brings back B9.
        // The pad is gone in both tick 4 and tick 5, and the notice must still appear once.
        if (k == 0) set_axis(p, PadAxis::LeftX, 1.0f);
        if (k == 1) set_axis(p, PadAxis::LeftX, 0.0f);
        if (k == 3) lines.push("");
        if (k == 4) pads.disconnect(kPad);
    };
    s.run({"monitor", "--mode", "4"});
    ASSERT_TRUE(s.result) << s.result.error().short_form();
    std::vector<std::string> status;
    std::size_t none = 0;
    // Cuts the output at each newline; text after the last newline would be left out. The test for
    // a capital P picks the lever rows, as the pad rows begin with a lower-case p.
    for (std::size_t at = 0, end; (end = s.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = s.out.substr(at, end - at);
        if (line.starts_with("P")) status.push_back(line);
        if (line == "pad: none connected") ++none;
    }
    EXPECT_EQ(status, (std::vector<std::string>{"P0 B8 buttons 0x000084", "P0 B8 buttons 0x000000",
                                                "P0 B9 buttons 0x000000"}))
        << s.out;
    EXPECT_EQ(none, 1u) << s.out;
}

// The bytes of 32-bit integers, lowest first, whatever the host's byte order. The value is made
// unsigned before the shift so that negative numbers split by their two's complement bits: -100 is
// 0xFFFFFF9C and becomes 9C FF FF FF.
std::vector<std::uint8_t> little_endian(std::initializer_list<std::int32_t> values) {
    std::vector<std::uint8_t> b;
    for (const std::int32_t v : values)
        for (int shift = 0; shift < 32; shift += 8)
            b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> shift));
    return b;
}

// Power positions with the stick at y = 0, -100, … -500, then brake positions at x = 0, 50, … 450.
Session& calibrate_sixteen(Session& s, const std::filesystem::path& dat) {
    // Each tick sets the stick and then sends Enter, so the command reads the new position when it
    // takes the line. Ticks 0 to 5 are the power positions: at tick 3 the axis is 0.3, stored as
    // -300, so the sign is turned. Ticks 6 to 15 are the brake positions: tick 15 gives 0.45,
    // stored as 450. LeftY stays at 0.5 meanwhile, which must not disturb the brake values.
    s.on_tick = [](std::uint64_t k, ScriptedPads& pads, LineChannel& lines) {
        ScriptedPads::Pad& p = pads.pad(kPad);
        if (k < 6) set_axis(p, PadAxis::LeftY, static_cast<float>(k) * 0.1f);
        else set_axis(p, PadAxis::LeftX, static_cast<float>(k - 6) * 0.05f);
        if (k < 16) lines.push("");
    };
    return s.run({"calibrate", "--joystick-dat", dat.string()});
}

TEST(PadCalibrate, SixteenEntersWriteTheCalibration) {
    const testkit::TempDir dir;
    const auto dat = dir / "joystick.dat";
    // Three bytes left over from an earlier file; they must be replaced as a whole, which the
    // comparison of the full contents below shows.
    testkit::write_file(dat, testkit::repeat(0xEE, 3));
    Session s;
    calibrate_sixteen(s, dat);
    ASSERT_TRUE(s.result) << s.result.error().short_form();
    std::string prompts;
    for (int p = 0; p < 6; ++p) prompts += fmt::format("mascon to P{}, then Enter\n", p);
    for (int b = 0; b < 10; ++b) prompts += fmt::format("brake to B{}, then Enter\n", b);
    // Ten brake positions are asked for but eleven values are stored: the last one, 450, is
    // written twice. With the six power values that makes 17 integers, or 68 bytes.
    EXPECT_EQ(s.out, "gamepad: Test pad 1 (1234:5601)\n" + prompts + "wrote " + dat.string() +
                         ": Calibration { mascon: [0, -100, -200, -300, -400, -500], "
                         "brake: [0, 50, 100, 150, 200, 250, 300, 350, 400, 450, 450] }\n");
    EXPECT_EQ(testkit::read_file(dat), little_endian({0, -100, -200, -300, -400, -500, 0, 50, 100, 150, 200, 250,
                                                      300, 350, 400, 450, 450}));
    // The temporary name must not remain beside the finished file.
    EXPECT_FALSE(file_exists(dir / "joystick.dat.tmp"));
}

TEST(PadCalibrate, WrittenFileReadsBackWithOd) {
    const testkit::TempDir dir;
    const auto dat = dir / "joystick.dat";
    Session s;
    calibrate_sixteen(s, dat);
    ASSERT_TRUE(s.result) << s.result.error().short_form();
    int status = -1;
    // od prints signed four-byte integers in the host's byte order, so this check expects a
    // little-endian host. The quotes keep a path with spaces in one piece for the shell.
    const std::string od = testkit::run_command("od -An -t d4 '" + dat.string() + "'", &status);
    ASSERT_EQ(status, 0);
    std::vector<long> values;
    std::istringstream in(od);
    // Extraction skips blanks and line breaks alike, so od's column layout does not matter.
    for (long v; in >> v;) values.push_back(v);
    EXPECT_EQ(values, (std::vector<long>{0, -100, -200, -300, -400, -500, 0, 50, 100, 150, 200, 250, 300, 350, 400,
                                         450, 450}));
}

TEST(PadCalibrate, EndOfInputCancelsAndWritesNothing) {
    const testkit::TempDir dir;
    const auto dat = dir / "joystick.dat";
    const testkit::Bytes old = little_endian({7, 8});
    testkit::write_file(dat, old);
    Session s;
    // Three lines answer P0 to P2; the channel is then closed while the command waits at the
    // prompt for P3.
    s.on_tick = [](std::uint64_t k, ScriptedPads&, LineChannel& lines) {
        if (k < 3) lines.push("");
        if (k == 3) lines.close();
    };
    s.run({"calibrate", "--mode", "6", "--joystick-dat", dat.string()});
    ASSERT_FALSE(s.result);
    EXPECT_EQ(s.result.error().short_form(), "calibration cancelled");
    EXPECT_NE(s.out.find("mascon to P3, then Enter\n"), std::string::npos) << s.out;
    // The earlier file must survive byte for byte, so nothing may be written before all sixteen
    // positions are in.
    EXPECT_EQ(testkit::read_file(dat), old);
    EXPECT_FALSE(file_exists(dir / "joystick.dat.tmp"));
}

// The calibration is complete but cannot be stored: the command fails and claims nothing.
TEST(PadCalibrate, AWriteFailureEndsTheCommand) {
    const testkit::TempDir dir;
    // A regular file stands where a folder is needed, so creating anything below it fails even for
    // a user with full rights.
    testkit::write_file(dir / "file", testkit::repeat(0, 1));
    const auto dat = dir / "file" / "joystick.dat";  // its folder is a file
    Session s;
    calibrate_sixteen(s, dat);
    ASSERT_FALSE(s.result);
    EXPECT_EQ(s.out.find("wrote"), std::string::npos) << s.out;
    EXPECT_FALSE(file_exists(dat));
}

// Puts the kind of input into the upper bits, so that a button and an axis with the same number
// stay distinct: the south button becomes 0x10130.
constexpr std::uint32_t button(std::uint32_t code) { return platform::kRawButton | code; }

// The buttons pressed for each of the sixteen positions; P0 presses nothing, B9 also pushes
// the left stick's raw Y axis to its end.
const std::vector<std::vector<std::uint32_t>> kPressed = {
    {},
    {button(platform::kBtnSouth)},
    {button(platform::kBtnEast), button(platform::kBtnSouth)},
    {button(platform::kBtnNorth)},
    {button(platform::kBtnWest)},
    {button(platform::kBtnWest), button(platform::kBtnNorth)},
    {button(platform::kBtnTl)},
    {button(platform::kBtnTr)},
    {button(platform::kBtnTl2)},
    {button(platform::kBtnTr2)},
    {button(platform::kBtnSelect)},
    {button(platform::kBtnStart)},
    {button(platform::kBtnTl), button(platform::kBtnTr)},
    {button(platform::kBtnTl2), button(platform::kBtnTr2)},
    {button(platform::kBtnSelect), button(platform::kBtnStart)},
    {button(platform::kBtnTl), button(platform::kBtnTr2)},
};

void press_position(ScriptedPads::Pad& p, std::size_t k) {
    // The reading persists from tick to tick, so the previous position's buttons are released
    // first; otherwise the combos would pile up. For the same reason the axis below is put back to
    // 0 for each position but the last.
    for (auto& [code, value] : p.reading.raw_buttons) value = 0.0f;
    for (const std::uint32_t code : kPressed[k]) set_raw(p.reading.raw_buttons, code, 1.0f);
    set_raw(p.reading.raw_axes, platform::kRawAxis | platform::kAbsY, k == 15 ? -1.0f : 0.0f);
}

TEST(PadLearn, RecordsEveryPositionAndWritesTheComboFile) {
    const testkit::TempDir dir;
    const auto combo = dir / "pad.combo";
    // The old file is not read: learning starts without combos.
    const std::string junk = "not a combo file\n";
    testkit::write_file(combo, std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()));
    Session s;
    // Position k / 2 is set on even ticks, so the sixteen positions take ticks 0 to 30. The odd
    // ticks check that the command stays at its prompt instead of recording the same position
    // again.
    s.on_tick = [](std::uint64_t k, ScriptedPads& pads, LineChannel& lines) {
        // One position every other tick: a tick without a line waits.
        if (k % 2 == 1 || k / 2 >= 16) return;
        // The pad must change before the line is pushed, since the command records what is held
        // when it sees Enter.
        press_position(pads.pad(kPad), k / 2);
        lines.push("");
    };
    s.run({"learn", "--combo", combo.string()});
    ASSERT_TRUE(s.result) << s.result.error().short_form();

    LeverCombos expected;
    std::string out = "gamepad: Test pad 1 (1234:5601)\n";
    for (std::size_t k = 0; k < 16; ++k) {
        // The set puts the codes in ascending order and the output follows it: P2 lists east
        // before south above, yet prints as 10130, 10131.
        ComboSet set(kPressed[k].begin(), kPressed[k].end());
        // An axis pushed to its negative end is recorded with bit 32 set, here 0x100030001. The 1
        // is widened to RawCode before the shift, because shifting a 32-bit value by 32 is
        // undefined.
        if (k == 15) set.insert((RawCode{1} << 32) | platform::kRawAxis | platform::kAbsY);
        out += k < 6 ? fmt::format("power handle to P{} (leave the brake alone), then Enter\n", k)
                     : fmt::format("brake handle to B{} (leave the power alone), then Enter\n", k - 6);
        std::vector<std::string> hex;
        for (const RawCode c : set) hex.push_back(fmt::format("{:x}", c));
        out += "  {" + fmt::format("{}", fmt::join(hex, ", ")) + "}\n";
        (k < 6 ? expected.power : expected.brake).push_back(set);
    }
    out += "wrote " + combo.string() + "\n";
    EXPECT_EQ(s.out, out);
    // Spelled out as literals, so that these two lines are checked apart from the loop that builds
    // the expected text.
    EXPECT_NE(s.out.find("  {10130, 10131}\n"), std::string::npos);
    EXPECT_NE(s.out.find("  {}\n"), std::string::npos);

    const testkit::Bytes written = testkit::read_file(combo);
    const std::string text(written.begin(), written.end());
    // P0 was recorded with nothing held and still gets a line of its own, with the number and no
    // codes.
    EXPECT_TRUE(text.starts_with("vantrel-combo 1\npower 0\npower 1 0x10130\n")) << text;
    EXPECT_NE(text.find("\nbrake 9 0x10136 0x10139 0x100030001\n"), std::string::npos) << text;
    // Reading the text back must give the same sets, which ties the writer to the parser.
    const auto parsed = parse_combo_text(text);
    ASSERT_TRUE(parsed) << parsed.error().short_form();
    EXPECT_EQ(*parsed, expected);
    EXPECT_FALSE(file_exists(dir / "pad.combo.tmp"));
}

TEST(PadLearn, StopsWithoutWriting) {
    struct Case {
        const char* name;
        std::function<void(std::uint64_t, ScriptedPads&, LineChannel&)> on_tick;
        std::string error;
    };
    const Case cases[] = {
        {"end of input",
         [](std::uint64_t k, ScriptedPads&, LineChannel& lines) {
             // Two positions are recorded before the input ends, so the run stops with part of the
             // combos in hand and must drop them.
             if (k < 2) lines.push("");
             if (k == 2) lines.close();
         },
         "learning cancelled"},
        {"the reader failed",
         [](std::uint64_t k, ScriptedPads&, LineChannel& lines) {
             if (k == 0) lines.push("");
             // A reason given to close takes the place of the general message about a cancelled
             // run.
             if (k == 1) lines.close("standard input could not be read");
         },
         "standard input could not be read"},
        {"the pad unplugged before Enter",
         [](std::uint64_t k, ScriptedPads& pads, LineChannel& lines) {
             if (k == 0) lines.push("");
             if (k == 1) {
                 // Unplugged and confirmed within one tick: the line is there to be taken, but
                 // there is no pad left to read a position from.
                 pads.disconnect(kPad);
                 lines.push("");
             }
         },
         "gamepad disconnected"},
    };
    for (const Case& c : cases) {
        const testkit::TempDir dir;
        const auto combo = dir / "pad.combo";
        Session s;
        s.on_tick = c.on_tick;
        s.run({"learn", "--combo", combo.string()});
        ASSERT_FALSE(s.result) << c.name;
        EXPECT_EQ(s.result.error().short_form(), c.error) << c.name;
        EXPECT_FALSE(file_exists(combo)) << c.name;
        EXPECT_FALSE(file_exists(dir / "pad.combo.tmp")) << c.name;
    }
}

// Ctrl+C (SDL's quit request) ends each subcommand in the tick it comes, with nothing written:
// Enter keeps coming, so calibrate and learn would otherwise go on to their files.
TEST(PadCommandInterrupt, CtrlCEndsEachInteractiveSubcommandAtOnceWritingNothing) {
    struct Case {
        std::vector<std::string> args;  // the file's path follows
        const char* error;              // "" for success
    };
    const Case cases[] = {
        {{"monitor"}, ""},
        {{"calibrate", "--mode", "6", "--joystick-dat"}, "calibration cancelled"},
        {{"learn", "--combo"}, "learning cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const testkit::TempDir dir;
        std::vector<std::string> args = c.args;
        // The monitor takes no file, so the path is added just where the arguments end in an
        // option that needs one.
        if (args.size() > 1) args.push_back((dir / "written").string());
        Session s;
        // A limit well beyond the interrupt: if the monitor ignored Ctrl+C it would run on past
        // tick 3 and last_tick would show it.
        s.ticks = 100;
        s.interrupt_at = 3;
        s.on_tick = [](std::uint64_t, ScriptedPads&, LineChannel& lines) { lines.push(""); };
        s.run(args);
        EXPECT_EQ(s.last_tick, 3u);
        if (*c.error == 0) {
            EXPECT_TRUE(s.result) << s.result.error().short_form();
        } else {
            ASSERT_FALSE(s.result);
            EXPECT_EQ(s.result.error().short_form(), c.error);
        }
        // An empty folder rules out the finished file and a leftover temporary one alike, whatever
        // its name.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(LineChannel, HandsOverEveryLineBeforeTheEnd) {
    LineChannel c;
    // An open channel with nothing in it returns at once, with neither a line nor the closed mark,
    // so a caller can poll it each tick.
    EXPECT_FALSE(c.take().line);
    EXPECT_FALSE(c.take().closed);
    c.push("a");
    c.push("b");
    c.close("failed");
    EXPECT_EQ(c.take().line, "a");
    const LineChannel::Taken b = c.take();
    EXPECT_EQ(b.line, "b");
    // Closing does not discard waiting lines, and the last of them does not carry the mark; the
    // end and its error text arrive in a take of their own.
    EXPECT_FALSE(b.closed);
    const LineChannel::Taken end = c.take();
    EXPECT_FALSE(end.line);
    EXPECT_TRUE(end.closed);
    EXPECT_EQ(end.error, "failed");
}

// The process's one reader of standard input, here over a stream that ends: every line arrives
// in order, then the end. Once the end is seen the reader no longer touches std::cin.
TEST(LineChannel, StandardInputReaderHandsOverTheLinesThenTheEnd) {
    std::istringstream input("first\n\nthird");
    // The stream is swapped before the first call of standard_input_lines, so the reader finds
    // this text and not the real input. The empty line in the middle and the last line without a
    // newline must both come through as lines.
    std::streambuf* const old = std::cin.rdbuf(input.rdbuf());
    const std::shared_ptr<LineChannel> lines = standard_input_lines();
    std::vector<std::string> got;
    LineChannel::Taken t;
    // The lines arrive in the background, so this one test polls on the real clock, and gives up
    // after 20 seconds instead of hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(t = lines->take()).closed && std::chrono::steady_clock::now() < give_up) {
        if (t.line) got.push_back(*t.line);
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Restored before the first ASSERT, which returns on failure and would leave std::cin pointing
    // at a buffer that is destroyed with this function.
    std::cin.rdbuf(old);
    ASSERT_TRUE(t.closed);
    EXPECT_FALSE(t.error);
    EXPECT_EQ(got, (std::vector<std::string>{"first", "", "third"}));
    // A later call hands back the same channel even though it has ended; no second reader is
    // started.
    EXPECT_EQ(standard_input_lines(), lines);
}

}  // namespace
}  // namespace vantrel::input
