// Stand-ins until the PowerVR texture reader is written: no chunk parses yet, so no texture
// reaches the conversion to RGBA.

#include "vantrel/formats/pvr_texture.hpp"

namespace vantrel {

std::expected<PvrTexture, FormatError> PvrTexture::parse(std::span<const std::uint8_t>) {
    return std::unexpected(FormatError::invalid("PVR texture", "not yet supported"));
}

std::vector<std::uint8_t> PvrTexture::to_rgba() const {
    return std::vector<std::uint8_t>(std::size_t{width} * width * 4, 0);
}

}  // namespace vantrel
