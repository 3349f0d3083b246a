/*
 * Works out what scenery one frame shows: billboards, overlay, sky, panel and the object ahead on
 * the track. It also builds and blends colour tables, which share no state with the scenery code.
 * sample_scenery first resolves the scene object into a Choice, then branches on the variant; some
 * branches take the whole result from keyframe flags instead of the Choice's own frame switch.
 * object_ahead measures a run of marked track points in the route's first segment, and its result
 * can suppress the rest of the sample.
 */
#include "vantrel/formats/scenery.hpp"

#include <algorithm>
#include <cstdlib>

#include "vantrel/base/numeric.hpp"

namespace vantrel {
namespace {

constexpr std::int16_t kFarDepth = 32766;
constexpr std::int16_t kNearDepth = 32750;
constexpr std::uint32_t kAheadRunLimit = 27;

// Holds a pointer into SceneTables::objects, so a Choice must not outlive the tables it was made
// from.
struct Choice {
    const SceneObject* object = nullptr;  // null for an inactive scene object
    std::uint32_t variant = 0;
    std::uint32_t scene_index = 0;

    // A negative number stands for no billboard, so callers can pass the result straight to push,
    // which skips it.
    std::optional<std::uint64_t> present(std::int32_t b) const {
        if (b < 0) return std::nullopt;
        return static_cast<std::uint64_t>(b);
    }
    // Dereferences object unchecked, so callers test it first. Scene 15 keeps billboard_a where
    // the others move on to billboard_b.
    std::optional<std::uint64_t> x() const {
        return present(scene_index == 15 ? object->billboard_a : object->billboard_b);
    }
    std::optional<std::uint64_t> before_switch() const {
        if (!object) return variant;
        return present(object->billboard_a);
    }
    // The switch frame itself counts as after the switch: with switch_frame 100, r 99 gives
    // billboard_a and r 100 gives x(), or nothing for kind 1.
    std::optional<std::uint64_t> at(std::int32_t r) const {
        if (!object) return variant;
        if (r < object->switch_frame) return present(object->billboard_a);
        if (object->kind == 1) return std::nullopt;
        return x();
    }
};

Choice choice_of(const SceneTables& t, std::uint32_t variant, std::uint32_t scene_index) {
    Choice c;
    c.variant = variant;
    c.scene_index = scene_index;
    // An index past the end of the table is treated like an inactive object; both leave the
    // pointer null.
    if (scene_index < t.objects.size() && (t.objects[scene_index].flags & 1))
        c.object = &t.objects[scene_index];
    return c;
}

void push(std::vector<std::uint64_t>& v, std::optional<std::uint64_t> b) {
    if (b) v.push_back(*b);
}

DistantBillboard distant(std::uint32_t model, const CornerBlock& corners, std::int16_t depth) {
    return {depth, corners, model, false};
}

bool marks_ahead(const TrackPoint& p) {
    const auto k = p.kind();
    return k == 28 || k == 29 || k == 30;
}

void set_ahead(ScenerySample& s, const AheadResult& a) {
    if (a.object.kind != kNoAheadKind) s.ahead = a.object;
    s.ahead_reaches_camera = a.reaches_camera;
}

ScenerySample from_keyframes(const Route& route, const SceneTables& t, const Choice& choice,
                             std::uint32_t scene_index, std::int32_t r, bool second_form) {
    // The scene index selects a fixed list below, so an index out of range stops the program
    // rather than reading past the array.
    if (scene_index >= kKeyframeLists) std::abort();
    std::uint32_t flags = 0;
    // The last keyframe at or before r wins, which relies on ascending frames: with keys at 0, 40
    // and 90, r 60 uses the one at 40. Before the first key the flags stay 0.
    for (const Keyframe& k : t.keyframes[scene_index]) {
        if (k.frame > r) break;
        flags = k.flags;
    }
    ScenerySample s;
    // Bits 0-2 pick billboards, 3-5 the backdrop, 6-7 the sky, 8 the object ahead and 9-10 the
    // panel. Flags 0x351 give pick 1, backdrop 2, sky on, object ahead on and panel 1.
    const std::uint32_t pick = flags & 7;
    if (choice.object) {
        const SceneObject& o = *choice.object;
        const bool has_c = o.kind >= 3;
        if (pick == 1) push(s.billboards, choice.present(o.billboard_a));
        if (pick == 2) push(s.billboards, choice.x());
        if (pick == 3 && has_c) push(s.billboards, choice.present(o.billboard_c));
        if (pick == 4) {
            push(s.billboards, choice.x());
            if (has_c) push(s.billboards, choice.present(o.billboard_c));
        }
    } else if (pick == 1) {
        s.billboards.push_back(choice.variant);
    }
    s.sky = (flags & 0xC0) != 0;
    if (flags & 0x100) set_ahead(s, object_ahead(route, t, r, second_form ? 1 : 0));
    const std::uint32_t backdrop = (flags >> 3) & 7;
    // The first form treats every nonzero backdrop value alike and ignores the panel bits.
    if (!second_form) {
        if (backdrop != 0) s.overlay = t.backdrops[2];
        return s;
    }
    if (backdrop == 1) s.overlay = t.backdrops[2];
    if (backdrop == 2) s.overlay = distant(11730, t.overlay_corners, kFarDepth);
    if (backdrop == 3) s.overlay = t.backdrops[3];
    const std::uint32_t panel = (flags >> 9) & 3;
    if (panel == 1 || panel == 2) s.panel = panel;
    return s;
}

}  // namespace

ScenerySample sample_scenery(const Route& route, const SceneTables& t, std::uint32_t variant,
                             std::uint32_t scene_index, std::int32_t r) {
    const Choice choice = choice_of(t, variant, scene_index);
    ScenerySample s;
    switch (variant) {
    case 0: {
        push(s.billboards, choice.object ? choice.before_switch() : std::optional<std::uint64_t>{0});
        // Both bounds are inclusive; within them the overlay gets the lower depth value.
        const bool near = scene_index == 4 && r >= 1501 && r <= 1589;
        s.overlay = distant(1903, t.backdrops[1].corners, near ? kNearDepth : kFarDepth);
        s.sky = true;
        return s;
    }
    case 1: {
        if (scene_index == 7 || scene_index == 10)
            return from_keyframes(route, t, choice, scene_index, r, false);
        const AheadResult a = object_ahead(route, t, r, 0);
        set_ahead(s, a);
        // Once the marked run reaches back to the camera, the sample carries only the ahead
        // result, with no billboard, overlay or sky.
        if (a.reaches_camera) return s;
        push(s.billboards, choice.at(r));
        s.overlay = t.backdrops[1];
        s.sky = true;
        return s;
    }
    case 3:
        return from_keyframes(route, t, choice, scene_index, r, true);
    case 4: {
        // The sign test must come before the cast: r -1 would become a huge unsigned number and
        // fail the limit, dropping the billboard.
        if (choice.object)
            push(s.billboards, choice.at(r));
        else if (r < 0 || static_cast<std::uint64_t>(r) < t.billboard_limit)
            s.billboards.push_back(4);
        s.overlay = distant(10299, t.backdrops[1].corners, kFarDepth);
        s.sky = true;
        return s;
    }
    default:
        push(s.billboards, choice.at(r));
        s.overlay = t.backdrops[1];
        s.sky = true;
        return s;
    }
}

AheadResult object_ahead(const Route& route, const SceneTables& t, std::int64_t position,
                         std::size_t table) {
    AheadResult result;
    if (route.segments.empty() || table > 1) return result;
    const Segment& seg = route.segments[0];
    const auto end = static_cast<std::int64_t>(std::min(seg.end, route.slots.size()));
    const std::int64_t a = static_cast<std::int64_t>(seg.first) + position;
    if (a < 0) return result;
    auto qualifies = [&](std::int64_t p) {
        return p >= 0 && p < end && marks_ahead(route.slots[static_cast<std::size_t>(p)]);
    };
    // Pairs (d, d + 2), four points apart.
    std::uint32_t count = 0;
    // Tests every second point from a + 111 and stops at the first miss. If a + 111 and a + 113
    // qualify but a + 115 does not, count is 2. The cap of 27 also bounds the index into
    // ahead_models, whose rows must cover 27.
    for (std::int64_t d = a + 111; count < kAheadRunLimit; d += 4) {
        if (!qualifies(d)) break;
        if (++count == kAheadRunLimit || !qualifies(d + 2)) break;
        ++count;
    }
    // The chord below reads point a + 112, so that must lie inside the segment too.
    if (count == 0 || a + 112 >= end) return result;
    const TrackPoint& p = route.slots[static_cast<std::size_t>(a + 111)];
    const TrackPoint& q = route.slots[static_cast<std::size_t>(a + 112)];
    // Track points lie 0.125 apart: the factor 8 makes the axes unit length.
    const float l = (q.z - p.z) * -8.0f;
    const float m = (q.x - p.x) * -8.0f;
    AheadObject& o = result.object;
    // A chord running along negative z gives l 1 and m 0, which leaves the axes unrotated.
    o.transform.x_axis = {l, 0.0f, -m};
    o.transform.y_axis = {0.0f, 1.0f, 0.0f};
    o.transform.z_axis = {m, 0.0f, l};
    o.transform.translation = {p.x, static_cast<float>(p.height) / 4096.0f, p.z};
    o.point = static_cast<std::uint64_t>(a + 111);
    o.model = static_cast<std::uint32_t>(t.ahead_models[table][count]);
    o.kind = kAheadKind;
    // Walks back towards the camera in steps of 6. The flag is set only if a + 111, a + 105 and so
    // on down to a + 3 all qualify; the next step lands on a - 3, below the a + 1 bound.
    for (std::int64_t w = a + 111; qualifies(w);) {
        w -= 6;
        if (w < a + 1) {
            result.reaches_camera = true;
            break;
        }
    }
    return result;
}

// Fills two ramps of 128 entries, from colour 0 to 1 and from 2 to 3. The step is 1/128 of the
// difference, so a ramp stops one step short of its end colour: from 0 to 128, entry 127 holds
// 127.
ColourTable colour_ramp_table(const ColourSet& set) {
    ColourTable table{};
    auto channel = [](std::uint8_t from, std::uint8_t to, int i) {
        const float step = (static_cast<float>(to) - static_cast<float>(from)) * 0.0078125f;
        return saturate_cast<std::uint8_t>(step * static_cast<float>(i) + static_cast<float>(from));
    };
    for (int ramp = 0; ramp < 2; ++ramp) {
        const Rgb& a = set.colours[static_cast<std::size_t>(ramp * 2)];
        const Rgb& b = set.colours[static_cast<std::size_t>(ramp * 2 + 1)];
        for (int i = 0; i < 128; ++i)
            table[static_cast<std::size_t>(ramp * 128 + i)] = {channel(a.r, b.r, i),
                                                               channel(a.g, b.g, i),
                                                               channel(a.b, b.b, i)};
    }
    return table;
}

ColourTable blend_colour_sets(const ColourTable& from, const ColourTable& to, std::uint32_t frames) {
    // The cap makes the blend settle on the target set from frame 150 on. At frame 75 a channel
    // going from 100 to 200 is 150.
    const float f = static_cast<float>(std::min<std::uint32_t>(frames, 150)) / 150.0f;
    auto channel = [f](std::uint8_t a, std::uint8_t b) {
        return saturate_cast<std::uint8_t>(
            (static_cast<float>(b) - static_cast<float>(a)) * f + static_cast<float>(a));
    };
    ColourTable out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = {channel(from[i].r, to[i].r), channel(from[i].g, to[i].g),
                  channel(from[i].b, to[i].b)};
    return out;
}

}  // namespace vantrel
