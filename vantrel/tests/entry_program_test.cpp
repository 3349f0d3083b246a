// The game program run as a child process: its test build (tests/entry) carries the synthetic
// PC release's manifest, and each case has a home folder of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantrel/base/files.hpp"
#include "vantrel/modes/command/usage.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/shared_fixture.hpp"
#include "vantrel/testkit/synth_dreamcast.hpp"
#include "vantrel/testkit/synth_pc_release.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testkit::ScopedEnv;
using testkit::TempDir;

using testkit::read_text;

// The synthetic PC release as an ISO image, and a copy whose executable member is damaged;
// the synthetic Dreamcast release as a GD-ROM image, whose manifest this build does not carry.
struct Images {
    TempDir dir;
    testkit::SynthPcRelease pc = testkit::synthetic_pc_release();
    fs::path iso, damaged, gdi;

    Images() {
        pc.write_to(dir / "pc");
        iso = dir / "synth.iso";
        testkit::write_file(iso, testkit::iso_of_folder(dir / "pc" / "disc", dir / "work", "SYNTH_PC"));
        testkit::SynthPcRelease bad = pc;
        bad.cabinet.members.front().stored[0] ^= 1;
        bad.write_to(dir / "bad");
        damaged = dir / "damaged.iso";
        testkit::write_file(damaged, testkit::iso_of_folder(dir / "bad" / "disc", dir / "badwork", "SYNTH_PC"));
        for (const auto& [name, bytes] : testkit::synthetic_dreamcast_release().disc) {
            fs::create_directories((dir / "dc" / name).parent_path());
            testkit::write_file(dir / "dc" / name, bytes);
        }
        fs::create_directories(dir / "gd");
        testkit::write_file(dir / "gd" / "track03.bin", testkit::gd_rom_track(dir / "dc", dir / "gdwork"));
        gdi = dir / "gd" / "disc.gdi";
        testkit::write_file(gdi, testkit::ascii(testkit::gdi_sheet("track03.bin")));
    }
};

testkit::SharedFixture<Images>& images() {
    static testkit::SharedFixture<Images> f;
    return f;
}

class GameProgram : public ::testing::Test {
protected:
    void SetUp() override {
        images_ = images().get();
        ASSERT_TRUE(images_) << images().error();
    }
    testkit::ProgramRun run(const std::vector<std::string>& args) const {
        return testkit::run_program(VANTREL_GAME_EXE, args);
    }
    fs::path game() const { return home_ / "game"; }

    const Images* images_ = nullptr;
    TempDir home_;
    ScopedEnv home_env_{"VANTREL_HOME", path_text(home_.path())};
    ScopedEnv data_env_{"VANTREL_DATA_DIR", std::nullopt};
};

// Needs no image: runs on every system.
TEST(GameProgramStart, HelpAndTheUsageErrors) {
    TempDir home;
    ScopedEnv home_env{"VANTREL_HOME", path_text(home.path())};
    const auto run = [](const std::vector<std::string>& args) { return testkit::run_program(VANTREL_GAME_EXE, args); };

    const auto help = run({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, std::string(entry::usage_text()) + "\n");
    EXPECT_EQ(help.err, "");

#ifdef _WIN32
    const auto desktop = run({"install-desktop"});
    EXPECT_EQ(desktop.status, 1);
    EXPECT_EQ(desktop.err, "Error: install-desktop is for Linux desktops; on Windows make a shortcut to vantrel.exe\n");
#else
    // The entry starts this very program unless --exec says otherwise.
    TempDir data;
    ScopedEnv data_env{"XDG_DATA_HOME", path_text(data.path())};
    const auto desktop = run({"install-desktop"});
    EXPECT_EQ(desktop.status, 0) << desktop.err;
    EXPECT_EQ(desktop.out, "wrote " + path_text(data / "applications" / "vantrel.desktop") + "\nwrote " +
                               path_text(data / "icons/hicolor/256x256/apps/vantrel.png") + "\nwrote " +
                               path_text(data / "icons/hicolor/32x32/apps/vantrel.png") + "\n");
    const std::string entry = read_text(data / "applications" / "vantrel.desktop");
    EXPECT_NE(entry.find("\nExec=" + path_text(fs::canonical(VANTREL_GAME_EXE)) + "\n"), std::string::npos) << entry;
#endif

    const auto stage = run({"play", "x"});
    EXPECT_EQ(stage.status, 1);
    EXPECT_EQ(stage.err, "Error: stage must be a number\n\nCaused by:\n    invalid digit found in string\n");
}

TEST_F(GameProgram, ImportsTheImageAndExitsElevenOnADamagedCopy) {
    const auto imported = run({"import", path_text(images_->iso)});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "imported and verified into " + path_text(game()) + "\n");
    EXPECT_TRUE(imported.err.starts_with("  0%  BIN/ravlo3k.exe\n")) << imported.err;
    EXPECT_TRUE(fs::is_regular_file(game() / "BIN" / "ravlo3k.exe"));

    TempDir other_home;
    ScopedEnv other{"VANTREL_HOME", path_text(other_home.path())};
    const auto damaged = run({"import", path_text(images_->damaged)});
    EXPECT_EQ(damaged.status, 11);
    EXPECT_EQ(damaged.out, "");
    EXPECT_NE(damaged.err.find("Error: not the supported PC disc, or a damaged copy\n"), std::string::npos) << damaged.err;
    EXPECT_NE(damaged.err.find("BIN/ravlo3k.exe differs from the PC disc's"), std::string::npos) << damaged.err;
}

