// Issue marks taken through the App on the synthetic game, headless or with a stand-in window:
// one mark per redraw however often it was asked for, a mark that waits for its screenshot,
// the mark of the redraw that starts a run, the movie's and the attract demo's records, the
// screen names, the notice and the writer's failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <sstream>

#include "run_fixture.hpp"
#include "vantrel/app/app.hpp"
#include "vantrel/app/mark_capture.hpp"
#include "vantrel/base/atomic_write.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/modes/command/options.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using play::test::Game;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A window that records what the marks ask of it; a screenshot waits until `present`.
struct FakeWindow final : MarkGraphics {
    // The screenshot asked for and not yet taken; empty means none is outstanding. No picture is
    // ever written to this path, so the tests check the request and not a file.
    std::optional<fs::path> waiting;
    // Keeps each path after present() has cleared waiting, so a test can count the requests made
    // over its whole length.
    std::vector<fs::path> requested;
    std::vector<NoticeImage> toasts;
    bool fullscreen = true;
    void request_mark_screenshot(fs::path p) override {
        // Copied before the next line moves p away.
        requested.push_back(p);
        waiting = std::move(p);
    }
    bool mark_screenshot_waiting() const override { return waiting.has_value(); }
    void show_toast(const NoticeImage& picture, float seconds) override {
        EXPECT_EQ(seconds, 2.0f);
        toasts.push_back(picture);
    }
    std::pair<std::uint32_t, std::uint32_t> mark_window_size() const override { return {800, 600}; }
    bool is_fullscreen() const override { return fullscreen; }
    // Plays the part of a frame reaching the screen: from here mark_screenshot_waiting() is false,
    // which lets the next write_app_mark go ahead.
    void present() { waiting.reset(); }
};

// Holds what the Apps and MarkIo made here refer to: their callbacks capture this object and the
// error stream is passed by address, so declare the fixture before the App and do not move it.
// Settings files live under home and mark folders under marks, so folders() sees marks and nothing
// else.
struct MarkFixture {
    Game game;
    testkit::TempDir home, marks;
    std::ostringstream err;
    testkit::ScopedEnv no_log{"VANTREL_SOUND_LOG", std::nullopt};

    App make() {
        entry::RunOptions o;
        o.mute = true;
        o.size = {640, 480};
        return make(std::move(o));
    }
    App make(entry::RunOptions o) {
        AppPlatform p;
        // The pad factory answers with an error, so no test depends on the controllers plugged
        // into the machine; App::make has to succeed all the same.
        p.pads = [] { return std::expected<std::unique_ptr<platform::PadBackend>, std::string>(std::unexpected("no pads")); };
        p.eeprom_path = [this] { return std::optional(home.path() / "eeprom.dat"); };
        p.config_path = [this] { return std::optional(home.path() / "config.toml"); };
        p.err = &err;
        p.dirs = game.dirs;
        auto app = App::make(std::move(o), p);
        // Thrown because gtest's ASSERT macros work only in functions that return void.
        if (!app) throw std::runtime_error(app.error().short_form());
        // Starting a stage in these tests launches no background work: the job is swapped for one
        // that does nothing.
        app->start_stage_job = [](const play::GameDirs&, const play::RunSetup&, play::JobGpu, std::vector<std::uint64_t>) {};
        app->run_start = play::test::quick_scene();
        return std::move(*app);
    }
    MarkIo io() {
        MarkIo io;
        // Uses the real folder creation, only rooted in the fixture's own temporary folder.
        io.new_mark = [this](std::optional<fs::path>* slot, std::ostream& e) {
            return create_mark_dir_in(marks.path(), 0, slot, e);
        };
        // A font that needs no font file: each character is 5 wide, and a rendered text is w * h
        // bytes of 255. It is enough for a notice picture to be built.
        io.fonts = [] {
            return std::expected<NoticeFont, std::string>(NoticeFont{
                [](char32_t, float) { return 5.0f; },
                [](std::string_view, std::size_t w, std::size_t h) { return std::vector<std::uint8_t>(w * h, 255); }});
        };
        io.err = &err;
        return io;
    }
    // Directory order is unspecified, so indexing the result means something only while a single
    // mark exists; with two folders the tests look at the count alone.
    std::vector<fs::path> folders() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(marks.path())) out.push_back(e.path());
        return out;
    }
};

