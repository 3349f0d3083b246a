/*
 * Works out what applies along a route: the slot ranges over which placements are on, and the
 * pieces to draw around a position. Pieces come from buckets of track runs, one bucket per four
 * positions; a PieceLayout carries the route, camera and output pointer, and laid pieces arrive
 * through that pointer. Coverage remembers which slots are already laid, so runs that repeat or
 * overlap in further buckets add only new pieces. The view behind starts from the forward result
 * and extends it.
 */
#include "vantrel/formats/placements.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "vantrel/base/numeric.hpp"

namespace vantrel {
namespace {

// A run listed in several buckets counts as the same run when start, model and end agree.
struct RunKey {
    std::size_t start;
    std::uint16_t model;
    std::size_t end;
    bool operator==(const RunKey&) const = default;
};

struct RunKeyHash {
    std::size_t operator()(const RunKey& k) const {
        std::size_t h = std::hash<std::size_t>{}(k.start);
        h = h * 0x9E3779B97F4A7C15ull + k.model;
        return h * 0x9E3779B97F4A7C15ull + std::hash<std::size_t>{}(k.end);
    }
};

// Which slots the runs laid so far already cover, model-1 runs apart from the others.
struct Coverage {
    SeenSet groups;
    SeenSet others;
    std::unordered_set<RunKey, RunKeyHash> keys;

    explicit Coverage(std::size_t slots) : groups(new_seen_set(slots)), others(new_seen_set(slots)) {}
    SeenSet& of(const TrackRun& run) { return run.model == 1 ? groups : others; }

    // Records a run that is laid elsewhere without laying it; an empty run is remembered as a key
    // but marks no slot.
    void mark_known(const TrackRun& run) {
        if (!keys.insert({run.start, run.model, run.end}).second) return;
        if (run.start < run.end) of(run).mark(run.start, run.end);
    }

