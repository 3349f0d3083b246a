// Stepping and drawing the weather overlay.

#include <cmath>

#include "vantrel/base/numeric.hpp"
#include "vantrel/effects/effect_lists.hpp"
#include "vantrel/engine/drive.hpp"
#include "vantrel/formats/quads.hpp"
#include "vantrel/front/weather/weather.hpp"
#include "vantrel/world/assets.hpp"

namespace vantrel::weather {
namespace {

// The picture is divided into blocks as wide as the 496-pixel screen. Block 0 is the normal
// picture, and blocks on either side fill a wide one.
constexpr std::int32_t kBlockWidth = 496;
constexpr std::uint32_t kSnowModel = 2270;
// The effect depths of the layers: drops, then the three snow layers; the wiper in front.
constexpr std::uint16_t kDropDepth = 2;
constexpr std::array<std::uint16_t, 3> kSnowDepths{0x10, 0x100, 0x200};

using Point = std::array<std::int16_t, 2>;

// A point about a pivot at radius r and angle phi, y growing downwards.
std::array<double, 2> polar(double px, double py, double r, double phi) {
    return {px + r * std::cos(phi), py - r * std::sin(phi)};
}

// Wiper edges involve tangents and divisions by them, so a coordinate can lie far outside 16 bits,
// where a plain conversion from double would be undefined.
Point to_point(double x, double y) { return {saturate_cast<std::int16_t>(x), saturate_cast<std::int16_t>(y)}; }

// Returns the exact end values outside 0 to 1, so a drawn frame never runs past the last tick.
float between(float earlier, float later, float f) {
    if (f <= 0) return earlier;
    if (f >= 1) return later;
    return earlier + f * (later - earlier);
}

// fmod keeps the sign of its input, so -24 first gives -24 and then 232.
float modulo_256(float v) {
    float r = std::fmod(v, 256.0f);
    if (r < 0) r += 256.0f;
    return r;
}

}  // namespace

// Gathers the few values update reads, so that the overlay itself does not depend on the drive's
// layout.
WeatherDrive weather_drive(const engine::Drive& drive) {
    const auto& rules = drive.rules;
    WeatherDrive d;
    d.rain = rules.weather_level;
    d.rain_count = static_cast<std::uint16_t>(rules.weather_on);
    d.event = rules.resume_step;
    d.heavy = rules.rain_heavy ? 1 : 0;
    d.rules_phase = rules.phase;
    d.sub_phase = rules.sub_phase;
    d.stop_flag = rules.target_stops ? 1 : 0;
    d.tick = static_cast<std::int32_t>(drive.global_tick);
    d.phase = drive.phase();
    // The code comes from the slot one past the engine's index, and is 0 when the route has no
    // such slot.
    const auto ahead = drive.pos.engine_index + 1;
    d.track_code = ahead < drive.route.slots.size() ? drive.route.slots[ahead].flags & 0x1F : 0;
    return d;
}

// A word without its top bit gives opaque black. Otherwise three four-bit channels are scaled to
// 0..1 and raised to 2.2, which turns display values into linear ones: 0x8F80 gives red 1, green
// about 0.25 and blue 0.
std::array<float, 4> wiper_colour(std::uint16_t word) {
    if (!(word & 0x8000)) return {0, 0, 0, 1};
    const auto channel = [&](int shift) {
        return std::pow(static_cast<float>((word >> shift) & 0xF) / 15.0f, 2.2f);
    };
    return {channel(8), channel(4), channel(0), 1};
}

std::vector<WiperQuad> wiper_quads(const WeatherTable& t, std::uint8_t shape, float angle) {
    const double theta = angle;
    std::vector<WiperQuad> quads;
    const double w = t.half_width;
    if (shape == 0) {
        const auto e = polar(t.w0_px, t.w0_py, t.w0_length, theta);
        // Where a line from the pivot, leaning theta - c0 from the vertical, reaches height 400.
        // The strip's lower end thus slides sideways as the wiper turns.
        const double foot = t.w0_px - std::tan(theta - t.c0) * (t.w0_py - 400.0);
        quads.push_back({{to_point(e[0] - w, e[1] - t.w0_up), to_point(e[0] + w, e[1] - t.w0_up),
                          to_point(e[0] + w, e[1] + t.w0_down), to_point(e[0] - w, e[1] + t.w0_down)},
                         t.colour_a});
        quads.push_back({{to_point(e[0] - w, e[1]), to_point(e[0] + w, e[1]), to_point(foot + w, 399),
                          to_point(foot - w, 399)},
                         t.colour_b});
    } else if (shape == 1) {
        const double a1 = t.w1_a1, a2 = t.w1_a2;
        const auto p = [&](double r, double phi) {
            const auto q = polar(t.w1_px, t.w1_py, r, phi);
            return to_point(q[0], q[1]);
        };
        quads.push_back({{p(t.w1_l2, theta + a1 + t.c2), p(t.w1_l1, theta + t.c1), p(t.w1_l1, theta - t.c1),
                          p(t.w1_l2, theta + a1 - t.c2)},
                         t.colour_a});
        const auto e = polar(t.w1_px, t.w1_py, t.w1_l3, theta + a2 + t.c2);
        const double foot = t.w1_foot_x + (t.w1_foot_y - 399.0) / std::tan(theta + a2);
        quads.push_back({{to_point(e[0] - w, e[1]), to_point(e[0] + w, e[1]), to_point(foot + w, 399),
                          to_point(foot - w, 399)},
                         t.colour_b});
    } else {
        // Below this angle the wiper has no quad at all, and callers get an empty list.
        if (angle < t.w2_limit) return quads;
        const double a = t.w2_half_angle;
        const auto p1 = polar(t.w2_px, t.w2_py, t.w2_radius, theta + a);
        const auto p2 = polar(t.w2_px, t.w2_py, t.w2_radius, theta - a);
        const double tn = std::tan(theta);
        // Extends a line through q at angle theta to the screen's right side or to its bottom. For
        // q = (400, 300) and a tangent of 1, the right side is met at y = 300 - 96 = 204 and the
        // bottom at x = 400 - 99 = 301.
        const auto edge = [&](const std::array<double, 2>& q, bool right) {
            return right ? to_point(496, q[1] - (496 - q[0]) * tn) : to_point(q[0] - (399 - q[1]) / tn, 399);
        };
        const Point p3 = edge(p1, angle <= t.w2_t1);
        // The second edge also tests w2_t2, so between the two limits one edge can end at the
        // bottom while the other still ends on the right.
        const Point p4 = edge(p2, angle <= t.w2_t1 || angle <= t.w2_t2);
        quads.push_back({{to_point(p1[0], p1[1]), p3, p4, to_point(p2[0], p2[1])}, t.colour_a});
    }
    return quads;
}

// Lists the blocks that overlap the span by more than half a pixel. Block 0 is listed whenever it
// lies in the given range. A span of -100 to 596 with blocks -1 to 2 gives -1, 0 and 1, as block 2
// starts at 992.
std::vector<std::int32_t> weather_blocks_in_span(float left, float right, std::int32_t lowest, std::int32_t highest) {
    std::vector<std::int32_t> blocks;
    for (std::int32_t b = lowest; b <= highest; ++b) {
        const float x = static_cast<float>(kBlockWidth * b);
        if (b == 0 || (x < right - 0.5f && x + kBlockWidth > left + 0.5f)) blocks.push_back(b);
    }
    return blocks;
}

// Codes 27 to 30 hide drops and snow in any stage, code 10 in stage 16 alone.
bool WeatherOverlay::hidden_at(std::uint8_t t) const { return (t >= 27 && t <= 30) || (t == 10 && stage == 16); }

// Takes two draws from the block's own sequence, x first; swapping them would change where later
// drops land. Draws below 32768 put x at 0 to 431 within the block and y at 52 to 335, so a
// 63-pixel drop stays inside its block. Visibility is settled here and holds until the drop is
// placed again.
void WeatherOverlay::place(Drop& drop, std::uint8_t track_code) {
    const std::uint32_t r1 = seeds.draw(drop.block);
    const std::uint32_t r2 = seeds.draw(drop.block);
    drop.x = kBlockWidth * drop.block + static_cast<std::int32_t>((r1 * 432) >> 15);
    drop.y = 52 + static_cast<std::int32_t>((r2 * 284) >> 15);
    drop.visible = !hidden_at(track_code);
}

// Puts the overlay in its starting state: fresh drops, wiper parked at the low end, snow
// unscrolled. The previous values are set along with the current ones, so draw does not blend from
// an old position. Without a weather kind nothing changes.
void WeatherOverlay::rebuild(std::uint8_t track_code) {
    if (!kind) return;
    const WeatherKind k = weather_kind(*kind);
    drops.clear();
    if (k.drops) {
        static constexpr std::int32_t kWide[] = {0, -1, 1, -2, 2};
        const std::span<const std::int32_t> blocks(kWide, wide ? 5 : 1);
        // Ten drops per block start at staggered frames, so they run out and are placed again at
        // different ticks.
        static constexpr std::int32_t kFrames[] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1};
        for (const std::int32_t block : blocks)
            for (const std::int32_t frame : kFrames) {
                Drop d;
                d.frame = frame;
                d.block = block;
                place(d, track_code);
                drops.push_back(d);
            }
    }
    shown = Shown::Sweeping;
    wiper = k.wiper;
    angle = last_angle = table.sweep(wiper).low;
    direction = 0;
    snow = k.snow;
    snow_scroll = last_snow_scroll = 0;
}

