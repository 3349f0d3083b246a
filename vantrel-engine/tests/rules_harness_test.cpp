// A whole leg through the rules alone: the test plays the drive, moving the train itself (no
// physics) and calling the steps before and after physics in the drive's order.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "rules_fixture.hpp"
#include "vantrel/engine/rules_state.hpp"

namespace vantrel::engine {
namespace {

struct PhaseStep {
    std::uint8_t phase;
    std::uint8_t sub_phase;
    bool operator==(const PhaseStep&) const = default;
};

void PrintTo(const PhaseStep& p, std::ostream* os) { *os << int{p.phase} << "/" << int{p.sub_phase}; }

struct Resume {
    std::uint64_t tick;
    std::uint8_t step_code;
    std::uint8_t resumed;
};

template <class T>
const T* find(const DriveEvents& events) {
    for (const DriveEvent& e : events)
        if (e.is<T>()) return &e.as<T>();
    return nullptr;
}

// The drive's side: the train's distance to the next stop and odometer, the tick sequence.
class Driver {
public:
    explicit Driver(RulesState s) : s_(std::move(s)), odo_(s_.odometer) {
        dist_ = static_cast<float>(row(1)[1] - row(0)[1]);
    }

    RulesState& rules() { return s_; }
    float dist() const { return dist_; }
    std::uint64_t ticks() const { return ticks_; }
    const std::vector<PhaseStep>& phases() const { return phases_; }
    const std::vector<Resume>& resumes() const { return resumes_; }
    const DriveEvents& events() const { return events_; }
    const RulesTickOutput& last() const { return last_; }

    // One tick with the given speed (m/s) and notches; the train then moves by speed / 30.
    void tick(float speed, std::int32_t power, std::int32_t brake, bool horn = false) {
        // Armed every tick as the drive does, with a tick that lets the rain start.
        s_.replay_tick = ReplayTick{1, 12};
        RulesInput in;
        in.speed = speed;
        in.dist_to_stop = dist_;
        in.dist_after = dist_ + gap();
        in.odometer = odo_;
        in.power_notch = power;
        in.brake_notch = brake;
        in.horn_held = horn;
        in.horn_pressed = horn;
        last_ = s_.tick(in);
        if (find<DriveEvent::StationPassed>(last_.events)) dist_ = in.dist_after;
        if (last_.stop_now) speed = 0;
        if (last_.step_code != 255 || last_.resumed != 255)
            resumes_.push_back({ticks_, last_.step_code, last_.resumed});

        PhysicsReadout readout;
        readout.speed = speed;
        readout.t_last_brake = brake;
        readout.rules_value = 1.0e9f;  // no braking readouts counted
        readout.top_kmh = 120.0f;
        DriveEvents after;
        s_.after_physics(after, readout);
        events_.insert(events_.end(), last_.events.begin(), last_.events.end());
        events_.insert(events_.end(), after.begin(), after.end());

        dist_ -= speed / 30.0f;
        odo_ += speed / 30.0f;
        ++ticks_;
        const PhaseStep now{s_.phase, s_.sub_phase};
        if (phases_.empty() || !(phases_.back() == now)) phases_.push_back(now);
    }

    // The drive's arrival: the clean-up on the first tick in phase 6, then the result.
    StationResult finish() {
        s_.arrival_cleanup();
        return s_.station_result();
    }

private:
    const TimetableRow& row(std::uint64_t i) const { return s_.timetable.at(i); }
    float gap() const {
        const std::uint64_t n = s_.station_index + 2;
        return n < s_.timetable.size() ? static_cast<float>(row(n)[1] - row(n - 1)[1]) : 0.0f;
    }

