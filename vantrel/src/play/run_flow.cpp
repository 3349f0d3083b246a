// What the run does with the steps its post-run flow hands it: leaving a station, continuing
// after a game over, restarting the stage, leaving play, storing a ranking table, keeping or
// dropping the recorded replay, and the clear mark and ranking prompt of a cleared stage.

#include <fmt/format.h>

#include <cstdio>

#include "vantrel/play/run.hpp"

namespace vantrel::play {

namespace {

// Each flow step is one alternative of the variant that apply_run_flow tests in turn; the matching
// branch changes the drive, the sound, the save or the replay state and returns. on_pause_choice
// turns Quit and Retry into the same steps, so the pause menu shares its paths with the post-run
// screens. The playback and the recorder are shared state: finishing a station stops recording, a
// restart replaces both, and keep_stage_replay moves the playback out and, if it was recording,
// the recorder too. on_stage_cleared starts an ending or else goes on to offer_ranking_prompt.
constexpr std::size_t kStationTicks = 256;

std::string_view choice_name(front::PauseChoice c) {
    switch (c) {
    case front::PauseChoice::Resume: return "Resume";
    case front::PauseChoice::Quit: return "Quit";
    case front::PauseChoice::Retry: return "Retry";
    }
    return "?";
}

// The first track with the station's number wins. The pointer refers into replay.tracks, so it
// holds only while that replay is neither moved nor changed; null means the station has no track.
const ReplayTrack* track_of(const KeptReplay& replay, std::uint64_t station) {
    for (const ReplayTrack& t : replay.tracks)
        if (t.stage == station) return &t;
    return nullptr;
}

}  // namespace

// REPLAY.DAT is outside input: a track keyed past the table (or negative, which the file
// holds as a large word) stays out of it.
std::vector<engine::ReplayStationTick> replay_station_ticks(const KeptReplay& replay) {
    std::vector<engine::ReplayStationTick> table(kStationTicks);
    std::array<bool, kStationTicks> seen{};
    for (const ReplayTrack& t : replay.tracks) {
        // The range test must come first, since it guards the index into seen. For duplicate
        // stations the first track counts, even if its mark is -1 and leaves the entry untouched.
        if (t.stage >= kStationTicks || seen[t.stage]) continue;
        seen[t.stage] = true;
        if (t.mark != -1) table[t.stage] = {1, static_cast<std::uint32_t>(t.mark)};
    }
    return table;
}

namespace {

// Unpacks rows of 8 bytes: four name bytes, a score with its low byte first, a flag byte and one
// byte that is not read. Bytes 0x34 and 0x12 give the score 0x1234, which is 4660. The 80 bytes
// hold ten rows, so the table may have no more than that.
Save::RankingTable save_rows(const std::array<std::uint8_t, 80>& bytes) {
    Save::RankingTable rows{};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::uint8_t* b = bytes.data() + 8 * r;
        for (std::size_t i = 0; i < 4; ++i) rows[r].name[i] = b[i];
        rows[r].score = static_cast<std::uint16_t>(b[4] | b[5] << 8);
        rows[r].pro = b[6] != 0;
    }
    return rows;
}

// Empties the ten slots from 135 to 144, both ends included, so the layer must hold at least 145.
void hide_dialog_slots(sprites::SpriteLayer& layer) {
    for (std::size_t n = 135; n <= 144; ++n) layer.slots[n] = sprites::Slot{};
}

}  // namespace

// Keeps the order of the save, so a table's index means the same table in the prompt and in the
// save.
std::vector<front::RankingTable> ranking_tables(const Save& save) {
    std::vector<front::RankingTable> out;
    out.reserve(save.ranking_tables.size());
    for (const Save::RankingTable& t : save.ranking_tables) {
        front::RankingTable rows{};
        for (std::size_t r = 0; r < rows.size(); ++r)
            rows[r] = {t[r].name, t[r].score, static_cast<std::uint8_t>(t[r].pro ? 1 : 0), 0};
        out.push_back(rows);
    }
    return out;
}

