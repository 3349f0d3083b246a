/*
 * Checks how interface texts are looked up and how the setup language is chosen. The lookup tests
 * construct UiStrings through one helper that keeps the object together with whatever its
 * construction wrote to standard error, so texts and warnings can be compared side by side. They
 * use a temporary catalogue directory, and the second test changes it midway, so its order of
 * steps matters. The language test needs no files: it feeds a table of choices and environments to
 * setup_language.
 */
#include <gtest/gtest.h>

#include <map>

#include "vantrel/english/locale/ui_strings.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::locale {
namespace {

namespace fs = std::filesystem;

void ui_strings_write_text(const fs::path& path, std::string_view text) { testkit::write_file(path, testkit::ascii(text)); }

struct Built {
    UiStrings strings;
    std::string warnings;
};

Built build(std::string_view language, const std::optional<fs::path>& dir) {
    testing::internal::CaptureStderr();
    UiStrings s(language, dir);
    // Braced initialisers run left to right, and the capture has to end here: gtest allows just
    // one stderr capture at a time, so the next build would abort otherwise.
    return {std::move(s), testing::internal::GetCapturedStderr()};
}

TEST(UiStrings, LanguageThenEnglishThenTheKey) {
    const testkit::TempDir dir;
    // A Japanese catalogue that leaves out every key but one.
    ui_strings_write_text(dir / "ja.toml", "[meta]\nlanguage = \"ja\"\nname = \"x\"\n[ui]\non = \"\xE5\x85\xA5\"\n");

    const auto ja = build("ja", std::nullopt);
    EXPECT_EQ(ja.warnings, "");
    EXPECT_EQ(ja.strings.get("setup_title"), "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF");
    EXPECT_FALSE(ja.strings.fallback().empty());

    const auto partial = build("ja", dir.path());
    EXPECT_EQ(partial.warnings, "");
    EXPECT_EQ(partial.strings.get("on"), "\xE5\x85\xA5");
    // The file replaces the built-in Japanese catalogue whole: this key has a Japanese text above,
    // yet here it comes from English. The directory holds no en.toml, so English is still the
    // built-in one.
    EXPECT_EQ(partial.strings.get("setup_title"), "Game data");

    const auto en = build("en", dir.path());
    EXPECT_TRUE(en.strings.fallback().empty());
    EXPECT_EQ(en.strings.get("on"), "On");
    EXPECT_EQ(en.strings.get("no_such_key"), "no_such_key");
    EXPECT_EQ(en.strings.get(""), "");
}

TEST(UiStrings, BrokenCataloguesWarnOnceEachAndFallBack) {
    const testkit::TempDir dir;
    const auto de = build("de", dir.path());
    EXPECT_EQ(de.warnings, "warning: ui text de: no catalogue for language \"de\"\n");
    EXPECT_TRUE(de.strings.primary().empty());
    EXPECT_EQ(de.strings.get("hint_back"), "Back");

    ui_strings_write_text(dir / "en.toml", "[meta]\nlanguage = \"en\"\nname = \"x\"\n[ui]\non = \"\"\n");
    const auto en = build("en", dir.path());
    EXPECT_EQ(en.warnings, "warning: ui text en: catalogue en: ui.on: empty text\n");
    // One empty text rejects the entire file, and the built-in English does not step in, so even a
    // key the file never mentions comes back as itself.
    EXPECT_EQ(en.strings.get("hint_back"), "hint_back");

    // Language ja over a broken English: its own texts only, and one warning for English.
    const auto ja = build("ja", dir.path());
    EXPECT_EQ(ja.warnings, "warning: ui text en: catalogue en: ui.on: empty text\n");
    EXPECT_EQ(ja.strings.get("hint_back"), "\xE6\x88\xBB\xE3\x82\x8B");
    EXPECT_TRUE(ja.strings.fallback().empty());

    // Both broken: two lines, language first.
    const auto fr = build("fr", dir.path());
    EXPECT_EQ(fr.warnings,
              "warning: ui text fr: no catalogue for language \"fr\"\n"
              "warning: ui text en: catalogue en: ui.on: empty text\n");
    // Lower case: this is the key, not the English text "On".
    EXPECT_EQ(fr.strings.get("on"), "on");
}

TEST(UiStrings, SetupLanguage) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        std::optional<std::string> chosen;
        Env env;
        std::string language;
    };
    // A choice is returned without a catalogue check, as "de" shows. Otherwise the first non-empty
    // variable of LC_ALL, LC_MESSAGES and LANG decides alone: en_GB in LC_ALL gives "en" although
    // LANG is ja_JP. A value starting with lower-case "ja" gives "ja", anything else "en".
    const Case cases[] = {
        {"en", {{"LANG", "ja_JP.UTF-8"}}, "en"},
        {"de", {}, "de"},
        {std::nullopt, {}, "en"},
        {std::nullopt, {{"LANG", "ja_JP.UTF-8"}}, "ja"},
        {std::nullopt, {{"LANG", "jax"}}, "ja"},
        {std::nullopt, {{"LANG", "de_DE"}}, "en"},
        {std::nullopt, {{"LC_ALL", "en_GB"}, {"LANG", "ja_JP"}}, "en"},
        {std::nullopt, {{"LC_MESSAGES", "ja"}, {"LANG", "C"}}, "ja"},
        // empty counts as unset
        {std::nullopt, {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "ja"}}, "ja"},
        {std::nullopt, {{"LC_ALL", ""}}, "en"},
        {std::nullopt, {{"LC_ALL", "JA_JP"}}, "en"},
    };
    for (const Case& c : cases) {
        const auto lookup = [&](const char* name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            // Absent gives nullopt while a variable set to "" is passed on as it is, so skipping
            // empty values is left to setup_language.
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(setup_language(c.chosen, lookup), c.language);
    }
}

}  // namespace
}  // namespace vantrel::locale
