// The set-up of the attract opening and of an attract demo drive, and the TR sets the opening's
// models come from.

#include "vantrel/play/opening.hpp"

#include <algorithm>
#include <cstdlib>

#include "vantrel/engine/demo.hpp"
#include "vantrel/play/run.hpp"
#include "vantrel/play/run_graphics.hpp"
#include "vantrel/world/assets.hpp"

namespace vantrel::play {

namespace {

// The palette the title cards flash in: white throughout.
constexpr std::size_t kOpeningFlashPalette = 20;

// Sets the place, palette and layer but leaves the slot's art, tbl and rect, as it was.
void place_opening_slot(sprites::Slot& s, std::int16_t x, std::int16_t y, std::uint8_t pal) {
    s.x = x;
    s.y = y;
    s.pal = pal;
    s.layer = 3;
    s.keep = true;
}

// The bytes go into the caller's vector, which both callers declare before the image, so they
// outlive the image parsed from them.
std::expected<PeImage, Error> opening_game_image(const GameDirs& dirs, std::vector<std::uint8_t>& bytes) {
    auto read = read_game_exe(dirs);
    if (!read) return std::unexpected(std::move(read.error()));
    bytes = std::move(*read);
    auto image = PeImage::parse(bytes);
    if (!image) return std::unexpected(Error(image.error()));
    return std::move(*image);
}

}  // namespace

// Needs run.scene. A route already in the scene's trains returns at once, so this can be called
// again after each scene swap. The models are prepared before the pages go to the graphics, a step
// skipped when there are none.
std::expected<void, Error> ensure_route_pages(Run& run, std::uint64_t v) {
    scene::Scene& s = *run.scene;
    if (std::find(s.trains.begin(), s.trains.end(), v) != s.trains.end()) return {};
    if (auto loaded = scene::load_route_roms(run.resources->dirs, s, v); !loaded) return loaded;
    world::prepare_models_parallel(s.models);
    if (run.resources->graphics) return install_scene_pages(*run.resources->graphics, s);
    return {};
}

// Reads the tables and route pages first, so a failure there returns before the sprite layer, the
// music or run.opening is touched.
std::expected<void, Error> load_opening_tables(Run& run) {
    RunResources& res = *run.resources;
    std::vector<std::uint8_t> bytes;
    auto image = opening_game_image(res.dirs, bytes);
    if (!image) return std::unexpected(std::move(image.error()));
    auto tables = read_opening_tables(*image);
    if (!tables) return std::unexpected(Error(tables.error()));

    for (const std::uint64_t v : {std::uint64_t{1}, std::uint64_t{8}})
        if (auto pages = ensure_route_pages(run, v); !pages) return pages;

    sprites::SpriteLayer& layer = res.layer;
    // Starts from blank slots, so nothing of an earlier screen stays behind the opening.
    layer.slots.fill(sprites::Slot{});
    layer.widgets.clear();
    if (layer.palettes.size() <= kOpeningFlashPalette) std::abort();  // the layer always has 256
    // opening_tick selects this palette by its own constant, also 20; the two have to change
    // together.
    sprites::Palette& flash = layer.palettes[kOpeningFlashPalette];
    flash.set = 1;
    flash.colours.fill(0x00FFFFFF);
    place_opening_slot(layer.slots[38], 368, 340, 4);

    if (res.sound) {
        // opening_tick releases this same sound when the opening is skipped.
        res.sound->play_direct(kOpeningMusic);
        res.sound->flush();
    }
    run.scene_job_for_station(kOpeningStation, {});
    run.world_view = world_view::still;

    OpeningState state;
    state.cars = std::move(tables->cars);
    state.car_span = tables->car_span;
    state.cards = tables->cards;
    run.opening = std::move(state);
    return {};
}

std::expected<void, Error> start_demo_run(Run& run, std::uint8_t demo_number) {
    RunResources& res = *run.resources;
    std::vector<std::uint8_t> bytes;
    auto image = opening_game_image(res.dirs, bytes);
    if (!image) return std::unexpected(std::move(image.error()));
    auto demo = engine::DemoDrive::load(*image);
    if (!demo) return std::unexpected(Error(demo.error()));
    engine::Drive& drive = *run.drive;
    // Any number but 0 selects the second demo here.
    drive.start_demo(demo_number != 0, *demo);

    if (res.sound) {
        if (res.sound->stage()) res.sound->start_running_sounds();
        res.sound->flush();
    }

    // The HUD of a demo: clocks from the start only in demo 0 (demo 1 turns them on later),
    // the current station and the next stop for the captions.
    const hud::DriveView view = drive_snapshot(drive);
    hud::Hud& hud = *run.hud;
    hud.demo = true;
    hud.countdown_active = true;
    hud.countdown_done = true;
    hud.clocks_on = demo_number == 0;
    hud.passed_timer = 0;
    const std::vector<std::uint16_t>& stations = hud.station_rows;
    if (!stations.empty()) hud.captions.caption_station = stations[0];
    // The first stop after the current station: flags 1, 0, 1 give 2. With no later flag set it
    // stays 1, and an index past the station list leaves the banner alone.
    std::size_t next = 1;
    for (std::size_t k = 1; k < view.stop_flags.size(); ++k)
        if (view.stop_flags[k]) {
            next = k;
            break;
        }
    if (next < stations.size()) hud.captions.banner_station = stations[next];

    sprites::SpriteLayer& layer = res.layer;
    place_opening_slot(layer.slots[6], 224, 172, 4);
    place_opening_slot(layer.slots[8], 240, 196, 4);
    auto first = read_demo_overlay(*image, opening_va::first_overlay);
    if (!first) return std::unexpected(Error(first.error()));
    // Demo 1 does not get this slot at the start; its positions are kept in the state below.
    if (demo_number == 0) place_opening_slot(layer.slots[7], (*first)[0], (*first)[1], 11);
    auto second = read_demo_overlay(*image, opening_va::second_overlay);
    if (!second) return std::unexpected(Error(second.error()));

    AttractDemoState state;
    // The second overlay's position is stored first, the reverse of the order they were read in.
    state.positions = {*second, *first};
    state.demo_number = demo_number;
    run.demo = state;
    return {};
}

}  // namespace vantrel::play
