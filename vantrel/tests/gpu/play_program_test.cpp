// The `play` command of the game program, run as a child process on the synthetic game with
// lavapipe: headless to a picture at a play tick (with the world alone and the layer's dump
// beside it on request), and in a window under Xvfb driven by an input script until closed.

#include <fmt/format.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "gpu_fixture.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/modes/command/options.hpp"
#include "vantrel/play/mark_state.hpp"
#include "vantrel/modes/command/play_command.hpp"
#include "vantrel/play/run.hpp"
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

    // Any other value asks for the world alone and the layer's dump instead of the picture.
    const ScopedEnv layer{"VANTREL_SHOT_LAYER", "00"};
    const fs::path bare = out_ / "P";
    const auto with_layer = run({"play", "0", "--shot", "30:" + path_text(bare), "--size", "320x200"});
    ASSERT_EQ(with_layer.status, 0) << with_layer.err;
    EXPECT_TRUE(with_layer.err.ends_with("wrote " + path_text(out_ / "P.world.ppm") + " and " +
                                         path_text(out_ / "P.layer.txt") + " at play tick 30\n"))
        << with_layer.err;
    EXPECT_FALSE(fs::exists(bare));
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
        EXPECT_TRUE(shot.err.ends_with("wrote " + path_text(out_ / fmt::format("{}.world.ppm", c.kind)) + " and " +
                                       path_text(out_ / fmt::format("{}.layer.txt", c.kind)) + " at play tick 20\n"))
            << shot.err;
        // The cab world stays during an ending the play command starts: its two files are written.
        EXPECT_EQ(read_text(out_ / fmt::format("{}.world.ppm", c.kind)).size(), 15 + 320u * 200 * 3) << c.kind;
        EXPECT_TRUE(fs::exists(out_ / fmt::format("{}.layer.txt", c.kind))) << c.kind;
        EXPECT_FALSE(fs::exists(out)) << c.kind;
    }
}

// The km/h figure of a statistics title, or -1.
double title_speed(const std::string& title) {
    static const std::regex speed(R"( \| ([0-9.]+) km/h \| )");
    std::smatch m;
    return std::regex_search(title, m, speed) ? std::stod(m[1].str()) : -1.0;
}

// Asks a window to close as a window manager does: the protocol's delete message.
void close_window(const std::string& window_id) {
    vantrel::test::run("/usr/bin/python3 -c \"from Xlib import display, X; from Xlib.protocol import event; "
                       "d = display.Display(); w = d.create_resource_object('window', int('" + window_id + "')); "
                       "p = d.intern_atom('WM_PROTOCOLS'); "
                       "w.send_event(event.ClientMessage(window=w, client_type=p, "
                       "data=(32, [d.intern_atom('WM_DELETE_WINDOW'), X.CurrentTime, 0, 0, 0]))); d.flush()\"");
}

// Closes the window and waits for the program to end. On a loaded machine a close request sent
// within a second or so of an issue mark is now and then lost before SDL makes an event of it,
// so the request is repeated every two seconds, as a player would click again.
std::optional<int> close_and_wait(vantrel::test::Child& play, const std::string& window_id) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        close_window(window_id);
        for (int i = 0; i < 100 && play.running(); ++i) std::this_thread::sleep_for(20ms);
        if (!play.running()) break;
    }
    return play.wait(10s);
}

