// The game's run entry with its pieces injected: the setup window's language, the setup-first
// loop handing over to the game in one wake-up (the game it starts drawing as a fresh start
// does), the windowed game's start and end, and the save at exit.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "run_fixture.hpp"
#include "vantrel/app/run_entry.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/testkit/environment.hpp"

#include "app_fixture.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using platform::ControlFlow;
using testkit::ScopedEnv;

TEST(SetupLanguage, TheChosenSettingElseTheFirstLocaleVariableSetAndNotEmpty) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        Env env;
        std::optional<std::string> chosen;
        const char* expected;
    };
    // An empty variable is passed over like an unset one, but the first one with text decides even
    // when its language is not offered: de_DE in LC_ALL gives en although LANG asks for Japanese.
    const Case cases[] = {
        {"nothing set", {}, std::nullopt, "en"},
        {"LC_ALL empty, LANG Japanese", {{"LC_ALL", ""}, {"LANG", "ja_JP.UTF-8"}}, std::nullopt, "ja"},
        {"LC_ALL wins over LANG", {{"LC_ALL", "de_DE"}, {"LANG", "ja_JP"}}, std::nullopt, "en"},
        {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "ja"}, {"LANG", "en_GB"}}, std::nullopt, "ja"},
        {"only a prefix counts", {{"LANG", "jp_JP"}}, std::nullopt, "en"},
        {"a chosen language", {{"LANG", "ja_JP"}}, "en", "en"},
    };
    for (const Case& c : cases) {
        entry::RunOptions o;
        if (c.chosen) {
            o.settings.lang = *c.chosen;
            // The language counts as chosen only through this flag, so the cases without a choice
            // leave both settings at their defaults and let the environment decide.
            o.settings.lang_chosen = true;
        }
        // The reader looks only in the case's own map, so the locale of the machine running the
        // test has no effect here.
        const EnvReader env = [&c](std::string_view name) -> std::optional<std::string> {
            const auto it = c.env.find(std::string(name));
            return it == c.env.end() ? std::nullopt : std::optional(it->second);
        };
        EXPECT_EQ(setup_language(o, env), c.expected) << c.what;
    }
    // Unlike the locale variables, this one counts as soon as it is set, even to an empty text.
    EXPECT_TRUE(sound_log_requested([](std::string_view) { return std::optional<std::string>(""); }));
    EXPECT_FALSE(sound_log_requested([](std::string_view) { return std::optional<std::string>(); }));
}

// A loop that makes no windows and runs a scripted list of wake-ups: each one hands its events
// to the handler, then says it is about to wait.
struct ScriptedLoop final : platform::EventLoop {
    using Wake = std::function<void(platform::ApplicationHandler&, ScriptedLoop&)>;
    std::vector<Wake> wakes;
    // Not owned; the rig that lends the log and the flows must outlive the loop. A null log is
    // skipped, but flows must be set once there is a wake-up to run.
    std::vector<std::string>* log = nullptr;
    ControlFlow flow = ControlFlow::poll();
    std::vector<ControlFlow>* flows = nullptr;  // as the loop was left before each wake-up's events
    std::optional<std::string> fail;
    bool ended = false;

    std::expected<std::shared_ptr<platform::Window>, std::string> create_window(const platform::WindowAttributes&) override {
        return std::unexpected(std::string("no windows in this test"));
    }
    void set_control_flow(ControlFlow f) override { flow = f; }
    ControlFlow control_flow() const override { return flow; }
    void exit() override { ended = true; }
    bool exiting() const override { return ended; }
    std::shared_ptr<platform::EventLoopProxy> proxy() override { return nullptr; }
    // Control runs as resumed once, then for each wake-up its events followed by about_to_wait.
    // When the list runs out the loop returns without an exit request, so a script needs no
    // closing event to finish.
    std::expected<void, std::string> run(platform::ApplicationHandler& handler) override {
        if (log) log->push_back("loop runs");
        handler.resumed(*this);
        for (const Wake& wake : wakes) {
            // Catches an exit asked for in resumed or in the last about_to_wait, before the next
            // wake-up is recorded in flows.
            if (ended) break;
            flows->push_back(flow);
            wake(handler, *this);
            // An exit during the events skips about_to_wait. That is why the logs of the closing
            // tests end in "game event" or "setup event" with no "game waits" after it.
            if (ended) break;
            handler.about_to_wait(*this);
        }
        // The failure comes only after the scripted wake-ups, so the handler has already been
        // resumed when run_app sees it.
        if (fail) return std::unexpected(*fail);
        return {};
    }
};

