// The game without a subcommand on lavapipe: in process, the pictures of a game that quit
// before its tick and of the movie screen; as child processes on the synthetic game with a
// temporary home, the shot of a front-end tick, a whole first leg of stage 0 played from the
// attract by a script whose notches come from the tests' driver, its result photographed, every
// stage's first ticks, the end of a windowed game by a signal, and the end of a game that finds
// no display. (A player's window from the first start to the exit dialog is playthrough.py's.)

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "../run_fixture.hpp"
#include "gpu_fixture.hpp"
#include "xvfb_fixture.hpp"
#include "vantrel/app/run_entry.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/front/attract.hpp"
#include "vantrel/testkit/drive_stage.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using testkit::read_text;
using testkit::ScopedEnv;
using testkit::TempDir;
using namespace std::chrono_literals;

class GameRun : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        game_.game.write_to(game_dir_.path());
    }
    shot::ShotGpu own_gpu() const {
        auto context = std::make_shared<const window::GpuContext>(
            window::GpuContext{*instance_, *adapter_, *device_, device_->queue(), std::nullopt});
        return [context] { return std::expected<std::shared_ptr<const window::GpuContext>, std::string>(context); };
    }
    App make_app(const fs::path& shot_file) {
        entry::RunOptions o;
        o.mute = true;
        o.size = {160, 100};
        o.shot = entry::ShotRequest{40, shot_file};
        AppPlatform p;
        p.pads = [] { return std::expected<std::unique_ptr<platform::PadBackend>, std::string>(std::unexpected("none")); };
        p.err = &err_;
        p.dirs = game_.dirs;
        auto app = App::make(std::move(o), p);
        if (!app) throw std::runtime_error(app.error().short_form());
        return std::move(*app);
    }
    testkit::ProgramRun run(const std::vector<std::string>& args) const {
        return testkit::run_program(VANTREL_GAME_EXE, args);
    }

    play::test::Game game_{testkit::shown_game()};
    TempDir game_dir_, home_, out_;
    std::ostringstream err_;
    ScopedEnv data_{"VANTREL_DATA_DIR", path_text(game_dir_.path())};
    ScopedEnv home_env_{"VANTREL_HOME", path_text(home_.path())};
    ScopedEnv no_log_{"VANTREL_SOUND_LOG", std::nullopt};
};

TEST_F(GameRun, AGameThatQuitBeforeItsTickAndTheMovieScreenAreStillPhotographed) {
    struct Case {
        const char* what;
        AppState state;
        std::uint64_t tick;
        const char* line;
    };
    Case cases[] = {
        {"quit", app_state::Quit{}, 40, "wrote {} at app tick 0\n"},
        {"movie", app_state::Movie{}, 0, "movie picture None\nwrote {} at app tick 0\n"},
    };
    for (Case& c : cases) {
        const fs::path out = out_ / (std::string(c.what) + ".ppm");
        App app = make_app(out);
        app.state = std::move(c.state);
        std::ostringstream said;
        HeadlessPlatform h;
        h.err = &said;
        h.gpu = own_gpu();
        // The game that quit stops stepping at once; at tick 0 the movie screen is photographed
        // as it stands.
        const entry::ShotRequest request{c.tick, out};
        const auto shot = run_headless(app, request, h);
        ASSERT_TRUE(shot) << shot.error().short_form();
        EXPECT_TRUE(said.str().ends_with(fmt::format(fmt::runtime(c.line), path_text(out)))) << c.what << said.str();
        EXPECT_EQ(read_text(out).size(), 15 + 160u * 100 * 3) << c.what;
    }
}

TEST_F(GameRun, ShotWritesTheFrontEndsPictureAtItsTickAndLeavesTheHomeAlone) {
    const fs::path out = out_ / "out.ppm";
    const auto shot = run({"--shot", "45:" + path_text(out), "--size", "320x200"});
    ASSERT_EQ(shot.status, 0) << shot.err;
    EXPECT_TRUE(shot.err.ends_with("wrote " + path_text(out) + " at app tick 45\n")) << shot.err;
    EXPECT_EQ(shot.err.find("save: "), std::string::npos) << shot.err;
    // The program's log is all the home holds.
    for (const auto& e : fs::directory_iterator(home_.path())) EXPECT_EQ(e.path().filename(), "logs");
    const std::string pam = vantrel::test::run("pamfile " + path_text(out) + " 2>&1");
    EXPECT_NE(pam.find("PPM raw, 320 by 200"), std::string::npos) << pam;
}

