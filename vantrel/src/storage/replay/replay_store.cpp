/*
 * Records a run's inputs stage by stage and keeps finished replays in a file, grouped by
 * difficulty. ReplayRecorder stores a record only when the inputs change: begin_stage() opens a
 * track and record() then runs once per tick. ReplayStore loads the file, looks replays up by
 * difficulty and stage, and writes it back whole. A file that could not be read leaves the store
 * empty but flagged, so that write() tries to copy it aside before replacing it.
 */
#include "vantrel/storage/replay/replay_store.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/base/atomic_write.hpp"
#include "vantrel/storage/home/damaged_file.hpp"

namespace vantrel {

namespace {

// Difficulties and select stages are signed in the game and 32-bit words in the file; the
// file's words are compared as they stand.
std::uint32_t word(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Only a path that does not exist counts as missing. Other trouble, such as denied access, goes on
// to the read in load(), which reports it.
bool file_is_missing(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
}

ReplayGroup* first_group(std::vector<ReplayGroup>& groups, std::uint32_t difficulty) {
    for (auto& g : groups)
        if (g.difficulty == difficulty) return &g;
    return nullptr;
}

const ReplayGroup* first_group(const std::vector<ReplayGroup>& groups, std::uint32_t difficulty) {
    for (const auto& g : groups)
        if (g.difficulty == difficulty) return &g;
    return nullptr;
}

// An entry for the stage whose kept flag is off is passed over, and the search goes on to later
// ones.
const KeptReplay* first_kept(const ReplayGroup& group, std::uint32_t stage) {
    for (const auto& k : group.replays)
        if (k.stage == stage && k.kept) return &k;
    return nullptr;
}

// The file stores buttons inverted, so a held button is a 0 bit and the bits outside the mask are
// 1. rebuilt_inputs() inverts again and masks, which restores the original.
std::uint32_t inverted(std::uint32_t buttons) { return ~(buttons & kReplayButtonMask); }

}  // namespace

// Never fails: no path or no file gives an empty store silently, while an unreadable or malformed
// file gives a warning and an empty store marked as damaged.
ReplayStore ReplayStore::load(const std::optional<std::filesystem::path>& path) {
    ReplayStore store;
    store.path_ = path;
    if (!path || file_is_missing(*path)) return store;
    auto bytes = read_whole_file(*path);
    std::optional<Error> failure;
    if (!bytes) {
        failure = std::move(bytes.error());
    } else if (auto file = ReplayFile::read(*bytes)) {
        store.file_ = std::move(*file);
        return store;
    } else {
        failure = Error(std::move(file.error()));
    }
    fmt::print(stderr, "warning: {}: {}; replays start empty\n", path_text(*path),
               failure->short_form());
    store.damaged_file_ = true;
    return store;
}

// Moves a stage to the given difficulty: its entries under other difficulties are removed, and the
// new replay replaces the one in this group. Lookups return only entries with the kept flag on,
// which the caller must have set, as it is not set here.
void ReplayStore::keep(std::int32_t difficulty, KeptReplay replay) {
    const std::uint32_t d = word(difficulty);
    const auto same_stage = [&](const KeptReplay& k) { return k.stage == replay.stage; };
    for (auto& g : file_.groups)
        if (g.difficulty != d) std::erase_if(g.replays, same_stage);
    ReplayGroup* group = first_group(file_.groups, d);
    if (!group) {
        file_.groups.push_back(ReplayGroup{.difficulty = d, .active = true, .replays = {}});
        // Taken from back() after the push, because growing the vector may have moved the groups.
        group = &file_.groups.back();
    }
    group->active = true;
    std::erase_if(group->replays, same_stage);
    group->replays.push_back(std::move(replay));
    file_.changed = true;
}

// Tries difficulties 0 to 3 in order, so the lowest match wins.
std::optional<std::int32_t> ReplayStore::kept_difficulty(std::int32_t select_stage) const {
    for (std::int32_t d = 0; d < 4; ++d) {
        const ReplayGroup* g = first_group(file_.groups, word(d));
        if (g && first_kept(*g, word(select_stage))) return d;
    }
    return std::nullopt;
}

// The result points into the store, so a later keep() can invalidate it.
const KeptReplay* ReplayStore::find(std::int32_t difficulty, std::int32_t select_stage) const {
    const ReplayGroup* g = first_group(file_.groups, word(difficulty));
    return g ? first_kept(*g, word(select_stage)) : nullptr;
}

// Without a path there is nowhere to write, and that counts as success. If both the copy aside and
// the write fail, the damaged flag stays on and the next call tries the copy again.
std::expected<void, Error> ReplayStore::write() {
    if (!path_) return {};
    // As for the save: the copy aside is tried until it or a write succeeds, and never holds
    // back the write.
    const bool kept = !damaged_file_ || keep_damaged_copy(*path_);
    auto written = write_atomically(*path_, ReplayFile::write(file_));
    if (kept || written) damaged_file_ = false;
    if (!written) return std::unexpected(std::move(written.error()).context("replays"));
    return {};
}

// Gives nothing while the file is flagged as damaged, because a caller that writes these bytes
// itself would skip the copy aside made by write().
std::optional<std::vector<std::uint8_t>> ReplayStore::bytes_to_write() const {
    if (!path_ || damaged_file_) return std::nullopt;
    return ReplayFile::write(file_);
}

// Turns a stored record back into inputs. Notches are stored as raw bytes, so -1 is held as 255,
// read back as -1 and raised to 0, while 5 stays 5.
InputSnapshot rebuilt_inputs(const ReplayRecord& record) {
    const auto notch = [](std::uint8_t stored) {
        return std::max<std::int8_t>(static_cast<std::int8_t>(stored), 0);
    };
    return InputSnapshot{.held = ~record.buttons_c & kReplayButtonMask,
                         .pressed = ~record.buttons_a & kReplayButtonMask,
                         .extra = ~record.buttons_b & kReplayButtonMask,
                         .power = notch(record.power_notch),
                         .brake = notch(record.brake_notch)};
}

// Multiplies in double and rounds to float at the end, as a float 3.6 could change the last digit.
// 10 m/s gives 36 km/h.
float replay_speed_kmh(float metres_per_second) {
    return static_cast<float>(static_cast<double>(metres_per_second) * 3.6);
}

// Adds a track if the station has none. That can move the other tracks, so a returned reference
// holds only until the next call.
ReplayTrack& ReplayRecorder::track_of(std::int32_t station) {
    for (auto& t : tracks)
        if (t.stage == word(station)) return t;
    tracks.push_back(ReplayTrack{.stage = word(station), .recording = false, .mark = -1, .records = {}});
    return tracks.back();
}

ReplayRecord ReplayRecorder::make_record(const InputSnapshot& input, std::int32_t global_tick,
                                         float distance_m, float speed_kmh) const {
    return ReplayRecord{.index = 0,
                        .valid = true,
                        .distance = distance_m,
                        .tick = tick,
                        .value = global_tick,
                        .speed = speed_kmh,
                        .power_notch = static_cast<std::uint8_t>(input.power),
                        .brake_notch = static_cast<std::uint8_t>(input.brake),
                        .buttons_a = inverted(input.pressed),
                        .buttons_b = inverted(input.extra),
                        .buttons_c = inverted(input.held)};
}

void ReplayRecorder::begin_stage(std::int32_t station, const InputSnapshot& input,
                                 std::int32_t global_tick, float distance_m, float speed_kmh) {
    ReplayTrack& track = track_of(station);
    track.recording = true;
    track.records.clear();
    // Must be reset before make_record(), which copies tick into the record.
    tick = 0;
    track.records.push_back(make_record(input, global_tick, distance_m, speed_kmh));
    recording = true;
    // Kept as an index and not a pointer, since track_of() may move the tracks later in the run.
    current_track = static_cast<std::size_t>(&track - tracks.data());
}

// The tick advances on every call while recording, even when nothing is stored, so gaps between
// records show how long inputs were held. Inputs that first change on the third call give records
// with ticks 0 and 3 and indexes 0 and 1.
void ReplayRecorder::record(const InputSnapshot& input, std::int32_t global_tick, float distance_m,
                            float speed_kmh) {
    if (!recording) return;
    ++tick;
    ReplayTrack& track = tracks.at(current_track);
    // The stored notches read as 0 when negative; the snapshot's are compared as given.
    const InputSnapshot masked{.held = input.held & kReplayButtonMask,
                               .pressed = input.pressed & kReplayButtonMask,
                               .extra = input.extra & kReplayButtonMask,
                               .power = input.power,
                               .brake = input.brake};
    // A negative notch never matches its stored form: -1 is rebuilt as 0, so each tick with such a
    // notch adds a record.
    if (!track.records.empty() && rebuilt_inputs(track.records.back()) == masked) return;
    ReplayRecord rec = make_record(input, global_tick, distance_m, speed_kmh);
    rec.index = static_cast<std::uint32_t>(track.records.size());
    track.records.push_back(rec);
}

// Works before the station has been recorded too, because track_of() then adds an empty track.
// begin_stage() clears the records but leaves this value alone.
void ReplayRecorder::set_station_ticks(std::int32_t station, std::int32_t ticks) {
    track_of(station).mark = ticks;
}

}  // namespace vantrel
