#pragma once
// The stage sound capture: a private copy of the stage's sound cues stepped with a replayed
// drive, recording for every ticked row the commands the game would have sent on it. Nothing
// plays; the commands are only collected.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "trace/drive/drive_replay.hpp"
#include "trace/sound/row_commands.hpp"
#include "vantrel/audio/sound_system.hpp"
#include "vantrel/audio/sound_tables.hpp"
#include "vantrel/audio/stage_sound.hpp"
#include "vantrel/engine/drive.hpp"

namespace vantrel::tools::trace {

// What a replay needs to run a capture: the stage's record and the run's shared tables.
struct SoundHook {
    audio::StageRecord record;
    std::shared_ptr<const audio::SoundTables> tables;
};

class SoundCapture {
public:
    // A fresh sound system told to stop everything first (so the first row begins with
    // StopAll), and the stage's cues over a copy of the record.
    static SoundCapture start(const SoundHook& hook, const engine::Drive& drive);

    // Once per ticked row, after Drive::tick.
    void tick(std::size_t row, const engine::Drive& drive, const audio::CueSnapshot& before,
              const engine::TickOutput& out, bool horn_held);

    audio::StageSound& stage() { return *stage_; }
    audio::SoundSystem& system() { return *system_; }
    const std::vector<RowCommands>& rows() const { return rows_; }
    std::vector<RowCommands> take_rows() { return std::move(rows_); }

private:
    SoundCapture(std::shared_ptr<const audio::SoundTables> tables);

    std::shared_ptr<const audio::SoundTables> tables_;
    // Held apart so that the cue state may keep its reference to the tables while moved.
    std::unique_ptr<audio::SoundSystem> system_;
    std::unique_ptr<audio::StageSound> stage_;
    std::vector<SoundCommand> pending_;
    std::vector<RowCommands> rows_;
};

// The capture as a replay observer: a new capture for every pass, the running sounds started
// at once for a demo, the continue voices after a station finish that ends in a game over.
class CaptureObserver final : public DriveReplayObserver {
public:
    CaptureObserver(const SoundHook& hook, bool demo) : hook_(hook), demo_(demo) {}

    void start(const engine::Drive& d) override;
    void before_tick(const engine::Drive& d) override;
    void after_tick(std::size_t row, const engine::Drive& d, const engine::TickOutput& out,
                    bool horn_held) override;
    void after_station_finish(engine::Drive& d, const engine::StationResult& result) override;
    void clear() override;

    // What the last pass recorded (empty without one).
    std::vector<RowCommands> take_rows();

private:
    const SoundHook& hook_;
    bool demo_ = false;
    std::optional<SoundCapture> capture_;
    audio::CueSnapshot before_;
};

}  // namespace vantrel::tools::trace