// Every stage of the shown game plays: the attract's demos pick stages 1, 3, 4, 5, 6, 7, 8, 11
// and 12 in turn for as long as it runs, and `play` takes any; each reads its own TR sets.
TEST_F(GameRun, EveryStagePlaysOnTheShownGame) {
    for (int stage = 0; stage < 20; ++stage) {
        const fs::path out = out_ / fmt::format("stage{}.ppm", stage);
        const auto shot = run({"play", std::to_string(stage), "--shot", "10:" + path_text(out), "--size", "64x48"});
        EXPECT_EQ(shot.status, 0) << "stage " << stage << "\n" << shot.err;
        EXPECT_EQ(read_text(out).size(), 13 + 64u * 48 * 3) << "stage " << stage;
    }
}

// The tests' driver over stage 0 from station 0 to the arrival at station 1, on the drive
// alone: the notch lines of a script wherever its notches change, by drive tick, and the ticks
// taken.
struct DriverScript {
    std::string lines;
    std::uint64_t ticks = 0;
};
DriverScript driver_script(const play::test::Game& game, std::uint64_t difficulty) {
    DriverScript out;
    const testkit::Bytes exe = game.game.exe_bytes();
    const PeImage image = *PeImage::parse(exe);
    const play::RunSetup setup = play::test::setup_for(0, difficulty);
    auto data = play::load_stage_data(image, setup.levels());
    if (!data) {
        ADD_FAILURE() << data.error().short_form();
        return out;
    }
    ::testing::internal::CaptureStderr();
    auto drive = play::build_drive(*data, setup, 0, game.dirs);
    (void)::testing::internal::GetCapturedStderr();
    if (!drive) {
        ADD_FAILURE() << drive.error().short_form();
        return out;
    }
    engine::Drive& d = *drive;
    std::optional<std::pair<int, int>> last;
    for (int i = 0; i < 20000 && d.phase() != engine::DrivePhase::Arrived; ++i, ++out.ticks) {
        const engine::DriveInput input = testkit::test_driver(d);
        const std::pair<int, int> now{input.power_notch(), input.brake_notch()};
        if (now != last) out.lines += fmt::format("{} {} {}\n", d.global_tick, now.first, now.second);
        last = now;
        d.tick(input);
    }
    EXPECT_EQ(d.phase(), engine::DrivePhase::Arrived);
    return out;
}

