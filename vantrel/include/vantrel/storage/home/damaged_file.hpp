#pragma once
// A file of the home folder that could not be used is copied aside before the game's first
// write replaces it, so that the user's data is never lost to a reader's refusal.

#include <filesystem>

namespace vantrel {

// <file>.bad
std::filesystem::path damaged_copy_path(const std::filesystem::path& file);

// Copies `file` to <file>.bad (replacing an older copy) and warns on standard error naming
// both. A file that is gone by now needs no copy. The copy is a courtesy to the user: a copy
// that fails is a warning naming both files and the cause, never a reason not to write the
// file itself. True when the file is kept (or was gone), false when the copy failed.
bool keep_damaged_copy(const std::filesystem::path& file);

}  // namespace vantrel
