/*
 * Turns a path into decoded pixels: the extension is checked first, then the whole file is read,
 * then decode_png does the decoding and applies the size limit. A failure at any step is returned
 * as it is.
 */
#include "image/image_file.hpp"

#include <fmt/format.h>

#include "vantrel/base/files.hpp"

namespace vantrel::tools {

std::expected<image::RgbaImage, Error> open_image_file(const std::filesystem::path& path,
                                                       std::uint32_t max_side) {
    const std::string extension = ascii_lower(path_text(path.extension()));
    if (extension != ".png")
        return std::unexpected(Error(fmt::format(
            "unsupported image format \"{}\" (only PNG files are read)", path_text(path.extension()))));
    auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return decode_png(*bytes, max_side);
}

}  // namespace vantrel::tools
