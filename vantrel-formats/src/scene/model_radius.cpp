/*
 * Gives the largest x-z distance of a model's vertices from its origin, ignoring y; an unknown id
 * or a model without vertices gives 0.
 */
#include "vantrel/formats/model_radius.hpp"

#include <cmath>

namespace vantrel {

float model_radius(const ModelMap& models, std::uint32_t id) {
    // Tested first because the cast below would cut 0x10005 to 5, another model's key.
    if (id > 0xFFFF) return 0.0f;
    const auto it = models.find(static_cast<std::uint16_t>(id));
    if (it == models.end()) return 0.0f;
    float radius = 0.0f;
    for (const Part& part : it->second)
        for (const PartVertex& v : part.vertices) {
            const auto p = vertex_position(v);
            const float r = std::sqrt(p[0] * p[0] + p[2] * p[2]);
            if (r > radius) radius = r;  // false for NaN
        }
    return radius;
}

}  // namespace vantrel
