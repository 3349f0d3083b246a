#pragma once
// The executable a replay reads its tables from.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <utility>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::tools::trace {

// The file's bytes and the image over them: the image borrows the bytes, so the two travel
// together (moving the vector keeps its buffer, and with it the image's view).
struct ExeFile {
    std::vector<std::uint8_t> bytes;
    PeImage image;
};

// Failures name the file: "reading {path}", the cause below.
inline std::expected<ExeFile, Error> read_exe_file(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context("reading " + path_display_text(path)));
    auto image = PeImage::parse(*bytes);
    if (!image) return std::unexpected(Error(std::move(image.error())).context("reading " + path_display_text(path)));
    return ExeFile{std::move(*bytes), std::move(*image)};
}

}  // namespace vantrel::tools::trace
