#pragma once
// The `upscale-sprites` command: the HUD sprites of the user's copy upscaled by every sprite
// method, as contact sheets, per-group rows and a zoom sheet, and game shots recomposed with
// each ×4 method.

#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "hud_upscale/hud_groups.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::tools::hud_upscale {

struct UpscaleSpritesOptions {
    std::filesystem::path out = "out/explain/upscale_hud";
    std::vector<std::filesystem::path> frames;
    std::optional<std::filesystem::path> esrgan;
    std::optional<std::filesystem::path> waifu2x;
    bool external = true;
};

// The words after the command word; nothing is read or written.
std::expected<UpscaleSpritesOptions, Error> parse_upscale_sprites_args(std::span<const std::string> args);

// The sprite art context from the bytes of cg.rom, tbl.rom and the parsed executable.
std::expected<HudArt, Error> load_hud_art(std::vector<std::uint8_t> cg_rom, std::span<const std::uint8_t> tbl_rom,
                                          const PeImage& exe);

// Reports go to `out` ("written to …"), progress and skipped methods to `err`.
std::expected<void, Error> run_upscale_sprites(std::span<const std::string> args, std::ostream& out,
                                               std::ostream& err);

}  // namespace vantrel::tools::hud_upscale