void send(platform::ApplicationHandler& h, ScriptedLoop& loop, platform::WindowEvent e) { h.window_event(loop, 1, e); }
const platform::WindowEvent kClose{platform::WindowEvent::CloseRequested{}};

// Owns the App while the loop runs and gives it back through take_app, which is how the App is
// still there to be saved once the loop has ended.
struct FakeGame final : GameLoop {
    FakeGame(App a, std::vector<std::string>* l) : app(std::move(a)), log(l) {}
    App app;
    std::vector<std::string>* log;
    void resumed(platform::ActiveEventLoop& loop) override {
        // The text records the control flow at the moment of resuming, so the expected logs also
        // check that polling was set before the game was resumed and not after.
        log->push_back(loop.control_flow() == ControlFlow::poll() ? "game resumed, polling" : "game resumed");
    }
    void window_event(platform::ActiveEventLoop& loop, platform::WindowId, const platform::WindowEvent& e) override {
        log->push_back("game event");
        if (e.get<platform::WindowEvent::CloseRequested>()) loop.exit();
    }
    void about_to_wait(platform::ActiveEventLoop&) override { log->push_back("game waits"); }
    // Callable only on an expiring game loop, because it leaves the held App moved from.
    App take_app() && override { return std::move(app); }
};

struct FakeSetup final : SetupPhase {
    std::vector<std::string>* log;
    // The count is raised before it is compared, so the first turn is 1 and the default of -1
    // never reports an import. With 2, the first turn returns false and the second true.
    int done_at = -1;  // the wake-up whose turn reports the import done
    int wakes = 0;
    std::optional<Error> error;
    void resumed(platform::ActiveEventLoop&) override { log->push_back("setup window"); }
    void window_event(platform::ActiveEventLoop& loop, const platform::WindowEvent& e) override {
        log->push_back("setup event");
        if (e.get<platform::WindowEvent::CloseRequested>()) loop.exit();
    }
    bool about_to_wait(platform::ActiveEventLoop&) override { return ++wakes == done_at; }
    // Hands the error out once. Moving from an optional leaves it holding a moved-from value, so
    // without the reset a second call would return an emptied error instead of none.
    std::optional<Error> take_error() override {
        std::optional<Error> e = std::move(error);
        error.reset();
        return e;
    }
};

// Holds what a run reads and records. The platform's functions capture this rig's address and the
// loop and phases keep pointers into it, so it must stay in place and outlive them.
struct EntryRig {
    explicit EntryRig(testkit::SyntheticGame g = testkit::playable_game()) : game(std::move(g)) {}
    play::test::Game game;
    testkit::TempDir home;
    std::ostringstream err;
    std::vector<std::string> log;
    // Unset for the life of the rig, since a value from the surrounding environment, even an empty
    // one, would ask for the sound log.
    ScopedEnv no_log{"VANTREL_SOUND_LOG", std::nullopt};
    bool data = true;
    std::optional<std::string> make_fails;
    std::vector<ControlFlow> flows;  // of the loop run_app made
    std::vector<ScriptedLoop::Wake> wakes;
    std::optional<std::string> loop_fails;
    int setup_done_at = -1;
    std::optional<std::string> setup_error;
    std::optional<std::string> language;
    std::function<void(App&)> on_game;  // sees the App as the game loop takes it
    bool resolve_dirs = false;          // the App finds the data folder as the program does

