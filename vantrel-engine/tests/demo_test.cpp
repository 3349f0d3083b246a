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
        testkit::punch_hole(built, c.va, c.len);
        const auto image = PeImage::parse(built.bytes());
        ASSERT_TRUE(image.has_value());
        const auto d = DemoDrive::load(*image);
        ASSERT_FALSE(d.has_value());
        if (c.va == kDemoEventsVa + 24) {
            EXPECT_EQ(d.error(), read_stage_records(*image, kDemoEventsVa).error());
        } else {
            EXPECT_EQ(d.error(), image->bytes_at_va(kDemoInputsVa, kDemoInputCount).error());
        }
    }
}

}  // namespace
}  // namespace vantrel::engine
