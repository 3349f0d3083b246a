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
#include "vantrel/testkit/synth_pc_release.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testkit::ScopedEnv;
using testkit::TempDir;

using testkit::read_text;

// The synthetic PC release as an ISO image, and a copy whose executable member is damaged.
struct Images {
    TempDir dir;
    testkit::SynthPcRelease pc = testkit::synthetic_pc_release();
    fs::path iso, damaged;

    Images() {
        pc.write_to(dir / "pc");
        iso = dir / "synth.iso";
        testkit::write_file(iso, testkit::iso_of_folder(dir / "pc" / "disc", dir / "work", "SYNTH_PC"));
        testkit::SynthPcRelease bad = pc;
        bad.cabinet.members.front().stored[0] ^= 1;
        bad.write_to(dir / "bad");
        damaged = dir / "damaged.iso";
        testkit::write_file(damaged, testkit::iso_of_folder(dir / "bad" / "disc", dir / "badwork", "SYNTH_PC"));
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
