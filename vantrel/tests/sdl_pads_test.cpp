// The SDL layer on SDL's virtual joysticks: no device, window or display.

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <regex>

#include "vantrel/input/gamepad/pad_slot.hpp"
#include "vantrel/input/pad_command.hpp"
#include "vantrel/platform/pads.hpp"
#include "input_fixture.hpp"

namespace vantrel::platform {
namespace {

// Mode 4's record of the built-in table: A gives button 0, B button 1, Menu button 2.
constexpr input::ModeRecord kRecord{0x11, 0x10, 0x13, 0x12, 0x10, 0x11, 0x12, 0x13, 0x00, 0x01, 0x00, 0x01, 0x02, 0x13};

// SDL's game-controller order of a virtual pad's buttons and axes.
constexpr int kA = 0, kB = 1, kStart = 6, kDpadUp = 11;
// Axes 4 and 5 are the triggers, whose rest is the bottom of the range; the stick axes rest at 0.
constexpr int kLeftX = 0, kLeftY = 1, kTriggerLeft = 4;

// A virtual pad for the length of a test.
class VirtualPad {
public:
    // Throws when SDL refuses the pad, so a test stops here instead of running on without its
    // device.
    explicit VirtualPad(VirtualPadDesc d) {
        auto id = attach_virtual_pad(d);
        if (!id) throw std::runtime_error("SDL virtual joystick: " + id.error());
        id_ = *id;
    }
    ~VirtualPad() { detach(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;
    // Tests also call this half way, to unplug a pad. Emptying id_ makes the destructor's later
    // call do nothing.
    void detach() {
        if (id_) detach_virtual_pad(*id_);
        id_.reset();
    }
    // Call this only while the pad is attached: after detach() there is no id to dereference.
    std::uint32_t id() const { return *id_; }

private:
    std::optional<std::uint32_t> id_;
};

// The pads share a vendor and differ by product, so a printed id such as 1209:0002 tells which one
// was chosen.
VirtualPadDesc pad(std::string name, std::uint16_t product, bool rumble = false) {
    VirtualPadDesc d;
    d.name = std::move(name);
    d.vendor = 0x1209;
    d.product = product;
    d.rumble = rumble;
    return d;
}

// Hands back through `out` what opening prints, which is how a test sees the announced pad.
// GoogleTest allows one stdout capture at a time, so no caller may have one running.
gamepad::PadSlot open_slot(std::string& out, std::optional<input::LeverCombos> combos = std::nullopt) {
    testing::internal::CaptureStdout();
    gamepad::PadSlot slot = gamepad::open_gamepads(open_sdl_pads, std::move(combos));
    out = testing::internal::GetCapturedStdout();
    return slot;
}

// The pad with rumble is chosen though it was attached second. Unplugging it makes the next read
// fall back to Plain Pad, and a third pad with rumble then takes over although Plain Pad is still
// attached.
TEST(SdlPads, OfTwoPadsTheOneWithRumbleWinsAndDeviceEventsChooseAgain) {
    VirtualPad plain(pad("Plain Pad", 0x0001));
    VirtualPad rumble(pad("Rumble Pad", 0x0002, true));
    std::string out;
    gamepad::PadSlot slot = open_slot(out);
    ASSERT_EQ(slot.state, gamepad::SlotState::Active);
    EXPECT_EQ(out, "gamepad: Rumble Pad (1209:0002)\n");
    EXPECT_EQ(slot.active, rumble.id());

    testing::internal::CaptureStdout();
    rumble.detach();
    EXPECT_TRUE(gamepad::read_pad(slot, kRecord));
    EXPECT_EQ(slot.active, plain.id());
    VirtualPad third(pad("Third Pad", 0x0003, true));
    EXPECT_TRUE(gamepad::read_pad(slot, kRecord));
    EXPECT_EQ(slot.active, third.id());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "gamepad: Plain Pad (1209:0001)\ngamepad: Third Pad (1209:0003)\n");
}

TEST(SdlPads, DescribesThePadWithSdlsGuid) {
    VirtualPad p(pad("Described Pad", 0x00AB));
    std::string out;
    gamepad::PadSlot slot = open_slot(out);
    const auto text = gamepad::describe_pad(slot);
    ASSERT_TRUE(text);
    // SDL takes a position in its device list here, not an instance id; the test relies on its pad
    // being the first.
    SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(0);
    char hex[33];
    SDL_JoystickGetGUIDString(guid, hex, sizeof hex);
    EXPECT_EQ(*text, fmt::format("Described Pad (os name Described Pad, 1209:00ab, SDL GUID {}), mapping: SDL", hex));
    EXPECT_TRUE(std::regex_match(*text, std::regex(".*SDL GUID [0-9a-f]{32}\\), mapping: SDL")));
}

TEST(SdlPads, ReadsTheMappedStateWithStickYUpwards) {
    VirtualPad p(pad("Read Pad", 0x0010));
    std::string out;
    gamepad::PadSlot slot = open_slot(out);
    // `x` and `y` run from -1000 to 1000 with down positive, and `bits` has one bit for each
    // button number that kRecord assigns.
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::int16_t>> axes;
        std::vector<int> buttons;
        std::int32_t x, y;
        std::uint32_t bits;
        bool lt;
    };
    // 16384 of 32767 is 500.02 thousandths and reads as 500. -32768 gives -1000 although it lies
    // one step beyond -32767. With the stick held fully down, D-up still sets y to -1000. A, B and
    // Start set bits 0, 1 and 2, hence 0b111.
    const Case cases[] = {
        {"at rest", {}, {}, 0, 0, 0, false},
        {"stick pushed down (SDL's +Y) is y 1000", {{kLeftY, 32767}}, {}, 0, 1000, 0, false},
        {"stick up to SDL's minimum", {{kLeftY, -32768}, {kLeftX, -32768}}, {}, -1000, -1000, 0, false},
        {"half right", {{kLeftX, 16384}}, {}, 500, 0, 0, false},
        {"D-up over the stick", {{kLeftY, 32767}}, {kDpadUp}, 0, -1000, 0, false},
        {"A, B, Start and the left trigger", {{kTriggerLeft, 32767}}, {kA, kB, kStart}, 0, 0, 0b111, true},
    };
    for (const Case& c : cases) {
        // The pad keeps its state between cases, so everything is let go first. A trigger uses the
        // whole axis: -32768 is released, and 0 would be a half pull.
        for (int a = 0; a < 6; ++a) set_virtual_axis(p.id(), a, a >= 4 ? -32768 : 0);
        for (int b = 0; b < 15; ++b) set_virtual_button(p.id(), b, false);
        for (const auto& [a, v] : c.axes) set_virtual_axis(p.id(), a, v);
        for (int b : c.buttons) set_virtual_button(p.id(), b, true);
        const auto s = gamepad::read_pad(slot, kRecord);
        ASSERT_TRUE(s) << c.what;
        EXPECT_EQ((std::array{s->x, s->y}), (std::array{c.x, c.y})) << c.what;
        EXPECT_EQ(s->buttons, c.bits) << c.what;
        EXPECT_EQ(s->snapshot.lt >= 0.99f, c.lt) << c.what << " lt " << s->snapshot.lt;
        EXPECT_LE(s->snapshot.lt, 1.0f) << c.what;
    }
    // The A button's raw code is SDL's button 0 in the Linux codes.
    set_virtual_button(p.id(), kA, true);
    // B, Start and the trigger are still held from the last case, so the set may hold more than
    // this code and only membership is checked.
    const auto codes = gamepad::read_pad_codes(slot);
    ASSERT_TRUE(codes);
    EXPECT_TRUE(codes->contains(kRawButton | kBtnSouth));
}

TEST(SdlPads, JoysticksSdlCannotMapAreListedUnderTheFallbackMapping) {
    VirtualPadDesc d = pad("Lever Box", 0x0020);
    // Without a game-controller mapping from SDL, the pad's raw axes, buttons and hat have to be
    // read instead.
    d.game_controller = false;
    d.axes = 3;
    d.buttons = 4;
    d.hats = 1;
    VirtualPad p(d);
    std::string out;
    gamepad::PadSlot slot = open_slot(out);
    ASSERT_EQ(slot.state, gamepad::SlotState::Active);
    EXPECT_TRUE(gamepad::describe_pad(slot)->ends_with("mapping: fallback"));
    set_virtual_button(p.id(), 3, true);
    set_virtual_axis(p.id(), 1, -32768);
    set_virtual_axis(p.id(), 2, 32767);
    set_virtual_hat(p.id(), 0, SDL_HAT_UP | SDL_HAT_LEFT);
    // The upper half of a code gives the direction of an axis: 1 towards the minimum, 2 towards
    // the maximum. Axis 1 at -32768 carries 1 and axis 2 at 32767 carries 2, while hat up and hat
    // left both count as negative. Button 3 comes out as 0x133.
    EXPECT_EQ(gamepad::read_pad_codes(slot),
              (input::ComboSet{kRawButton | 0x133, (1ull << 32) | kRawAxis | kAbsY, (2ull << 32) | kRawAxis | kAbsZ,
                               (1ull << 32) | kRawAxis | kAbsHat0X, (1ull << 32) | kRawAxis | kAbsHat0Y}));
    const auto s = gamepad::read_pad(slot, kRecord);
    ASSERT_TRUE(s);
    // ABS_Y at its minimum is the stick up; the hat's up and left are the D-pad's.
    EXPECT_TRUE(s->snapshot.d_up && s->snapshot.d_left && !s->snapshot.d_down);
    // Axis 0 was left alone, so x can only come from the hat.
    EXPECT_EQ((std::array{s->x, s->y}), (std::array{-1000, -1000}));
}

TEST(SdlPads, OnlyDeviceEventsLeaveTheQueue) {
    VirtualPad p(pad("Queue Pad", 0x0030));
    std::string out;
    gamepad::PadSlot slot = open_slot(out);
    SDL_Event user{};
    user.type = SDL_USEREVENT;
    ASSERT_EQ(SDL_PushEvent(&user), 1);
    set_virtual_button(p.id(), kA, true);
    VirtualPad second(pad("Second Pad", 0x0031));
    testing::internal::CaptureStdout();
    gamepad::read_pad(slot, kRecord);
    testing::internal::GetCapturedStdout();
    // SDL_PeepEvents does not gather new events itself. Pumping first means that device events
    // still on their way would be counted too.
    SDL_PumpEvents();
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_JOYDEVICEADDED, SDL_JOYDEVICEREMOVED), 0);
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_CONTROLLERDEVICEADDED, SDL_CONTROLLERDEVICEREMAPPED), 0);
    SDL_Event e;
    EXPECT_EQ(SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT), 1);
    // SDL has one queue for the whole process, so what is left on it would reach the next test.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

