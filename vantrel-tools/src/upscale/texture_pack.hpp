#pragma once
// The `upscale-textures` command: texture packs of upscaled QOI pages from the texture ROMs
// of the data folder. The pack's format and the rules its readers follow are in
// docs/texture-packs.md.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "upscale/upscale.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/formats/texture_rom.hpp"

namespace vantrel::tools::upscale {

struct TexturePackOptions {
    UpscaleOptions upscale;
    std::optional<std::vector<std::string>> only;  // stems, as given
};

// The command's words (after the command word itself) to its options; nothing is read.
std::expected<TexturePackOptions, Error> parse_upscale_textures_args(std::span<const std::string> args);

// The names whose stem (up to the last ".") equals one of `only` ignoring ASCII case; all of
// them without a list.
std::vector<std::string> select_texture_roms(std::span<const std::string> names,
                                             const std::optional<std::vector<std::string>>& only);

struct TileRect {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    bool wraps = false;
    bool operator==(const TileRect&) const = default;
};

// The whole page, then the page's texture rectangles in texels, empty, whole-page and
// repeated ones dropped, the rest by decreasing area (ties in ROM order).
std::vector<TileRect> page_tile_rects(std::span<const TexRect> rects, std::size_t page,
                                      std::uint32_t width, std::uint32_t height);

// The rectangle with `pad` texels around it, read from the page's RGBA texels (wrapping for
// the whole page, clamped into the rectangle otherwise), its transparent colours filled.
PageTile cut_page_tile(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                       const TileRect& rect, std::uint32_t pad, std::size_t file, std::size_t page);

// One output page: (scale × width) × (scale × height) RGBA pixels.
struct PackPage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// The tile's upscaled picture and mask, padding cut away, over its place on the page.
void paste_tile(PackPage& page, const PageTile& tile, std::span<const std::uint8_t> picture,
                std::span<const std::uint8_t> mask, std::uint32_t scale, std::uint32_t pad);

// A TOML basic string: double quotes, with \" \\ \b \t \n \f \r and \uXXXX for the other
// control characters.
std::string toml_basic_string(std::string_view text);

struct PackSummary {
    std::string method;
    std::uint32_t scale = 0;
    bool smooth_mask = true;
    std::uint32_t pad = 0;
    std::size_t pages = 0;
    std::size_t tiles = 0;
    double upscale_seconds = 0;
    double total_seconds = 0;
};
// The ten lines of pack.toml.
std::string pack_toml(const PackSummary& summary);

std::expected<void, Error> run_upscale_textures(std::span<const std::string> args, std::ostream& out);

}  // namespace vantrel::tools::upscale
