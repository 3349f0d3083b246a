#pragma once
// The game program's reads of the source game's own files: the resolved data folders, the PC
// executable, and the data files looked up by name without regard to ASCII case. The same
// folders are the drive engine's source of route files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/engine/drive.hpp"
#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::play {

struct GameDirs {
    std::filesystem::path data;  // <root>/DATA
    std::filesystem::path bin;   // <root>/BIN
    // A texture pack whose pages replace the 3D texture pages; set by the callers that load
    // route scenes from the `texture_pack` setting.
    std::optional<std::filesystem::path> texture_pack;
};

// The folders below a data root; neither need exist (the first read says so).
GameDirs game_dirs_at(const std::filesystem::path& root);
// The folders below the root that resolve_data_dir finds; its error unchanged.
std::expected<GameDirs, Error> game_dirs();

// BIN/ravlo3k.exe whole, the name joined as it stands; a failure is the system's error under
// the file's path.
std::expected<std::vector<std::uint8_t>, Error> read_game_exe(const GameDirs& dirs);
// The executable's bytes as a PE image; a refusal is under "ravlo3k.exe".
std::expected<PeImage, Error> parse_game_exe(std::span<const std::uint8_t> bytes);

// The first entry of the DATA folder's listing whose name equals `name` with only the letters
// A-Z folded, read whole whatever its kind. Errors: "reading {DATA}" over the system's error
// when the folder cannot be listed; "{name} not found in {DATA}"; the system's error under the
// entry's path when the matched entry cannot be read.
std::expected<std::vector<std::uint8_t>, Error> find_data_file(const GameDirs& dirs,
                                                               std::string_view name);

// A data file's bytes that a reader refused, as an error naming the file once: the name as it
// was asked for over the reader's error, unless the reader's own words begin with that name
// ("cg.rom: tile offset 0x12c past EOF").
Error data_file_error(FormatError e, std::string_view name);

// The drive engine's file source over the DATA folder: find_data_file, a failure given as its
// whole chain on one line.
class GameFileSource final : public engine::FileSource {
public:
    explicit GameFileSource(GameDirs dirs) : dirs_(std::move(dirs)) {}
    std::expected<std::vector<std::uint8_t>, Error> read(std::string_view name) override;

private:
    GameDirs dirs_;
};

}  // namespace vantrel::play
