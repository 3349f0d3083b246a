#pragma once
// Dreamcast texture files in the PC layout: the header and rectangle table kept, every
// PowerVR page re-stored as RGB565 texels in which only invisible texels are 0.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pvr_texture.hpp"

namespace vantrel::dreamcast {

// The PC texture file of a Dreamcast one. Failures are `Invalid` "Dreamcast TEX*.ROM", or the
// PowerVR reader's error of a page, unchanged.
std::expected<std::vector<std::uint8_t>, FormatError> convert_dc_tex_rom(
    std::span<const std::uint8_t> bytes);

// The texture's texels, row-major, as the PC pages hold them: 0 for an invisible texel, and a
// visible one that packs to 0 raised to 0x0020 (the darkest green step), so black stays
// visible.
std::vector<std::uint16_t> pvr_to_rgb565(const PvrTexture& texture);

}  // namespace vantrel::dreamcast
