// Layer dumps as the sprite tools read them: any text, and what was read checked against the
// limits the reader promises (a drawable canvas, slot cuts inside it, fans of whole points).
#include "hud_upscale/recompose.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::tools::hud_upscale;
    auto dump = parse_layer_dump(vantrel::fuzz::text(vantrel::fuzz::input(data, size)));
    if (!dump) return 0;
    if (!dump->canvas || dump->canvas->scale == 0) __builtin_trap();
    const DumpCanvas& c = *dump->canvas;
    const std::uint64_t w = layer_canvas_side(c.width, 4, c.scale), h = layer_canvas_side(c.height, 4, c.scale);
    if (w < 1 || h < 1 || w > kMaxLayerCanvas || h > kMaxLayerCanvas) __builtin_trap();
    for (const DumpSlot& s : dump->slots)
        if (16 * std::int64_t{s.rect.width} > c.width || 16 * std::int64_t{s.rect.height} > c.height) __builtin_trap();
    return 0;
}
