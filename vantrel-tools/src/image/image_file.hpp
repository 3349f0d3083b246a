#pragma once
// Pictures read from image files, decoded to 8-bit RGBA.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "vantrel/base/error.hpp"
#include "vantrel/image/rgba.hpp"

namespace vantrel::tools {

// A PNG file held in memory, converted to RGBA with 8 bits a channel (opaque where the file
// has no alpha). A picture wider or taller than `max_side`, or larger than the file's bytes
// could inflate to, is refused after the header and before any pixel is decoded, so no header
// can make the decoder reserve more than max_side² pixels, nor a small file a large picture.
// Errors carry the decoder's own text.
std::expected<image::RgbaImage, Error> decode_png(std::span<const std::uint8_t> bytes,
                                                  std::uint32_t max_side);

// Reads the file and decodes it by its extension; ".png" (any case) is the only one known.
std::expected<image::RgbaImage, Error> open_image_file(const std::filesystem::path& path,
                                                       std::uint32_t max_side);

}  // namespace vantrel::tools