// Only arms the shake. Called from update, it takes effect in the same tick, as the shake is
// evaluated right after.
void WeatherOverlay::start_shake(float value) {
    shake_running = true;
    shake_next = value;
}

// Advances the overlay by one tick. The order matters: the dry and finished checks may switch it
// off, the start step may then rebuild it, and wiper, drops and snow advance only if it is still
// shown. The shake and last_phase are handled even when it is off.
void WeatherOverlay::update(const WeatherDrive& d, bool stepped) {
    const auto go_off = [&] {
        shown = Shown::Off;
        drops.clear();
    };
    // 1. Dry, or the stage over.
    if (d.rain == 0 && d.rain_count == 0) {
        go_off();
        transition = false;
        rain = false;
    }
    if (d.phase == engine::DrivePhase::Arrived || d.phase == engine::DrivePhase::Cleared) go_off();

    // 2. Starting.
    if (stepped) {
        if (!transition) rain = d.rain > 0;
        if (d.rain > 0) {
            rebuild(d.track_code);
            // Levels from 200 up start with the wiper free to move; below that it stays parked.
            heavy = d.rain >= 200;
        }
    } else if (d.event < 2) {
        // Repeated on each such tick, so the overlay is held at its starting state, with the
        // transition count back at zero, until event reaches 2 or more.
        rebuild(d.track_code);
        heavy = false;
        transition = true;
        transition_kind = 0;
        transition_ticks = 0;
        rain = true;
    } else if (d.phase == engine::DrivePhase::Driving && shown != Shown::Off) {
        heavy = d.heavy != 0;
    }

    // 3. The scene's transition.
    if (d.event == 2) {
        // As long as event stays at 2 the count is reset, so the transition's 150 ticks run from
        // the tick after it changes.
        transition = true;
        transition_kind = 1;
        transition_ticks = 0;
        rain = false;
    } else if (transition) {
        ++transition_ticks;
        if (transition_ticks > 149) transition = false;
    }

    if (shown != Shown::Off) {
        // 4. Wiper.
        if (shown == Shown::Sweeping) {
            const Sweep& s = table.sweep(wiper);
            const float next = angle + static_cast<float>(direction) * s.step;
            // A parked wiper starts, and one that has passed the low end turns back up, only in
            // heavy rain; otherwise it stops there. A sweep under way is therefore finished first.
            // The angle still takes the step computed with the old direction, so it can pass an
            // end by up to one step.
            if (direction <= 0 && (direction == 0 || next < s.low)) direction = heavy ? 1 : 0;
            if (direction > 0 && next > s.high) direction = -1;
            last_angle = angle;
            angle = next;
        }
        // Comes after the wiper step, so the loss of heavy rain reaches the wiper on the next
        // tick.
        if (d.rain_count == 0) heavy = false;

        // 5. Drops.
        if (d.rain_count == 0) {
            // With the rain over, drops at their last frame go and are not placed again, so the
            // rest are gone within eight ticks. Erasing must come before the increment to keep
            // frames below 8.
            std::erase_if(drops, [](const Drop& drop) { return drop.frame + 1 >= 8; });
            for (Drop& drop : drops) ++drop.frame;
        } else {
            for (Drop& drop : drops) {
                if (drop.frame + 1 >= 8) {
                    // A recycled drop enters at frame 1, not 0. Draw shares a model between two
                    // frames, so its first picture lasts one tick instead of two.
                    drop.frame = 1;
                    place(drop, d.track_code);
                } else {
                    ++drop.frame;
                }
            }
        }

        // 6. State and snow.
        const Shown was = shown;
        // When the rain count reaches zero the overlay goes from Sweeping to Still, which hides
        // the wiper while the last drops finish, and then to Off. Snow without drops stays
        // Sweeping as long as the count lasts.
        if ((was == Shown::Still || d.rain_count == 0) && drops.empty()) shown = Shown::Off;
        else shown = was == Shown::Sweeping && d.rain_count != 0 ? Shown::Sweeping : Shown::Still;
        const bool snow_was = snow;
        if (d.rain_count == 0) snow = false;
        last_snow_scroll = snow_was ? snow_scroll : 0;
        snow_scroll += 8;
    }

    // 7. The shake when the rules leave their driving phase at a stop.
    if (last_phase == 1 && d.rules_phase == 2 && d.sub_phase == 2 && d.stop_flag == 1) start_shake(-0.018f);
    shake = 0;
    if (shake_running) {
        // The value is used before it changes. On even ticks it flips sign and loses a fifth:
        // -0.018, 0.0144, -0.01152 and so on, until after 24 flips it is below 0.0001 and the
        // shake ends.
        if (std::fabs(shake_next) >= 0.0001f) {
            shake = shake_next;
            if (d.tick % 2 == 0) shake_next *= -0.8f;
        } else {
            shake_running = false;
        }
    }
    last_phase = d.rules_phase;
}

