#pragma once
// The PNG files the tools write: 8-bit RGBA (colour type 6) or RGB (colour type 2), compressed
// by libpng with its row filters at zlib's default level.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantrel/base/error.hpp"

namespace vantrel::tools {

// The whole file of a picture of `width` × `height` pixels, rows top first, 4 bytes a pixel
// (red, green, blue, alpha). Fails with "image size mismatch" when `rgba` is not exactly that
// size, and with the encoder's text when it refuses the picture (a side of 0, say).
std::expected<std::vector<std::uint8_t>, Error> png_file_rgba(std::uint32_t width, std::uint32_t height,
                                                              std::span<const std::uint8_t> rgba);
// The same with 3 bytes a pixel (red, green, blue) and no alpha channel in the file.
std::expected<std::vector<std::uint8_t>, Error> png_file_rgb(std::uint32_t width, std::uint32_t height,
                                                             std::span<const std::uint8_t> rgb);

}  // namespace vantrel::tools
