/*
 * Loads the current stage's intro from the game executable and makes the run ready to play it: the
 * sprite layer is emptied, the world view is set to still, one line is logged and a fresh intro
 * state is stored. The result keeps three cases apart: an error when reading or parsing failed,
 * false when the stage has no intro, and true once the intro is in place.
 */
#include "vantrel/play/stage_intro_setup.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "vantrel/play/run.hpp"

namespace vantrel::play {

std::string stage_intro_line(std::uint64_t play_tick, const StageIntro& intro) {
    // A chase keeps its train row in `station`, so the station printed here is a fixed 1.
    if (intro.kind == IntroKind::Chase)
        return fmt::format("[play tick {}] stage intro chase: station {}, train row {} {} points ahead\n", play_tick, 1,
                           intro.station, intro.chase_view);
    // The record's view pair as two signed halves; the car and its speed from the record's
    // words at +16 (signed 16 bits) and +20 (signed 32 bits).
    return fmt::format("[play tick {}] stage intro fly-by: station {}, {} m on, camera {} km/h back, spawn {} at {} km/h\n",
                       play_tick, intro.station, static_cast<std::int32_t>(intro.station_view.first),
                       static_cast<std::int32_t>(intro.station_view.second), intro.word16,
                       static_cast<std::int32_t>(intro.word20));
}

std::expected<bool, Error> load_stage_intro_tables(Run& run) {
    auto bytes = read_game_exe(run.resources->dirs);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto image = PeImage::parse(*bytes);
    if (!image) return std::unexpected(Error(image.error()));
    auto record = StageIntroTables::load(*image, run.setup.stage);
    if (!record) return std::unexpected(Error(record.error()));
    // The checks that can return early all come before the first change to the run, so after an
    // error or a false result its layer, view and intro are as they were.
    if (!*record) return false;

    sprites::SpriteLayer& layer = run.resources->layer;
    layer.slots.fill(sprites::Slot{});
    layer.widgets.clear();
    layer.fans.clear();
    run.world_view = world_view::still;
    std::fputs(stage_intro_line(run.play_tick, **record).c_str(), stderr);
    run.intro = StageIntroState{**record, 0, 0};
    return true;
}

}  // namespace vantrel::play
