#include "vantrel/storage/home/game_dirs.hpp"

#include <system_error>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/storage/home/data_folder.hpp"

namespace vantrel::play {

GameDirs game_dirs_at(const std::filesystem::path& root) {
    return GameDirs{.data = root / "DATA", .bin = root / "BIN", .texture_pack = std::nullopt};
}

std::expected<GameDirs, Error> game_dirs() {
    auto root = resolve_data_dir();
    if (!root) return std::unexpected(std::move(root.error()));
    return game_dirs_at(*root);
}

std::expected<std::vector<std::uint8_t>, Error> read_game_exe(const GameDirs& dirs) {
    return read_whole_file(dirs.bin / "ravlo3k.exe");
}

std::expected<std::vector<std::uint8_t>, Error> find_data_file(const GameDirs& dirs,
                                                               std::string_view name) {
    std::optional<std::filesystem::path> found;
    {
        std::error_code ec;
        std::filesystem::directory_iterator it(dirs.data, ec);
        if (ec) return std::unexpected(system_error(ec).context(fmt::format("reading {}", path_text(dirs.data))));
        for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            const auto leaf = it->path().filename();
            if (leaf.empty()) continue;
            if (equal_ignoring_ascii_case(path_text(leaf), name)) {
                found = it->path();
                break;
            }
        }
        // The listing is closed here, before the entry is read.
    }
    if (!found) return std::unexpected(Error(fmt::format("{} not found in {}", name, path_text(dirs.data))));
    return read_whole_file(*found);
}

std::expected<std::vector<std::uint8_t>, Error> GameFileSource::read(std::string_view name) {
    auto bytes = find_data_file(dirs_, name);
    if (!bytes) return std::unexpected(Error(bytes.error().short_form()));
    return std::move(*bytes);
}

}  // namespace vantrel::play