using Calls = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

TEST(SdlRumble, EffectsAreMadeLazilyAndOnlyChangesReachTheDevice) {
    VirtualPad p(pad("Rumble Pad", 0x0040, true));
    std::string out;
    gamepad::PadSlot slot = open_slot(out);
    const auto t0 = std::chrono::steady_clock::now();
    using std::chrono::milliseconds;
    struct Step {
        const char* what;
        float strong, weak;
        milliseconds at;
        Calls calls;  // all calls so far
    };
    // A magnitude is the level times 65535, rounded: 0.3 gives 19660.5 and so 19661, 0.15 gives
    // 9830.25 and so 9830. Levels are held to 0..1 first, so 2.5 becomes 65535 and -1 is the same
    // as 0.
    const Step steps[] = {
        {"both 0: no effects yet", 0, 0, milliseconds(0), {}},
        {"below 0 is off too", -1, -0.5f, milliseconds(0), {}},
        {"strong is the low-frequency motor", 0.3f, 0.15f, milliseconds(0), {{19661, 9830}}},
        {"the same levels again", 0.3f, 0.15f, milliseconds(100), {{19661, 9830}}},
        {"2.5 plays at full magnitude", 2.5f, 0, milliseconds(200), {{19661, 9830}, {65535, 0}}},
        {"held past the renewal: SDL only renews", 2.5f, 0, milliseconds(800), {{19661, 9830}, {65535, 0}}},
        {"off", 0, 0, milliseconds(900), {{19661, 9830}, {65535, 0}, {0, 0}}},
        {"off again", 0, -1, milliseconds(1000), {{19661, 9830}, {65535, 0}, {0, 0}}},
    };
    for (const Step& s : steps) {
        // The time is passed in, so the 600 ms between the steps at 200 and 800 go by without
        // sleeping.
        EXPECT_TRUE(gamepad::set_pad_rumble(slot, s.strong, s.weak, t0 + s.at)) << s.what;
        EXPECT_EQ(virtual_rumble_calls(p.id()), s.calls) << s.what;
        // effects_for is empty until the first level above 0 and stays set after the motors are
        // off again.
        EXPECT_EQ(slot.rumble.effects_for.has_value(), !s.calls.empty()) << s.what;
    }
    EXPECT_TRUE(gamepad::pad_can_rumble(slot));
}

