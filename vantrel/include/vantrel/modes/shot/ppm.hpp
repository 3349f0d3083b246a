#pragma once
// The shots' picture file: a P6 PPM ("P6\n{width} {height}\n255\n", then three bytes a pixel,
// R, G, B, rows from the top; the alpha byte of each pixel is dropped; nothing after the last
// pixel). Also the process-wide UI-scaling value that every shot copies into its overlay.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/storage/settings/settings.hpp"

namespace vantrel::shot {

// The picture of width × height RGBA pixels (rows packed tight).
std::vector<std::uint8_t> ppm_bytes(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

// The picture written to `path` in one write, creating or replacing the file. A failure is the
// system's error under "writing {path}", and leaves no file behind.
std::expected<void, Error> write_ppm(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                     std::span<const std::uint8_t> rgba);

// The `ui_scaling` setting as the shots see it: stored by the option reader at start and again
// whenever the options screen changes it. Behind a lock; any thread may call.
void set_shot_ui_scaling(UiScaling scaling);
UiScaling shot_ui_scaling();

}  // namespace vantrel::shot
