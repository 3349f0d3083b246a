// The game window's handlers on the synthetic game without a window: the frame's ticks on an
// injected clock, the keys, focus and wait rules, the window's failures, and the intro movie
// as a front-end screen.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "app_fixture.hpp"
#include "input_fixture.hpp"
#include "vantrel/app/frame_loop.hpp"
#include "vantrel/app/front_changes.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/storage/save/write_behind.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_movie.hpp"

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;
using platform::KeyCode;
using platform::WindowEvent;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A loop that makes no windows (or a stub one) and records what the handlers ask of it.
struct FakeLoop final : platform::ActiveEventLoop {
    // The error text of a refused window; unset, a fixed text takes its place.
    std::optional<std::string> refuse;
    // When set, create_window hands this out and ignores the refusal text.
    std::shared_ptr<platform::Window> window;
    // The last flow a handler asked for; the wait cases read its kind.
    platform::ControlFlow flow = platform::ControlFlow::wait();
    // Set by exit() and not cleared again, so a case can check it after later events too.
    bool ended = false;
    std::expected<std::shared_ptr<platform::Window>, std::string> create_window(const platform::WindowAttributes&) override {
        if (window) return window;
        return std::unexpected(refuse.value_or("no windows in this test"));
    }
    void set_control_flow(platform::ControlFlow f) override { flow = f; }
    platform::ControlFlow control_flow() const override { return flow; }
    void exit() override { ended = true; }
    bool exiting() const override { return ended; }
    std::shared_ptr<platform::EventLoopProxy> proxy() override { return nullptr; }
};

// Lets window creation succeed without a display. Its size is fixed, its setters do nothing, and a
// request for a Vulkan surface fails with an error.
struct StubWindow final : platform::Window {
    platform::WindowId id() const override { return 1; }
    platform::PhysicalSize inner_size() const override { return {640, 480}; }
    std::string title() const override { return "Vantrel"; }
    void set_title(const std::string&) override {}
    bool is_fullscreen() const override { return false; }
    void set_fullscreen(bool) override {}
    void set_cursor_visible(bool) override {}
    void request_redraw() override {}
    std::optional<std::uint32_t> refresh_millihertz() const override { return std::nullopt; }
    std::expected<std::vector<std::string>, std::string> vulkan_instance_extensions() const override { return {}; }
    std::expected<std::uint64_t, std::string> create_vulkan_surface(void*) const override {
        return std::unexpected(std::string("no surfaces"));
    }
};

// Builds a keyboard event from the physical key alone; by default it is a first press, not a
// repeat.
WindowEvent key(KeyCode code, bool pressed = true, bool repeat = false) {
    platform::KeyEvent k;
    k.physical = code;
    k.state = pressed ? platform::ElementState::Pressed : platform::ElementState::Released;
    k.repeat = repeat;
    return {WindowEvent::Keyboard{k}};
}
const WindowEvent kRedraw{WindowEvent::RedrawRequested{}};

// The loop over the App on a clock the test moves; the clock starts at the real now, where a
// run started by the front end starts its own frame clock.
struct LoopRig {
    // Stands before the loop, so it is destroyed after the App that was made from it.
    AppFixture fixture;
    // The hook below reads this member at each call, so moving it moves the loop's clock.
    LoopInstant t = std::chrono::steady_clock::now();
    std::uint32_t marks = 0;
    FakeLoop events;
    std::optional<FrameLoop> loop;

    // Uses the given App or makes one from the fixture, then overwrites its state, frame time and
    // pacer before the loop takes it.
    explicit LoopRig(AppState state, std::optional<App> app = std::nullopt) {
        FrameLoopHooks hooks;
        // Both hooks hold this rig's address, so a rig has to stay where it was built.
        hooks.now = [this] { return t; };
        hooks.request_mark = [this] { ++marks; };
        App a = app ? std::move(*app) : fixture.make();
        a.state = std::move(state);
        // With the last frame at the clock's start, the first redraw counts exactly the time a
        // case moves the clock by.
        a.last_frame = t;
        // A new pacer knows no frames except those noted after this point.
        a.pacer = pacing::Pacer(pacing::IdleWait{});
        loop.emplace(std::move(a), std::move(hooks));
    }
    App& app() { return loop->app(); }
    void send(const WindowEvent& e) { loop->window_event(events, e); }
    // Moves the clock first and then sends the redraw, so the elapsed time the loop sees is d;
    // returns the ticks that this one redraw ran.
    std::uint32_t redraw_after(std::chrono::nanoseconds d) {
        t += d;
        send(kRedraw);
        return loop->last_frame().ticks;
    }
};

