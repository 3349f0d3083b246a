/*
 * Checks how the configuration text is edited, validated, read and written. The first tests work
 * on strings alone: edit_config_document sets or removes one top-level key, and
 * parse_config_document checks the types of the named keys. The later ones go through real files
 * in a temporary folder, where warnings go to a stream that the test passes in and failures come
 * back in the result. The table of edits is used twice, once against exact texts and once to let
 * Python's TOML reader load the results.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel/base/files.hpp"
#include "vantrel/storage/config/config_file.hpp"
#include "vantrel/storage/home/data_folder.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/outside_tools.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

// The comment block that a new file begins with. The cases use it both as the input and as the
// start of the expected text, so they do not depend on its wording.
const std::string kHeader(CONFIG_HEADER);

// Gives the content as a string, so a failed comparison prints readable text.
std::string text_of(const fs::path& path) {
    const auto bytes = testkit::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

void put(const fs::path& path, std::string_view text) { testkit::write_file(path, testkit::ascii(text)); }

// One edit with its expected result. At most one of the two optional values is set; if neither is,
// the edit removes the key.
struct Edit {
    const char* what;
    std::string text;
    std::string key;
    std::optional<toml::value<std::string>> string_value = {};
    std::optional<toml::value<bool>> bool_value = {};
    std::string expected;
    // Hands out a pointer to the base type that both value kinds share, or null to ask for
    // removal. It points into this Edit, so the Edit must outlive its use.
    const toml::node* value() const {
        if (string_value) return &*string_value;
        if (bool_value) return &*bool_value;
        return nullptr;
    }
};

// The edits as golden texts; every result also goes through Python's own TOML reader below.
std::vector<Edit> golden_edits() {
    using S = toml::value<std::string>;
    using B = toml::value<bool>;
    // Two ways of editing show in these cases. When the key stands on a plain top-level line, or
    // is absent, only that line changes and the comments elsewhere stay. When the line search
    // cannot settle it, as with a quoted "lang" or a look-alike line inside a multi-line string,
    // the document is rebuilt from its parsed values: comments go, keys are sorted and tables
    // become sections. Sections bound the search, so the lang under [window] is left alone.
    return {
        {"a new file", kHeader, "fullscreen", {}, B(true), kHeader + "fullscreen = true\n"},
        {"a trailing comment stays after one space",
         "lang = \"en\"    # chosen at first start\nfog = false\n\n[window]\nlang = \"de\"\n", "lang", S("ja"), {},
         "lang = \"ja\" # chosen at first start\nfog = false\n\n[window]\nlang = \"de\"\n"},
        {"a new key goes above the first section, after the comments before it",
         "fog = true\n\n# window placement\n[window]\nx = 1\n", "vsync", {}, B(false),
         "fog = true\n\n# window placement\nvsync = false\n[window]\nx = 1\n"},
        {"a '#' inside the quoted value is no comment", "font = \"a#b.ttf\" # mine\n", "font", S("c.ttf"), {},
         "font = \"c.ttf\"\n"},
        {"a '#' after a closed string starts the comment", "font = 'a.ttf' # mine\n", "font", S("b.ttf"), {},
         "font = \"b.ttf\" # mine\n"},
        {"a similar longer key is another key", "language = 1\n  lang   = 'en'\n", "lang", S("fr"), {},
         "language = 1\nlang = \"fr\"\n"},
        {"CR LF becomes LF", "# top\r\nfog = true\r\nvsync = true\r\n", "fog", {}, B(false),
         "# top\nfog = false\nvsync = true\n"},
        {"removing a key", "# top\nfog = true\nvsync = true", "fog", {}, {}, "# top\nvsync = true\n"},
        {"removing an absent key only normalises the line ends", "# top\r\nvsync = true\r\n\r\n[a]\r\nfog = 1",
         "fog", {}, {}, "# top\nvsync = true\n\n[a]\nfog = 1\n"},
        {"unknown keys and sections survive", "mystery = [1, 2]\n[extra]\nfog = 'x'\n[[list]]\nn = 1\n", "fog", {},
         B(true), "mystery = [1, 2]\nfog = true\n[extra]\nfog = 'x'\n[[list]]\nn = 1\n"},
        {"a quoted key is not found; the rebuild writes sorted keys and tables as sections",
         kHeader + "\"lang\" = \"en\" # mine\nfog = true\n\n[window]\nwidth = 640\n", "lang", S("ja"), {},
         "fog = true\nlang = \"ja\"\n\n[window]\nwidth = 640\n"},
        {"a text that does not parse is rebuilt from an empty table", "a = [\nfog = 1\n", "lang", S("ja"), {},
         "lang = \"ja\"\n"},
        {"a line inside a multi-line string that looks like the key is not the key",
         "note = \"\"\"\nfog = true\n\"\"\"\n", "fog", {}, {}, "note = \"fog = true\\n\"\n"},
        {"a rebuilt string keeps its leading line break", "note = \"\"\"\n\r\nx\nfog = true\n\"\"\"\n", "fog", {},
         {}, "note = \"\\nx\\nfog = true\\n\"\n"},
        {"a string with a line break", kHeader, "data_dir", S("C:\\Games\\\"x\"\n"), {},
         kHeader + "data_dir = \"C:\\\\Games\\\\\\\"x\\\"\\n\"\n"},
        {"a string with a control character", kHeader, "data_dir", S("tab\tone\x01"), {},
         kHeader + "data_dir = \"tab\tone\\u0001\"\n"},
    };
}

TEST(ConfigDocument, EditsKeepEverythingElseByteForByte) {
    // The temporary vector lives until the loop ends, so the pointers from value() stay valid
    // during each call.
    for (const Edit& e : golden_edits())
        EXPECT_EQ(edit_config_document(e.text, e.key, e.value()), e.expected) << e.what;
}

// Compares parsed values and not texts, as there are several correct ways to write them. The
// values are the awkward ones: a key with a space, which needs quotes, a fraction without an exact
// binary form, a mixed array, and strings with line breaks.
TEST(ConfigDocument, ValuesReadBackAsWritten) {
    toml::table inline_table;
    inline_table.insert("w w", toml::array{3});
    inline_table.insert("y", 2);
    const toml::value<double> fraction(0.1);
    const toml::value<std::int64_t> negative(-3);
    const toml::array list{1, "a"};
    // Strings with line breaks, which the packaged writer's own choices would not read back.
    const toml::value<std::string> leading_break("\nx'y\n");
    const toml::value<std::string> inner_break("a\nb");
    const toml::node* values[] = {&inline_table, &fraction, &negative, &list, &leading_break, &inner_break};
    for (const toml::node* v : values) {
        const std::string text = edit_config_document("# mine\n", "k", v);
        // The comment line must still come first, with the new key directly after it.
        EXPECT_TRUE(text.starts_with("# mine\nk = ")) << text;
        const auto doc = parse_toml(text);
        ASSERT_TRUE(doc) << text;
        EXPECT_TRUE(same_toml_value(*doc->get("k"), *v)) << text;
    }
}

TEST(ConfigDocument, NamedKeysOfAnotherTypeMakeTheDocumentInvalid) {
    struct Case {
        std::string text;
        std::optional<std::string> error;  // none: valid; empty: any of the reader's own words
    };
    // Only keys with a fixed type are checked, and only at the top level: fog = 1 and a number for
    // lang under [extra] are both valid. The number cases lie just outside the range:
    // 9223372036854775808 is one more than the largest signed 64-bit integer, and 1e400 is beyond
    // the largest double. They must be errors, not silently changed values.
    const Case cases[] = {
        {"ui_scale = \"2\"\nfog = false\n", "ui_scale: expected an integer of 0 or more, found a string"},
        {"ui_scale = -1\n", "ui_scale: expected an integer of 0 or more, found -1"},
        {"lang = 5\n", "lang: expected a string, found an integer"},
        {"hud_layout = true\n", "hud_layout: expected a string, found a boolean"},
        {"ui_scale = 9\nfog = 1\nmsaa = \"4\"\nmystery = 1979-05-27\n[extra]\nlang = 3\n", std::nullopt},
        {"a = 9223372036854775808\n", "integer number overflowed"},
        {"a = -9223372036854775809\n", "integer number overflowed"},
        {"a = 0xffffffffffffffffff\n", "integer number overflowed"},
        {"a = 0x" + std::string(130, 'f') + "\n", "integer number overflowed"},  // past the digit limit
        {"a = 1e400\n", "floating-point number overflowed"},
        {"a = [-1e309]\n", "floating-point number overflowed"},
        {"a = 1\na = 2\n", ""},
    };
    for (const Case& c : cases) {
        const auto file = parse_config_document(c.text);
        if (!c.error) {
            EXPECT_TRUE(file) << c.text << (file ? std::string() : file.error());
            continue;
        }
        ASSERT_FALSE(file) << c.text;
        if (c.error->empty()) {
            EXPECT_FALSE(file.error().empty());
            // The text is put into the middle of a warning, so it must not bring its own line
            // break.
            EXPECT_NE(file.error().back(), '\n');
        } else {
            EXPECT_EQ(file.error(), *c.error) << c.text;
        }
    }
    const auto file = parse_config_document("lang = 'en'\nui_scale = 9\nfog = 1\nmsaa = '4'\n[extra]\nx = 1\n");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->lang, "en");
    EXPECT_EQ(file->ui_scale, 9u);
    // A key with its own field is not repeated in other. The remaining keys stay there with the
    // type they were written in, so fog is still the integer 1.
    EXPECT_FALSE(file->other.contains("lang"));
    EXPECT_FALSE(file->other.contains("ui_scale"));
    EXPECT_EQ(file->other["fog"].value<std::int64_t>(), 1);
    EXPECT_EQ(file->other["msaa"].value<std::string>(), "4");
    EXPECT_TRUE(file->other["extra"].is_table());
}

TEST(ConfigFileRead, WarnsAndGivesNothingForAFileItCannotUse) {
    TempDir dir;
    std::ostringstream err;
    // A missing file is the normal first start: nothing is returned and nothing is printed.
    EXPECT_FALSE(read_config_file(dir / "config.toml", err));
    EXPECT_EQ(err.str(), "");

    const fs::path wrong = dir / "wrong.toml";
    put(wrong, "fog = false\nui_scale = 'big'\n");
    // One bad value gives up the whole file, including the valid fog line, and the warning names
    // the key at fault.
    EXPECT_FALSE(read_config_file(wrong, err));
    EXPECT_EQ(err.str(), "warning: " + path_text(wrong) +
                             " is not valid: ui_scale: expected an integer of 0 or more, found a string\n"
                             "using the defaults\n");

    // The stream collects text, so it is emptied before each step that checks it.
    err.str("");
    const fs::path folder = dir / "folder" / "config.toml";
    // A folder with the file's name makes the read itself fail. Its reason comes from the system,
    // so only the beginning and the end of the warning are compared.
    fs::create_directories(folder);
    EXPECT_FALSE(read_config_file(folder, err));
    const std::string text = err.str();
    EXPECT_TRUE(text.starts_with("warning: " + path_text(folder) + ": ")) << text;
    EXPECT_TRUE(text.ends_with("; using the defaults\n")) << text;

    // The data folder's lookup reads the plain table, so it still finds its key there.
    EXPECT_EQ(config_data_dir("ui_scale = 'big'\ndata_dir = 'games'\n", dir.path()), dir.path() / "games");

    const fs::path good = dir / "good.toml";
    put(good, "lang = 'en'\n");
    err.str("");
    const auto file = read_config_file(good, err);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->lang, "en");
    EXPECT_EQ(err.str(), "");
}

// Runs three updates on one path. The first also has to create the folder "home", the second adds
// a key below the existing one, and the third passes null to remove a key.
TEST(ConfigFileUpdate, WritesANewFileAndEditsAnExistingOne) {
    TempDir dir;
    const fs::path path = dir / "home" / "config.toml";
    std::ostringstream err;
    const toml::value<bool> on(true);
    ASSERT_TRUE(update_config_file(path, "fullscreen", &on, err));
    EXPECT_EQ(text_of(path), kHeader + "fullscreen = true\n");
    const toml::value<std::string> ja("ja");
    ASSERT_TRUE(update_config_file(path, "lang", &ja, err));
    EXPECT_EQ(text_of(path), kHeader + "fullscreen = true\nlang = \"ja\"\n");
    ASSERT_TRUE(update_config_file(path, "fullscreen", nullptr, err));
    EXPECT_EQ(text_of(path), kHeader + "lang = \"ja\"\n");
    // No temporary file may stay behind next to the finished one.
    EXPECT_FALSE(fs::exists(dir / "home" / "config.toml.tmp"));
    EXPECT_EQ(err.str(), "");
}

TEST(ConfigFileUpdate, SetsAnInvalidFileAsideReplacingAnOlderOne) {
    TempDir dir;
    const fs::path path = dir / "config.toml";
    const fs::path bad = dir / "config.toml.bad";
    // This is correct TOML; only the negative ui_scale makes it invalid. An update therefore
    // checks the types of the named keys as well as the syntax.
    const std::string invalid = "fog = false\nui_scale = -2\ndata_dir = 'games'\n";
    put(path, invalid);
    put(bad, "older\n");
    std::ostringstream err;
    const toml::value<bool> on(true);
    ASSERT_TRUE(update_config_file(path, "fullscreen", &on, err));
    EXPECT_EQ(err.str(), "warning: " + path_text(path) + " was not valid; kept as " + path_text(bad) + "\n");
    // The rejected text is kept unchanged and replaces the older copy. The new file starts from
    // the header with just the one key, so fog and data_dir now exist only in the copy.
    EXPECT_EQ(text_of(bad), invalid);
    EXPECT_EQ(text_of(path), kHeader + "fullscreen = true\n");
}

TEST(ConfigFileUpdate, AFolderInThePlaceOfTheFileFailsWithItsPath) {
    TempDir dir;
    const fs::path path = dir / "config.toml";
    fs::create_directories(path);
    std::ostringstream err;
    const toml::value<bool> on(true);
    const auto result = update_config_file(path, "fullscreen", &on, err);
    // The failure is reported through the result: the path on top, one cause beneath it, and
    // nothing on the warning stream. The folder itself stays where it was.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), path_text(path));
    EXPECT_EQ(result.error().cause_count(), 1u);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(err.str(), "");
}

TEST(ConfigFileUpdate, WrittenFilesReadWithPythonsTomllib) {
    TempDir dir;
    std::string list;
    int n = 0;
    for (const Edit& e : golden_edits()) {
        // n names the files and also counts them for the final comparison.
        const fs::path file = dir / ("edit" + std::to_string(n++) + ".toml");
        put(file, edit_config_document(e.text, e.key, e.value()));
        list += " '" + file.string() + "'";
    }
    const fs::path script = dir / "check.py";
    // The script catches nothing, so the first file that Python cannot load ends it with an error
    // status. The count is printed only after all of them have loaded.
    put(script,
        "import sys, tomllib\n"
        "for name in sys.argv[1:]:\n"
        "    with open(name, 'rb') as f:\n"
        "        tomllib.load(f)\n"
        "print(len(sys.argv) - 1)\n");
    int status = -1;
    // Error output is joined to the normal output, so Python's own message appears when the test
    // fails.
    const std::string out = testkit::run_command("/usr/bin/python3 '" + script.string() + "'" + list + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    // The printed count must equal the number of files written, which shows that the whole list
    // reached the script.
    EXPECT_EQ(out, std::to_string(n) + "\n");
}

}  // namespace
}  // namespace vantrel
