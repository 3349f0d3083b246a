/*
 * Turns stretches of track points into piece instances, each with a transform, a model and the
 * point it starts at, appended to the output list of the shared PieceLayout. lay_track_run unpacks
 * the piece counts of a run and hands model 1 to lay_piece_groups and other models to
 * lay_run_pieces, then may add end pieces. lay_piece_groups passes its first group, or everything
 * in single-only view, to lay_single_pieces. The layout functions stop at the smaller of the
 * layout's limit and the number of points. SeenSet is a separate bitmap over slots.
 */
#include "vantrel/formats/track_pieces.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vantrel/base/numeric.hpp"

namespace vantrel {
namespace {

// Heights are 4.12 fixed point.
constexpr float kTrackPiecesHeightScale = 0.000244140625f;
// Single pieces: the chord factor -8 turns the 0.125 spacing into unit length, so the slope of
// a height step is dh × 8 / 4096.
constexpr float kSingleSlope = 0.001953125f;
constexpr float kSingleStretch = 1.1f;
constexpr float kGroupStretch = 1.01f;
// Measured along the camera direction, so a piece centre may lie up to 0.625 behind the camera and
// still be laid.
constexpr float kCullBehind = -0.625f;
constexpr float kRescaleLimit = 1.25f;
// A squared distance, compared without a square root: 10 units.
constexpr float kEndReach2 = 100.0f;

// Axes of a chord (t, o) with slope g and the stretch k of sloped pieces.
void set_axes(Affine3& m, float t, float o, bool level, float g, float k) {
    m.x_axis = {o, 0.0f, -t};
    // Level is a separate flag because the sloped formula with g 0 would still stretch the piece
    // by k.
    if (level) {
        m.y_axis = {0.0f, 1.0f, 0.0f};
        m.z_axis = {t, 0.0f, o};
    } else {
        // With t 0, o 1, g 0.1 and k 1.1 this gives y (0, 1.1, 0.1) and z (0, -0.1, 1.1). The two
        // stay perpendicular as long as the chord (t, o) has unit length.
        m.y_axis = {g * t, k, g * o};
        m.z_axis = {k * t, -g, k * o};
    }
}

// Scales the x axis by nominal / length when neither is more than 1.25 times the other.
void correct_length(Affine3& m, float t, float o, float nominal) {
    const float len = std::sqrt(t * t + o * o);
    // Written as negated comparisons so that NaN is rejected along with zero and negative lengths,
    // before the divisions.
    if (!(nominal > 0.0f) || !(len > 0.0f)) return;
    // With nominal 1, a length of 0.8 scales the axis by 1.25, while a length of 0.5 is too far
    // off and leaves it untouched.
    if (nominal / len > kRescaleLimit || len / nominal > kRescaleLimit) return;
    const float s = nominal / len;
    m.x_axis = {m.x_axis.x * s, m.x_axis.y * s, m.x_axis.z * s};
}

// Halfway along the straight chord, not a point of the track itself. Heights 4096 and 8192 sum to
// 12288 and give 1.5.
Vec3 midpoint(const TrackPoint& p, const TrackPoint& q) {
    const int hsum = int{p.height} + int{q.height};
    return {p.x + (q.x - p.x) * 0.5f, static_cast<float>(hsum) * kTrackPiecesHeightScale * 0.5f,
            p.z + (q.z - p.z) * 0.5f};
}

void push(PieceLayout& state, const Affine3& m, std::size_t point, std::uint32_t model,
          std::uint8_t kind, std::uint8_t index, std::uint16_t value) {
    PieceInstance inst;
    inst.transform = m;
    inst.point = point;
    inst.model = model;
    inst.kind = kind;
    inst.index = index;
    inst.value = value;
    state.out->push_back(inst);
}

const PieceGrid& grid_of(const PieceLayout& state) {
    // The variant indexes a fixed array of grids, so a value out of range stops the program.
    if (state.variant >= kSceneVariants) std::abort();
    return state.scene->piece_grids[state.variant];
}

}  // namespace

std::optional<std::uint32_t> grid_model(const PieceGrid& grid, std::uint32_t row,
                                        std::uint32_t kind) {
    // Each row has 32 entries and kinds start at column 6: row 2, kind 3 reads entry 73. The sum
    // is 64-bit so a large row cannot wrap back into the grid; past the end there is no model and
    // callers skip the piece.
    const std::uint64_t i = std::uint64_t{row} * 32 + kind + 6;
    if (i >= grid.size()) return std::nullopt;
    return static_cast<std::uint32_t>(grid[i]);
}

void lay_single_pieces(PieceLayout& state, std::size_t first, std::size_t count,
                       std::uint32_t phase, std::uint8_t value) {
    const auto& pts = state.points;
    const std::size_t limit = std::min(state.limit, pts.size());
    const Vec3 e = segment_direction(state.camera);
    const Vec3& cam = state.camera.position;
    const PieceGrid& grid = grid_of(state);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t d = first + i;
        // Each piece needs the next point as well, so the last point below the limit starts none.
        if (d + 1 >= limit) break;
        const TrackPoint& p = pts[d];
        const TrackPoint& q = pts[d + 1];
        const std::uint32_t k = p.kind();
        if (k == kNoPieceKind) continue;
        const float t = (q.x - p.x) * -8.0f;
        const float o = (q.z - p.z) * -8.0f;
        const int dh = int{q.height} - int{p.height};
        const float g = static_cast<float>(dh) * kSingleSlope;
        Affine3 m;
        set_axes(m, t, o, dh == 0, g, kSingleStretch);
        if (state.view.rescale) {
            const float w = std::sqrt(t * t + o * o);
            // Divides the chord by its own length to get a unit x axis, but only for lengths from
            // 0.8 to 1.25; w is checked first so that 1 / w is defined.
            if (w > 0.0f && std::max(w, 1.0f / w) <= kRescaleLimit) m.x_axis = {o / w, 0.0f, -t / w};
        }
        m.translation = midpoint(p, q);
        const Vec3& c = m.translation;
        // Projects the piece centre, taken relative to the camera, onto the viewing direction;
        // negative values lie behind.
        const float ahead = ((c.x - cam.x) * e.x + (c.y - cam.y) * e.y) + (c.z - cam.z) * e.z;
        if (ahead < kCullBehind) continue;
        // Cycles through four grid rows. The row depends on i, which also counts skipped points,
        // so a gap does not shift the pattern after it: phase 3 with i 2 gives row entry 1.
        const std::uint32_t row = state.scene->piece_rows[(phase + i) & 3];
        const auto model = grid_model(grid, row, k);
        if (!model) continue;
        // The value doubles as the instance's kind: 1 for pieces from a run, 0 otherwise.
        push(state, m, d, *model, value, 0, value);
    }
}