// A wait that outlasts every case: each tick takes one of its frames.
app_state::BetweenScreens long_wait() { return {1, 0, {}, 100000}; }

// Time short of a tick is carried over: the first redraw owes 16.7 ms and runs nothing, the second
// reaches 33.4 ms, runs one tick and keeps 0.4 ms.
TEST(FrameLoop, RedrawsEvery16_7MsRunATickAboutEverySecondFrameAndOweUnder33Ms) {
    LoopRig rig(long_wait());
    std::uint32_t ticks = 0;
    for (int n = 0; n < 60; ++n) {
        const std::uint32_t now = rig.redraw_after(16'700'000ns);
        EXPECT_LE(now, 1u) << n;
        // What is left after a redraw has to be less than a tick, or a due tick was not run.
        EXPECT_LT(rig.app().tick_accumulator, kFrontTick) << n;
        EXPECT_TRUE(rig.loop->last_frame().drawn) << "a redraw without a tick still draws";
        ticks += now;
    }
    // 60 redraws of 16.7 ms make 1002 ms; 30 ticks take 990 ms and 12 ms stay owed.
    EXPECT_EQ(ticks, 30u);  // 1002 ms of 33 ms ticks
    // The wait's frames and the App's tick count both move once a tick, so they must agree with
    // the sum of the redraws.
    EXPECT_EQ(std::get<app_state::BetweenScreens>(rig.app().state).frames, 100000 - 30);
    EXPECT_EQ(rig.app().app_tick, 30u);
}

// The cap applies to the time since the last redraw, before the owed time is added. With 32 ms
// owed, a stall of 1 s gives 32 + 250 = 282 ms: eight ticks of 33 ms take 264 and leave 18.
TEST(FrameLoop, AStallCountsAsAQuarterSecond) {
    struct Case {
        std::chrono::nanoseconds owed, stall;
        std::uint32_t ticks;
        std::chrono::nanoseconds left;
    };
    // Seven ticks take 231 of the 250 ms, which leaves 19. The last row makes exactly one tick, 10
    // + 23 = 33 ms, and so checks that a full tick is run and not held back.
    const Case cases[] = {
        {0ns, 1s, 7, 19ms},                  // 250 ms: seven ticks and 19 ms owed
        {32ms, 1s, 8, 18ms},                 // with time already owed, the eighth
        {0ns, 250ms, 7, 19ms},               // exactly the cap
        {0ns, -5ms, 0, 0ns},                 // a clock that went back adds nothing
        {10ms, 23ms, 1, 0ns},
    };
    for (const Case& c : cases) {
        LoopRig rig(long_wait());
        // Sets the debt directly, so that the row does not depend on earlier redraws.
        rig.app().tick_accumulator = c.owed;
        EXPECT_EQ(rig.redraw_after(c.stall), c.ticks) << c.stall.count();
        EXPECT_EQ(rig.app().tick_accumulator, c.left) << c.stall.count();
    }
}

// A run started in the middle of a redraw must not be followed by more front-end ticks in that
// redraw. The time for them is kept, not dropped.
TEST(FrameLoop, ATickThatStartsARunEndsTheRedrawAndTheRunDrawsTheNext) {
    RunRequest request;
    // One frame of waiting is left, so the first tick ends the wait and starts the run.
    LoopRig rig(app_state::BetweenScreens{6, 0, request, 1});
    CaptureStderr();
    EXPECT_EQ(rig.redraw_after(100ms), 1u);  // three were due
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("select stage 0"), std::string::npos) << err;
    // An assert, because the std::get below would throw if the state held anything else.
    ASSERT_EQ(rig.app().state.index(), state_index::play);
    EXPECT_FALSE(rig.loop->last_frame().drawn);
    EXPECT_FALSE(rig.loop->last_frame().run_frame);
    // 100 ms less the one tick of 33 ms. The 67 ms would be enough for two more ticks, which were
    // not run.
    EXPECT_EQ(rig.app().tick_accumulator, 67ms);
    EXPECT_FALSE(rig.events.ended);

    // Both counters are noted before the run's frames, so that their growth can be compared below.
    const std::uint64_t before = rig.app().app_tick;
    // The state holds the run by pointer; this reference is good as long as the state is not
    // replaced.
    auto& run = *std::get<std::unique_ptr<play::Run>>(rig.app().state);
    const std::uint64_t play_before = run.play_tick;
    rig.t = std::chrono::steady_clock::now();  // the run's own frame clock started on the real one
    CaptureStderr();
    rig.redraw_after(100ms);  // the run's first frame sets its frame time
    rig.redraw_after(100ms);
    GetCapturedStderr();
    EXPECT_TRUE(rig.loop->last_frame().run_frame);
    // The frame's tick count is for front-end ticks; the run's own are seen in its play_tick.
    EXPECT_EQ(rig.loop->last_frame().ticks, 0u);
    EXPECT_GT(run.play_tick, play_before);
    // The App's tick count goes on during a run, by as much as the run's own.
    EXPECT_EQ(rig.app().app_tick - before, run.play_tick - play_before);
    EXPECT_EQ(rig.app().tick_accumulator, 67ms) << "the App's debt waits while the run draws";
}

