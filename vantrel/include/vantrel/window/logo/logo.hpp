#pragma once
// The pictures the program carries inside itself, packed RGBA made by the build's own
// generator: the board behind the first-start language prompt (1232 × 264) and the window
// icons (256 × 256 for the taskbar, 32 × 32 for the title bar).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vantrel/image/rgba.hpp"
#include "vantrel/platform/window.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::logo {

enum class IconSize : std::uint8_t { Small, Large };

// The decoded pictures; a picture that does not decode is a broken build and stops the program.
image::RgbaImage board_image();
image::RgbaImage icon_image(IconSize size);

// The icon as the windowing library takes it; when the library refuses the pixels,
// "window icon: {reason}" is said and there is none.
std::optional<platform::WindowIcon> window_icon(IconSize size);
std::optional<platform::WindowIcon> window_icon_from(const image::RgbaImage& picture,
                                                     const std::function<void(const std::string&)>& say);

// The board as the sprite layer's shared picture, decoded once for the process; later calls
// add a reference.
std::shared_ptr<const sprites::Picture> board_picture();

}  // namespace vantrel::logo
