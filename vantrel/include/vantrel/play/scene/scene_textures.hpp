#pragma once
// A route scene's 3D textures: a texture ROM of the data folder appended to the scene's page
// store, each of its pages replaced by the texture pack's picture of it when one is configured
// and the picture is a whole multiple of the page.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "vantrel/base/error.hpp"
#include "vantrel/storage/home/game_dirs.hpp"
#include "vantrel/world/assets.hpp"

namespace vantrel::scene {

// The largest side of a pack picture: what a 2D texture of the world renderer can hold.
inline constexpr std::uint32_t kPackMaxSide = 8192;

// Finds and parses the ROM (a parse error gets the file name as context), appends its pages
// and applies the texture pack to them. Pages appended before a failure stay.
std::expected<void, Error> load_scene_textures(const play::GameDirs& dirs, world::WorldAssets& store,
                                               std::string_view name);

// Replaces `pages` (those just appended from ROM `name`, in file order) by the pack's pictures
// of them. A missing picture keeps its page silently; any other problem keeps it with one
// warning line on standard error. Returns the number replaced.
std::size_t texture_pack_page(const std::filesystem::path& pack, std::string_view name,
                              std::span<world::PageImage> pages);

}  // namespace vantrel::scene
