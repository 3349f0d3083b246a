// The GPU frame's text and legend widgets: their rasters and blend groups, cached by what
// they show. Not built on Windows: they need the rasteriser.

#include <algorithm>
#include <limits>

#include "frame_build.hpp"
#include "vantrel/par/map.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::sprites {

namespace gpu_build {

namespace {

// The key is what caches and job lists compare; the font is a borrowed pointer into the bank, so a
// plan must not outlive the bank.
struct TextPlan {
    TextRasterKey key;
    const text::TextRenderer* font = nullptr;
};

// What a text widget needs for a record: none when it yields nothing.
std::optional<TextPlan> plan_text(const WidgetKind::Text& t, const SpriteLayer& layer, const SpriteBank& bank,
                                  CanvasRect box, const Canvas& cv) {
    const TextStyle& style = t.style;
    if (!palette_usable(layer, style.palette)) return std::nullopt;
    // A request for the display font falls back to the body font when the bank has none.
    const text::TextRenderer* font =
        style.display_font && bank.display_font() ? bank.display_font().get() : bank.body_font().get();
    if (!font) return std::nullopt;
    // An outline or backing whose palette is not usable is dropped alone and the text still draws,
    // unlike the text's own palette above.
    const bool outline = style.outline == 1 && palette_usable(layer, style.outline_palette);
    const bool shadow = style.backing == 1 && palette_usable(layer, style.backing_palette);
    // The key holds the box's size but not its place, so a widget that merely moves keeps its
    // raster. The bank's generation is part of it, so rasters made under another generation do not
    // match.
    return TextPlan{{t.text, style, outline, shadow, box.x1 - box.x0, box.y1 - box.y0,
                     static_cast<std::size_t>(cv.scale), bank.generation()},
                    font};
}

// Bits 0–7 coverage, 256 on the outline ring, 512 over the backing's column span; none when
// the renderer gives too short a raster (the widget then draws nothing).
std::optional<Blob> widen_raster_words(const text::TextRenderer& font, const TextRasterKey& key) {
    const std::size_t w = key.width, h = key.height;
    const TextPixels px = text_widget_pixels(font, key.text, key.style, w, h, key.scale, key.shadow, key.outline);
    // Checked before the copy below, which reads w * h coverage values without a further test.
    if (!px.coverage || px.coverage->size() < w * h) return std::nullopt;
    const auto& cov = *px.coverage;
    std::vector<std::uint32_t> words(w * h);
    for (std::size_t i = 0; i < w * h; ++i) words[i] = cov[i];
    // Outline values have to be 0 or 1: shifted by 8, a 1 lands on 256, while a 2 would be read as
    // backing.
    if (key.outline && px.outline)
        for (std::size_t i = 0; i < w * h && i < px.outline->size(); ++i)
            words[i] |= std::uint32_t{(*px.outline)[i]} << 8;
    if (key.shadow && px.ink_columns) {
        // Clamped to the raster's width so no write runs into the next row. The span is half-open
        // and fills the full height: columns 4 to 10 mark 4 to 9 in each row.
        const std::size_t c0 = std::min(px.ink_columns->first, w), c1 = std::min(px.ink_columns->second, w);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = c0; x < c1; ++x) words[y * w + x] |= 512;
    }
    return words_blob(std::move(words));
}

bool cached(const GpuBuildCache& cache, const TextRasterKey& key) {
    return std::any_of(cache.texts.entries.begin(), cache.texts.entries.end(),
                       [&](const auto& e) { return e.first == key; });
}

}  // namespace

// Collects the text rasters that are missing from the cache and renders them in parallel. The
// cache is only read here; text_records later takes the results from out and puts them in.
void render_texts_ahead(const SpriteLayer& layer, const SpriteBank& bank, const Canvas& cv, GpuBuildCache& cache,
                        RenderedTexts& out) {
    std::vector<TextPlan> jobs;
    for (const Widget& w : layer.widgets) {
        const auto* t = std::get_if<WidgetKind::Text>(&w.kind.value);
        if (!t) continue;
        const auto box = widget_box(w, layer, cv);
        if (!box) continue;
        auto plan = plan_text(*t, layer, bank, *box, cv);
        // Built by the same plan_text call as in text_records, so the keys match when the widget
        // is reached.
        if (!plan || cached(cache, plan->key)) continue;
        // Widgets showing the same text at the same size share one job; once the first has put its
        // raster in the cache, the others find it there.
        if (std::any_of(jobs.begin(), jobs.end(), [&](const TextPlan& j) { return j.key == plan->key; })) continue;
        jobs.push_back(std::move(*plan));
    }
    // A single raster is rendered where its widget is reached.
    if (jobs.size() < 2) return;
    // Jobs may share a font, so rendering must not change the renderer.
    auto rasters = par::map(jobs, 1, [](const TextPlan& j) { return widen_raster_words(*j.font, j.key); });
    // A failed raster goes in as none, so the first widget to reach it stops there and does not
    // render it again.
    for (std::size_t i = 0; i < jobs.size(); ++i) out.ready.emplace_back(std::move(jobs[i].key), std::move(rasters[i]));
}