    fs::path eeprom() const { return home.path() / "eeprom.dat"; }
    entry::RunOptions options() const {
        entry::RunOptions o;
        o.mute = true;
        o.size = {640, 480};
        return o;
    }
    // The functions read the rig's fields when they are called, so a field set after platform()
    // still counts. The wake-ups are the exception in one respect: they are copied into the loop
    // when it is made, and later changes do not reach it.
    RunEntryPlatform platform() {
        RunEntryPlatform p;
        p.data_dir = [this]() -> std::expected<fs::path, Error> {
            if (!data) return std::unexpected(Error("no game data"));
            return game.dir.path();
        };
        p.event_loop = [this]() -> std::expected<std::unique_ptr<platform::EventLoop>, std::string> {
            log.push_back("event loop");
            auto l = std::make_unique<ScriptedLoop>();
            l->wakes = wakes;
            l->log = &log;
            l->fail = loop_fails;
            l->flows = &flows;
            return l;
        };
        // Logs the call and starts nothing, so the logs show where in the order the GPU start
        // comes without needing a GPU.
        p.start_gpu = [this](platform::ActiveEventLoop&) -> std::optional<window::EarlyGpu> {
            log.push_back("gpu thread");
            return std::nullopt;
        };
        p.make_app = [this](entry::RunOptions o) -> std::expected<App, Error> {
            log.push_back("app");
            if (make_fails) return std::unexpected(Error(*make_fails));
            AppPlatform ap;
            ap.pads = no_pads();
            // Puts the save in the rig's temporary folder, which lets the tests check for it, or
            // for an empty folder, after a run.
            ap.eeprom_path = [this] { return std::optional(eeprom()); };
            ap.err = &err;
            // Without these folders the App has to find the data itself, as the test that compares
            // two first starts wants.
            if (!resolve_dirs) ap.dirs = game.dirs;
            return App::make(std::move(o), ap);
        };
        p.game_loop = [this](App app, std::optional<window::EarlyGpu>) -> std::unique_ptr<GameLoop> {
            // Called before the App is moved into the game loop, the last point at which a test
            // can reach it during run_app.
            if (on_game) on_game(app);
            return std::make_unique<FakeGame>(std::move(app), &log);
        };
        p.setup = [this](const entry::RunOptions&, const std::string& lang) -> std::unique_ptr<SetupPhase> {
            language = lang;
            auto s = std::make_unique<FakeSetup>();
            s->log = &log;
            s->done_at = setup_done_at;
            if (setup_error) s->error = Error(*setup_error);
            return s;
        };
        return p;
    }
};

TEST(RunApp, WithDataTheLoopPollsAndClosingWritesTheSave) {
    EntryRig rig;
    rig.wakes = {[](auto& h, auto& l) { send(h, l, kClose); }};
    const RunEntryPlatform p = rig.platform();
    ASSERT_TRUE(run_app(rig.options(), p));
    // With data present the GPU start comes before the App is made. After a setup screen the two
    // are the other way round.
    const std::vector<std::string> expected{"event loop", "gpu thread", "app", "loop runs", "game resumed, polling",
                                            "game event"};
    EXPECT_EQ(rig.log, expected);
    EXPECT_EQ(rig.flows.front(), ControlFlow::poll());
    EXPECT_EQ(read_whole_file(rig.eeprom())->size(), kSaveImageSize);
}

TEST(RunApp, FailuresOfTheWindowedGameAreReturnedAndLeaveTheSaveUnwritten) {
    {
        EntryRig rig;
        rig.make_fails = "bad executable";
        const auto ran = run_app(rig.options(), rig.platform());
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().short_form(), "bad executable");
    }
    {
        EntryRig rig;
        // No wake-ups are scripted, so the loop resumes the game and then fails. An App exists by
        // then, which makes the missing save a real check and not just the result of having
        // nothing to save.
        rig.loop_fails = "the loop broke";
        const auto ran = run_app(rig.options(), rig.platform());
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().short_form(), "the loop broke");
        EXPECT_FALSE(fs::exists(rig.eeprom()));
    }
}

