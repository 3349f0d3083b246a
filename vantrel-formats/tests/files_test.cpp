#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "vantrel/base/files.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

TEST(FindFileIgnoringCase, RegularFilesByAsciiCaseOnly) {
    testkit::TempDir dir;
    testkit::write_file(dir / "Data1.Cab", testkit::ascii("cab"));
    testkit::write_file(dir / "\xC3\xA9t\xC3\xA9.bin", testkit::ascii("summer"));  // é lower case
    fs::create_directories(dir / "CG1.ROM");  // a folder is never the file
    struct Case {
        const char* name;
        fs::path folder;
        std::string wanted;
        std::optional<fs::path> found;
    };
    const Case cases[] = {
        {"other case", dir.path(), "DATA1.CAB", dir / "Data1.Cab"},
        {"same case", dir.path(), "Data1.Cab", dir / "Data1.Cab"},
        {"ASCII only: É is not é", dir.path(), "\xC3\x89T\xC3\x89.BIN", std::nullopt},
        {"non-ASCII bytes equal", dir.path(), "\xC3\xA9T\xC3\xA9.BIN", dir / "\xC3\xA9t\xC3\xA9.bin"},
        {"a folder of the name", dir.path(), "cg1.rom", std::nullopt},
        {"empty name", dir.path(), "", std::nullopt},
        {"a path, not a name", dir.path(), "./Data1.Cab", std::nullopt},
        {"no such folder", dir / "missing", "x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(find_file_ignoring_case(c.folder, c.wanted), c.found) << c.name;
}

}  // namespace
}  // namespace vantrel
