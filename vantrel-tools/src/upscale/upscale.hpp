#pragma once
// The batch upscaler of the texture packs and the sprite tools: a list of padded tiles in,
// one upscaled RGB picture per tile out, by replication or xBRZ on worker threads, or by one
// run of an external upscaler program over a work folder of PNG files.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vantrel/base/error.hpp"

namespace vantrel::tools::upscale {

struct Nearest {};
struct Xbrz {};
struct Esrgan {
    std::string model = "realesrgan-x4plus";
};
struct Waifu2x {
    std::uint8_t noise = 1;  // 0 to 3
};

struct UpscaleMethod {
    std::variant<Nearest, Xbrz, Esrgan, Waifu2x> kind;
    // "nearest", "xbrz", "esrgan-<model>", "waifu2x".
    std::string name() const;
    bool external() const;
};

struct UpscaleOptions {
    std::filesystem::path out;                // the pack folder; external runs work in out/.work
    std::optional<std::filesystem::path> tool;  // instead of the method's program name
    UpscaleMethod method;
    std::uint32_t scale = 4;  // 1 to 8
    std::uint32_t pad = 0;
    bool smooth_mask = true;
    bool keep_work = false;
};

struct PageTile {
    std::vector<std::uint8_t> rgb;   // padded_width × padded_height × 3
    std::vector<std::uint8_t> mask;  // 1 opaque, 0 transparent, per padded pixel
    std::uint32_t padded_width = 0;
    std::uint32_t padded_height = 0;
    std::size_t file = 0;  // position of the ROM in the selected list
    std::size_t page = 0;
    std::uint32_t x = 0, y = 0, width = 0, height = 0;  // page texels, without padding
    bool wraps = false;  // the whole page, its padding wrapping around the page edges
};

using RgbPicture = std::vector<std::uint8_t>;

// The programs started for the external methods when no --tool is given.
inline constexpr const char* kEsrganProgram = "realesrgan-ncnn-vulkan";
inline constexpr const char* kWaifu2xProgram = "waifu2x-converter-cpp";

// One picture per tile, in tile order, (scale × padded_width) × (scale × padded_height).
std::expected<std::vector<RgbPicture>, Error> upscale_page(const UpscaleOptions& options,
                                                           std::span<const PageTile* const> tiles);

// --- the external run, in steps ---------------------------------------------------------

// The factor the program is asked for: Real-ESRGAN scales ×4 except the animevideov3 models
// at ×2, ×3 or ×4; waifu2x scales by the asked factor.
std::uint32_t native_scale(const UpscaleMethod& method, std::uint32_t scale);
// The program to start.
std::filesystem::path external_program(const UpscaleOptions& options);
// The whole argument vector, the program first, its paths as native_path_text writes them.
std::vector<std::string> external_command(const UpscaleOptions& options,
                                          const std::filesystem::path& in,
                                          const std::filesystem::path& out);
// The words quoted and escaped like string literals, separated by blanks.
std::string quoted_command(std::span<const std::string> words);
// "t" and the tile number with at least six digits.
std::string tile_stem(std::size_t tile);

// Writes the tile as an 8-bit RGB PNG into `in`.
std::expected<void, Error> write_tile_input(std::size_t tile_number, const PageTile& tile,
                                            const std::filesystem::path& in);
// Finds, checks and reads the program's picture of the tile among the output folder's
// entries, reduced to the asked scale.
std::expected<RgbPicture, Error> read_tool_output(std::size_t tile_number, const PageTile& tile,
                                                  std::span<const std::filesystem::path> listing,
                                                  std::uint32_t native, std::uint32_t asked);

}  // namespace vantrel::tools::upscale
