// The stage intro's own steps: the jump, then an approach of up to 140 ticks along the
// track, then the end. The camera's speed is a track distance per tick, in single precision
// like the drive's scripted advance, and changes by a fixed amount on each tick after the
// 110th: the chase slows, the fly-by's camera (moving back) is slowed by its rate.

#include "vantrel/play/stage_intro.hpp"

namespace vantrel::play {
namespace {

constexpr float kChaseSpeed = 0.0925f;
constexpr float kChaseSlowing = 0.002775f;
// A fly-by's speed and rate in the record's units to a distance per tick.
constexpr float kFlyByScale = 0.000925f;

float first_speed(const StageIntro& r) {
    if (r.kind == IntroKind::Chase) return kChaseSpeed;
    return static_cast<float>(r.start_speed()) * -kFlyByScale;
}

float next_speed(const StageIntro& r, float speed) {
    if (r.kind == IntroKind::Chase) return speed - kChaseSlowing;
    return speed + static_cast<float>(r.rate()) * kFlyByScale;
}

bool cue_at(const StageIntro& r, std::uint32_t tick) {
    const std::int32_t cue = r.kind == IntroKind::Chase ? StageIntroState::chase_cue_tick : r.cue_tick();
    return cue >= 0 && static_cast<std::uint32_t>(cue) == tick;
}

}  // namespace

StageIntroStep StageIntroState::step(bool skip) {
    StageIntroStep out;
    switch (state) {
    case 0:
        out.jump = record.kind == IntroKind::Chase ? std::uint64_t{chase_station} : std::uint64_t{record.station};
        state = 1;
        break;
    case 1:
    case 2:
        if (skip) {
            out.end = IntroEnd::Skipped;
            state = 3;
            break;
        }
        if (state == 1) {
            out.start = true;
            tick = 1;
            speed = first_speed(record);
            state = 2;
        } else {
            tick += 1;
            if (tick > steady_ticks) speed = next_speed(record, speed);
        }
        out.advance = speed;
        out.cue = cue_at(record, tick);
        if (tick >= approach_ticks) {
            out.end = IntroEnd::RanOut;
            state = 3;
        }
        break;
    case 3:
        out.done = true;
        state = 4;
        break;
    default: out.done = true; break;
    }
    return out;
}

}  // namespace vantrel::play