// The mark follows the first press: the three repeats and the release add none.
TEST(FrameLoop, F12HeldRequestsOneMarkAndTheWatchedKeysGoToTheirScanCodes) {
    LoopRig rig(long_wait());
    rig.send(key(KeyCode::F12));
    for (int n = 0; n < 3; ++n) rig.send(key(KeyCode::F12, true, true));
    rig.send(key(KeyCode::F12, false));
    EXPECT_EQ(rig.marks, 1u);
    // A reference to the App's own table, indexed by scan code, so the checks below see each later
    // event without fetching it again.
    const auto& held = rig.app().keys_held;
    EXPECT_EQ(std::count(held.begin(), held.end(), 1), 0) << "F12 is recorded nowhere";

    // Both Enter keys are in the table because they have separate entries, 0x1C for the main one
    // and 0x9C for the keypad's.
    struct Case {
        KeyCode key;
        std::uint8_t code;
    };
    const Case cases[] = {{KeyCode::ArrowUp, 0xC8},   {KeyCode::ArrowDown, 0xD0}, {KeyCode::ArrowLeft, 0xCB},
                          {KeyCode::ArrowRight, 0xCD}, {KeyCode::NumpadEnter, 0x9C}, {KeyCode::Enter, 0x1C},
                          {KeyCode::Escape, 0x01},     {KeyCode::KeyR, 0x13},       {KeyCode::Numpad0, 0x52},
                          {KeyCode::ShiftRight, 0x36}};
    for (const Case& c : cases) {
        rig.send(key(c.key));
        EXPECT_EQ(held[c.code], 1) << key_code_name(c.key);
        // A repeat must neither clear the entry nor count up in it.
        rig.send(key(c.key, true, true));
        EXPECT_EQ(held[c.code], 1) << "a repeat writes 1 again";
        rig.send(key(c.key, false));
        EXPECT_EQ(held[c.code], 0) << key_code_name(c.key);
    }
    // Sent without a release, so a recorded key would still be held when the table is counted.
    rig.send(key(KeyCode::KeyB));
    EXPECT_EQ(std::count(held.begin(), held.end(), 1), 0) << "keys outside the table are not recorded";
}

// A tap shorter than a tick, the window's press and release both before the tick reads the
// keys, is read once as a press; a key held over ticks is read as held, as before.
TEST(FrameLoop, AKeyPressedAndReleasedBetweenTwoTicksCountsOnceAsPressed) {
    // The held table alone cannot show such a tap, since its entry is 0 again by the time the tick
    // reads it. The press has to be kept until the next tick and then dropped.
    LoopRig rig(long_wait());
    rig.send(key(KeyCode::Enter));
    rig.send(key(KeyCode::Enter, false));
    // The release has already cleared the entry, so the confirm below can come only from the
    // remembered press.
    EXPECT_EQ(rig.app().keys_held[0x1C], 0);
    // Moves the clock by exactly one tick, so that what is read afterwards belongs to that tick.
    ASSERT_EQ(rig.redraw_after(kFrontTick), 1u);
    EXPECT_EQ(rig.app().menu_controls.confirm, 1) << "the tap is read by the tick after it";
    ASSERT_EQ(rig.redraw_after(kFrontTick), 1u);
    EXPECT_EQ(rig.app().menu_controls.confirm, 0) << "and by that tick only";

    // Two taps between the same two ticks are one press.
    for (int n = 0; n < 2; ++n) {
        rig.send(key(KeyCode::ArrowDown));
        rig.send(key(KeyCode::ArrowDown, false));
    }
    ASSERT_EQ(rig.redraw_after(kFrontTick), 1u);
    EXPECT_EQ(rig.app().menu_controls.down, 1);
    // If the taps were counted, the second would turn up at this tick.
    ASSERT_EQ(rig.redraw_after(kFrontTick), 1u);
    EXPECT_EQ(rig.app().menu_controls.down, 0);

    // Held, with the system's repeats, the key pulses on the game's own rule: on its first tick,
    // then from the ninth every third.
    rig.send(key(KeyCode::ArrowDown));
    std::vector<int> pulses;
    for (int tick = 1; tick <= 12; ++tick) {
        // A repeat must not pass for a new tap, or the list would gain ticks between 1 and 9.
        rig.send(key(KeyCode::ArrowDown, true, true));
        ASSERT_EQ(rig.redraw_after(kFrontTick), 1u);
        if (rig.app().menu_controls.down) pulses.push_back(tick);
    }
    // The loop ends at tick 12, the second pulse of the repeat, so both the first delay and the
    // later interval are checked.
    EXPECT_EQ(pulses, (std::vector<int>{1, 9, 12}));
    rig.send(key(KeyCode::ArrowDown, false));
}

