#pragma once
// A file of the home folder that could not be used is copied aside before the game's first
// write replaces it, so that the user's data is never lost to a reader's refusal.

#include <expected>
#include <filesystem>

#include "vantrel/base/error.hpp"

namespace vantrel {

// <file>.bad
std::filesystem::path damaged_copy_path(const std::filesystem::path& file);

// Copies `file` to <file>.bad (replacing an older copy) and warns on standard error naming
// both. A file that is gone by now needs no copy. A failure is returned under the copy's path.
std::expected<void, Error> keep_damaged_copy(const std::filesystem::path& file);

}  // namespace vantrel
