#pragma once
// Synthetic sprite screens for the compositors: each a sprite layer with the bank it draws
// from, covering one family of what a screen can hold (overlapping slots on all four layers,
// framed slots with shake and every anchor, repeated and paper side fills, translated parts,
// upscaled art, one widget of each kind, fans), every one at canvas multiples 1 to 4 with no
// side margin and with odd margin widths.
//
// Text and legend widgets need renderers, which the caller makes from its fonts (the testkit
// builds on every target, the rasteriser does not): a screen set made without them composes
// those widgets as nothing.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/sprites/slot_draw.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::testkit {

// An empty layer at multiple `scale` with side margin `wide` whose palettes 1 to 3 are set,
// colour i of palette p being (i, 255 - i, i * p): the compositor tests' starting point.
sprites::SpriteLayer palette_layer(std::size_t scale, std::size_t wide);
// The whole canvas of `layer` as the target, at its multiple, with no scroll.
sprites::ComposeTarget whole_canvas(const sprites::SpriteLayer& layer);

struct ScreenFonts {
    sprites::Renderer body;
    sprites::Renderer display;
    sprites::Renderer fallback;
};

struct SynthScreen {
    std::string name;  // family, multiple and margin, such as "widgets-s3-w101"
    sprites::SpriteLayer layer;
    std::shared_ptr<const sprites::SpriteBank> bank;
};

// The families (or the one named) at every multiple 1 … 4 and every margin in `wides` (0 and
// odd widths when not given). A family's upscaled art is already built: its bank has asked for
// it twice.
std::vector<SynthScreen> synth_screens(const ScreenFonts& fonts, std::vector<std::size_t> wides = {0, 37, 101},
                                       std::string_view family = {});

// A busy screen for timing: every family's content on one layer set, at the given multiple
// and margin.
SynthScreen busy_screen(const ScreenFonts& fonts, std::size_t scale, std::size_t wide);

// The family names, in the order synth_screens gives them.
const std::vector<std::string>& screen_families();

// A bank of the screens' art (see synth_screens.cpp) for a multiple: tiles, art entries, the
// repeat and paper side fills, translated parts rendered for that multiple, and the fonts.
std::shared_ptr<sprites::SpriteBank> screen_bank(const ScreenFonts& fonts, std::size_t scale, bool hires);

// Art entry numbers of screen_bank.
namespace screen_art {
inline constexpr std::int16_t small = 0;    // 2 × 2 tiles with transparent holes
inline constexpr std::int16_t strip = 1;    // 3 × 1
inline constexpr std::int16_t repeat = 2;   // 40 × 2, its right columns periodic (start 34, period 2)
inline constexpr std::int16_t paper = 3;    // 40 × 2 paper background
inline constexpr std::int16_t lettered = 4; // 2 × 1 under translated parts
inline constexpr std::int16_t wide = 5;     // 44 × 1, wider than the design for framed slots
}  // namespace screen_art

}  // namespace vantrel::testkit
