#pragma once
// The game's PNG writer: RGBA pictures as 8-bit colour type 6, unfiltered, in stored
// (uncompressed) deflate blocks. Size and speed do not matter for its callers (screenshots,
// issue marks, the test pictures); a small deterministic encoder does. The tools compress
// their pictures through libpng instead, and fall back on this one where the build has none.

#include <cstdint>
#include <span>
#include <vector>

namespace vantrel {

// The whole file. `rgba` holds the rows top first, width × 4 bytes each (red, green, blue,
// alpha). Rows are cut from `rgba` as it stands; a last short run still gets its row. A width
// of 0 gives an empty picture: its header says width 0 and each of the `height` rows is its
// filter byte alone (readers are free to refuse such a file, but writing it never fails).
std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height,
                                     std::span<const std::uint8_t> rgba);

// The same as colour type 2, 3 bytes a pixel (red, green, blue): the input pictures of the
// external upscaler programs, which are to see no alpha channel.
std::vector<std::uint8_t> encode_png_rgb(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> rgb);

// The standard CRC-32 (reflected polynomial 0xEDB88320) and Adler-32 of zlib, as PNG uses them.
std::uint32_t png_crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);
std::uint32_t adler32(std::span<const std::uint8_t> bytes);

}  // namespace vantrel
