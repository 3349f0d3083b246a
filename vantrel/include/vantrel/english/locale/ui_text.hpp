#pragma once
// The interface texts for a canvas multiple: the translated text parts rasterised (or taken
// from an earlier preparation) for the multiple that a window's height asks for, and the 2D
// layer's scale and side margin set to match.

#include <cstdint>
#include <expected>
#include <optional>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/storage/home/game_dirs.hpp"
#include "vantrel/storage/settings/settings.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/sprites/sprite_layer.hpp"
#include "vantrel/text/translated_part.hpp"

namespace vantrel::app {

// Text parts rasterised ahead for one multiple.
struct PreparedText {
    std::uint64_t multiple = 0;
    text::TranslationTable parts;
};

struct UiTextWindow {
    std::uint32_t width = 640;
    std::uint32_t height = 480;
    bool wide_menus = false;
    bool no_graphics = false;  // the window has no GPU context yet
};

// The margin beyond k × 640 that a window of this size asks for with wide menus (0 without).
std::uint64_t wide_margin(std::uint64_t multiple, const UiTextWindow& window, UiScaling scaling);

// The text rasterised ahead for the multiple of a window's height, without touching the bank;
// for a worker thread during the GPU set-up.
std::expected<PreparedText, Error> prepare_ui_text(const Settings& settings, const play::GameDirs& dirs,
                                                   const sprites::SpriteBank& bank, std::uint32_t window_height);

// Applies the multiple for the window: rasterises (or installs `prepared` when it was made
// for that multiple) unless the bank's parts already fit, then sets the layer's scale and
// margin. True when the canvas width or the multiple changed.
std::expected<bool, Error> rebuild_ui_text(const Settings& settings, const play::GameDirs& dirs,
                                           sprites::SpriteBank& bank, sprites::SpriteLayer& layer,
                                           const UiTextWindow& window, std::optional<PreparedText> prepared);

}  // namespace vantrel::app
