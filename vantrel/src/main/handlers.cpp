// The modes and services that this build has, plugged into the dispatch. A mode that lands
// later is added here as one assignment.

#include <filesystem>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/home/data_folder.hpp"
#include "vantrel/input/pad_command.hpp"
#include "vantrel/main/game_main.hpp"

namespace vantrel::entry {

namespace {

// The game data's executable, as the pad tool reads its control tables from it.
std::expected<PeImage, Error> game_exe_image() {
    auto root = resolve_data_dir();
    if (!root) return std::unexpected(std::move(root.error()));
    auto bytes = read_whole_file(*root / "BIN" / "ravlo3k.exe");
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto image = PeImage::parse(*bytes);
    if (!image) return std::unexpected(Error(std::move(image.error())));
    return std::move(*image);
}

std::expected<void, Error> pad(std::span<const std::string> args) {
    auto image = game_exe_image();
    if (!image) return std::unexpected(std::move(image.error()));
    return input::pad_command(*image, args);
}

}  // namespace

GameHandlers landed_handlers() {
    GameHandlers h;
    h.pad = pad;
    return h;
}

}  // namespace vantrel::entry