// An empty result means the step was carried out or needs nothing here. Errors from the drive are
// converted and returned at once.
std::expected<void, Error> Run::apply_run_flow(const front::RunFlow& flow) {
    namespace rf = front::run_flow;
    engine::Drive& d = *drive;
    sprites::SpriteLayer& layer = resources->layer;
    std::optional<sound::Sound>& sound = resources->sound;

    if (std::holds_alternative<rf::FinishStation>(flow)) {
        // The recorded ticks are lent to the drive for finish_station alone and withdrawn after
        // it; outside playback the drive gets none.
        if (playback.playing_back()) d.set_replay_station_ticks(replay_station_ticks(playback.replay));
        else d.set_replay_station_ticks(std::nullopt);
        const auto result = d.finish_station();
        if (!result) return std::unexpected(result.error().to_error());
        d.set_replay_station_ticks(std::nullopt);
        fmt::print(stderr, "station result: {}\n", engine::debug_text(*result));
        // Worked out after finish_station, so phase and final_station are read as that call left
        // them.
        const bool can_continue = !d.mode && d.loaded && d.rules.phase == 7 && !d.rules.final_station;
        switch (result->outcome) {
        case engine::StationOutcome::Continue: post_run->after_station(0, can_continue); break;
        case engine::StationOutcome::Cleared: post_run->after_station(1, can_continue); break;
        case engine::StationOutcome::GameOver:
            hud->game_over = true;
            if (sound && sound->stage()) sound->announce_continue(d);
            post_run->after_station(2, can_continue);
            break;
        }
        // Also read after finish_station; the recorder's stamp and both track lookups below use
        // this one value.
        const std::uint64_t station = d.rules.station_index;
        if (playback.state == ReplayPlayback::State::Recording) {
            // Only the recorder stops here. playback.state stays Recording, which is what
            // keep_stage_replay later looks for when it decides whether there is something to
            // store.
            replay_recorder.set_station_ticks(static_cast<std::int32_t>(station), static_cast<std::int32_t>(d.global_tick));
            replay_recorder.recording = false;
        } else if (playback.playing_back()) {
            // After a played-back station the drive's clock is set to the track's mark; without a
            // track, or with a mark of -1, the clock stays as it is.
            playback.state = ReplayPlayback::State::Loaded;
            if (const ReplayTrack* t = track_of(playback.replay, station); t && t->mark != -1)
                set_drive_tick(d, static_cast<std::uint32_t>(t->mark));
            if (result->outcome == engine::StationOutcome::Continue) {
                // Playback can go on only with a track that is flagged as recording and has
                // records. Otherwise the post-run flow is closed.
                const ReplayTrack* ahead = track_of(playback.replay, station);
                if (!ahead || !ahead->recording || ahead->records.empty()) {
                    fmt::print(stderr, "replay: no segment for station {}, playback ends\n", station);
                    post_run->close();
                }
            }
        }
        return {};
    }
    if (std::holds_alternative<rf::ContinueRun>(flow)) {
        fmt::print(stderr, "continue\n");
        if (auto done = d.continue_run(); !done) return std::unexpected(done.error().to_error());
        return {};
    }
    if (std::holds_alternative<rf::Restart>(flow)) {
        // Both counters are read before the emplace below destroys the old drive, so time runs on
        // across a restart.
        const std::uint32_t kept_tick = d.global_tick;
        const std::uint64_t kept_raw = d.raw_tick;
        // The new drive is built into a local first: if that fails, the run still has its old
        // drive and nothing has been reset.
        auto rebuilt = build_drive(*stage_data, setup, setup.station, resources->dirs);
        if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
        drive.emplace(std::move(*rebuilt));
        set_drive_tick(*drive, kept_tick);
        // Written after set_drive_tick, so the kept raw value stands whatever that call does to
        // it.
        drive->raw_tick = kept_raw;
        resources->input.release_software_levers();
        // Looked up again in the save, because keep_stage_replay may have emptied the old
        // playback.
        playback = find_stage_replay(setup, resources->save.replays);
        replay_recorder = ReplayRecorder(static_cast<std::int32_t>(setup.select_stage()));
        bonus_recording = false;
        record_pending = false;
        meter_distance = 0;
        if (subtitles) *subtitles = subtitles::Subtitles(subtitles->track());
        // While this is false, Run::frame shows the new drive's position without blending.
        interpolate_between_ticks = false;
        post_run->reset();
        // The slots are wiped before the HUD is reset, so the wipe cannot undo anything the reset
        // puts into the layer.
        for (sprites::Slot& s : layer.slots) s = sprites::Slot{};
        hud->reset(layer);
        // The scene is swapped only when the rebuilt drive asks for another one than is loaded.
        if (drive->com_index != scene_index) return swap_scene();
        return {};
    }
    if (std::holds_alternative<rf::Quit>(flow) || std::holds_alternative<rf::RunOver>(flow)) {
        const bool is_quit = std::holds_alternative<rf::Quit>(flow);
        if (setup.keep_replay_on_leave) keep_stage_replay(true);
        if (sound) {
            sound->system().stop_all();
            sound->flush();
        }
        fmt::print(stderr, "{}: leaving play\n", is_quit ? "Quit" : "RunOver");
        // Both steps set run_over, which ends the tick loop in Run::frame; quit tells the two
        // apart.
        quit = is_quit;
        run_over = true;
        return {};
    }
    if (const auto* done = std::get_if<rf::RankingDone>(&flow)) {
        resources->save.set_ranking_entry(done->table, save_rows(done->rows), done->commit);
        fmt::print(stderr, "ranking table {} updated (packed into the save: {})\n", done->table, done->commit);
        return {};
    }
    if (const auto* keep = std::get_if<rf::KeepReplay>(&flow)) {
        keep_stage_replay(keep->keep);
        return {};
    }
    if (std::holds_alternative<rf::AskRecord>(flow)) {
        fmt::print(stderr, "[play tick {}] replay: asking to record (one is stored)\n", play_tick);
        hide_dialog_slots(layer);
        // The answer reaches the flow from the driving tick, which steps the dialog.
        exit_dialog = run_texts.record_dialog;
        return {};
    }
    return {};  // Ranking: the flow goes on by itself
}

