// The stage cues from a scripted drive: each tick the test changes the drive's view and hands
// over the tick's events, and the commands of the tick are written as a sound-log line (the
// cue update, a flush, the sequence stepping and a marked flush, as the sound front does).
// Each script's log is compared with its expected file in tests/data/stage_sound/; after an
// intended change, run with VANTREL_UPDATE_EXPECTED=1 to rewrite them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantrel/audio/stage_sound.hpp"
#include "vantrel/play/sound/sound.hpp"

namespace vantrel::sound {
namespace {

using audio::CueSnapshot;
using audio::DriveView;
using audio::SoundCommand;
using audio::SoundCommandKind;
using audio::SoundSystem;
using audio::SoundTables;
using audio::StageRecord;
using audio::StageSound;
using engine::DriveEvent;
using engine::TimeReason;

constexpr std::uint16_t kMusic = 0x19A;

std::shared_ptr<const SoundTables> cue_tables() {
    auto t = std::make_shared<SoundTables>();
    for (std::size_t k = 0; k < t->sequences.size(); ++k)
        t->sequences[k] = {{static_cast<std::uint16_t>(0x300 + 2 * k), 2}, {static_cast<std::uint16_t>(0x301 + 2 * k), 0}};
    for (std::uint16_t k = 0; k < 120; ++k) t->call_pairs.push_back({static_cast<std::uint16_t>(200 + k), 4});
    for (auto& r : t->stage_sound_rows) r = {0x60, 0x61, 7, 70};
    // Clicks and jolts, no brake air (which would release 20 on every tick).
    for (auto& r : t->rail_joint_rows) r = {1, 3, 5, 7, 10, 6};
    return t;
}

StageRecord record(std::uint64_t stage) {
    StageRecord r;
    r.stage = stage;
    r.station_ids = {20, 21, 22, 23};
    r.music_id = kMusic;
    return r;
}

struct Played {
    std::uint32_t tick;
    SoundCommand command;
};

// A run of the cues over a scripted drive.
struct Script {
    std::shared_ptr<const SoundTables> tables = cue_tables();
    SoundSystem system{tables};
    StageSound cues;
    DriveView view;  // the drive after the coming tick: change it, then step()
    CueSnapshot prev;
    std::string log;
    std::vector<Played> commands;
    std::uint32_t tick = 0;

    explicit Script(std::uint64_t stage, std::uint64_t train = 0) : cues(*tables, record(stage), train, system) {
        CueSnapshot& c = view.cur;
        c.phase = 1;  // driving
        c.block_index = 5;
        c.sched_arrival = 100000;
        c.ats_chime_start = -1;
        c.repeater_offset = -1;
        c.remaining_time = 300;
        prev = c;
        view.train_type = train;
        system.take_commands();
    }

    void step(std::vector<DriveEvent> events = {}, std::uint8_t horn = 0, std::uint8_t restart = 0) {
        cues.push_events(events);
        audio::apply_coupling_cues(events, system);
        ++view.global_tick;
        cues.update(view, prev, horn, restart, system);
        std::vector<SoundLogEntry> entries;
        const auto take = [&](std::uint8_t marked) {
            for (const SoundCommand& c : system.take_commands()) {
                entries.push_back({c.kind_byte(), c.flag(), c.id(), static_cast<std::int16_t>(c.value), marked});
                commands.push_back({tick, c});
            }
        };
        take(0);
        system.step_sequences();
        take(1);
        log += sound_log_line(tick, view.global_tick, entries);
        prev = view.cur;
        ++tick;
    }
    void steps(std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) step();
    }

