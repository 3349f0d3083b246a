// The only user of libpng; the Windows build, which has no libpng, takes
// png_decoder_unavailable.cpp instead.
#include <png.h>

#include <fmt/format.h>

#include "image/image_file.hpp"

namespace vantrel::tools {

namespace {
// Frees libpng's reading state on every path out.
struct ImageReading {
    png_image image{};
    ImageReading() { image.version = PNG_IMAGE_VERSION; }
    ~ImageReading() { png_image_free(&image); }
    ImageReading(const ImageReading&) = delete;
    ImageReading& operator=(const ImageReading&) = delete;
    Error failure() const { return Error(std::string(image.message)); }
};
}  // namespace

std::expected<image::RgbaImage, Error> decode_png(std::span<const std::uint8_t> bytes,
                                                  std::uint32_t max_side) {
    ImageReading r;
    if (!png_image_begin_read_from_memory(&r.image, bytes.data(), bytes.size()))
        return std::unexpected(r.failure());
    if (r.image.width > max_side || r.image.height > max_side)
        return std::unexpected(Error(fmt::format("{} x {} pixels: more than {} pixels a side",
                                                 r.image.width, r.image.height, max_side)));
    r.image.format = PNG_FORMAT_RGBA;
    image::RgbaImage picture;
    picture.width = r.image.width;
    picture.height = r.image.height;
    picture.pixels.resize(std::size_t{picture.width} * picture.height * 4);
    if (!png_image_finish_read(&r.image, nullptr, picture.pixels.data(), 0, nullptr))
        return std::unexpected(r.failure());
    return picture;
}

}  // namespace vantrel::tools
