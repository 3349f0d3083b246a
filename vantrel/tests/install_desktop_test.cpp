// install-desktop on Linux: the desktop entry checked by desktop-file-validate, the icons by
// pngcheck and their pixels, the quoting of the program path, and --uninstall removing exactly
// what was written. The Windows program only prints its message (entry tests).

#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/modes/desktop/install_desktop.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/window/logo/logo.hpp"

namespace vantrel::desktop {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

struct Ran {
    std::expected<void, Error> result;
    std::string out;
};

Ran run(const fs::path& data, std::vector<std::string> args, std::string_view own = "/usr/games/vantrel") {
    std::ostringstream out;
    auto r = run_install_desktop(args, data, own, out);
    return {std::move(r), out.str()};
}

std::string validate(const fs::path& file) {
    int status = -1;
    const std::string out = testkit::run_command("desktop-file-validate '" + path_text(file) + "' 2>&1", &status);
    return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
}

TEST(InstallDesktop, WritesAValidEntryAndTheIconsUnderTheDataFolder) {
    TempDir data;
    const auto r = run(data.path(), {});
    ASSERT_TRUE(r.result) << r.result.error().long_form();
    const auto files = installed_files(data.path());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], data / "applications" / "vantrel.desktop");
    std::string want;
    for (const auto& f : files) want += "wrote " + path_text(f) + "\n";
    EXPECT_EQ(r.out, want);

    EXPECT_EQ(validate(files[0]), "");
    const std::string entry = testkit::read_text(files[0]);
    EXPECT_NE(entry.find("\nExec=/usr/games/vantrel\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=vantrel\n"), std::string::npos) << entry;

    // The icons are the embedded ones as PNG: pngcheck reads them, their pixels are the icon's.
    const std::pair<fs::path, logo::IconSize> icons[] = {{files[1], logo::IconSize::Large},
                                                         {files[2], logo::IconSize::Small}};
    for (const auto& [path, size] : icons) {
        int status = -1;
        const std::string check = testkit::run_command("pngcheck '" + path_text(path) + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << check;
        const image::RgbaImage icon = logo::icon_image(size);
        EXPECT_NE(check.find(fmt::format("({}x{}, 32-bit RGB+alpha", icon.width, icon.height)), std::string::npos)
            << check;
        EXPECT_EQ(testkit::read_file(path), encode_png(icon.width, icon.height, icon.pixels));
    }
    // Written atomically: no temporary file is left beside any of them.
    for (const auto& f : files) EXPECT_FALSE(fs::exists(f.string() + ".tmp")) << f;
}

