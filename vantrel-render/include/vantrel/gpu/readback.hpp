#pragma once
// Reading textures back: a copy into a map_read buffer, one submission, a blocking map.
//
// The overlay's self-check, the shots and the compositor read through these.

#include <cstdint>
#include <expected>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/gpu/device.hpp"
#include "vantrel/image/rgba.hpp"

namespace vantrel::gpu {

// Level `mip` of a colour texture made with copy-source use, as RGBA bytes whatever the
// channel order of its format (BGRA targets are swapped).
std::expected<image::RgbaImage, Error> read_rgba(const Device& device, const Texture& texture,
                                                 std::uint32_t mip = 0);

// A Depth32Float texture made with copy-source use: width × height f32 values, rows top first.
std::expected<std::vector<float>, Error> read_depth(const Device& device, const Texture& texture);

}  // namespace vantrel::gpu