// The playback is moved out before anything is decided, so a replay that was not being recorded is
// dropped whatever keep says. Only the selected stage carries over to the fresh playback and
// recorder.
void Run::keep_stage_replay(bool keep) {
    ReplayPlayback taken = std::move(playback);
    playback = ReplayPlayback{};
    playback.select_stage = taken.select_stage;
    if (taken.state != ReplayPlayback::State::Recording) return;
    ReplayRecorder recorder = std::move(replay_recorder);
    replay_recorder = ReplayRecorder(recorder.select_stage);
    // A demo is not stored even when keep is true.
    if (!keep || demo) {
        fmt::print(stderr, "replay: not kept\n");
        return;
    }
    KeptReplay kept;
    kept.stage = static_cast<std::uint32_t>(recorder.select_stage);
    kept.kept = true;
    kept.tracks = std::move(recorder.tracks);
    resources->save.keep_replay(static_cast<std::int32_t>(setup.difficulty), std::move(kept));
    fmt::print(stderr, "replay: kept select stage {} at difficulty {}\n", recorder.select_stage, setup.difficulty);
}

void Run::on_stage_cleared(bool cleared, front::SoundCodes& sounds) {
    const engine::Drive& d = *drive;
    Save& save = resources->save;
    if (cleared) {
        // The variant shares one mark, number 20, whatever its stage; otherwise stage 7 sets mark
        // 7. An index above 20 sets none.
        const std::uint64_t index = setup.variant ? 20 : d.rules.stage;
        if (index <= 20) save.set_clear_mark(static_cast<std::size_t>(index), d.rules.continues);
        // A stage with an ending shows it first; the ranking prompt follows at its end.
        const std::uint64_t stage = d.rules.stage;
        const auto& endings = d.rules.tables.ending_values;
        // A stage outside the table, or with a value below 4, goes straight to the ranking prompt.
        // So does one whose ending fails to start, after the error is printed.
        if (stage < endings.size() && endings[stage] >= 4) {
            auto started = layout_ending_staff_roll(*this, EndingChoice::FromDrive, 1);
            if (started) return;
            fmt::print(stderr, "ending: {}\n", started.error().short_form());
        }
    }
    offer_ranking_prompt(cleared, sounds);
}

// Fills the prompt from the finished drive. The tables in it are converted copies, so the save
// changes only when a RankingDone step comes back.
void Run::offer_ranking_prompt(bool with_remaining, front::SoundCodes& sounds) {
    const engine::Drive& d = *drive;
    Save& save = resources->save;
    const std::int32_t score = d.rules.score(with_remaining);
    // The limit is inclusive: exactly 30.0 still counts as PRO.
    const bool pro = meter_distance <= 30.0f;
    fmt::print(stderr, "[play tick {}] ranking value {}, PRO {} ({:.1f} m with the meter shown)\n", play_tick, score, pro,
               meter_distance);
    front::RankingResult prompt;
    prompt.tables = ranking_tables(save);
    prompt.stage = static_cast<std::size_t>(d.rules.stage);
    prompt.score = score;
    prompt.mark = pro ? 1 : 0;
    prompt.power_notch = resources->input.power();
    prompt.keep_timed_out = setup.levels().save_timed_out_names;
    post_run->offer_ranking(prompt, sounds);
}

std::expected<void, Error> Run::on_pause_choice(front::PauseChoice choice) {
    std::optional<sound::Sound>& sound = resources->sound;
    if (sound) sound->set_paused(0);
    // The levers go back to their paused positions for every choice, before Quit or Retry is
    // carried out.
    resources->input.set_notches(pause_levers[0], pause_levers[1]);
    // A script with notches keeps its own lever input. Otherwise only the two lever values are
    // replaced, and the horn and ATS flags are carried over.
    if (input_script.notches.empty())
        drive_input = engine::DriveInput::make(drive_input.horn_held(), drive_input.horn_pressed(),
                                               drive_input.ats_confirm(), pause_levers[0], pause_levers[1]);
    fmt::print(stderr, "pause: {}\n", choice_name(choice));
    switch (choice) {
    case front::PauseChoice::Resume: return {};
    case front::PauseChoice::Quit: return apply_run_flow(front::run_flow::Quit{});
    case front::PauseChoice::Retry: return apply_run_flow(front::run_flow::Restart{});
    }
    return {};
}

}  // namespace vantrel::play
