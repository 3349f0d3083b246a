// The sound log of a headless game on the synthetic game, read back with trace-sound's reader:
// a script takes the front end from the attract through the menus into stage 0, and every
// tick has its line, the front end's with 0 where a drive's line has its global tick.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "trace/sound/sound_log.hpp"
#include "vantrel/app/run_entry.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/storage/home/game_dirs.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::tools {
namespace {

using trace::SoundCommandKind;

bool has(const trace::SoundLogLine& line, SoundCommandKind kind, std::uint16_t id) {
    for (const trace::LoggedCommand& c : line.commands)
        if (c.kind == kind && (kind == SoundCommandKind::StopAll || c.id == id)) return true;
    return false;
}

TEST(GameSoundLog, AHeadlessGameLogsTheFrontEndsTicksThenTheStagesOnLinesOfTheirOwn) {
    const testkit::TempDir game_dir, home;
    testkit::shown_game().write_to(game_dir.path());
    const std::filesystem::path log = home.path() / "sound.log";
    const std::filesystem::path script = home.path() / "inputs.txt";
    {
        std::ofstream out(script);
        // Enter every 20 ticks takes the attract, the title and the route selection's first
        // stage; the stage starts before tick 300.
        for (int t = 5; t < 260; t += 20) out << fmt::format("key {}-{} enter\n", t, t + 1);
    }
    constexpr std::uint64_t kTicks = 400;
    std::uint64_t run_start = 0, last_global = 0, movie_ticks = 0;
    std::ostringstream err;
    {
        const testkit::ScopedEnv env("VANTREL_SOUND_LOG", path_text(log));
        entry::RunOptions o;
        o.mute = true;
        o.size = {160, 100};
        o.inputs = script;
        o.shot = entry::ShotRequest{kTicks, home.path() / "out.ppm"};
        app::AppPlatform p;
        p.pads = [] { return std::expected<std::unique_ptr<platform::PadBackend>, std::string>(std::unexpected("none")); };
        p.eeprom_path = [&home] { return std::optional(home.path() / "eeprom.dat"); };
        p.config_path = [&home] { return std::optional(home.path() / "config.toml"); };
        p.err = &err;
        p.dirs = play::game_dirs_at(game_dir.path());
        auto made = app::App::make(o, p);
        ASSERT_TRUE(made) << made.error().short_form();
        app::App& game = *made;
        app::HeadlessPlatform h;
        h.err = &err;
        h.sprites_seen = false;
        // The picture at the end is not this test's: the shot, the run's too, finds no GPU.
        h.gpu = [] { return std::expected<std::shared_ptr<const window::GpuContext>, std::string>(std::unexpected("no GPU")); };
        ::testing::internal::CaptureStderr();
        (void)app::run_headless(game, *o.shot, h);
        const std::string lines = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(game.app_tick, kTicks);
        auto* run = std::get_if<std::unique_ptr<play::Run>>(&game.state);
        ASSERT_TRUE(run && *run && (*run)->tick_offset && (*run)->drive) << lines.substr(0, 3000);
        run_start = *(*run)->tick_offset;
        last_global = (*run)->drive->global_tick;
        movie_ticks = game.movie_ticks;
    }  // the log is written out as the sound front goes

    std::ifstream in(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = trace::parse_sound_log(text);
    ASSERT_TRUE(parsed) << parsed.error().long_form();
    const std::vector<trace::SoundLogLine>& lines = *parsed;
    // One line a tick but the movie's, the run's counted on from the front end's.
    ASSERT_EQ(lines.size(), kTicks - movie_ticks);
    for (std::size_t n = 0; n < lines.size(); ++n) ASSERT_EQ(lines[n].app_tick, n + 1) << "line " << n;
    ASSERT_GT(run_start, 1u);
    ASSERT_LT(run_start, lines.size());
    // The front end's lines, up to the tick that started the run, carry 0; its commands are
    // there: the title's music and its release when the stage is chosen.
    bool music = false, released = false;
    for (std::uint64_t t = 1; t <= run_start; ++t) {
        const trace::SoundLogLine& line = lines[t - 1];
        EXPECT_EQ(line.drive_tick, 0u) << "front-end tick " << t;
        music = music || has(line, SoundCommandKind::Play, 0x19e);
        released = released || has(line, SoundCommandKind::Release, 0x19e);
    }
    EXPECT_TRUE(music);
    EXPECT_TRUE(released);
    // The run's first line holds its own start, everything stopped, and none of the front
    // end's commands; its lines carry the drive's global tick.
    EXPECT_TRUE(has(lines[run_start], SoundCommandKind::StopAll, 0)) << text.substr(0, 4000);
    EXPECT_FALSE(has(lines[run_start - 1], SoundCommandKind::StopAll, 0));
    EXPECT_EQ(lines.back().drive_tick, last_global);
    EXPECT_GT(last_global, 0u);
}

}  // namespace
}  // namespace vantrel::tools
