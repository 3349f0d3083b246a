#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantrel/formats/replay_file.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

using testkit::ascii;
using testkit::Bytes;
using testkit::ByteWriter;

ReplayRecord sample(std::uint32_t i) {
    ReplayRecord r;
    r.index = i;
    r.valid = true;
    r.distance = 12.5f + static_cast<float>(i);
    r.tick = 3 * i;
    r.value = -17 + static_cast<std::int32_t>(i);
    r.speed = 0.1f * static_cast<float>(i);
    r.power_notch = static_cast<std::uint8_t>(i % 5);
    r.brake_notch = static_cast<std::uint8_t>(i % 9);
    r.buttons_a = ~0x100u;
    r.buttons_b = ~0x100000u;
    r.buttons_c = ~0x100100u;
    return r;
}

ReplayFile small_store() {
    ReplayFile f;
    f.changed = true;
    ReplayGroup g;
    g.difficulty = 2;
    g.active = true;
    KeptReplay kept;
    kept.stage = 7;
    kept.kept = true;
    ReplayTrack t;
    t.stage = 7;
    t.recording = true;
    t.mark = -1;
    t.records = {sample(0), sample(1)};
    kept.tracks.push_back(t);
    KeptReplay dropped;  // not kept: reads and writes all the same
    dropped.stage = 3;
    g.replays = {kept, dropped};
    f.groups = {g, ReplayGroup{0, false, {}}};
    return f;
}

TEST(ReplayFile, EmptyStoreBytesAndRoundTrip) {
    for (bool changed : {false, true}) {
        ReplayFile f;
        f.changed = changed;
        const Bytes bytes = ReplayFile::write(f);
        Bytes want = ascii("RPLY1.3\r\n");
        want.insert(want.end(), {static_cast<std::uint8_t>(changed), 0, 0, 0, 0, 0});
        EXPECT_EQ(bytes, want);
        auto back = ReplayFile::read(bytes);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->changed, changed);
        EXPECT_TRUE(back->groups.empty());
    }
}

TEST(ReplayFile, NestedStoreRoundTripsFieldByField) {
    const ReplayFile f = small_store();
    const Bytes bytes = ReplayFile::write(f);
    // Magic, flag, groups: 2 × (header 8 + count 2), one kept replay with a track of two
    // records and one without tracks.
    EXPECT_EQ(bytes.size(), 9 + 4 + 2 + (8 + 2) + (8 + 2) + (12 + 2 + 2 * 35) + (8 + 2) + (8 + 2));
    auto back = ReplayFile::read(bytes);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, f);

    // The record's bytes in file order: index, valid, distance, tick, value, speed, notches,
    // the three button words.
    const std::size_t rec1 = bytes.size() - (8 + 2) - (8 + 2) - 35;
    ByteWriter w;
    const ReplayRecord s = sample(1);
    w.u32(1).u8(1).f32(s.distance).u32(3).i32(-16).f32(s.speed).u8(1).u8(1);
    w.u32(~0x100u).u32(~0x100000u).u32(~0x100100u);
    EXPECT_EQ(Bytes(bytes.begin() + rec1, bytes.begin() + rec1 + 35), w.data());

    // Any non-zero flag reads as set; trailing bytes are ignored.
    Bytes odd = bytes;
    odd[9] = 0x80;
    odd.insert(odd.end(), {1, 2, 3});
    auto back2 = ReplayFile::read(odd);
    ASSERT_TRUE(back2) << back2.error().message();
    EXPECT_EQ(*back2, f);
}

TEST(ReplayFile, MagicLine) {
    struct Case { std::string head; bool reads; Bytes found; };
    const Bytes tail = {0, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {"RPLY1.3\r\n", true, {}},
        {"RPLY1.3\n", true, {}},
        {"RPLY1.3  \t\r\n", true, {}},
        {"RPLY1.3\f\n", true, {}},
        {" RPLY1.3\r\n", false, ascii(" RPLY1.3\r\n")},
        {"RPLY1.3\v\n", false, ascii("RPLY1.3\v\n")},
        {"RPLY1.2\r\n", false, ascii("RPLY1.2\r\n")},
        {"RPLY1.3 and some more text\n", false, ascii("RPLY1.3 and some")},
    };
    for (const auto& c : cases) {
        Bytes bytes = ascii(c.head);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        auto got = ReplayFile::read(bytes);
        if (c.reads) {
            EXPECT_TRUE(got) << c.head << ": " << got.error().message();
        } else {
            ASSERT_FALSE(got) << c.head;
            EXPECT_EQ(got.error(), FormatError::bad_magic("REPLAY.DAT", c.found)) << c.head;
        }
    }
    // Without an LF the whole file is the line.
    auto empty = ReplayFile::read({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), FormatError::bad_magic("REPLAY.DAT", Bytes{}));
    const Bytes long_line = ascii("NOT A REPLAY FILE AT ALL");
    EXPECT_EQ(ReplayFile::read(long_line).error(),
              FormatError::bad_magic("REPLAY.DAT", ascii("NOT A REPLAY FIL")));
}

