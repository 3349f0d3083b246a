/*
 * Runs the attract loop as a state machine over a script of entries, one call of Attract::step per
 * tick. State next runs the entry at a.index through run_entry, which either moves on at once or
 * enters a state that later calls carry forward. The timed states return to next by themselves;
 * title, demo and cleared do nothing in step until the caller changes the state. A confirm press
 * mostly leads to the title entry, with a.skipped telling it to start the fades directly.
 */
#include <algorithm>

#include "vantrel/front/attract.hpp"

namespace vantrel::front {
namespace {

using namespace attract_state;

constexpr std::size_t kPlateSlot = 13, kPictureSlot = 15, kPhotoSlot = 16, kPieceSlots[2] = {17, 18};
constexpr std::size_t kPosterMarkSlot = 7;
constexpr std::int16_t kTitlePicture = 1040, kPlateSprite = 352, kPosterMark = 290;
constexpr std::int16_t kPieceSprites[2] = {1075, 1078};
constexpr std::int32_t kPhotoTicks = 100, kPosterTicks = 200;

void put(sprites::SpriteLayer& layer, std::size_t slot, std::int32_t sprite, std::int32_t x, std::int32_t y,
         std::uint8_t palette) {
    // Fields not set here, such as keep, stay as they were, so end_cycle may pass over a slot that
    // was marked earlier.
    sprites::Slot& s = layer.slots[slot];
    s.tbl = static_cast<std::int16_t>(sprite);
    s.x = static_cast<std::int16_t>(x);
    s.y = static_cast<std::int16_t>(y);
    s.rect = {};
    s.pal = palette;
    s.layer = 3;
}

void move(sprites::SpriteLayer& layer, std::size_t slot, std::int32_t x, std::int32_t y) {
    layer.slots[slot].x = static_cast<std::int16_t>(x);
    layer.slots[slot].y = static_cast<std::int16_t>(y);
}

void hide(sprites::SpriteLayer& layer, std::size_t slot) { layer.slots[slot] = kHiddenSlot; }

// Every slot not kept hidden, the widget list emptied, one more cycle.
void end_cycle(Attract& a, sprites::SpriteLayer& layer) {
    for (sprites::Slot& s : layer.slots)
        if (!s.keep) s = kHiddenSlot;
    layer.widgets.clear();
    ++a.cycle;
}

// Back to the title handler at entry 2, the skip remembered so that the title fades follow.
void skip_to_title(Attract& a, sprites::SpriteLayer& layer) {
    end_cycle(a, layer);
    a.skipped = true;
    a.state = wait;
    // Entry 2 also marks this wait as a skip: step ignores confirm while index is 2.
    a.timer = 2;
    a.index = 2;
}

// The entry runs one tick after the count ends. With ticks = 1 the next call sets state next, and
// the call after it runs the entry.
void wait_then_continue(Attract& a, std::uint64_t index, std::int32_t ticks) {
    a.state = wait;
    a.timer = ticks;
    a.index = index;
}

struct LogoGeometry {
    std::int32_t d, e, f, g, l, t;
};

LogoGeometry logo_geometry(const AttractArt& art) {
    // The table words are signed 16-bit numbers, so they are narrowed before they are widened; a
    // word of 0xFFFF reads as -1.
    auto v = [&](std::size_t i) { return std::int32_t{static_cast<std::int16_t>(art.logo[i])}; };
    LogoGeometry m{v(0), v(2), v(3), v(4), (v(4) - v(1)) / 2, 0};
    // The distance from g to l - 2d, so that after the slide the two pieces stand left of the
    // plate and the plate is at l. With d = 128, g = 640 and l = 256 it is 640.
    m.t = 2 * m.d + m.g - m.l;
    return m;
}

void place_pieces(sprites::SpriteLayer& layer, std::int32_t x0, std::int32_t x1, std::int32_t y) {
    move(layer, kPieceSlots[0], x0, y);
    move(layer, kPieceSlots[1], x1, y);
}

// One tick of the logo (state 4); true when it has ended.
bool logo_step(Attract& a, const AttractArt& art, bool confirm, sprites::SpriteLayer& layer, SoundCodes& sounds) {
    const LogoGeometry m = logo_geometry(art);
    // A reference to the shared timer: restart sets it to 0 and the increment at the end follows,
    // so a phase entered by restart is first seen with t = 1.
    std::int32_t& t = a.timer;
    auto restart = [&](std::uint8_t phase) {
        a.logo_phase = phase;
        t = 0;
    };
    if (confirm) {
        // A press during phases 0 to 2 jumps to the finished logo, and phase 3 ignores it. From
        // phase 4 on it ends the logo, except in phase 7 once t has reached 5, where the logo is
        // about to end anyway.
        if (a.logo_phase <= 2) {
            restart(3);
        } else if (a.logo_phase >= 4 && (a.logo_phase < 7 || t < 5)) {
            a.skipped = true;
            return true;
        }
    }
    const std::int32_t five = 5 * t;
    switch (a.logo_phase) {
    case 0:
    case 6: {
        // The logo moves 5 pixels a tick; the minimum makes the last step land exactly when the
        // distance is no multiple of 5.
        const std::int32_t o = std::min(five, m.t);
        // Phase 0 slides in from g to l - 2d, and phase 6 takes the same way back.
        const std::int32_t h = a.logo_phase == 0 ? m.g - o : m.l - 2 * m.d + o;
        place_pieces(layer, h, h + m.d, m.e);
        move(layer, kPlateSlot, h + 2 * m.d, m.f);
        if (five >= m.t) restart(a.logo_phase == 0 ? 1 : 7);
        break;
    }
    case 1:
    case 5:
        if (t > 19) {
            if (a.logo_phase == 1) sounds.push_back(attract_sound::logo_chime);
            restart(a.logo_phase == 1 ? 2 : 6);
        }
        break;
    case 2: {
        const std::int32_t o = std::min(five, m.l);
        // Only the pieces move: they leave to the left until they stand at -2d and -d, while the
        // plate stays. Phase 4 brings them back the same way.
        place_pieces(layer, m.l - o - 2 * m.d, m.l - o - m.d, m.e);
        if (five >= m.l) restart(3);
        break;
    }
    case 3:
        // Puts the pieces out of view at x 2048 and the plate at its final place, which a press in
        // phase 0 or 1 may have cut short.
        place_pieces(layer, 2048, 2048, 318);
        move(layer, kPlateSlot, m.l, m.f);
        if (t >= 60) restart(4);
        break;
    case 4: {
        const std::int32_t o = std::min(five, m.l);
        place_pieces(layer, o - 2 * m.d, o - m.d, m.e);
        if (five >= m.l) {
            sounds.push_back(attract_sound::logo_chime);
            restart(5);
        }
        break;
    }
    default:
        if (t > 5) return true;
        break;
    }
    ++t;
    return false;
}

AttractOutcome run_entry(Attract& a, const AttractArt& art, bool all_cleared, std::uint8_t difficulty,
                         sprites::SpriteLayer& layer, SoundCodes& sounds) {
    // Past the last entry the cycle counter goes up and the script starts over, after a short
    // wait.
    if (a.index >= art.script.size()) {
        end_cycle(a, layer);
        wait_then_continue(a, 0, 2);
        return {};
    }
    // Remembered for the states that later continue at current + 1, since index itself is not
    // advanced for them.
    a.current = a.index;
    switch (art.script[a.index]) {
    case attract_handler::logo:
        // Bits 0 and 1 of the difficulty each choose one piece: 2 gives 1075 and 1078, 3 gives
        // 1078 twice.
        put(layer, kPieceSlots[0], kPieceSprites[difficulty & 1], 640, 318, 4);
        put(layer, kPieceSlots[1], kPieceSprites[(difficulty >> 1) & 1], 768, 318, 4);
        put(layer, kPlateSlot, kPlateSprite, 896, 102, 11);
        a.state = logo;
        a.logo_phase = 0;
        a.timer = 0;
        if (logo_step(a, art, false, layer, sounds)) {
            for (std::size_t s : {kPlateSlot, kPieceSlots[0], kPieceSlots[1]}) hide(layer, s);
            wait_then_continue(a, a.current + 1, 1);
        }
        return {};
    case attract_handler::title:
        // The first visit hands over to the caller and sets skipped, so the next visit takes the
        // other branch, clears it and starts the fades.
        if (!a.skipped) {
            a.skipped = true;
            a.state = title;
            return {4};
        }
        a.skipped = false;
        put(layer, kPictureSlot, kTitlePicture, 0, 0, 23);
        // A copy, because stepping counts the fades down and erases them, and the art is needed
        // again in the next cycle.
        a.fades.assign(art.fades.begin(), art.fades.end());
        // The fades' first step comes at once, on top of the one that began this tick.
        step_palette_fades(a.fades, layer);
        a.state = title_fades;
        a.timer = 1;
        return {};
    case attract_handler::poster: {
        const std::uint32_t n = a.cycle % 2;
        put(layer, kPictureSlot, art.posters[n].sprite, 0, 0, static_cast<std::uint8_t>(art.posters[n].palette));
        put(layer, kPosterMarkSlot, kPosterMark, n == 0 ? 406 : 52, n == 0 ? 240 : 120, 4);
        a.state = poster;
        a.timer = 1;
        return {};
    }
    case attract_handler::photo: {
        const AttractPhoto& p = art.photos[a.photo_counter % kAttractPhotos];
        // Centred on a 640x480 picture: a photo 200 wide starts at x 220.
        put(layer, kPhotoSlot, p.sprite, 320 - p.width / 2, 240 - p.height / 2, 7);
        ++a.photo_counter;
        a.state = photo;
        a.timer = 1;
        return {};
    }
    case attract_handler::cleared:
        if (all_cleared) {
            a.state = cleared;
            return {1};
        }
        // The state stays next, so the following entry runs on the next tick.
        ++a.index;
        return {};
    case attract_handler::choose_demo:
        a.demo_stage = front::demo_stage(a.cycle);
        ++a.index;
        return {};
    case attract_handler::demo:
        a.state = demo;
        // Advanced before the demo begins, so that the script goes on behind this entry once the
        // state is next again.
        ++a.index;
        return {5, a.demo_stage, false};
    case attract_handler::demo_five:
        a.state = demo;
        ++a.index;
        return {5, 5, true};
    default:
        ++a.index;
        return {};
    }
}

}  // namespace

// Repeats after eight cycles: n = 9 takes position 1, stage 3.
std::uint32_t demo_stage(std::uint32_t n) {
    // The stages below 13 whose bit is set in 0x3F9DA.
    constexpr std::array<std::uint32_t, 8> stages{1, 3, 4, 6, 7, 8, 11, 12};
    return stages[n % stages.size()];
}

// Brightens palettes from black to their targets, one step a call, and drops finished fades. With
// 4 frames a channel of 200 goes 0, 50, 100 and then straight to 200.
void step_palette_fades(std::vector<PaletteFade>& fades, sprites::SpriteLayer& layer) {
    for (PaletteFade& fade : fades) {
        if (fade.left <= 0) continue;
        sprites::Palette& p = layer.palettes[fade.slot];
        const std::uint32_t n = static_cast<std::uint32_t>(std::max(fade.frames, 1));
        const std::uint32_t done = static_cast<std::uint32_t>(std::max(fade.frames - fade.left, 0));
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t c = fade.target[i];
            // The last step copies the target, since the scaled value would stop at (n - 1) / n of
            // it.
            if (fade.left == 1) {
                p.colours[i] = c;
                continue;
            }
            std::uint32_t out = 0;
            for (unsigned shift : {0u, 8u, 16u}) out |= (((c >> shift) & 0xFF) * done / n) << shift;
            p.colours[i] = out;
        }
        p.set = 1;
        --fade.left;
    }
    std::erase_if(fades, [](const PaletteFade& f) { return f.left <= 0; });
}

