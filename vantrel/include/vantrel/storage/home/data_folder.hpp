#pragma once
// The two path options of the game's command line and the search for the game data root: the
// user's copy of the game, the folder holding DATA and BIN, which the game only reads.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"

namespace vantrel {

struct TakenOption {
    std::vector<std::string> kept;     // the arguments without any occurrence of the option
    std::optional<std::string> value;  // the last occurrence's value
};

// Removes every `name value` and `name=value` from the arguments, in one pass; the last one
// decides the value (an empty text after "=" is a value). A trailing `name` leaves none.
TakenOption take_path_option(const std::vector<std::string>& args, std::string_view name);

// The process's command line as UTF-8 texts, program name first.
std::vector<std::string> process_arguments();

// Takes --data and then --disc off the process's command line and gives back the rest. The
// first call records the two values for the run; later calls leave them as they are.
std::vector<std::string> record_path_flags();
std::vector<std::string> record_path_flags(const std::vector<std::string>& args);
std::optional<std::filesystem::path> recorded_data_option();
std::optional<std::filesystem::path> recorded_disc_option();

// The game data root below `dir`, the first of <dir>/install/Program_Executable_Files (an
// extracted disc), <dir> (an installed game), <dir>/extracted/install/Program_Executable_Files
// and <dir>/extracted that holds both a folder DATA and a folder BIN. Nothing is created.
std::optional<std::filesystem::path> find_game_root(const std::filesystem::path& dir);

// The folder a finished import or an installed game named; each resolve_data_dir call reads
// the latest one.
void set_data_dir_override(const std::filesystem::path& dir);

// Every source of the search, taken from the process by data_dir_sources().
struct DataDirSources {
    std::optional<std::filesystem::path> env_value = {};    // VANTREL_DATA_DIR, as set
    std::optional<std::filesystem::path> data_option = {};  // --data
    std::optional<std::filesystem::path> override_dir = {};
    std::optional<std::filesystem::path> exe_dir = {};      // the folder of the running program
    std::optional<std::filesystem::path> current_dir = {};
    std::optional<std::filesystem::path> config_file = {};  // config_path()
    std::optional<std::filesystem::path> imported_dir = {}; // imported_game_dir()
};
DataDirSources data_dir_sources();

// The `data_dir` key of a config.toml text whose file lies in `config_folder`, a relative value
// taken from that folder. Absent when the text does not parse or the key is missing or not a
// string.
std::optional<std::filesystem::path> config_data_dir(std::string_view text,
                                                     const std::filesystem::path& config_folder);

// The search over the sources in their fixed order; the first that yields a folder ends it, and
// a source that is set but holds no game data stops it with an error naming that source. Every
// error's outermost message is "no game data".
std::expected<std::filesystem::path, Error> resolve_data_dir(const DataDirSources& sources);
std::expected<std::filesystem::path, Error> resolve_data_dir();

// The folder that holds the running program; absent when the system cannot say.
std::optional<std::filesystem::path> executable_dir();

}  // namespace vantrel
