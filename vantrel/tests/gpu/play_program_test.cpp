// The `play` command of the game program, run as a child process on the synthetic game with
// lavapipe: headless to a picture at a play tick (with the world alone and the layer's dump
// beside it on request), and in a window under Xvfb driven by an input script until closed.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "gpu_fixture.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/testkit/drive_stage.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/synthetic_game.hpp"
#include "xvfb_fixture.hpp"

namespace vantrel::play {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::ScopedEnv;
using testkit::TempDir;

using testkit::read_text;

class PlayProgram : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        testkit::SyntheticGame game = testkit::playable_game();
        testkit::make_stage0_drivable(game.exe);
        game.write_to(game_.path());
    }
    testkit::ProgramRun run(const std::vector<std::string>& args) const {
        return testkit::run_program(VANTREL_GAME_EXE, args);
    }

    TempDir game_, home_, out_;
    ScopedEnv data_{"VANTREL_DATA_DIR", path_text(game_.path())};
    ScopedEnv home_env_{"VANTREL_HOME", path_text(home_.path())};
};

TEST_F(PlayProgram, ShotStepsToThePlayTickAndLeavesTheSaveAlone) {
    const fs::path out = out_ / "out.ppm";
    const ScopedEnv no_layer{"VANTREL_SHOT_LAYER", "0"};
    const auto shot = run({"play", "0", "--shot", "300:" + path_text(out)});
    ASSERT_EQ(shot.status, 0) << shot.err;
    EXPECT_TRUE(shot.err.ends_with("wrote " + path_text(out) + " at play tick 300\n")) << shot.err;
    EXPECT_EQ(shot.err.find("save: "), std::string::npos) << shot.err;
    EXPECT_FALSE(fs::exists(home_ / "eeprom.dat"));
    const std::string pam = vantrel::test::run("pamfile " + path_text(out) + " 2>&1");
    EXPECT_NE(pam.find("PPM raw, 1280 by 800"), std::string::npos) << pam;
    EXPECT_FALSE(fs::exists(out_ / "out.world.ppm"));
    EXPECT_FALSE(fs::exists(out_ / "out.layer.txt"));

    // Any other value asks for the world alone and the layer's dump beside the picture.
    const ScopedEnv layer{"VANTREL_SHOT_LAYER", "00"};
    const fs::path bare = out_ / "P";
    const auto with_layer = run({"play", "0", "--shot", "30:" + path_text(bare), "--size", "320x200"});
    ASSERT_EQ(with_layer.status, 0) << with_layer.err;
    EXPECT_TRUE(with_layer.err.ends_with("wrote " + path_text(bare) + " at play tick 30\n")) << with_layer.err;
    EXPECT_EQ(read_text(bare).size(), 15 + 320u * 200 * 3);
    EXPECT_EQ(read_text(out_ / "P.world.ppm").size(), 15 + 320u * 200 * 3);
    EXPECT_TRUE(read_text(out_ / "P.layer.txt").starts_with("canvas ")) << read_text(out_ / "P.layer.txt");
}

TEST_F(PlayProgram, IntroPlaysBeforeTheShotAndEndsTheRun) {
    const fs::path out = out_ / "intro.ppm";
    const ScopedEnv no_layer{"VANTREL_SHOT_LAYER", "0"};
    const auto shot = run({"play", "0", "--intro", "--shot", "300:" + path_text(out), "--size", "320x200"});
    ASSERT_EQ(shot.status, 0) << shot.err;
    EXPECT_NE(shot.err.find("[play tick 0] stage intro chase: station 1, train row "), std::string::npos) << shot.err;
    // The jump, 140 ticks of approach and the tick that ends the run.
    EXPECT_TRUE(shot.err.ends_with("wrote " + path_text(out) + " at play tick 142\n")) << shot.err;
    EXPECT_EQ(read_text(out).size(), 15 + 320u * 200 * 3);
}