    // The ticks on which `id` started (Play).
    std::vector<std::uint32_t> plays(std::uint16_t id) const {
        std::vector<std::uint32_t> out;
        for (const Played& p : commands)
            if (p.command.kind_byte() == 0 && p.command.id() == id) out.push_back(p.tick);
        return out;
    }
};

using Ticks = std::vector<std::uint32_t>;

void expect_golden(const std::string& name, const std::string& text) {
    const std::filesystem::path path =
        std::filesystem::path(VANTREL_SOURCE_DIR) / "vantrel" / "tests" / "data" / "stage_sound" / (name + ".log");
    const char* update = std::getenv("VANTREL_UPDATE_EXPECTED");
    if (update != nullptr && std::string(update) == "1") {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.good()) << "missing " << path << " (set VANTREL_UPDATE_EXPECTED=1 to write it)";
    std::stringstream want;
    want << file.rdbuf();
    std::istringstream w(want.str()), g(text);
    std::string wl, gl;
    for (int line = 1;; ++line) {
        const bool more_w = static_cast<bool>(std::getline(w, wl));
        const bool more_g = static_cast<bool>(std::getline(g, gl));
        if (!more_w && !more_g) break;
        ASSERT_EQ(more_g, more_w) << name << ": the logs differ in length at line " << line;
        ASSERT_EQ(gl, wl) << name << ": first difference at line " << line;
    }
}

DriveEvent time_event(TimeReason r) { return DriveEvent::Time{r, 0}; }

TEST(StageSound, ForcedStopCallsAndItsDelayedVoices) {
    Script s(5);
    s.step({time_event(TimeReason::ForcedStop)});
    s.steps(55);
    EXPECT_EQ(s.plays(27), Ticks{0});
    EXPECT_EQ(s.plays(220), Ticks{0});
    EXPECT_EQ(s.plays(214), Ticks{15});
    EXPECT_EQ(s.plays(226), Ticks{40});
    EXPECT_EQ(s.plays(230), Ticks{50});
    expect_golden("forced_stop", s.log);
}

TEST(StageSound, GameOverQueuesTheContinueVoiceAndSuspendsSequencesForTwoTicks) {
    Script s(5);
    s.view.cur.failure_counts[3] = 1;
    s.view.cur.speed_delta = 0.2f;
    s.step({DriveEvent::GameOver{}});
    s.view.cur.phase = 7;
    s.steps(18);
    s.step();  // the 20th tick: the voices are queued and sequences stop
    EXPECT_EQ(s.cues.suspended, 1);
    EXPECT_EQ(s.system.sequences_allowed(), 0);
    // A speed-limit end call asks for a sequence on each of the next ticks: the first is
    // dropped while suspended, the second starts after the hold.
    s.step({DriveEvent::SpeedLimitEnd{}});
    s.step({DriveEvent::SpeedLimitEnd{}});
    EXPECT_EQ(s.cues.suspended, 0);
    s.steps(60);
    EXPECT_EQ(s.plays(17), Ticks{19 + 36});
    EXPECT_EQ(s.plays(251), Ticks{19 + 56});
    EXPECT_EQ(s.plays(194), Ticks{21});
    expect_golden("game_over", s.log);
}

TEST(StageSound, ContinueVoiceByTheFailureThatRoseLast) {
    struct Case {
        std::int32_t last;
        std::int32_t count2, count0, early;
        float delta;
        std::uint16_t voice;
    } cases[] = {
        {0, 0, 0, 0, 0, 239},   {1, 0, 0, 1, 0, 240},   {1, 0, 0, 0, 0, 246},   {2, 0, 0, 0, 0, 241},
        {3, 0, 0, 0, 0.2f, 251}, {3, 0, 0, 0, 0.17f, 234}, {4, 0, 0, 0, 0, 252},  {5, 0, 0, 0, 0, 242},
        {6, 0, 1, 0, 0, 243},   {6, 0, 0, 0, 0, 235},   {7, 0, 0, 0, 0, 236},   {8, 0, 0, 0, 0, 246},
        {9, 0, 0, 0, 0, 245},   {10, 0, 0, 0, 0, 246},  {11, 0, 0, 0, 0, 251},  {-1, 0, 0, 0, 0, 246},
        {0, 2, 0, 0, 0, 241},   // two of failure 2 override the last one
    };
    for (const Case& c : cases) {
        CueSnapshot snap;
        snap.failure_counts[2] = c.count2;
        snap.failure_counts[0] = c.count0;
        snap.early_acc = c.early;
        snap.speed_delta = c.delta;
        EXPECT_EQ(audio::continue_voice(snap, c.last), c.voice) << c.last;
    }
}

TEST(StageSound, SpeedLimitCallsByStage) {
    struct Case {
        std::uint64_t stage;
        std::int32_t limit_state;
        int events;
        Ticks plays_194;
        std::size_t sequences;
    } cases[] = {
        {1, 1, 1, {}, 0},   // after a non-zero limit state the first limit plays nothing
        {1, 1, 2, {0}, 0},  // a second in the tick plays 194
        {1, 0, 1, {0}, 0},
        {5, 1, 1, {0}, 1},  // above stage 2: the limit's call sequence
    };
    for (const Case& c : cases) {
        Script s(c.stage);
        s.prev.limit_state = c.limit_state;
        std::vector<DriveEvent> events(static_cast<std::size_t>(c.events), DriveEvent::SpeedLimit{60, 0, 0});
        s.step(events);
        EXPECT_EQ(s.plays(194), c.plays_194) << c.stage << " " << c.events;
        EXPECT_EQ(std::count_if(s.system.slots().begin(), s.system.slots().end(),
                                [](const audio::SequenceSlot& slot) { return slot.active(); }),
                  static_cast<std::ptrdiff_t>(c.sequences));
    }
    Script s(5);
    s.step({DriveEvent::SpeedLimit{60, 0, 0}, DriveEvent::SpeedLimitEnd{}});
    s.steps(40);
    expect_golden("speed_limit_stage5", s.log);
}

// Rain from every source: a weather start, a restart in rain and the second departure step.
Ticks rain_plays(std::uint64_t stage) {
    Script s(stage);
    s.step();
    s.view.cur.weather_level = 6;
    s.step();
    s.step({}, 0, 1);  // a restart in rain
    s.view.cur.phase = 2;
    s.view.cur.sub_phase = 1;
    s.view.cur.departure_step = 33;
    s.step();
    s.step();
    return s.plays(40);
}

TEST(StageSound, DryStagesNeverPlayRain) {
    EXPECT_EQ(rain_plays(0), Ticks{});
    EXPECT_EQ(rain_plays(4), Ticks{});
    EXPECT_EQ(rain_plays(17), Ticks{});
    EXPECT_EQ(rain_plays(5), (Ticks{1, 2, 4}));
}

TEST(StageSound, CountdownToTheScheduledArrival) {
    Script s(5);
    s.view.cur.sched_arrival = 200;
    for (std::int32_t clock = 0; clock <= 240; ++clock) {
        s.view.cur.stage_clock = clock;
        s.step();
    }
    EXPECT_EQ(s.plays(21), (Ticks{80, 80, 110, 110, 140, 140, 170, 170, 200, 200}));
    // Not with target stops, nor during the pause after a passed station.
    Script t(5);
    t.view.cur.sched_arrival = 120;
    t.view.cur.target_stops = 1;
    t.step();
    t.view.cur.target_stops = 0;
    t.step({DriveEvent::StationPassed{1}});
    for (int i = 0; i < 89; ++i) t.step();
    EXPECT_EQ(t.plays(21), Ticks{});
    t.view.cur.stage_clock = 30;
    t.step();
    EXPECT_EQ(t.plays(21), (Ticks{91, 91}));
}

TEST(StageSound, Departure) {
    Script s(14);
    const std::int32_t mark = 60;
    s.view.cur.phase = 0;
    s.view.cur.dep_mark = mark;
    s.view.cur.aspect = 2;
    s.view.cur.ats_state = 1;
    s.prev = s.view.cur;
    // The counter of the snapshot before the tick is compared: d on tick d.
    for (std::int32_t d = 0; d <= mark + 203; ++d) {
        s.view.cur.dep_counter = d + 1;
        if (d == mark + 202) s.view.cur.departure_started = 1;
        s.step();
    }
    EXPECT_EQ(s.cues.departure_prompt, 1);
    s.view.cur.speed = 0.05f;
    s.step();
    EXPECT_EQ(s.cues.departure_prompt, 0);
    EXPECT_EQ(s.plays(kMusic), Ticks{1});
    EXPECT_EQ(s.plays(213), Ticks{48});  // stages 3..16
    EXPECT_EQ(s.plays(422), Ticks{mark + 90});
    EXPECT_EQ(s.plays(35), Ticks{mark + 100});
    EXPECT_EQ(s.plays(207), Ticks{mark + 204});  // the call of aspect 2 once moving
    expect_golden("departure", s.log);

    // Station 0 of a stage outside 3..16 starts table sequence 24; other stations play 365.
    for (std::uint64_t station : {0u, 2u}) {
        Script o(1);
        o.view.cur.phase = 0;
        o.view.cur.station_index = station;
        o.prev = o.view.cur;
        o.prev.dep_counter = 48;
        o.step();
        EXPECT_EQ(o.plays(0x300 + 2 * 24).size(), station == 0 ? 1u : 0u);
        EXPECT_EQ(o.plays(365).size(), station == 0 ? 0u : 1u);
    }
}

TEST(StageSound, ApproachCallsThroughTheStates) {
    Script s(5);
    s.view.cur.next_stop_mark = 100;
    s.view.cur.dist_to_stop_r = 1000;
    s.view.cur.approach_position = 1000;
    s.view.cur.odometer_2 = 40;
    std::vector<std::uint16_t> states;
    const auto tick = [&] {
        s.step();
        states.push_back(s.cues.approach_call_state);
    };
    tick();
    s.view.cur.odometer_2 = 50;
    tick();  // the approach logic reads the snapshot before the tick
    tick();
    s.view.cur.dist_to_stop_r = 250;
    tick();
    s.view.cur.approach_position = 150;
    tick();
    s.view.cur.approach_position = 90;
    tick();
    tick();
    EXPECT_EQ(states, (std::vector<std::uint16_t>{0, 0, 1, 2, 3, 4, 4}));
    s.steps(20);
    EXPECT_EQ(s.plays(200 + 21), Ticks{3});  // call pair of the next station's id (21), then
    EXPECT_EQ(s.plays(200 + 2).size(), 1u);  // pair 2 (target stops | 2)
    expect_golden("approach", s.log);
}

TEST(StageSound, RainAroundArea3OnAWetStage) {
    Script s(6);
    s.view.cur.weather = 1;
    s.view.cur.weather_level = 6;
    s.prev = s.view.cur;
    s.step();
    s.view.track = {true, s.view.global_tick + 1, 3, 0, 0};
    s.view.cur.speed = 10;
    s.step();
    s.view.track = {true, s.view.global_tick + 1, 0, 0, 0};
    s.step();
    s.view.track.valid = false;
    s.step();
    expect_golden("rain_area3", s.log);
    EXPECT_EQ(s.plays(40), Ticks{2});
    EXPECT_EQ(s.plays(41), Ticks{1});
}

TEST(StageSound, AxleBurstFromTheTrackRecord) {
    Script s(5);
    s.view.cur.speed = 120;
    s.view.track = {true, s.view.global_tick + 1, 0, 0, 1};
    s.step();
    s.view.track.valid = false;
    s.steps(8);
    EXPECT_EQ(s.plays(0x61).size(), 8u);
    expect_golden("axle_burst", s.log);
}

TEST(StageSound, ArrivalSuspendsSequencesUntilARestart) {
    Script s(5);
    s.view.cur.phase = 6;
    s.step({DriveEvent::Arrived{1, 0, 0, 1, false}});
    s.step();  // the snapshot before the tick is in phase 6 now
    EXPECT_EQ(s.cues.suspended, 1);
    s.step({DriveEvent::SpeedLimitEnd{}});
    s.steps(3);
    EXPECT_EQ(s.cues.suspended, 1);
    s.view.cur.phase = 0;
    s.step({}, 0, 1);
    EXPECT_EQ(s.cues.suspended, 0);
    s.step({DriveEvent::SpeedLimitEnd{}});
    s.steps(4);
    EXPECT_EQ(s.plays(45), Ticks{6});
    EXPECT_EQ(s.plays(194), Ticks{7});
    expect_golden("arrival_restart", s.log);
}

// The commands of one tick as log words, without the running sounds' release of 28.
std::string words_of(const Script& s, std::uint32_t tick) {
    std::string out;
    for (const Played& p : s.commands) {
        if (p.tick != tick || (p.command.kind_byte() == 1 && p.command.id() == 28)) continue;
        const SoundLogEntry e{p.command.kind_byte(), p.command.flag(), p.command.id(),
                              static_cast<std::int16_t>(p.command.value), 0};
        std::string line = sound_log_line(0, 0, std::span<const SoundLogEntry>(&e, 1));
        out += line.substr(3, line.size() - 4);  // after "0 0", without the line end
    }
    return out;
}

TEST(StageSound, CouplingBonusAndTrafficCues) {
    using engine::BonusCue;
    using engine::CouplingCue;
    Script s(5);
    s.view.traffic_sounds = {engine::sound_request(8, engine::kSoundPlay), engine::sound_request(4, engine::kSoundRelease)};
    s.step({DriveEvent::Coupling{CouplingCue::sound(0x50)}, DriveEvent::Coupling{CouplingCue::music(0x1A0)},
            DriveEvent::Coupling{CouplingCue::stop_sounds()}, DriveEvent::Coupling{CouplingCue::of_result({})},
            DriveEvent::Bonus{BonusCue::sound(0x51)}, DriveEvent::Bonus{BonusCue::release(0x52)},
            DriveEvent::Bonus{BonusCue::music(0x1A1)}, DriveEvent::Bonus{BonusCue::of_points(3)}});
    // The coupling cues go out as they are pushed, before the tick's cues; the bonus cues
    // after the running sounds, the traffic's requests last.
    EXPECT_EQ(words_of(s, 0), " P50 P1a0 X P51 R52 P1a1 P8 R4");

    // The bonus stage: its running sounds start on its second tick, and the tick after it ends
    // stops everything.
    s.view.traffic_sounds.clear();
    s.view.cur.normal_mode = 0;
    s.view.bonus_speed = 1;
    s.step();
    EXPECT_EQ(words_of(s, 1), "");
    s.step();
    EXPECT_EQ(words_of(s, 2), " P9 S9=127 P31 S31=1");
    EXPECT_EQ(s.cues.run.bonus_active, 1);
    s.step();
    EXPECT_EQ(words_of(s, 3), " S60=2");  // the pitch rises toward level 0's 47
    s.view.cur.normal_mode = 1;
    s.step();
    EXPECT_EQ(s.cues.run.bonus_active, 0);
    EXPECT_EQ(words_of(s, 4), "");
    s.step();
    EXPECT_EQ(words_of(s, 5), " X");
}

TEST(StageSound, SignalCallsOfAPlainBlock) {
    struct Case {
        std::int16_t aspect;
        std::int16_t display;
        const char* played;
    } cases[] = {
        {-1, 0, ""},  // no call for a negative aspect
        {1, 0, "a8"}, {2, 0, "a9"}, {3, 0, "aa"}, {4, 0, "d2"},
        {5, 0, ""},   // past the table
        {0, 0, "99"}, // block 1 + 10 × display 0: 153
        {0, 1, "be"}, // block 1 + 10: 190
    };
    for (const Case& c : cases) {
        Script s(5);
        s.view.cur.block_index = 1;
        s.view.cur.signal_display = c.display;
        s.step({DriveEvent::SignalShown{c.aspect, false, 0, 0, 0, 0, 0, false}});
        std::string played;
        for (const Played& p : s.commands)
            if (p.command.kind_byte() == 0 && p.command.id() != 0x60) played += fmt::format("{:x}", p.command.id());
        EXPECT_EQ(played, c.played) << c.aspect << " " << c.display;
    }
}

}  // namespace
}  // namespace vantrel::sound