AttractOutcome Attract::step(Attract& a, const AttractArt& art, const MenuInput& input, bool all_cleared,
                             std::uint8_t difficulty, sprites::SpriteLayer& layer, SoundCodes& sounds) {
    // Fades advance before the state is looked at, whatever it is, so one started by run_entry
    // later in this call needs its own first step there.
    step_palette_fades(a.fades, layer);
    const bool confirm = input.confirm != 0;
    switch (a.state) {
    case next:
        return run_entry(a, art, all_cleared, difficulty, layer, sounds);
    case title_fades:
        if (confirm) {
            sounds.push_back(attract_sound::title_release);
            end_cycle(a, layer);
            // Unfinished fades would otherwise go on writing palettes after the title is left.
            a.fades.clear();
            a.state = leaving;
            a.timer = 3;
            return {};
        }
        // The timer starts at 1, so the call sounds on the 100th tick of this state and the title
        // ends on the 300th.
        if (a.timer == 100) sounds.push_back(attract_sound::title_call);
        if (a.timer > 299) {
            sounds.push_back(attract_sound::title_release);
            hide_all_slots(layer);
            wait_then_continue(a, 3, 1);
            return {};
        }
        ++a.timer;
        return {};
    case wait:
        // A button still held after a skip would otherwise restart the wait and add a cycle on
        // every tick.
        if (confirm && a.index != 2) {
            skip_to_title(a, layer);
            return {};
        }
        if (a.timer <= 1) a.state = next;
        else --a.timer;
        return {};
    case leaving: {
        // Counts 3, 2, 1: the first tick plays the sound and returns 3, the second returns
        // nothing, the third returns 2. At 0 it stays idle.
        const std::int32_t t = a.timer;
        if (t > 0) --a.timer;
        if (t == 3) {
            sounds.push_back(attract_sound::leaving);
            return {3};
        }
        if (t == 1) return {2};
        return {};
    }
    case logo:
        if (logo_step(a, art, confirm, layer, sounds)) {
            for (std::size_t s : {kPlateSlot, kPieceSlots[0], kPieceSlots[1]}) hide(layer, s);
            wait_then_continue(a, a.current + 1, 1);
        }
        return {};
    case photo:
    case poster:
        if (confirm) {
            skip_to_title(a, layer);
            return {};
        }
        // The timer was set to 1 on entry, so a photo is taken down on the 100th call after it and
        // a poster on the 200th.
        if (a.timer >= (a.state == photo ? kPhotoTicks : kPosterTicks)) {
            if (a.state == photo) {
                hide(layer, kPhotoSlot);
            } else {
                hide(layer, kPictureSlot);
                hide(layer, kPosterMarkSlot);
            }
            a.state = next;
            a.index = a.current + 1;
            return {};
        }
        ++a.timer;
        return {};
    default:
        return {};
    }
}

