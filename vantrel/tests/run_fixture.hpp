#pragma once
// The playable synthetic game as a folder, the resources a front end would lend a run of it,
// and the setups and scene builders the run tests start with.

#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/play/run.hpp"
#include "vantrel/play/stage_data/stage_extras.hpp"
#include "vantrel/testkit/drive_stage.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::play::test {

// The synthetic game as a folder and the resources a front end would lend.
struct Game {
    testkit::TempDir dir;
    testkit::SyntheticGame game;
    GameDirs dirs = game_dirs_at(dir.path());
    explicit Game(testkit::SyntheticGame g = testkit::playable_game()) : game(std::move(g)) { game.write_to(dir.path()); }

    RunResources resources(SaveImage save = {}, std::optional<gamepad::PadOpener> pads = std::nullopt,
                           input::InputOptions options = {}, std::shared_ptr<RunGraphics> graphics = nullptr) const {
        const auto files = game.data_files();
        auto cg = CgArt::parse(files.at("cg.rom"));
        auto tbl = read_tbl_rom(files.at("tbl.rom"));
        const testkit::Bytes exe = game.exe_bytes();
        const PeImage image = *PeImage::parse(exe);
        options.no_pads = !pads;
        options.hybrid_input = options.hybrid_input || pads.has_value();
        auto in = input::Input::make(image, 0, options, pads ? *pads : gamepad::PadOpener([] {
            return std::expected<std::unique_ptr<platform::PadBackend>, std::string>(std::unexpected("no pads"));
        }));
        if (!in) throw std::runtime_error(in.error().short_form());
        return RunResources{dirs,
                            sprites::SpriteBank::load(*cg, std::move(*tbl)),
                            sprites::SpriteLayer{},
                            unpack_save(save, std::nullopt),
                            std::move(*in),
                            std::nullopt,
                            std::move(graphics),
                            script::InputRecorder{}};
    }
};

// How often `what` stands in `text`.
inline std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// An empty scene: for the cases that are not about the scene.
inline RunStartOptions quick_scene() {
    return {[](const SceneRequest&) -> std::expected<scene::Scene, Error> { return scene::Scene{}; }};
}

// The playable game whose stage 0 the tests' driver takes from station to station.
inline testkit::SyntheticGame drivable_game() {
    testkit::SyntheticGame game = testkit::playable_game();
    testkit::make_stage0_drivable(game.exe);
    return game;
}

// A stage data table in place of the built-in one while it lives: the drives built meanwhile
// read their ending values from it.
struct ScopedStageAddenda {
    explicit ScopedStageAddenda(StageAddenda extras) { use_stage_extras(std::make_shared<const StageAddenda>(extras)); }
    ~ScopedStageAddenda() { use_stage_extras(nullptr); }
    ScopedStageAddenda(const ScopedStageAddenda&) = delete;
    ScopedStageAddenda& operator=(const ScopedStageAddenda&) = delete;
};

// The table that gives stage `stage` an ending of value `value`.
inline StageAddenda ending_on(std::size_t stage, std::int32_t value = 4) {
    StageAddenda e;
    e.ending_values.at(stage) = value;
    return e;
}

inline RunSetup setup_for(std::uint64_t stage = 0, std::uint64_t difficulty = 0) {
    RunSetup s;
    s.stage = stage;
    s.difficulty = difficulty;
    s.playback = PlaybackGates::allowed();
    return s;
}

}  // namespace vantrel::play::test
