// The bank's text measures, through the rasteriser.
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::sprites {

// Without a body font the result is nullopt, which a caller can tell from the 0 of an empty text.
std::optional<float> SpriteBank::text_width(std::string_view text, float height) const {
    if (!body_font_) return std::nullopt;
    return body_font_->text_width(text, height);
}

std::optional<TextExtent> SpriteBank::text_extent(std::string_view text, float height, bool display) const {
    // A display font that is not loaded falls back to the body font, and both measures below use
    // the same choice.
    const text::TextRenderer* renderer = display && display_font_ ? display_font_.get() : body_font_.get();
    if (!renderer) return std::nullopt;
    const auto bounds = renderer->vertical_bounds(text, height);
    return TextExtent{renderer->text_width(text, height), bounds.top, bounds.bottom};
}

}  // namespace vantrel::sprites
