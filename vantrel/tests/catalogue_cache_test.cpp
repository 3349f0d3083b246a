/*
 * Checks how a language's text catalogue is found, validated and cached. Loading looks for a file
 * named after the language in an optional folder, falls back to a built-in catalogue if there is
 * none, and otherwise returns an error that names the language or the file. The cache on top hands
 * out one shared instance until the file's modification time changes, and stores no failures. The
 * tests work in temporary folders, so their files don't meet in the cache that outlives a single
 * call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <thread>

#include "vantrel/base/files.hpp"
#include "vantrel/english/locale/catalogue_cache.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::locale {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, std::string_view text) {
    testkit::write_file(path, testkit::ascii(text));
}

// The smallest catalogue these tests need, with a single entry in its ui section. The value of
// that entry tells one version of a file from another, and the language is a parameter so that a
// file can contradict its own name.
std::string catalogue_text(std::string_view language, std::string_view on = "On") {
    return fmt::format("[meta]\nlanguage = \"{}\"\nname = \"Test\"\n[ui]\non = \"{}\"\n", language, on);
}

TEST(CatalogueLoading, FileBeatsBuiltInAndErrorsNameTheLanguage) {
    const testkit::TempDir dir;
    // Each file stands for one outcome: a valid one that must win over the built-in English, one
    // that claims another language, one with broken TOML, one with bytes that aren't UTF-8 (0xC3
    // needs a continuation byte, which 0x28 is not), and a folder in place of a file.
    write_text(dir / "en.toml", catalogue_text("en", "From file"));
    write_text(dir / "de.toml", catalogue_text("en"));
    write_text(dir / "fr.toml", "[meta\n");
    testkit::write_file(dir / "it.toml", testkit::Bytes{'[', 'm', 'e', 't', 'a', ']', '\n', '#', 0xC3, 0x28, '\n'});
    fs::create_directory(dir / "nl.toml");

    const auto en = load_catalogue("en", dir.path());
    ASSERT_TRUE(en) << en.error().short_form();
    EXPECT_EQ(en->name, "Test");
    EXPECT_EQ(en->ui.at(0).second, "From file");

    // A folder without the file, and no folder at all: the built-ins.
    for (const auto& folder : {std::optional<fs::path>(dir.path()), std::optional<fs::path>()}) {
        const auto ja = load_catalogue("ja", folder);
        ASSERT_TRUE(ja) << ja.error().short_form();
        EXPECT_EQ(ja->language, "ja");
    }
    EXPECT_EQ(load_catalogue("en", std::nullopt)->name, "English");

    struct Failure {
        const char* language;
        std::optional<fs::path> folder;
        std::string message;
    };
    // German fails in two ways: without a folder there is no built-in to fall back on, and with
    // one the file's own language doesn't match. The lookup is case-sensitive, so EN doesn't find
    // the built-in en.
    const Failure failures[] = {
        {"de", std::nullopt, "no catalogue for language \"de\""},
        {"de", dir.path(), "catalogue for \"de\" says language \"en\""},
        // a folder of that name is no file
        {"nl", dir.path(), "no catalogue for language \"nl\""},
        {"EN", std::nullopt, "no catalogue for language \"EN\""},
        {"it", dir.path(), fmt::format("reading {}: stream did not contain valid UTF-8", path_text(dir / "it.toml"))},
    };
    for (const Failure& f : failures) {
        const auto got = load_catalogue(f.language, f.folder);
        ASSERT_FALSE(got) << f.language;
        EXPECT_EQ(got.error().short_form(), f.message);
    }
    const auto fr = load_catalogue("fr", dir.path());
    ASSERT_FALSE(fr);
    // Only the start of the message is compared, since the rest is the detail of what is wrong in
    // the TOML.
    EXPECT_TRUE(fr.error().short_form().starts_with("catalogue fr: catalogue is not valid TOML: "))
        << fr.error().short_form();
}

TEST(CatalogueLoading, BuiltInsCarryEveryUiKeyInBothLanguages) {
    for (const char* code : {"en", "ja"}) {
        const auto c = load_catalogue(code, std::nullopt);
        ASSERT_TRUE(c) << c.error().short_form();
        std::vector<std::string_view> keys;
        for (const auto& [key, text] : c->ui) keys.push_back(key);
        std::vector<std::string_view> expected = known_ui_keys();
        // Both lists are sorted because the order of the entries isn't part of the check. A
        // missing, an extra or a repeated key makes them differ.
        std::sort(expected.begin(), expected.end());
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, expected) << code;
    }
    const auto en = load_catalogue("en", std::nullopt);
    EXPECT_EQ(en->banner_font, FontChoice::Display);
    EXPECT_TRUE(en->staff_kanji);
    EXPECT_EQ(en->captions.size(), 7u);
    EXPECT_EQ(load_catalogue("ja", std::nullopt)->name, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
}

TEST(CatalogueCache, SameInstanceUntilTheFileChanges) {
    const testkit::TempDir dir;
    const fs::path file = dir / "en.toml";
    write_text(file, catalogue_text("en", "One"));
    // File times are set by hand, hours apart, so that a change is noticed whatever the resolution
    // of the file system's clock.
    const auto t0 = fs::file_time_type::clock::now() - std::chrono::hours(2);
    fs::last_write_time(file, t0);

    const auto a = cached_catalogue("en", dir.path());
    const auto b = cached_catalogue("en", dir.path());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->get(), b->get());
    // A trailing separator names the same file.
    const auto slash = cached_catalogue("en", fs::path(dir.path().string() + "/"));
    ASSERT_TRUE(slash);
    EXPECT_EQ(slash->get(), a->get());

    // Same length, new time: loaded again; the old instance stays with its holder.
    write_text(file, catalogue_text("en", "Two"));
    fs::last_write_time(file, t0 + std::chrono::hours(1));
    const auto c = cached_catalogue("en", dir.path());
    ASSERT_TRUE(c);
    EXPECT_NE(c->get(), a->get());
    EXPECT_EQ((*c)->ui.at(0).second, "Two");
    EXPECT_EQ((*a)->ui.at(0).second, "One");

    // Gone: the built-in English, the same instance as without a folder.
    fs::remove(file);
    const auto d = cached_catalogue("en", dir.path());
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)->name, "English");
    EXPECT_EQ(d->get(), cached_catalogue("en", std::nullopt)->get());

    // A failure leaves no entry: the mended file loads on the next call.
    write_text(file, "[meta\n");
    // A broken file is an error even for en, where a built-in exists: the fallback covers a
    // missing file and doesn't hide a faulty one.
    EXPECT_FALSE(cached_catalogue("en", dir.path()));
    write_text(file, catalogue_text("en", "Three"));
    fs::last_write_time(file, t0 + std::chrono::hours(3));
    const auto e = cached_catalogue("en", dir.path());
    ASSERT_TRUE(e) << e.error().short_form();
    EXPECT_EQ((*e)->ui.at(0).second, "Three");
}

// The loader is passed in, so its calls can be counted. Two requests must reach it twice and leave
// the cache empty; a stored failure would show as one call.
TEST(CatalogueCache, FailuresAreNotStored) {
    std::atomic<int> calls = 0;
    CatalogueCache cache([&](std::string_view, const std::optional<fs::path>&) -> std::expected<Catalogue, Error> {
        ++calls;
        return std::unexpected(Error("broken"));
    });
    EXPECT_EQ(cache.get("en", std::nullopt).error().short_form(), "broken");
    EXPECT_EQ(cache.get("en", std::nullopt).error().short_form(), "broken");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace vantrel::locale
