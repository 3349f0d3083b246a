// The synthetic game whose screens show, written as a game folder: the folder the Windows
// build's program tests play from is written by this case on the Linux side, into the folder
// named by VANTREL_LINUX_FIXTURES (a fresh one otherwise), and read back here file for file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

TEST(SyntheticGameFolder, TheShownGameIsWrittenWholeWhereTheFixturesGo) {
    const testkit::TempDir fresh;
    const char* handed = std::getenv("VANTREL_LINUX_FIXTURES");
    const fs::path root = (handed != nullptr && *handed != '\0' ? fs::path(handed) : fresh.path()) / "shown";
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

}  // namespace
}  // namespace vantrel
