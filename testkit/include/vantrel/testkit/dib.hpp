#pragma once
// Device-independent bitmaps as icon resources store them: a BITMAPINFOHEADER, optional
// bit-field masks, a colour table, the colour rows and the AND-mask rows.

#include <array>
#include <cstdint>
#include <vector>

#include "vantrel/testkit/bytes.hpp"

namespace vantrel::testkit {

struct DibImage {
    std::uint32_t header_size = 40;  // bytes past 40 are zeros
    std::int32_t width = 0;
    std::int32_t height = 0;  // as stored: twice the rows, negative for top-down
    std::uint16_t bit_count = 0;
    std::uint32_t compression = 0;  // 3 writes three colour masks after the header
    std::uint32_t colours_used = 0;
    std::vector<std::array<std::uint8_t, 3>> palette;  // R, G, B; written as B, G, R, 0
    Bytes colour_rows;  // as stored, each padded to 4 bytes
    Bytes mask_rows;    // as stored; may be empty
};

Bytes build_dib(const DibImage& dib);

// Padded row length for `width` pixels of `bits` each.
constexpr std::size_t dib_stride(std::size_t width, unsigned bits) {
    return (width * bits + 31) / 32 * 4;
}

}  // namespace vantrel::testkit
