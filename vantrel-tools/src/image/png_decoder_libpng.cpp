// The PNG decoder, over libpng (png_writer_libpng.cpp writes them).
#include <png.h>

#include <fmt/format.h>

#include "image/image_file.hpp"

namespace vantrel::tools {

namespace {
// The largest ratio of inflated to deflated bytes: a 258-byte match coded in two bits.
constexpr std::uint64_t kDeflateMostGrowth = 1032;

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
    // Nor can the header alone decide the picture's memory: its rows hold at least a bit a
    // pixel, and deflate makes at most 1032 bytes of each byte of the file. A larger claim is
    // refused before its pixels (up to 16 GiB of them within the sides) are set aside.
    const std::uint64_t least_bytes = std::uint64_t{r.image.width} * r.image.height / 8;
    if (least_bytes / kDeflateMostGrowth > bytes.size())
        return std::unexpected(Error(fmt::format("{} x {} pixels: more than a {}-byte PNG file can hold",
                                                 r.image.width, r.image.height, bytes.size())));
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
