/*
 * Builds the smaller levels of an RGBA image, four bytes to the pixel, halving until both sides
 * are 1. Each level is made from the one before it, so rounding carries down the chain. The source
 * image is not part of the result, and a 1 × 1 image gives an empty chain. An empty image or a
 * wrong byte count ends the process.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "vantrel/image/mip.hpp"

namespace vantrel::image {
namespace {

// One level down: each target pixel averages its 2 × 2 source block weighted by alpha; an odd
// last column or row above 1 is not read, a dimension of 1 reads its one line twice.
MipLevel halve(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> px) {
    MipLevel next;
    next.width = std::max(w / 2, 1u);
    next.height = std::max(h / 2, 1u);
    next.pixels.resize(std::size_t{next.width} * next.height * 4);
    for (std::uint32_t y = 0; y < next.height; ++y) {
        const std::uint32_t rows[2] = {std::min(2 * y, h - 1), std::min(2 * y + 1, h - 1)};
        for (std::uint32_t x = 0; x < next.width; ++x) {
            const std::uint32_t cols[2] = {std::min(2 * x, w - 1), std::min(2 * x + 1, w - 1)};
            std::uint32_t alpha = 0;
            std::uint32_t colour[3] = {0, 0, 0};
            for (std::uint32_t ry : rows)
                for (std::uint32_t cx : cols) {
                    const std::uint8_t* p = px.data() + (std::size_t{ry} * w + cx) * 4;
                    alpha += p[3];
                    for (int c = 0; c < 3; ++c) colour[c] += std::uint32_t{p[c]} * p[3];
                }
            std::uint8_t* o = next.pixels.data() + (std::size_t{y} * next.width + x) * 4;
            // Dividing by the alpha sum keeps transparent pixels from darkening the edge: one
            // opaque pixel of value 200 among three clear ones gives 200 with alpha 63.
            for (int c = 0; c < 3; ++c)
                o[c] = alpha == 0 ? 0 : static_cast<std::uint8_t>(colour[c] / alpha);
            o[3] = static_cast<std::uint8_t>(alpha >> 2);
        }
    }
    return next;
}

}  // namespace

std::vector<MipLevel> mip_chain(std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> pixels) {
    if (width == 0 || height == 0 || pixels.size() != std::size_t{width} * height * 4) {
        std::fprintf(stderr, "mip_chain: %zu bytes of pixels for %ux%u\n", pixels.size(), width, height);
        std::abort();
    }
    std::vector<MipLevel> chain;
    std::uint32_t w = width, h = height;
    std::span<const std::uint8_t> current = pixels;
    while (w > 1 || h > 1) {
        chain.push_back(halve(w, h, current));
        w = chain.back().width;
        h = chain.back().height;
        // Taken anew after each push_back, which may move the levels already stored.
        current = chain.back().pixels;
    }
    return chain;
}

}  // namespace vantrel::image
