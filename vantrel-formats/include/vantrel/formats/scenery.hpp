#pragma once
// The scenery cues of a track position: which billboard objects stand in the distance, whether
// the sky is drawn, what fills the horizon, which screen panel is shown and the model placed
// ahead of the camera on marked stretches; and the colour tables of the sky and horizon with
// their cross-fade.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "vantrel/formats/route.hpp"
#include "vantrel/formats/scene_tables.hpp"
#include "vantrel/formats/track.hpp"

namespace vantrel {

inline constexpr std::uint8_t kAheadKind = 4;
inline constexpr std::uint8_t kNoAheadKind = 255;

struct AheadObject {
    Affine3 transform{};
    std::uint64_t point = 0;
    std::uint32_t model = 0;
    std::uint8_t kind = kNoAheadKind;
};

struct AheadResult {
    AheadObject object;
    bool reaches_camera = false;
};

struct DistantBillboard {
    std::int16_t depth = 0;
    CornerBlock corners{};
    std::uint32_t model = 0;
    // Drawn as one quad widened to the view instead of a strip of tiles.
    bool single = false;
    bool operator==(const DistantBillboard&) const = default;
};

// None, a textured backdrop quad (drawn at depth 32765), or a distant billboard.
using SceneryOverlay = std::variant<std::monostate, QuadRecord, DistantBillboard>;

struct ScenerySample {
    std::vector<std::uint64_t> billboards;  // 0 to 2 indices into the scene's billboard list
    std::optional<std::uint32_t> panel;     // 1 or 2
    std::optional<AheadObject> ahead;
    bool ahead_reaches_camera = false;
    SceneryOverlay overlay;
    bool sky = false;
};

// `position`: the low 32 bits of the engine index, as a signed value. A scene index of 16 or
// more with variant 3 stops the program.
ScenerySample sample_scenery(const Route& route, const SceneTables& tables, std::uint32_t variant,
                             std::uint32_t scene_index, std::int32_t position);

// The model ahead of the camera where kinds 28 to 30 mark the track; `table` is 0 or 1.
AheadResult object_ahead(const Route& route, const SceneTables& tables, std::int64_t position,
                         std::size_t table);

// Entries 0 to 127: the first ramp; 128 to 255: the second.
using ColourTable = std::array<Rgb, 256>;
ColourTable colour_ramp_table(const ColourSet& set);
// The cross-fade `frames` frames after a switch; it lasts 150 frames.
ColourTable blend_colour_sets(const ColourTable& from, const ColourTable& to, std::uint32_t frames);

}  // namespace vantrel