TEST(RunApp, WithoutDataTheSetupRunsAndClosingItBeforeAnImportWritesNothing) {
    EntryRig rig;
    rig.data = false;
    // The first wake-up sends nothing but still gives the setup its turn, which reports no import.
    // The second closes the window.
    rig.wakes = {[](auto&, auto&) {}, [](auto& h, auto& l) { send(h, l, kClose); }};
    // All three variables are fixed so that the machine's own locale cannot decide: the empty
    // LC_ALL and the unset LC_MESSAGES are passed over, and LANG gives ja.
    const ScopedEnv lc{"LC_ALL", ""}, lm{"LC_MESSAGES", std::nullopt}, lang{"LANG", "ja_JP.UTF-8"};
    ASSERT_TRUE(run_app(rig.options(), rig.platform()));
    EXPECT_EQ(rig.language, "ja");
    const std::vector<std::string> expected{"event loop", "loop runs", "setup window", "setup event"};
    EXPECT_EQ(rig.log, expected);
    // The setup screen waits for events, where the game polls. The first entry is taken after
    // resumed, so it shows the flow the setup was started with.
    EXPECT_EQ(rig.flows.front(), ControlFlow::wait());
    EXPECT_TRUE(fs::is_empty(rig.home.path()));
}

TEST(RunApp, TheSetupsImportStartsTheGameInTheSameWakeUpWithTheLoopPolling) {
    EntryRig rig;
    rig.data = false;
    // The first wake-up sends a focus event to the setup and its turn returns false. The second
    // turn returns true, and the App, the GPU start and the game's resume all follow inside that
    // same about_to_wait. The third wake-up's close then goes to the game. The data folder
    // function would fail throughout, so the handover must work without it.
    rig.setup_done_at = 2;
    rig.wakes = {[](auto& h, auto& l) { send(h, l, {platform::WindowEvent::Focused{true}}); },
                 [](auto&, auto&) {}, [](auto& h, auto& l) { send(h, l, kClose); }};
    ASSERT_TRUE(run_app(rig.options(), rig.platform()));
    const std::vector<std::string> expected{"event loop", "loop runs",  "setup window",           "setup event",
                                            "app",        "gpu thread", "game resumed, polling", "game event"};
    EXPECT_EQ(rig.log, expected);
    EXPECT_EQ(read_whole_file(rig.eeprom())->size(), kSaveImageSize);
}

TEST(RunApp, SetupErrorsAreReturnedAndNothingIsSaved) {
    {
        EntryRig rig;
        rig.data = false;
        rig.setup_done_at = 1;
        rig.make_fails = "no executable";
        // One wake-up is enough: its turn reports the import done, making the App fails, and the
        // error comes back with the handover named in front of it.
        rig.wakes = {[](auto&, auto&) {}};
        const auto ran = run_app(rig.options(), rig.platform());
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().short_form(), "starting the game after the setup screen: no executable");
    }
    {
        EntryRig rig;
        rig.data = false;
        rig.setup_error = "opening the setup window: no display";
        // The loop itself ends without failure here, so the error can only come from the setup
        // phase, and it is returned with nothing added.
        rig.wakes = {[](auto&, auto& l) { l.exit(); }};
        const auto ran = run_app(rig.options(), rig.platform());
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().short_form(), "opening the setup window: no display");
        EXPECT_TRUE(fs::is_empty(rig.home.path()));
    }
}

// What the first frames of a first start show: the language prompt's canvas after a few
// ticks, and the palettes it was drawn with.
struct FirstFrames {
    std::vector<std::uint8_t> canvas;
    std::vector<std::uint32_t> palettes;
};

// Steps the App itself, before any game loop has it. The canvas and the palettes are copied out
// because the App is moved on as soon as the caller's hook returns.
FirstFrames first_frames(App& app) {
    FirstFrames f;
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(app.step());
    EXPECT_EQ(app.state.index(), state_index::language);
    EXPECT_TRUE(recompose_ui(app));
    const auto canvas = app.compositor->canvas();
    f.canvas.assign(canvas.begin(), canvas.end());
    for (const sprites::Palette& p : app.resources->layer.palettes) {
        // The set number goes in ahead of its colours, so two starts differ if the same colours
        // sit under another set.
        f.palettes.push_back(p.set);
        f.palettes.insert(f.palettes.end(), p.colours.begin(), p.colours.end());
    }
    return f;
}