TEST_F(PlayProgram, EndingOptionStartsTheEndingAndItsShotIsTheCabWorldBetweenItsBands) {
    const ScopedEnv layer{"VANTREL_SHOT_LAYER", "1"};
    struct Case {
        const char* option;
        const char* kind;
    };
    for (const Case c : {Case{"plain", "plain"}, Case{"full", "full"}}) {
        const fs::path out = out_ / fmt::format("{}.ppm", c.kind);
        const auto shot = run({"play", "0", "--ending", c.option, "--shot", "20:" + path_text(out), "--size", "320x200"});
        ASSERT_EQ(shot.status, 0) << shot.err;
        EXPECT_NE(shot.err.find(fmt::format("[play tick 0] ending ({})\n", c.kind)), std::string::npos) << shot.err;
        EXPECT_TRUE(shot.err.ends_with("wrote " + path_text(out) + " at play tick 20\n")) << shot.err;
        EXPECT_EQ(read_text(out).size(), 15 + 320u * 200 * 3);
        // The cab world stays during an ending the play command starts: its side files are written.
        EXPECT_TRUE(fs::exists(out_ / fmt::format("{}.world.ppm", c.kind))) << c.kind;
    }
}

// The km/h figure of a statistics title, or -1.
double title_speed(const std::string& title) {
    static const std::regex speed(R"( \| ([0-9.]+) km/h \| )");
    std::smatch m;
    return std::regex_search(title, m, speed) ? std::stod(m[1].str()) : -1.0;
}

TEST_F(PlayProgram, WindowPlaysTheScriptAndClosingWritesTheSaveOnce) {
    vantrel::test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << vantrel::test::Xvfb::kMissing;
    const fs::path script = out_ / "drive.txt";
    // Released brakes at once, power once the departure at the second station (no lead time
    // there) has been given: an earlier notch would be a false start.
    std::ofstream(script) << "1 0 0\n215 3 0\n";
    const fs::path log = out_ / "play.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::setenv("VANTREL_FRAME_TRACE", (out_ / "trace.tsv").c_str(), 1);
        ::execl(VANTREL_GAME_EXE, VANTREL_GAME_EXE, "play", "0", "--station", "1", "--inputs", script.c_str(),
                "--debug-title", "--size", "320x200", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The statistics title, twice a second: the speed rises as the script's notch moves the train.
    std::string window_id, title;
    double first = -1, last = -1;
    for (int i = 0; i < 100 && !(first >= 0 && last > first); ++i) {
        std::this_thread::sleep_for(100ms);
        if (window_id.empty()) {
            window_id = vantrel::test::run_line("xdotool search --name '^vantrel play' 2>/dev/null");
            if (window_id.empty()) continue;
        }
        title = vantrel::test::run("xprop -id " + window_id + " WM_NAME 2>/dev/null");
        const double kmh = title_speed(title);
        if (kmh < 0) continue;
        if (first < 0) first = kmh;
        last = kmh;
    }
    EXPECT_NE(title.find("vantrel play | "), std::string::npos) << title;
    EXPECT_NE(title.find(" fps, worst "), std::string::npos) << title;
    EXPECT_GT(last, first) << title;
    // Closed as a window manager closes it: the protocol's delete message.
    vantrel::test::run("/usr/bin/python3 -c \"from Xlib import display, X; from Xlib.protocol import event; "
                       "d = display.Display(); w = d.create_resource_object('window', int('" + window_id + "')); "
                       "p = d.intern_atom('WM_PROTOCOLS'); "
                       "w.send_event(event.ClientMessage(window=w, client_type=p, "
                       "data=(32, [d.intern_atom('WM_DELETE_WINDOW'), X.CurrentTime, 0, 0, 0]))); d.flush()\"");
    int status = -1;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(50ms);
        if (i == 199) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the play window did not close";
        }
    }
    const std::string err = read_text(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    EXPECT_NE(err.find("save: " + path_text(home_ / "eeprom.dat")), std::string::npos) << err;
    EXPECT_EQ(read_text(home_ / "eeprom.dat").size(), 858u) << err;
    // The frame trace reached its file when the loop ended: a row per presented frame.
    const std::string trace = read_text(out_ / "trace.tsv");
    EXPECT_TRUE(trace.starts_with("frame\t")) << trace.substr(0, 200);
    EXPECT_GT(std::count(trace.begin(), trace.end(), '\n'), 20) << trace.substr(0, 200);
    EXPECT_NE(trace.find("\tdrive\t"), std::string::npos) << trace.substr(0, 400);
}

}  // namespace
}  // namespace vantrel::play
