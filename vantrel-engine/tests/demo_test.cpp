// The attract demo: its tables read from the executable, and the demo path of the tick.

#include <gtest/gtest.h>

#include "drive_fixture.hpp"
#include "vantrel/engine/demo.hpp"
#include "vantrel/testkit/synth_exe_drive.hpp"

namespace vantrel::engine {
namespace {

using drive_fixture::DriveSetup;
using testkit::SynthDemoTables;

TEST(DemoDrive, LoadsInputsAndEvents) {
    testkit::SynthExe exe;
    const SynthDemoTables demo = SynthDemoTables::sample();
    demo.write_to(exe);
    const auto bytes = exe.bytes();
    const auto image = PeImage::parse(bytes);
    ASSERT_TRUE(image.has_value());
    const auto d = DemoDrive::load(*image);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(d->inputs, demo.inputs);
    EXPECT_EQ(d->long_offset, 2652u);
    // The terminator ends the list but is not kept as an event, so the two sample records are all
    // that remain.
    ASSERT_EQ(d->events.size(), 2u);
    EXPECT_EQ(d->events[1], (StageEvent{{1, 800, 9, 2, 60, 0}}));
}

TEST(DemoDrive, ReportsTheReadersErrors) {
    struct Case {
        std::uint32_t va, len;
    };
    // The first input byte, then the event list's terminator.
    const Case cases[] = {{kDemoInputsVa, 16}, {kDemoEventsVa + 24, 12}};
    for (const Case& c : cases) {
        testkit::SynthExe exe;
        SynthDemoTables::sample().write_to(exe);
        testkit::BuiltExe built = exe.build();
        // The hole is made in the finished image, so the file still parses and the failure can
        // only come from loading the demo tables.
        testkit::punch_hole(built, c.va, c.len);
        const auto image = PeImage::parse(built.bytes());
        ASSERT_TRUE(image.has_value());
        const auto d = DemoDrive::load(*image);
        ASSERT_FALSE(d.has_value());
        // The loader must hand on the reader's error unchanged, so the expected value comes from
        // calling that reader on the same damaged image. In the second case the two 12-byte
        // records before the hole stay readable, and only the search for the list's end fails.
        if (c.va == kDemoEventsVa + 24) {
            EXPECT_EQ(d.error(), read_stage_records(*image, kDemoEventsVa).error());
        } else {
            EXPECT_EQ(d.error(), image->bytes_at_va(kDemoInputsVa, kDemoInputCount).error());
        }
    }
}

DemoDrive demo_of(const DriveSetup& setup) {
    // EXPECT is used because the ASSERT macros cannot be used in a function that returns a value.
    const auto image = PeImage::parse(setup.exe_bytes);
    EXPECT_TRUE(image.has_value());
    auto demo = DemoDrive::load(*image);
    EXPECT_TRUE(demo.has_value());
    return *demo;
}

// No field is zero, and the closing 5 and 7 occur in no expected step, so a player's input leaking
// into the demo would show up in last_input.
constexpr DriveInput kIgnored = DriveInput::make(1, 1, 1, 5, 7);

TEST(DemoPath, ShortDemoPlaysItsStreamRestartsAndStopsAtItsLimit) {
    DriveSetup setup;
    Drive d = setup.drive();
    const DemoDrive demo = demo_of(setup);
    // Copied before the start to show that the short demo leaves the course's own events in place;
    // the long demo replaces them.
    const std::vector<StageEvent> stage_events = d.rules.course_events;
    d.start_demo(false, demo);
    EXPECT_TRUE(d.loaded);
    EXPECT_EQ(d.pos, (TrackPos{19, 37.5f}));
    EXPECT_EQ(d.prev_pos, d.pos);
    EXPECT_EQ(d.units_to_stop, 100.0f);
    EXPECT_TRUE(d.rules.demo);
    EXPECT_EQ(d.rules.course_events, stage_events);
    ASSERT_TRUE(d.demo.has_value());
    EXPECT_FALSE(d.demo->long_demo);

    // (tick, last input: horn held, horn pressed, ATS, power, brake, position after)
    struct Step {
        std::uint32_t tick;
        DemoInput input;
        std::uint64_t position;
    };
    // The second value is set only on the tick the horn goes down, so tick 40 has both horn values
    // and tick 41 just the first. Position is one more than the index just read, until the restart
    // puts it at 0.
    const Step steps[] = {
        {0, {0, 0, 0, 3, 0}, 1},   {39, {0, 0, 0, 3, 0}, 40}, {40, {1, 1, 0, 2, 0}, 41},
        {41, {1, 0, 0, 2, 0}, 42}, {45, {0, 0, 0, 0, 2}, 46}, {64, {0, 0, 0, 0, 2}, 65},
        {65, {0, 0, 0, 0, 0}, 0},  // the 0xFF: one idle tick, then the stream again
        {66, {0, 0, 0, 3, 0}, 1},
    };
    std::uint32_t tick = 0;
    // The tick counter carries over from row to row, so the demo runs without a break and is
    // checked just after the tick each row names.
    for (const Step& s : steps) {
        for (; tick <= s.tick; ++tick) d.tick(kIgnored);
        SCOPED_TRACE(s.tick);
        EXPECT_EQ(d.demo->last_input, s.input);
        EXPECT_EQ(d.demo->position, s.position);
        // The demo's tick keeps counting through the restart, when position falls back to 0; the
        // time limit depends on this count, not on the position.
        EXPECT_EQ(d.demo->tick, s.tick + 1);
    }
    // The replayed power must really have moved the train, not merely been recorded as input.
    EXPECT_GT(d.pos.engine_index, 318u);

    for (; tick < kShortDemoTicks; ++tick) d.tick(kIgnored);
    EXPECT_EQ(d.demo->tick, kShortDemoTicks);
    // Past the limit the train stands still and only the tick counters move.
    const TrackPos pos = d.pos;
    const float units = d.units_to_stop;
    const std::uint32_t global = d.global_tick;
    // Further ticks must leave the train and the demo's own counter alone, while the global tick
    // still rises by one each time.
    for (int i = 0; i < 5; ++i) {
        const TickOutput out = d.tick(kIgnored);
        EXPECT_TRUE(out.events.empty());
        EXPECT_FALSE(out.atc_overspeed);
        EXPECT_FALSE(out.loaded_now);
    }
    EXPECT_EQ(d.demo->tick, kShortDemoTicks);
    EXPECT_EQ(d.pos, pos);
    EXPECT_EQ(d.units_to_stop, units);
    EXPECT_EQ(d.global_tick, global + 5);
}

// The long demo takes its bytes 2652 further on, but its end test looks at the stream's own
// index: the short stream's 0xFF at 65 restarts it although its own bytes go on.
TEST(DemoPath, LongDemoReadsAtItsOffsetAndEndsByTheOwnIndex) {
    DriveSetup setup;
    Drive d = setup.drive();
    const DemoDrive demo = demo_of(setup);
    d.start_demo(true, demo);
    EXPECT_EQ(d.rules.course_events, demo.events);
    ASSERT_TRUE(d.demo->long_demo);
    struct Step {
        std::uint32_t tick;
        DemoInput input;
        std::uint64_t position;
    };
    // Tick 0 reads byte 2652 and tick 30 byte 2682, yet position counts from 0 as in the short
    // demo. After the restart at 65, tick 66 reads byte 2652 again and so repeats the input of
    // tick 0.
    const Step steps[] = {
        {0, {0, 0, 0, 4, 0}, 1},  {30, {1, 1, 0, 0, 0}, 31}, {33, {0, 0, 0, 0, 1}, 34},
        {65, {0, 0, 0, 0, 0}, 0}, {66, {0, 0, 0, 4, 0}, 1},
    };
    std::uint32_t tick = 0;
    for (const Step& s : steps) {
        for (; tick <= s.tick; ++tick) d.tick(kIgnored);
        SCOPED_TRACE(s.tick);
        EXPECT_EQ(d.demo->last_input, s.input);
        EXPECT_EQ(d.demo->position, s.position);
    }
    // Three ticks beyond the limit show that the counter stops there and does not run on.
    for (; tick < kLongDemoTicks + 3; ++tick) d.tick(kIgnored);
    EXPECT_EQ(d.demo->tick, kLongDemoTicks);
}

}  // namespace
}  // namespace vantrel::engine
