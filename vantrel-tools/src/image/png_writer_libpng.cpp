// The tools' PNG files through libpng's simplified writing interface, which keeps libpng's
// error jumps inside the library.
#include "image/png_writer.hpp"

#include <png.h>

#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace vantrel::tools {

namespace {

std::expected<std::vector<std::uint8_t>, Error> compress(std::uint32_t width, std::uint32_t height,
                                                         std::span<const std::uint8_t> pixels,
                                                         std::uint32_t channels, std::uint32_t format) {
    // width × height fits in 64 bits; times the channels it might not.
    if (pixels.size() % channels != 0 || pixels.size() / channels != std::uint64_t{width} * height)
        return std::unexpected(Error("image size mismatch"));
    if (std::uint64_t{width} * channels > static_cast<std::uint64_t>(std::numeric_limits<png_int_32>::max()))
        return std::unexpected(Error(fmt::format("PNG encoder: a row of {} pixels is too long", width)));
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    // The pixels are sRGB, as every picture the tools write is; libpng says so in an sRGB chunk.
    image.flags = 0;
    const auto stride = static_cast<png_int_32>(width * channels);
    // A first guess well above what most pictures compress to; a second try gets the size the
    // first one reported.
    std::vector<std::uint8_t> out(pixels.size() / 4 + 4096);
    for (int attempt = 0; attempt < 2; ++attempt) {
        png_alloc_size_t size = out.size();
        if (png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), stride, nullptr)) {
            out.resize(size);
            png_image_free(&image);
            return out;
        }
        if (size <= out.size() || attempt == 1) break;
        out.assign(size, 0);
        image.warning_or_error = 0;
        image.message[0] = '\0';
    }
    const std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(Error(fmt::format("PNG encoder: {}", message.empty() ? "out of memory" : message)));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> png_file_rgba(std::uint32_t width, std::uint32_t height,
                                                              std::span<const std::uint8_t> rgba) {
    return compress(width, height, rgba, 4, PNG_FORMAT_RGBA);
}

std::expected<std::vector<std::uint8_t>, Error> png_file_rgb(std::uint32_t width, std::uint32_t height,
                                                             std::span<const std::uint8_t> rgb) {
    return compress(width, height, rgb, 3, PNG_FORMAT_RGB);
}

}  // namespace vantrel::tools
