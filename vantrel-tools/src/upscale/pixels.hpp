#pragma once
// The pixel routines of the upscalers: replication, the opacity masks, the colour fill under
// transparent texels and the box reduction of an external program's larger output.
//
// RGB pictures are 3 bytes a pixel, masks 1 byte a pixel (1 opaque, 0 transparent), rows top
// to bottom. Sizes are u32; every product is taken in 64 bits.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::tools::upscale {

// Output pixel (X, Y) copies input pixel (X / factor, Y / factor); `channels` bytes a pixel
// (1 for masks, 3 for RGB).
std::vector<std::uint8_t> nearest_upscale(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t factor,
                                          std::size_t channels);

// (factor × width) × (factor × height) bytes 0/1. Smooth: the mask as a black-and-white
// picture through xBRZ, opaque where the red byte comes out at 128 or more; otherwise (and
// always at factor 1) replication.
std::vector<std::uint8_t> upscale_mask(std::span<const std::uint8_t> mask, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t factor, bool smooth);

// Gives every transparent pixel the rounded mean of its filled neighbours, ring by ring out
// from the opaque ones, so that a smoothing upscaler does not pull the colour key's black into
// the edges of the art. Each ring reads only colours filled before it, so the result does not
// depend on the scan order. Pictures without an opaque pixel stay as they are; the mask is
// only read.
void bleed_transparent(std::span<std::uint8_t> rgb, std::span<const std::uint8_t> mask,
                       std::uint32_t width, std::uint32_t height);

// (width / factor) × (height / factor) RGB pixels, each the rounded mean of its factor ×
// factor block; columns and rows beyond a multiple of the factor are dropped.
std::vector<std::uint8_t> box_downscale(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t factor);

}  // namespace vantrel::tools::upscale
