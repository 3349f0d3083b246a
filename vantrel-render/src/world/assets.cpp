/*
 * Gathers texture pages, texture rectangles and model parts into one WorldAssets and answers
 * lookups on it by id. Rectangles name pages by index in the whole store, so several files can
 * share one page list. A lookup goes from model id to parts, from a part to its rectangle, and
 * from there to a page. Wrap flags are computed once per rectangle cell, on demand or ahead of
 * time in parallel, and the cells are written even through const assets.
 */
#include "vantrel/world/assets.hpp"

#include "vantrel/par/map.hpp"

namespace vantrel::world {

void store_scene_pages(WorldAssets& assets, const TexRom& file) {
    // Page numbers in a file count from its own first page, so this is read before appending: with
    // 10 pages stored, page 2 becomes 12.
    const std::uint64_t base = assets.pages.size();
    auto decoded = par::map(file.pages, 1, [](const TexPage& page) {
        return PageImage{expand_texels(page), page.width, page.height};
    });
    assets.pages.reserve(assets.pages.size() + decoded.size());
    for (PageImage& p : decoded) assets.pages.push_back(std::move(p));
    for (const TexRect& r : file.rects) {
        // The file stores the id as u16; parts carry the same 16 bits as i16.
        const auto key = static_cast<std::int16_t>(r.rect_id);
        assets.rects.insert_or_assign(key, RectEntry{base + r.page, r});
        // A replaced rectangle needs a new cell, because the old one's once flag would keep the
        // former rectangle's wrap flags.
        assets.repeats.insert_or_assign(key, std::make_unique<RepeatCell>());
    }
}

void build_model_map(WorldAssets& assets, std::vector<Parts> models) {
    // With duplicate ids the first model stays, whereas store_scene_pages lets the last rectangle
    // win.
    for (Parts& m : models)
        assets.models.try_emplace(static_cast<std::uint16_t>(m.model), std::move(m.parts));
}

const std::vector<Part>* find_model(const WorldAssets& assets, std::uint32_t id) {
    // Without this check the cast would fold 0x10005 onto model 5.
    if (id > 0xFFFF) return nullptr;
    const auto it = assets.models.find(static_cast<std::uint16_t>(id));
    return it == assets.models.end() ? nullptr : &it->second;
}

std::optional<RectEntry> model_entry(const WorldAssets& assets, std::int16_t texture_id) {
    const auto it = assets.rects.find(texture_id);
    if (it == assets.rects.end()) return std::nullopt;
    return it->second;
}

std::optional<ModelQuad> model_quad(const WorldAssets& assets, std::uint32_t id) {
    const std::vector<Part>* model = find_model(assets, id);
    if (!model || model->empty()) return std::nullopt;
    const Part& part = model->front();
    const auto entry = model_entry(assets, part.rect);
    if (!entry) return std::nullopt;
    std::vector<TexCorner> corners;
    for (std::size_t i = 0; i < part.vertices.size() && i < 4; ++i)
        corners.push_back({part.vertices[i].s, part.vertices[i].t});
    const std::array<std::uint8_t, 4> page_rect{entry->rect.u, entry->rect.v, entry->rect.w_minus_1,
                                                entry->rect.h_minus_1};
    const auto rect = quad_pixel_rect(corners, page_rect, static_cast<std::int16_t>(entry->page));
    if (!rect) return std::nullopt;
    return ModelQuad{entry->page, *rect};
}

float model_radius(const WorldAssets& assets, std::uint32_t id) {
    return vantrel::model_radius(assets.models, id);
}

std::uint16_t prepared_model_page(const WorldAssets& assets, std::int16_t texture_id) {
    const auto cell = assets.repeats.find(texture_id);
    const auto rect = assets.rects.find(texture_id);
    if (cell == assets.repeats.end() || rect == assets.rects.end() || !cell->second) return 0;
    RepeatCell& c = *cell->second;
    // Concurrent callers for one key wait here until the flags are written, so the read below sees
    // the finished value.
    std::call_once(c.once, [&] {
        c.computations.fetch_add(1, std::memory_order_relaxed);
        const RectEntry& e = rect->second;
        c.flags = e.page < assets.pages.size() ? texture_region_wraps(assets.pages[e.page], e.rect) : 0;
    });
    return c.flags;
}

void prepare_models_parallel(const WorldAssets& assets) {
    std::vector<std::int16_t> keys;
    keys.reserve(assets.repeats.size());
    for (const auto& [key, cell] : assets.repeats) keys.push_back(key);
    // The returned flags are dropped; the filled cells are the result.
    par::map(keys, 64, [&](const std::int16_t& key) { return prepared_model_page(assets, key); });
}

std::uint64_t repeat_computations(const WorldAssets& assets) {
    std::uint64_t n = 0;
    for (const auto& [key, cell] : assets.repeats)
        if (cell) n += cell->computations.load(std::memory_order_relaxed);
    return n;
}

}  // namespace vantrel::world
