#pragma once
// The contact sheets of `upscale-sprites`: every group in one cell per method, and the zoom
// sheet of eight HUD details.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hud_upscale/hud_groups.hpp"
#include "hud_upscale/sprite_methods.hpp"

namespace vantrel::tools::hud_upscale {

inline constexpr std::uint32_t kBackground = 0xFF241F1C;  // 28, 31, 36
inline constexpr std::uint32_t kCellColour = 0xFFBEAC9A;  // 154, 172, 190

struct SpriteSize {
    std::uint32_t width = 0, height = 0;
};

// A group's sprites in rows at most 224 pixels wide (unless one sprite is wider), 4 pixels
// apart, in 1× pixels.
struct GroupLayout {
    std::vector<std::pair<std::int64_t, std::int64_t>> positions;
    std::int64_t width = 0, height = 0;
};
GroupLayout layout_group(std::span<const SpriteSize> sizes);

// `pictures[j]` holds method j's pictures of the groups' sprites, in order.
PixelImage draw_sheet(std::span<const SpriteGroup> groups, std::span<const SpriteMethod> methods,
                      std::span<const std::span<const PixelImage>> pictures, std::uint32_t s);

struct ZoomCrop {
    std::string label;
    std::size_t sprite = 0;  // in the flat list of all sprites
    std::int64_t x = 0, y = 0, width = 0, height = 0;
};

// The eight details, their sprites found in `groups`, each crop clamped to its sprite.
std::vector<ZoomCrop> zoom_crops(std::span<const SpriteGroup> groups);
// Clamps the crop to a sprite of the given size; an empty sprite gives an empty crop.
void clamp_crop(ZoomCrop& crop, std::uint32_t width, std::uint32_t height);

// `pictures[j]` holds method j's pictures of all sprites, in the flat order.
PixelImage draw_zoom_sheet(std::span<const ZoomCrop> crops, std::span<const SpriteMethod> methods,
                           std::span<const std::span<const PixelImage>> pictures);

// "CLOCK DIGITS" -> "clock_digits".
std::string group_file_stem(std::string_view name);

}  // namespace vantrel::tools::hud_upscale
