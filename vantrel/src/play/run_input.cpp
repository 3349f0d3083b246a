// The input of a run's tick: the devices polled once with the script's keys, pad lines and
// notch lines, the presses the screens of the next tick read, and the stored replay recorded
// per station leg or played back in place of the live input.

#include <algorithm>

#include "vantrel/storage/marks/marks.hpp"
#include "vantrel/play/run.hpp"
#include "vantrel/input/key_latch.hpp"
#include "vantrel/input/script/input_script.hpp"

namespace vantrel::play {

namespace {

constexpr std::uint32_t kPauseBit = 1u << 23;

std::uint8_t bit(std::uint32_t word, unsigned n) { return static_cast<std::uint8_t>((word >> n) & 1u); }

// The recorded form of a tick: the masked words and the notches of the drive input.
InputSnapshot recorded(const std::array<std::uint32_t, 3>& words, const engine::DriveInput& in) {
    return InputSnapshot{.held = words[0] & kReplayButtonMask,
                         .pressed = words[1] & kReplayButtonMask,
                         .extra = words[2] & kReplayButtonMask,
                         .power = static_cast<std::int8_t>(in.power_notch()),
                         .brake = static_cast<std::int8_t>(in.brake_notch())};
}

// A negative notch becomes zero, so a recorded -1 is applied as 0.
std::uint8_t notch(std::int8_t v) { return static_cast<std::uint8_t>(std::max<std::int8_t>(v, 0)); }

// Finds the first track for the key that was recorded and holds records, which lets
// begin_recording read the front record unchecked. The index is written only on a match.
const ReplayTrack* playable_track(const KeptReplay& replay, std::int32_t key, std::size_t* index) {
    for (std::size_t i = 0; i < replay.tracks.size(); ++i) {
        const ReplayTrack& t = replay.tracks[i];
        if (t.stage == static_cast<std::uint32_t>(key) && t.recording && !t.records.empty()) {
            *index = i;
            return &t;
        }
    }
    return nullptr;
}

// Takes the first track of the station even if it has no records, because its caller needs just
// the mark.
const ReplayTrack* track_of_station(const KeptReplay& replay, std::uint64_t station) {
    for (const ReplayTrack& t : replay.tracks)
        if (t.stage == static_cast<std::uint32_t>(station)) return &t;
    return nullptr;
}

}  // namespace

// The drive tick a replay stores and sets is the drive's per-leg tick, with the pending
// leg-start tick beside it.
void set_drive_tick(engine::Drive& drive, std::uint32_t tick) {
    drive.global_tick = tick;
    drive.rules.replay_tick = engine::ReplayTick{1, tick};
}

// Polls the devices and leaves the result in `buttons`, `drive_input` and `button_words`, which
// record_inputs and begin_recording read afterwards. The returned controls are the live ones, also
// while a replay is playing.
input::Controls Run::poll_input() {
    input::Input& in = resources->input;
    engine::Drive& d = *drive;

    // 1. The key table.
    script::KeyTable keys = input::take_keys(keys_held, keys_pressed);
    // The two script tables run on different clocks: one on the play tick, the other on the
    // drive's tick, which a replay or a passed station can set to another value. Script keys are
    // added to the live ones and do not lift any.
    if (!input_script.keys.empty() || !input_script.dkeys.empty()) {
        const script::KeyTable down = input_script.keys_down_at(play_tick);
        const script::KeyTable held = input_script.keys_held_at(d.global_tick);
        for (std::size_t k = 0; k < keys.size(); ++k) keys[k] = keys[k] || down[k] || held[k] ? 1 : 0;
    }

    // 2. The scripted pad: absent before the first pad line.
    if (!input_script.pads.empty() && in.injected) {
        const auto entry = input_script.pad_at(play_tick);
        in.injected = entry ? script::injected_sample(*entry) : gamepad::PadSample::no_pad();
    }

    // 3. Before the departure the pad is not read while Shift is held.
    const bool pre_departure = !d.mode && d.loaded && d.rules.phase == 1;
    const bool paused = flow_state() == 3;
    // The second argument is false just in the pre-departure phase while not paused; a pause at
    // that point lifts the restriction.
    const input::Controls c = in.poll_controls(keys, !(pre_departure && !paused));

    // 4. The issue-mark recorder.
    const script::PadEntry pad =
        in.last_sample ? script::pad_entry(*in.last_sample) : script::PadEntry{};
    if (resources->recorder.sample(play_tick + tick_offset.value_or(0), keys, pad)) request_mark();

    // 5. The flow's button hints are written out while a pad drives a mode with hint lines.
    if (post_run) {
        const bool pad_slot = in.injected ? !in.injected->is_no_pad()
                                          : in.hybrid_slot && in.hybrid_slot->state == gamepad::SlotState::Active;
        const bool pad_hints = in.is_hybrid() && pad_slot && in.hint_device() == hybrid::Device::Pad &&
                               setup.control_mode != 5 && setup.control_mode != 6;
        // The texts are set only when the wanted state differs from the present one, not on each
        // tick.
        if (pad_hints != post_run->hint_texts().has_value())
            post_run->set_hint_texts(pad_hints ? std::optional<front::PauseHintTexts>(hint_texts) : std::nullopt);
    }

    // 6-9. Presses, the drive input, the notch lines, the words.
    const bool levers = in.analog_levers();
    // The menu input is built from the device's levers before the notch lines apply, so a scripted
    // notch reaches the drive input but not these buttons.
    buttons = front::menu_input(c.pressed, c.held, levers, levers ? in.power() : 0, levers ? in.brake() : 0);
    std::uint8_t power = in.power(), brake = in.brake();
    if (const auto line = input_script.notches_at(d.global_tick)) {
        power = line->power;
        brake = line->brake;
    }
    drive_input = engine::DriveInput::make(c.horn_held, c.horn_pressed, c.ats_pressed, power, brake);
    // The order matters: `recorded` and apply_replay_input index these words as held, pressed and
    // a third, which is the released word here.
    button_words = {c.held, c.pressed, c.released};
    return c;
}

// Polls first in every state, because playback still needs the live presses for the pause bit.
// Recording then stores the tick's input, and playing replaces it with the track's.
input::Controls Run::record_inputs() {
    const input::Controls c = poll_input();
    const InputSnapshot now = recorded(button_words, drive_input);
    engine::Drive& d = *drive;
    switch (playback.state) {
    case ReplayPlayback::State::Recording:
        replay_recorder.record(now, static_cast<std::int32_t>(d.global_tick), d.rules.dist_to_stop,
                               replay_speed_kmh(d.physics.speed));
        break;
    case ReplayPlayback::State::Playing: {
        ReplayPlayback& p = playback;
        ++p.ticks;
        const ReplayTrack& track = p.replay.tracks.at(p.track);
        // At most one record is taken per tick, once its tick has been reached. If the next record
        // is at tick 5, calls 1 to 4 repeat the current input and the fifth switches to it. After
        // the last record, or at one that is not valid, the current input is held.
        if (p.next < track.records.size() && track.records[p.next].valid && track.records[p.next].tick <= p.ticks) {
            const ReplayRecord& r = track.records[p.next];
            p.current = rebuilt_inputs(r);
            ++p.next;
            apply_replay_input(p.current, c.pressed, static_cast<std::uint32_t>(r.value));
        } else {
            // Between records the drive's tick is left to run on; it is set only when a record is
            // taken.
            apply_replay_input(p.current, c.pressed, std::nullopt);
        }
        break;
    }
    case ReplayPlayback::State::Off:
    case ReplayPlayback::State::Loaded: break;
    }
    return c;
}

// Puts a replayed state where poll_input had put the live one: the notches, the buttons, the drive
// input and the words all change together, so later readers see one consistent tick.
void Run::apply_replay_input(const InputSnapshot& state, std::uint32_t live_pressed,
                             std::optional<std::uint32_t> drive_tick) {
    input::Input& in = resources->input;
    const std::uint8_t power = notch(state.power), brake = notch(state.brake);
    in.set_notches(power, brake);
    drive->suppress_forced_brake = in.analog_levers();
    // The pause bit comes from the live press and its recorded value is dropped, so the player can
    // pause a replay while a recorded pause has no effect.
    const std::uint32_t pressed = (state.pressed & ~kPauseBit) | (live_pressed & kPauseBit);
    buttons = front::menu_input(pressed, state.held, in.analog_levers(), power, brake);
    // Written after menu_input so that the buttons carry the replayed notches whether or not the
    // levers are analog.
    buttons.power_notch = power;
    buttons.brake_notch = brake;
    drive_input = engine::DriveInput::make(bit(state.held, 8), bit(pressed, 8), bit(pressed, 20), power, brake);
    button_words = {state.held, pressed, state.extra};
    if (drive_tick) set_drive_tick(*drive, *drive_tick);
}

// Starts a station leg. Recording passes the drive's tick less `kind`, and playback adds `kind`
// back to the first record's value: at tick 600 with a kind of 1, 599 is handed over, and a first
// value of 599 sets the drive to 600.
void Run::begin_recording(std::int32_t key, std::uint32_t kind) {
    engine::Drive& d = *drive;
    const InputSnapshot now = recorded(button_words, drive_input);
    switch (playback.state) {
    case ReplayPlayback::State::Recording:
        replay_recorder.begin_stage(key, now, static_cast<std::int32_t>(d.global_tick - kind), d.rules.dist_to_stop,
                                    replay_speed_kmh(d.physics.speed));
        break;
    case ReplayPlayback::State::Loaded:
    case ReplayPlayback::State::Playing: {
        std::size_t index = 0;
        const ReplayTrack* track = playable_track(playback.replay, key, &index);
        // With no usable track nothing changes: a loaded replay stays on live input.
        if (!track) return;
        playback.state = ReplayPlayback::State::Playing;
        playback.track = index;
        // The first record is applied right here, so the playing branch of record_inputs continues
        // from the second.
        playback.next = 1;
        playback.ticks = 0;
        playback.current = rebuilt_inputs(track->records.front());
        apply_replay_input(playback.current, button_words[1],
                           static_cast<std::uint32_t>(track->records.front().value) + kind);
        break;
    }
    case ReplayPlayback::State::Off: break;
    }
}

// Ends a leg. The state remains Recording, or returns to Loaded, so that begin_recording can start
// the next leg and live input rules in between.
void Run::note_station_passed() {
    engine::Drive& d = *drive;
    switch (playback.state) {
    case ReplayPlayback::State::Recording:
        replay_recorder.recording = false;
        replay_recorder.set_station_ticks(static_cast<std::int32_t>(d.rules.station_index),
                                          static_cast<std::int32_t>(d.global_tick - 1));
        break;
    case ReplayPlayback::State::Loaded:
    case ReplayPlayback::State::Playing:
        playback.state = ReplayPlayback::State::Loaded;
        // A mark of -1 means there is none, and the drive's tick is then left alone. Otherwise it
        // becomes the mark plus one, mirroring the tick less one that recording hands over.
        if (const ReplayTrack* t = track_of_station(playback.replay, d.rules.station_index); t && t->mark != -1)
            set_drive_tick(d, static_cast<std::uint32_t>(t->mark) + 1);
        break;
    case ReplayPlayback::State::Off: break;
    }
}

}  // namespace vantrel::play