// No redraw is sent in this case: what changes at the loss of focus has to be done by the event's
// handler, not by a later tick.
TEST(FrameLoop, FocusLossReleasesTheKeysAndStopsThePadAtOnce) {
    AppFixture f;
    // Set through the opener when the App is made. The pads are not owned here.
    platform::ScriptedPads* pads = nullptr;
    auto made = App::make(f.options(), f.platform(input::test::scripted_opener(pads, {input::test::standard_pad(1, true)})));
    ASSERT_TRUE(made) << made.error().short_form();
    // The App comes from f, not from the rig's own fixture; f is declared first and so outlives
    // it.
    LoopRig rig(long_wait(), std::move(*made));
    ASSERT_NE(pads, nullptr);
    rig.send(key(KeyCode::Space));
    // A preview with ticks left would go on driving the motors, so the loss of focus has to end it
    // as well as the current rumble.
    rig.app().preview = {0.5f, 0.25f, 9};
    rig.app().res().input.set_rumble(0.5f, 0.25f);
    ASSERT_FALSE(pads->pad(1).rumble_calls.empty());
    // Shows that the motor was running, so the zero checked later is a real stop.
    ASSERT_NE(pads->pad(1).rumble_calls.back().strong, 0);

    rig.send({WindowEvent::Focused{false}});
    EXPECT_EQ(rig.app().keys_held[0x39], 0);
    EXPECT_EQ(rig.app().rumble_enabled, 0);
    EXPECT_EQ(rig.app().preview.ticks, 0u);
    EXPECT_EQ(rig.app().preview.strong, 0.0f);
    // The last call to the pad must be a stop; clearing the App's fields alone would leave the
    // motors on.
    EXPECT_EQ(pads->pad(1).rumble_calls.back().strong, 0);
    EXPECT_EQ(pads->pad(1).rumble_calls.back().weak, 0);
    rig.send({WindowEvent::Focused{true}});
    EXPECT_EQ(rig.app().rumble_enabled, 1);
}

// Near a change of screen the loop polls instead of sleeping. The wait counts down and holds from
// 3 frames left; the board holds from 67.
TEST(FrameLoop, TheLastTicksOfAWaitAndOfTheBoardPollFor150Ms) {
    using Flow = platform::ControlFlow::Kind;
    // Builds a board that differs from a new one in its hold count alone.
    auto board = [](std::int32_t hold) {
        app_state::DepartureBoard b;
        b.board.hold = hold;
        return AppState(std::move(b));
    };
    struct Case {
        const char* what;
        AppState state;
        // Whether this state must start the hold.
        bool hold;
    };
    // Rows stand on both sides of each limit. The table is not const because the states are moved
    // out of it.
    Case cases[] = {
        {"wait of 4", app_state::BetweenScreens{1, 0, {}, 4}, false},
        {"wait of 3", app_state::BetweenScreens{1, 0, {}, 3}, true},
        {"wait of 1", app_state::BetweenScreens{1, 0, {}, 1}, true},
        {"board at 66", board(66), false},
        {"board at 67", board(67), true},
        {"board at 70", board(70), true},
    };
    for (Case& c : cases) {
        LoopRig rig(long_wait());
        // Redraws every 16 ms: the pacer knows its period and would sleep.
        for (int n = 0; n < 3; ++n) {
            // The frame times go straight to the pacer, without redraws, so no tick changes the
            // state under test.
            rig.t += 16ms;
            rig.app().pacer.note_frame(rig.t);
        }
        // Moved, since an AppState can hold a run by unique_ptr and cannot be copied.
        rig.app().state = std::move(c.state);
        rig.loop->about_to_wait(rig.events);
        // Outside the hold the pacer's wait must show, a sleep until a set time.
        EXPECT_EQ(rig.events.flow.kind, c.hold ? Flow::Poll : Flow::WaitUntil) << c.what;
        if (!c.hold) continue;
        // Back to a state that asks for no hold, so polling from here on can come only from the
        // time already started.
        rig.app().state = long_wait();
        rig.t += 149ms;
        rig.loop->about_to_wait(rig.events);
        EXPECT_EQ(rig.events.flow.kind, Flow::Poll) << c.what;
        // 149 + 2 = 151 ms since the hold began, just past its end.
        rig.t += 2ms;
        rig.loop->about_to_wait(rig.events);
        EXPECT_NE(rig.events.flow.kind, Flow::Poll) << c.what << ": the hold is over";
    }
}