// Looks ahead in the script without changing the state and gives a stage with a code: 0 for a
// demo, 1 or 2 for the title depending on skipped. The search ends with the script and does not
// wrap round to entry 0.
std::pair<std::uint32_t, std::uint8_t> Attract::upcoming_demo(const Attract& a, const AttractArt& art) {
    constexpr std::pair<std::uint32_t, std::uint8_t> none{0, 2};
    // The range test relies on the numeric order of the state constants from demo to cleared.
    if (a.state == leaving || (a.state >= demo && a.state <= cleared)) return none;
    std::uint32_t stage = a.demo_stage;
    for (std::uint64_t i = a.index; i < art.script.size(); ++i) {
        switch (art.script[i]) {
        case attract_handler::title:
            return {1, static_cast<std::uint8_t>(a.skipped ? 2 : 1)};
        case attract_handler::choose_demo:
            // Follows what run_entry would do at this entry, so that a demo found behind it
            // reports the new stage and not the last one.
            stage = front::demo_stage(a.cycle);
            break;
        case attract_handler::demo:
            return {stage, 0};
        case attract_handler::demo_five:
            return {5, 0};
        default:
            break;
        }
    }
    return none;
}

void Attract::resume_after_cleared(Attract& a, bool restart, sprites::SpriteLayer& layer) {
    // A call in another state changes nothing, so a late or repeated one cannot disturb the
    // script.
    if (a.state != cleared) return;
    if (restart) {
        skip_to_title(a, layer);
        return;
    }
    a.state = next;
    // run_entry left index on the cleared entry, which would run again without this step.
    a.index = a.current + 1;
}

}  // namespace vantrel::front