    // Lays the run unless it is known, empty or wholly covered, keeping only the pieces on
    // slots not covered yet.
    void lay_uncovered(PieceLayout& state, const TrackRun& run, std::uint64_t position) {
        const RunKey key{run.start, run.model, run.end};
        if (keys.contains(key) || run.start >= run.end) return;
        SeenSet& seen = of(run);
        if (seen.all_marked(run.start, run.end)) return;
        std::vector<PieceInstance> laid;
        std::vector<PieceInstance>* out = state.out;
        // Diverts the layout into a local list so that its pieces can be checked one by one; the
        // real pointer goes back before any piece is kept.
        state.out = &laid;
        lay_track_run(state, run, position);
        state.out = out;
        for (const PieceInstance& p : laid)
            if (!seen.marked(static_cast<std::size_t>(p.point))) out->push_back(p);
        keys.insert(key);
        // Marked only after the filter, or the run's own pieces would count as covered.
        seen.mark(run.start, run.end);
    }
};

// Twice the draw distance, rounded up: 1.25 gives 3 buckets.
std::uint64_t look_ahead_buckets(const PieceView& view) {
    return saturate_cast<std::uint64_t>(std::ceil(2.0f * view.draw_distance));
}

// The layout keeps the addresses of scene and out, so both must outlive it.
PieceLayout make_layout(const Route& route, const SceneTables& scene, std::size_t scene_key,
                        const TrackPose& camera, const PieceView& view,
                        std::vector<PieceInstance>& out) {
    if (route.segments.empty() || scene_key >= kSceneVariants) std::abort();
    PieceLayout state;
    state.out = &out;
    state.points = route.slots;
    state.limit = route.segments[0].end;
    state.scene = &scene;
    state.variant = scene_key;
    state.camera = camera;
    state.view = view;
    return state;
}

}  // namespace

// Replays the lists slot by slot: a positive entry switches a placement on, a negative one off.
// With 7 at slot 3 and -7 at slot 9 the result is {3, 9, 7}. Switching on twice keeps the first
// start, and an off without an on is ignored.
std::vector<ActivationRun> collect_activation_runs(const Route& route) {
    std::vector<ActivationRun> runs;
    const auto& index = route.activation_index;
    const auto& lists = route.activation_lists;
    if (index.size() < 2) return runs;
    std::vector<ActivationRun> open;
    for (std::size_t i = 1; i < index.size(); ++i) {
        if (index[i] == 0) continue;
        for (std::size_t j = index[i]; j < lists.size() && lists[j] != 0; ++j) {
            const int v = lists[j];
            const auto m = static_cast<std::uint16_t>(v < 0 ? -v : v);
            auto it = std::find_if(open.begin(), open.end(),
                                   [m](const ActivationRun& r) { return r.placement == m; });
            if (v > 0) {
                if (it == open.end()) open.push_back({i, kNeverOff, m});
            } else if (it != open.end()) {
                runs.push_back({it->start, i, m});
                open.erase(it);
            }
        }
    }
    // Placements still on after the last slot keep kNeverOff as their end.
    runs.insert(runs.end(), open.begin(), open.end());
    std::stable_sort(runs.begin(), runs.end(), [](const ActivationRun& x, const ActivationRun& y) {
        if (x.start != y.start) return x.start < y.start;
        return x.placement < y.placement;
    });
    return runs;
}

std::vector<PieceInstance> collect_visible_pieces(const Route& route, const SceneTables& scene,
                                                  std::size_t scene_key, std::uint64_t a,
                                                  const TrackPose& camera, const PieceView& view) {
    std::vector<PieceInstance> out;
    PieceLayout state = make_layout(route, scene, scene_key, camera, view, out);
    const std::uint64_t first = route.segments[0].first;
    lay_piece_groups(state, static_cast<std::size_t>(first + a + 5), camera_group_counts(view),
                     static_cast<std::uint32_t>(a & 3), false);
    // Four positions share a bucket: a = 10 reads bucket 2, while a & 3 = 2 went to the group
    // layout above.
    const std::uint64_t k = a / 4;
    const auto& buckets = route.buckets;
    if (k >= buckets.size()) return out;
    for (const TrackRun& run : buckets[k]) lay_track_run(state, run, a);
    if (!view.extended) return out;

    Coverage cover(route.slots.size());
    // These runs were just laid in full, so they are recorded and not laid again.
    for (const TrackRun& run : buckets[k]) cover.mark_known(run);
    const std::uint64_t d = look_ahead_buckets(view);
    // b - k is compared with d, because k + d could wrap for a large d.
    for (std::uint64_t b = k + 1; b < buckets.size() && b - k <= d; ++b)
        for (const TrackRun& run : buckets[b]) cover.lay_uncovered(state, run, a);
    return out;
}

std::vector<PieceInstance> collect_visible_pieces_behind(const Route& route,
                                                         const SceneTables& scene,
                                                         std::size_t scene_key, std::uint64_t a,
                                                         const TrackPose& camera,
                                                         std::uint64_t behind,
                                                         const PieceView& view) {
    std::vector<PieceInstance> out =
        collect_visible_pieces(route, scene, scene_key, a, camera, view);
    PieceLayout state = make_layout(route, scene, scene_key, camera, view, out);
    const auto& buckets = route.buckets;
    const std::uint64_t k = a / 4;
    // The forward call's coverage is gone, so its buckets are marked again here. d must match the
    // reach used there: a smaller one lays pieces twice, a larger one leaves some out.
    Coverage cover(route.slots.size());
    const std::uint64_t d = view.extended ? look_ahead_buckets(view) : 0;
    for (std::uint64_t b = k; b < buckets.size() && b - k <= d; ++b)
        for (const TrackRun& run : buckets[b]) cover.mark_known(run);
    const std::uint64_t lowest = behind >= k ? 0 : k - behind;
    // b stays one above the bucket it visits, so the unsigned count never drops below zero: k = 5
    // and behind = 2 visit buckets 4 and 3.
    for (std::uint64_t b = k; b > lowest; --b) {
        const std::uint64_t i = b - 1;
        if (i >= buckets.size()) break;
        for (const TrackRun& run : buckets[i]) cover.lay_uncovered(state, run, a);
    }
    return out;
}

}  // namespace vantrel