void lay_piece_groups(PieceLayout& state, std::size_t first, const GroupCounts& counts,
                      std::uint32_t phase, bool from_run) {
    const std::uint8_t value = from_run ? 1 : 0;
    const SceneTables& tab = *state.scene;
    if (state.view.single_only) {
        // Adds up the points the six groups would span, so single pieces cover the same stretch.
        std::uint64_t total = 0;
        for (std::size_t f = 0; f < 6; ++f) total += std::uint64_t{counts[f]} * tab.group_spacing[f];
        lay_single_pieces(state, first, static_cast<std::size_t>(total), phase, value);
        return;
    }
    lay_single_pieces(state, first, counts[0], phase, value);
    const auto& pts = state.points;
    const std::size_t limit = std::min(state.limit, pts.size());
    const PieceGrid& grid = grid_of(state);
    std::uint64_t start = first + std::uint64_t{counts[0]} * tab.group_spacing[0];
    for (std::size_t f = 1; f < 6; ++f) {
        const std::uint64_t v = tab.group_spacing[f];
        const float width = tab.group_widths[f];
        const float factor = -8.0f * width;
        const float magnitude = std::fabs(factor);
        // The scaled length of a chord over v points spaced 0.125 apart: v 2 and width 0.5 give 1.
        const float nominal = static_cast<float>(v) * 0.125f * width * 8.0f;
        bool have_prev = false;
        int prev_dh = 0;
        float prev_t = 0, prev_o = 0;
        Affine3 prev{};
        std::uint64_t c = start;
        // The step by v sits in the loop header so that it also happens on continue; a piece
        // without a kind or model still takes up its place.
        for (std::uint32_t n = 0; n < counts[f]; ++n, c += v) {
            if (c + v >= limit) break;
            const TrackPoint& p = pts[c];
            const TrackPoint& q = pts[c + v];
            const std::uint32_t k = p.kind();
            if (k == kNoPieceKind) continue;
            const float t = (q.x - p.x) * factor;
            const float o = (q.z - p.z) * factor;
            const int dh = int{q.height} - int{p.height};
            Affine3 m;
            // Reuses the previous axes when the height step is the same and the scaled chords
            // point nearly the same way. prev_t and prev_o are updated even after a reuse, so the
            // test compares neighbouring pieces. The first piece of each group computes its own.
            if (have_prev && prev_dh == dh && prev_t * t + prev_o * o > tab.group_limits[f + 2]) {
                m = prev;
            } else {
                const float g = static_cast<float>(dh) * magnitude / 4096.0f;
                set_axes(m, t, o, dh == 0, g, kGroupStretch);
                if (state.view.rescale) correct_length(m, t, o, nominal);
            }
            have_prev = true;
            prev = m;
            prev_dh = dh;
            prev_t = t;
            prev_o = o;
            // Takes a real track point, so the piece follows the curve rather than the chord. An
            // odd v rounds down: v 5 uses c + 2.
            const TrackPoint& mid = pts[c + v / 2];
            m.translation = {mid.x, static_cast<float>(mid.height) / 4096.0f, mid.z};
            const auto model = grid_model(grid, static_cast<std::uint32_t>(f + 2), k);
            if (!model) continue;
            push(state, m, c, *model, value, static_cast<std::uint8_t>(f), value);
        }
        // Advances by the full group even if the loop stopped early, so the next group keeps its
        // own starting point.
        start += std::uint64_t{counts[f]} * v;
    }
}

