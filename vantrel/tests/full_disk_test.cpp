// The game's writers on a full disk (the write seam fails the next file write as ENOSPC does):
// each fails with a message naming its file, and the file it was to replace stays whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "vantrel/storage/config/toml.hpp"

#include "vantrel/base/atomic_write.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/storage/config/config_file.hpp"
#include "vantrel/storage/marks/marks.hpp"
#include "vantrel/storage/replay/replay_store.hpp"
#include "vantrel/storage/save/save.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::TempDir;

// Each case runs its writer twice in a fresh temporary folder: version 1 on a working disk to
// create the file, then version 2 with the first write made to fail. The bytes and the folder
// listing taken between the two runs must be unchanged after the second.
TEST(FullDisk, EachWriterFailsNamingItsFileAndKeepsTheOldOne) {
    struct Case {
        const char* name;
        const char* file;  // under the home
        // The version goes into the written content (scale, fill byte, stage or screen name), so a
        // file replaced by the second run would differ from the first run's bytes.
        std::function<std::expected<void, Error>(const fs::path& home, int version)> write;
    };
    const Case cases[] = {
        {"config", "config.toml",
         [](const fs::path& home, int v) {
             std::ostringstream err;
             const toml::value<std::int64_t> scale(v);
             return update_config_file(home / "config.toml", "ui_scale", &scale, err);
         }},
        {"save", "eeprom.dat",
         [](const fs::path& home, int v) {
             SaveImage image;
             image.fill(static_cast<std::uint8_t>(v));
             Save save = unpack_save(image, home / "eeprom.dat");
             return save.write_at_exit();
         }},
        {"replays", "REPLAY.DAT",
         [](const fs::path& home, int v) {
             ReplayStore store = ReplayStore::load(home / "REPLAY.DAT");
             KeptReplay replay;
             replay.stage = static_cast<std::uint32_t>(v);
             replay.kept = true;
             store.keep(0, replay);
             return store.write();
         }},
        {"mark", "marks/19700101-000001-1/mark.toml",
         [](const fs::path& home, int v) -> std::expected<void, Error> {
             std::ostringstream err;
             const IssueMark mark{home / "marks" / "19700101-000001-1", 1, 1};
             // The folder must exist before the mark is written into it; on the second run it is
             // already there and this call changes nothing.
             fs::create_directories(mark.path);
             MarkData data;
             data.screen = v == 1 ? "title" : "attract";
             return save_issue_mark(mark, data, nullptr, "", err);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        fs::path file = home / c.file;
        // Case paths are spelled with forward slashes, so they are turned to the system's
        // separator; otherwise the search for this path in the error message could miss on
        // Windows.
        file.make_preferred();
        ASSERT_TRUE(c.write(home.path(), 1));
        const auto old = read_file(file);
        // The listing shows a leftover temporary file, which comparing the target's bytes cannot.
        // It is sorted because a directory iterator promises no order.
        const auto names = [&] {
            std::vector<std::string> n;
            for (const auto& e : fs::directory_iterator(file.parent_path())) n.push_back(path_text(e.path().filename()));
            std::sort(n.begin(), n.end());
            return n;
        };
        const auto before = names();
        // The first write the writer makes fails; a mark's first is its mark.toml here (it
        // has no runs to write inputs for).
        fail_nth_write_for_tests(1);
        const auto failed = c.write(home.path(), 2);
        // The failure is switched off before the assertions, since a failed ASSERT returns at once
        // and would leave it set for later writes.
        fail_nth_write_for_tests(0);
        ASSERT_FALSE(failed);
        const std::string said = failed.error().short_form();
        EXPECT_NE(said.find(path_text(file)), std::string::npos) << said;
        EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
        EXPECT_EQ(read_file(file), old);
        EXPECT_EQ(names(), before);
    }
}

}  // namespace
}  // namespace vantrel
