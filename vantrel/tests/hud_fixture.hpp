#pragma once
// The stage HUD of the synthetic game, built once for the HUD suites: its image, the tables the
// builder wrote, and a HUD with its layer ready for ticks.

#include <memory>
#include <stdexcept>

#include "vantrel/formats/pe_image.hpp"
#include "vantrel/hud/hud.hpp"
#include "vantrel/testkit/shared_fixture.hpp"
#include "vantrel/testkit/synth_hud_play.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::hud::test {

struct HudImage {
    testkit::SynthExe exe = testkit::synthetic_game().exe;
    testkit::BuiltExe built = exe.build();
    PeImage pe = load(built);
    Hud hud = make_hud(pe);

    static PeImage load(const testkit::BuiltExe& b) {
        auto pe = PeImage::parse(b.bytes());
        if (!pe) throw std::runtime_error("the synthetic executable does not parse");
        return *pe;
    }
    static Hud make_hud(const PeImage& pe) {
        auto h = Hud::make(pe, 0, 0);
        if (!h) throw std::runtime_error("Hud::make: " + to_string(h.error()));
        return *h;
    }
};

inline testkit::SharedFixture<HudImage>& hud_image() {
    static testkit::SharedFixture<HudImage> f;
    return f;
}

// A layer with the HUD's palettes as the run installs them (palette 4 set).
inline sprites::SpriteLayer hud_layer() {
    sprites::SpriteLayer layer;
    for (std::size_t p : {1u, 4u, 5u, 6u}) layer.palettes[p].set = 1;
    return layer;
}

}  // namespace vantrel::hud::test