TEST(RunApp, TheGameTheSetupsImportStartsDrawsAsAFreshStartOfTheImportedGame) {
    // The data folder is named as a finished import leaves it found: before the start, or while
    // the setup screen runs.
    const auto first_start = [](bool data) {
        EntryRig rig;
        rig.data = data;
        // The App must look the folder up through VANTREL_DATA_DIR. With the rig's ready-made
        // folders both starts would get the same data whatever the order of events.
        rig.resolve_dirs = true;
        rig.setup_done_at = 1;
        const std::string folder = path_text(rig.game.dir.path());
        // Optional so that the variable can be set at either of two moments; once set, it lasts
        // until this start is over.
        std::optional<ScopedEnv> named;
        if (data) named.emplace("VANTREL_DATA_DIR", folder);
        // With data the folder is already named and this does nothing. Without data it is named
        // here, just before the turn that reports the import done and makes the App.
        rig.wakes = {[&](auto&, auto&) {
            if (!named) named.emplace("VANTREL_DATA_DIR", folder);
        }};
        std::optional<FirstFrames> seen;
        rig.on_game = [&](App& app) { seen = first_frames(app); };
        entry::RunOptions o = rig.options();
        o.first_run = true;
        EXPECT_TRUE(run_app(o, rig.platform()));
        const std::vector<std::string>& log = rig.log;
        // Confirms that the two starts really took different paths, as otherwise the comparison
        // below would prove nothing.
        EXPECT_EQ(std::count(log.begin(), log.end(), "setup window"), data ? 0 : 1);
        return seen;
    };
    const std::optional<FirstFrames> fresh = first_start(true), after_setup = first_start(false);
    ASSERT_TRUE(fresh && after_setup);
    // The prompt drew the game's art in its palettes: more than the black of an empty canvas.
    std::set<std::array<std::uint8_t, 4>> colours;
    // Takes the canvas four bytes at a time as one colour; the bound stops before an incomplete
    // group at the end.
    for (std::size_t i = 0; i + 4 <= fresh->canvas.size(); i += 4)
        colours.insert({fresh->canvas[i], fresh->canvas[i + 1], fresh->canvas[i + 2], fresh->canvas[i + 3]});
    // Two blank canvases would also be equal, so the fresh start must first be shown to have drawn
    // something.
    EXPECT_GT(colours.size(), 8u);
    EXPECT_EQ(after_setup->palettes, fresh->palettes);
    EXPECT_TRUE(after_setup->canvas == fresh->canvas);
}

// Makes an App just as run_app would, but with no loop around it. The App's save path function
// points into the rig, so the rig must outlive it.
std::expected<App, Error> rig_app(EntryRig& rig, entry::RunOptions o) { return rig.platform().make_app(std::move(o)); }

TEST(SaveOnExit, WritesTheSaveAlwaysAndTheReplaysOnlyWhenChanged) {
    EntryRig rig;
    {
        auto app = rig_app(rig, rig.options());
        ASSERT_TRUE(app);
        ASSERT_TRUE(save_on_exit(std::move(*app)));
    }
    EXPECT_EQ(read_whole_file(rig.eeprom())->size(), kSaveImageSize);
    EXPECT_FALSE(fs::exists(rig.home.path() / "REPLAY.DAT"));
    // An unchanged save is written again; the replays once they changed.
    fs::remove(rig.eeprom());
    auto app = rig_app(rig, rig.options());
    ASSERT_TRUE(app);
    // Set by hand in place of a recorded replay; in the first half it was left alone and no
    // REPLAY.DAT appeared.
    app->resources->save.replays_changed = true;
    ASSERT_TRUE(save_on_exit(std::move(*app)));
    EXPECT_TRUE(fs::exists(rig.eeprom()));
    EXPECT_TRUE(fs::exists(rig.home.path() / "REPLAY.DAT"));
}

