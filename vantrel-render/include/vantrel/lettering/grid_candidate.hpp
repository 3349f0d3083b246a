#pragma once
// The choice among near-best candidates of a lettering search (grid positions, shadow offsets):
// within 0.05 of the best score the nearest one wins, not the highest.

#include <cstdint>
#include <optional>
#include <span>

namespace vantrel::lettering {

struct GridCandidate {
    float score = 0.0f;       // larger is better
    std::uint8_t kind = 0;    // 0 or 1; 2 marks an absent candidate
    std::int8_t dx = 0, dy = 0;
    std::uint8_t colour = 0;  // carried along, never compared
    bool operator==(const GridCandidate&) const = default;
};

// The shadow search's candidates: kind 0 plain, 1 swept.
using ShadowCandidate = GridCandidate;

inline constexpr std::uint8_t kAbsentCandidate = 2;

// Among candidates scoring at least best − 0.05 (in f32) and not absent, the first one with the
// smallest key (kind, max(|dx|, |dy|), |dx| + |dy|); none when none qualifies.
std::optional<GridCandidate> pick_grid_candidate(std::span<const GridCandidate> candidates, float best);

}  // namespace vantrel::lettering
