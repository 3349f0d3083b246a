// The game's sound front: opening (with a device, without one, silent), flushes, the sound
// option, the audio settings and the sound log. The log is asked for through the environment
// (VANTREL_SOUND_LOG), so every test that sets or clears the variable runs in a child process
// of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantrel/engine/drive.hpp"
#include "vantrel/formats/hud_tables.hpp"
#include "vantrel/formats/stage_tables.hpp"
#include "vantrel/play/sound/sound.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"
#include "vantrel/testkit/drive_stage.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synth_sound_tables.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::sound {
namespace {

using audio::SoundCommandKind;

// Sequence 3 plays 0x30, then 0x31 one sub-step later.
testkit::SynthSoundTables sound_tables() {
    // Only sequence 3 is replaced; the rest keeps the values of distinct(). The tests start it by
    // playing 0x1003 and then look for 0x30 and 0x31 in the log, so a change here changes their
    // expected lines.
    testkit::SynthSoundTables t = testkit::SynthSoundTables::distinct();
    t.sequences[3] = {{0x30, 0}, {0x31, 0}};
    return t;
}

// The marker picks which meaning the sound option has: without it option 1 turns the sound off,
// with it option 1 switches the output to mono and the sound stays on.
testkit::Bytes exe_bytes(bool dreamcast) {
    testkit::SynthExe exe;
    exe.dreamcast_marker = dreamcast;
    testkit::write_sound_tables(exe, sound_tables());
    return exe.bytes();
}

// Throws instead of asserting, because it has to return a value. Inside in_own_process the
// exception becomes the problem text and a nonzero exit; elsewhere GoogleTest reports it as a
// failure of the running test.
PeImage image(const testkit::Bytes& bytes) {
    auto img = PeImage::parse(bytes);
    if (!img) throw std::runtime_error("synthetic executable does not parse");
    return std::move(*img);
}

struct Messages {
    std::vector<std::string> lines;
    MessageSink sink() {
        // The sink holds a pointer to this object, so a Messages must stay where it is and outlive
        // the Sound that has the sink. The tests declare it before the Sound, which makes it the
        // later of the two to be destroyed.
        return [this](const std::string& s) { lines.push_back(s); };
    }
};

// A device the test drives: its configuration or NoDevice, and the library's error callback.
struct FakeDevice final : audio::AudioDevice {
    bool present = true;
    // Not owned and may be null. The device itself is moved into the Sound, so a test that wants
    // the error callback points this at a local variable before the move and finds the callback
    // there once start() has run.
    ErrorCallback* error_out = nullptr;
    std::expected<audio::DeviceConfig, audio::OutputError> default_config() override {
        if (!present) return std::unexpected(audio::OutputError(audio::OutputError::NoDevice{}));
        return audio::DeviceConfig{48000, 2, audio::SampleFormat::F32};
    }
    // The data callback is dropped, so no samples are ever pulled: what the tests see comes from
    // their own calls, not from a playing stream.
    std::expected<void, std::string> start(const audio::DeviceConfig&, DataCallback, ErrorCallback error) override {
        if (error_out) *error_out = std::move(error);
        return {};
    }
    void stop() override {}
    bool stopped() const override { return false; }
};

// A data folder with the synthetic effect.rom and bgm.rom.
struct DataFolder {
    testkit::TempDir dir;
    DataFolder() {
        testkit::write_file(dir / "effect.rom", testkit::synth_effect_rom());
        testkit::write_file(dir / "bgm.rom", testkit::synth_bgm_rom());
    }
};

// A file that cannot be opened gives an empty string rather than an error; the drive test uses
// that to recognise a missing expected log. Binary mode keeps the line ends as they were written.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs `scenario` in a child process; what it returns is the list of problems.
void in_own_process(const std::function<std::string()>& scenario) {
    // In this style the child starts the test program afresh and runs the test again up to
    // EXPECT_EXIT. Variables set by the scenario therefore die with the child and cannot reach
    // other tests. Anything placed before the macro would run in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string problems;
            try {
                // By the time this returns, the scenario's own objects are destroyed. That matters
                // because _Exit below runs no destructors and no exit handlers, which is also why
                // stderr is flushed by hand.
                problems = scenario();
            } catch (const std::exception& e) {
                problems = e.what();
            }
            std::fputs(problems.c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(problems.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Stands in for EXPECT_* inside a scenario: a failed expectation in the child would not change its
// exit code, while a text added here makes it exit with 1. It does not stop the scenario, so
// several problems can be gathered in one run.
void check(std::string& problems, bool ok, const std::string& what) {
    if (!ok) problems += what + "\n";
}

TEST(SoundLogLine, Words) {
    using K = SoundCommandKind;
    // Takes the fields in the order handy for the table and puts them in the order of
    // SoundLogEntry, where the flag comes before the id. v, flag and q may be left out and are
    // then 0.
    const auto e = [](K k, std::uint16_t id, std::int16_t v = 0, std::uint8_t flag = 0, std::uint8_t q = 0) {
        return SoundLogEntry{static_cast<std::uint8_t>(k), flag, id, v, q};
    };
    // A line is the tick, the global tick and one word per entry. Ids are lower-case hex without
    // padding and values signed decimal: SetPitch of id 9 to 127 with q = 1 gives "qS9=127". Pause
    // has no id but two letters, H for flag 1 and U for flag 0, and StopAll is a bare X. The row
    // of largest numbers guards against a counter being narrowed or printed as signed.
    struct Case {
        std::uint32_t tick;
        std::uint64_t global;
        std::vector<SoundLogEntry> entries;
        const char* line;
    } cases[] = {
        {120, 4567, {e(K::Play, 0x2D), e(K::SetPitch, 9, 127, 0, 1)}, "120 4567 P2d qS9=127\n"},
        {7, 0, {}, "7 0\n"},
        {4294967295u, 18446744073709551615ull, {}, "4294967295 18446744073709551615\n"},
        {1, 2, {e(K::Release, 0x1A8), e(K::StopAll, 0), e(K::SetVolume, 0xFFFF, -5)}, "1 2 R1a8 X Vffff=-5\n"},
        {1, 2, {e(K::Pause, 0, 0, 1), e(K::Pause, 0, 0, 0, 1)}, "1 2 H qU\n"},
        {1, 2, {e(K::SetPitch, 0x28, -32768, 0, 3)}, "1 2 qS28=-32768\n"},  // only bit 0 marks
    };
    for (const Case& c : cases) EXPECT_EQ(sound_log_line(c.tick, c.global, c.entries), c.line);
}

TEST(SoundFront, ASilentSoundLogsEveryCommandItWouldHaveSent) {
    in_own_process([] {
        std::string problems;
        testkit::TempDir dir;
        const auto path = dir / "sound.log";
        // Has to come before Sound::silent, whose result is expected to have its log already.
        testkit::set_env("VANTREL_SOUND_LOG", path.string());
        const testkit::Bytes bytes = exe_bytes(false);
        Messages messages;
        {
            // The Sound lives only in this inner block, so it is gone, and its log with it, before
            // the file is read below.
            auto sound = Sound::silent(image(bytes), messages.sink());
            if (!sound) return "silent: " + sound.error().message();
            check(problems, sound->log() != nullptr, "no log");
            sound->play(0x2D);
            sound->release(3);
            sound->set_paused(1);
            sound->set_paused(0);
            // 0xFFFB is -5 when read as a signed 16-bit value (65531 - 65536), and the log shows
            // it as V5=-5.
            sound->system().set_volume(5, 0xFFFB);
            sound->system().stop_all();
            // Commands given through system() wait in its queue. The flush has to come before the
            // log line, or the volume and the stop would not belong to tick 120.
            sound->flush();
            sound->write_sound_log_line(120, 4567);
            // Nothing was sent since the last line, so this one carries only its two numbers. It
            // shows that writing a line uses up the commands gathered for it.
            sound->write_sound_log_line(121, 4568);
            // A tick: the cues' commands (none without a stage), a flush, the stepping and a
            // marked flush.
            sound->system().play(0x1003);
            sound->end_tick();
            sound->play_now(0x40);
            sound->write_sound_log_line(7, 0);
        }
        const std::string want = "120 4567 P2d R3 H U V5=-5 X\n121 4568\n7 0 P30 qP31 qP40\n";
        check(problems, read_text(path) == want, "log:\n" + read_text(path));
        check(problems, messages.lines.empty(), "messages");
        return problems;
    });
}

TEST(SoundFront, WithoutTheVariableNothingIsWrittenOrPrinted) {
    in_own_process([] {
        std::string problems;
        // The child inherits the environment of whoever runs the tests, so the variable is cleared
        // here and not taken to be absent.
        testkit::unset_env("VANTREL_SOUND_LOG");
        const testkit::Bytes bytes = exe_bytes(false);
        Messages messages;
        auto sound = Sound::silent(image(bytes), messages.sink());
        if (!sound) return sound.error().message();
        sound->play(1);
        sound->write_sound_log_line(1, 1);
        check(problems, sound->log() == nullptr, "a log");
        check(problems, messages.lines.empty(), "messages");
        return problems;
    });
}

TEST(SoundFront, AnUncreatableLogIsReportedAndTheSoundRunsWithoutOne) {
    in_own_process([] {
        std::string problems;
        testkit::TempDir dir;
        testkit::write_file(dir / "file", testkit::Bytes{1});
        // Inside a plain file: no such folder on any system.
        testkit::set_env("VANTREL_SOUND_LOG", (dir / "file" / "sound.log").string());
        const testkit::Bytes bytes = exe_bytes(false);
        Messages messages;
        auto sound = Sound::silent(image(bytes), messages.sink());
        if (!sound) return sound.error().message();
        check(problems, sound->log() == nullptr, "a log");
        // The prefix is 19 characters long, so a longer line means that a reason follows it. The
        // reason's wording is left open.
        check(problems, messages.lines.size() == 1 && messages.lines[0].starts_with("VANTREL_SOUND_LOG: ") &&
                            messages.lines[0].size() > 19,
              "messages: " + (messages.lines.empty() ? std::string("none") : messages.lines[0]));
        return problems;
    });
}

TEST(SoundFront, StreamErrorsArePrintedAtTheNextFlush) {
    const DataFolder data;
    const testkit::Bytes bytes = exe_bytes(false);
    Messages messages;
    audio::AudioDevice::ErrorCallback report;
    auto device = std::make_unique<FakeDevice>();
    // Must be set before the device is moved into open(), which starts it and so fills `report`.
    device->error_out = &report;
    auto sound = Sound::open(data.dir.path(), image(bytes), AudioSettings{}, std::move(device), messages.sink());
    ASSERT_TRUE(sound.has_value());
    ASSERT_NE(sound->output(), nullptr);
    ASSERT_TRUE(report);
    report("the device fell over");
    report("twice");
    // The callback only stores its text; the sink is reached by the flush below, in the order of
    // the reports.
    EXPECT_TRUE(messages.lines.empty());
    sound->flush();  // even a flush without commands
    EXPECT_EQ(messages.lines, (std::vector<std::string>{"audio: the device fell over", "audio: twice"}));
    sound->play(1);
    // Still two lines: the flush took the stored errors, so later commands do not print them
    // again.
    EXPECT_EQ(messages.lines.size(), 2u);
}

TEST(SoundFront, NoDeviceSaysSoAndRunsSilent) {
    const DataFolder data;
    const testkit::Bytes bytes = exe_bytes(false);
    Messages messages;
    auto device = std::make_unique<FakeDevice>();
    device->present = false;
    // The missing device is the one failure shown here to end in a silent Sound: it has a value
    // but no output(), and the sink hears the reason once.
    auto sound = Sound::open_or_silent(data.dir.path(), image(bytes), AudioSettings{}, std::move(device),
                                       messages.sink());
    ASSERT_TRUE(sound.has_value());
    EXPECT_EQ(sound->output(), nullptr);
    EXPECT_EQ(messages.lines, std::vector<std::string>{"no sound: no default audio output device"});

    // A missing bank is the caller's error, not a silent sound.
    const testkit::TempDir empty;
    // This time the device is present, so the empty folder is the only thing that can make the
    // call fail.
    auto failed = Sound::open_or_silent(empty.path(), image(bytes), AudioSettings{}, std::make_unique<FakeDevice>(),
                                        messages.sink());
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().is<audio::SoundError::MissingTable>());
}

TEST(SoundFront, OpenSendsTheSettingsWordWithMonoOff) {
    const DataFolder data;
    const testkit::Bytes bytes = exe_bytes(false);
    const AudioSettings settings{50, 2, 1, 1};
    // The four settings sit at bits 0, 16, 24 and 32: 50 + 131072 + 16777216 + 4294967296. The
    // last needs 1ull, since a shift by 32 does not fit a 32-bit unsigned.
    EXPECT_EQ(settings.packed(), 50u | 2u << 16 | 1u << 24 | 1ull << 32);
    auto sound = Sound::open(data.dir.path(), image(bytes), settings, std::make_unique<FakeDevice>());
    ASSERT_TRUE(sound.has_value());
    // The first setting goes out as a fraction, 50 as 0.5, and a 0 for mono is put in before the
    // last setting.
    EXPECT_EQ(sound->output()->settings(), (audio::OutputSettings{0.5f, 2, 1, 0, 1}.word()));
}

TEST(SoundFront, SoundOptionOnThePcExecutableSilencesTheGame) {
    const testkit::Bytes bytes = exe_bytes(false);
    auto sound = Sound::silent(image(bytes));
    ASSERT_TRUE(sound.has_value());
    sound->set_subtitle_history(1);  // the history shows the stop
    // Option 1 means sound off. The call returns the option's value from before, which is why the
    // three calls in this test give 0, 1 and 0.
    EXPECT_EQ(sound->set_sound_option(1), 0);
    EXPECT_EQ(sound->sound_on(), 0);
    EXPECT_EQ(sound->system().enabled(), 0);
    ASSERT_FALSE(sound->system().history().empty());
    EXPECT_TRUE(sound->system().history().back().is_stop());
    sound->system().play(5);
    // Empty for two reasons: the stop has already left the queue, and a play while the system is
    // disabled is dropped.
    EXPECT_TRUE(sound->system().queued().empty());
    EXPECT_EQ(sound->set_sound_option(0), 1);  // sound was off
    EXPECT_EQ(sound->set_sound_option(0), 0);
    EXPECT_EQ(sound->system().enabled(), 1);
    sound->system().play(5);
    // One and not two: the play made while the sound was off is not caught up on when it comes
    // back.
    EXPECT_EQ(sound->system().queued().size(), 1u);
}

TEST(SoundFront, SoundOptionOnTheConvertedExecutableSwitchesMono) {
    const DataFolder data;
    for (const bool dreamcast : {false, true}) {
        const testkit::Bytes bytes = exe_bytes(dreamcast);
        auto sound = Sound::open(data.dir.path(), image(bytes), AudioSettings{80, 1, 0, 0}, std::make_unique<FakeDevice>());
        ASSERT_TRUE(sound.has_value());
        sound->set_subtitle_history(1);
        const std::uint64_t before = sound->output()->settings();
        EXPECT_EQ(sound->set_sound_option(1), 0);
        // The word is decoded so that the mono byte can be checked alone. With the marker it turns
        // to 1 and sound_on() stays 1; without it mono stays 0 and sound_on() falls to 0.
        const audio::OutputSettings now = audio::OutputSettings::from_word(sound->output()->settings());
        EXPECT_EQ(now.mono, dreamcast ? 1 : 0) << dreamcast;
        EXPECT_EQ(sound->sound_on(), dreamcast ? 1 : 0);
        EXPECT_EQ(sound->system().history().empty(), dreamcast) << "a stop only on the PC executable";
        if (!dreamcast) {
            EXPECT_EQ(sound->output()->settings(), before);
        }

        // New settings keep the mono byte last sent.
        sound->apply_settings(AudioSettings{40, 2, 1, 1});
        // now.mono is 1 in the round with the marker, so there the test would catch apply_settings
        // sending a fixed 0.
        EXPECT_EQ(sound->output()->settings(), output_settings(AudioSettings{40, 2, 1, 1}, now.mono).word());
    }
}

// --- A headless drive of the synthetic stage ---

class MapFiles final : public engine::FileSource {
public:
    explicit MapFiles(std::map<std::string, std::vector<std::uint8_t>> f) : files_(std::move(f)) {}
    // An unknown name is an error and not an empty file, so a route missing from the map shows up
    // by its name. A hit returns a copy, which lets the same file be read again.
    std::expected<std::vector<std::uint8_t>, Error> read(std::string_view name) override {
        const auto it = files_.find(std::string(name));
        if (it == files_.end()) return std::unexpected(Error(fmt::format("no file {}", name)));
        return it->second;
    }

private:
    std::map<std::string, std::vector<std::uint8_t>> files_;
};

// Keeps the executable in two forms: game.exe, which a test can copy and patch further, and exe,
// the finished bytes that are parsed into an image.
struct DrivableGame {
    testkit::SyntheticGame game = testkit::synthetic_game();
    testkit::Bytes exe;
    DrivableGame() {
        testkit::make_stage0_drivable(game.exe);
        testkit::write_sound_tables(game.exe, sound_tables());
        // Must stay last: it takes the bytes as they are now, so tables written to game.exe
        // afterwards would not be in them.
        exe = game.exe_bytes();
    }
    // `img` should be parsed from this object's exe, since the rule, stage and drive tables come
    // from it while the routes come from `game`. The route files are built anew per call because
    // the Drive takes ownership of its file source.
    engine::Drive drive(const PeImage& img) const {
        auto rules = engine::RuleTables::load(img);
        auto stages = StageTables::load(img);
        auto tables = engine::DriveTables::load(img);
        if (!rules || !stages || !tables) throw std::runtime_error("synthetic tables do not load");
        std::map<std::string, std::vector<std::uint8_t>> files;
        for (const auto& [name, builder] : game.routes) files.emplace(name, builder.bytes());
        auto d = engine::Drive::make(*tables, *rules, *stages, 0, 0, 0, std::make_unique<MapFiles>(std::move(files)));
        if (!d) throw std::runtime_error("synthetic drive: " + d.error().message());
        return std::move(*d);
    }
};

// The synthetic stage driven by the test driver through its first arrival and into the second
// leg, with the stage cues and a silent sound, logged. After an intended change of the cues
// or the engine, run with VANTREL_UPDATE_EXPECTED=1 to rewrite the expected log.
TEST(SoundFront, HeadlessDriveOfTheSyntheticStageWritesTheExpectedLog) {
    in_own_process([] {
        std::string problems;
        testkit::TempDir dir;
        const auto path = dir / "sound.log";
        testkit::set_env("VANTREL_SOUND_LOG", path.string());
        const DrivableGame game;
        const PeImage img = image(game.exe);
        engine::Drive d = game.drive(img);
        {
            auto sound = Sound::silent(img);
            if (!sound) return "silent: " + sound.error().message();
            // Set before start_stage, because the check below asks whether the flag survives the
            // reset at the run start.
            sound->set_subtitle_history(1);
            auto started = sound->start_stage(img, d);
            if (!started) return "start_stage: " + started.error().message();
            check(problems, sound->system().keep_history() == 1, "the run start drops the subtitle flag");
            // Without this line the commands of the run start would be mixed into the line of the
            // first tick.
            sound->write_sound_log_line(0, 0);  // the run start's own commands
            for (std::uint32_t tick = 0; tick < 2500; ++tick) {
                if (d.phase() == engine::DrivePhase::Arrived) {
                    // Written as std::string because the lambda's return type is deduced: a plain
                    // literal would clash with the other returns.
                    if (!d.finish_station()) return std::string("finish_station failed");
                }
                // Has to be taken after finish_station and before d.tick, which changes the drive.
                // tick_stage below is given both states, this one as before and `d` as after.
                const audio::CueSnapshot prev = audio::CueSnapshot::capture(d);
                const engine::DriveInput input = testkit::test_driver(d);
                const engine::TickOutput out = d.tick(input);
                // The tick's events go in before tick_stage, so they are there when this tick's
                // cues are worked out.
                sound->push_events(out.events);
                sound->tick_stage(d, prev, input.horn_held(), out.restart ? 1 : 0);
                // Both counters are read after d.tick, so a line bears the numbers the drive has
                // once the tick is done.
                sound->write_sound_log_line(static_cast<std::uint32_t>(d.raw_tick), d.global_tick);
            }
        }
        const std::string got = read_text(path);
        const std::filesystem::path expected =
            std::filesystem::path(VANTREL_SOURCE_DIR) / "vantrel" / "tests" / "data" / "sound_log" / "synthetic_stage0.log";
        const char* update = std::getenv("VANTREL_UPDATE_EXPECTED");
        // Only the exact value 1 rewrites the file, and it does so in the source tree. The
        // comparison is then skipped, but problems found earlier are still returned and fail the
        // run.
        if (update != nullptr && std::string(update) == "1") {
            std::filesystem::create_directories(expected.parent_path());
            std::ofstream(expected, std::ios::binary) << got;
            return problems;
        }
        const std::string want = read_text(expected);
        // An empty expected file is treated like an absent one, so the test cannot pass by
        // comparing against nothing.
        if (want.empty()) return "missing " + expected.string() + " (set VANTREL_UPDATE_EXPECTED=1 to write it)";
        if (got != want) {
            std::istringstream w(want), g(got);
            std::string wl, gl;
            for (int line = 1;; ++line) {
                // Both sides are read in separate statements so that they stay in step. The two
                // flags tell a log that has ended, shown as "(end)", from one whose line is merely
                // empty.
                const bool mw = static_cast<bool>(std::getline(w, wl));
                const bool mg = static_cast<bool>(std::getline(g, gl));
                if (!mw && !mg) break;
                if (mw != mg || wl != gl)
                    return fmt::format("{}first difference at line {}: got \"{}\", expected \"{}\"\n", problems, line,
                                       mg ? gl : "(end)", mw ? wl : "(end)");
            }
        }
        return problems;
    });
}

TEST(SoundFront, RunStartResetsTheSystemWithTheSoundAndSubtitleFlags) {
    const DrivableGame game;
    const PeImage img = image(game.exe);
    engine::Drive d = game.drive(img);
    // Option 0 leaves the sound on and option 1 turns it off. Both rounds start from a dirty
    // system, so the reset has something to undo.
    for (const std::uint8_t option : {0, 1}) {
        auto sound = Sound::silent(img);
        ASSERT_TRUE(sound.has_value());
        sound->set_subtitle_history(1);
        sound->system().play(0x1003);  // a sequence left running from before, then suspended
        ASSERT_TRUE(sound->system().sequence_active());
        // Gives the reset two separate things to undo: a sequence that is still active and the ban
        // on sequences. The option and the subtitle flag, in contrast, must come through it.
        sound->system().set_sequences_allowed(0);
        sound->set_sound_option(option);
        ASSERT_TRUE(sound->start_stage(img, d).has_value());
        EXPECT_EQ(sound->system().keep_history(), 1);
        EXPECT_EQ(sound->system().enabled(), option == 0 ? 1 : 0);
        EXPECT_EQ(sound->system().sequences_allowed(), 1);
        EXPECT_FALSE(sound->system().sequence_active());
        ASSERT_NE(sound->stage(), nullptr);
        EXPECT_EQ(sound->stage()->record.stage, 0u);
        sound->end_stage();
        EXPECT_EQ(sound->stage(), nullptr);
    }
}

TEST(StageSoundLoad, Failures) {
    const DrivableGame game;
    {
        const PeImage img = image(game.exe);
        const auto r = audio::StageSound::load_stage(img, 20);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().is<audio::SoundError::Table>());
        EXPECT_EQ(r.error().message(), "ravlo3k.exe sound tables: stage 20 out of range");
        // The same image loads with stage 0, so the failure above comes from the stage number and
        // not from the tables.
        const auto ok = audio::StageSound::load_stage(img, 0);
        ASSERT_TRUE(ok.has_value()) << ok.error().message();
        // The expected values come from elsewhere than StageSound: the station ids from the HUD
        // tables' own loader, the music id from the tables that were written into the executable.
        EXPECT_EQ(ok->station_ids, HudTables::load(img)->stage_stations[0]);
        EXPECT_EQ(ok->music_id, sound_tables().stage_music[0]);
    }
    {
        // The HUD's station-list pointer of stage 0 points nowhere.
        testkit::SynthExe exe = game.game.exe;
        exe.poke_u32(hud_va::stage_station_pointers, 0x7FFF0000);
        const testkit::Bytes bytes = exe.bytes();
        const auto r = audio::StageSound::load_stage(image(bytes), 0);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().is<audio::SoundError::Format>()) << r.error().message();
    }
    {
        // A navigator script without its ending step.
        testkit::SynthExe exe = game.game.exe;
        // Eight zero bytes for each of the kNavigatorMaxSteps steps, enough to cover the longest
        // script, so no ending step is left within the limit.
        const testkit::Bytes zeros(8 * engine::kNavigatorMaxSteps, 0);
        exe.poke(engine::kNavigatorScriptVas[0], zeros);
        const testkit::Bytes bytes = exe.bytes();
        const PeImage img = image(bytes);
        // The navigator tables are loaded on their own first to get their error. The checks below
        // want that text unchanged, as message and as source, without a prefix such as the one the
        // stage range error has.
        const auto nav = engine::NavigatorTables::load_stage(img, 0);
        ASSERT_FALSE(nav.has_value());
        const auto r = audio::StageSound::load_stage(img, 0);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().is<audio::SoundError::Navigator>()) << r.error().message();
        EXPECT_EQ(r.error().message(), engine::to_string(nav.error()));
        EXPECT_EQ(r.error().source(), engine::to_string(nav.error()));
    }
}

}  // namespace
}  // namespace vantrel::sound
