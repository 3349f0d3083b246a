#pragma once
// QOI images (format version 1.0), the pages of texture packs, and the names of those pages.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/formats/format_error.hpp"

namespace vantrel {

// An RGBA8 picture: rows from the top, 4 bytes a pixel in the order red, green, blue, alpha.
struct QoiImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The largest width or height a texture-pack page may have.
inline constexpr std::uint32_t kQoiMaxSide = 16384;

// Decodes a QOI file into 4 bytes a pixel (alpha 255 where a 3-channel stream leaves it).
// Errors have `what` "qoi".
std::expected<QoiImage, FormatError> qoi_decode(std::span<const std::uint8_t> bytes);

// Encodes floor(pixels / 4) pixels with the header's channels byte 4 and colour space 0;
// width and height are written as they stand.
std::vector<std::uint8_t> qoi_encode(const QoiImage& image);

// The pack-relative path of page `page` of the texture ROM `file_name`: the name before its
// last ".", ASCII lower case, then "/page", at least two digits and ".qoi" (texRC.rom, 3 ->
// "texrc/page03.qoi").
std::string pack_page_name(std::string_view file_name, std::uint32_t page);

}  // namespace vantrel