    RulesState s_;
    float odo_;
    float dist_;
    std::uint64_t ticks_ = 0;
    std::vector<PhaseStep> phases_;
    std::vector<Resume> resumes_;
    DriveEvents events_;
    RulesTickOutput last_;
};

enum class Rain { AtTheTimingPoint, FromACourseEvent };

// Stage 5 from row 0: a timing point at row 1 passed on time, then the stop at row 2.
rules_fixture::Fixture leg_fixture(Rain rain) {
    rules_fixture::Fixture f;
    f.set_timetable(rules_fixture::rows({
        {0, 0, 1500, 1, 400, 600},
        {3880, 1500, 1000, 0, 300, 500},
        {6100, 2500, 1200, 1, 350, 550},
        {9000, 3700, 2000, 1, 500, 700},
        {11000, 5700, 800, 0, 250, 450},
        {13000, 6500, 0, 1, 0, 0},
    }));
    f.tables.rain_ticks.fill(60);
    if (rain == Rain::AtTheTimingPoint) {
        f.tables.rain_from_station.fill(1);
    } else {
        f.tables.rain_from_station.fill(3);
        f.stage.course_events.insert(f.stage.course_events.begin() + 2,
                                     rules_fixture::event(0, 400, 21));
    }
    return f;
}

// Departure, the first leg at 15 m/s, the second braking to a stop exactly on the mark.
void drive_to_the_stop(Driver& d) {
    // The departure sequence: brake held, no power; the rules stay put until it ends.
    for (int i = 0; i < 202; ++i) {
        d.tick(0.0f, 0, 4);
        EXPECT_EQ(d.rules().phase, 0) << i;
        EXPECT_FALSE(d.rules().may_move());
    }
    EXPECT_TRUE(d.rules().dep_done);
    // Driving: hold the horn through the horn point's 100 m.
    while (d.rules().station_index == 0 || d.dist() > 112.5f) {
        ASSERT_LT(d.ticks(), 20000u);
        const bool horn = d.rules().station_index == 0 && d.dist() <= 800.0f && d.dist() > 700.0f;
        d.tick(15.0f, 0, 0, horn);
        ASSERT_EQ(d.rules().phase, 1);
        EXPECT_TRUE(d.rules().may_move());
    }
    // Braking at 1 m/s² so the train comes to rest on the mark.
    while (d.rules().phase == 1) {
        ASSERT_LT(d.ticks(), 20000u);
        const float left = d.dist();
        const float v = left < 0.01f ? 0.0f : static_cast<float>(std::sqrt(2.0 * static_cast<double>(left)));
        if (v == 0.0f) d.tick(0.0f, 0, 4);
        else d.tick(std::min(v, 15.0f), 0, 4);
        if (v == 0.0f && d.rules().phase == 1) {
            // Resting: the leftover is within a hair of the mark.
            ADD_FAILURE() << "still driving at " << left;
            return;
        }
    }
    // Standing at the mark while the pending seconds drain, then the evaluation.
    while (d.rules().phase == 3 || d.rules().phase == 4) {
        ASSERT_LT(d.ticks(), 20000u);
        d.tick(0.0f, 0, 4);
        EXPECT_TRUE(d.last().stop_now);
        EXPECT_FALSE(d.rules().may_move());
    }
}

void expect_arrival_and_next_leg(Driver& d) {
    RulesState& s = d.rules();
    // The evaluation: the stop error, then the judgement into the arrival hold.
    const auto* arrived = find<DriveEvent::Arrived>(d.events());
    ASSERT_NE(arrived, nullptr);
    EXPECT_EQ(arrived->station, 2u);
    EXPECT_EQ(arrived->mark, 2);  // perfect and on time
    EXPECT_FALSE(arrived->forced);
    EXPECT_EQ(s.phase, 2);
    EXPECT_EQ(s.sub_phase, 3);
    EXPECT_EQ(s.hold_timer, 100);
    EXPECT_EQ(s.stop_count, 1);
    // By the row left: the on-time pass of row 1, the on-time stop at row 2.
    EXPECT_EQ(s.stop_results[0], 1);
    EXPECT_EQ(s.stop_results[1], 2);
    EXPECT_EQ(arrived->late_s, 0) << s.arrival_log[1].clock;

    int held = 0;
    while (s.phase == 2) {
        ASSERT_LT(held, 200);
        d.tick(0.0f, 0, 4);
        EXPECT_TRUE(d.last().stop_now);
        EXPECT_FALSE(s.may_move());
        EXPECT_EQ(s.hold_ticks(), 450);
        ++held;
    }
    EXPECT_EQ(held, 99);
    EXPECT_EQ(s.phase, 6);
    d.tick(0.0f, 0, 4);  // phase 6 waits for the drive
    EXPECT_EQ(s.phase, 6);
    EXPECT_TRUE(d.last().events.empty());

    const std::int32_t before = s.remaining_time + s.pending_time;
    const StationResult r = d.finish();
    EXPECT_EQ(r.outcome, StationOutcome::Continue);
    EXPECT_EQ(r.overrun_s, 0);
    EXPECT_EQ(r.total_s, 0);
    EXPECT_EQ(r.exact_bonus_s, 4);
    EXPECT_EQ(r.remaining_s, before + 4);
    EXPECT_EQ(s.station_index, 2u);
    EXPECT_EQ(s.phase, 0);
    EXPECT_TRUE(s.leg_pending);

    // The next leg is laid out by the first step before physics.
    d.tick(0.0f, 0, 4);
    EXPECT_FALSE(s.leg_pending);
    EXPECT_EQ(s.phase, 0);
    EXPECT_EQ(s.block_schedule.size(), 7u);
    EXPECT_EQ(s.block_index, 5u);
    EXPECT_EQ(s.sched_arrival, 9000);
}

TEST(RulesHarness, ALegFromDepartureToArrivalWithRainAtTheTimingPoint) {
    Driver d(leg_fixture(Rain::AtTheTimingPoint).make(5, 1, 0));
    drive_to_the_stop(d);
    if (HasFatalFailure()) return;

    // The pass: on time, then the rain's resume tick lays out the new leg; the end of the
    // rain interrupts once more.
    const auto* pass = find<DriveEvent::StationPassed>(d.events());
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->station, 1u);
    bool on_time_pass = false;
    for (const DriveEvent& e : d.events())
        if (e.is<DriveEvent::Time>() && e.as<DriveEvent::Time>().reason == TimeReason::OnTimePass)
            on_time_pass = e.as<DriveEvent::Time>().seconds == 14;
    EXPECT_TRUE(on_time_pass);
    const std::vector<Resume>& r = d.resumes();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].step_code, 0);
    EXPECT_EQ(r[0].resumed, 255);
    EXPECT_EQ(r[1].resumed, 0);
    EXPECT_EQ(r[1].step_code, 255);
    EXPECT_EQ(r[1].tick, r[0].tick + 1);
    EXPECT_EQ(r[2].step_code, 2);
    EXPECT_EQ(r[3].resumed, 2);
    EXPECT_EQ(r[3].tick, r[2].tick + 1);
    EXPECT_EQ(d.rules().weather_level, -1);

    const std::vector<PhaseStep> expected{{0, 0}, {1, 0}, {4, 1}, {4, 2}, {2, 3}};
    EXPECT_EQ(d.phases(), expected);
    expect_arrival_and_next_leg(d);
    // No penalty on the way: the horn was sounded, the limits kept.
    for (const DriveEvent& e : d.events())
        if (e.is<DriveEvent::Time>()) {
            EXPECT_GE(e.as<DriveEvent::Time>().seconds, 0);
        }
}

TEST(RulesHarness, ALegWithRainFromACourseEventResumesAtTheLimits) {
    Driver d(leg_fixture(Rain::FromACourseEvent).make(5, 1, 0));
    drive_to_the_stop(d);
    if (HasFatalFailure()) return;
    const std::vector<Resume>& r = d.resumes();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].step_code, 1);
    EXPECT_EQ(r[1].resumed, 1);
    EXPECT_EQ(r[1].tick, r[0].tick + 1);
    EXPECT_EQ(r[2].step_code, 2);
    EXPECT_EQ(r[3].resumed, 2);
    EXPECT_EQ(d.rules().course_cursor, 4u);  // the rain record was passed on the resume tick
    const std::vector<PhaseStep> expected{{0, 0}, {1, 0}, {4, 1}, {4, 2}, {2, 3}};
    EXPECT_EQ(d.phases(), expected);
    expect_arrival_and_next_leg(d);
}

}  // namespace
}  // namespace vantrel::engine
