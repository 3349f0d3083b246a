/*
 * Checks the data behind the setup screen without drawing it: the rows for folders and places, the
 * lower-casing of names and the events made from gamepad states. The row tests build small folder
 * trees in a temporary directory and compare the rows as text, which covers order, label and tag
 * in one comparison. The gamepad test instead polls one object several times, since each result
 * depends on the poll before.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "vantrel/base/files.hpp"
#include "vantrel/import/setup/setup_input.hpp"
#include "vantrel/import/setup/setup_screen.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::setup {
namespace {

namespace fs = std::filesystem;

// Gives each row as label|tag, with nothing after the bar when a row has no tag, as in "alpha/|".
// The strings are the English ones.
std::vector<std::string> labels(const std::vector<SetupEntry>& rows) {
    const locale::UiStrings strings("en", std::nullopt);
    std::vector<std::string> out;
    for (const SetupEntry& e : rows) out.push_back(entry_label(e, strings) + "|" + entry_tag(e, strings));
    return out;
}

// The content is one letter whatever the name, so the tags expected below follow from file names
// and not from what the files hold.
void touch(const fs::path& p) { testkit::write_file(p, testkit::ascii("x")); }

TEST(SetupRows, FoldersFirstThenFilesEachInLowerCaseOrderWithoutDotNames) {
    const testkit::TempDir dir;
    // Byte order would put "Zeta" before "alpha"; in lower case it comes after.
    for (const char* f : {"Zeta", "alpha", ".config"}) fs::create_directories(dir / f);
    // In lower case "_" sorts before "a", and "b.iso" before "b2.cue" because "." is less than
    // "2". The name with Ä comes last, since its first byte lies above ASCII.
    for (const char* f : {"b.iso", "B2.CUE", "a.txt", "\xC3\x84pfel.img", "_x.zip", ".hidden.iso", "c.7z"})
        touch(dir / f);
    EXPECT_EQ(labels(folder_rows(dir.path())),
              (std::vector<std::string>{"..|parent folder", "alpha/|", "Zeta/|", "_x.zip|extract first", "a.txt|",
                                        "b.iso|disc image", "B2.CUE|disc image", "c.7z|extract first",
                                        "\xC3\x84pfel.img|disc image"}));
}

TEST(SetupRows, UseHereLeadsAnInstalledGameOrACopyOfTheDiscAndAnUnreadableFolderHasOnlyItsFixedRows) {
    const testkit::TempDir dir;
    // Folders named DATA and BIN make this an installed game, while the single file DATA1.CAB
    // marks the other folder as a copy of the disc.
    fs::create_directories(dir / "installed" / "DATA");
    fs::create_directories(dir / "installed" / "BIN");
    fs::create_directories(dir / "disc");
    touch(dir / "disc" / "DATA1.CAB");
    EXPECT_EQ(labels(folder_rows(dir / "installed")),
              (std::vector<std::string>{"Use this folder|installed game", "..|parent folder", "BIN/|", "DATA/|"}));
    const auto disc = folder_rows(dir / "disc");
    // The three rows are the offer to use the folder, the parent and the file itself. Asserting
    // the size first keeps the index below within range.
    ASSERT_EQ(disc.size(), 3u);
    EXPECT_EQ(labels(disc)[0], "Use this folder|copy of the disc");
    EXPECT_EQ(labels(folder_rows(dir / "missing")), (std::vector<std::string>{"..|parent folder"}));
}

TEST(SetupRows, PlacesAreHomeItsFoldersThenTheDrivesOrTheRoot) {
    const testkit::TempDir dir;
    fs::create_directories(dir / "Documents");
    fs::create_directories(dir / "Downloads");
    touch(dir / "Desktop");  // a file, not a folder
    // Z being present shows that the search runs through to the last letter.
    const auto drives = [](char c) { return c == 'C' || c == 'Z'; };
    const std::string home = path_text(dir.path());
    EXPECT_EQ(labels(place_rows(dir.path(), drives, true)),
              (std::vector<std::string>{"Home|" + home, "Downloads|" + path_text(dir / "Downloads"),
                                        "Documents|" + path_text(dir / "Documents"), "C:|C:\\", "Z:|Z:\\"}));
    // The root's path as the system writes it.
#ifdef _WIN32
    const std::vector<std::string> root = {"/|\\"};
#else
    const std::vector<std::string> root = {"/|/"};
#endif
    EXPECT_EQ(labels(place_rows(std::nullopt, drives, false)), root);
    // A home path that is not absolute gives no rows, just like a missing one, and the root
    // remains.
    EXPECT_EQ(labels(place_rows(fs::path("relative"), drives, false)), root);
    // With drive letters in use there is no root row to fall back on, so the list can be empty.
    EXPECT_TRUE(place_rows(std::nullopt, [](char) { return false; }, true).empty());
}

// A user folder given with slashes (USERPROFILE set by hand, "C:/Users/me") is shown as the
// system writes it: on Windows with backslashes, also in the folders found below it.
TEST(SetupRows, PlacePathsAreShownInTheSystemsOwnForm) {
    const testkit::TempDir dir;
    fs::create_directories(dir / "Documents");
    std::string slashed = path_text(dir.path()), shown = slashed;
#ifdef _WIN32
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::replace(shown.begin(), shown.end(), '/', '\\');
    const std::string documents = shown + "\\Documents";
#else
    const std::string documents = shown + "/Documents";
#endif
    // No drive is present, which leaves just the rows that come from the home folder.
    EXPECT_EQ(labels(place_rows(path_from_text(slashed), [](char) { return false; }, true)),
              (std::vector<std::string>{"Home|" + shown, "Documents|" + documents}));
}

TEST(SetupRows, LowerCaseIsUnicodeAndKeepsMalformedBytes) {
    struct Case {
        // In the last case below the literals are split after \xFF because a hex escape takes in
        // as many hex digits as follow, and the "B" would become part of it.
        std::string in, out;
    };
    const Case cases[] = {
        {"ABC xyz", "abc xyz"},
        {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},            // ÄÖÜ
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                            // ΣΑ
        {"\xD0\x96\xD0\x81", "\xD0\xB6\xD1\x91"},                            // ЖЁ
        {"\xC5\x81\xC4\x80", "\xC5\x82\xC4\x81"},                            // ŁĀ
        {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                                    // full-width A
        {"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"},
        {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},
    };
    for (const Case& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
    // The result is the whole two-byte letter, not its first byte.
    EXPECT_EQ(first_lower_char("\xC3\x84pfel"), "\xC3\xA4");
    EXPECT_EQ(first_lower_char(""), "");
}

TEST(SetupRows, PadStatesBecomeButtonAndAxisEvents) {
    platform::ScriptedPads pads;
    platform::ScriptedPads::Pad p;
    p.info.id = 3;
    p.reading.buttons[static_cast<std::size_t>(platform::PadButton::South)] = 1.0f;
    p.reading.axes[static_cast<std::size_t>(platform::PadAxis::LeftY)] = 0.25f;
    pads.connect(p);
    // Remembers the state seen at the last poll, so the same object has to serve the whole
    // sequence.
    PadEdges edges;
    using K = PadInput::Kind;
    EXPECT_EQ(edges.poll(pads), (std::vector<PadInput>{{K::ButtonDown, 3, platform::PadButton::South, {}, 0.0f},
                                                       {K::Axis, 3, {}, platform::PadAxis::LeftY, 0.25f}}));
    // The button is still held and the stick has not moved: unchanged values give no events.
    EXPECT_TRUE(edges.poll(pads).empty());
    // A reading of 0.2 counts as released although it is not 0, and the event carries 0 rather
    // than the reading.
    pads.pad(3).reading.buttons[static_cast<std::size_t>(platform::PadButton::South)] = 0.2f;
    EXPECT_EQ(edges.poll(pads), (std::vector<PadInput>{{K::ButtonUp, 3, platform::PadButton::South, {}, 0.0f}}));
    // The stick still stood at 0.25, yet the disconnection is the single event; no axis event back
    // to 0 comes with it.
    pads.disconnect(3);
    EXPECT_EQ(edges.poll(pads), (std::vector<PadInput>{{K::Disconnected, 3, {}, {}, 0.0f}}));
}

}  // namespace
}  // namespace vantrel::setup