toml::table mark_toml(const fs::path& folder) { return toml::parse_file((folder / "mark.toml").string()); }

// Gives back a run on route 0 without putting it in app.state; the caller does that. What
// start_run prints to stderr is captured and dropped, and the capture ends before the throw so
// that a failure does not leave stderr redirected for later tests.
std::unique_ptr<play::Run> start_stage(App& app) {
    RunRequest request;
    request.route = 0;
    CaptureStderr();
    auto run = start_run(app, request);
    GetCapturedStderr();
    if (!run) throw std::runtime_error(run.error().short_form());
    return std::move(*run);
}

TEST(MarkCapture, TwoRequestsMakeOneMarkAndARequestWhileItWaitsIsDropped) {
    MarkFixture f;
    App app = f.make();
    FakeWindow window;
    // Both requests come before the same redraw, so the take below has to leave one folder and one
    // screenshot request.
    request_mark();
    request_mark();
    take_app_mark(app, &window, f.io());
    ASSERT_TRUE(app.pending_mark);
    ASSERT_EQ(f.folders().size(), 1u);
    EXPECT_EQ(window.requested, std::vector<fs::path>{f.folders()[0] / "screenshot.png"});

    // No frame presented yet: the mark waits, and a new request is used up without a mark.
    write_app_mark(app, &window, f.io());
    EXPECT_TRUE(app.pending_mark);
    request_mark();
    take_app_mark(app, &window, f.io());
    // False shows that take_app_mark used the request up although it made no mark of it; left
    // standing, it would start a second mark as soon as the first is written.
    EXPECT_FALSE(take_mark_request());
    EXPECT_EQ(f.folders().size(), 1u);
    EXPECT_EQ(window.requested.size(), 1u);

    // With the screenshot no longer outstanding, the same write_app_mark call that kept the mark
    // pending above now hands it to a writer.
    window.present();
    write_app_mark(app, &window, f.io());
    EXPECT_FALSE(app.pending_mark);
    // write_app_mark only starts the writer, so the files and the toast can be checked only after
    // finish_marks has waited for it.
    finish_marks(app.mark_writers, &window);
    const fs::path folder = f.folders()[0];
    for (const char* name : {"mark.toml", "reproduce.sh", "session-inputs.txt", "session-eeprom.dat"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_FALSE(fs::exists(folder / "inputs.txt"));  // no stage run to replay
    const toml::table t = mark_toml(folder);
    EXPECT_EQ(t["mark"]["screen"].value<std::string>(), mark_screen_name(app));
    EXPECT_EQ(t["window"]["width"].value<std::int64_t>(), 800);
    EXPECT_EQ(t["window"]["fullscreen"].value<bool>(), true);
    EXPECT_EQ(window.toasts.size(), 1u);
    EXPECT_NE(f.err.str().find(fmt::format(" saved: {} (", path_text(folder))), std::string::npos) << f.err.str();

    // Without a window the next mark is started on the redraw that took it.
    request_mark();
    // A null window has no screenshot to wait for, so the write on the next line clears
    // pending_mark at once. The count of 1 below is that mark's writer, not yet collected.
    take_app_mark(app, nullptr, f.io());
    write_app_mark(app, nullptr, f.io());
    EXPECT_FALSE(app.pending_mark);
    EXPECT_EQ(app.mark_writers.pending(), 1u);
    EXPECT_EQ(f.folders().size(), 2u);
}

// The redraw that writes a mark only starts its writer: the files, each flushed to a disk that
// is slow to flush here, are written on the writer's thread, and the saved line and the notice
// come back at the end of the first redraw after they are on the disk.
TEST(MarkCapture, TheRedrawThatWritesAMarkDoesNotWaitForTheDisk) {
    MarkFixture f;
    App app = f.make();
    FakeWindow window;
    // The delay is set through a free function and not through the App, so it is put back to 0
    // further down; otherwise it would slow the tests that run after this one.
    delay_syncs_for_tests(std::chrono::milliseconds(300));
    request_mark();
    take_app_mark(app, &window, f.io());
    window.present();
    const auto started = std::chrono::steady_clock::now();
    write_app_mark(app, &window, f.io());
    const auto took = std::chrono::steady_clock::now() - started;
    // The limit is below the length of one flush: a single 300 ms flush on this thread would
    // already exceed 250 ms.
    EXPECT_LT(took, std::chrono::milliseconds(250));
    EXPECT_EQ(app.mark_writers.pending(), 1u);
    EXPECT_TRUE(window.toasts.empty());
    EXPECT_EQ(f.err.str().find(" saved: "), std::string::npos) << f.err.str();
    // Eight flushes at least (four files and their folder entries).
    for (int i = 0; i < 100 && app.mark_writers.pending() != 0; ++i) {
        // At most 100 rounds of 50 ms, about 5 s, against some 2.4 s of flushing. The
        // write_app_mark in each round stands for a further redraw and collects the finished
        // writer, which is what brings pending() down to 0.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        write_app_mark(app, &window, f.io());
    }
    delay_syncs_for_tests(std::chrono::milliseconds(0));
    EXPECT_EQ(app.mark_writers.pending(), 0u);
    // The lower bound, 8 * 300 = 2400 ms counted from before the write, proves that the delayed
    // flushes really took place and that the short redraw was not short for lack of them.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(8 * 300));
    const fs::path folder = f.folders().at(0);
    for (const char* name : {"session-inputs.txt", "session-eeprom.dat", "mark.toml", "reproduce.sh"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_EQ(window.toasts.size(), 1u);
    EXPECT_NE(f.err.str().find(fmt::format(" saved: {} (", path_text(folder))), std::string::npos) << f.err.str();
}

TEST(MarkCapture, AMarkOnTheRedrawThatStartsARunIsWrittenWithThePlayName) {
    MarkFixture f;
    App app = f.make();
    FakeWindow window;
    request_mark();
    take_app_mark(app, &window, f.io());
    // The state changes between taking and writing the mark. As the screenshot is still
    // outstanding, the write that follows must leave the mark pending and not record a screen that
    // was never shown.
    app.state = start_stage(app);  // the tick that starts the run: nothing presented
    write_app_mark(app, &window, f.io());
    ASSERT_TRUE(app.pending_mark);

    window.present();  // the run's first frame
    write_app_mark(app, &window, f.io());
    ASSERT_FALSE(app.pending_mark);
    finish_marks(app.mark_writers, &window);
    const fs::path folder = f.folders().at(0);
    const toml::table t = mark_toml(folder);
    EXPECT_EQ(t["mark"]["screen"].value<std::string>(), "play");
    EXPECT_TRUE(t["run"].as_table());
    EXPECT_TRUE(t["train"].as_table());
    // The 0 is the route that start_stage asked for.
    EXPECT_TRUE(t["reproduce"]["default"].value<std::string>()->find(" play 0 --difficulty ") != std::string::npos)
        << t;
    EXPECT_TRUE(t["reproduce"]["session"].as_string());
    // A stage run gives two ways back: inputs.txt replays the run alone, session-inputs.txt the
    // whole session. The front-end mark in the first test has only the second.
    EXPECT_TRUE(fs::exists(folder / "inputs.txt"));
    EXPECT_TRUE(fs::exists(folder / "session-inputs.txt"));
}

TEST(MarkCapture, TheMovieAndTheAttractRunsHaveTheSessionOnly) {
    MarkFixture f;
    App app = f.make();
    app.state = app_state::Movie{};
    // Set by hand without stepping the App, so the 42 must travel from here into both the ticks
    // table and the text of session-inputs.txt.
    app.app_tick = 42;
    request_mark();
    take_app_mark(app, nullptr, f.io());
    write_app_mark(app, nullptr, f.io());
    finish_marks(app.mark_writers, nullptr);
    const fs::path movie = f.folders().at(0);
    const toml::table t = mark_toml(movie);
    EXPECT_EQ(t["mark"]["screen"].value<std::string>(), "movie");
    EXPECT_EQ(t["ticks"]["app_tick"].value<std::int64_t>(), 42);
    // app_tick stands alone in the table, since a movie has no run with ticks of its own.
    EXPECT_EQ(t["ticks"].as_table()->size(), 1u);
    EXPECT_FALSE(t["run"].as_table());
    EXPECT_FALSE(t["reproduce"]["default"]);
    EXPECT_TRUE(t["reproduce"]["session"].as_string());
    EXPECT_NE(testkit::read_text(movie / "session-inputs.txt").find("up to tick 42"), std::string::npos);

    // Each entry sets one optional part on an otherwise ordinary stage run; that part alone must
    // turn the screen name from "play" into the one listed.
    const std::vector<std::pair<std::string, std::function<void(play::Run&)>>> attract = {
        {"attract_demo", [](play::Run& r) { r.demo = play::AttractDemoState{}; }},
        {"attract_opening", [](play::Run& r) { r.opening = play::OpeningState{}; }},
        {"stage_intro", [](play::Run& r) { r.intro = play::StageIntroState{}; }},
    };
    for (const auto& [name, make] : attract) {
        App a = f.make();
        auto run = start_stage(a);
        make(*run);
        a.state = std::move(run);
        // Asks for the mark's data directly, so no request, folder or writer is involved.
        const MarkData data = app_mark_data(a, nullptr);
        EXPECT_EQ(data.screen, name);
        // The run is still described in the state table checked below, but no replay of it is
        // offered: these runs are reached again through the session only.
        EXPECT_FALSE(data.replay) << name;
        ASSERT_TRUE(data.session) << name;
        EXPECT_TRUE(data.session->args.empty());
        EXPECT_TRUE(data.state && (*data.state)["run"].as_table()) << name;
    }
}

TEST(MarkCapture, ScreenNamesOfTheFrontEnd) {
    MarkFixture f;
    App app = f.make();
    // Phases 0, 2 and 7 share the name "attract_attract"; the other five have names of their own.
    for (const auto& [phase, name] : std::vector<std::pair<std::uint8_t, std::string>>{
             {0, "attract_attract"}, {1, "attract_picture"}, {2, "attract_attract"}, {3, "attract_leaving"},
             {4, "attract_logo"}, {5, "attract_photo"}, {6, "attract_poster"}, {7, "attract_attract"}}) {
        front::Attract a;
        a.state = phase;
        app.state = std::move(a);
        EXPECT_EQ(mark_screen_name(app), name) << int(phase);
    }
    // Functions that build the states, not the states themselves: AppState can hold a unique_ptr
    // to a run, so it cannot be copied, and an initializer list only lets its elements be copied
    // out.
    const std::vector<std::pair<std::function<AppState()>, std::string>> states = {
        {[] { return AppState(app_state::Calibrate{}); }, "calibrate"},
        {[] { return AppState(app_state::LeverCheck{}); }, "lever_check"},
        {[] { return AppState(app_state::DepartureBoard{}); }, "departure_board"},
        {[] { return AppState(app_state::BetweenScreens{}); }, "between_screens"},
        {[] { return AppState(app_state::Movie{}); }, "movie"},
        {[] { return AppState(app_state::Quit{}); }, "quit"},
    };
    for (const auto& [make, name] : states) {
        app.state = make();
        EXPECT_EQ(mark_screen_name(app), name);
    }
}

TEST(MarkCapture, TheNoticeNumbersItsMarkAndAFailedWriteIsReported) {
    // Every "{n}" is replaced, so "{n}/{n}" with 12 gives "12/12". Other braces pass through: "{m}
    // {n" has an unknown name and an unclosed one and comes back unchanged.
    for (const auto& [text, out] : std::vector<std::pair<std::string, std::string>>{
             {"Mark {n} saved", "Mark 12 saved"}, {"{n}/{n}", "12/12"}, {"saved", "saved"}, {"{m} {n", "{m} {n"},
             {"mark_saved", "mark_saved"}})
        EXPECT_EQ(mark_notice_text(text, 12), out);

    MarkFixture f;
    App app = f.make();
    MarkIo io = f.io();
    // This folder is never created, so the writer fails on session-inputs.txt, the file named in
    // the message below. The 7 in IssueMark is the number that message starts with.
    const fs::path gone = f.marks.path() / "gone";
    io.new_mark = [&](std::optional<fs::path>*, std::ostream&) { return std::optional(IssueMark{gone, 0, 7}); };
    request_mark();
    take_app_mark(app, nullptr, io);
    write_app_mark(app, nullptr, io);
    // The mark is no longer pending even though its files cannot be written: the failure belongs
    // to the writer and is looked for only after finish_marks.
    EXPECT_FALSE(app.pending_mark);
    finish_marks(app.mark_writers, nullptr);
    EXPECT_NE(f.err.str().find(fmt::format("mark 7: writing {}", path_text(gone / "session-inputs.txt"))),
              std::string::npos)
        << f.err.str();

    // No folder: no mark, nothing asked of the window.
    FakeWindow window;
    // An empty result stands for a folder that could not be made; the take must then stop before
    // it asks the window for a screenshot.
    io.new_mark = [](std::optional<fs::path>*, std::ostream&) { return std::optional<IssueMark>(); };
    request_mark();
    take_app_mark(app, &window, io);
    EXPECT_FALSE(app.pending_mark);
    EXPECT_TRUE(window.requested.empty());
}

// A session that began at the first-start language prompt and chose English there: the mark's
// session command, run as the program runs it (no config.toml, no environment), starts at the
// prompt again, makes the same choice and reaches the marked frame.
TEST(MarkCapture, TheSessionReplayPassesThroughTheLanguagePrompt) {
    MarkFixture f;
    const fs::path keys = f.home.path() / "keys.txt";
    testkit::write_file(keys, testkit::ascii("key 6 enter\n"));  // the prompt's first row, English
    entry::RunOptions o;
    o.mute = true;
    o.size = {640, 480};
    o.first_run = true;
    o.inputs = keys;
    App app = f.make(std::move(o));
    // Without this check the test could pass without ever having seen the prompt.
    ASSERT_EQ(app.state.index(), state_index::language);
    // Well past the Enter at tick 6, so the prompt has been answered and the App has moved on by
    // the marked frame.
    constexpr std::uint64_t kMarkedTick = 40;
    while (app.app_tick < kMarkedTick) ASSERT_TRUE(app.step());
    ASSERT_NE(app.state.index(), state_index::language);
    ASSERT_EQ(app.options.settings.lang, "en");
    // A copy of the canvas as it is at tick 40, before the mark is taken, to hold against the
    // replayed frame at the end.
    const std::vector<std::uint8_t> marked(app.compositor->canvas().begin(), app.compositor->canvas().end());

    request_mark();
    take_app_mark(app, nullptr, f.io());
    write_app_mark(app, nullptr, f.io());
    finish_marks(app.mark_writers, nullptr);
    const fs::path folder = f.folders().at(0);
    const toml::table t = mark_toml(folder);
    std::vector<std::string> args;
    std::istringstream line(t["reproduce"]["session"].value_or(std::string()));
    // Splits the command at white space. The two session files are named relative to the mark
    // folder, and the test does not run there, so they are given their full paths.
    for (std::string w; line >> w;) {
        if (w == "session-eeprom.dat" || w == "session-inputs.txt") w = path_text(folder / w);
        args.push_back(w);
    }
    ASSERT_GE(args.size(), 3u);
    ASSERT_EQ(args[0], "vantrel");
    ASSERT_EQ(args[1], "--data");  // the data folder comes from the fixture here
    // Drops the program name, "--data" and the folder after it; the size check above keeps the
    // three-word erase in range.
    args.erase(args.begin(), args.begin() + 3);
    EXPECT_NE(std::find(args.begin(), args.end(), "--first-run"), args.end()) << t["reproduce"];

    const EnvReader no_env = [](std::string_view) { return std::optional<fs::path>(); };
    const LanguageCheck any_language = [](std::string_view, const std::optional<fs::path>&) { return true; };
    std::ostringstream warnings;
    auto options = entry::parse_game_options(
        args, entry::OptionSources{SettingsInputs{std::nullopt, no_env, any_language, &warnings}});
    ASSERT_TRUE(options) << options.error().short_form();
    ASSERT_TRUE(options->shot);
    // The command itself carries the tick to stop at, equal to the one the mark was taken on.
    EXPECT_EQ(options->shot->ticks, kMarkedTick);
    App replay = f.make(std::move(*options));
    EXPECT_EQ(replay.state.index(), state_index::language);
    while (replay.app_tick < kMarkedTick) ASSERT_TRUE(replay.step());
    EXPECT_EQ(replay.options.settings.lang, "en");
    EXPECT_EQ(mark_screen_name(replay), mark_screen_name(app));
    const auto again = replay.compositor->canvas();
    // Must stop the test on a mismatch: the std::equal below takes its length from the replayed
    // canvas and would read past the end of a shorter marked one.
    ASSERT_EQ(again.size(), marked.size());
    EXPECT_TRUE(std::equal(again.begin(), again.end(), marked.begin())) << "the replayed frame differs";
}

}  // namespace
}  // namespace vantrel::app
