// The Windows build has no libpng yet: its PNG files keep their pixels in stored deflate
// blocks, through the encoder the game uses for its own pictures.
#include "image/png_writer.hpp"

#include "vantrel/formats/png.hpp"

namespace vantrel::tools {

namespace {

bool exact(std::uint32_t width, std::uint32_t height, std::size_t size, std::uint64_t channels) {
    return size % channels == 0 && size / channels == std::uint64_t{width} * height;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> png_file_rgba(std::uint32_t width, std::uint32_t height,
                                                              std::span<const std::uint8_t> rgba) {
    if (!exact(width, height, rgba.size(), 4)) return std::unexpected(Error("image size mismatch"));
    return encode_png(width, height, rgba);
}

std::expected<std::vector<std::uint8_t>, Error> png_file_rgb(std::uint32_t width, std::uint32_t height,
                                                             std::span<const std::uint8_t> rgb) {
    if (!exact(width, height, rgb.size(), 3)) return std::unexpected(Error("image size mismatch"));
    return encode_png_rgb(width, height, rgb);
}

}  // namespace vantrel::tools
