#pragma once
// The models of a route scene by model number, as the parts files give them, and the
// horizontal radius of a model.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "vantrel/formats/parts.hpp"

namespace vantrel {

using ModelMap = std::unordered_map<std::uint16_t, std::vector<Part>>;

// The largest horizontal distance √(x² + z²) of any vertex of any part of the model; 0 when the
// id is above 0xFFFF, unknown, or the model has no vertices. NaN distances are ignored.
float model_radius(const ModelMap& models, std::uint32_t id);

}  // namespace vantrel