// What the changes written behind the game say comes at the end of the first redraw after
// they are done; a joystick.dat that could not be written ends the loop with its error there.
TEST(FrameLoop, ChangesWrittenBehindSpeakAtALaterRedrawAndAFailedCalibrationEndsTheLoop) {
    // The writes run apart from the loop. Their messages and errors are picked up at a redraw, so
    // the loop's own side does the talking and the ending.
    LoopRig rig(long_wait());
    App& app = rig.app();
    const std::filesystem::path home = rig.fixture.home.path();
    // Drops what the App said while it was made, so the text can be compared whole.
    rig.fixture.err.str("");
    ASSERT_TRUE(choose_language(app, 0));
    // Waits until the write is done. The silence checked next then means that the message is held
    // for the redraw, not that the write is late.
    wait_for_writes_behind();
    EXPECT_EQ(rig.fixture.err.str(), "");
    // 16 ms is less than a tick, so the message must not depend on a tick being run.
    rig.redraw_after(16ms);
    EXPECT_EQ(rig.fixture.err.str(), fmt::format("language en written to {}\n", path_text(home / "config.toml")));

    // A plain file stands where the path below needs a folder, so the write of joystick.dat fails
    // on any system.
    testkit::write_file(home / "file", testkit::ascii("x"));
    app.options.input.joystick_dat = home / "file" / "joystick.dat";
    // Succeeds although the write is going to fail: the result covers handing the work over, not
    // its outcome.
    ASSERT_TRUE(store_calibration(app, input::Calibration{}));
    wait_for_writes_behind();
    EXPECT_FALSE(rig.events.ended);
    // The failure has already happened, but the App must not show it before the next redraw.
    EXPECT_FALSE(app.pending_error);
    rig.redraw_after(16ms);
    EXPECT_TRUE(rig.events.ended);
    ASSERT_TRUE(app.pending_error);
    // The error has to name the path, so that a player can tell which file could not be written.
    EXPECT_NE(app.pending_error->short_form().find(path_text(home / "file")), std::string::npos)
        << app.pending_error->short_form();
}

TEST(FrameLoop, CloseAndQuitEndTheLoop) {
    LoopRig close(long_wait());
    close.send({WindowEvent::CloseRequested{}});
    EXPECT_TRUE(close.events.ended);
    // 100 ms would be three ticks in another state; here the redraw must run none and end the
    // loop.
    LoopRig quit(app_state::Quit{});
    EXPECT_EQ(quit.redraw_after(100ms), 0u) << "no tick while the state is Quit";
    EXPECT_TRUE(quit.events.ended);
    // Leaving by choice is not a failure, so no error may be left behind.
    EXPECT_FALSE(quit.app().pending_error);
}

