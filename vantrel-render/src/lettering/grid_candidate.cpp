// The near-best candidate choice of the lettering searches.

#include <cstdlib>

#include "vantrel/lettering/grid_candidate.hpp"

namespace vantrel::lettering {
namespace {

struct Key {
    int kind, reach, sum;
    bool operator<(const Key& o) const {
        if (kind != o.kind) return kind < o.kind;
        if (reach != o.reach) return reach < o.reach;
        return sum < o.sum;
    }
};

Key key_of(const GridCandidate& c) {
    const int ax = std::abs(static_cast<int>(c.dx)), ay = std::abs(static_cast<int>(c.dy));
    return {c.kind, ax > ay ? ax : ay, ax + ay};
}

}  // namespace

std::optional<GridCandidate> pick_grid_candidate(std::span<const GridCandidate> candidates, float best) {
    // The band is formed as best + (−0.05) in f32, so a score of exactly that sum qualifies.
    const float floor = best + -0.05f;
    std::optional<GridCandidate> kept;
    for (const GridCandidate& c : candidates) {
        if (c.kind == kAbsentCandidate || !(c.score >= floor)) continue;
        if (!kept || key_of(c) < key_of(*kept)) kept = c;
    }
    return kept;
}

}  // namespace vantrel::lettering
