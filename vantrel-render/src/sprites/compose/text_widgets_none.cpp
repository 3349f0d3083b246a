// The Windows build's text and legend widgets: no renderer exists there, so nothing is drawn,
// as the compositor does for a bank without fonts.
#ifdef _WIN32
#include "text_widgets.hpp"

namespace vantrel::sprites {

void draw_text_widget(const WidgetKind::Text&, const SpriteLayer&, const SpriteBank&, CanvasRect, const ComposeTarget&,
                      std::span<std::uint8_t>) {}
void draw_legend_widget(const WidgetKind::Legend&, const SpriteLayer&, const SpriteBank&, CanvasRect,
                        const ComposeTarget&, std::span<std::uint8_t>) {}

}  // namespace vantrel::sprites
#endif
