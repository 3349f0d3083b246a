/*
 * Replays the recorded distances of a train closing on an obstacle and moves the struck body and
 * its eight pieces by small per-step motion rules. make copies the ring and the result into a
 * record and hands back the opening sound requests; step is then called until it reports done.
 * Each step takes the sample at the cursor, sets the camera and tests for contact with it, then
 * moves the body and after it the pieces, which depend on the body's new place. Once the samples
 * run out, body and pieces go on moving through a fixed tail of steps.
 */
#include "vantrel/engine/obstacle_scene.hpp"

#include <algorithm>
#include <cmath>

#include "vantrel/base/numeric.hpp"
#include "vantrel/base/x87.hpp"

namespace vantrel::engine {

namespace {

double obstacle_scene_wide(float v) { return static_cast<double>(v); }
float narrow(double v) { return static_cast<float>(v); }

// Pieces 2k and 2k+1 sit side by side; the pairs run from the front of the body backwards.
constexpr std::array<Vec3, 8> kPieceOffsets{{
    {0.05f, -0.05f, 0.12f},
    {-0.05f, -0.05f, 0.12f},
    {0.05f, -0.05f, -0.03f},
    {-0.05f, -0.05f, -0.03f},
    {0.05f, -0.05f, -0.18f},
    {-0.05f, -0.05f, -0.18f},
    {0.05f, -0.05f, -0.33f},
    {-0.05f, -0.05f, -0.33f},
}};

// Any index outside the ring reads 0, so the look-ahead from the last position sees 0 and not the
// first sample.
float sample_at(const std::array<float, kStopReplaySamples>& s, std::uint64_t i) {
    return i < s.size() ? s[i] : 0.0f;
}

}  // namespace

ObstacleSceneStart ObstacleSceneRecord::make(const std::array<float, kStopReplaySamples>& ring,
                                             const ObstacleResult& result) {
    ObstacleSceneStart start;
    ObstacleSceneRecord& r = start.record;
    r.samples = ring;
    r.cursor = result.start;
    r.countdown = result.samples;
    r.outcome = result.outcome;
    for (std::size_t k = 0; k < r.pieces.size(); ++k)
        r.pieces[k] = ObstaclePiece{r.body, Vec3{}, kPieceOffsets[k]};
    start.requests = {SoundRequest::request_pitched(44, 16), SoundRequest::request(26)};
    return start;
}

ObstacleScenePose ObstacleSceneRecord::pose() const {
    return ObstacleScenePose{body, heading, tilt, push_speed, lift_speed, tilt_rate,
                             pieces, eye, target};
}

// In double precision on the single-precision fields, each result stored as single precision,
// except where single-precision operations are named.
ObstacleSceneStepResult ObstacleSceneRecord::step() {
    ObstacleSceneStepResult out;
    auto& req = out.requests;
    previous = pose();
    prev_sample = sample;

    // While countdown is at least 1 a sample is replayed; afterwards cursor and camera stand
    // still. A countdown of 3 gives 3 replayed steps, then 122 more, at 0 down to -121, the last
    // of which sets done.
    if (countdown >= 1) {
        const float d = sample_at(samples, cursor);
        sample = d;
        const float next = sample_at(samples, cursor + 1);
        if (std::fabs(obstacle_scene_wide(d) - obstacle_scene_wide(next)) < 0.00001) req.push_back(SoundRequest::release(26));

        // The camera follows the replayed distance, from 30 m short to 40 m past.
        double h, l, g, f;
        // h is the share of the camera's travel: 15 m short gives 0.5, 30 m or more gives 1. On
        // the other side -20 gives 0.5 and -40 gives 1. Both branches give 0 at 0 m, so the view
        // does not jump on passing.
        if (d >= 0) {
            h = std::min(obstacle_scene_wide(d), 30.0) * 0.03333333333333333;
            l = -0.10000014305114746;
            g = 1.5999999046325684;
            f = -4.400000095367432;
        } else {
            h = (obstacle_scene_wide(d) < -40.0 ? -40.0 : obstacle_scene_wide(d)) * -0.025;
            l = 0.19999980926513672;
            g = -1.2000000476837158;
            f = 3.999999761581421;
        }
        eye = Vec3{narrow(2.9000000953674316 + l * h), 0.800000011920929f,
                   narrow(2.200000047683716 + g * h)};
        target = Vec3{-4.0f, 0.0f, narrow(2.200000047683716 + f * h)};

        // Cursor 0 has no sample before it; one past the ring reads its last sample.
        const float p = cursor == 0 ? 0.0f : sample_at(samples, cursor - 1);
        // The train's front lies at 2.4 - 0.1 × d, so 10 m past puts it at 3.4. Each contact
        // shifts x by -0.2 × delta, and contact ends once x is down to -0.4.
        if (obstacle_scene_wide(body.z) < obstacle_scene_wide(d) * -0.1 + 2.4 && obstacle_scene_wide(body.x) > -0.4) {
            // Contact: the train pushes the obstacle by what it moved since the last sample.
            const double delta = std::fabs(obstacle_scene_wide(d) - obstacle_scene_wide(p));
            // From rest a delta of 0.2 gives 0.1, a light touch damped to 0.08; a delta of 0.4
            // gives 0.2, which also throws the body up and sets it tilting.
            const double pushed = obstacle_scene_wide(push_speed) + delta * 0.5;
            push_speed = narrow(pushed);
            if (pushed <= 0.16) {
                req.push_back(SoundRequest::request(42));
                push_speed = narrow(obstacle_scene_wide(push_speed) * 0.8);
            } else {
                req.push_back(SoundRequest::request(27));
                lift_speed = narrow(delta * 0.23);
                tilt_rate = narrow(delta * 0.35);
            }
            body.x = narrow(obstacle_scene_wide(body.x) + delta * -0.2);
            heading = narrow(obstacle_scene_wide(heading) - delta * 0.5);
        }
        cursor = (cursor + 1) % kStopReplaySamples;
    }

    // Body motion, every step.
    body.z = body.z + push_speed;
    body.y = body.y + lift_speed;
    body.x = narrow(obstacle_scene_wide(body.x) + obstacle_scene_wide(push_speed) * -0.1);
    if (obstacle_scene_wide(tilt) < 1.5707963267948966) tilt = tilt + tilt_rate;
    if (obstacle_scene_wide(body.y) <= 0.15) body.y = 0.15f;
    lift_speed = narrow(obstacle_scene_wide(lift_speed) - 0.01);
    // Friction, in single precision.
    if (std::fabs(push_speed) <= 0.00001f) {
        push_speed = 0;
    } else if (push_speed > 0) {
        const float q = push_speed - 0.016f;
        push_speed = q <= 0 ? 0.0f : q;
    } else {
        const float q = push_speed + 0.016f;
        push_speed = q >= 0 ? 0.0f : q;
    }

    // One piece more breaks loose for every 0.3 the body has moved from its place.
    const std::int32_t free =
        saturate_cast<std::int32_t>(std::fabs(obstacle_scene_wide(body.z) - 2.4) * 3.3333333333333335);
    // A body at z 3.1 has moved 0.7, which gives 2.33 and so frees pieces 0 and 1.
    loose = static_cast<std::uint64_t>(std::clamp(free, 0, 8));

    // The angle is an eighth of a turn per cursor position, so successive replay steps send pieces
    // eight different ways; with the cursor at rest the direction is fixed.
    const x87::SinCos sc = x87::sincos(static_cast<double>(cursor) * 0.785398163);
    const float s = narrow(sc.sin * 0.02);
    const float c = narrow(sc.cos * 0.02);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        ObstaclePiece& pc = pieces[k];
        if (k >= loose) {
            pc.position = Vec3{narrow(obstacle_scene_wide(body.x) + obstacle_scene_wide(pc.offset.x)),
                               narrow(obstacle_scene_wide(body.y) + obstacle_scene_wide(pc.offset.y)),
                               narrow(obstacle_scene_wide(body.z) + obstacle_scene_wide(pc.offset.z))};
            // A held piece is given a fresh sideways speed each step, so it already has one when
            // it breaks loose.
            pc.velocity.x = c;
            pc.velocity.z = s;
        } else {
            pc.position = Vec3{pc.position.x + pc.velocity.x, pc.position.y + pc.velocity.y,
                               pc.position.z + pc.velocity.z};
            pc.velocity.y = narrow(obstacle_scene_wide(pc.velocity.y) - 0.01);
            if (pc.position.y < 0) {
                // Bounces with 0.8 of its fall, sent off sideways again.
                pc.position.y = 0;
                pc.velocity.x = c;
                pc.velocity.y = narrow(obstacle_scene_wide(pc.velocity.y) * -0.8);
                pc.velocity.z = s;
            }
        }
    }

    if (outcome != ObstacleOutcome::StoppedShort && countdown == -10)
        req.push_back(SoundRequest::request(245));
    if (countdown < -120) {
        req.push_back(SoundRequest::release(44));
        req.push_back(SoundRequest::release(27));
        req.push_back(SoundRequest::release(26));
        out.done = true;
    } else {
        countdown -= 1;
    }
    return out;
}

}  // namespace vantrel::engine
