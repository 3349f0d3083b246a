/*
 * Checks what applying a language does to a sprite bank: which body font, display font and
 * translation table it ends up with. The usual path writes a catalogue into a temporary folder,
 * passes its settings with a synthetic executable and a lettered bank to install_translation, and
 * reads the bank back. The parts source decides whether the table is rendered, left empty or taken
 * ready-made; rebuild_translation makes a table without installing it, and that table can then go
 * in as the ready-made one. Font checks compare pointers, so they rely on the built-in face being
 * one shared object.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "translation_fonts.hpp"
#include "vantrel/english/locale/fonts.hpp"
#include "vantrel/english/locale/translation.hpp"
#include "vantrel/text/catalogue_parts.hpp"

namespace vantrel::locale {
namespace {

using test::chain_of;
using test::InstallSetup;

// Keys 1 and 2 are the bank entries that InstallSetup draws lettering on, so rendering this
// catalogue gives two table keys. The [meta] section is put in front by InstallSetup::catalogue.
const std::string kTwoOverrides = "[tbl]\n1 = \"OK\"\n2 = \"GO\"\n";

// Throws on failure because the ASSERT macros cannot be used in a function that returns a value.
// Callers compare the result by pointer with faces found in a bank, so repeated calls have to
// yield the same object.
std::shared_ptr<const text::FontFace> builtin_face() {
    auto chain = fonts();
    if (!chain) throw std::runtime_error(chain.error().short_form());
    return chain->fonts().at(0);
}

sprites::Renderer any_renderer() {
    return std::make_shared<const text::TextRenderer>(std::make_shared<const text::FontChain>(*fonts()));
}

// The state a bank may be in before a language is applied: every renderer and a table set.
void fill_bank(sprites::SpriteBank& bank) {
    // Filled beforehand so that a font or table missing afterwards proves that the install removed
    // it; on a fresh bank the same checks would pass even if nothing had been reset.
    bank.set_body_font(any_renderer());
    bank.set_display_font(any_renderer());
    bank.set_translation(sprites::BankTranslation{text::TranslationTable{}, 0});
}

// A list of font files as the settings take it: ';' between them on Windows, ':' elsewhere.
std::string path_list(const std::vector<std::filesystem::path>& paths) {
#ifdef _WIN32
    const char* separator = ";";
#else
    const char* separator = ":";
#endif
    std::string s;
    for (const auto& p : paths) s += (s.empty() ? "" : separator) + p.string();
    return s;
}

// Members are initialised in the order they are declared, and the image is parsed from the bytes,
// so `bytes` has to stay above `image`.
struct Exe {
    testkit::Bytes bytes;
    PeImage image;
    explicit Exe(bool dreamcast) : bytes(make(dreamcast)), image(test::image_of(bytes)) {}
    static testkit::Bytes make(bool dreamcast) {
        testkit::SynthExe exe;
        exe.dreamcast_marker = dreamcast;
        return exe.bytes();
    }
};

TEST(InstallTranslation, JapaneseWithoutOverridesLeavesNoTableAndOnlyTheDreamcastBodyFont) {
    for (bool dreamcast : {false, true}) {
        InstallSetup s;
        s.catalogue("ja", "");
        fill_bank(s.bank);
        const Exe exe(dreamcast);
        const auto keys = install_translation(s.settings("ja"), exe.image, s.bank, {PartsSource::Render{}});
        ASSERT_TRUE(keys) << keys.error().short_form();
        EXPECT_EQ(*keys, 0u);
        // The key count is 0 for an empty table as well, so the bank itself has to be asked
        // whether it holds one.
        EXPECT_FALSE(s.bank.translation()) << "no table at all, not an empty one";
        EXPECT_FALSE(s.bank.display_font());
        if (dreamcast) {
            EXPECT_EQ(chain_of(s.bank.body_font()), std::vector{builtin_face()});
        } else {
            EXPECT_FALSE(s.bank.body_font());
        }
    }
}

TEST(InstallTranslation, JapaneseWithOverridesInstallsTheTableButNotTheRasterisingFonts) {
    // The pair of fonts is made once and shared between tests. A null pointer means making them
    // failed, and the fixture's error then says why.
    const auto* subsets = test::subset_fonts().get();
    ASSERT_TRUE(subsets) << test::subset_fonts().error();
    for (bool dreamcast : {false, true}) {
        InstallSetup s;
        s.catalogue("ja", "[tbl]\n1 = \"OK\"\n");
        fill_bank(s.bank);
        auto settings = s.settings("ja");
        // Had these fonts been used, the body chain would hold the subset followed by the built-in
        // face, and a display renderer would exist. The checks below expect neither.
        settings.font = subsets->a;
        settings.display_font = subsets->b;
        const Exe exe(dreamcast);
        const auto keys = install_translation(settings, exe.image, s.bank, {PartsSource::Render{}});
        ASSERT_TRUE(keys) << keys.error().short_form();
        EXPECT_EQ(*keys, 1u);
        ASSERT_TRUE(s.bank.translation());
        EXPECT_EQ(s.bank.translation()->table.parts.size(), 1u);
        // As step 3 left them: the built-in font on Dreamcast data, none on PC data.
        EXPECT_EQ(chain_of(s.bank.body_font()),
                  dreamcast ? std::vector{builtin_face()} : std::vector<std::shared_ptr<const text::FontFace>>{})
            << dreamcast;
        EXPECT_FALSE(s.bank.display_font());
    }
}

TEST(InstallTranslation, OnlyTheExactCodeJaIsJapanese) {
    // "ja-JP" names a catalogue of its own and gets the English treatment: a table (empty),
    // and the renderers.
    InstallSetup s;
    s.catalogue("ja-JP", "");
    const Exe exe(false);
    const auto keys = install_translation(s.settings("ja-JP"), exe.image, s.bank, {PartsSource::Render{}});
    ASSERT_TRUE(keys) << keys.error().short_form();
    EXPECT_EQ(*keys, 0u);
    ASSERT_TRUE(s.bank.translation());
    EXPECT_TRUE(s.bank.translation()->table.parts.empty());
    EXPECT_EQ(chain_of(s.bank.body_font()), std::vector{builtin_face()});
    EXPECT_TRUE(is_japanese("ja"));
    // No prefix, change of case or trailing space is tolerated: the code is compared whole.
    for (const char* code : {"ja-JP", "JA", "ja ", "j", ""}) EXPECT_FALSE(is_japanese(code)) << code;
}

TEST(InstallTranslation, PartsSources) {
    const auto* subsets = test::subset_fonts().get();
    ASSERT_TRUE(subsets) << test::subset_fonts().error();
    const Exe exe(false);

    {
        // Empty: no art is replaced, both renderers are installed.
        InstallSetup s;
        s.catalogue("en", kTwoOverrides);
        auto settings = s.settings("en");
        settings.display_font = subsets->b;
        // The catalogue has two overrides, yet the count is 0 and the table has no parts: with
        // this source the overrides are not rendered, while the fonts are still installed.
        const auto keys = install_translation(settings, exe.image, s.bank, {PartsSource::Empty{}});
        ASSERT_TRUE(keys) << keys.error().short_form();
        EXPECT_EQ(*keys, 0u);
        ASSERT_TRUE(s.bank.translation());
        EXPECT_TRUE(s.bank.translation()->table.parts.empty());
        EXPECT_EQ(chain_of(s.bank.body_font()), std::vector{builtin_face()});
        const auto display = chain_of(s.bank.display_font());
        ASSERT_EQ(display.size(), 1u);
        // Glyph index 0 is the missing glyph in an OpenType font. The subset was cut to 'B' alone,
        // so 'A' failing here also shows that no built-in face stands behind the display font.
        EXPECT_NE(display[0]->glyph_index(U'B'), 0u);
        EXPECT_EQ(display[0]->glyph_index(U'A'), 0u);
    }
    {
        // Render: every override rasterised for the settings' multiple; the key count.
        InstallSetup s;
        s.catalogue("en", kTwoOverrides);
        auto settings = s.settings("en");
        settings.multiple = 2;
        const auto keys = install_translation(settings, exe.image, s.bank, {PartsSource::Render{}});
        ASSERT_TRUE(keys) << keys.error().short_form();
        EXPECT_EQ(*keys, 2u);
        ASSERT_TRUE(s.bank.translation());
        EXPECT_EQ(s.bank.translation()->table.multiple, 2u);
        EXPECT_EQ(s.bank.translation()->multiple, 2u);
        // Several table keys can carry the same entry number, so a set reduces them to the entries
        // that were given parts.
        std::set<std::uint16_t> arts;
        for (const auto& [key, list] : s.bank.translation()->table.parts) arts.insert(key.tbl);
        EXPECT_EQ(arts, (std::set<std::uint16_t>{1, 2}));
        EXPECT_FALSE(s.bank.display_font()) << "no display_font: no display renderer";
    }
    {
        // Prebuilt: the table goes in unchanged, whatever the catalogue holds.
        InstallSetup s;
        s.catalogue("en", kTwoOverrides);
        text::TranslationTable table;
        table.multiple = 3;
        const auto parts = std::make_shared<const std::vector<text::TranslatedPart>>();
        // A key of zeros with an empty part list matches neither override in the catalogue.
        // Finding one key, the same list pointer and the table's own multiple of 3 afterwards
        // shows that nothing was rendered or merged in.
        table.parts[{0, 0, 0, 0, 0}] = parts;
        const auto keys = install_translation(s.settings("en"), exe.image, s.bank, {PartsSource::Prebuilt{table}});
        ASSERT_TRUE(keys) << keys.error().short_form();
        EXPECT_EQ(*keys, 1u);
        ASSERT_TRUE(s.bank.translation());
        EXPECT_EQ(s.bank.translation()->table.multiple, 3u);
        ASSERT_EQ(s.bank.translation()->table.parts.size(), 1u);
        EXPECT_EQ(s.bank.translation()->table.parts.begin()->second, parts);
    }
}

TEST(InstallTranslation, FailuresAreReturnedWithTheirMessages) {
    const auto* subsets = test::subset_fonts().get();
    ASSERT_TRUE(subsets) << test::subset_fonts().error();
    const Exe exe(false);
    // One bank serves all the cases and starts without fonts or a table, so anything a failed
    // install left behind would show. In the first case the body font loads and the display font
    // does not, which means the body font must not be installed before both are known to load.
    InstallSetup s;
    s.catalogue("en", kTwoOverrides);
    struct Case {
        const char* name;
        std::string lang;
        // Absent and empty differ: without a value the built-in font is enough, while a present
        // but empty path is an error, as the third case expects.
        std::optional<std::filesystem::path> font, display_font;
        std::string message;
    };
    const auto missing = s.locale / "missing.otf";
    const Case cases[] = {
        {"a missing display font fails although font is fine", "en", subsets->a, missing,
         "reading font " + missing.string() + ": No such file or directory"},
        {"a missing body font", "en", missing, std::nullopt,
         "reading font " + missing.string() + ": No such file or directory"},
        {"an empty list", "en", std::filesystem::path(), std::nullopt, "no font given"},
        {"no catalogue", "de", std::nullopt, std::nullopt, "no catalogue for language \"de\""},
    };
    for (const Case& c : cases) {
        auto settings = s.settings(c.lang);
        settings.font = c.font;
        settings.display_font = c.display_font;
        const auto keys = install_translation(settings, exe.image, s.bank, {PartsSource::Render{}});
        ASSERT_FALSE(keys) << c.name;
        EXPECT_EQ(keys.error().short_form(), c.message) << c.name;
        EXPECT_FALSE(s.bank.translation()) << c.name;
        EXPECT_FALSE(s.bank.body_font()) << c.name;
    }
}

TEST(TranslationFonts, UserFontsComeFirstThenTheBuiltInFont) {
    const auto* subsets = test::subset_fonts().get();
    ASSERT_TRUE(subsets) << test::subset_fonts().error();
    struct Case {
        std::vector<std::filesystem::path> font;
        std::size_t for_a, for_b, for_z;
    };
    // The numbers are positions in the chain, where the built-in face comes last. With both
    // subsets given, 'Z' is in neither and falls through to position 2; with only the 'A' font,
    // 'B' and 'Z' both reach the built-in face at position 1.
    const Case cases[] = {
        {{subsets->a, subsets->b}, 0, 1, 2},
        {{subsets->b, subsets->a}, 1, 0, 2},
        {{subsets->a}, 0, 1, 1},
    };
    for (const Case& c : cases) {
        TranslationSettings settings;
        settings.lang = "en";
        settings.font = path_list(c.font);
        const auto fonts = load_translation_fonts(settings);
        ASSERT_TRUE(fonts) << fonts.error().short_form();
        EXPECT_EQ(fonts->body.fonts().size(), c.font.size() + 1);
        EXPECT_EQ(fonts->body.fonts().back(), builtin_face());
        EXPECT_EQ(text::font_for_char(fonts->body, U'A').font, c.for_a) << *settings.font;
        EXPECT_EQ(text::font_for_char(fonts->body, U'B').font, c.for_b) << *settings.font;
        EXPECT_EQ(text::font_for_char(fonts->body, U'Z').font, c.for_z) << *settings.font;
        EXPECT_FALSE(fonts->display);
    }
    // The display chain has no fallback behind it.
    TranslationSettings settings;
    // With 'B' listed first, 'A' is found at position 1, so the order of the list is kept here
    // too. The body font is not set and its chain is the built-in face alone.
    settings.display_font = path_list({subsets->b, subsets->a});
    const auto fonts = load_translation_fonts(settings);
    ASSERT_TRUE(fonts) << fonts.error().short_form();
    EXPECT_EQ(fonts->body.fonts(), std::vector{builtin_face()});
    ASSERT_TRUE(fonts->display);
    EXPECT_EQ(fonts->display->fonts().size(), 2u);
    EXPECT_EQ(text::font_for_char(*fonts->display, U'A').font, 1u);
}

TEST(InstallFonts, InstallsTheBuiltInBodyFontAndLeavesTheDisplayFont) {
    InstallSetup s;
    const auto display = any_renderer();
    s.bank.set_display_font(display);
    // Read after the display font is set, so that a higher number can only come from
    // install_fonts.
    const auto generation = s.bank.generation();
    ASSERT_TRUE(install_fonts(s.bank));
    EXPECT_EQ(chain_of(s.bank.body_font()), std::vector{builtin_face()});
    EXPECT_EQ(s.bank.display_font(), display);
    EXPECT_GT(s.bank.generation(), generation);
}

TEST(RebuildTranslation, BuildsTheTableWithoutTouchingTheBank) {
    const Exe exe(false);
    struct Case {
        const char* name;
        std::string lang, catalogue;
        // An empty optional and 0 are different results: Japanese without overrides gives no
        // table, English without overrides gives a table with no parts.
        std::optional<std::size_t> keys;  // none: no table
    };
    const Case cases[] = {
        {"ja without overrides", "ja", "", std::nullopt},
        {"ja with overrides", "ja", "[tbl]\n1 = \"OK\"\n", 1},
        {"en without overrides", "en", "", 0},
        {"en", "en", kTwoOverrides, 2},
    };
    for (const Case& c : cases) {
        InstallSetup s;
        s.catalogue(c.lang, c.catalogue);
        const auto generation = s.bank.generation();
        auto settings = s.settings(c.lang);
        settings.multiple = 0;
        const auto table = rebuild_translation(settings, exe.image, s.bank);
        ASSERT_TRUE(table) << c.name << ": " << table.error().short_form();
        // Fatal on a mismatch, because the checks below dereference the inner optional. The outer
        // result reports failure, the inner one whether there is a table.
        ASSERT_EQ(table->has_value(), c.keys.has_value()) << c.name;
        if (c.keys) {
            EXPECT_EQ((*table)->parts.size(), *c.keys) << c.name;
            EXPECT_EQ((*table)->multiple, 1u) << c.name << ": 0 counts as 1";
        }
        EXPECT_EQ(s.bank.generation(), generation) << c.name;
        EXPECT_FALSE(s.bank.translation()) << c.name;
        EXPECT_FALSE(s.bank.body_font()) << c.name;
    }
}

TEST(RebuildTranslation, ItsTableInstalledAsPrebuiltEqualsARender) {
    const Exe exe(false);
    InstallSetup s;
    s.catalogue("en", kTwoOverrides);
    // Built from a bank that has no translation yet and then installed into that same bank. The
    // comparison uses a second setup, so the two results come from separate renderings.
    auto table = rebuild_translation(s.settings("en"), exe.image, s.bank);
    ASSERT_TRUE(table && *table);
    const auto prebuilt = install_translation(s.settings("en"), exe.image, s.bank, {PartsSource::Prebuilt{**table}});
    ASSERT_TRUE(prebuilt);
    InstallSetup r;
    r.catalogue("en", kTwoOverrides);
    const auto rendered = install_translation(r.settings("en"), exe.image, r.bank, {PartsSource::Render{}});
    ASSERT_TRUE(rendered);
    EXPECT_EQ(*prebuilt, *rendered);
    // Walking the keys of one table is enough: the counts were compared above, so equal counts and
    // no key missing mean the same set of keys.
    for (const auto& [key, parts] : r.bank.translation()->table.parts) {
        const auto& installed = s.bank.translation()->table.parts;
        ASSERT_TRUE(installed.contains(key));
        const auto& other = installed.at(key);
        ASSERT_EQ(other->size(), parts->size());
        for (std::size_t i = 0; i < parts->size(); ++i) {
            // Coverage is compared through the pointers, by content, since separate renderings
            // need not share their bitmaps.
            EXPECT_EQ(*(*other)[i].coverage, *(*parts)[i].coverage);
            EXPECT_EQ((*other)[i].area, (*parts)[i].area);
        }
    }
}

// A font given with --font whose glyph claims a bitmap past what text can use: the parts are
// rendered without its ink, and the log names the font and the glyph, once however often the
// parts are rendered again.
TEST(InstallTranslation, RefusedGlyphsOfTheUsersFontReachTheLogOnce) {
#ifdef _WIN32
    // Made on the Linux side by make_test_fonts.py.
    const std::filesystem::path huge = testkit::linux_made_file("huge.ttf");
#else
    // Within this test the name hides the fonts() function, so the built-in chain cannot be
    // reached by that call here.
    testkit::TempDir fonts;
    testkit::require_python_module("fontTools");
    int status = -1;
    const std::string made = testkit::run_command("/usr/bin/python3 '" + std::string(VANTREL_SOURCE_DIR) +
                                                      "/vantrel-render/tests/make_test_fonts.py' '" +
                                                      fonts.path().string() + "' 2>&1",
                                                  &status);
    ASSERT_EQ(status, 0) << made;
    const std::filesystem::path huge = fonts / "huge.ttf";
#endif
    const Exe exe(false);
    InstallSetup s;
    s.catalogue("en", "[tbl]\n1 = \"HxH\"\n");
    auto settings = s.settings("en");
    settings.font = huge;
    std::string said;
    for (int i = 0; i < 2; ++i) {
        ::testing::internal::CaptureStderr();
        const auto keys = install_translation(settings, exe.image, s.bank, {PartsSource::Render{}});
        // Collected before the assertions, because a failing ASSERT returns at once and would
        // leave stderr captured for later tests. Both rounds go into one string so that a repeated
        // warning can be found.
        said += ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(keys) << keys.error().short_form();
        EXPECT_EQ(*keys, 1u);
    }
    const std::string line = "warning: font " + huge.string() + ": glyph 2 at ";
    EXPECT_TRUE(said.starts_with(line)) << said;
    EXPECT_NE(said.find("drawn without ink"), std::string::npos) << said;
    // The first warning is at position 0, so searching from 1 finds only a second one.
    EXPECT_EQ(said.find(line, 1), std::string::npos) << "said twice:\n" << said;
}

}  // namespace
}  // namespace vantrel::locale
