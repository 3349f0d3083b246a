#include "data/data_paths.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"

namespace vantrel::tools {

namespace {
constexpr const char* kDataDirVar = "VANTREL_DATA_DIR";

Error data_dir_unset(Error cause) {
    return std::move(cause).context(
        "VANTREL_DATA_DIR is not set (run the command inside the project's development shell)");
}
}  // namespace

std::expected<std::filesystem::path, Error> data_root_from_env() {
    // A folder's name is whatever the system holds: bytes here, UTF-16 units on Windows (where
    // the C runtime's narrow copy is in the ANSI code page, which cannot hold every name). The
    // value is taken as it stands, text or not, as the game takes it.
#ifdef _WIN32
    const wchar_t* wide = ::_wgetenv(L"VANTREL_DATA_DIR");
    if (wide == nullptr) return std::unexpected(data_dir_unset(Error("environment variable not found")));
    return std::filesystem::path(std::wstring(wide));
#else
    const char* value = std::getenv(kDataDirVar);
    if (value == nullptr) return std::unexpected(data_dir_unset(Error("environment variable not found")));
    return std::filesystem::path(std::string(value));
#endif
}

DataPaths data_paths_under(const std::filesystem::path& root) {
    const auto install = root / "install" / "Program_Executable_Files";
    return {install / "DATA", install / "BIN"};
}

std::expected<DataPaths, Error> data_paths() {
    auto root = data_root_from_env();
    if (!root) return std::unexpected(std::move(root.error()));
    std::error_code ec;
    if (!std::filesystem::is_directory(*root, ec))
        return std::unexpected(
            Error(fmt::format("{} not found; run scripts/extract-disc.sh", path_display_text(*root))));
    return data_paths_under(*root);
}

std::expected<std::vector<std::uint8_t>, Error> read_file_ignoring_case(
    const std::filesystem::path& folder, std::string_view name) {
    if (auto found = find_file_ignoring_case(folder, name)) {
        auto bytes = read_whole_file(*found);
        if (!bytes) return std::unexpected(std::move(bytes.error()).context("reading " + path_display_text(*found)));
        return bytes;
    }
    // A folder that cannot be listed is reported as the system says, naming it.
    std::error_code ec;
    std::filesystem::directory_iterator probe(folder, ec);
    if (ec) return std::unexpected(system_error(ec).context("reading " + path_text(folder)));
    return std::unexpected(Error(fmt::format("{} not found in {}", name_display_text(name), path_text(folder))));
}

std::expected<std::vector<std::string>, Error> list_files_with_prefix(
    const std::filesystem::path& folder, std::string_view prefix) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(system_error(ec).context("reading " + path_text(folder)));
    struct Named {
        std::string key;
        std::string name;
    };
    std::vector<Named> kept;
    // An entry that cannot be read ends the listing here; what was listed so far is kept.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = path_text(it->path().filename());
        std::string key = ascii_lower(name);
        if (key.starts_with(prefix)) kept.push_back({std::move(key), std::move(name)});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Named& a, const Named& b) { return a.key < b.key; });
    std::vector<std::string> out;
    out.reserve(kept.size());
    for (auto& k : kept) out.push_back(std::move(k.name));
    return out;
}

}  // namespace vantrel::tools
