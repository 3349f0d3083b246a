// One tick of the attract opening: letterboxed shots of the train (scenes 0 and 2), title
// cards (1, 3 and 6), the run-up with its rising speed counter (4) and the camera sweep (5).
// A scene ends on the tick its count reaches its length; the next one starts at 0.

#include <algorithm>
#include <cmath>
#include <limits>

#include "vantrel/base/numeric.hpp"
#include "vantrel/hud/hud_draw.hpp"
#include "vantrel/hud/side_masks.hpp"
#include "vantrel/play/opening.hpp"
#include "vantrel/play/run.hpp"

namespace vantrel::play {

namespace {

constexpr std::uint32_t kOpeningBandColour = 0xFF000000;
constexpr std::uint8_t kOpeningCardPalette = 14;
// The white palette that load_opening_tables fills at the same index.
constexpr std::uint8_t kOpeningFlash = 20;

// The sweep's keyframes: the scene tick and the two camera shifts.
struct SweepKeyframe {
    std::int32_t tick;
    std::array<float, 2> shift;
};
// The camera jumps to each pair on its tick; nothing is interpolated between them.
constexpr std::array<SweepKeyframe, 3> kSweepKeyframes{{{0, {4.28f, -5.28f}}, {20, {4.28f, -6.13f}}, {40, {-1.11f, -4.89f}}}};

void show_opening_art(sprites::Slot& s, std::int16_t x, std::int16_t y, std::int16_t art, std::uint8_t pal) {
    s.x = x;
    s.y = y;
    s.tbl = art;
    s.rect = {};
    s.pal = pal;
    s.layer = 3;
    s.keep = true;
}

// Changes the art only, so the slot keeps the position, palette and layer it had; show_opening_art
// sets those too.
void set_opening_art(sprites::Slot& s, std::int16_t art) {
    s.tbl = art;
    s.rect = {};
    s.keep = true;
}

// The cards lie in groups of five: group 2, card 3 is entry 13.
std::int16_t opening_card(const OpeningState& s, std::size_t group, std::size_t n) {
    return static_cast<std::int16_t>(s.cards[5 * group + n]);
}

// A title card scene: card 0 for 20 ticks, then cards 1 to 4, each flashing white on its
// first tick.
void opening_title_cards(OpeningState& s, std::size_t group, sprites::SpriteLayer& layer) {
    const std::int32_t t = s.scene_tick;
    if (t == 0) {
        set_opening_art(layer.slots[38], 291);
        s.letterbox = false;
    }
    struct Step {
        std::int32_t from;
        std::size_t card;
    };
    // The last step whose start has been reached applies: tick 27 shows card 2. Starts must stay
    // in ascending order for the search to work.
    constexpr std::array<Step, 5> steps{{{0, 0}, {20, 1}, {26, 2}, {32, 3}, {40, 4}}};
    std::size_t k = 0;
    while (k + 1 < steps.size() && t >= steps[k + 1].from) ++k;
    // Card 0 is left out, so the flashes fall on ticks 20, 26, 32 and 40.
    const bool flash = k > 0 && t == steps[k].from;
    show_opening_art(layer.slots[16], 80, 124, opening_card(s, group, steps[k].card), flash ? kOpeningFlash : kOpeningCardPalette);
}

// Two bands 40 high, at the top and bottom of a 480-line picture, run m past both sides: with m
// 100 they go from -100 to 740.
void opening_letterbox_bands(sprites::SpriteLayer& layer, std::int32_t m) {
    for (const std::int32_t top : {0, 440}) {
        const std::array<std::array<std::int32_t, 2>, 4> band{{{-m, top}, {640 + m, top}, {640 + m, top + 40}, {-m, top + 40}}};
        layer.push_fan(band, kOpeningBandColour);
    }
}

}  // namespace

// The top run speed of 0.51 shows as 275.
std::int32_t opening_speed_counter(float run_speed) {
    return saturate_cast<std::int32_t>(static_cast<double>(run_speed) * 539.9568035);
}

// Half of the layer's wide value divided by its multiple, rounded up so no strip stays uncovered:
// 214 at a multiple of 2 gives 54.
std::int32_t opening_margin(const sprites::SpriteLayer& layer) {
    // Kept 640 below the limit: the bands and bars reach to 640 + m.
    const std::int32_t m = saturate_cast<std::int32_t>(
        std::ceil(static_cast<double>(layer.wide) / 2.0 / static_cast<double>(layer.multiple())));
    return std::min(m, std::numeric_limits<std::int32_t>::max() - 640);
}

std::expected<void, Error> opening_tick(Run& run) {
    ++run.play_tick;
    // The state is moved out for the tick and put back on the normal and skip paths. An error
    // return leaves run.opening empty.
    OpeningState s = std::move(*run.opening);
    run.opening.reset();
    RunResources& res = *run.resources;
    std::optional<sound::Sound>& sound = res.sound;
    sprites::SpriteLayer& layer = res.layer;
    engine::Drive& d = *run.drive;

    // 1. The skip button.
    if (run.buttons.confirm != 0) {
        s.skipped = true;
        if (sound) {
            sound->release(kOpeningMusic);
            sound->flush();
        }
        run.run_over = true;
        run.opening = std::move(s);
        return {};
    }

    // 2. This tick's fans and widgets; the margin of a wide canvas in design pixels.
    layer.fans.clear();
    layer.widgets.clear();
    const std::int32_t m = opening_margin(layer);

    // 3. The scene's step.
    const std::int32_t t = s.scene_tick;
    // Left empty, the train stands still in step 5.
    std::optional<float> advance;
    switch (s.scene) {
    case 0:
    case 2: {
        const bool second = s.scene == 2;
        if (second && t == 0) s.train_speed = 7.0f;
        // Scene 2 starts at 7.0 and first slows on tick 1, to 6.8046875; scene 0 already slows on
        // ticks 0 and 1, before its letterbox appears.
        if (t == (second ? 0 : 2)) {
            s.letterbox = true;
            show_opening_art(layer.slots[16], 96, 56, 408, 17);
        } else if (second) {
            s.train_speed -= 0.1953125f;
        } else {
            s.train_speed = static_cast<float>(static_cast<double>(s.train_speed) - 3.9999996e-2);
        }
        if (s.letterbox) opening_letterbox_bands(layer, m);
        break;
    }
    case 1:
    case 3: opening_title_cards(s, s.scene == 1 ? 0 : 1, layer); break;
    case 4: {
        std::int32_t counter = 100;
        if (t == 0) {
            d.spawn_traffic(StageSpawn{{17, 270, 0, 7, 0, 0, 0, 2}});
            s.run_speed = 0.1852f;
        } else {
            // Rises from 0.1852 by a fixed amount each tick and reaches the 0.51 cap on tick 84.
            // The counter shows 100 on tick 0 and 102 on tick 1.
            s.run_speed = static_cast<float>(std::min(static_cast<double>(s.run_speed) + 0.0038892, 0.51));
            counter = opening_speed_counter(s.run_speed);
        }
        if (counter >= 1) show_opening_art(layer.slots[117], 64, 112, 83, 4);
        else set_opening_art(layer.slots[117], -1);
        if (run.hud) hud::draw_counter(run.hud->sprites, counter, layer);
        hud::push_side_bars(layer, m);
        advance = s.run_speed;
        break;
    }
    case 5:
        if (t == 0) {
            set_opening_art(layer.slots[38], 291);
            // Removes the counter art that the run-up left in this slot.
            layer.slots[117] = sprites::Slot{};
            s.letterbox = true;
        }
        for (const SweepKeyframe& k : kSweepKeyframes)
            if (t == k.tick) s.camera_shift = k.shift;
        // The shift creeps on from the last keyframe, 49 times by 0.15, taking the first value
        // from -1.11 to about -8.46. Meanwhile the art slides from x -556 to 404.
        if (t >= 41 && t <= 89) {
            s.camera_shift[0] -= 0.15f;
            s.camera_shift[1] -= 0.15f;
            show_opening_art(layer.slots[16], static_cast<std::int16_t>(20 * t - 1376), 140, 1091, kOpeningCardPalette);
        }
        if (t < 90) hud::push_side_bars(layer, m);
        break;
    case 6:
        s.letterbox = false;
        if (t >= 0 && t <= 31) {
            // Cards 0, 1 and 2 last one tick each, card 3 runs from tick 3 to 23 and card 4 to
            // tick 31.
            const std::size_t n = t <= 2 ? static_cast<std::size_t>(t) : t <= 23 ? 3 : 4;
            show_opening_art(layer.slots[16], 80, 124, opening_card(s, 2, n), kOpeningCardPalette);
        }
        break;
    default: break;
    }

    // 4. The end of the scene.
    if (s.scene < kOpeningSceneTicks.size() && t >= kOpeningSceneTicks[s.scene]) {
        switch (s.scene) {
        case 1:
            s.letterbox = true;
            s.train_speed = 7.0f;
            break;
        case 3:
            // Moves the drive to the run-up's station before scene 4 begins; the 150 set below is
            // applied in step 5 of this same tick.
            if (auto jumped = d.jump_to_station(kOpeningStation); !jumped)
                return std::unexpected(jumped.error().to_error());
            advance = 150.0f;
            break;
        case 4:
            d.traffic.clear();
            // Drops the speed set earlier in this tick, so step 5 does not move the train once the
            // run-up is over.
            advance.reset();
            break;
        case 5: s.letterbox = false; break;
        case 6: run.run_over = true; break;
        default: break;
        }
        // The last scene has no successor: it keeps its number and only its count goes back to 0.
        if (s.scene + 1 < kOpeningSceneTicks.size()) ++s.scene;
        s.scene_tick = 0;
    } else {
        s.scene_tick += 1;
    }

    // 5. The train moves in the run-up only; otherwise the drive's clocks run on.
    if (advance) {
        d.advance_scripted(*advance);
        if (run.scene) run.scene->traffic = d.traffic_poses(1.0f);
    } else {
        d.global_tick += 1;
        d.raw_tick += 1;
        // The requests below are built from this list, so old entries would sound again on every
        // tick.
        d.traffic.sounds.clear();
    }

    // 6. The run-up's station may lie on another route.
    if (d.com_index != run.scene_index) {
        if (auto swapped = run.swap_scene(); !swapped) return swapped;
        // The swapped scene may lack these two routes; ones already present cost nothing.
        for (const std::uint64_t v : {std::uint64_t{1}, std::uint64_t{8}})
            if (auto pages = ensure_route_pages(run, v); !pages) return pages;
    }

    // 7-9.
    const bool run_up = s.scene == 4;
    run.world_view = run_up ? world_view::cab : world_view::still;
    run.interpolate_between_ticks = run_up;
    if (sound) {
        std::vector<audio::SoundRequest> requests;
        // The high 16 bits are the sound's number and the low 16 tell a release from a start:
        // 0x0025 in the high half asks for sound 0x25.
        for (const std::uint32_t req : d.traffic.sounds)
            requests.push_back({static_cast<std::uint8_t>((req & 0xFFFF) == engine::kSoundRelease ? 1 : 0),
                                static_cast<std::uint16_t>(req >> 16)});
        sound->apply_requests(requests);
        sound->flush();
        sound->end_tick();
    }
    run.record_inputs();
    if (run.compositor) run.compositor->compose(layer, res.bank, 0);
    run.opening = std::move(s);
    return {};
}

}  // namespace vantrel::play
