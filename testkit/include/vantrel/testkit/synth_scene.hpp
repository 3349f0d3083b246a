#pragma once
// Writer of the route scene's tables into a synthetic executable, at the virtual addresses the
// scene-table loader reads, with contents that follow the formulas below so that tests can
// predict every value.

#include <cstddef>
#include <cstdint>

#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::testkit {

// Addresses of the executable's scene tables that tests poke to break a load.
namespace scene_va {
inline constexpr std::uint32_t piece_grid_pointers = 0x486170;
inline constexpr std::uint32_t piece_set_pointers = 0x486EB0;
inline constexpr std::uint32_t animation_models = 0x44E820;
inline constexpr std::uint32_t animation_pointers = 0x4841EC;
inline constexpr std::uint32_t piece_rows = 0x46A770;
inline constexpr std::uint32_t group_spacing = 0x469CBC;
inline constexpr std::uint32_t run_spacing = 0x469CD4;
inline constexpr std::uint32_t run_slots = 0x469CE4;
inline constexpr std::uint32_t object_poses = 0x469FA4;
inline constexpr std::uint32_t billboard_limit = 0x46A0BC;
}  // namespace scene_va

// Where the tables that the executable's pointer tables point at are placed, and how many
// piece sets each variant gets. The area must lie in the image's file data.
struct SceneDataLayout {
    std::uint32_t data_va = 0x490000;
    std::size_t sets_per_variant = 40;

    // Grid k holds 261 words: its 256 and the 5 that the grid lookup reaches past them.
    std::uint32_t grid_va(std::size_t k) const {
        return data_va + static_cast<std::uint32_t>(0x800 * k);
    }
    std::uint32_t sets_va(std::size_t k) const {
        return data_va + 0x2800 + static_cast<std::uint32_t>(20 * sets_per_variant * k);
    }
    // Room for a count and 64 frames per animation.
    std::uint32_t animation_va(std::size_t i) const {
        return sets_va(5) + static_cast<std::uint32_t>(0x110 * i);
    }
    std::uint32_t end_va() const { return animation_va(45); }
};

// The values written.
inline std::int32_t synth_grid_word(std::size_t k, std::size_t w) {
    return static_cast<std::int32_t>(1000 * k + w);
}
inline std::int32_t synth_piece_set_word(std::size_t k, std::size_t i, std::size_t s) {
    return static_cast<std::int32_t>(100000 * (k + 1) + 10 * i + s);
}
inline std::int32_t synth_fixed_set_word(std::size_t i, std::size_t s) {
    return static_cast<std::int32_t>(300 + 10 * i + s);
}
inline std::uint32_t synth_animation_model(std::size_t i) {
    return static_cast<std::uint32_t>(5000 + i);
}
inline std::uint32_t synth_animation_frames(std::size_t i) {
    return static_cast<std::uint32_t>(i % 4);
}
inline std::uint32_t synth_animation_frame(std::size_t i, std::size_t j) {
    return static_cast<std::uint32_t>(6000 + 100 * i + j);
}

// Writes every scene table at its address (the tables must lie in the image's file data).
void write_scene_tables(BuiltPe& pe, const SceneDataLayout& layout = {});

}  // namespace vantrel::testkit
