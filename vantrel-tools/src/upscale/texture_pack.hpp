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

#include "upscale/page_tiles.hpp"
#include "upscale/upscale.hpp"
#include "vantrel/base/error.hpp"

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