TEST_F(GameProgram, DiscOptionImportsBeforeThePlayHandler) {
    // The play command starts on the imported copy (whose synthetic executable has no save
    // image to play from).
    const auto played = run({"--disc", path_text(images_->iso), "play", "0"});
    EXPECT_EQ(played.status, 1);
    EXPECT_NE(played.err.find("imported and verified into " + path_text(game()) + "\nsave: "), std::string::npos)
        << played.err;
    EXPECT_TRUE(fs::is_regular_file(game() / "BIN" / "ravlo3k.exe"));
}

// The first line a player reads of a failed import, by `import` and by `--disc`: a build
// without the release's manifest says so, and a missing path says that it is missing, never
// that the disc is the wrong one; the status stays that of a failed import.
TEST_F(GameProgram, AFailedImportSaysFirstWhatIsWrong) {
    const std::string no_dc = "this build has no release manifest for the Dreamcast release: write one from your own "
                              "copy with \"vantrel_tools manifest <your copy> dreamcast > data-manifest/dreamcast.toml\"";
    const std::string missing = path_text(images_->dir / "gone.iso");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string first;  // the start of the first line on standard error
    };
    const Case cases[] = {
        {"import without the manifest", {"import", path_text(images_->gdi)}, "Error: " + no_dc},
        {"--disc without the manifest", {"--disc", path_text(images_->gdi), "play", "0"},
         "Error: --disc " + path_text(images_->gdi) + ": " + no_dc},
        {"launcher form without the manifest", {"import", "--progress", "--game=" + path_text(images_->gdi)},
         "Error: " + no_dc},
        {"import of a missing path", {"import", missing}, "Error: " + missing + " does not exist\n"},
        {"--disc of a missing path", {"--disc", missing, "play", "0"}, "Error: --disc " + missing + " does not exist\n"},
        {"launcher form of a missing path", {"import", "--progress", "--game=" + missing},
         "Error: " + missing + " does not exist\n"},
        {"a damaged copy keeps the import's headline", {"import", path_text(images_->damaged)},
         "Error: not the supported PC disc, or a damaged copy\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run(c.args);
        EXPECT_EQ(r.status, 11) << r.err;
        // The percentages of the files unpacked before the failure come first.
        std::string err = r.err;
        while (err.size() > 4 && err[3] == '%') err.erase(0, err.find('\n') + 1);
        EXPECT_TRUE(err.starts_with(c.first)) << r.err;
        EXPECT_EQ(r.err.find("not the supported PC disc") == std::string::npos,
                  std::string_view(c.name).find("damaged") == std::string_view::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(game()));
    }
}

// Names from the disc are shown escaped: a cabinet member whose name holds a line feed and the
// launcher form's own success line, or a terminal's escape sequences, stays one visible line
// of the progress and of the refusal, and the success line is never written.
TEST_F(GameProgram, NamesFromTheDiscCannotForgeTheLaunchersLinesOrReachTheTerminal) {
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"x\nprogress 1 Game data imported and verified", R"("BIN/x\x0Aprogress 1 Game data imported and verified")"},
        {"\x1B]0;owned\x07title", R"("BIN/\x1B]0;owned\x07title")"},
        {"\x1B[2J\x1B[1;31mred\r", R"("BIN/\x1B[2J\x1B[1;31mred\x0D")"},
        {"csi\xC2\x9B" "31m", R"("BIN/csi\xC2\x9B31m")"},
        {"..\\..\\evil.dll", "BIN/..\\..\\evil.dll"},
        {"../../evil", "BIN/../../evil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        testkit::SynthPcRelease release = images_->pc;
        // A BOM makes the stored name UTF-8, so that every byte above stands as given.
        const std::string stored = "\xEF\xBB\xBF" + c.name;
        release.cabinet.members.insert(release.cabinet.members.begin(),
                                       testkit::CabinetMember::plain(0, stored, testkit::ascii("x")));
        const TempDir disc;
        testkit::write_file(disc / "DATA1.CAB", release.cabinet.build());
        const auto r = run({"import", "--progress", "--game=" + path_text(disc.path())});
        EXPECT_EQ(r.status, 11);
        const std::string& member = c.shown;
        EXPECT_EQ(r.out, "progress 0 Reading your disc image\nprogress 0.000 Unpacking " + member + "\n");
        EXPECT_NE(r.err.find(member + " is not a file of the PC disc"), std::string::npos) << r.err;
        for (const std::string* said : {&r.out, &r.err})
            for (const char b : *said) {
                const auto u = static_cast<unsigned char>(b);
                EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7F)) << static_cast<int>(u);
            }
        EXPECT_EQ(r.err.find("\xC2\x9B"), std::string::npos);
        EXPECT_FALSE(fs::exists(game()));
    }
}

