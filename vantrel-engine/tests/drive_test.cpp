// Building a Drive, its errors and texts, and the commands and station operations that work
// outside the tick.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "drive_fixture.hpp"
#include "vantrel/base/x87.hpp"
#include "vantrel/formats/track.hpp"

namespace vantrel::engine {
namespace {

using drive_fixture::DriveSetup;
using testkit::synthetic::kComAName;
using testkit::synthetic::kComBName;

// Covers two renderings of the same error: message(), which puts everything on one line, and
// to_error(), which builds a chain of separate messages.
TEST(DriveError, DisplayTexts) {
    const FormatError format = FormatError::invalid("route", "no segment table");
    const RulesError rules{RulesError::BadStage{21}};
    struct Case {
        DriveError error;
        std::string text;
        // The text of the wrapped error, or nullopt for the variants that carry only values and
        // have no inner cause.
        std::optional<std::string> source;
    };
    // A Rules error shows its inner text unchanged, while Format and Load put their own words in
    // front of it. For that reason the text and source of the first case are equal.
    const Case cases[] = {
        {DriveError::Rules{rules}, rules.message(), rules.message()},
        {DriveError::Format{format}, "parsing a route: " + format.message(), format.message()},
        {DriveError::Load{"SYNTH_A.COM", Error("disk on fire")}, "loading SYNTH_A.COM: disk on fire", "disk on fire"},
        {DriveError::BadStage{20}, "stage 20 out of range", std::nullopt},
        {DriveError::NoSegment{3, 9}, "stage 3 has no route segment for station 9", std::nullopt},
        {DriveError::NoComFile{7}, "COM index 7 has no file name", std::nullopt},
        {DriveError::BadStop{"SYNTH_B.COM", 1}, "SYNTH_B.COM: stop 1 and the next one are not both in the route",
         std::nullopt},
        {DriveError::WrongPhase{"finish_station", DrivePhase::Driving}, "finish_station is not valid in phase Driving",
         std::nullopt},
        {DriveError::WrongPhase{"continue_run", DrivePhase::Bonus}, "continue_run is not valid in phase Bonus",
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        EXPECT_EQ(to_string(c.error), c.text);
        EXPECT_EQ(c.error.source_message(), c.source);
    }
    // As a generic error the inner error stays the cause, under the variant's own words: the
    // one-line form reads as the display, and no link repeats another's text.
    struct Chain {
        DriveError error;
        std::vector<std::string> messages;
    };
    // In the second case the inner error already names the file, so the chain drops the "loading
    // SYNTH_A.COM" link instead of naming it twice. A Format error built with a file name gets
    // that name as a link of its own; without one the link is left out.
    const Chain chains[] = {
        {DriveError::Load{"SYNTH_A.COM", Error("disk on fire")}, {"loading SYNTH_A.COM", "disk on fire"}},
        {DriveError::Load{"SYNTH_A.COM", Error("SYNTH_A.COM not found in /game/DATA")},
         {"SYNTH_A.COM not found in /game/DATA"}},
        {DriveError::Format{format, "SYNTH_A.COM"}, {"parsing a route", "SYNTH_A.COM", format.message()}},
        {DriveError::Format{format}, {"parsing a route", format.message()}},
        {DriveError::Rules{rules}, {rules.message()}},
        {DriveError::BadStage{20}, {"stage 20 out of range"}},
    };
    for (const Chain& c : chains) {
        const Error chained = c.error.to_error();
        const auto messages = chained.messages();
        EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.end()), c.messages) << c.error.message();
    }
    // The file name given to a Format error appears only in the chain. The one-line message stays
    // the same with or without it.
    EXPECT_EQ(DriveError(DriveError::Format{format, "SYNTH_A.COM"}).message(), "parsing a route: " + format.message());
}

TEST(DrivePhase, DebugNamesAreTheVariantNames) {
    const std::pair<DrivePhase, const char*> names[] = {
        {DrivePhase::Loading, "Loading"},   {DrivePhase::PreDeparture, "PreDeparture"},
        {DrivePhase::Driving, "Driving"},   {DrivePhase::Holding, "Holding"},
        {DrivePhase::Coupling, "Coupling"}, {DrivePhase::Bonus, "Bonus"},
        {DrivePhase::Arrived, "Arrived"},   {DrivePhase::GameOver, "GameOver"},
        {DrivePhase::Cleared, "Cleared"},
    };
    for (const auto& [phase, name] : names) EXPECT_EQ(to_string(phase), name);
}

TEST(DriveLegStart, StopValueGivesIndexAndWarmUp) {
    struct Case {
        std::uint64_t s;
        std::uint64_t index;
        float t;
    };
    // The stop value s splits into a warm-up, t = (s − 1) / 8 capped at 37.5, and an index that
    // starts to count once the cap is reached, s − 301. So 300 gives 299 / 8 = 37.375 at index 0,
    // 302 is the first value with index 1, and 320 gives index 19. Both 0 and 1 give the very
    // start.
    const Case cases[] = {
        {0, 0, 0.0f}, {1, 0, 0.0f}, {2, 0, 0.125f}, {300, 0, 37.375f}, {301, 0, 37.5f}, {302, 1, 37.5f}, {320, 19, 37.5f},
    };
    for (const Case& c : cases) {
        // Exact comparison works because t is a multiple of one eighth, which a float holds
        // without rounding.
        EXPECT_EQ(leg_start(c.s), (TrackPos{c.index, c.t})) << c.s;
    }
}

TEST(DriveMake, FreshDriveIsLoadingAtTheStationsStop) {
    DriveSetup setup;
    const Drive d = setup.drive(0);
    EXPECT_EQ(d.phase(), DrivePhase::Loading);
    EXPECT_FALSE(d.is_running());
    EXPECT_FALSE(d.loaded);
    // Two ticks count down before the load tick; until then the phase stays Loading.
    EXPECT_EQ(d.load_countdown, 2u);
    EXPECT_EQ(d.com_index, 1u);
    EXPECT_EQ(d.stop_index, 0u);
    // Station 0 stops at 320, so the leg starts at index 320 − 301 = 19 with the full warm-up.
    EXPECT_EQ(d.pos, (TrackPos{19, 37.5f}));
    EXPECT_EQ(d.prev_pos, d.pos);
    EXPECT_EQ(d.units_to_stop, 0.0f);
    EXPECT_EQ(d.last_rules_code, 255);
    EXPECT_EQ(d.traffic.traffic_state, 1);
    EXPECT_EQ(d.traffic.spawn_cursor, 0u);
    EXPECT_EQ(d.physics.train_type, 0u);
    EXPECT_EQ(d.physics.t_brake_cyl, -0.4f);
    EXPECT_EQ(d.physics.odometer, d.rules.odometer);
    EXPECT_EQ(d.current_train, drive_fixture::plain_train());
    // Making the drive reads just the route file of its own station. The log belongs to this
    // setup, so the second setup below starts with an empty one.
    EXPECT_EQ(setup.files->log, std::vector<std::string>{kComAName});
    EXPECT_EQ(d.debug_text(),
              "Drive { phase: Loading, com: 1, station: 0, pos: TrackPos { engine_index: 19, t: 37.5 }, "
              "units_to_stop: 0, speed: 0 }");

    // Station 2 is served by the second route file, from its first stop; the spawn cursor
    // starts at the first record for station 2 or later.
    DriveSetup second;
    const Drive e = second.drive(2);
    EXPECT_EQ(e.com_index, 2u);
    EXPECT_EQ(e.stop_index, 0u);
    EXPECT_EQ(e.traffic.spawn_cursor, 1u);
    EXPECT_EQ(second.files->log, std::vector<std::string>{kComBName});
}

// Each case starts from a fresh setup that would build a valid drive and changes one thing. A
// change to `game` needs build() to reach the stage tables and route files; changes to `tables` or
// to the shared file state take effect without it.
TEST(DriveMake, ConstructionErrorsInStepOrder) {
    struct Case {
        const char* name;
        std::function<void(DriveSetup&)> change;
        std::uint64_t stage, difficulty, station;
        // Empty when the failure comes from the rules: the test then checks the variant, and that
        // its message is the inner one.
        std::string text;
    };
    // A bad train type is reported as a bad stage, under the number of the stage that refers to
    // it. With the single segment {1, 0}, station 2 falls on the last stop of the first route,
    // which has no stop after it. A stop point of 0 counts as not being in the route, even though
    // the list has an entry there.
    const Case cases[] = {
        {"stage past the tables", {}, 20, 0, 0, "stage 20 out of range"},
        {"station past the timetable", {}, 0, 0, 9, ""},
        {"train type past the records", [](DriveSetup& s) { s.tables.stage_train[0] = 20; }, 0, 0, 0, "stage 0 out of range"},
        {"station before the first segment",
         [](DriveSetup& s) {
             s.game.exe.stage(0).segments = {{1, 1}, {2, 2}};
             s.build();
         },
         0, 0, 0, "stage 0 has no route segment for station 0"},
        {"COM index without a name",
         [](DriveSetup& s) {
             s.game.exe.com_names[1].reset();
             s.build();
         },
         0, 0, 0, "COM index 1 has no file name"},
        {"missing route file", [](DriveSetup& s) { s.files->failing = kComAName; }, 0, 0, 0,
         "loading SYNTH_A.COM: disk on fire"},
        {"last stop of a route",
         [](DriveSetup& s) {
             s.game.exe.stage(0).segments = {{1, 0}};
             s.build();
         },
         0, 0, 2, "SYNTH_A.COM: stop 2 and the next one are not both in the route"},
        {"stop point 0",
         [](DriveSetup& s) {
             s.game.routes.at(kComAName).stops[1] = 0;
             s.build();
         },
         0, 0, 1, "SYNTH_A.COM: stop 1 and the next one are not both in the route"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriveSetup s;
        // An empty std::function throws when called, so the cases without a change skip it.
        if (c.change) c.change(s);
        auto d = s.make(c.stage, c.difficulty, c.station);
        ASSERT_FALSE(d.has_value());
        if (c.text.empty()) {
            EXPECT_TRUE(d.error().is<DriveError::Rules>());
            EXPECT_EQ(d.error().message(), d.error().as<DriveError::Rules>().error.message());
        } else {
            EXPECT_EQ(d.error().message(), c.text);
        }
    }

    DriveSetup garbage;
    // Overwrites the file after the constructor has run build(). Another build() would clear the
    // map and restore the valid route.
    garbage.files->files[kComAName] = {1, 2, 3};
    auto d = garbage.make();
    ASSERT_FALSE(d.has_value());
    ASSERT_TRUE(d.error().is<DriveError::Format>());
    EXPECT_EQ(d.error().message(), "parsing a route: " + d.error().as<DriveError::Format>().error.message());
}

TEST(DriveStations, NamesAndLocations) {
    DriveSetup setup;
    const Drive d = setup.drive();
    EXPECT_EQ(d.station_name(0), "合成一条");
    EXPECT_EQ(d.station_name(1), "合成二条");  // the ideographic space is trimmed too
    EXPECT_EQ(d.station_name(2), "合成三条");
    EXPECT_EQ(d.station_name(4), std::nullopt);

    using Loc = std::optional<std::pair<std::uint32_t, std::string_view>>;
    EXPECT_EQ(d.station_location(1), (Loc{{1, kComAName}}));
    EXPECT_EQ(d.station_location(2), (Loc{{2, kComBName}}));
    // The lookup goes by the segment table alone: the last segment has no upper end, so station 9
    // still resolves to the second route file.
    EXPECT_EQ(d.station_location(9), (Loc{{2, kComBName}}));
    // A station number cut to 32 bits would turn into 0 and find a route; the full 64-bit value
    // must be rejected.
    EXPECT_EQ(d.station_location(std::uint64_t{1} << 32), std::nullopt);

    DriveSetup unnamed;
    unnamed.game.exe.com_names[2].reset();
    unnamed.build();
    // The missing name belongs to COM index 2, and the drive starts on index 1, so it can still be
    // made. The lookup answers nullopt where building a drive there would give an error.
    EXPECT_EQ(unnamed.drive().station_location(3), std::nullopt);
}

// The load comes from the timetable row of rules.station_index, read at each call. It is 0 when
// skip_station_record is set, and also for index 4, which has no station name either.
TEST(DriveStations, BrakeLoadOfTheCurrentRow) {
    DriveSetup setup;
    Drive d = setup.drive();
    EXPECT_EQ(d.station_brake_load(), 100);
    d.rules.station_index = 2;
    EXPECT_EQ(d.station_brake_load(), 110);
    d.skip_station_record = true;
    EXPECT_EQ(d.station_brake_load(), 0);
    d.skip_station_record = false;
    d.rules.station_index = 4;
    EXPECT_EQ(d.station_brake_load(), 0);

    d.set_replay_station_ticks(std::vector<ReplayStationTick>{{1, 40}, {0, 0}});
    ASSERT_TRUE(d.rules.replay_ticks.has_value());
    EXPECT_EQ(d.rules.replay_ticks->size(), 2u);
}

TEST(DriveCommands, OutsideTheirPhaseReportThePhase) {
    DriveSetup setup;
    Drive d = setup.drive();
    auto r = d.finish_station();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "finish_station is not valid in phase Loading");
    auto c = d.continue_run();
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().message(), "continue_run is not valid in phase Loading");

