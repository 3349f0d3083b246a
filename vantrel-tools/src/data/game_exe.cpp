#include "data/game_exe.hpp"

namespace vantrel::tools {

std::expected<std::vector<std::uint8_t>, Error> read_game_exe(const DataPaths& paths) {
    return read_file_ignoring_case(paths.bin, kGameExeName);
}

}  // namespace vantrel::tools
