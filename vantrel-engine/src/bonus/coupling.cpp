/*
 * Plays the coupling sequence one tick at a time. The kind field of the state chooses the stage: a
 * scripted intro, the approach under the player's control, then the result script, after which
 * further steps do nothing. Between ticks everything lives in the CouplingState the caller passes
 * in, while each step returns a fresh output with that tick's cues. The approach ends through
 * finish, which stores the result and restarts the tick count that the result script reads.
 */
#include "vantrel/engine/coupling.hpp"

#include <cmath>

#include "vantrel/base/numeric.hpp"

namespace vantrel::engine {

namespace {

constexpr double kCouplingTiny = 7.006492321624085e-46;  // half the smallest f32 denormal
constexpr double kWeakSpeed = 0.1388888888888889;  // 0.5 km/h
constexpr double kGentleSpeed = 0.6944444444444444;  // 2.5 km/h

struct IntroCue {
    std::int32_t tick;
    std::uint16_t sound;
};
// Offsets 15, 30, 60, 70, 130 and 175 after intro tick 89.
constexpr IntroCue kIntroCues[] = {{104, 17}, {119, 52}, {149, 63}, {159, 64}, {219, 54}, {264, 63}};

void intro(CouplingState& s, CouplingOutput& out) {
    const std::int32_t t = s.tick;
    if (t == 9) out.cues.push_back(CouplingCue::music(410));
    for (const IntroCue& c : kIntroCues)
        if (t == c.tick) out.cues.push_back(CouplingCue::sound(c.sound));
    s.tick = wrapping_add(t, std::int32_t{1});
    // The cues above compare the tick before this increment, so the last intro tick is 269; the
    // approach starts on the next step.
    if (s.tick >= 270) s.kind = 1;
}

void finish(CouplingState& s, CouplingOutput& out, CouplingResult r) {
    s.kind = 2;
    s.result = static_cast<std::uint8_t>(r);
    // The result script counts from 1, so the tick left over from the intro has to be replaced
    // here.
    s.tick = 1;
    out.stop = true;
}

void approach(CouplingState& s, const CouplingInput& in, CouplingOutput& out) {
    auto sound = [&](std::uint16_t id) { out.cues.push_back(CouplingCue::sound(id)); };

    // 1. Distance and speed readouts.
    const double d = static_cast<double>(in.dist_to_stop) + 40.0;
    // Contact lies 40 past the stop: a dist_to_stop of -40 gives a distance of 0.
    s.dist_m = static_cast<float>(d);
    s.dist_whole = saturate_cast<std::int32_t>(d);
    // The float distance is held at 0 once past contact, while dist_whole keeps its sign: a
    // dist_to_stop of -41 leaves dist_m 0 and dist_whole -1.
    if (d < -kCouplingTiny) s.dist_m = 0;
    s.kmh = saturate_cast<std::int32_t>(static_cast<double>(in.speed) * 3.6);
    const float m = s.dist_m;
    const double md = m;

    // 2. Horn reward, only while standing; any movement forfeits it.
    if (in.speed <= 0) {
        // State 0 pays 3 points and state 1, set by the stop at the mark, pays 2. Going to 255
        // afterwards means a second press pays nothing.
        if ((in.horn_pressed & 1) != 0) {
            if (s.horn_state == 0) s.points = wrapping_add(s.points, std::int32_t{3});
            else if (s.horn_state == 1) s.points = wrapping_add(s.points, std::int32_t{2});
            s.horn_state = 255;
        }
    } else if (in.speed > 0) {
        s.horn_state = 255;
    }

    // 3. The prompt every three seconds while far, and again near the mark after a stop there.
    if (m >= 9.0f || (s.approach_ticks >= 31 && s.cue_stage == 4 && 3.2 <= md && md <= 6.5)) {
        // The countdown falls by one a tick, so sound 55 comes at 181, 91 and 1, and sound 63 at
        // 161 and 71. At 0 the remainder is -1 and neither plays.
        const std::int32_t q = wrapping_sub(s.countdown, std::int32_t{1}) % 90;
        if (q == 0) sound(55);
        else if (q == 70) sound(63);
    }

    // 4. Distance cues, each seeing the stage the one before left.
    if (s.cue_stage == 0 && m <= 8.0f) { sound(56); s.cue_stage = 1; }
    // Several stages can pass in one tick: at stage 0 and 6.8 m, sounds 56 and 17 both play and
    // the stage ends at 2.
    if (s.cue_stage == 1 && m <= 7.0f) { sound(17); s.cue_stage = 2; }
    if (s.cue_stage == 2 && m <= 6.5f) { sound(57); s.cue_stage = 3; }
    if (s.cue_stage == 3) {
        // Stage 3 waits for a stop between 4.5 and 6.5 m. Between 4.3 and 4.5 m nothing happens,
        // so a stop there earns no points.
        if (m >= 4.5f && m <= 6.5f && std::fabs(static_cast<double>(in.speed)) < 0.0001) {
            // Stopped at the mark.
            sound(58);
            s.points = wrapping_add(s.points, std::int32_t{5});
            s.horn_state = 1;
            s.cue_stage = 4;
        } else if (md <= 4.3) {
            // Running past the mark also leads to stage 4, without points or the horn chance;
            // otherwise the cues for 3, 2 and 1 m would never play.
            s.cue_stage = 4;
        }
    }
    if (s.cue_stage == 4 && m <= 3.0f) { sound(59); s.cue_stage = 5; }
    if (s.cue_stage == 5 && m <= 2.0f) { sound(60); s.cue_stage = 6; }
    if (s.cue_stage == 6 && m <= 1.0f) { sound(61); s.cue_stage = 7; }

    if (m > 0) {
        // 5. Not yet touching.
        if (s.countdown <= 0) {
            s.coupled_look = true;
            out.cues.push_back(CouplingCue::of_result(CouplingResult::TimeUp));
            finish(s, out, CouplingResult::TimeUp);
        } else {
            s.approach_ticks = wrapping_add(s.approach_ticks, std::int32_t{1});
            // The tick that brings the countdown to 0 still ends normally; time runs out on the
            // next one, unless contact is made first.
            s.countdown -= 1;
        }
        return;
    }

    // 6. Contact, judged on the speed.
    const double sp = in.speed;
    CouplingResult r;
    if (sp < kWeakSpeed) {
        r = CouplingResult::TooWeak;
        out.cues.push_back(CouplingCue::of_result(r));
        sound(43);
        out.hint = CouplingHint{15, 90};
        s.points = 0;
    } else if (sp <= kGentleSpeed) {
        r = CouplingResult::Coupled;
        // The deduction grows from 0 at 0.5 km/h to 10 at 2.5 km/h. At 1.5 km/h it is 5, so the
        // coupling adds 10 - 5 = 5 points.
        const std::int32_t j = saturate_cast<std::int32_t>((sp - kWeakSpeed) * 18.181818181818183);
        s.points = wrapping_sub(wrapping_add(s.points, std::int32_t{10}), j);
        // At the top of the gentle range the gain is 10 - 10 = 0, so a run without earlier points
        // would end on 0, the score of a failed contact.
        if (s.points == 0) s.points = 1;
        out.cues.push_back(CouplingCue::of_result(r));
        sound(42);
        out.cues.push_back(CouplingCue::jolt(-0.0005f));
    } else {
        r = CouplingResult::TooFast;
        out.cues.push_back(CouplingCue::of_result(r));
        sound(43);
        sound(47);
        out.cues.push_back(CouplingCue::jolt(-0.004f));
        s.points = 0;
    }
    finish(s, out, r);
}

void result(CouplingState& s, CouplingOutput& out) {
    out.stop = true;
    const std::int32_t t = s.tick;
    const auto r = static_cast<CouplingResult>(s.result);
    if (r == CouplingResult::Coupled) {
        bool scripted = true;
        switch (t) {
            case 40: out.cues.push_back(CouplingCue::sound(19)); break;
            case 58: out.cues.push_back(CouplingCue::sound(16)); break;
            case 60: s.coupled_look = true; break;
            case 65: out.cues.push_back(CouplingCue::sound(14)); break;
            case 95: out.cues.push_back(CouplingCue::sound(62)); break;
            // The points reach the caller on this one tick, and only for a successful coupling.
            case 120: out.points = s.points; break;
            default: scripted = false; break;
        }
        if (scripted) {
            // Every scripted tick lies below 200, so returning here cannot skip the end test.
            s.tick = t + 1;
            return;
        }
    }
    const std::int32_t length = r == CouplingResult::Coupled   ? 200
                                : r == CouplingResult::TooWeak ? 100
                                                               : 20;
    if (t >= length) {
        // Kind 3 matches no case in step, so later steps return an empty output.
        out.cues.push_back(CouplingCue::stop_sounds());
        s.kind = 3;
    } else {
        s.tick = t + 1;
    }
}

}  // namespace

CouplingOutput Coupling::step(CouplingState& s, const CouplingInput& in) {
    CouplingOutput out;
    switch (s.kind) {
        case 0: intro(s, out); break;
        case 1: approach(s, in, out); break;
        case 2: result(s, out); break;
        default: break;
    }
    return out;
}

}  // namespace vantrel::engine
