#pragma once
// What the GPU frame build shares between its own parts: the text and legend widgets, which
// need the rasteriser, live apart.

#include <cstdint>
#include <utility>
#include <vector>

#include "vantrel/sprites/gpu_frame.hpp"

namespace vantrel::sprites::gpu_build {

struct Canvas {
    std::int64_t width = 0, height = 0, scale = 1;
};

// A widget's rounded, shifted box clamped to the canvas; none when empty.
std::optional<CanvasRect> widget_box(const Widget& w, const SpriteLayer& layer, const Canvas& canvas);

bool palette_usable(const SpriteLayer& layer, std::uint8_t p);
// Palette::rgba as R | G << 8 | B << 16 | A << 24.
std::uint32_t colour_word(const SpriteLayer& layer, std::uint8_t palette, std::uint8_t index);

// Text rasters rendered ahead of the records, taken out as their widgets are reached.
struct RenderedTexts {
    std::vector<std::pair<TextRasterKey, std::optional<Blob>>> ready;
};

void render_texts_ahead(const SpriteLayer& layer, const SpriteBank& bank, const Canvas& canvas, GpuBuildCache& cache,
                        RenderedTexts& out);
void text_records(GpuFrame& frame, const WidgetKind::Text& text, const SpriteLayer& layer, const SpriteBank& bank,
                  CanvasRect box, const Canvas& canvas, GpuBuildCache& cache, RenderedTexts& ahead);
void legend_records(GpuFrame& frame, const WidgetKind::Legend& legend, const SpriteLayer& layer,
                    const SpriteBank& bank, CanvasRect box, const Canvas& canvas, GpuBuildCache& cache);

}  // namespace vantrel::sprites::gpu_build