// Starting the window can fail at three points, and all of them end the loop with one pending
// error under the same heading.
TEST(FrameLoop, AWindowOrGpuContextThatFailsEndsTheLoopWithGpuInit) {
    struct Case {
        const char* what;
        bool window;
        // The text worker's error, or none when it succeeds.
        std::optional<std::string> text_error;
        std::string expected;
    };
    // In the last row the graphics and the text both fail, and the text's error is the one
    // reported.
    const Case cases[] = {
        {"no window", false, std::nullopt, "GPU init: no display"},
        {"no context", true, std::nullopt, "GPU init: no adapter"},
        {"the text worker failed, over the context's error", true, "bad font", "GPU init: bad font"},
    };
    for (const Case& c : cases) {
        AppFixture f;
        FrameLoopHooks hooks;
        // Fails in all rows, so no GPU is needed; the rows differ in what happens around it.
        hooks.make_graphics = [](std::shared_ptr<platform::Window>, std::optional<window::EarlyGpu>, std::uint64_t) {
            return std::expected<window::Graphics, Error>(std::unexpected(Error("no adapter")));
        };
        bool worker_ran = false;
        // Notes that it was called, then fails or returns an empty result as the row says.
        hooks.prepare_text = [&](const Settings&, const play::GameDirs&, const sprites::SpriteBank&,
                                 std::uint32_t) -> std::expected<PreparedText, Error> {
            worker_ran = true;
            if (c.text_error) return std::unexpected(Error(*c.text_error));
            return PreparedText{};
        };
        FrameLoop loop(f.make(), std::move(hooks));
        FakeLoop events;
        // Used in the row without a window; where a window is set, the loop gets that instead.
        events.refuse = "no display";
        if (c.window) events.window = std::make_shared<StubWindow>();
        loop.resumed(events);
        EXPECT_TRUE(events.ended) << c.what;
        ASSERT_TRUE(loop.app().pending_error) << c.what;
        EXPECT_EQ(loop.app().pending_error->short_form(), c.expected) << c.what;
        // The text is prepared only if there is a window: a refused one must end the start before
        // that work.
        EXPECT_EQ(worker_ran, c.window) << c.what;
        EXPECT_EQ(loop.graphics(), nullptr);
    }
}

// --- the intro movie -------------------------------------------------------------------------

constexpr std::uint32_t kTitleMusic = 0x19e0002;

// The fixture comes before the App because the App's initialiser already uses it.
struct MovieRig {
    AppFixture f;
    App app;
    explicit MovieRig(bool with_movie = true) : app(make(with_movie)) {}
    App make(bool with_movie) {
        // The movie has to be in place before the App is made, since the App starts a reader at
        // once.
        if (with_movie) testkit::write_komachi(f.game.dirs.data / "komachi.dat", testkit::KomachiKind::Silent);
        return f.make();
    }
};

TEST(FrontMovie, FromTheTitleOnTheTickClockBackToTheTitlesMovieItem) {
    MovieRig rig;
    App& app = rig.app;
    ASSERT_TRUE(app.movie_loader) << "the App keeps a reader from its start";
    CaptureStderr();
    // No attract state is passed, so the movie has to lead back to the title.
    app.state = start_movie(app, std::nullopt);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("movie: Komachi.DAT, silent (no sound device)\n"), std::string::npos) << err;
    ASSERT_EQ(app.state.index(), state_index::movie);
    EXPECT_FALSE(app.movie_loader) << "the movie took the reader";
    // Points into the App's state and is used before the first step, which may replace that state.
    const auto* m = &std::get<app_state::Movie>(app.state);
    EXPECT_FALSE(m->player->frame.empty()) << "the first picture is there before the first tick";

    int ticks = 0;
    double clock = 0;
    CaptureStderr();
    // The limit of 200 stops a movie that does not end from hanging the test; the right count is
    // well below it.
    while (app.state.index() == state_index::movie && ticks < 200) {
        ASSERT_TRUE(app.step());
        ++ticks;
        // Adds up in the same steps as the player. A product such as ticks * 0.033 could round
        // differently and break the exact comparison.
        clock += 0.033;
        // The step that ends the movie has already replaced the state, so there is no player left
        // to check.
        if (const auto* still = std::get_if<app_state::Movie>(&app.state)) {
            ASSERT_EQ(still->player->silent_clock, clock) << "exactly 0.033 s a tick";
        }
    }
    err = GetCapturedStderr();
    // 4 s of pictures end when the clock passes the last one's interval.
    EXPECT_EQ(ticks, static_cast<int>(std::ceil(testkit::kKomachiSeconds / 0.033)));
    // ceil(4 / 0.033) is 122 ticks, and 122 * 0.033 = 4.026 s.
    EXPECT_NE(err.find("movie: ended (clock 4.026 s after "), std::string::npos) << err;
    EXPECT_NE(err.find(", picture Some(99))\n"), std::string::npos) << err;
    ASSERT_EQ(app.state.index(), state_index::title);
    // The title's items depend on the menu context, so the selection is checked by the item's code
    // and not by a fixed position.
    const auto items = front::Title::items(app.menu_context(), app.front.tables);
    const auto& title = std::get<front::TitleState>(app.state);
    ASSERT_LT(static_cast<std::size_t>(title.selected), items.size());
    EXPECT_EQ(items[static_cast<std::size_t>(title.selected)].code, front::title_item::movie);
    EXPECT_TRUE(app.movie_loader) << "a new reader after every movie";

    // The title music (PlayMarked of 414) goes with the title.
    front::SoundCodes sounds;
    CaptureStderr();
    // Calls the step after a movie directly, with a reason of its own, to see the message and the
    // sounds without playing one.
    const AppState next = play_movie_state(app, std::nullopt, true, "why", sounds);
    EXPECT_EQ(GetCapturedStderr(), "movie: skipped (why)\n");
    EXPECT_EQ(sounds, front::SoundCodes{kTitleMusic});
    EXPECT_EQ(next.index(), state_index::title);
}

