#pragma once
// The play/ folder (docs/architecture.md): the run of a stage and its modes, the route scene,
// the movie player, frame pacing and the sound front. It may include platform/ to hud/.
//
// One stage being played, from Run::start until the front end takes its resources back. The
// run owns everything it holds: the resources the front end lends it for its whole life, the
// stage tables, the drive, the route scene in use and the one loading ahead, the HUD, the
// English overlays, the post-run flow, the subtitles and the replay to play back.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/engine/drive.hpp"
#include "vantrel/engine/events.hpp"
#include "vantrel/front/language.hpp"
#include "vantrel/front/menu.hpp"
#include "vantrel/front/screen_tables.hpp"
#include "vantrel/hud/hud.hpp"
#include "vantrel/hud/hud_draw.hpp"
#include "vantrel/hud/stage_texts.hpp"
#include "vantrel/input/input.hpp"
#include "vantrel/english/locale/stage_catalogue.hpp"
#include "vantrel/english/locale/ui_strings.hpp"
#include "vantrel/play/bonus_tables.hpp"
#include "vantrel/play/ending_sequence.hpp"
#include "vantrel/storage/home/game_dirs.hpp"
#include "vantrel/play/jobs.hpp"
#include "vantrel/play/opening_state.hpp"
#include "vantrel/platform/window.hpp"
#include "vantrel/play/run_frame.hpp"
#include "vantrel/play/run_graphics.hpp"
#include "vantrel/play/run_setup.hpp"
#include "vantrel/play/stage_intro.hpp"
#include "vantrel/storage/replay/replay_store.hpp"
#include "vantrel/input/rumble/rumble.hpp"
#include "vantrel/storage/save/save.hpp"
#include "vantrel/play/scene/route_scene.hpp"
#include "vantrel/hud/screens/pause_menu.hpp"
#include "vantrel/hud/screens/post_run.hpp"
#include "vantrel/hud/screens/result_replay.hpp"
#include "vantrel/input/script/input_recorder.hpp"
#include "vantrel/input/script/input_script.hpp"
#include "vantrel/play/sound/sound.hpp"
#include "vantrel/sprites/retained.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/sprites/sprite_layer.hpp"
#include "vantrel/english/subtitles/subtitles.hpp"
#include "vantrel/front/weather/weather.hpp"

namespace vantrel::window {
struct GpuContext;
}

