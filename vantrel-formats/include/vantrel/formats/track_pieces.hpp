#pragma once
// Track pieces laid along the track: rails, sleepers and walls are not stored as geometry but
// as a piece kind per track point and model numbers per track run, which the scene tables turn
// into models of the route's scenery variant. Every operation only appends to the output array
// and reads the route and the tables in place.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/formats/route.hpp"
#include "vantrel/formats/scene_tables.hpp"
#include "vantrel/formats/track.hpp"

namespace vantrel {

// Kind bytes of a PieceInstance.
inline constexpr std::uint8_t kPieceSingle = 0;  // 1 when laid for a track run
inline constexpr std::uint8_t kPieceRun = 2;
inline constexpr std::uint8_t kPieceEnd = 3;
inline constexpr std::uint8_t kPieceAhead = 4;
inline constexpr std::uint8_t kPieceNone = 255;

struct PieceInstance {
    Affine3 transform;
    std::uint64_t point = 0;  // the track point the piece starts at
    std::uint32_t model = 0;
    std::uint8_t kind = kPieceNone;
    std::uint8_t index = 0;   // group number, or sub-run number
    std::uint16_t value = 0;  // the run's model number, or the caller's piece value
};
static_assert(sizeof(PieceInstance) == 64);

struct PieceView {
    bool extended = false;    // look ahead over the draw distance
    float draw_distance = 0;  // in track units
    bool single_only = false;
    bool rescale = false;
    bool phase_from_run = false;
    // The nominal chord of a run piece per unit of spacing and scale, for `rescale`: one track
    // point spacing.
    float run_nominal = kTrackStep;
};

// The working state of one collection.
struct PieceLayout {
    std::vector<PieceInstance>* out = nullptr;
    std::span<const TrackPoint> points;
    std::size_t limit = 0;  // segment 0's end: no chord reaches it
    const SceneTables* scene = nullptr;
    std::size_t variant = 0;
    TrackPose camera;
    PieceView view;
};

// The model of kind `kind` in grid row `row`, or none when the lookup falls outside the words
// read with the grid.
std::optional<std::uint32_t> grid_model(const PieceGrid& grid, std::uint32_t row,
                                        std::uint32_t kind);

void lay_single_pieces(PieceLayout& state, std::size_t first, std::size_t count,
                       std::uint32_t phase, std::uint8_t value);

using GroupCounts = std::array<std::uint32_t, 6>;
void lay_piece_groups(PieceLayout& state, std::size_t first, const GroupCounts& counts,
                      std::uint32_t phase, bool from_run);

// One stretch of a track run: `sub_run` selects spacing and scale, `index` is the index byte.
void lay_run_pieces(PieceLayout& state, std::size_t first, std::size_t count, std::size_t sub_run,
                    std::uint32_t model, std::uint16_t model_number, std::uint8_t index);

void lay_track_run(PieceLayout& state, const TrackRun& run, std::uint64_t position);

// The group counts of the camera pass: 22, 4, 2, 1, 1 and a last count that grows with the
// extended view's draw distance.
GroupCounts camera_group_counts(const PieceView& view);

// A set of slot numbers, one bit each, zero at the start; slots past its capacity are never
// marked.
class SeenSet {
public:
    explicit SeenSet(std::size_t capacity);
    bool marked(std::size_t slot) const;
    void mark(std::size_t begin, std::size_t end);
    bool all_marked(std::size_t begin, std::size_t end) const;

private:
    std::size_t capacity_;
    std::vector<std::uint64_t> words_;
};

SeenSet new_seen_set(std::size_t capacity);

}  // namespace vantrel
