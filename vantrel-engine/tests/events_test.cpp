/*
 * Pins down the two plain values that cross the engine's edge on each tick: the packed controls
 * going in and the tagged events coming out. The controls are checked bit by bit, including which
 * bits equality ignores. The events are checked for tag numbers, for comparison by payload and for
 * their exact debug text. These tests build their values by hand, so no drive has to run.
 */
#include <gtest/gtest.h>

#include "vantrel/engine/drive.hpp"
#include "vantrel/engine/events.hpp"

namespace vantrel::engine {
namespace {

TEST(DriveInput, ReadsItsFiveBytesAndIgnoresTheRest) {
    const DriveInput in = DriveInput::make(1, 0, 1, 4, 7);
    // The first argument lands in the lowest byte and each later one in the next byte up, so brake
    // notch 7 ends as the top byte, 0x07.
    EXPECT_EQ(in.word, 0x07'04'01'00'01ull);
    EXPECT_EQ(in.horn_held(), 1);
    EXPECT_EQ(in.horn_pressed(), 0);
    EXPECT_EQ(in.ats_confirm(), 1);
    EXPECT_EQ(in.power_notch(), 4);
    EXPECT_EQ(in.brake_notch(), 7);

    // Sets bits 40 to 63 only, above the five input bytes. The raw words now differ, yet the two
    // inputs must still compare equal.
    const DriveInput noisy{in.word | 0xABCDEF00'0000'0000ull};
    EXPECT_EQ(noisy, in);
    EXPECT_EQ(noisy.horn_held(), in.horn_held());
    EXPECT_EQ(noisy.brake_notch(), in.brake_notch());
    EXPECT_EQ(noisy.meaningful(), in.word);
    // Brake 6 against 7 changes only the highest of the five bytes, so a comparison that masks off
    // too much fails here.
    EXPECT_NE(DriveInput::make(1, 0, 1, 4, 6), in);
}

TEST(DriveEvent, TagsFollowTheVariantOrder) {
    using E = DriveEvent;
    // The position in this list is the expected tag, from 0 for ObstacleSound to 23 for Bonus. An
    // alternative added in the middle of the variant shifts the tags after it and needs its entry
    // at the same place here.
    const DriveEvent events[] = {
        E::ObstacleSound{SoundRequest::request_pitched(44, 16)},
        E::ObstacleScene{ObstacleSceneStep::started(ObstacleOutcome::HitFast, 12)},
        E::Time{TimeReason::OnTimePass, 5},
        E::LateDrain{-2},
        E::SignalShown{2, true, 3, 1, 90, 200, 1500, false},
        E::SignalHidden{},
        E::HintShown{9, 90, 0, 1200, true},
        E::HintHidden{},
        E::SpeedLimit{45, 300, 50},
        E::SpeedLimitEnd{},
        E::AtsBell{},
        E::AtsAcknowledged{},
        E::AtsEmergency{},
        E::SignalsReset{},
        E::HornSign{150},
        E::StationPassed{3},
        E::Arrived{4, -0.5f, 12, 2, false},
        E::GameOver{},
        E::Derailed{},
        E::ObstacleStop{},
        E::Script{7, {1, 2, 3}},
        E::CouplingStarted{},
        E::Coupling{CouplingCue::of_result(CouplingResult::TooWeak)},
        E::Bonus{BonusCue::prize(605)},
    };
    for (std::size_t i = 0; i < std::size(events); ++i) EXPECT_EQ(events[i].tag(), i);
    EXPECT_EQ(events[2].as<E::Time>().seconds, 5);
    EXPECT_TRUE(events[23].is<E::Bonus>());
    // Events are plain values: a copy compares equal, a changed payload does not.
    DriveEvent copy = events[20];
    EXPECT_EQ(copy, events[20]);
    // The arguments differ only in number, two against three, so the length of the list counts in
    // the comparison.
    EXPECT_NE(DriveEvent(E::Script{7, {1, 2}}), events[20]);
}

// The event log prints these texts as they stand; floats take their shortest round-trip form.
TEST(DriveEvent, DebugTextNamesEveryFieldAndNestedRecord) {
    using E = DriveEvent;
    struct Case {
        DriveEvent event;
        const char* text;
    };
    // Events with named fields print them in braces, a wrapped record goes in parentheses, and an
    // event without payload is just its name. Empty argument lists still print their brackets.
    const Case cases[] = {
        {E::SignalShown{1, false, 0, 0, 90, 400, 600, false},
         "SignalShown { aspect: 1, forced: false, display: 0, variant: 0, ticks: 90, distance_m: 400, start_m: 600, "
         "deferred: false }"},
        {E::Arrived{1, 0.1f, -3, 2, true},
         "Arrived(Arrival { station: 1, dist_m: 0.1, late_s: -3, mark: 2, forced: true })"},
        {E::Time{TimeReason::OnTimeStop, 5}, "Time { reason: OnTimeStop, seconds: 5 }"},
        {E::ObstacleSound{SoundRequest::request_pitched(44, 16)},
         "ObstacleSound(SoundRequest { kind: RequestPitched, id: 44, pitch: 16 })"},
        {E::ObstacleScene{ObstacleSceneStep::started(ObstacleOutcome::HitFast, 12)},
         "ObstacleScene(ObstacleSceneStep { kind: Started, outcome: HitFast, samples: 12 })"},
        {E::HintShown{9, 90, 0, 1200, true}, "HintShown { id: 9, ticks: 90, distance_m: 0, start_m: 1200, deferred: true }"},
        {E::SpeedLimit{45, 300, 50}, "SpeedLimit { kmh: 45, notice_m: 300, offset_m: 50 }"},
        {E::StationPassed{3}, "StationPassed { station: 3 }"},
        {E::Script{7, {1, -2}}, "Script { kind: 7, args: [1, -2] }"},
        {E::Script{7, {}}, "Script { kind: 7, args: [] }"},
        {E::Coupling{CouplingCue::jolt(0.3f)}, "Coupling(Jolt(0.3))"},
        {E::Coupling{CouplingCue::of_result(CouplingResult::TooWeak)}, "Coupling(Result(TooWeak))"},
        {E::Coupling{CouplingCue::stop_sounds()}, "Coupling(StopSounds)"},
        {E::Bonus{BonusCue::prize(605)}, "Bonus(Prize(605))"},
        {E::Bonus{BonusCue::of_points(-4)}, "Bonus(Points(-4))"},
        {E::AtsEmergency{}, "AtsEmergency"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_text(c.event), c.text);

    // Three fields are set; the others must print as 0 from their defaults.
    StationResult r;
    r.overrun_s = 4;
    r.remaining_s = 290;
    r.outcome = StationOutcome::GameOver;
    EXPECT_EQ(debug_text(r),
              "StationResult { overrun_s: 4, repower_s: 0, eb_s: 0, total_s: 0, exact_bonus_s: 0, remaining_s: 290, "
              "outcome: GameOver }");
}

}  // namespace
}  // namespace vantrel::engine
