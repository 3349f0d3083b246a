// The run's side of the bonus game: on its first tick the HUD tables are read and TR set 9 is
// loaded into the scene; every bonus tick writes the HUD and composes the layer; the first
// tick after it hides the HUD and loads the stage's own TR sets into the scene once more.

#include "vantrel/play/bonus.hpp"
#include "vantrel/play/run.hpp"
#include "vantrel/play/scene/route_scene.hpp"

namespace vantrel::play {

std::expected<void, Error> load_bonus_scene(scene::Scene& scene, const GameDirs& dirs) {
    return scene::load_tr_set(dirs, scene, kBonusTrSet);
}

std::expected<void, Error> Run::step_bonus_game() {
    sprites::SpriteLayer& layer = resources->layer;
    if (!drive || !drive->mode) {
        if (!bonus_loaded) return {};
        bonus_loaded = false;
        hide_bonus_hud(layer);
        if (!scene) return {};
        if (auto loaded = scene::load_route_scene(*scene, resources->dirs, setup.stage); !loaded) return loaded;
        return prepare_world_view();
    }
    if (!bonus_loaded) {
        auto exe = read_game_exe(resources->dirs);
        if (!exe) return std::unexpected(std::move(exe.error()));
        auto image = PeImage::parse(*exe);
        if (!image) return std::unexpected(Error(image.error()));
        auto tables = read_bonus_hud_tables(*image);
        if (!tables) return std::unexpected(std::move(tables.error()));
        if (scene) {
            if (auto loaded = load_bonus_scene(*scene, resources->dirs); !loaded) return loaded;
            if (auto view = prepare_world_view(); !view) return view;
        }
        bonus_tables = *tables;
        bonus_loaded = true;
    }
    write_bonus_hud(*drive->mode, bonus_tables, layer);
    if (compositor) compositor->compose(layer, resources->bank, 0);
    return {};
}

}  // namespace vantrel::play
