/*
 * Checks where the program finds its per-user folders, mostly from outside: a probe program is
 * started in a process of its own and prints what it resolved as "key: value" lines. A test lays
 * out files in a temporary folder, sets the environment through UserFolders, then calls run_probe,
 * which turns the output into facts to compare. The environment object has to be alive while the
 * probe runs, since the probe learns the folders from it. The files on disk are checked
 * afterwards, because a copy made or wrongly made shows only there. The cache folder test calls
 * its function directly instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "vantrel/base/files.hpp"
#include "vantrel/storage/home/user_folders.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/programs.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testkit::ScopedEnv;
using testkit::TempDir;

struct ProbeRun {
    std::map<std::string, std::string> facts;
    std::string err;
    // A key the probe did not print gives "(missing)", which differs from the "none" and the empty
    // value that it may print, so a lost line fails the comparison with a readable text.
    std::string operator[](const std::string& key) const {
        const auto it = facts.find(key);
        return it == facts.end() ? "(missing)" : it->second;
    }
};

// One fresh process: the home folder and the path options are computed once per process.
ProbeRun run_probe(const std::vector<std::string>& args = {}) {
    const auto run = testkit::run_program(VANTREL_HOME_PROBE, args);
    // A check that does not stop: the function returns a value, which the ASSERT forms do not
    // allow, and the output of a failed probe is still parsed for the caller's own checks.
    EXPECT_EQ(run.status, 0) << run.err;
    ProbeRun out;
    // Standard error is a text stream: on Windows its line ends are CR LF.
    for (std::size_t i = 0; i < run.err.size(); ++i)
        if (!(run.err[i] == '\r' && i + 1 < run.err.size() && run.err[i + 1] == '\n')) out.err += run.err[i];
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Split at the first ": ", so a value may hold the same two characters again, and "home:
        // C:\x" gives the key "home" and the value "C:\x". With nothing after the separator the
        // value is empty, not missing; a line without a separator is skipped.
        const auto colon = line.find(": ");
        if (colon != std::string::npos) out.facts[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return out;
}

// The per-user folder is APPDATA on Windows and XDG_DATA_HOME elsewhere: both point at the
// same place, so one expectation serves both systems.
class UserFolders {
public:
    // No value and an empty string are different inputs here: the tests use nullopt for a variable
    // that is not set and "" for one set to nothing. HOME is given no value in every case, so that
    // the real home folder of whoever runs the test cannot stand in for a missing one.
    UserFolders(std::optional<std::string> vantrel_home, const std::optional<fs::path>& app_data)
        : home_("VANTREL_HOME", vantrel_home),
          app_data_("APPDATA", text(app_data)),
          xdg_("XDG_DATA_HOME", text(app_data)),
          plain_home_("HOME", std::nullopt) {}

private:
    // Keeps "no folder" as no value; an empty path text would instead set the variable to an empty
    // string.
    static std::optional<std::string> text(const std::optional<fs::path>& p) {
        if (!p) return std::nullopt;
        return path_text(*p);
    }
    ScopedEnv home_, app_data_, xdg_, plain_home_;
};

void home_folder_put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    testkit::write_file(path, testkit::ascii(text));
}

std::string home_folder_text_of(const fs::path& path) {
    const auto bytes = testkit::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(HomeFolder, FoundFromTheEnvironment) {
    TempDir dir;
    const fs::path app_data = dir / "appdata";
    const fs::path named = dir / "named";
    // An old folder lies ready, so a case that wrongly started the copy would leave a "vantrel"
    // folder beside it, which the end of the loop looks for.
    home_folder_put(app_data / "vtrl" / "config.toml", "old");
    struct Case {
        const char* name;
        std::optional<std::string> vantrel_home;
        std::optional<fs::path> app_data;
        std::string home;
    };
    const Case cases[] = {
        // A relative name is ignored for the folder, and being set it still keeps the old
        // folder where it is.
        {"relative VANTREL_HOME", "relative/dir", app_data, path_text(app_data / "vantrel")},
        {"absolute VANTREL_HOME", path_text(named), app_data, path_text(named)},
        {"no folder at all", std::nullopt, std::nullopt, "none"},
        {"empty VANTREL_HOME", "", std::nullopt, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each round and before the probe, which sees only the environment it is
        // started with.
        const UserFolders env(c.vantrel_home, c.app_data);
        const ProbeRun run = run_probe();
        EXPECT_EQ(run["home"], c.home);
        EXPECT_EQ(run["note"], "none");
        EXPECT_EQ(run.err, "");
        const bool none = c.home == "none";
        EXPECT_EQ(run["config"], none ? "none" : path_text(fs::path(c.home) / "config.toml"));
        EXPECT_EQ(run["eeprom"], none ? "none" : path_text(fs::path(c.home) / "eeprom.dat"));
        // Finding a folder must not create it: neither the default folder nor the one named by
        // VANTREL_HOME may appear just because its path was asked for.
        EXPECT_FALSE(fs::exists(app_data / "vantrel"));
        EXPECT_FALSE(fs::exists(named));
    }
}

TEST(HomeFolder, OldFolderIsCopiedOnceThroughTheStagingFolder) {
    TempDir dir;
    const fs::path app_data = dir / "appdata";
    const fs::path legacy = app_data / "vtrl";
    const fs::path home = app_data / "vantrel";
    home_folder_put(legacy / "config.toml", "lang = \"en\"\n");
    home_folder_put(legacy / "logs" / "old.log", "log");
    // What an interrupted copy would leave behind. The new copy has to start from nothing, so this
    // file may turn up neither in the finished folder nor in a staging folder that stays.
    home_folder_put(app_data / "vantrel.migrating" / "leftover", "half a copy");
    // Only a VANTREL_HOME with a value keeps the old folder where it is.
    const UserFolders env("", app_data);

    const ProbeRun first = run_probe();
    const std::string note = "copied the settings and saves from " + path_text(legacy) + " to " +
                             path_text(home) + " (the old folder is kept)";
    // The note is expected twice, as the whole of standard error and as a fact, so any further
    // message fails the test.
    EXPECT_EQ(first.err, note + "\n");
    EXPECT_EQ(first["note"], note);
    EXPECT_EQ(first["home"], path_text(home));
    EXPECT_EQ(home_folder_text_of(home / "config.toml"), "lang = \"en\"\n");
    EXPECT_EQ(home_folder_text_of(home / "logs" / "old.log"), "log");
    EXPECT_FALSE(fs::exists(home / "leftover"));
    EXPECT_FALSE(fs::exists(app_data / "vantrel.migrating"));
    EXPECT_EQ(home_folder_text_of(legacy / "config.toml"), "lang = \"en\"\n");

    // The same environment again, now with the new folder in place: no second copy, no note and
    // nothing on standard error.
    const ProbeRun second = run_probe();
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second["note"], "none");
    EXPECT_EQ(second["home"], path_text(home));
}

TEST(HomeFolder, FailedCopyWarnsAndUsesTheOldFolder) {
    TempDir dir;
    const fs::path app_data = dir / "appdata";
    const fs::path legacy = app_data / "vtrl";
    home_folder_put(legacy / "config.toml", "x");
    // An entry no one can read, whoever runs the test.
    fs::create_symlink(dir / "nowhere", legacy / "eeprom.dat");
    const UserFolders env(std::nullopt, app_data);

    const ProbeRun run = run_probe();
    // Ends just before the reason for the failure, whose wording belongs to the system; the text
    // after the reason is checked on its own.
    const std::string prefix = "warning: could not copy " + path_text(legacy) + " to " +
                               path_text(app_data / "vantrel") + " (" +
                               path_text(legacy / "eeprom.dat") + ": ";
    EXPECT_EQ(run.err.substr(0, prefix.size()), prefix) << run.err;
    EXPECT_TRUE(run.err.ends_with("); using the old folder\n")) << run.err;
    EXPECT_EQ(run["home"], path_text(legacy));
    EXPECT_EQ(run["config"], path_text(legacy / "config.toml"));
    EXPECT_EQ(run["note"], "none");
    // No partly filled folder may remain, as a later start could take it for the finished copy.
    EXPECT_FALSE(fs::exists(app_data / "vantrel"));
}

TEST(PathOptions, RecordedFromTheProcessCommandLineOnce) {
    const UserFolders env(std::nullopt, std::nullopt);
    struct Case {
        std::vector<std::string> args;
        // The expected facts; `kept` is the arguments left over once the path options are taken
        // out, joined with "|".
        std::string data, disc, kept;
    };
    // In the first case --data is given twice and the later "E" wins over "D", in either spelling.
    // In the second the last --data has no value after it: it sets nothing and is not kept either.
    // In the third "--data=" sets an empty value, unlike "none", and "--database" is kept because
    // it only begins like the option.
    const Case cases[] = {
        {{"--data", "D", "play", "--disc=X", "--data=E", "-v"}, "E", "X", "play|-v"},
        {{"--disc", "image.cue", "--data"}, "none", "image.cue", ""},
        {{"--data=", "--database"}, "", "none", "--database"},
    };
    for (const Case& c : cases) {
        const ProbeRun run = run_probe(c.args);
        EXPECT_EQ(run["data"], c.data);
        EXPECT_EQ(run["disc"], c.disc);
        EXPECT_EQ(run["args"], c.kept);
    }
}

// The cache folder needs no probe: it is read from the environment at each call.
TEST(CacheFolder, FoundFromTheEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> cache, home;
        std::optional<fs::path> folder;
        // Has a default so that the cases without VANTREL_HOME can leave it out.
        std::optional<std::string> vantrel_home = std::nullopt;
    };
#ifdef _WIN32
    const char* variable = "LOCALAPPDATA";
    const Case cases[] = {
        {"absolute", "C:\\Users\\u\\AppData\\Local", std::nullopt, fs::path("C:\\Users\\u\\AppData\\Local") / "vantrel"},
        {"relative", "Local", std::nullopt, std::nullopt},
        {"unset", std::nullopt, std::nullopt, std::nullopt},
        {"VANTREL_HOME", "C:\\Local", std::nullopt, fs::path("C:\\v") / "cache", "C:\\v"},
    };
#else
    const char* variable = "XDG_CACHE_HOME";
    // An absolute VANTREL_HOME comes first and gets "cache" directly below it; a relative one is
    // passed over, so "v" with "/c" gives /c/vantrel. A relative or empty XDG_CACHE_HOME falls
    // back to .cache below HOME, and a relative HOME gives no folder.
    const Case cases[] = {
        {"XDG_CACHE_HOME", "/c", "/h", fs::path("/c/vantrel")},
        {"a relative XDG_CACHE_HOME", "c", "/h", fs::path("/h/.cache/vantrel")},
        {"an empty XDG_CACHE_HOME", "", "/h", fs::path("/h/.cache/vantrel")},
        {"HOME alone", std::nullopt, "/h", fs::path("/h/.cache/vantrel")},
        {"a relative HOME", std::nullopt, "h", std::nullopt},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"VANTREL_HOME", "/c", "/h", fs::path("/v/cache"), "/v"},
        {"a relative VANTREL_HOME", "/c", "/h", fs::path("/c/vantrel"), "v"},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three variables are set or cleared in every case, so that none keeps a value from
        // the surrounding session.
        const ScopedEnv cache(variable, c.cache), home("HOME", c.home), named("VANTREL_HOME", c.vantrel_home);
        EXPECT_EQ(user_cache_dir(), c.folder);
    }
}

}  // namespace
}  // namespace vantrel