TEST(ReplayFile, Truncation) {
    const Bytes magic = ascii("RPLY1.3\r\n");
    EXPECT_EQ(ReplayFile::read(magic).error(), FormatError::truncated("REPLAY.DAT", 9, 4, 9));
    // No LF: the flag would follow the line, at the end of the file.
    EXPECT_EQ(ReplayFile::read(ascii("RPLY1.3 ")).error(),
              FormatError::truncated("REPLAY.DAT", 8, 4, 8));

    const Bytes whole = ReplayFile::write(small_store());
    // Cut inside the first record's speed (record starts after magic 9, flag 4, count 2,
    // group 8 + 2, kept 8 + 2, track 12 + 2).
    const std::size_t rec0 = 9 + 4 + 2 + 10 + 10 + 14;
    const Bytes cut(whole.begin(), whole.begin() + rec0 + 19);
    auto got = ReplayFile::read(cut);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), FormatError::truncated("REPLAY.DAT", rec0 + 17, 4, rec0 + 19));
    // Cut after the last complete byte of a u8 field boundary: the brake notch is missing.
    const Bytes cut2(whole.begin(), whole.begin() + rec0 + 22);
    EXPECT_EQ(ReplayFile::read(cut2).error(),
              FormatError::truncated("REPLAY.DAT", rec0 + 22, 1, rec0 + 22));
}

TEST(ReplayFile, CountEscapeAtItsBoundary) {
    for (std::size_t n : {std::size_t{65534}, std::size_t{65535}}) {
        ReplayFile f;
        ReplayGroup g;
        KeptReplay k;
        ReplayTrack t;
        t.records.resize(n);
        for (std::size_t i = 0; i < n; ++i) t.records[i].index = static_cast<std::uint32_t>(i);
        k.tracks.push_back(std::move(t));
        g.replays.push_back(std::move(k));
        f.groups.push_back(std::move(g));
        const Bytes bytes = ReplayFile::write(f);
        const std::size_t count_at = 9 + 4 + 2 + 10 + 10 + 12;
        if (n == 65534) {
            EXPECT_EQ(bytes[count_at], 0xFE);
            EXPECT_EQ(bytes[count_at + 1], 0xFF);
            EXPECT_EQ(bytes[count_at + 2], 0);  // the first record's index
            EXPECT_EQ(bytes.size(), count_at + 2 + 35 * n);
        } else {
            const Bytes escaped = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
            EXPECT_EQ(Bytes(bytes.begin() + count_at, bytes.begin() + count_at + 6), escaped);
            EXPECT_EQ(bytes.size(), count_at + 6 + 35 * n);
        }
        auto back = ReplayFile::read(bytes);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, f);
    }
}

TEST(ReplayFile, CountTooLargeFailsBeforeAnyItem) {
    // A group count of 5 with 16 bytes after it: 5 passes the bound (16 / 4 + 1) and the
    // groups' reads fail; 6 fails at the count itself.
    for (std::uint16_t n : {std::uint16_t{5}, std::uint16_t{6}}) {
        ByteWriter w(ascii("RPLY1.3\r\n"));
        w.u32(0).u16(n).zeros(16);
        auto got = ReplayFile::read(w.data());
        ASSERT_FALSE(got);
        if (n == 5)
            EXPECT_TRUE(got.error().is<FormatError::Truncated>()) << got.error().message();
        else
            EXPECT_EQ(got.error().message(), "REPLAY.DAT: count 6 at 0xf");
    }
    // The escaped form of a huge record count, deep inside a track.
    ByteWriter w(ascii("RPLY1.3\r\n"));
    w.u32(1).u16(1).u32(0).u32(1).u16(1).u32(4).u32(1).u16(1).u32(4).u32(1).i32(-1);
    w.u16(0xFFFF).u32(0x7FFFFFFF).zeros(35);
    auto got = ReplayFile::read(w.data());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "REPLAY.DAT: count 2147483647 at 0x35");
}

}  // namespace
}  // namespace vantrel