namespace vantrel::play {

// Where a shot of a run takes its windowless GPU context (empty: the process's own).
using RunShotGpu = std::function<std::expected<std::shared_ptr<const window::GpuContext>, std::string>()>;

// The side files of a shot at `shot`: its extension replaced by `suffix` ("world.ppm",
// "layer.txt"), or a dot and the suffix appended to a path without one.
std::filesystem::path shot_side_path(const std::filesystem::path& shot, std::string_view suffix);
// VANTREL_SHOT_LAYER asks for the side files: set and not exactly "0".
bool shot_layer_wanted(const char* value);

// What the front end lends a run, whole, and gets back when the run ends.
struct RunResources {
    GameDirs dirs;
    sprites::SpriteBank bank;
    sprites::SpriteLayer layer;
    Save save;
    input::Input input;
    std::optional<sound::Sound> sound;      // none when the game runs silent
    std::shared_ptr<RunGraphics> graphics;  // the window's (run_graphics); none in a headless run
    script::InputRecorder recorder;
};

// Save image bytes the run start reads.
inline constexpr std::size_t kSaveControlMode = 818;
inline constexpr std::size_t kSaveVibration = 819;
inline constexpr std::size_t kSaveSpeedometer = 820;
inline constexpr std::size_t kSaveSecondOption = 821;

// Copies taken at the start for issue marks.
struct StartSettings {
    Settings settings;
    SaveImage save{};
    input::HintDevice hint = input::HintDevice::Follow;  // Follow: unset
};

// The run's yes/no dialog: the screen tables' fourth dialog titled with "record_title", and the
// dialog sheet it draws from.
struct RunTexts {
    std::string record_title;
    front::ExitDialog record_dialog;
    std::vector<front::SpriteCell> dialog_cells;
};

struct SceneAhead {
    std::uint32_t route_index = 0;
    Job<scene::Scene> job;
};

// Run::start's own inputs besides the resources and the setup: tests put a scene builder of
// their own in.
struct RunStartOptions {
    SceneBuilder build_scene = scene_job_with_routes;
};

// An attract demo drive in progress: its demo tick, the two places of its captions, which
// demo runs (0 or 1), whether a button ended it, and a word carried through.
struct AttractDemoState {
    std::uint32_t tick = 0;
    std::array<std::array<std::int16_t, 2>, 2> positions{};
    std::uint8_t demo_number = 0;
    std::uint8_t ended_by_button = 0;
    std::uint16_t carried = 0;
};

// What the run's world view shows.
namespace world_view {
inline constexpr std::uint8_t cab = 0;
inline constexpr std::uint8_t still = 1;
inline constexpr std::uint8_t station_result = 2;
}  // namespace world_view

// The post-run flow's screens as the run tells them apart: 2 driving with no screen, 3 the
// pause menu, 2 to 8 the screens over the HUD (4 the station result over the replay of the
// stop, 5 the tick after it and the wait before a continue prompt, 6 the prompt counting
// down, 7 its last second once chosen or run out, 8 the wait after a stage's end), 0 and 1
// the full-screen station result (no screen of this flow is one), 9 to 15 the report screens
// (10 asks whether to record over a kept replay, 14 closes the run).
std::uint8_t flow_screen(const front::PostRunState& state);
// The time the open flow screen hands the HUD in place of the drive's remaining time: the
// station result's new remaining time once it has counted it, and after the screen has gone
// until the run has finished the station; none otherwise.
std::optional<std::int32_t> flow_panel_time(const front::PostRunState& state);

// The view of the drive the HUD reads, made afresh for each use.
hud::DriveView drive_snapshot(const engine::Drive& drive);
// What the post-run flow sees of the drive this tick; `replay_state` as the flow reads it.
front::PostRunView post_run_view(const engine::Drive& drive, std::uint8_t replay_state);
// What the station result's replay is built from: the drive's stop record, stage and station,
// and the next station's record value as the result view.
screens::ReplayInputs result_replay_inputs(const engine::Drive& drive);
// Sets the drive's per-leg tick (the one replays store) with its pending leg-start tick.
void set_drive_tick(engine::Drive& drive, std::uint32_t tick);

// The rumble pulse a run holds: the strengths of the pulse and the ticks it is still held
// after the current one. `step` gives the tick's motor output: nothing unless allowed and the
// level (1 to 3) has a strength; a pulse starts on a tick with a cue count and lasts the
// levels' duration in ticks, a new count starting it again.
struct RumblePulse {
    float strong = 0, weak = 0;
    std::uint32_t hold = 0;
    rumble::MotorLevels step(const rumble::RumbleLevels& levels, std::uint8_t level, bool allowed, bool pulse);
};

// The event-log lines of a tick: each event that the previous tick did not also have, as
// "[{global tick}] {debug text}\n".
std::string new_event_lines(std::span<const engine::DriveEvent> previous, std::span<const engine::DriveEvent> now,
                            std::uint32_t global_tick);

// The save's ranking tables as the ranking screens show them.
std::vector<front::RankingTable> ranking_tables(const Save& save);

// The 256 station ticks a kept replay gives a drive (a track's station tick where it has one).
std::vector<engine::ReplayStationTick> replay_station_ticks(const KeptReplay& replay);

// A tick's HUD input: the segment flag and the horn and ATS bytes of the input the drive took.
struct HudTickBytes {
    bool segment_changed = false;
    std::uint8_t horn_held = 0;
    std::uint8_t ats_confirm = 0;
};

class Run;

// A start that failed: its error, and the lent resources handed back whole.
struct RunStartFailure {
    Error error;
    std::unique_ptr<RunResources> resources;
};

class Run {
public:
    static std::expected<std::unique_ptr<Run>, RunStartFailure> start(RunResources resources, RunSetup setup,
                                                                      RunStartOptions options = {});

    // Starts the scene-ahead job for a route, unless it is the route in use or the one loading.
    void start_scene_job(std::uint32_t route_index, std::string route_name, std::vector<std::uint64_t> extra_routes);
    void scene_job_for_next_route(std::optional<std::uint32_t> next_route);
    void scene_job_for_station(std::uint64_t station, std::vector<std::uint64_t> extra_routes);
    // Installs the scene of the drive's loaded route: the ahead job's when it loaded that route,
    // else one loaded here. A failure leaves the old scene in place.
    std::expected<void, Error> swap_scene();
    // Hands the scene's page textures to the world renderer; nothing without graphics.
    std::expected<void, Error> prepare_world_view();

