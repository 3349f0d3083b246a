/*
 * Checks which folder the environment selects for game data, and that the folder is reported as
 * imported only when it holds an import record. Each case sets the variables, then compares both
 * lookups with the expected path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "vantrel/base/files.hpp"
#include "vantrel/storage/home/imported_game.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testkit::ScopedEnv;
using testkit::TempDir;

TEST(ImportedGame, FolderOfAFinishedImportOnly) {
    TempDir dir;
    const fs::path named = dir / "named";
    const fs::path local = dir / "local";
    // Under VANTREL_HOME the data sits directly in game; under the local data folder it sits one
    // level deeper, in vantrel/game.
    for (const fs::path& game : {named / "game", local / "vantrel" / "game"}) {
        fs::create_directories(game);
        testkit::write_file(game / "vantrel-import.toml", testkit::ascii("finished = true\n"));
    }
    fs::create_directories(dir / "unfinished" / "game");
    struct Case {
        const char* name;
        std::optional<std::string> vantrel_home;
        std::optional<fs::path> local;
        std::optional<fs::path> folder;
        bool imported;
    };
    // An absolute VANTREL_HOME wins over local, while the relative "named" is passed over and
    // yields local/vantrel/game.
    const Case cases[] = {
        {"VANTREL_HOME", path_text(named), local, named / "game", true},
        {"relative VANTREL_HOME", "named", local, local / "vantrel" / "game", true},
        {"no record yet", path_text(dir / "unfinished"), local, dir / "unfinished" / "game", false},
        {"neither", std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The local application-data folder is LOCALAPPDATA on Windows, XDG_DATA_HOME elsewhere.
        const std::optional<std::string> local_text = c.local ? std::optional(path_text(*c.local)) : std::nullopt;
        // These stay in scope through both checks. HOME gets no value, so the runner's own home
        // folder cannot supply a path in the "neither" case.
        const ScopedEnv home("VANTREL_HOME", c.vantrel_home), win("LOCALAPPDATA", local_text),
            xdg("XDG_DATA_HOME", local_text), plain("HOME", std::nullopt);
        EXPECT_EQ(game_data_dir(), c.folder);
        EXPECT_EQ(imported_game_dir(), c.imported ? c.folder : std::nullopt);
    }
}

}  // namespace
}  // namespace vantrel