TEST(SaveOnExit, ThePendingErrorComesBeforeTheSaveError) {
    EntryRig rig;
    // Both Apps are made before the save path is blocked, so the block affects only the writing.
    auto app = rig_app(rig, rig.options());
    auto again = rig_app(rig, rig.options());
    ASSERT_TRUE(app && again);
    // A folder with something in it stands where the save should go, so the file can be neither
    // opened for writing nor moved into place.
    fs::create_directories(rig.eeprom() / "in the way");
    const auto failed = save_on_exit(std::move(*again));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().short_form().starts_with("writing the save")) << failed.error().short_form();
    // The path is still blocked, so this App has both a pending error and a save that cannot be
    // written; the result shows which of the two is returned.
    app->pending_error = Error("the frame failed");
    const auto pending = save_on_exit(std::move(*app));
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error().short_form(), "the frame failed");
}

TEST(SaveOnExit, ASaveReadFromAFileIsNeverWritten) {
    EntryRig rig;
    const fs::path given = rig.home.path() / "given.dat";
    {
        auto app = rig_app(rig, rig.options());
        ASSERT_TRUE(app);
        // The image of a newly made App serves as the given file, which gives it the right size
        // and content without a stored sample.
        const SaveImage& image = app->resources->save.image;
        std::ofstream(given, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    entry::RunOptions o = rig.options();
    o.save = given;
    auto app = rig_app(rig, o);
    ASSERT_TRUE(app);
    ASSERT_TRUE(save_on_exit(std::move(*app)));
    // save_on_exit succeeds all the same: leaving a given save alone is not a failure.
    EXPECT_FALSE(fs::exists(rig.eeprom()));
}

TEST(RunEntryGame, TheDrivableStageZeroKeepsTheFrontEndTablesLoading) {
    EntryRig rig(play::test::drivable_game());
    auto app = rig_app(rig, rig.options());
    ASSERT_TRUE(app) << app.error().short_form();
    for (const front::SelectStage& s : app->front.tables.select_stages) {
        EXPECT_GE(s.difficulty, 1u);
        EXPECT_LE(s.difficulty, 5u);
    }
    // Stage 0's kind is its select stage's difficulty word: above 3, no speed bands.
    EXPECT_GE(app->front.tables.select_stages[0].difficulty, 4u);
    EXPECT_EQ(app->front.tables.select_stages[0].route, 0u);
}

TEST(RunHeadless, StepsToTheTickAndAFailedShotIsReturnedWithoutTheSave) {
    EntryRig rig;
    entry::RunOptions o = rig.options();
    o.shot = entry::ShotRequest{12, rig.home.path() / "out.ppm"};
    RunEntryPlatform p = rig.platform();
    p.headless.err = &rig.err;
    p.headless.sprites_seen = false;  // the sprite-usage cases fork with the record undecided
    // The missing GPU is what makes the shot fail, and its message must reach the caller
    // unchanged.
    p.headless.gpu = [] { return std::expected<std::shared_ptr<const window::GpuContext>, std::string>(std::unexpected("no GPU")); };
    const auto ran = run_app(o, p);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().short_form(), "no GPU");
    EXPECT_EQ(rig.err.str().find("wrote "), std::string::npos);
    EXPECT_EQ(rig.err.str().find("save: "), std::string::npos) << rig.err.str();
    // The picture was also to go into this folder, so its being empty rules out both a shot and a
    // save.
    EXPECT_TRUE(fs::is_empty(rig.home.path()));
    // Without the loop: the App steps exactly to the tick.
    auto app = rig_app(rig, o);
    ASSERT_TRUE(app);
    HeadlessPlatform h = p.headless;
    EXPECT_FALSE(run_headless(*app, *o.shot, h));
    EXPECT_EQ(app->app_tick, 12u);
}

}  // namespace
}  // namespace vantrel::app