// Paths that need the desktop entry's quoting and escaping still validate and name the same
// program; paths an entry cannot hold are refused before anything is written.
TEST(InstallDesktop, ProgramPathsAreQuotedOrRefused) {
    struct Case {
        std::string path;
        std::string exec;  // the Exec line's value; empty: refused
    };
    const Case cases[] = {
        {"/opt/vantrel/vantrel", "/opt/vantrel/vantrel"},
        {"vantrel", "vantrel"},
        {"/home/a b/vantrel", "\"/home/a b/vantrel\""},
        {"/x/100%/vantrel", "/x/100%%/vantrel"},
        {"/x/$HOME/v", "\"/x/\\\\$HOME/v\""},
        {"/x/a\"b", "\"/x/a\\\\\"b\""},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
        {"/x/\xe8\xbb\x8a/v", "/x/\xe8\xbb\x8a/v"},
        {"/x/new\nline", ""},
        {"/x/\xff", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TempDir data;
        const auto r = run(data.path(), {"--exec", c.path});
        const fs::path entry = data / "applications" / "vantrel.desktop";
        if (c.exec.empty()) {
            EXPECT_FALSE(r.result);
            EXPECT_FALSE(fs::exists(data / "applications"));
            EXPECT_FALSE(fs::exists(data / "icons"));
            continue;
        }
        ASSERT_TRUE(r.result) << r.result.error().long_form();
        EXPECT_EQ(validate(entry), "");
        EXPECT_NE(testkit::read_text(entry).find("\nExec=" + c.exec + "\n"), std::string::npos)
            << testkit::read_text(entry);
    }
    // A relative path is made absolute: the desktop starts programs from elsewhere.
    TempDir data;
    ASSERT_TRUE(run(data.path(), {"--exec", "bin/vantrel"}).result);
    EXPECT_NE(testkit::read_text(data / "applications" / "vantrel.desktop")
                  .find("\nExec=" + path_text(fs::absolute("bin/vantrel")) + "\n"),
              std::string::npos);
}

TEST(InstallDesktop, UninstallRemovesExactlyWhatItWrote) {
    TempDir data;
    ASSERT_TRUE(run(data.path(), {}).result);
    testkit::write_file(data / "applications" / "other.desktop", testkit::ascii("[Desktop Entry]\n"));
    testkit::write_file(data / "icons" / "hicolor" / "256x256" / "apps" / "other.png", testkit::ascii("x"));
    const auto r = run(data.path(), {"--uninstall"});
    ASSERT_TRUE(r.result) << r.result.error().long_form();
    std::string want;
    for (const auto& f : installed_files(data.path())) {
        want += "removed " + path_text(f) + "\n";
        EXPECT_FALSE(fs::exists(f)) << f;
    }
    EXPECT_EQ(r.out, want);
    EXPECT_TRUE(fs::exists(data / "applications" / "other.desktop"));
    EXPECT_TRUE(fs::exists(data / "icons" / "hicolor" / "256x256" / "apps" / "other.png"));
    // Again: nothing left to remove, and nothing said.
    const auto again = run(data.path(), {"--uninstall"});
    ASSERT_TRUE(again.result);
    EXPECT_EQ(again.out, "");

    // A vantrel.desktop that this command did not write is left alone, and so are the icons.
    ASSERT_TRUE(run(data.path(), {}).result);
    testkit::write_file(data / "applications" / "vantrel.desktop", testkit::ascii("[Desktop Entry]\nName=mine\n"));
    const auto foreign = run(data.path(), {"--uninstall"});
    ASSERT_FALSE(foreign.result);
    EXPECT_EQ(foreign.result.error().long_form(),
              path_text(data / "applications" / "vantrel.desktop") + " was not written by install-desktop; it is left as it is");
    for (const auto& f : installed_files(data.path())) EXPECT_TRUE(fs::exists(f)) << f;
}

TEST(InstallDesktop, OptionsAndTheDataFolder) {
    TempDir data;
    const auto help = run(data.path(), {"--uninstall", "--help"});
    ASSERT_TRUE(help.result);
    EXPECT_EQ(help.out, std::string(install_desktop_help()) + "\n");
    EXPECT_FALSE(fs::exists(data / "applications"));
    const auto unknown = run(data.path(), {"--bogus"});
    ASSERT_FALSE(unknown.result);
    EXPECT_EQ(unknown.result.error().long_form(), "unknown option --bogus\n\n" + std::string(install_desktop_help()));

    struct Case {
        std::optional<std::string> xdg, home;
        std::string want;  // empty: an error
    };
    const Case cases[] = {
        {"/d", "/h", "/d"},
        {std::nullopt, "/h", "/h/.local/share"},
        {"", "/h", "/h/.local/share"},
        {"relative", "/h", "/h/.local/share"},  // a relative XDG_DATA_HOME is ignored
        {std::nullopt, std::nullopt, ""},
        {std::nullopt, "h", ""},
    };
    for (const Case& c : cases) {
        const auto got = data_home(c.xdg, c.home);
        if (c.want.empty()) EXPECT_FALSE(got) << c.xdg.value_or("-") << " " << c.home.value_or("-");
        else EXPECT_EQ(got.value_or("(error)"), fs::path(c.want));
    }
}

}  // namespace
}  // namespace vantrel::desktop

#endif
