#pragma once
// The kept replays of REPLAY.DAT (at most one per select stage, in the group of the difficulty
// it was kept at) and the recorder that takes a stage run's inputs down as they change.
//
// The records are REPLAY.DAT's own (replay_file.hpp): a group's `active` is set when keeping
// creates or updates it, a replay's `stage` is its select stage (20 for the variant run), a
// track's `stage` is the drive's station index at the departure and its `mark` the station's
// tick count (-1 until the station is finished). A record holds the distance to the stopping
// point, the recorder's tick, the run's global tick (`value`), the speed in km/h, the NOT of
// the pressed, third and held button words (`buttons_a`, `b`, `c`) and the notches, signed
// bytes stored as they are.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/replay_file.hpp"

namespace vantrel {

// The two button bits a replay keeps: bit 8 (horn) and bit 20 (ATS confirm).
inline constexpr std::uint32_t kReplayButtonMask = 0x100100;

class ReplayStore {
public:
    // Never fails. No path: an empty store that is never written. A missing file is an empty
    // store, silently; an unreadable or invalid one warns and gives an empty store, and is
    // copied aside as REPLAY.DAT.bad before the first write replaces it. The path is kept in
    // every case.
    static ReplayStore load(const std::optional<std::filesystem::path>& path);

    // Keeps `replay` as the only one of its select stage, at the end of the first group of
    // `difficulty` (appended when missing); sets the header flag.
    void keep(std::int32_t difficulty, KeptReplay replay);
    // The first of the difficulties 0 to 3 whose first group holds a kept replay of the select
    // stage.
    std::optional<std::int32_t> kept_difficulty(std::int32_t select_stage) const;
    // The first kept replay of the select stage in the first group of the difficulty.
    const KeptReplay* find(std::int32_t difficulty, std::int32_t select_stage) const;
    // Writes REPLAY.DAT with write_atomically; no path is success without writing. Failures
    // carry "replays".
    std::expected<void, Error> write();
    // The bytes `write` would put at the path, for a write elsewhere; none without a path, or
    // while the loaded file still waits to be copied aside (only `write` does that).
    std::optional<std::vector<std::uint8_t>> bytes_to_write() const;

    const std::vector<ReplayGroup>& groups() const { return file_.groups; }
    bool header_flag() const { return file_.changed; }
    const std::optional<std::filesystem::path>& path() const { return path_; }
    // The file as it will be written.
    const ReplayFile& file() const { return file_; }

private:
    ReplayFile file_;
    std::optional<std::filesystem::path> path_;
    bool damaged_file_ = false;  // the loaded file is copied aside before the first write
};

// What the stage run hands the recorder each tick. The recorder keeps only the bits of
// kReplayButtonMask of each word.
struct InputSnapshot {
    std::uint32_t held = 0;
    std::uint32_t pressed = 0;
    std::uint32_t extra = 0;
    std::int8_t power = 0;
    std::int8_t brake = 0;
    bool operator==(const InputSnapshot&) const = default;
};

// The inputs a stored record stands for: each word NOT the stored one within the mask, and
// the notches with a negative stored notch read as 0.
InputSnapshot rebuilt_inputs(const ReplayRecord& record);

// The speed a record stores: metres per second × 3.6 in double precision, then single.
float replay_speed_kmh(float metres_per_second);

class ReplayRecorder {
public:
    explicit ReplayRecorder(std::int32_t stage) : select_stage(stage) {}

    // Starts (or restarts, clearing it) the track of `station` with its first record.
    void begin_stage(std::int32_t station, const InputSnapshot& input, std::int32_t global_tick,
                     float distance_m, float speed_kmh);
    // One tick: counts it and, when recording and the inputs differ from the last record's,
    // appends a record.
    void record(const InputSnapshot& input, std::int32_t global_tick, float distance_m,
                float speed_kmh);
    // Sets the tick count of the track of `station`, appending the track when missing.
    void set_station_ticks(std::int32_t station, std::int32_t ticks);

    bool recording = false;
    std::size_t current_track = 0;
    std::vector<ReplayTrack> tracks;
    std::int32_t select_stage = 0;
    std::uint32_t tick = 0;  // wraps

private:
    ReplayTrack& track_of(std::int32_t station);
    ReplayRecord make_record(const InputSnapshot& input, std::int32_t global_tick, float distance_m,
                             float speed_kmh) const;
};

}  // namespace vantrel
