/*
 * Copies a file that could not be used to a name ending in .bad, so that it can then be replaced.
 * The file itself stays in place, so keep_damaged_copy has to run before the replacement.
 */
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

bool keep_damaged_copy(const std::filesystem::path& file) {
    std::error_code ec;
    // With no file there is nothing to keep, which counts as success.
    if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found)
        return true;
    const std::filesystem::path copy = damaged_copy_path(file);
    // An earlier copy is overwritten, so only the latest is kept.
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        fmt::print(stderr, "warning: {} could not be used, and it could not be kept as {} ({}); it is replaced\n",
                   path_text(file), path_text(copy), system_error(ec).short_form());
        return false;
    }
    fmt::print(stderr, "warning: {} could not be used; it is kept as {} before it is replaced\n",
               path_text(file), path_text(copy));
    return true;
}

}  // namespace vantrel