// Looks for the raster in the cache, then among those rendered ahead, and renders it on the spot
// as the last resort.
void text_records(GpuFrame& f, const WidgetKind::Text& t, const SpriteLayer& layer, const SpriteBank& bank,
                  CanvasRect box, const Canvas& cv, GpuBuildCache& cache, RenderedTexts& ahead) {
    const auto plan = plan_text(t, layer, bank, box, cv);
    if (!plan) return;
    const TextRasterKey& key = plan->key;
    std::optional<Blob> raster;
    if (Blob* hit = cache.texts.find([&](const TextRasterKey& k) { return k == key; })) {
        raster = *hit;
    } else {
        const auto it = std::find_if(ahead.ready.begin(), ahead.ready.end(), [&](const auto& r) { return r.first == key; });
        if (it != ahead.ready.end()) {
            raster = std::move(it->second);
            // Erased once its Blob has been moved out, so a later search cannot meet the emptied
            // entry.
            ahead.ready.erase(it);
        } else {
            raster = widen_raster_words(*plan->font, key);
        }
        // A failure is not cached, so the next build tries again.
        if (!raster) return;
        cache.texts.put(key, *raster);
    }
    const TextStyle& s = t.style;
    // The order Shader::text reads: origin, width, raster, text colour, outline colour, backing
    // colour, flags. The 0 in fourth place is filled with the raster's offset by place_frame.
    // Flags are 1 for outline and 2 for backing, so 3 means both.
    const std::uint32_t p[] = {static_cast<std::uint32_t>(box.x0),
                               static_cast<std::uint32_t>(box.y0),
                               static_cast<std::uint32_t>(box.x1 - box.x0),
                               0,
                               colour_word(layer, s.palette, s.colour),
                               key.outline ? colour_word(layer, s.outline_palette, s.outline_colour) : 0u,
                               key.shadow ? colour_word(layer, s.backing_palette, s.backing_colour) : 0u,
                               (key.outline ? 1u : 0u) | (key.shadow ? 2u : 0u)};
    const BlobRef refs[] = {{3, *raster}};
    push_record(f, DrawKind::Text,
                {static_cast<std::int64_t>(box.x0), static_cast<std::int64_t>(box.y0), static_cast<std::int64_t>(box.x1),
                 static_cast<std::int64_t>(box.y1)},
                {}, p, refs);
}

// Lays the legend out as groups of one colour and pushes a record for each, reusing the groups
// while nothing in the key has changed.
void legend_records(GpuFrame& f, const WidgetKind::Legend& legend, const SpriteLayer& layer, const SpriteBank& bank,
                    CanvasRect box, const Canvas& cv, GpuBuildCache& cache) {
    const TextStyle& style = legend.style;
    // The fallback font comes first here, then the display font if the style asks for it, then the
    // body font; with none of them the legend draws nothing.
    const text::TextRenderer* font = bank.fallback_font().get();
    if (!font && style.display_font) font = bank.display_font().get();
    if (!font) font = bank.body_font().get();
    if (!font) return;
    // A palette not in use gives white words and a dark plate.
    const std::uint32_t words =
        palette_usable(layer, style.palette) ? colour_word(layer, style.palette, style.colour) & 0xFFFFFFu : 0xFFFFFFu;
    // Stays empty without a backing, which must remain distinct from a black plate.
    std::optional<std::uint32_t> plate;
    if (style.backing == 1)
        plate = palette_usable(layer, style.backing_palette)
                    ? colour_word(layer, style.backing_palette, style.backing_colour) & 0xFFFFFFu
                    : 0x141414u;
    // A size of 12 at scale 2 is passed as 24; a legend with no size passes the largest float and
    // is not scaled.
    const float size = style.size ? *style.size * static_cast<float>(cv.scale) : std::numeric_limits<float>::max();
    // Unlike a text's key this holds the box and the canvas size, because the groups carry canvas
    // coordinates: a legend that moves is laid out again.
    LegendKey key{bank.generation(), legend.items, style, words, plate, size, box,
                  static_cast<std::size_t>(cv.width), static_cast<std::size_t>(cv.height)};
    std::vector<LegendGroup>* groups = cache.legends.find([&](const LegendKey& k) { return k == key; });
    if (!groups) {
        LegendSink sink{static_cast<std::uint64_t>(cv.width), static_cast<std::uint64_t>(cv.height), {}};
        // Bit 0 says there is a plate and the colour sits above it: 0x141414 is passed as
        // 0x14141401, a black plate as 1 and no plate as 0.
        push_legend_records(legend.items, size, style.align, words, plate ? (1u | *plate << 8) : 0u, *font,
                            LegendBox{box.x0, box.y0, box.x1, box.y1}, sink);
        std::vector<LegendGroup> laid;
        // A group for which dense_cell_grid gives nothing is left out. The order of the rest is
        // kept, since later records blend over earlier ones.
        for (const BlendGroup& g : sink.groups)
            if (auto grid = dense_cell_grid(g)) laid.push_back(std::move(*grid));
        // An empty result is stored too, so such a legend is not laid out again. groups points
        // into the cache from here on, so nothing may be put there before the loop below ends.
        groups = &cache.legends.put(std::move(key), std::move(laid));
    }
    for (const LegendGroup& g : *groups) {
        // The order Shader::legend_blend reads: colour, origin, width, grid. The last 0 is the
        // word the reference to parameter 4 fills in.
        const std::uint32_t p[] = {g.colour, static_cast<std::uint32_t>(g.box.x0), static_cast<std::uint32_t>(g.box.y0),
                                   static_cast<std::uint32_t>(g.box.x1 - g.box.x0), 0};
        const BlobRef refs[] = {{4, g.grid}};
        push_record(f, DrawKind::LegendBlend,
                    {static_cast<std::int64_t>(g.box.x0), static_cast<std::int64_t>(g.box.y0),
                     static_cast<std::int64_t>(g.box.x1), static_cast<std::int64_t>(g.box.y1)},
                    {}, p, refs);
    }
}

}  // namespace gpu_build

}  // namespace vantrel::sprites