// A re-import killed between its two renames leaves `game.old` and `game.partial` and no `game`:
// the next start (any command) puts back the copy whose record says it is whole, says so on
// the console and in the log, and the command finds its game data.
TEST_F(GameProgram, AStartPutsBackTheWholeCopyOfAReimportKilledBetweenItsRenames) {
    struct Case {
        const char* name;
        bool partial_whole;  // the new copy's record was written
        const char* taken;   // the folder that becomes `game`
    };
    const Case cases[] = {
        {"the new copy complete", true, "game.partial"},
        {"the new copy incomplete", false, "game.old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {"game", "game.old", "game.partial", "logs"}) fs::remove_all(home_ / f);
        const auto imported = run({"import", path_text(images_->iso)});
        ASSERT_EQ(imported.status, 0) << imported.err;
        fs::copy(game(), home_ / "game.partial", fs::copy_options::recursive);
        testkit::write_file(home_ / "game.partial" / "marker", testkit::ascii("new"));
        if (!c.partial_whole) fs::remove(home_ / "game.partial" / "vantrel-import.toml");
        fs::rename(game(), home_ / "game.old");

        // `pad` reads the game's executable before it looks at its (missing) words.
        const auto started = run({"pad"});
        EXPECT_EQ(started.status, 1) << started.err;
        EXPECT_EQ(started.err.find("no game data"), std::string::npos) << started.err;
        const std::string line = "recovered the game data: the " +
                                 std::string(c.partial_whole ? "finished import in " : "earlier import in ") +
                                 path_text(home_ / c.taken);
        EXPECT_NE(started.err.find(line), std::string::npos) << started.err;
        std::string logged;
        for (const auto& e : fs::directory_iterator(home_ / "logs")) logged += read_text(e.path());
        EXPECT_NE(logged.find(line), std::string::npos) << logged;
        EXPECT_EQ(fs::exists(game() / "marker"), c.partial_whole);
        EXPECT_TRUE(fs::is_regular_file(game() / "vantrel-import.toml"));
    }
}

// The README's recipe for a build with a release manifest, run on the synthetic PC release:
// its `vantrel_tools manifest` line writes data-manifest/pc.toml from the copy, which is the
// file this test build embeds (tests/entry/manifests/pc.toml, as data-manifest/pc.toml is in
// a real build), and the program built with it imports the release.
TEST_F(GameProgram, TheReadmeRecipeForAReleaseManifestImportsTheRelease) {
#ifdef VANTREL_TOOLS_EXE
    const std::string readme = read_text(fs::path(VANTREL_SOURCE_DIR) / "README.md");
    const std::string line = "vantrel_tools manifest <your copy> pc > data-manifest/pc.toml\n";
    ASSERT_NE(readme.find("## Release manifests"), std::string::npos);
    ASSERT_NE(readme.find(line, readme.find("## Release manifests")), std::string::npos) << "README lost the recipe";
    const auto manifest = testkit::run_program(VANTREL_TOOLS_EXE, {"manifest", path_text(images_->dir / "pc"), "pc"});
    ASSERT_EQ(manifest.status, 0) << manifest.err;
    TempDir checkout;
    fs::create_directories(checkout / "data-manifest");
    testkit::write_file(checkout / "data-manifest" / "pc.toml", testkit::ascii(manifest.out));
    EXPECT_EQ(read_text(checkout / "data-manifest" / "pc.toml"), read_text(fs::path(VANTREL_ENTRY_MANIFESTS) / "pc.toml"));

    const auto imported = run({"import", path_text(images_->iso)});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "imported and verified into " + path_text(game()) + "\n");
#else
    FAIL() << "this build has no vantrel_tools to write the manifest";
#endif
}

}  // namespace
}  // namespace vantrel
