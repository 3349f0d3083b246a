/*
 * Checks the tbl.rom reader and writer from both ends. Hand-written member bytes go through
 * ArtEntry::parse and are matched against exact entries or exact error text, while random entry
 * lists go through write_tbl_rom and back through read_tbl_rom. The last test packs raw members
 * with Rom2::write to see which error a failing read reports.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vantrel/formats/rom2.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

using testkit::Bytes;

TEST(ArtEntry, ParsesExactlySizedMembers) {
    struct Case {
        Bytes member;
        std::string message;  // empty: parses
        // Compared only when message is empty, so the failing cases leave it as {}.
        ArtEntry entry;
    };
    // A member is cols, rows, then one little-endian 16-bit tile per cell: 2x1 takes 2 + 2 * 2 = 6
    // bytes, and 255x255 asks for 2 * 65025 = 130050 after the header.
    const Case cases[] = {
        {{2, 1, 5, 0, 6, 0}, "", {{5, 6}, 2, 1}},
        {{2, 1, 5, 0, 6, 0, 0}, "tbl.rom tilemap: size 7 for 2x1", {}},
        {{}, "tbl.rom tilemap: need 1 bytes at offset 0x0, input is 0 bytes", {}},
        {{2}, "tbl.rom tilemap: need 1 bytes at offset 0x1, input is 1 bytes", {}},
        {{2, 1, 5, 0, 6}, "tbl.rom tilemap: need 4 bytes at offset 0x2, input is 5 bytes", {}},
        {{255, 255}, "tbl.rom tilemap: need 130050 bytes at offset 0x2, input is 2 bytes", {}},
        // No tiles: valid, and nothing may follow.
        {{0, 7}, "", {{}, 0, 7}},
        {{3, 0}, "", {{}, 3, 0}},
        {{0, 0, 1}, "tbl.rom tilemap: size 3 for 0x0", {}},
        {{1, 2, 0x34, 0x12, 0xFF, 0xFF}, "", {{0x1234, 0xFFFF}, 1, 2}},
    };
    for (const auto& c : cases) {
        auto entry = ArtEntry::parse(c.member);
        if (c.message.empty()) {
            ASSERT_TRUE(entry.has_value()) << entry.error().message();
            EXPECT_EQ(*entry, c.entry);
        } else {
            ASSERT_FALSE(entry.has_value()) << c.message;
            EXPECT_EQ(entry.error().message(), c.message);
        }
    }
}

TEST(TblRom, WriteThenReadGivesBackTheEntries) {
    // The fixed seed makes a failing round repeat on the next run.
    std::mt19937 rng(110);
    for (int round = 0; round < 30; ++round) {
        // Zero entries and zero cols or rows can come up, so empty files and empty tilemaps take
        // the round trip too.
        std::vector<ArtEntry> entries(rng() % 10);
        for (ArtEntry& e : entries) {
            e.cols = static_cast<std::uint8_t>(rng() % 6);
            e.rows = static_cast<std::uint8_t>(rng() % 6);
            e.tiles.resize(std::size_t{e.cols} * e.rows);
            for (auto& t : e.tiles) t = static_cast<std::uint16_t>(rng());
        }
        const Bytes file = write_tbl_rom(entries);
        auto back = read_tbl_rom(file);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, entries);
        // One member per entry, in order: the member's position is the entry's number.
        EXPECT_EQ(Rom2::parse(file)->count(), entries.size());
    }
}

TEST(TblRom, TheFirstBadMemberEndsTheReadWithItsOwnError) {
    // The second and third members are both bad; getting the second one's message shows that
    // members are read in order.
    const Bytes members[] = {{1, 1, 9, 0}, {2, 1, 5, 0, 6, 0, 0}, {}};
    auto read = read_tbl_rom(Rom2::write(std::span<const Bytes>(members)));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), "tbl.rom tilemap: size 7 for 2x1");
    EXPECT_EQ(read_tbl_rom(testkit::ascii("ROM")).error().message(),
              "ROM2: need 4 bytes at offset 0x0, input is 3 bytes");
}

}  // namespace
}  // namespace vantrel
