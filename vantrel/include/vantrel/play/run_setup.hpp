#pragma once
// What one stage run is started with and what its start reads before anything is drawn: the
// run's parameters, the stage tables of the executable (with the adjustments a converted
// Dreamcast image takes), the drive built from them, the widened cab view, the configuration a
// route scene is built from, the input script and the stored replay to play back.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/engine/drive.hpp"
#include "vantrel/engine/physics.hpp"
#include "vantrel/engine/rule_tables.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/replay_file.hpp"
#include "vantrel/formats/result_camera.hpp"
#include "vantrel/formats/stage_tables.hpp"
#include "vantrel/input/input.hpp"
#include "vantrel/storage/home/game_dirs.hpp"
#include "vantrel/play/opening_state.hpp"
#include "vantrel/storage/replay/replay_store.hpp"
#include "vantrel/hud/screens/result_replay.hpp"
#include "vantrel/input/script/input_script.hpp"
#include "vantrel/storage/settings/settings.hpp"

namespace vantrel::play {

// The two bytes that let a run play a stored replay back. The front end's run set-up and the
// play command both set `allowed()`; every reader asks `allow()`, so the pair has one meaning.
struct PlaybackGates {
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    static constexpr PlaybackGates allowed() { return {2, 0}; }
    constexpr bool allow() const { return first == 2 && second == 0; }
    bool operator==(const PlaybackGates&) const = default;
};

struct OutputSize {
    std::uint32_t width = 640;
    std::uint32_t height = 480;
    bool operator==(const OutputSize&) const = default;
};

// The parameters of one run, kept unchanged while it lasts. `settings` holds the text part
// and the levels and switches together.
struct RunSetup {
    Settings settings;
    input::InputOptions input;
    std::optional<std::filesystem::path> inputs;  // the input script to replay
    std::uint64_t stage = 0;                      // 0 to 19
    std::uint64_t difficulty = 0;                 // 0 to 3
    std::uint64_t station = 0;
    std::uint8_t control_mode = 0;
    OutputSize output_size;                       // the window's, or a headless run's frame
    std::optional<std::uint8_t> speedometer;
    bool mute = false;
    bool variant = false;  // the run's select stage is then 20
    PlaybackGates playback;
    bool replay = false;   // play back the stored replay of this stage
    bool keep_replay_on_leave = false;  // leaving play keeps the recorded replay (menu runs: off)
    std::optional<std::filesystem::path> save;
    std::optional<std::filesystem::path> replays;

    const SwitchSet& levels() const { return settings.switches; }
    // A run's canvas has side margins with the enhanced HUD, which sits at the window's edges,
    // and none with the original 4:3 layout: in a window and headless alike, whatever the
    // menus' own `wide_menus` switch says.
    bool wide_canvas() const { return settings.hud_layout == HudLayoutMode::Enhanced; }
    // 20 for the variant entry, else the stage.
    std::uint64_t select_stage() const { return variant ? 20 : stage; }
};

// A stage of 20 or more, or a difficulty of 4 or more, would read the rule tables past their
// end: the engine's own errors ("stage {} out of range", "difficulty {} out of range") under
// "starting the stage".
std::expected<void, Error> check_stage_range(std::uint64_t stage, std::uint64_t difficulty);

struct StageData {
    engine::DriveTables drive;
    engine::RuleTables rules;
    StageTables stages;
    ResultCameraTables result_camera;
    // The station result's scenery and consist sets: not in the executable's tables as read
    // here, so taken from the built-in stage data when the run starts (empty without it: the
    // replay then shows the camera's own model only). The stop view's formations ride in
    // `stages.stop_view`, from the same data.
    screens::PieceSetList result_scenery;
};

// The tables in their reading order; the first failure is returned without context. On a
// Dreamcast image, `pc_start_times` gives the easiest difficulty's start times 50 more and
// `pc_result_monitor` puts the PC's result monitor back.
std::expected<StageData, Error> load_stage_data(const PeImage& image, const SwitchSet& levels);

// The drive of the setup's stage and difficulty from `station`, reading route files from
// `dirs`. Prints "stage {} difficulty {} from station {} ({})" on success ("?" for a station
// without a name); a failure is under "starting the stage".
std::expected<engine::Drive, Error> build_drive(const StageData& data, const RunSetup& setup, std::uint64_t station,
                                                const GameDirs& dirs);
// The same line, for a drive that was built elsewhere.
std::string start_line(const engine::Drive& drive, std::uint64_t stage, std::uint64_t difficulty,
                       std::uint64_t station);
// The file name of the drive's loaded route; empty when it has none.
std::string loaded_route_name(const engine::Drive& drive);

// The cab view's widened tangent; none unless `wide_visibility` is on.
std::optional<float> cab_view_tangent(const RunSetup& setup);

// What a route scene is built from; equal configurations give interchangeable scenes.
// Members in the order equality compares them.
struct SceneConfig {
    std::string route_name;
    std::optional<float> cab_tangent;
    SwitchSet levels;
    std::array<bool, 4> scene_switches{};  // max_lod, even_track_width, early_activation, distance_fade
    std::uint8_t draw_distance = 1;
    std::uint64_t stage = 0;
    std::optional<std::filesystem::path> texture_pack;  // compared component by component
    bool operator==(const SceneConfig&) const = default;
};

SceneConfig scene_config(std::string_view route_name, const RunSetup& setup);

// An empty script without a path; else the file's text parsed, failures under the path.
std::expected<script::InputScript, Error> load_input_script(const std::optional<std::filesystem::path>& path);

// The stored replay of a run: off (no playback is possible), recording the player's inputs
// (no replay of the select stage and difficulty is kept yet; the run's ReplayRecorder holds
// them), a kept replay loaded with no track playing, or one of its tracks playing.
struct ReplayPlayback {
    enum class State : std::uint8_t { Off, Recording, Loaded, Playing };
    State state = State::Off;
    KeptReplay replay;  // a copy of the stored entry while loaded or playing
    std::uint64_t select_stage = 0;
    // While playing: the track, the position of its next sample, the ticks played and the
    // input state in force.
    std::size_t track = 0;
    std::size_t next = 0;
    std::uint32_t ticks = 0;
    InputSnapshot current;
    bool playing_back() const { return state == State::Loaded || state == State::Playing; }
    bool operator==(const ReplayPlayback&) const = default;
};

ReplayPlayback find_stage_replay(const RunSetup& setup, const ReplayStore& kept);

}  // namespace vantrel::play