// Only the step in state cleared is taken for the movie's own. A skip there goes to entry 2 and
// adds one to the cycle, 7 to 8; an ending goes on from current, 5 to 6.
TEST(FrontMovie, TheAttractResumesAfterItsMovieStepByHowItEnded) {
    MovieRig rig(false);
    App& app = rig.app;
    front::Attract movie_step;
    movie_step.state = front::attract_state::cleared;
    movie_step.current = 5;
    movie_step.cycle = 7;
    // The same numbers in another state, so a difference in the result comes from the state alone.
    front::Attract other = movie_step;
    other.state = front::attract_state::title;
    struct Case {
        const char* what;
        front::Attract from;
        bool skipped;
        std::uint8_t state;
        std::uint64_t index;
        std::int32_t timer;
        std::uint32_t cycle;
        bool skip_flag;
    };
    const Case cases[] = {
        {"skipped: entry 2 after a two-tick wait", movie_step, true, front::attract_state::wait, 2, 2, 8, true},
        {"ended: the next entry", movie_step, false, front::attract_state::next, 6, 0, 7, false},
        {"another step resumes as it was", other, true, front::attract_state::title, 0, 0, 7, false},
    };
    for (const Case& c : cases) {
        // One fan on the layer makes it visible whether the call clears the layer.
        app.res().layer.fans.push_back({});
        front::SoundCodes sounds;
        CaptureStderr();
        const AppState next = play_movie_state(app, c.from, c.skipped, "", sounds);
        GetCapturedStderr();
        ASSERT_EQ(next.index(), state_index::attract) << c.what;
        const auto& a = std::get<front::Attract>(next);
        EXPECT_EQ(a.state, c.state) << c.what;
        EXPECT_EQ(a.index, c.index) << c.what;
        EXPECT_EQ(a.timer, c.timer) << c.what;
        EXPECT_EQ(a.cycle, c.cycle) << c.what;
        EXPECT_EQ(a.skipped, c.skip_flag) << c.what;
        EXPECT_TRUE(sounds.empty()) << c.what;
        // The layer is cleared in just one case, a skip from the movie's own step.
        EXPECT_EQ(app.res().layer.fans.empty(), c.skipped && c.from.state == front::attract_state::cleared) << c.what;
        // Removes what the other cases left, so the next row starts with one fan again.
        app.res().layer.fans.clear();
    }
}

// Covers a skip by key and two movies that cannot start. A failed start must not stop the game: it
// is reported, and the movie counts as ended.
TEST(FrontMovie, ASkipFromTheAttractAndAReaderThatPanicked) {
    MovieRig rig;
    App& app = rig.app;
    front::Attract a;
    a.state = front::attract_state::cleared;
    CaptureStderr();
    app.state = start_movie(app, a);
    app.step();
    // Set by hand in place of a key event; the next step reads it.
    app.menu_controls.confirm = 1;
    app.step();
    std::string err = GetCapturedStderr();
    // Two steps of 0.033 s: the step that takes the skip has moved the clock as well.
    EXPECT_NE(err.find("movie: skipped (clock 0.066 s after "), std::string::npos) << err;
    ASSERT_EQ(app.state.index(), state_index::attract);
    EXPECT_EQ(std::get<front::Attract>(app.state).index, 2u);

    // A job that throws stands for a reader that dies. The exception has to come out as a message,
    // not leave the reader.
    app.movie_loader = std::make_unique<movie::MovieReader>(
        movie::MovieReader::start_job([]() -> std::expected<mpeg::Movie, Error> { throw std::runtime_error("x"); }));
    CaptureStderr();
    app.state = start_movie(app, std::nullopt);
    err = GetCapturedStderr();
    // The brackets are empty because no player was opened that could give a clock.
    EXPECT_EQ(err, "movie: the movie reader panicked\nmovie: ended ()\n");
    EXPECT_EQ(app.state.index(), state_index::title);
    // The failed reader is replaced, so the next movie has one again.
    EXPECT_TRUE(app.movie_loader);

    // Without the file the movie ends at once too, naming what is missing.
    testkit::TempDir empty;
    app.res().dirs.data = empty.path();
    // The App's reader was started on the earlier folder; without it, start_movie has to look in
    // the new one.
    app.movie_loader.reset();
    CaptureStderr();
    app.state = start_movie(app, std::nullopt);
    err = GetCapturedStderr();
    EXPECT_EQ(err, "movie: Komachi.DAT not found in the data directory\nmovie: ended ()\n");
}

