/*
 * Tests the navigator from its tables in the executable to its output on a running drive. The
 * loading tests write synthetic tables into an executable and read them back, whole or damaged.
 * The stepping tests use small tables made by hand: announce queues a row, step_announcements
 * advances it by one call, and a sink receives the tick, show and hide hooks, which are compared
 * as text. Requests derived from events and from the views before and after a tick are checked
 * separately. The last test joins these parts, with one navigator for pictures and one for sound
 * fed by the same requests.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "drive_fixture.hpp"
#include "vantrel/engine/navigator.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/testkit/synth_exe_drive.hpp"
#include "vantrel/testkit/synth_navigator.hpp"

namespace vantrel::engine {
namespace {

using Log = std::vector<std::string>;

// Logs every hook: "tick row elapsed", "show row frame", "hide row".
struct LogSink {
    Log log;
    // When false, tick hooks are dropped, so a log holds shows and hides only.
    bool ticks = true;
    void tick(std::uint64_t row, const NavigatorRow&, std::int32_t elapsed) {
        if (ticks) log.push_back(fmt::format("tick {} {}", row, elapsed));
    }
    void show(std::uint64_t row, const NavigatorRow&, std::int32_t frame) {
        log.push_back(fmt::format("show {} {}", row, frame));
    }
    void hide(std::uint64_t row, const NavigatorRow&) { log.push_back(fmt::format("hide {}", row)); }
};

// Placeholder held by both results until load assigns them. Its stage 99 is used by no case, so it
// stands out if it ever reaches a failure message.
const NavigatorError kNone{NavigatorError::BadStage{99}};

struct Loaded {
    testkit::BuiltExe built;
    std::expected<NavigatorTables, NavigatorError> tables;
    std::expected<NavigatorCues, NavigatorError> cues;
};

// Writes the tables, builds the executable, lets `patch` damage the bytes, then parses. The stage
// tables and the cues are loaded separately from the same image, so a case can expect one to fail
// and the other to succeed.
Loaded load(const testkit::SynthNavigatorTables& t, std::uint64_t stage = 0,
            const std::function<void(testkit::BuiltExe&)>& patch = {}) {
    testkit::SynthExe exe;
    t.write_to(exe);
    Loaded out{exe.build(), std::unexpected(kNone), std::unexpected(kNone)};
    // Must come before the parse, which has to see the changed bytes.
    if (patch) patch(out.built);
    const auto image = PeImage::parse(out.built.bytes());
    EXPECT_TRUE(image.has_value());
    out.tables = NavigatorTables::load_stage(*image, stage);
    out.cues = NavigatorTables::load_cues(*image);
    return out;
}

std::string error_text(const auto& result) { return result ? std::string("ok") : to_string(result.error()); }

TEST(NavigatorTables, LoadsEveryStageOfTheSample) {
    const auto sample = testkit::SynthNavigatorTables::sample();
    for (std::uint64_t stage = 0; stage < 20; ++stage) {
        const Loaded l = load(sample, stage);
        ASSERT_TRUE(l.tables.has_value()) << error_text(l.tables);
        // The first row cycles through 1 to 6 with the stage: stage 7 gives 1 + 7 % 6 = 2. The
        // other three are the same for every stage.
        EXPECT_EQ(l.tables->rows, (std::array<std::int16_t, 4>{static_cast<std::int16_t>(1 + stage % 6), 12, 14, 15}));
        ASSERT_EQ(l.tables->scripts.size(), 20u);
        // Row 3, for example, must read {103, 30}, {123, 20} and then its ending {-1, 1}, which
        // stays part of the script.
        for (std::int32_t r = 0; r < 20; ++r)
            EXPECT_EQ(l.tables->scripts[r], (NavigatorScript{{100 + r, 30}, {120 + r, 20}, {-1, 1}})) << r;
    }
    const Loaded l = load(sample);
    ASSERT_TRUE(l.cues.has_value()) << error_text(l.cues);
    // Unlike a row's script, the cue list comes back without an ending step.
    EXPECT_EQ(l.cues->script, (std::vector<NavigatorStep>{{200, 4}, {201, 6}}));
    EXPECT_EQ(l.cues->values, std::vector<std::int32_t>(sample.cue_values.begin(), sample.cue_values.end()));
}

TEST(NavigatorTables, ReportsBadInput) {
    struct Case {
        const char* name;
        // `change` edits the tables before they are written; `patch` edits the finished
        // executable. The first makes bad contents, the second makes bytes that can't be read.
        void (*change)(testkit::SynthNavigatorTables&);
        std::uint64_t stage;
        std::function<void(testkit::BuiltExe&)> patch;
        std::string tables, cues;
    };
    const auto sample_ok = [](testkit::SynthNavigatorTables&) {};
    // The holes are placed by arithmetic. Stage rows take 8 bytes a stage, so stage 3 starts at
    // 0x45ADDC + 24 = 0x45adf4, the address in the message. The cue values are 4 bytes each, so
    // offset 60 is the last of 16, which shows that the whole list has to be readable.
    const Case cases[] = {
        {"stage 20", sample_ok, 20, {}, "navigator tables: stage 20 out of range", "ok"},
        {"64 steps without an ending",
         [](testkit::SynthNavigatorTables& t) { t.scripts[0].assign(64, {7, 1}); }, 0, {},
         "animation at 0x465e04 unterminated", "ok"},
        {"a script of row 5 without an ending",
         [](testkit::SynthNavigatorTables& t) { t.scripts[5].assign(64, {7, 1}); }, 0, {},
         "animation at 0x465f24 unterminated", "ok"},
        {"stage rows unreadable", sample_ok, 3,
         [](testkit::BuiltExe& b) { testkit::punch_hole(b, 0x45ADDC + 8 * 3, 8); },
         "navigator tables: PE: VA 0x45adf4+0x8 not backed by file data in .hole", "ok"},
        {"cue list without an ending",
         [](testkit::SynthNavigatorTables& t) {
             // Filling the list is not enough: the cue ending is written apart from cue_script, so
             // it has to be switched off as well.
             t.cue_script.assign(64, {1, 1});
             t.cue_terminator = false;
         },
         0, {}, "ok", "animation at 0x46622c unterminated"},
        {"cue values unreadable", sample_ok, 0,
         [](testkit::BuiltExe& b) { testkit::punch_hole(b, 0x463700 + 60, 4); }, "ok",
         "navigator tables: PE: VA 0x46373c+0x4 not backed by file data in .hole"},
    };
    for (const Case& c : cases) {
        auto t = testkit::SynthNavigatorTables::sample();
        SCOPED_TRACE(c.name);
        c.change(t);
        const Loaded l = load(t, c.stage, c.patch);
        // Both results are checked in every case, so a fault in one table must leave the other
        // loading as "ok".
        EXPECT_EQ(error_text(l.tables), c.tables) << c.name;
        EXPECT_EQ(error_text(l.cues), c.cues) << c.name;
    }
}

TEST(NavigatorTables, KeepsTheEndingStepAndReadsValuesAfterAnEmptyCueList) {
    auto t = testkit::SynthNavigatorTables::sample();
    // 63 steps and the ending make 64, the longest script shown to load. The case above with 64
    // steps and no ending among them is the one that fails.
    t.scripts[0].assign(63, {7, 1});
    t.scripts[0].push_back({-1, 4});
    // An empty cue list is valid, and the 16 values must still be read after it.
    t.cue_script.clear();
    const Loaded l = load(t);
    ASSERT_TRUE(l.tables.has_value()) << error_text(l.tables);
    ASSERT_EQ(l.tables->scripts[0].size(), 64u);
    EXPECT_EQ(l.tables->scripts[0].back(), (NavigatorStep{-1, 4}));
    ASSERT_TRUE(l.cues.has_value());
    EXPECT_TRUE(l.cues->script.empty());
    EXPECT_EQ(l.cues->values.size(), 16u);
    EXPECT_EQ(l.cues->values[0], t.cue_values[0]);
}

// Gives all 20 rows the same script, so differences between rows in a test come from the navigator
// and not from the data. The four special rows are distinct, which lets a request be traced back
// to the entry it came from.
NavigatorTables tables_with(NavigatorScript script) {
    NavigatorTables t;
    t.scripts.assign(20, script);
    t.rows = {3, 7, 8, 9};
    return t;
}

// Frame 11 for three calls, frame 12 for two, then an ending with repeat count 1. That makes two
// plays, or ten shows.
const NavigatorScript kThreeTwo = {{11, 3}, {12, 2}, {-1, 1}};

TEST(Navigator, AnnounceKeepsTheCurrentOneUnlessRowZeroOrACancelComes) {
    const NavigatorTables tables = tables_with(kThreeTwo);
    struct Case {
        const char* name;
        std::vector<std::int32_t> rows;
        std::vector<std::pair<std::uint64_t, bool>> want;  // (row, alive) per entry
    };
    // Row 0 displaces any other row but not itself. A displaced or cancelled entry stays in the
    // list with alive false, because only stepping removes it. Until then it is also still
    // current, which is why row 3 is refused after the cancel. Valid rows end at 19, so 20 adds
    // nothing.
    const Case cases[] = {
        {"3 while 5 is current", {5, 3}, {{5, true}}},
        {"0 while 5 is current", {5, 0}, {{5, false}, {0, true}}},
        {"0 while 0 is current", {0, 0}, {{0, true}}},
        {"-1 cancels", {5, -1}, {{5, false}}},
        {"-1 with nothing current", {-1}, {}},
        {"a row past the scripts", {20}, {}},
        {"a row after a cancel", {5, -1, 3}, {{5, false}}},  // 5 is still current
    };
    for (const Case& c : cases) {
        Navigator nav;
        for (const std::int32_t row : c.rows) nav.announce(row, tables);
        std::vector<std::pair<std::uint64_t, bool>> got;
        for (const auto& a : nav.entries) got.emplace_back(a.row, a.alive);
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// Ends every call with "|", so calls in which no hook fires stay visible and can be counted. The
// navigator keeps its state between runs, while each run starts a new log.
Log run(Navigator& nav, const NavigatorTables& tables, int calls, bool ticks = false) {
    LogSink sink;
    sink.ticks = ticks;
    for (int i = 0; i < calls; ++i) {
        step_announcements(nav, tables, sink);
        sink.log.push_back("|");
    }
    return sink.log;
}

// Puts commas only between hooks of the same call: a tick and a show in one call give "tick 9
// 0,show 9 11|".
std::string joined(const Log& log) {
    std::string s;
    for (const auto& l : log) s += l == "|" ? "|" : (s.empty() || s.back() == '|' ? "" : ",") + l;
    return s;
}

TEST(Navigator, StepsThroughScriptsAndTheirRepeats) {
    struct Case {
        const char* name;
        NavigatorScript script;
        int calls;
        std::string want;
    };
    // An announcement waits through five calls before it starts. With ten shows it fills calls 6
    // to 15, hides on call 16 and leaves call 17 silent.
    const std::string wait = "|||||";
    // A count of n gives n + 1 plays, and a negative count loops with no end of its own. An empty
    // script reaches its hide after the same wait without having shown anything.
    const Case cases[] = {
        {"repeat count 1: twice", kThreeTwo, 17,
         wait + "show 2 11|show 2 11|show 2 11|show 2 12|show 2 12|show 2 11|show 2 11|show 2 11|show 2 12|show 2 12|hide 2||"},
        {"repeat count 0: once", {{11, 3}, {12, 2}, {-1, 0}}, 12,
         wait + "show 2 11|show 2 11|show 2 11|show 2 12|show 2 12|hide 2||"},
        {"a negative count: until cancelled", {{11, 1}, {-1, -1}}, 12,
         wait + "show 2 11|show 2 11|show 2 11|show 2 11|show 2 11|show 2 11|show 2 11|"},
        {"an empty script", {}, 7, wait + "hide 2||"},
    };
    for (const Case& c : cases) {
        const NavigatorTables tables = tables_with(c.script);
        Navigator nav;
        nav.announce(2, tables);
        EXPECT_EQ(joined(run(nav, tables, c.calls)), c.want) << c.name;
    }
}

// A cancel never cuts a step short. The current frame runs for its full length and the check comes
// when the next step is due, so where in the script the cancel falls decides what is still seen.
TEST(Navigator, ACancelledAnnouncementStopsAtItsNextStepUnlessThatLeadsIntoTheEnd) {
    const NavigatorTables tables = tables_with(kThreeTwo);
    Navigator nav;
    nav.announce(2, tables);
    run(nav, tables, 6);  // f1 shown once
    nav.announce(-1, tables);
    // Two of the three calls for frame 11 are left. Frame 12 is then skipped, since a repeat was
    // still to come and this was not the last play.
    EXPECT_EQ(joined(run(nav, tables, 4)), "show 2 11|show 2 11|hide 2||");
    // Cancelled in its second play: the last step leads into the ending and plays out.
    Navigator again;
    again.announce(2, tables);
    // Five calls of waiting, five for the first play and two of the second, which leaves one show
    // of frame 11.
    run(again, tables, 12);  // into the second play's first step
    again.announce(-1, tables);
    EXPECT_EQ(joined(run(again, tables, 6)), "show 2 11|show 2 12|show 2 12|hide 2|||");
    // Cancelled while still queued: removed on its start.
    Navigator queued;
    queued.announce(2, tables);
    queued.announce(-1, tables);
    // The cancel does not shorten the wait: the hide still comes on call 6, with no show before
    // it.
    EXPECT_EQ(joined(run(queued, tables, 6)), "|||||hide 2|");
    EXPECT_FALSE(queued.current.has_value());
}

TEST(Navigator, TheSoundSinkPlaysOnTheRowsSoundTick) {
    // One step of 100 calls without a repeat outlasts the 40 calls made below, so a sound can't be
    // due a second time.
    const NavigatorTables tables = tables_with({{11, 100}, {-1, 0}});
    struct Case {
        std::int32_t row;
        // The wait takes calls 1 to 5, so sound tick t falls on call 6 + t: tick 4 of row 13 gives
        // call 10. Here 0 means that nothing plays.
        int first_call;  // 1-based call of step_announcements that plays
    };
    // Row 9: sound tick 0 (id 215); row 13: tick 4 (id 224); row 0 never; row 7 has no id.
    const Case cases[] = {{9, 6}, {13, 10}, {0, 0}, {7, 0}};
    for (const Case& c : cases) {
        Navigator nav;
        nav.announce(c.row, tables);
        std::vector<std::pair<int, std::uint32_t>> played;
        // Declared outside the loop because the sink's lambda captures it by reference and records
        // the call in progress.
        int call = 0;
        NavigatorSoundSink sink{[&](std::uint32_t id) { played.emplace_back(call, id); }};
        for (call = 1; call <= 40; ++call) step_announcements(nav, tables, sink);
        if (c.first_call == 0)
            EXPECT_TRUE(played.empty()) << c.row;
        else
            EXPECT_EQ(played, (std::vector<std::pair<int, std::uint32_t>>{
                                  {c.first_call, kNavigatorRows[c.row].sound_id}}))
                << c.row;
    }
    // The tick hook sees elapsed 0 on the first frame's call.
    Navigator nav;
    nav.announce(9, tables);
    const Log log = run(nav, tables, 7, true);
    EXPECT_EQ(joined(log), "|||||tick 9 0,show 9 11|tick 9 1,show 9 11|");
}

TEST(Navigator, ClearHidesEveryEntry) {
    const NavigatorTables tables = tables_with(kThreeTwo);
    Navigator nav;
    nav.announce(3, tables);
    nav.announce(0, tables);
    LogSink sink;
    // Row 0 has displaced row 3, and neither has started, yet both must get a hide, in the order
    // they were queued.
    nav.clear(sink);
    EXPECT_EQ(sink.log, (Log{"hide 3", "hide 0"}));
    EXPECT_TRUE(nav.entries.empty());
    EXPECT_FALSE(nav.current.has_value());
    nav.announce(4, tables);
    // The first two entries had serials 0 and 1. Clearing does not restart the numbering, so a new
    // entry can't be mistaken for a removed one.
    EXPECT_EQ(nav.entries.at(0).serial, 2);
}

// The seconds are fixed at 5 because the cases vary the reason alone.
DriveEvent time_event(TimeReason reason) { return DriveEvent::Time{reason, 5}; }

TEST(Navigator, AnnouncementsForEvents) {
    const NavigatorTables tables = tables_with(kThreeTwo);  // brake 3, jerk 7, overrun 8 / 9
    using R = AnnouncementRequest;
    NavigatorView driving;
    driving.phase = 1;
    struct Case {
        const char* name;
        std::vector<DriveEvent> events;
        std::function<void(NavigatorInput&)> change;
        std::vector<R> want;
    };
    // 40 is the lowest count that turns an emergency brake penalty into an announcement; the 39
    // case marks the other side. The count is read from the view before the tick.
    const auto eb40 = [](NavigatorInput& in) { in.prev.eb_ticks = 40; };
    // Each case changes only what its name says, starting from a plain driving state. A clear
    // outranks everything else: neither the cancel flag nor the obstacle stop beside it yields a
    // request of its own.
    const Case cases[] = {
        {"nothing", {}, {}, {}},
        {"clear alone", {DriveEvent::ObstacleStop{}}, [](NavigatorInput& in) { in.clear = true; in.cancel = true; },
         {{R::ClearAll, 0}}},
        {"eb ticks 40: brake and obstacle", {time_event(TimeReason::EmergencyBrake), DriveEvent::ObstacleStop{}}, eb40,
         {{R::Announce, 3}, {R::Announce, 0}}},
        {"eb ticks 39: obstacle only", {time_event(TimeReason::EmergencyBrake), DriveEvent::ObstacleStop{}},
         [](NavigatorInput& in) { in.prev.eb_ticks = 39; }, {{R::Announce, 0}}},
        {"eb ticks 40, another reason", {time_event(TimeReason::Horn)}, eb40, {}},
        {"hard braking in the approach", {}, [](NavigatorInput& in) { in.prev.eb_ticks_approach = 20; },
         {{R::Announce, 3}}},
        {"hard braking, ATS ringing", {}, [](NavigatorInput& in) {
             // Hard braking is not announced while something else explains it: a ringing ATS, a
             // bell in this tick or an obstacle.
             in.prev.eb_ticks_approach = 20;
             in.prev.ats_state = 2;
         }, {}},
        {"hard braking, an ATS bell", {DriveEvent::AtsBell{}}, [](NavigatorInput& in) { in.prev.eb_ticks_approach = 20; },
         {}},
        {"hard braking with an obstacle", {}, [](NavigatorInput& in) {
             in.prev.eb_ticks_approach = 20;
             in.prev.obstacle_state = 1;
         }, {}},
        {"hard braking before departure", {}, [](NavigatorInput& in) {
             // Before departure, phase 0, hard braking counts only once dep_done is set; the next
             // case leaves it unset and expects nothing.
             in.prev.eb_ticks_approach = 20;
             in.prev.phase = 0;
             in.prev.dep_done = true;
         }, {{R::Announce, 3}}},
        {"hard braking before departure, not departed", {}, [](NavigatorInput& in) {
             in.prev.eb_ticks_approach = 20;
             in.prev.phase = 0;
         }, {}},
        {"overrun on an even clock", {}, [](NavigatorInput& in) {
             // An overrun is announced on entering approach state 4, not while staying in it. The
             // parity of the earlier stage clock picks the row: 10 gives row 8, 11 gives row 9.
             in.cur.approach_state = 4;
             in.prev.stage_clock = 10;
         }, {{R::Announce, 8}}},
        {"overrun on an odd clock", {}, [](NavigatorInput& in) {
             in.cur.approach_state = 4;
             in.prev.stage_clock = 11;
         }, {{R::Announce, 9}}},
        {"overrun already", {}, [](NavigatorInput& in) {
             in.cur.approach_state = 4;
             in.prev.approach_state = 4;
         }, {}},
        {"obstacle scene", {}, [](NavigatorInput& in) {
             in.cur.phase = 2;
             in.cur.sub_phase = 1;
         }, {{R::Cancel, 0}}},
        {"final arrival", {DriveEvent::Arrived{}}, [](NavigatorInput& in) { in.cur.final_station = true; },
         {{R::Cancel, 0}}},
        {"an arrival not final", {DriveEvent::Arrived{}}, {}, {}},
        {"arrived, leg set up", {}, [](NavigatorInput& in) { in.prev.phase = 6; }, {{R::Cancel, 0}}},
        {"arrived, leg loading", {}, [](NavigatorInput& in) {
             in.prev.phase = 6;
             in.prev.leg_loading = true;
         }, {}},
        {"hold after an arrival", {}, [](NavigatorInput& in) {
             // The cancel comes at hold timer 1; with 2 left, as in the next case, nothing is
             // asked for yet.
             in.prev.phase = 2;
             in.prev.sub_phase = 3;
             in.prev.hold_timer = 1;
         }, {{R::Cancel, 0}}},
        {"hold after an arrival, time left", {}, [](NavigatorInput& in) {
             in.prev.phase = 2;
             in.prev.sub_phase = 3;
             in.prev.hold_timer = 2;
         }, {}},
        {"cancel flag", {}, [](NavigatorInput& in) { in.cancel = true; }, {{R::Cancel, 0}}},
        {"a jerk", {}, [](NavigatorInput& in) { in.cur.jerk_count = 1; }, {{R::Announce, 7}}},
        {"everything in order", {DriveEvent::ObstacleStop{}, DriveEvent::Arrived{}}, [](NavigatorInput& in) {
             // Fixes the order of requests within a tick: obstacle, overrun, cancels, jerk. The
             // scene and the final arrival each add a cancel, and the two are not merged. The jerk
             // comes last, so the cancels don't hit it.
             in.cur.approach_state = 4;
             in.cur.phase = 2;
             in.cur.sub_phase = 1;
             in.cur.final_station = true;
             in.cur.jerk_count = 3;
             in.prev.jerk_count = 2;
         }, {{R::Announce, 0}, {R::Announce, 8}, {R::Cancel, 0}, {R::Cancel, 0}, {R::Announce, 7}}},
    };
    for (const Case& c : cases) {
        NavigatorInput in;
        in.events = c.events;
        in.prev = driving;
        // Both views start out equal, so a change between them exists only where the case makes
        // one.
        in.cur = driving;
        if (c.change) c.change(in);
        EXPECT_EQ(Navigator::announcements_for_events(in, tables), c.want) << c.name;
    }
}

// Both consumers apply the same requests each tick; a sprite-like sink keeps slots 96 and 97.
struct SlotSink {
    // -1 marks an empty slot. Row 0 has the first slot to itself and all other rows share the
    // second, so a hide of one doesn't blank the other.
    std::array<std::int32_t, 2> slots{-1, -1};
    void tick(std::uint64_t, const NavigatorRow&, std::int32_t) {}
    void show(std::uint64_t row, const NavigatorRow&, std::int32_t frame) { slots[row == 0 ? 0 : 1] = frame; }
    void hide(std::uint64_t row, const NavigatorRow&) { slots[row == 0 ? 0 : 1] = -1; }
};

// Runs a whole drive with two navigators that differ only in their sinks, and requires their
// queues to match after every tick. A sink that influenced the stepping would make them drift
// apart.
TEST(Navigator, AHeadlessDriveUnderHarshBrakingFeedsBothNavigatorsInStep) {
    drive_fixture::DriveSetup setup;
    // Has to happen before build, since the tables are read back from the bytes it produces.
    testkit::SynthNavigatorTables::sample().write_to(setup.game.exe);
    setup.build();
    const auto image = PeImage::parse(setup.exe_bytes);
    ASSERT_TRUE(image.has_value());
    const auto tables = NavigatorTables::load_stage(*image, 0);
    ASSERT_TRUE(tables.has_value()) << error_text(tables);

    Drive d = setup.drive();
    Navigator hud, sound;
    SlotSink slots;
    std::vector<std::uint32_t> played;
    NavigatorSoundSink speaker{[&](std::uint32_t id) { played.push_back(id); }};
    int requests = 0, shown = 0;
    // Taken before the first tick, as the requests come from comparing the views on either side of
    // one.
    NavigatorView prev = navigator_view(d);
    bool braking = false;
    for (int tick = 0; tick < 20000 && d.phase() != DrivePhase::Arrived; ++tick) {
        // Up to 12 m/s on power 4, then the emergency brake to a stand, and again: rough
        // driving and emergency brakes at speed.
        if (braking && d.physics.speed == 0.0f) braking = false;
        // Speed 12 starts the braking and only a full stop ends it. In between the mode holds, so
        // the train really goes through long emergency stops.
        if (!braking && d.physics.speed >= 12.0f) braking = true;
        const DriveInput input = d.phase() == DrivePhase::Driving
                                     ? DriveInput::make(0, 0, 0, braking ? 0 : 4, braking ? 9 : 0)
                                     : DriveInput::make(0, 0, 0, 0, 0);
        const TickOutput out = d.tick(input);
        const NavigatorView cur = navigator_view(d);
        NavigatorInput in;
        in.events = out.events;
        in.prev = prev;
        in.cur = cur;
        const auto reqs = Navigator::announcements_for_events(in, *tables);
        requests += static_cast<int>(reqs.size());
        // Requests are applied before stepping, and in the same order for both navigators, as the
        // queues could not be compared otherwise.
        hud.apply(reqs, *tables, slots);
        sound.apply(reqs, *tables, speaker);
        step_announcements(hud, *tables, slots);
        step_announcements(sound, *tables, speaker);
        ASSERT_EQ(hud.entries, sound.entries) << "tick " << tick;
        ASSERT_EQ(hud.current, sound.current) << "tick " << tick;
        // The sample's frames start at 100, so this counts ticks with a picture in the shared
        // slot. An empty slot holds -1, and row 0 is not counted.
        shown += slots.slots[1] >= 100 ? 1 : 0;
        prev = cur;
    }
    // Two idle navigators would also agree on every tick. These checks make sure the drive really
    // caused requests, pictures and sounds.
    EXPECT_GT(requests, 0);
    EXPECT_GT(shown, 0);
    EXPECT_FALSE(played.empty());
}

}  // namespace
}  // namespace vantrel::engine
