#include "vantrel/storage/home/damaged_file.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"

namespace vantrel {

std::filesystem::path damaged_copy_path(const std::filesystem::path& file) {
    std::filesystem::path copy = file;
    copy += ".bad";
    return copy;
}

std::expected<void, Error> keep_damaged_copy(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found)
        return {};
    const std::filesystem::path copy = damaged_copy_path(file);
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(system_error(ec).context(path_text(copy)));
    fmt::print(stderr, "warning: {} could not be used; it is kept as {} before it is replaced\n",
               path_text(file), path_text(copy));
    return {};
}

}  // namespace vantrel