    // The run taken apart at its end: the pad stops, the sound front goes back with its stage
    // sound reset (a front without an output device only when a sound log is kept), the layer
    // with every slot hidden and its lists empty; everything else is dropped, and a scene job
    // still loading is let go.
    static RunResources finish(std::unique_ptr<Run> run);

    // One redraw: the due ticks, then (with a window) the world under the 2D layer, presented,
    // and the statistics title twice a second. Tick and interface-text errors end it.
    std::expected<void, Error> frame(const FrameHost& host = {});
    // Resize, focus and the watched keys.
    void on_window_event(const platform::WindowEvent& event);
    // The world of this tick: the cab, none, or the station result, by the post-run screen.
    void update_world_view();
    // The frame-trace name of what the frame shows.
    std::string_view screen_name() const;
    TitleItems title_items(const FrameClock::Sample& sample) const;
    std::expected<bool, Error> rebuild_frame_text();
    // A picture of the run as it stands, at its output size, into `path` (P6 PPM), or instead the
    // world alone and the layer's dump beside it when VANTREL_SHOT_LAYER asks for them. Gives the
    // files written, in their order. It draws through the shots, a layer above the run, and is
    // defined with them (modes/shot/run_shot.cpp).
    std::expected<std::vector<std::filesystem::path>, Error> write_shot(const std::filesystem::path& path,
                                                                        const RunShotGpu& gpu = {});
    // The cab world's effect quads in their order (mask, coupling band, weather, ending bands,
    // and with a window's aspect the opening's border), opaque black at depth code 0.
    void push_cab_effects(effects::EffectLists& out, float aspect, float fraction,
                          std::optional<float> border_aspect) const;
    bool coupling_band_shown() const;
    // Fog in the cab world: the switch on, and the scene's weather with its rain.
    bool world_fog() const;

    // One logic tick: the mode machine, then the rumble pulse and the sound-log line, which
    // run even when the mode machine failed; its error is returned afterwards.
    std::expected<void, Error> tick();

    // The devices polled once: `drive_input`, `buttons` and `button_words` written.
    input::Controls poll_input();
    // The poll, then the tick recorded into the replay or a stored one played in its place.
    input::Controls record_inputs();
    // Starts the replay segment of a leg (kind 1: the drive tick one behind).
    void begin_recording(std::int32_t key, std::uint32_t kind);
    // Writes a replay's input state over the poll; the live pause bit stays.
    void apply_replay_input(const InputSnapshot& state, std::uint32_t live_pressed,
                            std::optional<std::uint32_t> drive_tick);
    void note_station_passed();

    // Carries out a step the post-run flow asked for.
    std::expected<void, Error> apply_run_flow(const front::RunFlow& flow);
    std::expected<void, Error> on_pause_choice(front::PauseChoice choice);
    void on_stage_cleared(bool cleared, front::SoundCodes& sounds);
    // Logs the ranking line and opens the ranking prompt with the drive's score.
    void offer_ranking_prompt(bool with_remaining, front::SoundCodes& sounds);
    void keep_stage_replay(bool keep);
    void play_ui_sounds(const front::SoundCodes& sounds);
    void redraw_flow(const std::array<sprites::Anchor, sprites::layer_slots>& saved_anchors);
    void tick_hud(const HudTickBytes& bytes);
    // Steps an open yes/no dialog; its answer goes to the flow when the flow asks for one.
    void step_exit_dialog(front::SoundCodes& sounds);
    std::uint8_t flow_state() const;
    // The bonus game's HUD and scene kept in step with the drive's bonus state (bonus/).
    std::expected<void, Error> step_bonus_game();

