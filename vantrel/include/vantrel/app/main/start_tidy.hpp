#pragma once
// What the game's start puts right before anything reads its folders: the temporary files of
// writes that a killed run left in the home folder, and a re-import killed between its renames.

#include <filesystem>
#include <optional>
#include <ostream>

namespace vantrel::entry {

// Removes the stray temporaries (of ended processes only) of the home folder and its marks,
// and recovers the import folder, saying on `log` what it recovered or could not.
void tidy_home_at_start(const std::optional<std::filesystem::path>& home, std::ostream& log);

}  // namespace vantrel::entry
