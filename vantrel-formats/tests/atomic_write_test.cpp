#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "vantrel/base/files.hpp"
#include "vantrel/base/atomic_write.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testkit::ascii;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

TEST(WriteAtomically, CreatesTheFolderAndReplacesTheTarget) {
    TempDir dir;
    const fs::path target = dir / "home" / "deeper" / "eeprom.dat";
    ASSERT_TRUE(write_atomically(target, ascii("first")));
    EXPECT_EQ(read_file(target), ascii("first"));
    ASSERT_TRUE(write_atomically(target, ascii("2nd")));
    EXPECT_EQ(read_file(target), ascii("2nd"));
    EXPECT_FALSE(fs::exists(dir / "home" / "deeper" / "eeprom.dat.tmp"));
    ASSERT_TRUE(write_atomically(target, {}));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(WriteAtomically, FailuresNameTheirPathAndLeaveTheTarget) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> arrange;
        std::string target;    // under the folder
        std::string failed_at; // the path of the outermost message
        std::string tmp_holds; // what <target>.tmp holds afterwards, "" for no file
    };
    const Case cases[] = {
        // The rename is the step that fails when the target is a folder with something in it;
        // the new bytes have gone through the temporary file.
        {"rename",
         [](const fs::path& d) {
             fs::create_directories(d / "eeprom.dat");
             write_file(d / "eeprom.dat" / "kept", ascii("old"));
         },
         "eeprom.dat", "eeprom.dat", "new"},
        {"temporary file",
         [](const fs::path& d) {
             write_file(d / "eeprom.dat", ascii("old"));
             fs::create_directories(d / "eeprom.dat.tmp" / "x");
         },
         "eeprom.dat", "eeprom.dat.tmp", ""},
        {"folder",
         [](const fs::path& d) { write_file(d / "home", ascii("a file")); },
         "home/eeprom.dat", "home", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.arrange(dir.path());
        const fs::path target = dir.path() / fs::path(c.target);
        auto written = write_atomically(target, ascii("new"));
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message(), path_text(dir.path() / fs::path(c.failed_at)));
        EXPECT_EQ(written.error().cause_count(), 1u);
        if (c.tmp_holds.empty()) {
            EXPECT_FALSE(fs::is_regular_file(temporary_path(target)));
        } else {
            EXPECT_EQ(read_file(temporary_path(target)), ascii(c.tmp_holds));
        }
        if (fs::is_directory(target)) {
            EXPECT_EQ(read_file(target / "kept"), ascii("old"));
        } else if (fs::exists(target)) {
            EXPECT_EQ(read_file(target), ascii("old"));
        }
    }
}

TEST(WriteAtomically, TemporaryNameAppendsToTheWholeName) {
    EXPECT_EQ(temporary_path(fs::path("a") / "eeprom.dat"), fs::path("a") / "eeprom.dat.tmp");
    EXPECT_EQ(temporary_path("REPLAY.DAT"), fs::path("REPLAY.DAT.tmp"));
}

}  // namespace
}  // namespace vantrel
