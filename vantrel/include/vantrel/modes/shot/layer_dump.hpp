#pragma once
// The text record of one frame's 2D layer that a layer-dump shot leaves beside its world
// picture. The tools' sprite upscaler reads it back and draws the layer again at a higher
// resolution, so every line kind and the order of the slot lines are a format both sides keep.

#include <expected>
#include <filesystem>
#include <string>

#include "vantrel/base/error.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::shot {

// The dump's text: the canvas and widget-count lines, the slots back to front (layer 3 down to
// 0, and within a layer slot 206 down to 0), the set palettes those slots use in ascending
// order, then the fans.
std::string layer_dump_text(const sprites::SpriteLayer& layer);

// The text written to `path` in one write, creating or replacing the file.
std::expected<void, Error> write_layer_dump(const sprites::SpriteLayer& layer, const std::filesystem::path& path);

}  // namespace vantrel::shot
