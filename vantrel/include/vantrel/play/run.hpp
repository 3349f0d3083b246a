#pragma once
// One stage being played, from Run::start until the front end takes its resources back. The
// run owns everything it holds: the resources the front end lends it for its whole life, the
// stage tables, the drive, the route scene in use and the one loading ahead, the HUD, the
// English overlays, the post-run flow, the subtitles and the replay to play back.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/engine/drive.hpp"
#include "vantrel/engine/events.hpp"
#include "vantrel/front/screen_tables.hpp"
#include "vantrel/hud/hud.hpp"
#include "vantrel/hud/stage_texts.hpp"
#include "vantrel/input/input.hpp"
#include "vantrel/locale/stage_catalogue.hpp"
#include "vantrel/locale/ui_strings.hpp"
#include "vantrel/play/game_dirs.hpp"
#include "vantrel/play/jobs.hpp"
#include "vantrel/play/run_graphics.hpp"
#include "vantrel/play/run_setup.hpp"
#include "vantrel/replay/replay_store.hpp"
#include "vantrel/rumble/rumble.hpp"
#include "vantrel/save/save.hpp"
#include "vantrel/scene/route_scene.hpp"
#include "vantrel/screens/pause_menu.hpp"
#include "vantrel/screens/post_run.hpp"
#include "vantrel/script/input_recorder.hpp"
#include "vantrel/script/input_script.hpp"
#include "vantrel/sound/sound.hpp"
#include "vantrel/sprites/retained.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/sprites/sprite_layer.hpp"
#include "vantrel/subtitles/subtitles.hpp"
#include "vantrel/weather/weather.hpp"

namespace vantrel::play {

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
inline constexpr std::size_t kSaveVibration = 819;
inline constexpr std::size_t kSaveSpeedometer = 820;
inline constexpr std::size_t kSaveSecondOption = 821;

// Copies taken at the start for issue marks.
struct StartSettings {
    Settings settings;
    SaveImage save{};
    input::HintDevice hint = input::HintDevice::Follow;  // Follow: unset
};

struct RunTexts {
    std::string record_title;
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

    // The lent parts, given back; the run is spent afterwards.
    RunResources take_resources();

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
    std::optional<sprites::RetainedCompositor> compositor;
    std::optional<hud::Hud> hud;
    std::optional<front::PostRun> post_run;
    front::PauseHintTexts hint_texts;
    RunTexts run_texts;
    std::string mark_saved_text;
    std::optional<locale::CaptionTemplates> caption_names;
    std::optional<subtitles::Subtitles> subtitles;
    ReplayPlayback playback;
    ReplayRecorder replay_recorder{0};
    script::InputScript input_script;
    std::chrono::steady_clock::time_point frame_base{}, last_frame{}, last_sample{};
    std::uint64_t tick = 0;
    std::optional<Error> deferred_error;
    rumble::RumbleLevels rumble;
    std::array<bool, 16> buttons{};
    std::array<std::uint8_t, 256> keys_held{};
    bool interpolate_between_ticks = false;
    bool focused = true;
    bool run_over = false;
    SceneBuilder build_scene = scene_job_with_routes;

private:
    Run() = default;
    SceneRequest scene_request(std::string route_name, std::vector<std::uint64_t> extra_routes) const;
};

// The run's English stage pieces and its flow state, made at its start.
struct StageExtras {
    hud::StageTexts texts;
    front::PostRun post_run;
    front::PauseHintTexts hint_texts;
    std::string record_title;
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
