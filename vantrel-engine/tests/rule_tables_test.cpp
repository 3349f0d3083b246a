/*
 * Builds synthetic executable images from known table contents, loads RuleTables or BonusTables
 * from them and compares the result with what was written in. A test changes the contents before
 * ExeImage::make, or patches the finished bytes in the callback passed to it, and only then calls
 * load. Failure tests punch holes or plant a wild index and check the exact address the error
 * reports. The message test and the bonus station lookup need no image and work on values built by
 * hand.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "exe_image.hpp"
#include "vantrel/engine/rule_tables.hpp"

namespace vantrel::engine {
namespace {

using test::ExeImage;
using testkit::SynthDriveTables;

TEST(RuleTables, ReadsEveryStageAndDifficultyCellOfEachTable) {
    const SynthDriveTables synth = SynthDriveTables::distinct();
    const ExeImage exe = ExeImage::make(synth);
    auto t = RuleTables::load(exe.image);
    ASSERT_TRUE(t.has_value()) << t.error().message();

    // Thirty tables of 20 stages by 4 difficulties, stored stage by stage, so stage 3 at
    // difficulty 2 is element 4 × 3 + 2 = 14 of its table.
    for (std::size_t m = 0; m < 30; ++m) {
        // The image builder and the loader keep separate address lists. They must agree index by
        // index, or the cell comparison below would pair one table with another's contents.
        ASSERT_EQ(kStageDifficultyTables[m].va, testkit::kStageDifficultyVas[m]) << m;
        const StageDifficultyTable& table = (*t).*(kStageDifficultyTables[m].member);
        for (std::uint64_t s = 0; s < 20; ++s)
            for (std::uint64_t d = 0; d < 4; ++d)
                ASSERT_EQ(table.at(s, d), synth.stage_difficulty[m][4 * s + d])
                    << "member " << m << " stage " << s << " difficulty " << d;
    }
    // Spot checks by name: the member order is the one of the record.
    EXPECT_EQ(t->limit_allowance_kmh.at(0, 0), 1);
    // The expected sums follow 1000 × table + 10 × stage + difficulty + 1, so a swapped table,
    // stage or difficulty changes the value. Here table 2, stage 3, difficulty 2 gives 2033.
    EXPECT_EQ(t->start_seconds.at(3, 2), 2000 + 30 + 2 + 1);
    EXPECT_EQ(t->plan_heavy.at(19, 3), 29000 + 190 + 3 + 1);
}

TEST(RuleTables, ReadsThePerStageTablesAndTheSpeedBandRecordEachStageSelects) {
    const SynthDriveTables synth = SynthDriveTables::distinct();
    const ExeImage exe = ExeImage::make(synth);
    auto t = RuleTables::load(exe.image);
    ASSERT_TRUE(t.has_value()) << t.error().message();
    for (std::size_t s = 0; s < 20; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(t->block_spacing[s], synth.block_spacing[s]);
        EXPECT_EQ(t->rain_from_station[s], synth.rain_from_station[s]);
        EXPECT_EQ(t->rain_ticks[s], synth.rain_ticks[s]);
        // Only the first word of each 32-byte record.
        EXPECT_EQ(t->stage_kind[s], 50 + s);
        EXPECT_EQ(t->signal_sets[s], (SignalSet{synth.signal_sets[s][0], synth.signal_sets[s][1]}));
        // Speed bands are reached through an index: the stage's stage_train entry picks the
        // record, and the loader stores that record under the stage.
        EXPECT_EQ(t->speed_bands[s], synth.speed_band_records[synth.stage_train[s]]);
        // Guards the check above. If a stage's index equalled its own number, a loader that
        // ignored the index would still pass.
        EXPECT_NE(synth.stage_train[s], s);
    }
    for (std::size_t p = 0; p < 10; ++p) EXPECT_EQ(t->aspect_patterns[p], synth.aspect_patterns[p]);
}

TEST(RuleTables, TakesAspectLimitsBitForBitInReverseWordOrder) {
    SynthDriveTables synth = SynthDriveTables::distinct();
    // A NaN compares unequal even to itself and -0.0f compares equal to 0.0f, so these two values
    // can only be checked through their bit patterns. They also show that the loader does no
    // arithmetic or normalising on the words.
    const float nan_bits = std::bit_cast<float>(0x7FC12345u);
    synth.aspect_limit_words = {10.5f, nan_bits, -0.0f};
    const ExeImage exe = ExeImage::make(synth);
    auto t = RuleTables::load(exe.image);
    ASSERT_TRUE(t.has_value());
    // Aspect 1 is the word at +8, aspect 3 the word at +0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(t->aspect_limits_kmh[0]), 0x80000000u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(t->aspect_limits_kmh[1]), 0x7FC12345u);
    EXPECT_EQ(t->aspect_limits_kmh[2], 10.5f);
}

TEST(RuleTables, StationScenariosEndAtTheTerminatorOrAfterSixtyFourRecords) {
    struct Case {
        const char* name;
        std::size_t records;
        bool terminator;
        std::size_t expected;
    };
    // The third case writes 70 records with no terminator, so reading stops at the limit of 64 and
    // the last six are ignored without an error.
    const Case cases[] = {
        {"terminator first", 0, true, 0},
        {"five records", 5, true, 5},
        {"no terminator", 70, false, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynthDriveTables synth = SynthDriveTables::distinct();
        synth.station_scenarios.clear();
        // Record i carries stage i % 20 and i as its second field, so its position can be
        // recognised after loading. Record 1 gets stage -3 to cover the sign bit.
        for (std::size_t i = 0; i < c.records; ++i)
            synth.station_scenarios.push_back(
                {static_cast<std::int16_t>(i == 1 ? -3 : i % 20), static_cast<std::int16_t>(i), 1, 2, 56, -7});
        synth.scenario_terminator = c.terminator;
        // Sixty-four records reach over the aspect limits; the scenarios are written last.
        const ExeImage exe = ExeImage::make(synth);
        auto t = RuleTables::load(exe.image);
        ASSERT_TRUE(t.has_value());
        ASSERT_EQ(t->station_scenarios.size(), c.expected);
        if (c.expected >= 2) {
            // A record whose stage has the sign bit set is kept; it only never matches.
            EXPECT_EQ(t->station_scenarios[1], (StationScenario{-3, 1, 1, 2, 56, -7}));
            EXPECT_EQ(t->station_scenarios[0], (StationScenario{0, 0, 1, 2, 56, -7}));
        }
    }
}

TEST(RuleTables, ANegativeSpeedBandIndexSelectsTheFirstRecord) {
    const SynthDriveTables synth = SynthDriveTables::distinct();
    const ExeImage exe = ExeImage::make(synth, [](testkit::BuiltExe& b) {
        // 0xFFFFFFFE is -2 as a signed 32-bit number. Only the word of stage 6 is patched; stage 7
        // is checked afterwards to show that its neighbour still follows its own index.
        b.poke_u32(testkit::kSynthStageTrainVa + 4 * 6, 0xFFFFFFFEu);
    });
    auto t = RuleTables::load(exe.image);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->speed_bands[6], synth.speed_band_records[0]);
    EXPECT_EQ(t->speed_bands[7], synth.speed_band_records[synth.stage_train[7]]);
}

TEST(RuleTables, AMissingTableFailsWithTheAddressError) {
    struct Case {
        std::uint32_t va;
        std::uint32_t len;
        std::string message;
    };
    // The length in each message is that of the whole read, not of the hole: 2 missing bytes at
    // 0x45DB58 fail a read of 0xa0 = 20 × 4 × 2 bytes. Scenario records are read one by one, 0xc
    // bytes each, so the hole after the first record is reported at 0x459240.
    const Case cases[] = {
        // The first table read, a stage-and-difficulty table read late, the stage kinds, a
        // scenario record after a good one, the last rule table and the two bonus tables.
        // A hole fails the lookups that start inside it.
        {0x459EB0, 160, "reading rule tables: PE: VA 0x459eb0+0xa0 not backed by file data in .hole"},
        {0x45DB58, 2, "reading rule tables: PE: VA 0x45db58+0xa0 not backed by file data in .hole"},
        {0x4656C4, 4, "reading rule tables: PE: VA 0x4656c4+0x280 not backed by file data in .hole"},
        {0x459234 + 12, 12, "reading rule tables: PE: VA 0x459240+0xc not backed by file data in .hole"},
        {0x459CF8, 40, "reading rule tables: PE: VA 0x459cf8+0x28 not backed by file data in .hole"},
        {0x459E10, 40, "reading rule tables: PE: VA 0x459e10+0x28 not backed by file data in .hole"},
        {0x4693C8, 4, "reading rule tables: PE: VA 0x4693c8+0x8c not backed by file data in .hole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ExeImage exe = ExeImage::make(SynthDriveTables::distinct(), [&](testkit::BuiltExe& b) {
            testkit::punch_hole(b, c.va, c.len);
        });
        auto t = RuleTables::load(exe.image);
        ASSERT_FALSE(t.has_value());
        ASSERT_TRUE(t.error().is<RulesError::Format>());
        // The inner error keeps its own "PE" label; the "reading rule tables: " prefix is added
        // only when the outer message is built.
        EXPECT_EQ(t.error().as<RulesError::Format>().error.what(), "PE");
        EXPECT_EQ(t.error().message(), c.message);
    }
}

TEST(RuleTables, ASpeedBandIndexFarBeyondTheTableFailsWhereItPoints) {
    const ExeImage exe = ExeImage::make(SynthDriveTables::distinct(), [](testkit::BuiltExe& b) {
        // A large positive index is not clamped the way a negative one is. The record address is
        // computed from it and the lookup fails there, outside the sections, which gives a
        // different message from a hole within one.
        b.poke_u32(testkit::kSynthStageTrainVa + 4 * 3, 0x100000);
    });
    auto t = RuleTables::load(exe.image);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().message(), "reading rule tables: PE: VA 0x2c72278 not in any section");
}

TEST(RulesError, Messages) {
    // Stage 20 and difficulty 4 are the first values past the valid ranges 0 to 19 and 0 to 3. The
    // Format case shows the wrapped error's text following the prefix unchanged.
    const std::pair<RulesError, std::string> cases[] = {
        {RulesError(RulesError::BadStage{20}), "stage 20 out of range"},
        {RulesError(RulesError::BadDifficulty{4}), "difficulty 4 out of range"},
        {RulesError(RulesError::BadStation{5, 6}), "station 5 out of range for a timetable of 6 rows"},
        {RulesError(RulesError::Format{FormatError::truncated("rule table", 0x9e, 2, 0xa0)}),
         "reading rule tables: rule table: need 2 bytes at offset 0x9e, input is 160 bytes"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(to_string(e), text);
}

TEST(BonusTables, LoadsStationsAndCameraKeyframesInFileOrder) {
    const SynthDriveTables synth = SynthDriveTables::distinct();
    const ExeImage exe = ExeImage::make(synth);
    auto b = BonusTables::load(exe.image);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->stations, synth.bonus_stations);
    for (std::size_t k = 0; k < 5; ++k)
        for (std::size_t j = 0; j < 7; ++j)
            EXPECT_EQ(b->camera_keys[k].values()[j], synth.bonus_camera[7 * k + j]) << k << " " << j;
    // Key 1 starts at flat element 7 × 1 = 7, so cx is the first of its seven values and angle,
    // element 13, the last. This ties the named fields to the order values() returns.
    EXPECT_EQ(b->camera_keys[1].cx, 7.5f);
    EXPECT_EQ(b->camera_keys[1].angle, 13.5f);
    // The rule tables carry the same record.
    auto t = RuleTables::load(exe.image);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->bonus, *b);
}

TEST(BonusTables, AMissingTableNamesNoLabelOfItsOwn) {
    const ExeImage exe = ExeImage::make(SynthDriveTables::distinct(), [](testkit::BuiltExe& b) {
        // The hole covers the camera table, 5 keys × 7 floats × 4 bytes = 140. Loaded through
        // BonusTables the error comes without the prefix that RuleTables::load puts before the
        // same text.
        testkit::punch_hole(b, 0x4693C8, 140);
    });
    auto b = BonusTables::load(exe.image);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(to_string(b.error()), "PE: VA 0x4693c8+0x8c not backed by file data in .hole");
}

TEST(BonusTables, IsBonusStation) {
    BonusTables t;
    t.stations.fill(0x8000);
    t.stations[2] = 5;
    t.stations[3] = 0x8005;  // the top bit: no bonus stage, whatever the low bits say
    t.stations[19] = 0;
    struct Case {
        std::uint64_t stage, station;
        bool bonus;
    };
    // The station is compared at full width, so 0x10005 does not match 5. An entry with the top
    // bit set matches nothing, not even its own raw value 0x8005. Stages from 20 upwards return
    // false instead of indexing past the array, and station 0 is an ordinary match.
    const Case cases[] = {
        {2, 5, true}, {2, 4, false}, {2, 0x10005, false}, {3, 5, false}, {3, 0x8005, false},
        {19, 0, true}, {20, 0, false}, {20, 0x8000, false}, {~0ull, 5, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.is_bonus_station(c.stage, c.station), c.bonus) << c.stage << " " << c.station;
}

}  // namespace
}  // namespace vantrel::engine