    // An active bonus stage decides the phase before `loaded` is looked at: the drive is not
    // loaded here and still reports Bonus.
    d.mode = BonusState::make(d.rules.tables.bonus.camera_keys);
    EXPECT_EQ(d.phase(), DrivePhase::Bonus);
    EXPECT_EQ(d.finish_station().error().message(), "finish_station is not valid in phase Bonus");
    EXPECT_EQ(d.continue_run().error().message(), "continue_run is not valid in phase Bonus");

    // A game over at the final station cannot be continued.
    d.mode.reset();
    // Without this the phase would stay Loading whatever rules.phase says, and the two checks
    // below would not reach GameOver and Driving.
    d.loaded = true;
    d.rules.phase = 7;
    d.rules.final_station = true;
    EXPECT_EQ(d.continue_run().error().message(), "continue_run is not valid in phase GameOver");
    d.rules.phase = 1;
    EXPECT_EQ(d.finish_station().error().message(), "finish_station is not valid in phase Driving");
    // The one read is from making the drive; a refused command reads no route file.
    EXPECT_EQ(setup.files->log.size(), 1u);
}

TEST(DrivePhase, MapsTheRulesPhase) {
    DriveSetup setup;
    Drive d = setup.drive();
    d.loaded = true;
    // Indexed by the rules' phase number. Phases 2, 3 and 4 all show as Holding, and 9, the first
    // number past Cleared, falls back to Loading.
    const DrivePhase expected[] = {DrivePhase::PreDeparture, DrivePhase::Driving, DrivePhase::Holding,
                                   DrivePhase::Holding,      DrivePhase::Holding, DrivePhase::Coupling,
                                   DrivePhase::Arrived,      DrivePhase::GameOver, DrivePhase::Cleared,
                                   DrivePhase::Loading};
    for (std::uint8_t p = 0; p < 10; ++p) {
        d.rules.phase = p;
        EXPECT_EQ(d.phase(), expected[p]) << int(p);
    }
    // A game over keeps the train running while it is pending.
    d.rules.phase = 7;
    EXPECT_FALSE(d.is_running());
    d.gameover_pending = true;
    EXPECT_TRUE(d.is_running());
    // Not being loaded overrides the pending game over.
    d.loaded = false;
    EXPECT_FALSE(d.is_running());
}