TEST_F(PlayProgram, WindowPlaysTheScriptAndClosingWritesTheSaveOnce) {
    vantrel::test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << vantrel::test::Xvfb::kMissing;
    const fs::path script = out_ / "drive.txt";
    // Released brakes at once, power once the departure at the second station (no lead time
    // there) has been given: an earlier notch would be a false start.
    std::ofstream(script) << "1 0 0\n215 3 0\n";
    const fs::path log = out_ / "play.log";
    vantrel::test::Child play(VANTREL_GAME_EXE,
                              {"play", "0", "--station", "1", "--inputs", path_text(script), "--debug-title", "--size",
                               "320x200"},
                              log, {{"SDL_AUDIODRIVER", "dummy"}, {"VANTREL_FRAME_TRACE", path_text(out_ / "trace.tsv")}});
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
    // Closed as a window manager closes it.
    const std::optional<int> status = close_and_wait(play, window_id);
    ASSERT_TRUE(status) << "the play window did not close";
    const std::string err = read_text(log);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << err;
    EXPECT_NE(err.find("save: " + path_text(home_ / "eeprom.dat")), std::string::npos) << err;
    EXPECT_EQ(read_text(home_ / "eeprom.dat").size(), 858u) << err;
    // The frame trace reached its file when the loop ended: a row per presented frame.
    const std::string trace = read_text(out_ / "trace.tsv");
    EXPECT_TRUE(trace.starts_with("frame\t")) << trace.substr(0, 200);
    EXPECT_GT(std::count(trace.begin(), trace.end(), '\n'), 20) << trace.substr(0, 200);
    EXPECT_NE(trace.find("\tdrive\t"), std::string::npos) << trace.substr(0, 400);
    // The first frame presented is the black one the window shows before its pipelines are
    // made, and it is the only one of its kind.
    const std::size_t row_start = trace.find('\n') + 1;
    const std::string first_row = trace.substr(row_start, trace.find('\n', row_start) - row_start);
    EXPECT_TRUE(first_row.starts_with("0\t")) << first_row;
    EXPECT_NE(first_row.find("\tstart\t320x200"), std::string::npos) << first_row;
    EXPECT_EQ(trace.find("\tstart\t", row_start + first_row.size()), std::string::npos) << trace.substr(0, 400);
}


// A desktop's logout or a `kill` ends the play window as closing it does: the save written.
TEST_F(PlayProgram, TermEndsThePlayWindowAsClosingItDoes) {
    vantrel::test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << vantrel::test::Xvfb::kMissing;
    const ScopedEnv plain_title{"VANTREL_DEBUG_TITLE", std::nullopt};
    const fs::path log = out_ / "play.log";
    vantrel::test::Child play(VANTREL_GAME_EXE, {"play", "0", "--size", "320x200"}, log,
                              {{"SDL_AUDIODRIVER", "dummy"}});
    std::string window_id;
    for (int i = 0; i < 200 && window_id.empty() && play.running(); ++i) {
        std::this_thread::sleep_for(100ms);
        window_id = vantrel::test::run_line("xdotool search --name '^Vantrel$' 2>/dev/null");
    }
    ASSERT_FALSE(window_id.empty()) << read_text(log);
    // Some frames first, so that the loop is well under way.
    std::this_thread::sleep_for(500ms);
    play.signal(SIGTERM);
    const std::optional<int> status = play.wait(20s);
    const std::string err = read_text(log);
    ASSERT_TRUE(status) << "the play window did not end\n" << err;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << err;
    EXPECT_EQ(read_text(home_ / "eeprom.dat").size(), 858u) << err;
}

// The words of a reproduce line as the mark writer joins them (no word of this test needs
// quoting).
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The run that a mark's `play` words and files start, in this process and headless, as the play
// command starts it.
std::unique_ptr<Run> replay_run(const fs::path& data, const fs::path& folder, std::vector<std::string> args) {
    for (std::string& a : args)
        if (a == "eeprom.dat" || a == "inputs.txt") a = path_text(folder / a);
    std::ostringstream warnings;
    const EnvReader no_env = [](std::string_view) { return std::optional<fs::path>(); };
    const LanguageCheck any_language = [](std::string_view, const std::optional<fs::path>&) { return true; };
    auto options = entry::parse_play_options(args, entry::OptionSources{SettingsInputs{std::nullopt, no_env,
                                                                                       any_language, &warnings}});
    if (!options) throw std::runtime_error(options.error().short_form());
    const GameDirs dirs = game_dirs_at(data);
    const auto exe = read_game_exe(dirs);
    const auto image = PeImage::parse(*exe);
    auto save = load_save_for_run(*image, std::nullopt, options->save);
    RunSetup setup = play_setup(*options);
    auto script = load_input_script(options->inputs);
    if (!save || !script) throw std::runtime_error("the mark's save or inputs");
    if (const auto at_zero = script->pad_at(0); at_zero && script->pads.front().tick == 0)
        setup.input.script_pad = at_zero->has_value() ? input::ScriptPad::WithPad : input::ScriptPad::WithoutPad;
    auto in = input::Input::make(*image, static_cast<int>(options->keys), setup.input);
    auto art = load_front_end_art(dirs, *image, setup.settings, false);
    if (!in || !art) throw std::runtime_error("the replay's input or art");
    script::InputRecorder recorder;
    RunResources res{dirs, std::move(art->bank), sprites::SpriteLayer{}, std::move(*save), std::move(*in),
                     std::nullopt, nullptr, std::move(recorder)};
    auto run = Run::start(std::move(res), setup);
    if (!run) throw std::runtime_error(run.error().error.short_form());
    if (options->global_tick) {
        (*run)->tick_offset = *options->global_tick;
        (*run)->drive->global_tick = *options->global_tick;
    }
    return std::move(*run);
}

