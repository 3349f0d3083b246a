// The writer behind the game shared by two owners on threads of their own: each owner's
// changes land in its order and what they said comes back to it whole, while a third thread
// reads the bytes still on their way.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "vantrel/base/files.hpp"
#include "vantrel/storage/save/write_behind.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

TEST(WritesBehindThreads, TwoOwnersKeepTheirOrderWhileAReaderLooksOn) {
    testkit::TempDir dir;
    constexpr int kChanges = 40;
    std::ostringstream said[2];
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            for (int owner = 0; owner < 2; ++owner) {
                if (const auto bytes = bytes_behind(dir.path() / fmt::format("owner{}.dat", owner))) {
                    EXPECT_EQ(bytes->size(), 1u);
                }
            }
            std::this_thread::yield();
        }
    });
    std::thread owners[2];
    for (int owner = 0; owner < 2; ++owner)
        owners[owner] = std::thread([&, owner] {
            WritesBehind writes;
            const std::filesystem::path target = dir.path() / fmt::format("owner{}.dat", owner);
            for (int k = 0; k < kChanges; ++k) {
                writes.write(
                    target, {static_cast<std::uint8_t>(k)},
                    [k](std::expected<void, Error> written) {
                        return WritesBehind::Outcome{written ? fmt::format("{}\n", k) : "failed\n", std::nullopt};
                    },
                    &said[owner]);
                if (k % 8 == 0) {
                    EXPECT_TRUE(writes.collect());
                }
            }
            EXPECT_TRUE(writes.finish());
            EXPECT_EQ(writes.pending(), 0u);
        });
    for (std::thread& t : owners) t.join();
    done = true;
    reader.join();
    std::string expected;
    for (int k = 0; k < kChanges; ++k) expected += fmt::format("{}\n", k);
    for (int owner = 0; owner < 2; ++owner) {
        EXPECT_EQ(said[owner].str(), expected) << owner;
        EXPECT_EQ(testkit::read_file(dir.path() / fmt::format("owner{}.dat", owner)),
                  (std::vector<std::uint8_t>{kChanges - 1}));
        EXPECT_FALSE(bytes_behind(dir.path() / fmt::format("owner{}.dat", owner)));
    }
}

}  // namespace
}  // namespace vantrel