TEST(DriveJump, PutsTheTrainAtAStationAndClearsTheTraffic) {
    DriveSetup setup;
    Drive d = setup.drive();
    d.traffic.cars.push_back(TrafficCar{});
    d.traffic.pending = PendingSpawn(3, SpawnRequest{}, 1);
    d.traffic.sequence_kind = 1;
    d.stop_index = 0;
    // A value that no leg would set by itself, so the check after the jump shows that the distance
    // was not recomputed.
    d.units_to_stop = 42.0f;

    ASSERT_TRUE(d.jump_to_station(2).has_value());
    EXPECT_EQ(d.com_index, 2u);
    // Station 2 stops at 320 in its own file, so the position equals that of station 0 in the
    // first one. Only com_index tells the two places apart.
    EXPECT_EQ(d.pos, (TrackPos{19, 37.5f}));
    EXPECT_EQ(d.prev_pos, d.pos);
    EXPECT_TRUE(d.traffic.cars.empty());
    EXPECT_EQ(d.traffic.pending.code, kNoPendingSpawn);
    EXPECT_EQ(d.traffic.sequence_kind, kNoSequence);
    // The stop index, the distance and the rules are left alone.
    EXPECT_EQ(d.stop_index, 0u);
    EXPECT_EQ(d.units_to_stop, 42.0f);
    EXPECT_EQ(d.rules.station_index, 0u);

    ASSERT_TRUE(d.jump_to_station(1).has_value());
    EXPECT_EQ(d.com_index, 1u);
    // Stop 1120 gives index 1120 − 301 = 819.
    EXPECT_EQ(d.pos, (TrackPos{819, 37.5f}));
    // The jump back to station 1 reads the first file again, because a route that was left is not
    // kept.
    EXPECT_EQ(setup.files->log, (std::vector<std::string>{kComAName, kComBName, kComAName}));

    // Station 3 is the last stop of its route: no following stop. A failed jump leaves the
    // train on its route.
    const TrackPos before = d.pos;
    auto bad = d.jump_to_station(3);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "SYNTH_B.COM: stop 1 and the next one are not both in the route");
    // The target lies on route 2, so an unchanged index shows that the route is replaced only
    // after the stop has been checked.
    EXPECT_EQ(d.com_index, 1u);
    EXPECT_EQ(d.pos, before);
    EXPECT_EQ(d.jump_to_station(std::uint64_t{1} << 32).error().message(),
              "stage 0 has no route segment for station 4294967296");
}

