#pragma once
// Where the tools find the source game's data, and lookups inside its folders.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"

namespace vantrel::tools {

// The installed game under the data root R: R/install/Program_Executable_Files/{DATA,BIN}.
struct DataPaths {
    std::filesystem::path data;
    std::filesystem::path bin;
};

// The value of VANTREL_DATA_DIR, or the "is not set" error with the variable's failure as cause.
std::expected<std::filesystem::path, Error> data_root_from_env();

// The data folders under VANTREL_DATA_DIR. Only the root itself must exist; a missing DATA
// or BIN folder shows up when a command reads from it.
std::expected<DataPaths, Error> data_paths();
DataPaths data_paths_under(const std::filesystem::path& root);

// The bytes of the regular file of `folder` that find_file_ignoring_case finds for `name`.
std::expected<std::vector<std::uint8_t>, Error> read_file_ignoring_case(
    const std::filesystem::path& folder, std::string_view name);

// The names of the entries of `folder` (folders included) that begin with `prefix` (given in
// lower case) ignoring ASCII case, sorted by their lower-cased bytes.
std::expected<std::vector<std::string>, Error> list_files_with_prefix(
    const std::filesystem::path& folder, std::string_view prefix);

}  // namespace vantrel::tools
