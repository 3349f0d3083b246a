#pragma once
// One PowerVR texture chunk ("PVRT") of the Dreamcast release: the cell pages of CG1.ROM and
// the pages of its texture ROMs.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"

namespace vantrel {

// Borrows the chunk's bytes.
struct PvrTexture {
    std::span<const std::uint8_t> texels;  // the texel bytes, from chunk offset 16
    std::size_t chunk_len = 0;             // 8 + the size field: the whole chunk from its magic
    std::uint16_t width = 0;
    std::uint16_t height = 0;       // equal to width
    std::uint8_t pixel_format = 0;  // 0 ARGB1555, 1 RGB565, 2 ARGB4444
    bool vq = false;                // vector-quantised rather than twiddled

    // The bytes start at the magic and may run on past the chunk.
    static std::expected<PvrTexture, FormatError> parse(std::span<const std::uint8_t> bytes);

    // The width × width 16-bit texels in row-major order, row 0 first, out of the twiddled or
    // vector-quantised data.
    std::vector<std::uint16_t> texel_values() const;
    // width × width × 4 bytes, RGBA8, row 0 first.
    std::vector<std::uint8_t> to_rgba() const;
};

// Where the texel of column x, row y stands in twiddled data: the bits of y and x interleaved,
// y in the even bits. VQ data numbers its 2 × 2 blocks the same way.
std::uint32_t pvr_twiddled_index(std::uint32_t x, std::uint32_t y);

}  // namespace vantrel
