// The run's tick while a stage intro plays: the intro's step carried out on the drive (a
// jump, the intro's car, a scripted advance), the scene's traffic and route, the intro's
// music, cue and caption, then the input of the next tick and the layer composed.

#include <fmt/format.h>

#include <cstdio>
#include <vector>

#include "vantrel/play/run.hpp"
#include "vantrel/play/stage_intro_setup.hpp"

namespace vantrel::play {

namespace {

constexpr std::uint16_t kIntroMusic = 407;
// A cue sound of 4 comes in two parts: 4 and then 1.
constexpr std::uint16_t kTwoPartCue = 4, kCueSecondPart = 1;
constexpr std::size_t kCaptionSlot = 29;

// The consist a chase follows: the intro's model row and its points ahead, running forward at
// 100 km/h, placed at once.
engine::ConsistRequest chase_consist(const StageIntro& r) {
    engine::ConsistRequest c;
    c.model = r.station;
    c.offset = r.chase_view;
    c.mode = 1;
    c.speed = 100;
    c.param = 0;
    c.direction = 1;
    c.keep = true;
    return c;
}

// The car a fly-by's camera meets, as a stage spawn record: kind 5, the intro's spawn position
// in the speed and count words, the route spawn's own model (-1) and the intro's car row as the
// route spawn. The engine's record keeps 16 bits of each word, as the stage tables store them.
StageSpawn fly_by_spawn(const StageIntro& r) {
    const std::array<std::int32_t, 2> at = r.spawn_position();
    StageSpawn s;
    s.values = {5, static_cast<std::int16_t>(at[0]), static_cast<std::int16_t>(at[1]), -1, 0, 0, 0, r.car_row()};
    return s;
}

void play_cue(sound::Sound& sound, std::int16_t id) {
    sound.play(static_cast<std::uint16_t>(id));
    if (id == kTwoPartCue) sound.play(kCueSecondPart);
}

void release_cue(sound::Sound& sound, std::int16_t id) {
    sound.release(static_cast<std::uint16_t>(id));
    if (id == kTwoPartCue) sound.release(kCueSecondPart);
}

}  // namespace

std::expected<void, Error> stage_intro_tick(Run& run) {
    RunResources& res = *run.resources;
    std::optional<sound::Sound>& sound = res.sound;
    sprites::SpriteLayer& layer = res.layer;
    engine::Drive& d = *run.drive;
    // The state stays in the run: nothing this tick calls reads or replaces it.
    StageIntroState& state = *run.intro;
    const StageIntro& r = state.record;

    // 1-2. The step, skipped by the horn or the ATS confirm.
    const bool skip = run.drive_input.horn_pressed() != 0 || run.drive_input.ats_confirm() != 0;
    const StageIntroStep step = state.step(skip);

    // 3. The jump to the intro's station.
    if (step.jump) {
        if (auto jumped = d.jump_to_station(*step.jump); !jumped) return std::unexpected(jumped.error().to_error());
        run.interpolate_between_ticks = false;
    }

    // 4. The approach begins: the intro's car, its music, its caption.
    if (step.start) {
        if (r.kind == IntroKind::Chase) d.update_traffic(chase_consist(r));
        else d.spawn_traffic(fly_by_spawn(r));
        if (sound) sound->play_direct(kIntroMusic);
        sprites::Slot& s = layer.slots[kCaptionSlot];
        const std::array<std::int16_t, 2> at = r.art_position();
        s.x = at[0];
        s.y = at[1];
        s.tbl = r.art();
        s.rect = {};
        s.pal = 4;
        s.layer = 3;
        s.keep = true;
    }

    // 5. The cue.
    if (step.cue && r.cue_sound() >= 0 && sound) play_cue(*sound, r.cue_sound());

    // 6. The end of the approach, by a skip or at its last tick.
    if (step.end == IntroEnd::Skipped) {
        std::fputs(fmt::format("[play tick {}] stage intro skipped\n", run.play_tick).c_str(), stderr);
        if (sound) sound->release(kIntroMusic);
    }
    if (step.end != IntroEnd::None) {
        sprites::Slot& s = layer.slots[kCaptionSlot];
        s.tbl = -1;
        s.rect = {};
        s.keep = true;
        if (r.cue_sound() >= 0 && sound) release_cue(*sound, r.cue_sound());
        d.traffic.clear();
    }

    // 7. The camera moves, or the world stands still while the drive's clocks run on.
    if (step.advance) {
        d.advance_scripted(*step.advance);
        if (run.scene) run.scene->traffic = d.traffic_poses(1.0f);
        run.world_view = world_view::cab;
        run.interpolate_between_ticks = !step.jump;
    } else {
        d.global_tick += 1;
        d.raw_tick += 1;
        d.traffic.sounds.clear();
        if (run.scene) run.scene->traffic.clear();
        run.world_view = world_view::still;
    }

    // 8. The owner ends the run once the intro is over.
    if (step.done) run.run_over = true;

    // 9. The intro's station may lie on another route.
    if (d.com_index != run.scene_index) {
        if (auto swapped = run.swap_scene(); !swapped) return swapped;
    }

    // 10. The drive's sound requests of the tick.
    if (sound) {
        std::vector<audio::SoundRequest> requests;
        requests.reserve(d.traffic.sounds.size());
        for (const std::uint32_t req : d.traffic.sounds)
            requests.push_back({static_cast<std::uint8_t>((req & 0xFFFF) == engine::kSoundRelease ? 1 : 0),
                                static_cast<std::uint16_t>(req >> 16)});
        sound->apply_requests(requests);
        sound->flush();
        sound->end_tick();
    }

    // 11. The enhanced layout keeps the caption at the left edge of a wide canvas.
    if (run.setup.settings.hud_layout == HudLayoutMode::Enhanced) layer.anchors[kCaptionSlot] = 1;

    // 12.
    run.record_inputs();
    if (run.compositor) run.compositor->compose(layer, res.bank, 0);
    return {};
}

}  // namespace vantrel::play
