// The synthetic game whose screens show, written as a game folder, and the disc image of its PC
// release: the folder the Windows build's program tests play from and the image a player's
// first start imports are written by these cases on the Linux side, into the folder named by
// VANTREL_LINUX_FIXTURES (a fresh one otherwise), and read back here.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "vantrel/base/files.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/synth_pc_release.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

fs::path fixtures(const testkit::TempDir& fresh) {
    const char* handed = std::getenv("VANTREL_LINUX_FIXTURES");
    return handed != nullptr && *handed != '\0' ? fs::path(handed) : fresh.path();
}

TEST(SyntheticGameFolder, TheShownGameIsWrittenWholeWhereTheFixturesGo) {
    const testkit::TempDir fresh;
    const fs::path root = fixtures(fresh) / "shown";
    fs::remove_all(root);
    const testkit::SyntheticGame game = testkit::shown_game();
    game.write_to(root);

    EXPECT_EQ(testkit::read_file(root / testkit::synthetic::kExePath), game.exe_bytes());
    std::size_t files = 0;
    for (const auto& [name, bytes] : game.data_files()) {
        EXPECT_EQ(testkit::read_file(root / testkit::synthetic::kDataFolder / name), bytes) << name;
        ++files;
    }
    EXPECT_GT(files, 10u);
    std::size_t on_disk = 0;
    for (const auto& e : fs::directory_iterator(root / testkit::synthetic::kDataFolder)) on_disk += e.is_regular_file();
    EXPECT_EQ(on_disk, files);
}

// The shown game's PC release (shown-release) and its disc as an image (shown-disc.iso), which the programs built with
// its manifest (tests/entry/shown/pc.toml, what `vantrel_tools manifest` prints for it) import.
TEST(SyntheticGameFolder, TheShownReleasesDiscImageIsWrittenWhereTheFixturesGoAndItsManifestHolds) {
    const testkit::TempDir fresh, work;
    const fs::path image = fixtures(fresh) / "shown-disc.iso", copy = fixtures(fresh) / "shown-release";
    fs::remove_all(copy);
    const testkit::SynthPcRelease release = testkit::synthetic_pc_release(testkit::shown_game());
    release.write_to(copy);
    testkit::write_file(image, testkit::iso_of_folder(copy / "disc", work / "iso", "SYNTH_PC"));
    EXPECT_GT(fs::file_size(image), 100'000u);
#ifdef VANTREL_TOOLS_EXE
    const auto manifest = testkit::run_program(VANTREL_TOOLS_EXE, {"manifest", path_text(copy), "pc"});
    ASSERT_EQ(manifest.status, 0) << manifest.err;
    EXPECT_EQ(manifest.out, testkit::read_text(fs::path(VANTREL_SHOWN_MANIFESTS) / "pc.toml"))
        << "the shown game changed: write tests/entry/shown/pc.toml again with `vantrel_tools manifest`";
#else
    FAIL() << "this build has no vantrel_tools to write the manifest";
#endif
}

}  // namespace
}  // namespace vantrel
