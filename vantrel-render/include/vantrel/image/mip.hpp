#pragma once
// Mip levels of RGBA texture pages, by repeated alpha-weighted 2 × 2 averaging in integers.

#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::image {

struct MipLevel {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // RGBA8, rows top first
    bool operator==(const MipLevel&) const = default;
};

// The levels below a page of width × height (each at least 1), half size first, down to
// 1 × 1; the page itself is not part of the chain. `pixels` holds width × height × 4 bytes.
std::vector<MipLevel> mip_chain(std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> pixels);

}  // namespace vantrel::image
