/*
 * Encodes RGBA pixels as a binary PPM and writes it to disk, and keeps the process-wide interface
 * scaling used for shots. The scaling is shared between threads, so both accessors take the same
 * lock.
 */
#include "vantrel/modes/shot/ppm.hpp"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "vantrel/base/files.hpp"

namespace vantrel::shot {

std::vector<std::uint8_t> ppm_bytes(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
    const std::string header = fmt::format("P6\n{} {}\n255\n", width, height);
    // Widened before multiplying, so the product is not computed in 32 bits.
    const std::size_t pixels = std::size_t{width} * height;
    std::vector<std::uint8_t> out;
    out.reserve(header.size() + pixels * 3);
    out.insert(out.end(), header.begin(), header.end());
    // Copies three of every four bytes and drops alpha: a 2 by 1 picture turns 8 bytes into 6. The
    // second test stops at the last whole pixel if the buffer is short.
    for (std::size_t i = 0; i < pixels && i * 4 + 3 < rgba.size(); ++i)
        out.insert(out.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i * 4),
                   rgba.begin() + static_cast<std::ptrdiff_t>(i * 4 + 3));
    return out;
}

std::expected<void, Error> write_ppm(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                     std::span<const std::uint8_t> rgba) {
    const std::vector<std::uint8_t> bytes = ppm_bytes(width, height, rgba);
    auto written = write_whole_file(path, bytes);
    if (!written) {
        // A write cut short (a full disk) leaves a part of a picture: never keep one.
        std::error_code ec;
        // Only a regular file is removed, so a directory or device at that path is left alone.
        // Errors here are ignored in favour of the write error.
        if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
        return std::unexpected(std::move(written.error()).context(fmt::format("writing {}", path_text(path))));
    }
    return {};
}

namespace {

std::mutex scaling_lock;
UiScaling scaling_value = UiScaling::Smooth;

}  // namespace

void set_shot_ui_scaling(UiScaling scaling) {
    const std::lock_guard lock(scaling_lock);
    scaling_value = scaling;
}

UiScaling shot_ui_scaling() {
    const std::lock_guard lock(scaling_lock);
    return scaling_value;
}

}  // namespace vantrel::shot
