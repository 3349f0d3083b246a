/*
 * Reads the demo's input bytes and stage events from the program image and switches a Drive to
 * demo playback. start_demo needs a route already in place: it puts the train at the station's
 * stop, starts the rules from there, and sets the demo member last, which sends later ticks down
 * the demo path.
 */
#include "vantrel/engine/demo.hpp"

#include <cstdio>
#include <cstdlib>

#include "vantrel/base/numeric.hpp"
#include "vantrel/engine/drive.hpp"

namespace vantrel::engine {

std::expected<DemoDrive, FormatError> DemoDrive::load(const PeImage& image) {
    auto inputs = image.bytes_at_va(kDemoInputsVa, kDemoInputCount);
    if (!inputs) return std::unexpected(inputs.error());
    auto events = read_stage_records(image, kDemoEventsVa);
    if (!events) return std::unexpected(events.error());
    DemoDrive d;
    d.inputs.assign(inputs->begin(), inputs->end());
    d.events = std::move(*events);
    return d;
}

DemoRun DemoRun::make(const DemoDrive& demo, bool long_demo) {
    DemoRun r;
    r.inputs = demo.inputs;
    r.events = demo.events;
    r.long_offset = demo.long_offset;
    r.long_demo = long_demo;
    return r;
}

void Drive::start_demo(bool long_demo, const DemoDrive& demo_drive) {
    // A station without a segment falls back to stop 0.
    std::uint64_t stop = 0;
    if (rules.station_index <= UINT32_MAX) {
        if (auto at = interval_at(stage, static_cast<std::uint32_t>(rules.station_index))) stop = at->offset;
    }
    if (stop >= route.stops.size()) {
        std::fprintf(stderr, "demo start: stop %llu outside the route's %zu stop points\n",
                     static_cast<unsigned long long>(stop), route.stops.size());
        std::abort();
    }
    stop_index = stop;
    pos = leg_start(route.stops[stop]);
    prev_pos = pos;
    if (stop + 1 < route.stops.size()) {
        // Eight route points make one unit: stops at 400 and 1200 are 100 units apart, which the
        // rules see as 1000.
        const double gap = (static_cast<double>(route.stops[stop + 1]) - static_cast<double>(route.stops[stop])) * 0.125;
        units_to_stop = static_cast<float>(gap);
    }
    loaded = true;

    RulesInput in;
    in.speed = physics.speed;
    in.dist_to_stop = units_to_stop * 10.0f;
    // next_stop_gap reads stop_index, so this must follow the placement above.
    in.dist_after = static_cast<float>(static_cast<double>(units_to_stop) + next_stop_gap()) * 10.0f;
    in.odometer = physics.odometer;
    std::optional<std::vector<StageEvent>> course;
    // The short demo passes no events to the rules.
    if (long_demo) course = demo_drive.events;
    (void)rules.start_demo(in, course);

    demo = DemoRun::make(demo_drive, long_demo);
}

}  // namespace vantrel::engine
