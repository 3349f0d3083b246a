// The track cursor and the poses on a parsed route, used as a drive uses them: from the leg
// start of a stop (the drive needs two), moved by distances from the input's tail, with a
// pose at every position the cursor reaches.
#include <algorithm>

#include "vantrel/formats/route.hpp"
#include "vantrel/formats/track.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    auto route = Route::parse(in);
    if (!route || route->stops.size() < 2) return 0;
    fuzz::Tail tail(in);
    const std::uint64_t stop = route->stops[tail.u8() % route->stops.size()];
    if (stop == 0) return 0;
    // The drive's leg start: 301 points before the stop, or from the line's start.
    TrackPos pos{stop >= 301 ? stop - 301 : 0,
                 static_cast<float>(std::min<std::uint64_t>(stop - 1, 300)) * kTrackStep};
    (void)track_point_at(*route, pos.engine_index, pos.t, 0.0f);
    for (int step = 0; step < 4; ++step) {
        TrackCursor::advance(pos, *route, tail.f32());
        const TrackPose pose = track_point_at(*route, pos.engine_index, pos.t, 0.0f);
        (void)segment_frame(pose);
    }
    return 0;
}