// Adds the overlay's shapes to the effect lists without changing any state. The fraction blends
// wiper and snow between the last two ticks; drops are drawn where they were placed.
void WeatherOverlay::draw(const world::WorldAssets& scene, std::uint8_t track_code, float scale, float fraction,
                          effects::EffectLists& out) const {
    if (shown == Shown::Off) return;
    const float w = scale * 348.0f / 2.1505375f;
    const float left = wide ? 248.0f - w : 0.0f;
    const float right = wide ? 248.0f + w : 496.0f;
    const auto plane = [&](float x, float y) -> std::array<float, 2> {
        return {(x - 248.0f) / w, 1.0f - 2.0f * (y - 52.0f) / 348.0f};
    };

    // 1. Wiper.
    if (shown == Shown::Sweeping) {
        const float theta = between(last_angle, angle, fraction);
        for (const WiperQuad& q : wiper_quads(table, wiper, theta)) {
            world::Corners corners;
            for (std::size_t i = 0; i < 4; ++i) corners[i] = plane(q.corners[i][0], q.corners[i][1]);
            effects::push_effect_tris(out, corners, wiper_colour(q.colour), 0);
        }
    }

    // 2. Drops.
    for (const Drop& drop : drops) {
        if (!drop.visible) continue;
        const float x = static_cast<float>(drop.x), y = static_cast<float>(drop.y);
        // Drops in side blocks are skipped when outside the view; those in block 0 are always
        // passed on.
        if (drop.block != 0 && (x + 63 <= left + 0.5f || x >= right - 0.5f)) continue;
        // Frames 0 to 7 pass through four models, two frames each.
        const auto quad = world::model_quad(scene, table.drop_models[static_cast<std::size_t>(drop.frame / 2) % 4]);
        if (!quad) continue;
        const world::Corners corners{plane(x, y), plane(x + 63, y), plane(x + 63, y + 63), plane(x, y + 63)};
        world::Corners uvs;
        for (std::size_t i = 0; i < 4; ++i)
            uvs[i] = {static_cast<float>(quad->rect.corners[i].x) / 256.0f,
                      static_cast<float>(quad->rect.corners[i].y) / 256.0f};
        effects::push_effect_quad(out, quad->page, corners, uvs, kDropDepth);
    }

    // 3. Snow.
    if (!snow || hidden_at(track_code)) return;
    const auto quad = world::model_quad(scene, kSnowModel);
    if (!quad) return;
    const float u2 = quad->rect.corners[2].x, u3 = quad->rect.corners[3].x;
    const float v = between(static_cast<float>(last_snow_scroll), static_cast<float>(snow_scroll), fraction);
    // The layers scroll at different speeds, the first one backwards: v = 8 gives 232, 10 and 8.
    // Wrapping comes after the blend; blending wrapped values would make the snow jump back at
    // each wrap.
    const std::array<float, 3> offsets{modulo_256(-3.0f * v), modulo_256(v + 2.0f), modulo_256(v / 2.0f + 4.0f)};
    const auto blocks = weather_blocks_in_span(left, right, static_cast<std::int32_t>(std::floor(left / 496.0f)),
                                               static_cast<std::int32_t>(std::ceil(right / 496.0f)));
    const auto& p = table.snow;
    for (std::size_t layer = 0; layer < 3; ++layer) {
        const float o = offsets[layer];
        for (const std::int32_t b : blocks) {
            const float dx = static_cast<float>(kBlockWidth * b);
            const world::Corners corners{plane(p[0] + dx, p[1]), plane(p[2] + dx, p[3]), plane(p[4] + dx, p[5]),
                                         plane(p[6] + dx, p[7])};
            // Each block starts in the texture where its left neighbour ended, block 1 at 1392, so
            // the pattern carries on across the seam.
            const float top = 1392.0f * static_cast<float>(b);
            const world::Corners uvs{std::array<float, 2>{(1984 + o) / 256, (top + o) / 256},
                                     std::array<float, 2>{(1984 + o) / 256, (top + 1392 + o) / 256},
                                     std::array<float, 2>{(u2 + o) / 256, (top + 1392 + o) / 256},
                                     std::array<float, 2>{(u3 + o) / 256, (top + o) / 256}};
            effects::push_effect_quad(out, quad->page, corners, uvs, kSnowDepths[layer]);
        }
    }
}

}  // namespace vantrel::weather
