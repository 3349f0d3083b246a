#pragma once
// The driving HUD that `--hud` draws over the route viewer and the route shot: the source
// game's sprite art with the chosen language's texts, a sprite layer and its compositor, and
// the stage HUD fed fixed test values.

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/hud/hud.hpp"
#include "vantrel/storage/home/game_dirs.hpp"
#include "vantrel/storage/settings/settings.hpp"
#include "vantrel/modes/shot/shots.hpp"
#include "vantrel/sprites/retained.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/sprites/sprite_layer.hpp"
#include "vantrel/modes/view/view_logic.hpp"

namespace vantrel::view {

struct ViewHud {
    std::vector<std::uint8_t> exe_bytes;
    sprites::SpriteBank bank;
    sprites::SpriteLayer layer;
    std::unique_ptr<sprites::RetainedCompositor> compositor;
    hud::Hud hud;
    Settings settings;
    play::GameDirs dirs;
    std::uint64_t multiple = 1;
    std::uint64_t margin = 0;
    ViewHudInputs inputs;
};

// The executable, cg.rom and tbl.rom of the data folder; the translation; the HUD's palettes,
// labels and slots; the test values.
std::expected<ViewHud, Error> build_view_hud(const play::GameDirs& dirs, const Settings& settings, bool hud_upscale);
// The texts for a window of that size, and a compose when they changed.
std::expected<void, Error> compose_view_hud(ViewHud& hud, std::uint32_t width, std::uint32_t height);
// One moving tick of the test values, then the HUD drawn and composed.
void tick_view_hud(ViewHud& hud, float speed);
// The layer cleared, the HUD drawn from the test values and composed.
void draw_view_hud(ViewHud& hud);

HudCanvas hud_canvas(const ViewHud& hud);
shot::ShotLayer shot_layer(ViewHud& hud);

}  // namespace vantrel::view
