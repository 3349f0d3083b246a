#pragma once
// Small in-memory routes and scene tables for the scene evaluation tests: a straight main line
// along +z with track points 0.125 apart, and tables whose grid word i is 1000 + i.

#include <cstddef>
#include <cstdint>

#include "vantrel/formats/route.hpp"
#include "vantrel/formats/scene_tables.hpp"
#include "vantrel/formats/track.hpp"

namespace vantrel::testkit {

inline Route straight_route(std::size_t points, std::uint16_t kind = 0) {
    Route r;
    for (std::size_t i = 0; i < points; ++i)
        r.slots.push_back({0.0f, static_cast<float>(i) * 0.125f, 0, kind});
    Segment s;
    s.first = 0;
    s.end = points;
    r.segments.push_back(s);
    return r;
}

inline SceneTables piece_tables() {
    SceneTables t{};
    for (auto& grid : t.piece_grids)
        for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<std::int32_t>(1000 + i);
    t.piece_rows = {0, 1, 2, 3};
    t.group_spacing = {1, 2, 2, 4, 4, 8};
    t.group_widths = {1.0f, 2.0f, 2.0f, 4.0f, 4.0f, 8.0f};
    t.group_limits = {0, 0, 0, 0, 0, 0, 0, 0};
    t.run_spacing = {1, 2, 1, 2};
    t.run_slots = {0, 1, 2, 3};
    t.run_scales = {8.0f, 4.0f, 8.0f, 4.0f};
    t.fixed_piece_sets[0] = {50, 51, 52, 53, 54};  // model id 3
    return t;
}

// A camera on the line at `z`, looking along +z.
inline TrackPose camera_at(float z) { return {{0.0f, 0.0f, z}, {0.0f, 0.0f, z + 0.125f}}; }

}  // namespace vantrel::testkit
