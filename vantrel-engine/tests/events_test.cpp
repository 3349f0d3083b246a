#include <gtest/gtest.h>

#include "vantrel/engine/events.hpp"

namespace vantrel::engine {
namespace {

TEST(DriveInput, ReadsItsFiveBytesAndIgnoresTheRest) {
    const DriveInput in = DriveInput::make(1, 0, 1, 4, 7);
    EXPECT_EQ(in.word, 0x07'04'01'00'01ull);
    EXPECT_EQ(in.horn_held(), 1);
    EXPECT_EQ(in.horn_pressed(), 0);
    EXPECT_EQ(in.ats_confirm(), 1);
    EXPECT_EQ(in.power_notch(), 4);
    EXPECT_EQ(in.brake_notch(), 7);

    const DriveInput noisy{in.word | 0xABCDEF00'0000'0000ull};
    EXPECT_EQ(noisy, in);
    EXPECT_EQ(noisy.horn_held(), in.horn_held());
    EXPECT_EQ(noisy.brake_notch(), in.brake_notch());
    EXPECT_EQ(noisy.meaningful(), in.word);
    EXPECT_NE(DriveInput::make(1, 0, 1, 4, 6), in);
}

TEST(DriveEvent, TagsFollowTheVariantOrder) {
    using E = DriveEvent;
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
    EXPECT_NE(DriveEvent(E::Script{7, {1, 2}}), events[20]);
}

}  // namespace
}  // namespace vantrel::engine
