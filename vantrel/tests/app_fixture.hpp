/*
 * AppFixture owns what an App under test reads and writes, and make() builds the App on it. The
 * platform's path functions, its error stream and the replaced job starter refer back to the
 * fixture, so the fixture has to outlive the App and stay at its address. make() throws when the
 * App cannot be made, so a test that expects a failure calls App::make with platform() itself.
 */
#pragma once
// The App on the synthetic game for the App's tests: a temporary home for its save, standard
// error kept, no pads, and the stage jobs it starts noted instead of run.

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "run_fixture.hpp"
#include "vantrel/app/app.hpp"
#include "vantrel/testkit/environment.hpp"

namespace vantrel::app {

using play::test::Game;
using testkit::ScopedEnv;

inline gamepad::PadOpener no_pads() {
    return [] { return std::expected<std::unique_ptr<platform::PadBackend>, std::string>(std::unexpected("no pads")); };
}

struct AppFixture {
    explicit AppFixture(testkit::SyntheticGame g = testkit::playable_game()) : game(std::move(g)) {}
    Game game;
    testkit::TempDir home;
    std::ostringstream err;
    std::vector<play::RunSetup> jobs;
    // A test that wants the log sets its own ScopedEnv after making the fixture.
    ScopedEnv no_log{"VANTREL_SOUND_LOG", std::nullopt};

    entry::RunOptions options() const {
        entry::RunOptions o;
        o.mute = true;
        o.size = {640, 480};
        return o;
    }
    AppPlatform platform(gamepad::PadOpener pads = no_pads()) {
        AppPlatform p;
        p.pads = std::move(pads);
        p.eeprom_path = [this] { return std::optional(home.path() / "eeprom.dat"); };
        p.config_path = [this] { return std::optional(home.path() / "config.toml"); };
        p.err = &err;
        p.dirs = game.dirs;
        return p;
    }
    App make(entry::RunOptions o, gamepad::PadOpener pads = no_pads()) {
        auto app = App::make(std::move(o), platform(std::move(pads)));
        if (!app) throw std::runtime_error(app.error().short_form());
        app->start_stage_job = [this](const play::GameDirs&, const play::RunSetup& s, play::JobGpu, std::vector<std::uint64_t>) {
            jobs.push_back(s);
        };
        app->run_start = play::test::quick_scene();
        return std::move(*app);
    }
    App make() { return make(options()); }
    // Has to run before make(), which reads the save. The image is the default one with the
    // control mode in byte 818 replaced.
    void write_save(std::uint8_t mode) {
        const testkit::Bytes exe = game.game.exe_bytes();
        SaveImage image = *default_save_image(*PeImage::parse(exe));
        image[818] = mode;
        std::ofstream(home.path() / "eeprom.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
};

}  // namespace vantrel::app
