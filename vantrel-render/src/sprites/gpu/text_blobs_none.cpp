// The Windows build's text and legend widgets in a GPU frame: no renderer exists there, so
// they yield no records, as for a bank without fonts.
#ifdef _WIN32
#include "frame_build.hpp"

namespace vantrel::sprites::gpu_build {

void render_texts_ahead(const SpriteLayer&, const SpriteBank&, const Canvas&, GpuBuildCache&, RenderedTexts&) {}
void text_records(GpuFrame&, const WidgetKind::Text&, const SpriteLayer&, const SpriteBank&, CanvasRect, const Canvas&,
                  GpuBuildCache&, RenderedTexts&) {}
void legend_records(GpuFrame&, const WidgetKind::Legend&, const SpriteLayer&, const SpriteBank&, CanvasRect,
                    const Canvas&, GpuBuildCache&) {}

}  // namespace vantrel::sprites::gpu_build
#endif