TEST(SdlRumble, APadWithoutRumbleNeverGetsEffectsAndAGonePadIsNoGamepad) {
    VirtualPad plain(pad("Plain Pad", 0x0041));
    std::string out;
    gamepad::PadSlot slot = open_slot(out);
    EXPECT_TRUE(gamepad::set_pad_rumble(slot, 1, 1));
    EXPECT_FALSE(slot.rumble.effects_for);
    EXPECT_FALSE(gamepad::pad_can_rumble(slot));

    VirtualPad r(pad("Rumble Pad", 0x0042, true));
    gamepad::PadSlot with = open_slot(out);
    r.detach();
    // Plain Pad is still attached, yet the call reports an error instead of moving on to it.
    const auto gone = gamepad::set_pad_rumble(with, 1, 1);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "no gamepad");
}

// `pad monitor` and `pad rumble` on SDL itself: the clock and the lines are the test's.
struct SdlCommand {
    std::string out;
    std::expected<void, Error> result;
    int waits = 0;
};

// The PC executable's rumble levels, which `pad rumble` reads first.
testkit::SynthExe with_rumble_levels() {
    testkit::SynthExe exe;
    // Each pair is an address and the single byte that differs between the pokes. The last four
    // bytes are 0x2710 with the low byte first.
    const std::pair<std::uint32_t, std::uint8_t> stores[] = {{0x434064, 0x68}, {0x434993, 0x14}, {0x43499D, 0x14},
                                                            {0x4349A7, 0x14}};
    for (const auto& [va, disp] : stores)
        exe.poke(va, testkit::Bytes{0xC7, 0x44, 0x24, disp, 0x10, 0x27, 0x00, 0x00});  // 10000
    return exe;
}

