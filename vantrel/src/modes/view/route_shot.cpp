/*
 * Takes one picture of a route at a given position, with or without the HUD, and writes it to the
 * requested file. The HUD is built, composed for the picture size and ticked once before the shot,
 * because the horizon and the layer are both taken from its finished state.
 */
#include <fmt/format.h>


#include "vantrel/base/files.hpp"
#include "vantrel/modes/shot/shots.hpp"
#include "vantrel/modes/view/route_view.hpp"
#include "vantrel/modes/view/view_hud.hpp"

namespace vantrel::view {

std::expected<void, Error> run_route_shot(const entry::ViewOptions& options) {
    auto setup = set_up_view(options, say_to_stderr);
    if (!setup) return std::unexpected(std::move(setup.error()));
    if (!options.out) return std::unexpected(Error("shot needs --out <file.ppm>"));
    // The offset counts in tenths: 25 moves the start on by 2.5, and the clamp holds the result
    // within the route.
    const float position = clamp_view_position(setup->start + options.at / 10.0f, setup->end);
    const std::uint32_t width = options.size.width, height = options.size.height;

    std::optional<ViewHud> hud;
    if (options.hud) {
        auto built = build_view_hud(setup->dirs, options.settings, options.settings.switches.hud_upscale);
        if (!built) return std::unexpected(std::move(built.error()));
        hud = std::move(*built);
        auto composed = compose_view_hud(*hud, width, height);
        if (!composed) return std::unexpected(std::move(composed.error()));
        tick_view_hud(*hud, options.speed);
    }
    const float horizon = horizon_fraction(hud ? std::optional(hud_canvas(*hud)) : std::nullopt, width, height);
    const ViewTrackPos at = view_track_pos(position);

    shot::ShotFrame frame;
    frame.width = width;
    frame.height = height;
    frame.out = *options.out;
    std::optional<shot::ShotLayer> layer;
    // The layer only points into hud, which must stay in place until the shot is done.
    if (hud) layer = shot_layer(*hud);
    auto shot = shot::shoot_route({&setup->scene, at.index, at.fraction}, options, horizon, layer, frame);
    if (!shot) return std::unexpected(std::move(shot.error()));
    say_to_stderr(fmt::format("wrote {}\n", path_text(*options.out)));
    return {};
}

}  // namespace vantrel::view
