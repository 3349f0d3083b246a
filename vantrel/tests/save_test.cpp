/*
 * Checks how a save is opened from the game's executable and an optional eeprom file, changed in
 * memory, and written back. Nearly all tests start from one factory image built from a synthetic
 * executable and give each save files of its own in a temporary folder. A change goes from the
 * setter into the image, then to a writer that works behind the caller, so a test waits for that
 * writer before it reads a file. Stderr is captured around the calls whose warnings matter, since
 * failed background writes are reported there. The sync delay is shared by the whole process, so a
 * test that raises it sets it back to zero.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <filesystem>
#include <string>

#include "vantrel/base/atomic_write.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/storage/config/config_file.hpp"
#include "vantrel/storage/save/save.hpp"
#include "vantrel/storage/save/write_behind.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/shared_fixture.hpp"
#include "vantrel/testkit/synth_exe.hpp"
#include "vantrel/testkit/synth_exe_drive.hpp"
#include "vantrel/testkit/synth_save.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

// The synthetic executable, parsed, beside the save image it was built from, so tests can compare
// what the code extracts with what was put in. The order of the members matters: they are
// initialised as declared, bytes is built from save, and exe is parsed from bytes.
struct Factory {
    testkit::SynthFactorySave save = testkit::SynthFactorySave::sample();
    Bytes bytes;
    PeImage exe;
    SaveImage image{};
    Factory() : bytes(built()), exe(PeImage::parse(bytes).value()) {
        std::copy(save.image.begin(), save.image.end(), image.begin());
    }
    // Runs inside the constructor's initialiser list, so it may use save but none of the members
    // declared after it.
    Bytes built() const {
        testkit::SynthExe synth;
        save.write_to(synth);
        return synth.bytes();
    }
};

// Gives each test a fresh temporary folder while the executable comes from the static fixture.
// Tests must treat the factory data as read-only, which the const pointer f_ enforces.
class SaveTest : public testing::Test {
protected:
    // A fatal assertion in SetUp keeps the test body from running, so the bodies can use f_
    // without a null check.
    void SetUp() override {
        f_ = fixture_.get();
        ASSERT_TRUE(f_) << fixture_.error();
    }
    Save open(const std::optional<fs::path>& path) const {
        auto save = Save::open(f_->exe, path);
        EXPECT_TRUE(save) << save.error().short_form();
        return std::move(*save);
    }
    // Turns the fixed-size image into the byte vector that read_file and write_file deal in, so
    // that a comparison also covers the length of the file.
    static Bytes image_bytes(const SaveImage& image) { return Bytes(image.begin(), image.end()); }

    static testkit::SharedFixture<Factory> fixture_;
    const Factory* f_ = nullptr;
    TempDir dir_;
    // Built from dir_, so it has to stay declared after it. No file exists here until a test or a
    // save writes one.
    fs::path eeprom_ = dir_ / "eeprom.dat";
};
testkit::SharedFixture<Factory> SaveTest::fixture_;

// Besides the assembled image, this checks that losing one piece fails the open and that the error
// names that piece by its address.
TEST_F(SaveTest, FactoryImageIsMadeOfItsThreePieces) {
    auto image = default_save_image(f_->exe);
    ASSERT_TRUE(image);
    EXPECT_EQ(*image, f_->image);
    const char* contexts[] = {"default eeprom image at 0x467768", "default eeprom image at 0x467790",
                              "default eeprom image at 0x467aa0"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& piece = testkit::kSaveImagePieces[i];
        testkit::SynthExe synth;
        f_->save.write_to(synth);
        testkit::BuiltExe built = synth.build();
        // Punching a hole at a single piece per round leaves the other two readable, so the
        // message can be tied to the piece in hand.
        testkit::punch_hole(built, piece.va, 1);
        const Bytes bytes = built.bytes();
        const PeImage exe = PeImage::parse(bytes).value();
        const auto failed = Save::open(exe, std::nullopt);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(), contexts[i]);
        // The context wraps the underlying read error, which stays attached as the one cause.
        EXPECT_EQ(failed.error().cause_count(), 1u);
    }
}

// The first two bytes decide whether a file is used. A file that matches them replaces the factory
// image, and one that does not leaves the factory image in place, without a word at this stage.
TEST_F(SaveTest, OpensTheFileOverTheFactoryImage) {
    const SaveImage& factory = f_->image;
    Bytes matching(2000);
    // A running pattern in which neighbouring bytes differ by 5, so shifted or partly copied data
    // would show. The next two lines give it the factory header, without which it would be
    // refused.
    for (std::size_t i = 0; i < matching.size(); ++i) matching[i] = static_cast<std::uint8_t>(i * 5 + 1);
    matching[0] = factory[0];
    matching[1] = factory[1];
    Bytes foreign = matching;
    // One flipped bit in the second byte is enough to make the file foreign, which shows that both
    // header bytes are compared.
    foreign[1] ^= 1;
    struct Case {
        const char* name;
        std::optional<Bytes> file;
        Bytes image;
    };
    Bytes short_image(matching.begin(), matching.begin() + 100);
    // What a short file does not cover reads as zero, not as factory data: here bytes 0 to 99 come
    // from the file and the rest are 0.
    short_image.resize(kSaveImageSize, 0);
    // The empty file counts as missing, and the 2000-byte file is cut at kSaveImageSize, its tail
    // ignored.
    const Case cases[] = {
        {"missing", std::nullopt, image_bytes(factory)},
        {"empty", Bytes{}, image_bytes(factory)},
        {"100 bytes", Bytes(matching.begin(), matching.begin() + 100), short_image},
        {"2000 bytes", matching, Bytes(matching.begin(), matching.begin() + kSaveImageSize)},
        {"foreign header", foreign, image_bytes(factory)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.file) write_file(dir / "eeprom.dat", *c.file);
        testing::internal::CaptureStderr();
        const Save save = open(dir / "eeprom.dat");
        // Even the foreign file is opened silently; its warning comes with the first write that
        // would replace it.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(image_bytes(save.image), c.image);
        EXPECT_EQ(save.eeprom_path, dir / "eeprom.dat");
        EXPECT_TRUE(save.save_on_change_switch);
        EXPECT_FALSE(save.replays_changed);
        EXPECT_EQ(save.replays.path(), dir / "REPLAY.DAT");
    }

    // Zero bytes would pass the header rule over a factory header of zero and give a zeroed save.
    SaveImage zero_header = factory;
    zero_header[0] = zero_header[1] = 0;
    EXPECT_EQ(image_over_factory(zero_header, {}).image, zero_header);
    EXPECT_FALSE(image_over_factory(zero_header, {}).foreign);
    EXPECT_TRUE(image_over_factory(factory, std::span(foreign)).foreign);

    // Any other read failure fails the open under the path.
    fs::create_directories(dir_ / "folder.dat");
    // A folder in place of the file is a read failure other than a missing file, so it must not
    // fall back to the factory image.
    const auto failed = Save::open(f_->exe, dir_ / "folder.dat");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), path_text(dir_ / "folder.dat"));
    // A save without a path has no replay file either.
    EXPECT_FALSE(open(std::nullopt).replays.path());
}

// Checks both directions of the ranking layout: what opening unpacks from the image, and what
// set_ranking_entry packs back into it and writes.
TEST_F(SaveTest, RankingsUnpackAndPack) {
    const Save opened = open(std::nullopt);
    for (std::size_t t = 0; t < kRankingTables; ++t) {
        for (std::size_t r = 0; r < kRankingRows; ++r) {
            const auto& row = opened.ranking_tables[t][r];
            // A name takes 4 bytes and a score word 2, in separate areas with 40 and 20 bytes per
            // table. Table 1, row 2 has its name at 34 + 40 + 8 = 82 and its word at 554 + 20 + 4
            // = 578.
            const std::size_t n = 34 + 40 * t + 4 * r, w = 554 + 20 * t + 2 * r;
            EXPECT_EQ(row.name, (std::array<std::uint8_t, 4>{f_->image[n], f_->image[n + 1], f_->image[n + 2],
                                                             f_->image[n + 3]}));
            // The word is little-endian. Its top bit is the pro flag and the lower 15 bits are the
            // score, so 0x84D2 reads as pro with 1234.
            const unsigned word = f_->image[w] | f_->image[w + 1] << 8;
            EXPECT_EQ(row.score, word & 0x7FFF);
            EXPECT_EQ(row.pro, word >= 0x8000);
        }
    }

    Save::RankingTable rows{};
    for (std::size_t r = 0; r < kRankingRows; ++r)
        rows[r] = {{static_cast<std::uint8_t>('A' + r), 'B', 'C', 'D'}, static_cast<std::uint16_t>(r), false};
    rows[0] = {{'P', 'R', 'O', '!'}, 1234, true};
    // 40000 does not fit in 15 bits. The unpacked table must keep it as given, and only the packed
    // word is limited.
    rows[1] = {{'B', 'I', 'G', '!'}, 40000, true};
    rows[2] = {{'B', 'I', 'G', '?'}, 40000, false};
    struct Case {
        std::size_t table;
        bool pack;
    };
    // Table 13 is past the end: its names would start at 34 + 40 × 13 = 554, on top of the score
    // words, so the call must change nothing. Table 4 is tried without packing, which alters the
    // unpacked table alone, and then with it.
    const Case cases[] = {{13, true}, {4, false}, {4, true}};
    for (const Case& c : cases) {
        // The trace number joins the table and the pack flag: 131, 40 and 41 for the three cases.
        SCOPED_TRACE(c.table * 10 + c.pack);
        TempDir dir;
        Save save = open(dir / "eeprom.dat");
        save.set_ranking_entry(c.table, rows, c.pack);
        wait_for_writes_behind();
        SaveImage expected = f_->image;
        if (c.table < kRankingTables) EXPECT_EQ(save.ranking_tables[c.table], rows);
        else EXPECT_EQ(save.ranking_tables, opened.ranking_tables);
        if (c.pack && c.table < kRankingTables) {
            for (std::size_t r = 0; r < kRankingRows; ++r) {
                std::copy(rows[r].name.begin(), rows[r].name.end(), expected.begin() + 34 + 40 * c.table + 4 * r);
                // This loop stores plain scores, which is right for the rows from 3 on. Rows 0 to
                // 2 need the pro bit or the limit and are overwritten below.
                const std::size_t w = 554 + 20 * c.table + 2 * r;
                expected[w] = static_cast<std::uint8_t>(rows[r].score);
                expected[w + 1] = static_cast<std::uint8_t>(rows[r].score >> 8);
            }
            const std::size_t w = 554 + 20 * c.table;
            // pro 1234 is 0x84D2; a score past 15 bits packs as 32767, with the pro bit or without.
            expected[w] = 0xD2, expected[w + 1] = 0x84;
            expected[w + 2] = 0xFF, expected[w + 3] = 0xFF;
            expected[w + 4] = 0xFF, expected[w + 5] = 0x7F;
            // Packing a table also clears these four bytes, two ahead of the names and two behind
            // the score words.
            expected[32] = expected[33] = expected[816] = expected[817] = 0;
            EXPECT_EQ(read_file(dir / "eeprom.dat"), image_bytes(expected));
        } else {
            // Neither a table past the end nor an unpacked change starts a write, so no file
            // appears.
            EXPECT_FALSE(fs::exists(dir / "eeprom.dat"));
        }
        EXPECT_EQ(save.image, expected);
    }
}

// A clear mark is one byte at 826 + index. The continues pick the new mark: 0 or fewer give 3, 1
// to 3 give 2, and the cases of 4 and 5 give 1. It is stored only when it is above the byte
// already there.
TEST_F(SaveTest, ClearMarksOnlyRise) {
    struct Case {
        std::size_t index;
        std::uint8_t before;
        std::int32_t continues;
        std::uint8_t after;
    };
    // Index 20 is the last mark. With 3 stored, 5 continues would give 1 and the 3 stays; with 1
    // stored, 2 continues give 2 and it rises. The 0xF0 case shows an unsigned comparison: as a
    // signed byte it would be negative and 3 would replace it.
    const Case cases[] = {
        {0, 0, -1, 3}, {1, 0, 0, 3}, {2, 0, 1, 2}, {3, 0, 3, 2}, {19, 0, 4, 1},
        {20, 3, 5, 3}, {20, 1, 2, 2}, {5, 0xF0, 0, 0xF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        TempDir dir;
        Save save = open(dir / "eeprom.dat");
        // Set in memory after the open, so each case starts from a known byte whatever the factory
        // image holds there.
        save.image[826 + c.index] = c.before;
        SaveImage expected = save.image;
        expected[826 + c.index] = c.after;
        save.set_clear_mark(c.index, c.continues);
        wait_for_writes_behind();
        EXPECT_EQ(save.image, expected);
        EXPECT_EQ(read_file(dir / "eeprom.dat"), image_bytes(expected));
    }
    // Past the marks nothing changes, yet the save is written.
    Save save = open(eeprom_);
    save.set_clear_mark(21, 0);
    wait_for_writes_behind();
    EXPECT_EQ(save.image, f_->image);
    EXPECT_EQ(read_file(eeprom_), image_bytes(f_->image));
}

// The switch holds back writes on change, not the one at exit, and without a path there is nothing
// to write to.
TEST_F(SaveTest, WritesFollowTheSwitchAndThePath) {
    Save save = open(eeprom_);
    save.save_on_change_switch = false;
    save.set_clear_mark(0, 0);
    save.keep_replay(1, KeptReplay{.stage = 2, .kept = true, .tracks = {}});
    EXPECT_FALSE(fs::exists(eeprom_));
    EXPECT_FALSE(fs::exists(dir_ / "REPLAY.DAT"));
    // The flag stays up while the replay is held in memory alone. That is what tells write_at_exit
    // there is a replay file to write.
    EXPECT_TRUE(save.replays_changed);
    ASSERT_TRUE(save.write_at_exit());
    EXPECT_FALSE(save.replays_changed);
    EXPECT_EQ(read_file(eeprom_), image_bytes(save.image));
    // The replay is looked up by the slot given to keep_replay and its stage, here slot 1 and
    // stage 2.
    EXPECT_NE(ReplayStore::load(dir_ / "REPLAY.DAT").find(1, 2), nullptr);

    // A save without a path changes in memory and is never written.
    TempDir other;
    Save read_only = unpack_save(f_->image, std::nullopt);
    // Cleared first so that the rise to 3 below is a visible change.
    read_only.image[826] = 0;
    read_only.set_clear_mark(0, 0);
    read_only.keep_replay(0, KeptReplay{.stage = 1, .kept = true, .tracks = {}});
    EXPECT_TRUE(read_only.write_at_exit());
    EXPECT_EQ(read_only.image[826], 3);
    EXPECT_TRUE(fs::is_empty(other.path()));
}

// Splits captured stderr at the newlines, so that warnings can be counted. A final newline adds no
// empty line, and a last line without one is kept: "a\nb" and "a\nb\n" both give two lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl - at));
    if (at < text.size()) out.push_back(text.substr(at));
    return out;
}

// A failed write must not lose the change. It warns, the state stays marked as unsaved, and a
// later write succeeds once the way is clear.
TEST_F(SaveTest, WriteFailuresWarnAndAreTriedAgain) {
    Save save = open(eeprom_);
    // Folders with something in them where the files go: the renames fail.
    fs::create_directories(eeprom_ / "in the way");
    fs::create_directories(dir_ / "REPLAY.DAT" / "in the way");
    testing::internal::CaptureStderr();
    save.set_clear_mark(0, 0);
    save.keep_replay(0, KeptReplay{.stage = 3, .kept = true, .tracks = {}});
    save.flush_replays();
    const auto at_exit = save.write_at_exit();
    const auto lines = lines_of(testing::internal::GetCapturedStderr());
    // One warning comes from the clear mark and three are for the replays, which are tried on
    // keeping, on flushing and at exit. The image's own failure at exit is returned as an error
    // instead of being printed.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with("warning: saving after a clear mark: " + path_text(eeprom_) + ": ")) << lines[0];
    const std::string replays = "warning: saving the replays: replays: " + path_text(dir_ / "REPLAY.DAT") + ": ";
    EXPECT_TRUE(lines[1].starts_with(replays)) << lines[1];
    EXPECT_TRUE(lines[2].starts_with(replays)) << lines[2];
    EXPECT_TRUE(lines[3].starts_with(replays)) << lines[3];
    EXPECT_TRUE(save.replays_changed);
    ASSERT_FALSE(at_exit);
    EXPECT_EQ(at_exit.error().message(), "writing the save");
    // The messages run from the outside in: what was being done first, then the path it failed on.
    EXPECT_EQ(at_exit.error().messages()[1], path_text(eeprom_));

    fs::remove_all(eeprom_);
    fs::remove_all(dir_ / "REPLAY.DAT");
    testing::internal::CaptureStderr();
    // No new replay is kept here. The flag left up by the failures is what makes the flush write
    // again.
    save.flush_replays();
    save.save_on_change("an options change");
    wait_for_writes_behind();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(save.replays_changed);
    EXPECT_EQ(read_file(eeprom_), image_bytes(save.image));
    EXPECT_NE(ReplayStore::load(dir_ / "REPLAY.DAT").find(0, 3), nullptr);
    // Nothing was at the path when the save was opened, so there was no foreign file to keep
    // aside.
    EXPECT_FALSE(fs::exists(dir_ / "eeprom.dat.bad"));
}

// A file with the wrong header may be the player's own data, so it is copied to a ".bad" name
// before the first write replaces it. Opening alone must leave it untouched.
TEST_F(SaveTest, ForeignFileIsKeptAsideBeforeTheFirstWrite) {
    const Bytes foreign = testkit::ascii("not a save of this game");
    write_file(eeprom_, foreign);
    testing::internal::CaptureStderr();
    Save save = open(eeprom_);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(eeprom_), foreign);

    const fs::path aside = dir_ / "eeprom.dat.bad";
    testing::internal::CaptureStderr();
    save.set_clear_mark(2, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: " + path_text(eeprom_) + " could not be used; it is kept as " + path_text(aside) +
                  " before it is replaced\n");
    // Both files are read without waiting for the writer, so the first write over a foreign file
    // must be finished when set_clear_mark returns.
    EXPECT_EQ(read_file(aside), foreign);
    EXPECT_EQ(read_file(eeprom_), image_bytes(save.image));
    testing::internal::CaptureStderr();
    save.set_clear_mark(3, 0);
    wait_for_writes_behind();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The copy is made once. A second one would replace the foreign bytes with the save itself.
    EXPECT_EQ(read_file(aside), foreign);
    EXPECT_EQ(read_file(eeprom_), image_bytes(save.image));
}

// A change during play hands the image to the writer behind the game and returns at once, on a
// disk that is slow to flush; the images land in the order of the changes, so the file holds
// the last, and the write at exit waits for them before it writes its own. A kept replay is
// written behind the game the same way.
TEST_F(SaveTest, ChangesAreWrittenBehindTheGameInTheirOrder) {
    Save save = open(eeprom_);
    delay_syncs_for_tests(std::chrono::milliseconds(200));
    const auto started = std::chrono::steady_clock::now();
    save.set_clear_mark(0, 0);
    save.set_clear_mark(1, 0);
    save.keep_replay(0, KeptReplay{.stage = 4, .kept = true, .tracks = {}});
    // The bound lies below one delayed flush of 200 ms, so a single flush on the calling thread
    // would break it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    // The flag drops at the hand-over, not when the replay file reaches the disk.
    EXPECT_FALSE(save.replays_changed);
    const SaveImage last = save.image;
    wait_for_writes_behind();
    delay_syncs_for_tests(std::chrono::milliseconds(0));
    // Three writes with two delayed flushes each take at least 3 × 2 × 200 = 1200 ms, which shows
    // that they ran one after another and that none was skipped or merged.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3 * 2 * 200));
    EXPECT_EQ(read_file(eeprom_), image_bytes(last));
    EXPECT_NE(ReplayStore::load(dir_ / "REPLAY.DAT").find(0, 4), nullptr);

    save.set_clear_mark(2, 0);
    save.image[826] = 1;  // changed after the hand-over: the exit's own write has it
    ASSERT_TRUE(save.write_at_exit());
    EXPECT_EQ(read_file(eeprom_), image_bytes(save.image));
}

TEST_F(SaveTest, AForeignFileThatCannotBeCopiedAsideStillGivesWayToTheSave) {
    const Bytes foreign = testkit::ascii("not a save of this game");
    write_file(eeprom_, foreign);
    // A folder with something in it where the copy goes: the copy fails.
    const fs::path aside = dir_ / "eeprom.dat.bad";
    fs::create_directories(aside / "in the way");
    Save save = open(eeprom_);

    testing::internal::CaptureStderr();
    save.set_clear_mark(2, 0);
    const auto first = lines_of(testing::internal::GetCapturedStderr());
    ASSERT_EQ(first.size(), 1u);
    const std::string warning = "warning: " + path_text(eeprom_) + " could not be used, and it could not be kept as " +
                                path_text(aside) + " (";
    EXPECT_TRUE(first[0].starts_with(warning)) << first[0];
    EXPECT_TRUE(first[0].ends_with("); it is replaced")) << first[0];
    // Read without a wait, as the first write over a foreign file is done before the call returns,
    // even when the copy fails.
    EXPECT_EQ(read_file(eeprom_), image_bytes(save.image));

    // Later writes are the save's own, silent and whole.
    testing::internal::CaptureStderr();
    save.set_clear_mark(3, 0);
    ASSERT_TRUE(save.write_at_exit());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(eeprom_), image_bytes(save.image));
    EXPECT_TRUE(fs::is_directory(aside));
}

// The changes of one owner written behind the game return at once on a disk slow to flush.
// config.toml's edits each read what the one before left, so both keys land; bytes on their
// way are what a reader gets until they are on the disk; what each change said comes when the
// owner collects, in their order, with the first fatal error; a dropped owner says the rest.
TEST_F(SaveTest, WritesBehindLandInOrderAndSpeakWhenCollected) {
    using Outcome = WritesBehind::Outcome;
    delay_syncs_for_tests(std::chrono::milliseconds(200));
    std::ostringstream said;
    const fs::path config = dir_ / "config.toml", pad = dir_ / "joystick.dat";
    WritesBehind writes;
    const auto started = std::chrono::steady_clock::now();
    for (const auto& [key, value] : {std::pair{"a", 1}, std::pair{"b", 2}})
        writes.post(config_change(
                        [config, key, value](std::ostream& warnings) {
                            const toml::value<std::int64_t> node(value);
                            return update_config_file(config, key, &node, warnings);
                        },
                        "warning: not remembered: ", fmt::format("{} written\n", key)),
                    &said);
    // Makes the callback that turns a write's result into an outcome: the line to say on success,
    // or the error and no line on failure.
    const auto outcome = [](std::string line) {
        return [line](std::expected<void, Error> written) {
            return written ? Outcome{line, std::nullopt} : Outcome{{}, std::move(written.error())};
        };
    };
    writes.write(pad, {1, 2, 3, 4}, outcome("pad written\n"), &said);
    write_file(dir_ / "file", testkit::ascii("x"));  // no folder can be made there
    writes.write(dir_ / "file" / "x.dat", {5}, outcome("x written\n"), &said);
    writes.post([] { return Outcome{"after\n", Error("a later failure")}; }, &said);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    EXPECT_EQ(bytes_behind(pad), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // Collecting does not block. With the first change still in its flush there is nothing to
    // report, so it succeeds and all 5 changes stay pending.
    EXPECT_TRUE(writes.collect());
    EXPECT_EQ(said.str(), "") << "the first change is still waiting for its flush";
    EXPECT_EQ(writes.pending(), 5u);

    const auto finished = writes.finish();
    ASSERT_FALSE(finished);
    // Two changes fail, the write under "file" and the last one posted. The earlier error is
    // returned, though the last change still gets its line out.
    EXPECT_NE(finished.error().short_form().find(path_text(dir_ / "file")), std::string::npos)
        << finished.error().short_form();
    EXPECT_EQ(said.str(), "a written\nb written\npad written\nafter\n");
    EXPECT_EQ(testkit::read_text(config), std::string(CONFIG_HEADER) + "a = 1\nb = 2\n");
    EXPECT_EQ(read_file(pad), (Bytes{1, 2, 3, 4}));
    // Once the bytes are on the disk the writer no longer answers for the path, and a reader must
    // go to the file.
    EXPECT_FALSE(bytes_behind(pad));
    EXPECT_EQ(writes.pending(), 0u);
    delay_syncs_for_tests(std::chrono::milliseconds(0));

    said.str("");
    {
        WritesBehind dropped;
        dropped.post([] { return Outcome{"last\n", Error("failed at the end")}; }, &said);
    }
    EXPECT_EQ(said.str(), "last\nfailed at the end\n");
}

// Compares the files with the system's cmp, so the result does not rest on the test kit's own
// reader. A status of 0 means that the files are identical.
TEST_F(SaveTest, WrittenFileEqualsTheImage) {
    Save save = open(eeprom_);
    save.set_ranking_entry(0, Save::RankingTable{}, true);
    save.set_clear_mark(7, 1);
    wait_for_writes_behind();
    const fs::path expected = dir_ / "expected.dat";
    write_file(expected, image_bytes(save.image));
    int status = -1;
    const std::string out =
        testkit::run_command("cmp '" + path_text(eeprom_) + "' '" + path_text(expected) + "'", &status);
    EXPECT_EQ(status, 0) << out;
}

}  // namespace
}  // namespace vantrel