// `signal_at_wait`: the wait after which the process gets a SIGTERM (0: none).
SdlCommand sdl_pad_command(std::vector<std::string> args, int signal_at_wait = 0, std::uint64_t monitor_ticks = 1) {
    const input::test::Image image(with_rumble_levels().bytes());
    // Time moves only in io.wait, so a pulse of 1000 ms costs no real time. The lambdas below
    // borrow t and c, so io must not outlive this function.
    auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    SdlCommand c;
    input::PadCommandIo io;
    io.now = [&] { return t; };
    io.wait = [&](std::chrono::milliseconds ms) {
        t += ms;
        // The counter rises before the comparison, so the first wait is number 1 and a
        // signal_at_wait of 0 matches none. std::raise returns after the handler has run, so the
        // signal is already dealt with when the command resumes.
        if (++c.waits == signal_at_wait) std::raise(SIGTERM);
    };
    io.lines = [] { return std::make_shared<input::LineChannel>(); };
    io.monitor_ticks = monitor_ticks;
    testing::internal::CaptureStdout();
    c.result = input::pad_command(image.pe, args, io);
    c.out = testing::internal::GetCapturedStdout();
    // The quit request stays on SDL's queue; the next test starts without it.
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_QUIT);
    return c;
}

TEST(SdlPadCommand, MonitorNamesTheRawCodesOfAnSdlPad) {
    VirtualPad p(pad("Monitored Pad", 0x00C1));
    set_virtual_button(p.id(), kA, true);
    set_virtual_axis(p.id(), kLeftX, 32767);
    const SdlCommand c = sdl_pad_command({"monitor"});
    ASSERT_TRUE(c.result) << c.result.error().short_form();
    EXPECT_NE(c.out.find("pad: Monitored Pad (os name "), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("  raw:   BTN_SOUTH +1.0, "), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("ABS_X +1.0"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("  xbox:  left stick +1.0/+0.0, right stick +0.0/+0.0, LT 0.0, RT 0.0, held [A]\n"),
              std::string::npos)
        << c.out;
}

// While the pads are open SDL keeps a SIGTERM or a SIGINT from ending the program and queues a
// quit request instead: the tool ends on it as the signal would have it, with the motors off.
TEST(SdlPadCommand, ASignalEndsTheMonitorAndStopsARumbleHalfWay) {
    VirtualPad p(pad("Signalled Pad", 0x00C3, true));
    // 100 ticks are allowed, so stopping after 2 waits is the signal's work. The monitor ends as a
    // success, the rumble below as an error.
    const SdlCommand monitor = sdl_pad_command({"monitor"}, 2, 100);
    ASSERT_TRUE(monitor.result) << monitor.result.error().short_form();
    EXPECT_EQ(monitor.waits, 2);

    const SdlCommand rumble = sdl_pad_command({"rumble", "1", "1", "1000"}, 1);
    ASSERT_FALSE(rumble.result);
    EXPECT_EQ(rumble.result.error().short_form(), "rumble cancelled");
    EXPECT_EQ(rumble.waits, 1);
    EXPECT_EQ(rumble.out.find("done"), std::string::npos) << rumble.out;
    const auto calls = virtual_rumble_calls(p.id());
    ASSERT_FALSE(calls.empty());
    // The pulse must have reached full strength at some point; otherwise a command that had not
    // rumbled at all could pass the check for a final stop.
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::pair<std::uint16_t, std::uint16_t>{0xFFFF, 0xFFFF}),
              calls.end());
    EXPECT_EQ(calls.back(), (std::pair<std::uint16_t, std::uint16_t>{0, 0}));
}

TEST(SdlPadCommand, RumblePulseReachesBothMotorsAndStops) {
    VirtualPad p(pad("Shaking Pad", 0x00C2, true));
    // 0.5 of 65535 is 32767.5, which rounds up to 0x8000 for the weak motor.
    const SdlCommand c = sdl_pad_command({"rumble", "1", "0.5", "250"});
    ASSERT_TRUE(c.result) << c.result.error().short_form();
    EXPECT_NE(c.out.find("pulse: strong 1.000, weak 0.500, 250 ms\n"), std::string::npos) << c.out;
    const auto calls = virtual_rumble_calls(p.id());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), (std::pair<std::uint16_t, std::uint16_t>{0xFFFF, 0x8000}));
    EXPECT_EQ(calls.back(), (std::pair<std::uint16_t, std::uint16_t>{0, 0}));
}

}  // namespace
}  // namespace vantrel::platform
