#pragma once
// What the world pass needs of a loaded route scene: the texture pages as RGBA, the texture
// rectangles by texture id, the models by model id, and each texture's repeat flags, computed
// once on first use.
//
// The assets are filled on the scene job's worker thread and then only read, except the
// repeat cells, which fill once, safely from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vantrel/formats/model_radius.hpp"
#include "vantrel/formats/parts.hpp"
#include "vantrel/formats/quads.hpp"
#include "vantrel/formats/texture_rom.hpp"
#include "vantrel/world/texture_wraps.hpp"

namespace vantrel::world {

// A rectangle as the texture file stores it, with its page index among all pages held.
struct RectEntry {
    std::uint64_t page = 0;
    TexRect rect;
    bool operator==(const RectEntry&) const = default;
};

// The repeat flags of one texture, filled by the first caller; later callers wait for it and
// read the stored word.
struct RepeatCell {
    std::once_flag once;
    std::uint16_t flags = 0;
    std::atomic<std::uint32_t> computations{0};  // how often the flags were computed (once)
};

struct WorldAssets {
    std::vector<PageImage> pages;
    // Keyed by the i16 that parts carry (`Part::rect`).
    std::unordered_map<std::int16_t, RectEntry> rects;
    ModelMap models;
    std::unordered_map<std::int16_t, std::unique_ptr<RepeatCell>> repeats;
};

// Appends a texture file: its pages decoded in parallel after those already held, and its
// rectangles with their pages offset by the page count before it. A texture id stored again
// replaces the earlier rectangle and its repeat cell.
void store_scene_pages(WorldAssets& assets, const TexRom& file);

// Each model of the route's parts files under its number (the i16 as u16), in order; a number
// already present keeps its earlier model and the later parts are dropped.
void build_model_map(WorldAssets& assets, std::vector<Parts> models);

// None when the id is above 0xFFFF or unknown.
const std::vector<Part>* find_model(const WorldAssets& assets, std::uint32_t id);

std::optional<RectEntry> model_entry(const WorldAssets& assets, std::int16_t texture_id);

// The page of a model's first part and the page pixels of its first four texture corners; none
// for an unknown model, one without parts, or a part whose rectangle is unknown or which has
// fewer than four corners.
struct ModelQuad {
    std::uint64_t page = 0;
    PixelRect rect;
};
std::optional<ModelQuad> model_quad(const WorldAssets& assets, std::uint32_t id);

// The largest horizontal distance of a vertex of the model from its axis; 0 for ids above
// 0xFFFF, unknown ids and models without vertices.
float model_radius(const WorldAssets& assets, std::uint32_t id);

// The texture's repeat flags (bit 0 along u, bit 8 along v), computed at most once per id;
// 0 without a rectangle or with a page past the pages held.
std::uint16_t prepared_model_page(const WorldAssets& assets, std::int16_t texture_id);

// Fills every repeat cell ahead of use, on the parallel map's workers.
void prepare_models_parallel(const WorldAssets& assets);

// The computations of all repeat cells so far (each cell computes at most once).
std::uint64_t repeat_computations(const WorldAssets& assets);

}  // namespace vantrel::world
