/*
 * Checks how replays are kept in REPLAY.DAT and how a run's inputs become their records. The store
 * tests write groups to a temporary folder, load them, change them with keep, and look at the
 * result through find, kept_difficulty, the raw groups or a second load. Captured stderr shows
 * when a warning is given and when the store stays quiet. The recorder tests use no files: they
 * call begin_stage, then record once per tick, and inspect the tracks, since a record is added
 * only when the inputs differ from the last stored ones.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/replay_file.hpp"
#include "vantrel/storage/replay/replay_store.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testkit::ascii;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

// With kept false the entry is stored in its group, but lookups must pass over it.
KeptReplay replay(std::uint32_t stage, bool kept = true) {
    return KeptReplay{.stage = stage, .kept = kept, .tracks = {ReplayTrack{.stage = 0, .recording = true, .mark = 90, .records = {}}}};
}

// Groups start inactive, so an active group later in a test can only be the work of keep.
ReplayGroup group(std::uint32_t difficulty, std::vector<KeptReplay> replays) {
    return ReplayGroup{.difficulty = difficulty, .active = false, .replays = std::move(replays)};
}

// A store loaded from a REPLAY.DAT holding these groups.
ReplayStore store_of(const TempDir& dir, std::vector<ReplayGroup> groups) {
    // Goes through the real writer and loader, and the path stays inside dir, so dir must outlive
    // any later write by the store.
    const fs::path path = dir / "REPLAY.DAT";
    write_file(path, ReplayFile::write(ReplayFile{.changed = false, .groups = std::move(groups)}));
    return ReplayStore::load(path);
}

// Keeps the stored order, which lets the tests check where keep puts an entry.
std::vector<std::uint32_t> stages_in(const ReplayGroup& g) {
    std::vector<std::uint32_t> out;
    for (const auto& k : g.replays) out.push_back(k.stage);
    return out;
}

TEST(ReplayStore, KeepingMovesTheStageToItsNewDifficulty) {
    TempDir dir;
    ReplayStore store = store_of(dir, {group(0, {replay(4), replay(5)}), group(1, {replay(5)})});
    EXPECT_FALSE(store.header_flag());
    // Stage 5 is in both groups here, and the group of difficulty 0 answers.
    EXPECT_EQ(store.kept_difficulty(5), 0);
    // Takes stage 5 out of both older groups, then adds a group for difficulty 2 because none
    // exists. The group of difficulty 1 stays in place, empty.
    store.keep(2, replay(5));
    ASSERT_EQ(store.groups().size(), 3u);
    EXPECT_EQ(stages_in(store.groups()[0]), std::vector<std::uint32_t>{4});
    EXPECT_TRUE(store.groups()[1].replays.empty());
    EXPECT_EQ(store.groups()[2].difficulty, 2u);
    EXPECT_TRUE(store.groups()[2].active);
    EXPECT_EQ(stages_in(store.groups()[2]), std::vector<std::uint32_t>{5});
    EXPECT_EQ(store.kept_difficulty(5), 2);
    EXPECT_EQ(store.kept_difficulty(4), 0);
    EXPECT_TRUE(store.header_flag());
    // Keeping again at the same difficulty replaces it at the group's end.
    store.keep(0, replay(4));
    store.keep(2, replay(6));
    // The group goes from 5 to 5, 6 and then 6, 5: the old entry is removed and the new one
    // appended, not replaced in place.
    store.keep(2, replay(5));
    EXPECT_EQ(stages_in(store.groups()[2]), (std::vector<std::uint32_t>{6, 5}));
    // Keep activates only the group it writes to. Group 1 merely lost an entry, so it stays
    // inactive.
    EXPECT_TRUE(store.groups()[0].active);
    EXPECT_FALSE(store.groups()[1].active);
}

TEST(ReplayStore, LookupsSeeOnlyTheFirstGroupOfADifficulty) {
    TempDir dir;
    // Two groups share difficulty 1. Stage 8 is unkept in the first and kept in the second, so
    // finding it would mean the search had gone past the first group.
    ReplayStore store = store_of(dir, {group(1, {replay(4), replay(8, false)}), group(1, {replay(3), replay(8)}),
                                       group(7, {replay(2)})});
    struct Case {
        std::int32_t difficulty, stage;
        bool found;
    };
    const Case cases[] = {
        {1, 4, true}, {1, 3, false}, {1, 8, false}, {7, 2, true}, {0, 4, false}, {2, 2, false},
    };
    for (const Case& c : cases) {
        const KeptReplay* k = store.find(c.difficulty, c.stage);
        EXPECT_EQ(k != nullptr, c.found) << c.difficulty << " " << c.stage;
        if (k) {
            EXPECT_EQ(k->stage, static_cast<std::uint32_t>(c.stage));
        }
    }
    // Stage 4 is kept in the first group and is reported. Stage 3 is only in the second group, and
    // stage 8 is unkept in the first, so both give no answer.
    EXPECT_EQ(store.kept_difficulty(4), 1);
    EXPECT_EQ(store.kept_difficulty(3), std::nullopt);
    EXPECT_EQ(store.kept_difficulty(8), std::nullopt);
    // Difficulty 7 is stored and found, never reported as the stage's difficulty.
    EXPECT_EQ(store.kept_difficulty(2), std::nullopt);
    // Stage 3 is appended after 4 and 8; the unkept 8 is left where it is.
    store.keep(1, replay(3));
    EXPECT_EQ(stages_in(store.groups()[0]), (std::vector<std::uint32_t>{4, 8, 3}));
    // A later group of the same difficulty is not looked at, not even to remove the stage.
    EXPECT_EQ(stages_in(store.groups()[1]), (std::vector<std::uint32_t>{3, 8}));
    store.keep(7, replay(9));
    ASSERT_TRUE(store.write());
    // Loads the written file afresh, so the comparison covers the whole content, including the
    // groups that lookups ignore.
    const ReplayStore again = ReplayStore::load(*store.path());
    EXPECT_EQ(again.file(), store.file());
    EXPECT_NE(again.find(7, 9), nullptr);
    EXPECT_EQ(again.kept_difficulty(9), std::nullopt);
}

TEST(ReplayStore, LoadingNeverFailsAndADamagedFileIsKeptAside) {
    TempDir dir;
    const fs::path path = dir / "REPLAY.DAT";
    testing::internal::CaptureStderr();
    // A file that does not exist yet is normal and gives no warning. The store still remembers the
    // path for a later write, unlike a store loaded without one.
    const ReplayStore missing = ReplayStore::load(path);
    const ReplayStore none = ReplayStore::load(std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(missing.groups().empty());
    EXPECT_EQ(missing.path(), path);
    EXPECT_FALSE(none.path());

    // The first nine bytes are what the warning prints as the bad magic; the text after the line
    // break is not part of it.
    write_file(path, ascii("RPLY1.2\r\nrest"));
    testing::internal::CaptureStderr();
    ReplayStore bad = ReplayStore::load(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: " + path_text(path) +
                  ": REPLAY.DAT: bad magic [52, 50, 4c, 59, 31, 2e, 32, 0d, 0a]; replays start empty\n");
    EXPECT_TRUE(bad.groups().empty());
    EXPECT_EQ(bad.path(), path);

    bad.keep(0, replay(1));
    testing::internal::CaptureStderr();
    // The refused file must be copied aside before the new one replaces it, or its content would
    // be lost.
    ASSERT_TRUE(bad.write());
    const fs::path aside = dir / "REPLAY.DAT.bad";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: " + path_text(path) + " could not be used; it is kept as " + path_text(aside) +
                  " before it is replaced\n");
    EXPECT_EQ(read_file(aside), ascii("RPLY1.2\r\nrest"));
    EXPECT_EQ(ReplayStore::load(path).file(), bad.file());
    // Only the file that was refused is kept aside, once.
    testing::internal::CaptureStderr();
    // A second copy would overwrite the aside file with the good replays written a moment ago, so
    // this write must be silent and leave it alone.
    ASSERT_TRUE(bad.write());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(aside), ascii("RPLY1.2\r\nrest"));
}

TEST(ReplayStore, ADamagedFileThatCannotBeCopiedAsideStillGivesWayToTheReplays) {
    TempDir dir;
    const fs::path path = dir / "REPLAY.DAT";
    const fs::path aside = dir / "REPLAY.DAT.bad";
    write_file(path, ascii("RPLY1.2\r\nrest"));
    // A folder with something in it takes the aside name, so the copy fails while the replay file
    // itself can still be written.
    fs::create_directories(aside / "in the way");
    testing::internal::CaptureStderr();
    ReplayStore bad = ReplayStore::load(path);
    (void)testing::internal::GetCapturedStderr();

    bad.keep(0, replay(1));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(bad.write());
    const std::string first = testing::internal::GetCapturedStderr();
    // Only the start and end are compared, because the text in the brackets is the reason for the
    // failure and may differ between platforms.
    EXPECT_TRUE(first.starts_with("warning: " + path_text(path) + " could not be used, and it could not be kept as " +
                                  path_text(aside) + " ("))
        << first;
    EXPECT_TRUE(first.ends_with("); it is replaced\n")) << first;
    EXPECT_EQ(ReplayStore::load(path).file(), bad.file());
    testing::internal::CaptureStderr();
    // The failed copy is reported once: the next write finds nothing left to keep aside and gives
    // no warning.
    bad.keep(0, replay(2));
    ASSERT_TRUE(bad.write());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ReplayStore::load(path).file(), bad.file());
}

TEST(ReplayStore, WriteFailuresCarryReplays) {
    TempDir dir;
    // A plain file where a folder is needed makes the write fail without relying on access rights.
    write_file(dir / "home", ascii("a file where the folder should be"));
    ReplayStore store = ReplayStore::load(dir / "home" / "REPLAY.DAT");
    store.keep(0, replay(1));
    const auto written = store.write();
    ASSERT_FALSE(written);
    // The messages run from the general to the particular: first what was being written, then the
    // folder that could not be used.
    EXPECT_EQ(written.error().message(), "replays");
    EXPECT_EQ(written.error().messages()[1], path_text(dir / "home"));
    // A store without a path has nowhere to write, and that counts as success.
    EXPECT_TRUE(ReplayStore::load(std::nullopt).write());
}

constexpr InputSnapshot kIdle{.held = 0, .pressed = 0, .extra = 0, .power = 0, .brake = 0};

TEST(ReplayRecorder, RecordsOnlyChangesWithTheirTick) {
    ReplayRecorder rec(7);
    rec.record(kIdle, 1, 1.0f, 1.0f);  // not recording yet: nothing, and no tick counted
    EXPECT_EQ(rec.tick, 0u);
    rec.begin_stage(3, kIdle, 500, 1200.0f, 36.0f);
    // Value and distance change on each tick but the inputs do not, so only the record made by
    // begin_stage remains. The ticks are still counted, which is why the next record gets tick 11.
    for (int i = 1; i <= 10; ++i) rec.record(kIdle, 500 + i, 1200.0f - i, 36.0f);
    ASSERT_EQ(rec.tracks.size(), 1u);
    EXPECT_EQ(rec.tracks[0].records.size(), 1u);
    const InputSnapshot power{.held = 0, .pressed = 0, .extra = 0, .power = 2, .brake = 0};
    rec.record(power, 511, 1189.0f, 36.5f);
    ASSERT_EQ(rec.tracks[0].records.size(), 2u);
    const ReplayRecord& first = rec.tracks[0].records[0];
    // Button words are stored inverted, so no buttons reads as all ones.
    EXPECT_EQ(first, (ReplayRecord{.index = 0, .valid = true, .distance = 1200.0f, .tick = 0, .value = 500,
                                   .speed = 36.0f, .power_notch = 0, .brake_notch = 0,
                                   .buttons_a = 0xFFFFFFFF, .buttons_b = 0xFFFFFFFF, .buttons_c = 0xFFFFFFFF}));
    const ReplayRecord& second = rec.tracks[0].records[1];
    EXPECT_EQ(second.index, 1u);
    EXPECT_EQ(second.tick, 11u);
    EXPECT_EQ(second.value, 511);
    EXPECT_EQ(second.distance, 1189.0f);
    EXPECT_EQ(second.power_notch, 2u);
    EXPECT_EQ(rec.tracks[0].stage, 3u);
    EXPECT_TRUE(rec.tracks[0].recording);
    // The mark stays -1 until set_station_ticks gives the stage its ticks.
    EXPECT_EQ(rec.tracks[0].mark, -1);

    // A finished station stops the recording; the next departure starts its own track, and
    // starting a station again clears its track.
    rec.recording = false;
    // Finds the track by its stage number, so it works after recording has stopped.
    rec.set_station_ticks(3, 640);
    rec.record(kIdle, 600, 0.0f, 0.0f);
    EXPECT_EQ(rec.tracks[0].records.size(), 2u);
    EXPECT_EQ(rec.tracks[0].mark, 640);
    // The opening record holds power 2, so the idle tick that follows is a change and adds a
    // record. Its tick is 1 because counting restarts with each stage.
    rec.begin_stage(4, power, 700, 900.0f, 0.0f);
    rec.record(kIdle, 701, 900.0f, 0.0f);
    EXPECT_EQ(rec.current_track, 1u);
    EXPECT_EQ(rec.tracks[1].records.size(), 2u);
    EXPECT_EQ(rec.tracks[1].records[1].tick, 1u);
    // Stage 3 already has a track, so it is reused: its records shrink to the new opening one, but
    // the mark of 640 survives.
    rec.begin_stage(3, kIdle, 800, 1200.0f, 0.0f);
    EXPECT_EQ(rec.current_track, 0u);
    EXPECT_EQ(rec.tracks[0].records.size(), 1u);
    EXPECT_EQ(rec.tracks[0].mark, 640);
    // Stage 9 has no track, so one is made to hold the mark, and it is not set recording.
    rec.set_station_ticks(9, 12);
    ASSERT_EQ(rec.tracks.size(), 3u);
    EXPECT_EQ(rec.tracks[2].stage, 9u);
    EXPECT_EQ(rec.tracks[2].mark, 12);
    EXPECT_FALSE(rec.tracks[2].recording);
}

// A new snapshot is compared with the inputs rebuilt from the last record, not with the snapshot
// that made it. Masking and clamping therefore apply to the stored side only, which is why
// swapping start and next can change the result.
TEST(ReplayRecorder, StoredInputsRebuildMaskedAndClamped) {
    struct Case {
        const char* name;
        InputSnapshot start;
        InputSnapshot next;
        bool adds_record;
    };
    const Case cases[] = {
        // A stored brake of -1 reads as 0: the same inputs with brake 0 are no change...
        {"brake -1 then 0", {0, 0, 0, 0, -1}, {0, 0, 0, 0, 0}, false},
        // ...but the snapshot's own notch is compared as it is.
        {"brake 0 then -1", {0, 0, 0, 0, 0}, {0, 0, 0, 0, -1}, true},
        {"power -2 then 0", {0, 0, 0, -2, 0}, {0, 0, 0, 0, 0}, false},
        // Only bits 8 and 20 are kept.
        {"other bits", {0x1, 0x2, 0x4, 0, 0}, {0, 0, 0, 0, 0}, false},
        {"horn held", {0, 0, 0, 0, 0}, {0x100, 0, 0, 0, 0}, true},
        {"confirm pressed", {0, 0, 0, 0, 0}, {0, 0x100000, 0, 0, 0}, true},
        {"third word", {0, 0, 0, 0, 0}, {0, 0, 0x100100, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplayRecorder rec(0);
        // Stores start as the first record, so a count of 1 afterwards means next was taken as no
        // change.
        rec.begin_stage(0, c.start, 0, 0.0f, 0.0f);
        rec.record(c.next, 1, 0.0f, 0.0f);
        EXPECT_EQ(rec.tracks[0].records.size(), c.adds_record ? 2u : 1u);
    }
    ReplayRecorder rec(0);
    rec.begin_stage(0, {.held = 0xFFFFFFFF, .pressed = 0x100, .extra = 0x100000, .power = 5, .brake = -1},
                    0, 0.0f, 0.0f);
    const ReplayRecord& r = rec.tracks[0].records[0];
    // The words hold pressed, extra and held in that order, each masked to 0x100100 and inverted:
    // pressed 0x100 becomes 0xFFFFFEFF, and held, with all bits set, becomes 0xFFEFFEFF.
    EXPECT_EQ(r.buttons_a, 0xFFFFFEFFu);
    EXPECT_EQ(r.buttons_b, 0xFFEFFFFFu);
    EXPECT_EQ(r.buttons_c, 0xFFEFFEFFu);
    // A notch of -1 is stored as 0xFF and comes back as 0 when the inputs are rebuilt.
    EXPECT_EQ(r.brake_notch, 0xFFu);
    EXPECT_EQ(rebuilt_inputs(r), (InputSnapshot{.held = 0x100100, .pressed = 0x100, .extra = 0x100000,
                                                .power = 5, .brake = 0}));
}

// The factor from m/s to km/h is 3.6, which has no exact binary form, so the precision of the
// product decides the last bit. The comparison is exact for that reason; a tolerance would hide
// the difference.
TEST(ReplayRecorder, SpeedIsTakenInDoublePrecision) {
    // 9/7 m/s: the single-precision product would be 0x1.283a82p+2.
    EXPECT_EQ(replay_speed_kmh(0x1.492492p+0f), 0x1.283a84p+2f);
    // A plain value must still come out whole: 10 m/s is 36 km/h.
    EXPECT_EQ(replay_speed_kmh(10.0f), 36.0f);
}

}  // namespace
}  // namespace vantrel