// Lays count pieces of one fixed model, each spanning the spacing of sub_run. Unlike the other two
// layers it does not look at point kinds, so it leaves no gaps, and sloped pieces get no stretch.
// The index is only stored in the instance.
void lay_run_pieces(PieceLayout& state, std::size_t first, std::size_t count, std::size_t sub_run,
                    std::uint32_t model, std::uint16_t model_number, std::uint8_t index) {
    const SceneTables& tab = *state.scene;
    const std::uint64_t spacing = tab.run_spacing[sub_run];
    const float scale = tab.run_scales[sub_run];
    const float nominal = state.view.run_nominal * static_cast<float>(spacing) * scale;
    const auto& pts = state.points;
    const std::size_t limit = std::min(state.limit, pts.size());
    std::uint64_t a = first;
    for (std::size_t n = 0; n < count; ++n, a += spacing) {
        if (a + spacing >= limit) break;
        const TrackPoint& p = pts[a];
        const TrackPoint& q = pts[a + spacing];
        const float t = (q.x - p.x) * -scale;
        const float o = (q.z - p.z) * -scale;
        const int dh = int{q.height} - int{p.height};
        const float g = static_cast<float>(dh) * scale / 4096.0f;
        Affine3 m;
        set_axes(m, t, o, dh == 0, g, 1.0f);
        if (state.view.rescale) correct_length(m, t, o, nominal);
        m.translation = midpoint(p, q);
        push(state, m, a, model, kPieceRun, index, model_number);
    }
}