TEST_F(GameRun, AScriptPlaysFromTheAttractThroughTheMenusToStageZerosFirstResult) {
    const testkit::Bytes exe = game_.game.exe_bytes();
    const std::uint64_t difficulty = front::save_difficulty(*default_save_image(*PeImage::parse(exe)));
    const DriverScript driver = driver_script(game_, difficulty);
    ASSERT_GT(driver.ticks, 0u);
    const fs::path script = out_ / "inputs.txt";
    std::string text;
    for (int t = 5; t < 260; t += 20) text += fmt::format("key {}-{} enter\n", t, t + 1);
    std::ofstream(script) << text << driver.lines;
    const fs::path out = out_ / "result.ppm";
    // Enter every 20 ticks takes the attract, the title and the route selection's first stage
    // on the synthetic game: the run starts at app tick 272 with the stage's intro, whose 143
    // ticks end in the stage's own start, and the station's result is taken well within 1,000
    // ticks of the arrival.
    const std::uint64_t tick = 272 + 143 + driver.ticks + 1000;
    const auto ran = run({"--inputs", path_text(script), "--shot", fmt::format("{}:{}", tick, path_text(out)),
                          "--size", "320x240"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // In order: the run's start, the stage's, the drive's events as the driver made them up to
    // the arrival, the station's result and the picture.
    const std::string& err = ran.err;
    const std::size_t start = err.find(fmt::format("select stage 0 \u2192 route 0, difficulty {}\n", difficulty));
    // The stage is set up twice: for its intro, and again after it.
    const std::size_t stage = err.rfind(fmt::format("stage 0 difficulty {} from station 0 (\u5408\u6210\u4e00\u6761)\n", difficulty));
    EXPECT_NE(err.find("] stage intro chase: "), std::string::npos) << err;
    const std::size_t result = err.find("station result: StationResult { ");
    ASSERT_NE(start, std::string::npos) << err;
    ASSERT_NE(result, std::string::npos) << err;
    EXPECT_LT(start, stage) << err;
    EXPECT_LT(stage, result) << err;
    // Between the stage's line and the result, the drive's events, the last the arrival.
    std::vector<std::string> events;
    for (std::size_t at = err.find('\n', stage) + 1; at < result;) {
        const std::size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end - at);
        if (line.starts_with("[")) events.push_back(line);
        at = end + 1;
    }
    ASSERT_FALSE(events.empty()) << err;
    EXPECT_NE(events.back().find("] Arrived(Arrival { station: 1, dist_m: 0."), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with(fmt::format("wrote {} at app tick {}\n", path_text(out), tick))) << err;
    const std::string picture = read_text(out);
    EXPECT_EQ(picture.size(), 15 + 320u * 240 * 3);
    EXPECT_NE(picture.find_first_not_of('\0', 15), std::string::npos) << "a black result";
    EXPECT_FALSE(fs::exists(home_ / "eeprom.dat"));
}

// Polls `done` up to `tries` times, `pause` apart.
bool polled(const std::function<bool()>& done, int tries, std::chrono::milliseconds pause) {
    for (int i = 0; i < tries; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(pause);
    }
    return false;
}

// The game in a small window with its language chosen, so that it starts in the attract.
const std::vector<std::string> kWindowArgs{"--lang", "en", "--size", "320x240"};

// The game's window once it shows (within 20 s); empty when it never did.
std::string game_window() {
    std::string window;
    polled([&] {
        window = vantrel::test::run_line("xdotool search --name '^Vantrel$' 2>/dev/null");
        return !window.empty();
    }, 200, 100ms);
    return window;
}

// A desktop's logout or a `kill` ends the game in a window as its quit does: the save written,
// the log finished, status 0.
TEST_F(GameRun, TermAndInterruptEndTheWindowedGameAsAQuitDoes) {
    vantrel::test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << vantrel::test::Xvfb::kMissing;
    const ScopedEnv plain_title{"VANTREL_DEBUG_TITLE", std::nullopt};
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        fs::remove_all(home_ / "eeprom.dat");
        fs::remove_all(home_ / "logs");
        const fs::path log = out_ / "signalled.log";
        vantrel::test::Child game(VANTREL_GAME_EXE, kWindowArgs, log, {{"SDL_AUDIODRIVER", "dummy"}});
        const auto said = [&] { return read_text(log); };
        ASSERT_FALSE(game_window().empty()) << said();
        // Some frames of the attract first, so that the loop is well under way.
        std::this_thread::sleep_for(500ms);
        game.signal(sig);
        const std::optional<int> status = game.wait(20s);
        ASSERT_TRUE(status) << "the game did not end\n" << said();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << said();
        EXPECT_EQ(read_text(home_ / "eeprom.dat").size(), 858u) << said();
        // The log holds every line the console got, to the last.
        std::vector<fs::path> logs;
        for (const auto& e : fs::directory_iterator(home_ / "logs")) logs.push_back(e.path());
        ASSERT_EQ(logs.size(), 1u);
        const std::string kept = read_text(logs[0]);
        // The leak checker's summary comes after the program's end, past its log.
        std::string console = said();
        if (const std::size_t summary = console.find("-----"); summary != std::string::npos) console.resize(summary);
        std::istringstream lines(console);
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line); ++count)
            EXPECT_NE(kept.find(line + "\n"), std::string::npos) << line << "\n" << kept;
        EXPECT_GT(count, 0u);
    }
}

// SDL falls back to a video driver without Vulkan when no X display answers: the game says so
// and ends, where asking that driver for the instance extensions would crash it.
TEST_F(GameRun, AGameThatFindsNoDisplayEndsWithAnError) {
    const ScopedEnv no_display{"DISPLAY", ":65432"};
    const ScopedEnv no_wayland{"WAYLAND_DISPLAY", std::nullopt};
    const ScopedEnv any_driver{"SDL_VIDEODRIVER", std::nullopt};
    const auto ran = run({"--lang", "en", "--size", "320x240"});
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find("Error: "), std::string::npos) << ran.err;
}

}  // namespace
}  // namespace vantrel::app