// The reader is tied to the screen that comes next: given up on the way to a stage, and there
// again at the title.
TEST(FrontMovie, TheStageReleasesTheReaderAndTheTitleKeepsOne) {
    MovieRig rig(false);
    App& app = rig.app;
    // Holds even though this rig has no movie file.
    ASSERT_TRUE(app.movie_loader);
    // Two frames are left, so a single step does not end the wait: the reader goes while it still
    // runs.
    app.state = app_state::BetweenScreens{4, 0, {}, 2};
    app.step();
    EXPECT_FALSE(app.movie_loader) << "a stage is about to start";
    // With one frame left the step reaches the title, which must start a reader anew.
    app.state = app_state::BetweenScreens{1, 0, {}, 1};
    app.step();
    EXPECT_EQ(app.state.index(), state_index::title);
    EXPECT_TRUE(app.movie_loader);
}

TEST(FrontMovie, ViewportOriginalAndEnhanced) {
    MovieRig rig(true);
    App& app = rig.app;
    // Opened directly, without the App's reader, since only the picture's size matters here. 64 by
    // 48 is 4:3, like the design area.
    auto player = movie::MoviePlayer::open_komachi(app.res().dirs.data);
    ASSERT_TRUE(player) << player.error().short_form();
    ASSERT_EQ(player->width, 64u);
    ASSERT_EQ(player->height, 48u);
    struct Case {
        const char* what;
        HudLayoutMode layout;
        UiScaling scaling;
        // Takes the resources out of the App for the call, as when a run has them.
        bool lent;
        // The multiple in the settings; the second row expects 2 although this is 1.
        std::uint32_t start_multiple;
        std::uint32_t w, h;
        // Row one: s = 720 / 480 = 1.5, so h = 432, w = 432 * 4 / 3 = 576, y = 144 and x = (1280 -
        // 576) / 2 = 352. At multiple 2 the area is 1280 by 960 and starts at y = 20, so the
        // movie's y is 20 + 192 = 212.
        MovieRect expected;
    };
    // Original: s = c.h / 480, h = 288 s, y = c.y + 96 s, centred across the 4:3 design area.
    const Case cases[] = {
        {"original, fitted to the height", HudLayoutMode::Original, UiScaling::Smooth, false, 1, 1280, 720,
         {352, 144, 576, 432}},
        {"original, integer multiple 2", HudLayoutMode::Original, UiScaling::Integer, false, 1, 1600, 1000,
         {416, 212, 768, 576}},
        {"original, lent with multiple 3 (too large: fitted)", HudLayoutMode::Original, UiScaling::Integer, true, 3,
         1600, 1000, {400, 200, 800, 600}},
        {"enhanced, a wide window", HudLayoutMode::Enhanced, UiScaling::Smooth, false, 1, 1280, 720, {160, 0, 960, 720}},
        {"enhanced, a tall window", HudLayoutMode::Enhanced, UiScaling::Smooth, false, 1, 600, 800, {0, 175, 600, 450}},
    };
    for (const Case& c : cases) {
        app.options.settings.hud_layout = c.layout;
        app.options.settings.ui_scaling = c.scaling;
        app.options.settings.effective_scale = c.start_multiple;
        std::optional<play::RunResources> away;
        // The call has to manage without the resources. Multiple 3 needs 1920 by 1440, more than
        // 1600 by 1000, so the area is fitted to the height.
        if (c.lent) away = std::exchange(app.resources, std::nullopt);
        const MovieRect r = movie_viewport(app, *player, c.w, c.h);
        // Put back before the next row, which expects the App to have them.
        if (c.lent) app.resources = std::move(away);
        // Compared with a tolerance, because a scale such as 1000 / 480 has no exact
        // floating-point value.
        EXPECT_NEAR(r.x, c.expected.x, 1e-3) << c.what;
        EXPECT_NEAR(r.y, c.expected.y, 1e-3) << c.what;
        EXPECT_NEAR(r.w, c.expected.w, 1e-3) << c.what;
        EXPECT_NEAR(r.h, c.expected.h, 1e-3) << c.what;
    }
}

}  // namespace
}  // namespace vantrel::app
