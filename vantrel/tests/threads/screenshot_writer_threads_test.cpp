// The issue-mark screenshot threads: several at once each write their own whole PNG, the ones
// still running when their owner goes are joined, and a failed write names its path.

#include <gtest/gtest.h>

#include <mutex>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/storage/marks/screenshot_writer.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

// Byte i is i * 7 + seed, cut to eight bits: with seed 3, byte 40 is 283 - 256 = 27. Different
// seeds differ in every byte, so a mix-up between threads shows.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return rgba;
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
    // An unreadable file gives an empty vector, so a missing picture fails the comparison instead
    // of stopping the test.
    auto bytes = read_whole_file(p);
    return bytes ? std::vector<std::uint8_t>(bytes->begin(), bytes->end()) : std::vector<std::uint8_t>{};
}

TEST(ScreenshotWriters, EachThreadWritesItsWholePictureAndADroppedOwnerJoinsThem) {
    testkit::TempDir dir;
    // Declared before the writers, as their threads may call back until they are joined; the lock
    // is there because several may report at once.
    std::mutex m;
    std::string said;
    {
        ScreenshotWriters writers([&](const std::string& line) {
            const std::lock_guard lock(m);
            said += line;
        });
        for (std::uint8_t k = 0; k < 4; ++k)
            writers.start(picture(320, 240, k), 320, 240, dir.path() / fmt::format("shot{}.png", k));
        // Only an upper limit, since the number still held depends on timing.
        EXPECT_LE(writers.held(), 4u);
        // The new owner is destroyed at the closing brace and joins the threads there, so the
        // files are complete when read below.
        ScreenshotWriters moved = std::move(writers);  // the handles go with the owner
        EXPECT_EQ(writers.held(), 0u);
    }
    for (std::uint8_t k = 0; k < 4; ++k)
        EXPECT_EQ(file_bytes(dir.path() / fmt::format("shot{}.png", k)), encode_png(320, 240, picture(320, 240, k)))
            << int(k);
    EXPECT_EQ(said, "");
}

TEST(ScreenshotWriters, AFailedWriteNamesItsPath) {
    testkit::TempDir dir;
    std::mutex m;
    std::string said;
    // The "gone" folder is never created, so opening the file fails.
    const auto path = dir.path() / "gone" / "screenshot.png";
    {
        ScreenshotWriters writers([&](const std::string& line) {
            const std::lock_guard lock(m);
            said += line;
        });
        writers.start(picture(2, 2, 0), 2, 2, path);
        writers.join_all();
        EXPECT_EQ(writers.held(), 0u);
    }
    EXPECT_TRUE(said.starts_with(fmt::format("mark: writing {}: ", path_text(path)))) << said;
    EXPECT_TRUE(said.ends_with("\n")) << said;
}

}  // namespace
}  // namespace vantrel
