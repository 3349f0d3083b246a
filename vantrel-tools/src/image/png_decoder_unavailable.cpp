// The Windows build has no libpng: PNG files cannot be read there.
#include "image/image_file.hpp"

namespace vantrel::tools {

std::expected<image::RgbaImage, Error> decode_png(std::span<const std::uint8_t>, std::uint32_t) {
    return std::unexpected(
        Error("reading PNG files is not part of the Windows build (it has no libpng); run "
              "this command with the Linux build"));
}

}  // namespace vantrel::tools
