/*
 * Runs palette fades one step at a time: each step scales a source set of 256 colours by a factor
 * taken from the fade's remaining and length counts, writes the result into one palette of the
 * sprite layer and counts the fade down. Once no count remains, a step returns false and touches
 * nothing.
 */
#include <algorithm>
#include <cmath>

#include "vantrel/play/ending.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::play {
namespace {

void write_palette(sprites::SpriteLayer& layer, std::uint8_t index, const std::array<std::uint32_t, 256>& colours,
                   double factor, bool unscaled) {
    // An index with no palette writes nothing, yet the calling step still counts the fade down.
    if (index >= layer.palettes.size()) return;
    sprites::Palette& p = layer.palettes[index];
    p.set = 1;
    for (std::size_t i = 0; i < 256; ++i) p.colours[i] = unscaled ? colours[i] : scale_colour(colours[i], factor);
}

}  // namespace

std::uint32_t scale_colour(std::uint32_t colour, double factor) {
    // Only the low 24 bits are rebuilt, so a scaled colour has a zero top byte.
    std::uint32_t out = 0;
    for (const unsigned shift : {16u, 8u, 0u}) {
        const double v = static_cast<double>((colour >> shift) & 0xFF) * factor;
        // A length of 0 or a step count past the length would scale out of range: such a
        // fade stays within black and full colour.
        const double kept = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 255.0);
        out |= static_cast<std::uint32_t>(kept) << shift;
    }
    return out;
}

bool fade_out_step(Fade& fade, sprites::SpriteLayer& layer) {
    if (fade.remaining <= 0) return false;
    // With a length of 4 the factors run 0.75, 0.5, 0.25 and 0, ending on black.
    const double factor = static_cast<double>(fade.remaining - 1) / static_cast<double>(fade.length);
    write_palette(layer, kFadeOutPalette, fade.colours, factor, false);
    --fade.remaining;
    return true;
}

bool palette_fade(Fade& fade, sprites::SpriteLayer& layer) {
    if (fade.remaining <= 0) return false;
    // With a length of 4 the factors run 0, 0.25 and 0.5; the last step ignores its 0.75 and
    // copies the source colours unchanged.
    const double factor =
        static_cast<double>(fade.length - fade.remaining) / static_cast<double>(fade.length);
    write_palette(layer, fade.palette, fade.colours, factor, fade.remaining == 1);
    --fade.remaining;
    return true;
}

}  // namespace vantrel::play
