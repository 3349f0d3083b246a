/*
 * Turns the resolved game root into the DATA and BIN paths and reads the game's files through
 * them. game_dirs gets the root from resolve_data_dir and passes its error on unchanged, so the
 * exit kind attached there is kept. Data files are looked up by listing DATA, while the executable
 * is opened directly by its path in BIN.
 */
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
    const std::filesystem::path path = dirs.bin / "ravlo3k.exe";
    auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context(path_text(path)));
    return bytes;
}

std::expected<PeImage, Error> parse_game_exe(std::span<const std::uint8_t> bytes) {
    auto image = PeImage::parse(bytes);
    if (!image) return std::unexpected(data_file_error(std::move(image.error()), "ravlo3k.exe"));
    return std::move(*image);
}

// Puts the file name in front of the message unless it is already there. For "ravlo3k.exe" (11
// characters), a message starting "RAVLO3K.EXE:" has its colon at index 11 and is left alone. The
// size test comes first so that the index is in range.
Error data_file_error(FormatError e, std::string_view name) {
    const std::string message = e.message();
    const bool named = message.size() > name.size() && message[name.size()] == ':' &&
                       equal_ignoring_ascii_case(std::string_view(message).substr(0, name.size()), name);
    if (named) return Error(std::move(e));
    return Error(std::move(e)).context(std::string(name));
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
            // Names are compared without ASCII case, so a lookup works on a case-sensitive file
            // system too. If two entries differ only in case, the one listed first is taken.
            if (equal_ignoring_ascii_case(path_text(leaf), name)) {
                found = it->path();
                break;
            }
        }
        // The listing is closed here, before the entry is read.
    }
    if (!found) return std::unexpected(Error(fmt::format("{} not found in {}", name, path_text(dirs.data))));
    auto bytes = read_whole_file(*found);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context(path_text(*found)));
    return bytes;
}

std::expected<std::vector<std::uint8_t>, Error> GameFileSource::read(std::string_view name) {
    auto bytes = find_data_file(dirs_, name);
    // The caller gets a new error built from the short form, not the original with its attached
    // context.
    if (!bytes) return std::unexpected(Error(bytes.error().short_form()));
    return std::move(*bytes);
}

}  // namespace vantrel::play