    RunSetup setup;
    StartSettings start_settings;
    std::optional<StageData> stage_data;
    std::int32_t stage_rule_value = 0;
    std::optional<engine::Drive> drive;
    engine::DriveEvents events;
    engine::DriveInput drive_input;
    std::unique_ptr<RunResources> resources;
    std::optional<scene::Scene> scene;
    std::uint32_t scene_index = 0;
    std::optional<SceneAhead> scene_ahead;
    std::optional<float> cab_tangent;
    std::optional<weather::WeatherOverlay> weather;
    std::optional<sprites::RetainedCompositor> compositor;  // none: ticks compose nothing
    std::optional<hud::Hud> hud;
    hud::Speedometer speedometer;
    std::optional<front::PostRun> post_run;
    std::optional<front::ExitDialog> exit_dialog;  // open while the run asks a yes/no question
    front::PauseHintTexts hint_texts;
    RunTexts run_texts;
    std::string mark_saved_text;
    std::optional<locale::CaptionTemplates> caption_names;
    std::optional<subtitles::Subtitles> subtitles;
    ReplayPlayback playback;
    ReplayRecorder replay_recorder{0};
    script::InputScript input_script;
    std::uint64_t play_tick = 0;  // every tick of the run, in every mode
    std::optional<Error> deferred_error;
    rumble::RumbleLevels rumble;
    front::MenuInput buttons;                     // this tick's presses, read by the next tick
    std::array<std::uint32_t, 3> button_words{};  // held, pressed, third word of the last poll
    std::array<std::uint8_t, 2> pause_levers{};
    std::optional<AttractDemoState> demo;
    // The attract opening and the stage intro in progress (play/opening, play/intro).
    std::optional<OpeningState> opening;
    std::optional<StageIntroState> intro;
    std::uint8_t rumble_level = 0;  // 0 off, 1 to 3 a strength of `rumble`
    RumblePulse rumble_pulse;
    rumble::MotorLevels rumble_output;  // what the pad was last told
    float meter_distance = 0;           // metres driven with the speedometer shown
    bool speedometer_option = true;
    std::uint8_t world_view = world_view::cab;
    bool record_pending = false;
    bool bonus_recording = false;
    std::optional<std::uint64_t> tick_offset;
    bool quit = false;
    // The ending while it plays and the tables it was laid out from; the drive's ending flag
    // (set: a cleared stage ends plainly).
    std::optional<EndingState> ending;
    std::optional<EndingTables> ending_tables;
    bool ending_flag = false;
    std::array<std::uint8_t, 256> keys_held{};
    std::array<std::uint8_t, 256> keys_pressed{};  // since the last read (input/key_latch.hpp)
    bool interpolate_between_ticks = false;
    bool focused = true;
    bool run_over = false;
    SceneBuilder build_scene = scene_job_with_routes;
    // The bonus game's tables, read on its first tick; set, TR set 9 is in the scene too.
    bool bonus_loaded = false;
    BonusHudTables bonus_tables;
    // The frames: their clock, what the last one drew (the blended position and its fraction,
    // the band, the cab field of view, the statistics title), and the special views that the
    // opening, the bonus game and the ending plug in.
    FrameClock frame_clock;
    world::FrameGeometry geometry;
    TrackPos frame_position;
    float frame_alpha = 1.0f;
    float needle_alpha = 1.0f;
    float band = 0.13f;
    std::uint16_t cab_fov = 450;
    std::string debug_title;
    std::unique_ptr<RunSpecialViews> special_views;
    // The station result's replay world while the result screen shows it.
    std::optional<screens::ResultReplay> result_view;

private:
    Run() = default;
    std::expected<void, Error> demo_tick();
    std::expected<void, Error> pause_tick(const std::array<sprites::Anchor, sprites::layer_slots>& saved);
    std::expected<void, Error> driving_tick(const std::array<sprites::Anchor, sprites::layer_slots>& saved);
    SceneRequest scene_request(std::string route_name, std::vector<std::uint64_t> extra_routes) const;
};

// The run's English stage pieces and its flow state, made at its start.
struct StageExtras {
    hud::StageTexts texts;
    front::PostRun post_run;
    front::PauseHintTexts hint_texts;
    std::string record_title;
    front::ExitDialog record_dialog;
    std::vector<front::SpriteCell> dialog_cells;
    std::string mark_saved;
    std::string replay_mark;
    std::optional<subtitles::Subtitles> subtitles;
};

struct StageExtrasInputs {
    const hud::Hud& hud;
    const sprites::SpriteBank& bank;
    const hud::StageTextInputs& names;
    const PeImage& image;
    const RunSetup& setup;
    const GameDirs& dirs;
    const engine::Drive& drive;
    bool rumble = false;
};

// Builds the stage texts on a scoped worker while this thread reads the screen tables, the
// interface texts, the subtitles and the stage sound; `sound` changes in place.
std::expected<StageExtras, Error> start_stage_extras(const StageExtrasInputs& in, std::optional<sound::Sound>& sound);

// The English station plates of the run, fed the plate names that the run's catalogue gave
// (none: no plates): on plate tables without name sprites (Dreamcast data, with
// `dreamcast_plates` on) every named station is given one first.
void set_up_english_plates(hud::Hud& hud, const sprites::SpriteBank& bank,
                           const std::optional<hud::IdNames>& plate_names, bool synthetic_plates);

}  // namespace vantrel::play
