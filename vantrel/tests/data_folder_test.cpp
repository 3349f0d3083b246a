/*
 * Checks how the game data is located, from the command line to the folder finally used. First
 * come the removal of path options from the arguments and the recognition of a game root inside
 * one candidate folder; the last test runs the whole search over its sources and compares either
 * the folder or the full error text. Real folders are built for this under temporary directories.
 * The search cases share one set of folders and one config.toml, which a case overwrites before it
 * runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/base/files.hpp"
#include "vantrel/storage/home/data_folder.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testkit::ascii;
using testkit::TempDir;
using testkit::write_file;

// Relative on purpose, so that it can be joined under any candidate folder.
const fs::path kInstall = fs::path("install") / "Program_Executable_Files";

// A game root: the two folders are all the search looks for.
fs::path make_root(const fs::path& dir) {
    // create_directories also makes the missing parents, so callers can pass a deep path none of
    // which exists yet.
    fs::create_directories(dir / "DATA");
    fs::create_directories(dir / "BIN");
    return dir;
}

// An option matches by its exact name or by the name followed by `=`, which leaves --database and
// --data-dir=x in place. The word after --data is its value even if it looks like an option, as
// with --disc. A last --data with nothing after it drops the earlier A and gives no value, while
// `--data=` gives an empty one.
TEST(PathOptions, TakeRemovesEveryOccurrenceAndKeepsTheLast) {
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        Args kept;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {{"vantrel", "--data", "D", "x"}, {"vantrel", "x"}, "D"},
        {{"vantrel", "--data=D", "x"}, {"vantrel", "x"}, "D"},
        {{"vantrel", "--data", "A", "--data=B"}, {"vantrel"}, "B"},
        {{"vantrel", "--data=A", "--data", "B"}, {"vantrel"}, "B"},
        {{"vantrel", "--data", "A", "--data"}, {"vantrel"}, std::nullopt},
        {{"vantrel", "--data="}, {"vantrel"}, ""},
        {{"vantrel", "--database", "-data", "--data-dir=x"}, {"vantrel", "--database", "-data", "--data-dir=x"}, std::nullopt},
        {{"vantrel", "--data", "--disc"}, {"vantrel"}, "--disc"},
    };
    for (const Case& c : cases) {
        const TakenOption taken = take_path_option(c.args, "--data");
        EXPECT_EQ(taken.kept, c.kept);
        EXPECT_EQ(taken.value, c.value);
    }
    // The two options are taken apart: --disc values never reach --data.
    const Args both = {"vantrel", "--disc", "image.cue", "--data", "D"};
    const TakenOption data = take_path_option(both, "--data");
    // Works on what the first call kept, so that call must leave --disc and its value together.
    const TakenOption disc = take_path_option(data.kept, "--disc");
    EXPECT_EQ(data.value, "D");
    EXPECT_EQ(disc.value, "image.cue");
    EXPECT_EQ(disc.kept, Args{"vantrel"});
}

// The first, third and fourth rows each offer two roots, and together they fix the order: the disc
// layout, the folder itself (`.`), the disc layout under extracted, then extracted.
TEST(GameRoot, FoundInItsFixedOrder) {
    struct Case {
        const char* name;
        std::vector<fs::path> roots;     // folders made game roots, under the candidate
        std::vector<fs::path> only_data; // folders given a DATA folder alone
        std::optional<fs::path> found;
    };
    const Case cases[] = {
        {"extracted disc over installed game", {kInstall, "."}, {}, kInstall},
        {"installed game", {"."}, {}, fs::path(".")},
        {"installed game over extracted", {".", fs::path("extracted") / kInstall}, {}, fs::path(".")},
        {"extracted folder's disc", {fs::path("extracted") / kInstall, "extracted"}, {},
         fs::path("extracted") / kInstall},
        {"extracted folder", {"extracted"}, {}, fs::path("extracted")},
        {"DATA without BIN", {}, {".", kInstall}, std::nullopt},
        {"empty", {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& r : c.roots) make_root(dir.path() / r);
        for (const auto& d : c.only_data) fs::create_directories(dir.path() / d / "DATA");
        const auto found = find_game_root(dir.path());
        if (!c.found) {
            EXPECT_FALSE(found);
        } else {
            ASSERT_TRUE(found);
            // Compares the folders on disk rather than the spelling, since a candidate joined with
            // `.` is written differently from the candidate itself.
            EXPECT_TRUE(fs::equivalent(*found, dir.path() / *c.found));
        }
    }
    // A regular file named DATA beside a BIN folder does not make a game root; DATA has to be a
    // folder.
    TempDir dir;
    write_file(dir / "DATA", ascii("a file"));
    fs::create_directories(dir / "BIN");
    EXPECT_FALSE(find_game_root(dir.path()));
}

// The folders every case of the search draws on.
struct SearchFolders {
    // Must stay the first member: members are initialised in the order they are declared, and the
    // ones below build their paths from it.
    TempDir dir;
    // make_root returns the innermost folder; the two parent_path calls go back up to `good`, the
    // folder a user would name.
    fs::path good = make_root(dir / "good" / "install" / "Program_Executable_Files").parent_path().parent_path();
    fs::path good_root = good / kInstall;
    fs::path bad = dir / "bad";
    fs::path exe = dir / "exe";
    fs::path exe_root = make_root(dir / "exe" / "data" / "extracted");
    fs::path cwd = dir / "cwd";
    fs::path cwd_root = make_root(dir / "cwd" / "data");
    fs::path config_dir = dir / "home";
    // Making this root also creates `home`, the folder config.toml is written to.
    fs::path relative_root = make_root(dir / "home" / "games" / "one");
    // Not created by the fixture, yet cases expect it as the result: the search returns the
    // imported folder without looking inside.
    fs::path imported = dir / "imported";

    SearchFolders() {
        fs::create_directories(bad);
        // find_game_root on exe/data would choose data itself before extracted, so the expected
        // exe_root shows that data/extracted is tried first as a candidate of its own.
        make_root(dir / "exe" / "data");  // found only after data/extracted
    }
};

// `value` is the path after resolving: for a relative data_dir it is already joined to
// config.toml's folder.
std::string holds_neither(std::string_view source, const fs::path& value) {
    return std::string(source) + ": " + native_path_text(value) +
           " holds neither install/Program_Executable_Files/DATA (an extracted disc) nor DATA and "
           "BIN (an installed game)";
}

// `exe_hint` brings its own leading space and brackets, and is empty when no program folder is
// known; `config` is then the full path or, without one, plain config.toml.
std::string not_found(std::string_view exe_hint, std::string_view config) {
    return "the game data was not found. Import your disc image with `vantrel import <image>` (or "
           "start the game in a window and choose it), or put an extracted disc or installed game "
           "in a folder named `data` next to the executable" + std::string(exe_hint) +
           " or in the current directory, pass --data <dir>, set VANTREL_DATA_DIR, or set "
           "data_dir in " + std::string(config) + " (docs/building.md)";
}

// A folder named by the variable, --data or data_dir that holds no game ends the search with an
// error, even if a later source would do. A folder without a game beside the executable or in the
// current directory is passed over. An empty variable or an unusable config.toml counts as not
// given.
TEST(DataFolderSearch, SourcesInOrderAndTheirMessages) {
    const SearchFolders f;
    const fs::path config = f.config_dir / "config.toml";
    const fs::path missing = f.dir / "nohome" / "config.toml";
    struct Case {
        const char* name;
        DataDirSources sources;
        const char* config;  // config.toml's text, written before the case; nullptr: none
        std::optional<fs::path> found;
        std::string error;  // the cause under "no game data"
    };
    const Case cases[] = {
        {"variable", {.env_value = f.good, .data_option = f.bad}, nullptr, f.good_root, ""},
        {"empty variable is skipped", {.env_value = fs::path(), .data_option = f.good}, nullptr,
         f.good_root, ""},
        {"wrong variable stops the search",
         {.env_value = f.bad, .data_option = f.good, .config_file = config}, "data_dir = \"games/one\"",
         std::nullopt, holds_neither("VANTREL_DATA_DIR", f.bad)},
        {"--data", {.data_option = f.good, .exe_dir = f.exe}, nullptr, f.good_root, ""},
        {"wrong --data stops the search", {.data_option = f.bad, .exe_dir = f.exe}, nullptr,
         std::nullopt, holds_neither("--data", f.bad)},
        {"override is taken unchecked", {.override_dir = f.bad, .exe_dir = f.exe}, nullptr, f.bad, ""},
        {"beside the executable, extracted first", {.exe_dir = f.exe, .current_dir = f.cwd}, nullptr,
         f.exe_root, ""},
        {"current folder", {.exe_dir = f.bad, .current_dir = f.cwd}, nullptr, f.cwd_root, ""},
        {"relative data_dir is taken from config.toml's folder",
         {.current_dir = f.bad, .config_file = config, .imported_dir = f.imported},
         "data_dir = \"games/one\"", f.relative_root, ""},
        {"wrong data_dir stops the search", {.config_file = config, .imported_dir = f.imported},
         "data_dir = \"games/none\"", std::nullopt,
         holds_neither("config.toml data_dir", f.config_dir / "games/none")},
        {"numeric data_dir is skipped", {.config_file = config, .imported_dir = f.imported},
         "data_dir = 3", f.imported, ""},
        {"unparsable config.toml is skipped", {.config_file = config, .imported_dir = f.imported},
         "data_dir = \"games/one", f.imported, ""},
        // A table header without a key once stopped the TOML reader on an assertion.
        {"keyless table header is skipped", {.config_file = config, .imported_dir = f.imported},
         "data_dir = \"games/one\"\n[ #]\n", f.imported, ""},
        {"missing config.toml is skipped", {.config_file = missing, .imported_dir = f.imported},
         nullptr, f.imported, ""},
        {"nothing, with a program folder and a home", {.exe_dir = f.bad, .config_file = missing},
         nullptr, std::nullopt, not_found(" (" + native_path_text(f.bad / "data") + ")", native_path_text(missing))},
        {"nothing at all", {}, nullptr, std::nullopt, not_found("", "config.toml")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file stays for the following cases, so a case that names `config` as its source must
        // bring its own text or it would read the previous one's.
        if (c.config) write_file(config, ascii(c.config));
        const auto found = resolve_data_dir(c.sources);
        if (c.found) {
            ASSERT_TRUE(found) << found.error().short_form();
            // Unlike the root test, this compares spelling, so the search must join its paths just
            // as SearchFolders does.
            EXPECT_EQ(*found, *c.found);
        } else {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error().message(), "no game data");
            // Stops the test before messages()[1], the cause, is read from an error that has none.
            ASSERT_EQ(found.error().cause_count(), 1u);
            EXPECT_EQ(found.error().messages()[1], c.error);
        }
    }
}

}  // namespace
}  // namespace vantrel
