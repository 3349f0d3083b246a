#pragma once
// A sprite layer as text for the screen tests: one line per slot that is not the hidden slot
// (or that keeps), then one per widget and one per fan, in layer order. A test compares a
// screen's tick against the lines it expects; a failure shows what was drawn.

#include <string>
#include <vector>

#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::testkit {

// "slot 143: sprite 1500 rect 0 0 0 0 at 10,0 pal 24 layer 3" (" keep" when kept);
// "widget layer 3 box 1,2,3,4: legend size 8: glyph 'A' face fill 92,184,45 ink 255,255,255";
// "fan 0,0 80,0 80,480 0,480 argb 0xff000000".
std::vector<std::string> layer_dump(const sprites::SpriteLayer& layer);
std::string slot_line(std::size_t n, const sprites::Slot& slot);

}  // namespace vantrel::testkit