TEST(DriveScripted, AdvancesWithoutRulesOrPhysics) {
    DriveSetup setup;
    Drive d = setup.drive();
    const TrackPos start = d.pos;
    TrackPos expected = start;
    // The expected position comes from the same cursor function on the same route, so the test
    // pins the distance passed on and not the curve arithmetic.
    TrackCursor::advance(expected, d.route, 40.0f);
    d.units_to_stop = 5.0f;
    d.advance_scripted(40.0f);
    EXPECT_EQ(d.raw_tick, 1u);
    EXPECT_EQ(d.global_tick, 1u);
    EXPECT_EQ(d.prev_pos, start);
    EXPECT_EQ(d.pos, expected);
    EXPECT_EQ(d.units_to_stop, 5.0f);
    EXPECT_EQ(d.physics.speed, 0.0f);
    // The heading is that of the track at the new position, from the two points after the
    // train's slot (the z difference in single precision).
    const std::size_t n = d.pos.engine_index + d.route.segments[0].first;
    const TrackPoint& a = d.route.slots[n + 1];
    const TrackPoint& b = d.route.slots[n + 2];
    // The order of conversion matters for an exact match: z is subtracted as float and then
    // widened, while both x values are widened before the subtraction.
    EXPECT_EQ(d.heading, static_cast<float>(x87::atan2(double{b.z - a.z}, double{b.x} - double{a.x})));
    // Guards against a heading of 0 on both sides, which would let the comparison above pass
    // without a heading being set.
    EXPECT_NE(d.heading, 0.0f);
}

TEST(DriveEventsText, OneLineWithTheValuesOfTimeAndHornSign) {
    EXPECT_EQ(debug_text(DriveEvents{}), "[]");
    const DriveEvents events{DriveEvent::HornSign{300}, DriveEvent::Time{TimeReason::HornMissed, -10},
                             DriveEvent::SignalHidden{}, DriveEvent::Bonus{}};
    // The reason prints as its number, 5 for HornMissed. The Bonus event carries a cue, but the
    // text shows only its name.
    EXPECT_EQ(debug_text(events), "[HornSign { within_m: 300 }, Time { reason: 5, seconds: -10 }, SignalHidden, Bonus]");
}

}  // namespace
}  // namespace vantrel::engine