void lay_track_run(PieceLayout& state, const TrackRun& run, std::uint64_t position) {
    const SceneTables& tab = *state.scene;
    const std::uint32_t packed = run.packed;
    if (run.model == 1) {
        // The nibbles are not in ascending order. Packed 0x03214516 unpacks to 22, 4, 5, 2, 1, 3.
        const GroupCounts counts{packed & 0xFF,         (packed >> 12) & 0xF,
                                 (packed >> 8) & 0xF,   (packed >> 20) & 0xF,
                                 (packed >> 16) & 0xF,  (packed >> 24) & 0xFF};
        const std::uint64_t phase = state.view.phase_from_run ? run.start : position;
        lay_piece_groups(state, run.start, counts, static_cast<std::uint32_t>(phase & 3), true);
        return;
    }
    const auto set = piece_set(tab, state.variant, run.model);
    // Without a piece set nothing is laid, end pieces included.
    if (!set) return;
    auto slot_model = [&](std::uint32_t slot) {
        if (slot > kMaxRunSlot) std::abort();  // refused when the tables are loaded
        return static_cast<std::uint32_t>((*set)[slot]);
    };
    const auto start = static_cast<std::int64_t>(run.start);
    // Signed, so that an end of 0 gives -1 and the differences below can go negative and be
    // tested.
    const std::int64_t last = static_cast<std::int64_t>(run.end) - 1;
    std::int64_t p = start;
    std::uint64_t counts[4];
    for (std::size_t k = 0; k < 4; ++k) counts[k] = (packed >> (8 * k)) & 0xFF;
    if (state.view.single_only) {
        std::int64_t extent = 0;
        for (std::size_t k = 0; k < 4; ++k)
            extent += static_cast<std::int64_t>(counts[k] * tab.run_spacing[k]);
        // Covers whichever reaches further, the run's last point or the packed counts: start 100
        // and end 141 with an extent of 32 give 40, with an extent of 48 give 48.
        const std::int64_t n = std::max(last, start + extent) - start;
        if (n > 0)
            lay_run_pieces(state, run.start, static_cast<std::size_t>(n), 0,
                           slot_model(tab.run_slots[0]), run.model, 0);
    } else {
        for (std::size_t k = 0; k < 4; ++k) {
            lay_run_pieces(state, static_cast<std::size_t>(p), counts[k], k,
                           slot_model(tab.run_slots[k]), run.model, static_cast<std::uint8_t>(k));
            // Moves on by the packed count, whether or not the limit cut the pieces short.
            p += static_cast<std::int64_t>(counts[k] * tab.run_spacing[k]);
        }
        // Fills what the counts left before the last point, using slot 0 and index 4 to tell these
        // pieces from sub-runs 0 to 3.
        if (last - p > 0)
            lay_run_pieces(state, static_cast<std::size_t>(p), static_cast<std::size_t>(last - p), 1,
                           slot_model(0), run.model, 4);
    }

    // End pieces: a run that ends on an end point fans n + 1 pieces over its last chord.
    const auto& pts = state.points;
    const std::size_t e = run.end;
    // Bits 16-23 are the count of sub-run 2, so a run that uses that sub-run gets no end pieces.
    // The tests on e keep both e - 1 and e inside the points.
    if (((packed >> 16) & 0xFF) != 0 || e == 0 || e >= pts.size()) return;
    const TrackPoint& end = pts[e];
    const TrackPoint& before = pts[e - 1];
    const std::uint32_t n = end.flags & 7;
    // The top bits must equal 0xE to mark an end point. The low three bits give n, and 0 is
    // refused because n divides the chord.
    if ((end.flags >> 12) != 0xE || n == 0) return;
    const float cx = state.camera.position.x - before.x;
    const float cz = state.camera.position.z - before.z;
    if (cx * cx + cz * cz > kEndReach2) return;
    const float nf = static_cast<float>(n);
    const float l = (end.x - before.x) / nf;
    const float mz = (end.z - before.z) / nf;
    const float s = static_cast<float>(int{end.height} - int{before.height}) / 4096.0f / nf;
    Affine3 m;
    set_axes(m, l * -8.0f, mz * -8.0f, s == 0.0f, s, 1.0f);
    const float base_h = static_cast<float>(before.height) / 4096.0f;
    for (std::uint32_t j = 0; j <= n; ++j) {
        const float jf = static_cast<float>(j);
        // Centres start half a step before the chord and end half a step short of its end: n 2
        // over a length of 0.5 puts them at -0.125, 0.125 and 0.375.
        m.translation = {before.x - l / 2.0f + l * jf, base_h + s * jf,
                         before.z - mz / 2.0f + mz * jf};
        push(state, m, e - 1, static_cast<std::uint32_t>((*set)[1]), kPieceEnd, 0, run.model);
    }
}

GroupCounts camera_group_counts(const PieceView& view) {
    std::uint32_t u = 2;
    if (view.extended) {
        const auto w = saturate_cast<std::uint32_t>(std::ceil(8.0f * view.draw_distance));
        // Eight points make one unit of distance. Whatever exceeds 130 points adds one group per
        // started 32: a distance of 20.5 is 164 points, 34 over, so u is 4. Raising w to 130 first
        // keeps the unsigned subtraction from wrapping.
        u = (std::max<std::uint32_t>(w, 130) - 130 + 31) / 32 + 2;
    }
    return {22, 4, 2, 1, 1, u};
}

// Rounds up to whole 64-bit words and adds one, so the vector is never empty, even for capacity 0.
SeenSet::SeenSet(std::size_t capacity)
    : capacity_(capacity), words_((capacity + 63) / 64 + 1, 0) {}

// Slots at or past the capacity read as unmarked.
bool SeenSet::marked(std::size_t slot) const {
    if (slot >= capacity_) return false;
    return (words_[slot / 64] >> (slot % 64)) & 1;
}

// The part of the range past the capacity is dropped, and an empty or reversed range does nothing.
// Slot 70 sets bit 6 of word 1.
void SeenSet::mark(std::size_t begin, std::size_t end) {
    end = std::min(end, capacity_);
    for (std::size_t s = begin; s < end; ++s) words_[s / 64] |= std::uint64_t{1} << (s % 64);
}

// True for an empty range, false for one that runs past the capacity, since marked refuses those
// slots.
bool SeenSet::all_marked(std::size_t begin, std::size_t end) const {
    for (std::size_t s = begin; s < end; ++s)
        if (!marked(s)) return false;
    return true;
}

SeenSet new_seen_set(std::size_t capacity) { return SeenSet(capacity); }

}  // namespace vantrel