// The folder of the first mark whose reproduce.sh, its last file, is written, polled `tries`
// times 50 ms apart; empty when none was.
fs::path written_mark(const fs::path& marks, int tries) {
    for (int i = 0; i < tries; ++i) {
        std::this_thread::sleep_for(50ms);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(marks, ec))
            if (fs::exists(e.path() / "reproduce.sh")) return e.path();
    }
    return {};
}

TEST_F(PlayProgram, AMarkOfThePlayWindowIsReplayedByItsCommandAndItsInputs) {
    vantrel::test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << vantrel::test::Xvfb::kMissing;
    // A pad from the start, its View button pressed once.
    const fs::path script = out_ / "view.txt";
    std::ofstream(script) << "pad 0 lx=0\npad 10 view\npad 11 lx=0\n";
    const fs::path log = out_ / "play.log";
    vantrel::test::Child play(VANTREL_GAME_EXE,
                              {"play", "0", "--hybrid-input", "--inputs", path_text(script), "--size", "320x200"}, log,
                              {{"SDL_AUDIODRIVER", "dummy"}});
    // The mark is saved while the run goes on; its screenshot thread is joined when the window goes.
    const fs::path folder = written_mark(home_ / "marks", 200);
    const std::string window_id = vantrel::test::run_line("xdotool search --name '^Vantrel$' 2>/dev/null");
    const std::optional<int> status = close_and_wait(play, window_id);
    ASSERT_TRUE(status) << "the play window did not close";
    const std::string err = read_text(log);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << err;
    ASSERT_FALSE(folder.empty()) << err;
    for (const char* name : {"screenshot.png", "mark.toml", "inputs.txt", "eeprom.dat", "reproduce.sh"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    const std::string check = vantrel::test::run("pngcheck " + path_text(folder / "screenshot.png") + " 2>&1");
    EXPECT_TRUE(check.starts_with("OK: ")) << check;

    const toml::table mark = toml::parse_file(path_text(folder / "mark.toml"));
    EXPECT_EQ(mark["mark"]["screen"].value<std::string>(), "play");
    const std::int64_t tick = *mark["ticks"]["play_tick"].value<std::int64_t>();
    EXPECT_GE(tick, 10);  // the tick that read the button, or one after
    const std::vector<std::string> line = words(*mark["reproduce"]["default"].value<std::string>());
    const auto at = std::find(line.begin(), line.end(), "play");
    ASSERT_NE(at, line.end());
    EXPECT_EQ(std::vector<std::string>(at, at + 6),
              (std::vector<std::string>{"play", "0", "--difficulty", "0", "--keys", "0"}));

    // Replayed here to the marked tick: the same state, but the part of a tick the window owed.
    auto run = replay_run(game_.path(), folder, {at + 1, line.end()});
    while (static_cast<std::int64_t>(run->play_tick) < tick) {
        ASSERT_TRUE(run->tick());
    }
    const toml::table again = mark_state_table(*run);
    toml::table ticks = *mark["ticks"].as_table(), ticks_again = *again["ticks"].as_table();
    ticks.erase("frame_alpha");
    ticks_again.erase("frame_alpha");
    EXPECT_EQ(ticks, ticks_again) << ticks << "\n" << ticks_again;
    EXPECT_EQ(*mark["run"].as_table(), *again["run"].as_table()) << mark["run"] << "\n" << again["run"];
    EXPECT_EQ(*mark["train"].as_table(), *again["train"].as_table()) << mark["train"] << "\n" << again["train"];

    // Its script renders that tick headless with the program it is pointed at.
    const std::string rendered = vantrel::test::run(fmt::format("VANTREL={} sh {} 2>&1", VANTREL_GAME_EXE,
                                                                path_text(folder / "reproduce.sh")));
    EXPECT_NE(rendered.find(fmt::format("at play tick {}", tick)), std::string::npos) << rendered;
    const std::string pam = vantrel::test::run("pamfile " + path_text(folder / "replay.ppm") + " 2>&1");
    EXPECT_NE(pam.find("PPM raw, 320 by 200"), std::string::npos) << pam;
    (void)take_mark_request();  // the replay's own View press asks for nothing here
}

// The picture a mark's reproduce.sh renders is the mark's screenshot, pixel for pixel, in
// either HUD layout: the headless run fits its canvas by the same rule as the window (side
// margins with the enhanced HUD, none with the original). Without interpolation a frame shows
// its last tick exactly.
TEST_F(PlayProgram, AWindowedMarksReplayDrawsItsScreenshotInEitherHudLayout) {
    vantrel::test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << vantrel::test::Xvfb::kMissing;
    const fs::path script = out_ / "view.txt";
    std::ofstream(script) << "pad 0 lx=0\npad 10 view\npad 11 lx=0\n";
    std::vector<int> rightmost;
    for (const char* layout : {"enhanced", "original"}) {
        SCOPED_TRACE(layout);
        fs::remove_all(home_ / "marks");
        const fs::path log = out_ / fmt::format("{}.log", layout);
        vantrel::test::Child play(VANTREL_GAME_EXE,
                                  {"play", "0", "--hybrid-input", "--inputs", path_text(script), "--size", "320x200",
                                   "--hud-layout", layout, "--no-interpolate"},
                                  log, {{"SDL_AUDIODRIVER", "dummy"}});
        const fs::path folder = written_mark(home_ / "marks", 300);
        const std::string window_id = vantrel::test::run_line("xdotool search --name '^Vantrel$' 2>/dev/null");
        const std::optional<int> status = close_and_wait(play, window_id);  // the screenshot is then whole
        ASSERT_TRUE(status) << "the play window did not close";
        ASSERT_FALSE(folder.empty()) << read_text(log);
        const std::string rendered = vantrel::test::run(fmt::format("VANTREL={} sh {} 2>&1", VANTREL_GAME_EXE,
                                                                    path_text(folder / "reproduce.sh")));
        ASSERT_TRUE(fs::exists(folder / "replay.ppm")) << rendered;
        // Read and compared by PIL: the count of pixels that differ, and the picture's size.
        const std::string compared = vantrel::test::run(fmt::format(
            "/usr/bin/python3 -c \"from PIL import Image, ImageChops; "
            "a = Image.open('{}').convert('RGB'); b = Image.open('{}').convert('RGB'); "
            "d = ImageChops.difference(a, b).convert('L'); "
            "print(a.size, b.size, sum(1 for v in d.getdata() if v))\" 2>&1",
            path_text(folder / "screenshot.png"), path_text(folder / "replay.ppm")));
        EXPECT_EQ(compared, "(320, 200) (320, 200) 0\n") << rendered;
        // The rightmost lit column of the HUD's top rows: the enhanced HUD keeps to the window's
        // right edge, the original to its 4:3 place, a side bar (26 pixels) further in.
        rightmost.push_back(std::stoi(vantrel::test::run(fmt::format(
            "/usr/bin/python3 -c \"from PIL import Image; a = Image.open('{}').convert('RGB'); "
            "print(max([x for x in range(320) for y in range(20) if a.getpixel((x, y)) != (0, 0, 0)] + [-1]))\"",
            path_text(folder / "screenshot.png")))));
    }
    ASSERT_EQ(rightmost.size(), 2u);
    EXPECT_GT(rightmost[1], 0);
    EXPECT_GE(rightmost[0], rightmost[1] + 20) << rightmost[0] << " " << rightmost[1];
}

// The longest time between two presented frames of the screens named, from a frame trace,
// less the frame's waits for the display (acquire and present, which lavapipe stretches on a
// loaded machine): a wait for the disk falls in what is left. Counted once `settle`
// milliseconds have passed since the first of those frames (the window's first frames make its
// pipelines); -1 when there was none.
double longest_frame(const std::string& trace, const std::vector<std::string>& screens, double settle) {
    std::istringstream lines(trace);
    std::string line;
    std::getline(lines, line);  // the header
    double longest = -1;
    std::optional<double> first;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(cell);
        if (cells.size() < 17 || std::find(screens.begin(), screens.end(), cells[16]) == screens.end()) continue;
        const double t = std::stod(cells[1]);
        if (!first) first = t;
        if (t >= *first + settle)
            longest = std::max(longest, std::stod(cells[2]) - std::stod(cells[9]) - std::stod(cells[10]));
    }
    return longest;
}

// The play window of a drive on a disk that takes a second for every flush (the frame trace
// at `trace`), and the id of its window once it shows, with the pointer in it so that keys
// reach it; empty when it never showed.
std::string slow_disk_drive(std::optional<vantrel::test::Child>& play, const fs::path& script, const fs::path& log,
                            const fs::path& trace) {
    std::ofstream(script) << "1 0 0\n215 3 0\n";
    play.emplace(VANTREL_GAME_EXE,
                 std::vector<std::string>{"play", "0", "--station", "1", "--inputs", path_text(script), "--size",
                                          "320x200"},
                 log,
                 std::vector<std::pair<std::string, std::string>>{{"SDL_AUDIODRIVER", "dummy"},
                                                                  {"VANTREL_FRAME_TRACE", path_text(trace)},
                                                                  {"VANTREL_SYNC_DELAY_MS", "1000"}});
    std::string window_id;
    for (int i = 0; i < 200 && window_id.empty() && play->running(); ++i) {
        std::this_thread::sleep_for(100ms);
        window_id = vantrel::test::run_line("xdotool search --name '^Vantrel$' 2>/dev/null");
    }
    if (!window_id.empty()) vantrel::test::run("xdotool mousemove --window " + window_id + " 2 2");
    return window_id;
}

// Issue marks taken while driving, on a disk that takes a second for every flush: the files of
// each are written behind the game, which draws every frame in time meanwhile; each mark is
// whole and said to be saved once its files are on the disk.
TEST_F(PlayProgram, MarksTakenWhileDrivingOnASlowDiskStallNoFrame) {
    vantrel::test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << vantrel::test::Xvfb::kMissing;
    const fs::path log = out_ / "play.log", trace = out_ / "trace.tsv";
    std::optional<vantrel::test::Child> child;
    const std::string window_id = slow_disk_drive(child, out_ / "drive.txt", log, trace);
    ASSERT_FALSE(window_id.empty()) << read_text(log);
    vantrel::test::Child& play = *child;
    std::this_thread::sleep_for(1500ms);  // under way
    constexpr int kMarks = 3;
    for (int i = 0; i < kMarks; ++i) {
        vantrel::test::run("xdotool key F12");
        std::this_thread::sleep_for(700ms);
    }
    // Each mark's four files and their folder entries, a second per flush, the marks at once.
    const auto saved = [&] {
        const std::string text = read_text(log);
        int n = 0;
        for (std::size_t at = text.find(" saved: "); at != std::string::npos; at = text.find(" saved: ", at + 1)) ++n;
        return n;
    };
    for (int i = 0; i < 300 && saved() < kMarks; ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(500ms);  // a few frames after the last notice
    const std::optional<int> status = close_and_wait(play, window_id);
    ASSERT_TRUE(status) << "the play window did not close";
    const std::string err = read_text(log);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << err;
    EXPECT_EQ(saved(), kMarks) << err;
    int folders = 0;
    for (const auto& e : fs::directory_iterator(home_ / "marks")) {
        ++folders;
        for (const char* name : {"screenshot.png", "mark.toml", "inputs.txt", "eeprom.dat", "reproduce.sh"})
            EXPECT_TRUE(fs::exists(e.path() / name)) << e.path() << " " << name;
    }
    EXPECT_EQ(folders, kMarks);
    // The marks are pressed from 1.5 s after the window showed.
    const double longest = longest_frame(read_text(trace), {"drive"}, 1000);
    std::cerr << "longest driving frame after the first second: " << longest << " ms\n";
    EXPECT_GT(longest, 0) << read_text(trace).substr(0, 400);
    EXPECT_LE(longest, 50.0) << read_text(trace);
}

// A window manager that does what a desktop's does for the game's window: maps it, sizes it as
// asked, and grants or takes back full screen when asked (_NET_WM_STATE), where a display
// without one leaves SDL waiting a tenth of a second for every switch. Its file is written to
// `folder`; true once it manages the display.
bool start_window_manager(std::optional<vantrel::test::Child>& wm, const fs::path& folder) {
    const fs::path script = folder / "wm.py", log = folder / "wm.log";
    std::ofstream(script) << R"(import sys
from Xlib import X, Xatom, display
d = display.Display()
root = d.screen().root
size = dict(x=0, y=0, width=d.screen().width_in_pixels, height=d.screen().height_in_pixels)
root.change_attributes(event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
d.sync()
state, full = d.intern_atom('_NET_WM_STATE'), d.intern_atom('_NET_WM_STATE_FULLSCREEN')
saved = {}
print('ready', file=sys.stderr, flush=True)
while True:
    e = d.next_event()
    if e.type == X.MapRequest:
        e.window.map()
    elif e.type == X.ConfigureRequest:
        names = ((X.CWX, 'x'), (X.CWY, 'y'), (X.CWWidth, 'width'), (X.CWHeight, 'height'))
        e.window.configure(**{n: getattr(e, n) for m, n in names if e.value_mask & m})
    elif e.type == X.ClientMessage and e.client_type == state and full in e.data[1][1:3]:
        w, action = e.window, e.data[1][0]
        now = w.get_full_property(state, Xatom.ATOM)
        others = [a for a in (now.value if now else []) if a != full]
        on = len(others) != len(now.value if now else [])
        want = action == 1 or (action == 2 and not on)
        if want and not on:
            g = w.get_geometry()
            saved[w.id] = dict(x=g.x, y=g.y, width=g.width, height=g.height)
            w.configure(**size)
        elif on and not want:
            w.configure(**saved.pop(w.id, size))
        w.change_property(state, Xatom.ATOM, 32, others + ([full] if want else []))
    d.flush()
)";
    wm.emplace("/usr/bin/python3", std::vector<std::string>{"-u", path_text(script)}, log);
    for (int i = 0; i < 100 && wm->running() && !read_text(log).starts_with("ready"); ++i)
        std::this_thread::sleep_for(50ms);
    return read_text(log).starts_with("ready");
}

// The full-screen key pressed while driving, on a disk that takes a second for every flush:
// config.toml is changed behind the game, which draws every frame in time meanwhile, and holds
// the last switch, with nothing said, once the changes are on the disk. The screen has the
// window's shape and canvas, so that the switch itself makes no larger canvas to draw.
TEST_F(PlayProgram, FullScreenSwitchedWhileDrivingOnASlowDiskStallsNoFrame) {
    vantrel::test::Xvfb xvfb(std::nullopt, "384x240x24");
    ASSERT_TRUE(xvfb.ready()) << vantrel::test::Xvfb::kMissing;
    std::optional<vantrel::test::Child> wm;
    ASSERT_TRUE(start_window_manager(wm, out_.path())) << read_text(out_ / "wm.log");
    const fs::path log = out_ / "play.log", trace = out_ / "trace.tsv", config = home_ / "config.toml";
    std::ofstream(config) << "# mine\nvsync = true\n";
    std::optional<vantrel::test::Child> child;
    const std::string window_id = slow_disk_drive(child, out_ / "drive.txt", log, trace);
    ASSERT_FALSE(window_id.empty()) << read_text(log);
    vantrel::test::Child& play = *child;
    std::this_thread::sleep_for(1500ms);  // under way
    constexpr int kSwitches = 3;  // off, on, off, on
    for (int i = 0; i < kSwitches; ++i) {
        vantrel::test::run("xdotool key F11");
        std::this_thread::sleep_for(700ms);
    }
    // Each change flushes its file and folder, a second each, one change after the other.
    const std::string last = "# mine\nvsync = true\nfullscreen = true\n";
    for (int i = 0; i < 150 && read_text(config) != last; ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(500ms);  // a few frames after the last change
    const std::optional<int> status = close_and_wait(play, window_id);
    ASSERT_TRUE(status) << "the play window did not close";
    const std::string err = read_text(log);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << err;
    EXPECT_EQ(read_text(config), last) << err;
    EXPECT_EQ(err.find("fullscreen"), std::string::npos) << err;
    const double longest = longest_frame(read_text(trace), {"drive"}, 1000);
    std::cerr << "longest driving frame after the first second: " << longest << " ms\n";
    EXPECT_GT(longest, 0) << read_text(trace).substr(0, 400);
    EXPECT_LE(longest, 50.0) << read_text(trace);
}

}  // namespace
}  // namespace vantrel::play
