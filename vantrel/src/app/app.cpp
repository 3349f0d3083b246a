/*
 * Builds the front end from the run options and guards access to what it holds. App::make reads
 * the game executable and takes its tables from it, then lets the save, the input script and the
 * pad answer settle the control mode before input, art, sound and palettes are made. A step that
 * fails returns its Error, and no App results. Near the end the finished parts are moved into the
 * app's resources, so the local ones are spent from there on.
 */
#include "vantrel/app/app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/front/port_cells.hpp"
#include "vantrel/storage/home/home_folder.hpp"
#include "vantrel/hud/hud_sprites.hpp"
#include "vantrel/english/locale/fonts.hpp"
#include "vantrel/english/locale/translation.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::app {

namespace {

// Offset of a byte in the save image; App::make turns a nonzero value there into sound option 1.
constexpr std::size_t kSaveSoundOption = 822;
constexpr std::uint16_t kTitleBoxArt = 1284;

// Nothing joins the thread, so the body must own what it uses or touch only what lives as long as
// the process. An exception that leaves the body ends the program.
template <class F>
void spawn_detached(F&& body) {
    try {
        std::thread(std::forward<F>(body)).detach();
    } catch (const std::system_error&) {
        std::cerr << "failed to spawn thread\n";
        std::abort();
    }
}

// Whether the script, the hint or the gamepad library says a pad is present; the library
// opened to ask stays in `library`.
bool find_pad(const entry::RunOptions& options, const script::InputScript& script, const gamepad::PadOpener& pads,
              std::unique_ptr<platform::PadBackend>& library) {
    // A script with pad lines decides alone. The last line for tick 0 wins, and a script with no
    // line for tick 0 starts without a pad.
    if (!script.pads.empty()) {
        std::optional<bool> at_zero;
        for (const script::PadLine& line : script.pads)
            if (line.tick == 0) at_zero = line.pad.has_value();
        return at_zero.value_or(false);
    }
    // A shot never asks the hardware: with no hint, the empty optional compares unequal to Pad and
    // the answer is no.
    if (options.shot || options.input.hint_device)
        return options.input.hint_device == script::DeviceHint::Pad;
    // The library is handed out even when no pad is active; App::make then closes it or keeps it
    // beside a keyboard mode.
    gamepad::PadSlot slot = gamepad::open_gamepads(pads, std::nullopt);
    library = std::move(slot.library);
    return slot.state == gamepad::SlotState::Active;
}

input::InputOptions input_options(const entry::RunOptions& options, const std::optional<std::filesystem::path>& joystick,
                                  const script::InputScript& script, bool pad) {
    input::InputOptions in;
    in.joystick_dat = joystick;
    in.combo = options.input.combo;
    in.keyboard_with_controller = options.settings.switches.keyboard_with_controller;
    in.hybrid_input = options.settings.switches.hybrid_input;
    if (options.input.hint_device)
        in.hint_device = *options.input.hint_device == script::DeviceHint::Pad ? input::HintDevice::Pad
                                                                                : input::HintDevice::Keyboard;
    // Scripted pad lines come before the shot's ban on pads, so a shot with such a script still
    // gets its scripted pad.
    if (!script.pads.empty()) in.script_pad = pad ? input::ScriptPad::WithPad : input::ScriptPad::WithoutPad;
    else if (options.shot) in.no_pads = true;
    return in;
}

// Rows or columns in the bank's own units, which the title sizes multiply by 16. An id that is
// negative or past the end gives 0 instead of a read outside the bank.
std::uint16_t art_bytes(const sprites::SpriteBank& bank, std::int64_t id, bool height) {
    if (id < 0 || static_cast<std::size_t>(id) >= bank.entries().size()) return 0;
    const ArtEntry& e = bank.entries()[static_cast<std::size_t>(id)];
    return height ? e.rows : e.cols;
}

}  // namespace

// Route 7 gives stage 7 and route 7; the other fields keep their defaults.
RunRequest attract_request(std::uint32_t route) {
    RunRequest r;
    r.stage = route;
    r.route = route;
    return r;
}

// The explicit option wins. Otherwise the file sits beside the save: saves/eeprom.dat gives
// saves/joystick.dat.
std::optional<std::filesystem::path> joystick_dat_path(const std::optional<std::filesystem::path>& option,
                                                       const std::optional<std::filesystem::path>& eeprom) {
    if (option) return option;
    if (eeprom) return eeprom->parent_path() / "joystick.dat";
    return std::nullopt;
}

// Heights of the distinct pictures the first seven guide cells use, in rising id order. Sorting
// comes first because std::unique drops only neighbouring duplicates: 9, -1, 9 becomes -1, 9, and
// the negative id is then skipped.
std::vector<front::CellSize> front_sprite_sizes(const front::FrontTables& tables, const sprites::SpriteBank& bank) {
    std::vector<std::int16_t> ids;
    for (std::size_t i = 0; i < 7; ++i) ids.push_back(tables.guide_cells[i].sprite);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<front::CellSize> out;
    for (const std::int16_t id : ids) {
        if (id < 0) continue;
        const std::uint16_t h = art_bytes(bank, id, true);
        // Heights from 128 up get no entry, so the rest fit in a byte. An id past the end of the
        // bank has height 0 and does get one.
        if (h >= 128) continue;
        out.push_back({id, static_cast<std::uint8_t>(h)});
    }
    return out;
}

// Centres the box on a width of 640, then shifts it by the offset. A picture 20 columns wide is
// 320 across, so x is (640 - 320) / 2 = 160 plus the offset; a bank too short for the picture
// gives a box of no size. The palettes must already be in the layer, since both colours are looked
// up there.
front::LanguageLayout title_box(const sprites::SpriteBank& bank, const sprites::SpriteLayer& layer,
                                std::int16_t x_offset) {
    std::uint16_t w = 0, h = 0;
    if (bank.entries().size() > kTitleBoxArt) {
        w = art_bytes(bank, kTitleBoxArt, false);
        h = art_bytes(bank, kTitleBoxArt, true);
    }
    const std::int32_t x = (640 - 16 * std::int32_t{w}) / 2 + x_offset;
    const sprites::Palette& p = layer.palettes[front::kTextPalette];
    front::LanguageLayout box;
    box.width = static_cast<std::int16_t>(16 * w);
    box.height = static_cast<std::int16_t>(16 * h);
    box.x = static_cast<std::int16_t>(x);
    box.colour_a = {front::kTextPalette, front::nearest_palette_index(p, {255, 255, 255})};
    box.colour_b = {front::kTextPalette, front::nearest_palette_index(p, {128, 128, 128})};
    return box;
}

std::expected<App, Error> App::make(entry::RunOptions options, const AppPlatform& platform) {
    std::ostream& err = platform.err ? *platform.err : std::cerr;
    spawn_detached([] { (void)locale::fonts(); });
    auto dirs = platform.dirs ? std::expected<play::GameDirs, Error>(*platform.dirs) : play::game_dirs();
    if (!dirs) return std::unexpected(std::move(dirs.error()));
    auto exe = play::read_game_exe(*dirs);
    if (!exe) return std::unexpected(std::move(exe.error()));
    auto parsed = play::parse_game_exe(*exe);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const PeImage& image = *parsed;

    const std::optional<std::filesystem::path> home_eeprom =
        platform.eeprom_path ? platform.eeprom_path() : eeprom_path();
    // A shot runs without a save path, but the home path stays known, because the joystick file is
    // still looked for beside it.
    const std::optional<std::filesystem::path> save_path = options.shot ? std::nullopt : home_eeprom;
    auto save = play::load_save_for_run(image, save_path, options.save);
    if (!save) return std::unexpected(std::move(save.error()));
    if (options.replays) save->replays = ReplayStore::load(*options.replays);
    if (save->eeprom_path) err << fmt::format("save: {}\n", save->eeprom_path->string());

    App app;
    // Taken before the control mode is corrected below, so the start settings keep the mode as
    // loaded.
    app.start_settings = {options.settings, save->image};

    auto script = play::load_input_script(options.inputs);
    if (!script) return std::unexpected(std::move(script.error()));
    std::unique_ptr<platform::PadBackend> probed;
    app.pad_present = find_pad(options, *script, platform.pads, probed);
    // An answer from the script or the library becomes the hint. A shot without script pads keeps
    // its hint as given, even if that is none.
    if (!script->pads.empty() || (!options.shot && !options.input.hint_device))
        options.input.hint_device = app.pad_present ? script::DeviceHint::Pad : script::DeviceHint::Keyboard;

    // A reference into the save image, so the corrections reach everything that reads the save
    // later. Modes 0 to 3 stay, 4 to 6 fall back to 0 without a pad, and a 9 becomes 0 with a
    // warning.
    std::uint8_t& mode = save->image[play::kSaveControlMode];
    if (mode > 6) {
        err << fmt::format("warning: the save's control mode {} is not one of 0 to 6; mode 0 is used\n", mode);
        mode = 0;
    } else if (mode >= 4 && !app.pad_present) {
        mode = 0;
    }

    // A keyboard mode opens no pad: the library asked above waits beside it for a change to a
    // pad mode. Any other input opens its own, with this one closed first as it always was.
    if (mode >= 4 || options.settings.switches.hybrid_input) probed.reset();
    const auto joystick = joystick_dat_path(options.input.joystick_dat, home_eeprom);
    auto in = input::Input::make(image, mode, input_options(options, joystick, *script, app.pad_present),
                                 platform.pads);
    if (!in) return std::unexpected(std::move(in.error()));
    // Set only when the library was opened above and neither a pad mode nor hybrid input closed
    // it.
    if (probed) in->idle_pads = std::move(probed);

    auto art = play::load_front_end_art(*dirs, image, options.settings, !options.shot.has_value());
    if (!art) return std::unexpected(std::move(art.error()));
    if (art->bank.hires != options.settings.switches.hud_upscale) art->bank.hires = options.settings.switches.hud_upscale;
    if (options.first_run)
        if (auto f = locale::install_fonts(art->bank); !f) return std::unexpected(std::move(f.error()));

    std::optional<sound::Sound> sound;
    if (options.shot || options.mute) {
        // The variable only has to exist; its value is not looked at here. Without it a shot or
        // muted run has no sound object at all, so users of the sound must check for one.
        if (std::getenv("VANTREL_SOUND_LOG")) {
            auto silent = sound::Sound::silent(image);
            if (!silent) return std::unexpected(Error(silent.error().message()));
            sound.emplace(std::move(*silent));
        }
    } else {
        const SwitchSet& s = options.settings.switches;
        const sound::AudioSettings audio{s.master_volume, options.settings.audio_resampler.byte(),
                                         static_cast<std::uint8_t>(s.smooth_volume),
                                         static_cast<std::uint8_t>(s.extra_sound_voices)};
        // Without a device the front is silent but still produces, logs and drops every
        // command, so the cues and the sound log run as they do with one.
        auto opened = sound::Sound::open_or_silent(
            dirs->data, image, audio, platform.audio_device ? platform.audio_device() : audio::system_audio_device());
        if (!opened) return std::unexpected(Error(opened.error().message()));
        sound.emplace(std::move(*opened));
    }
    if (sound) sound->set_sound_option(save->image[kSaveSoundOption] != 0 ? 1 : 0);

    sprites::SpriteLayer layer;
    // The scale is set before the canvas size is read for the compositor, and the palettes go in
    // before the title box and text colours are looked up in them.
    layer.scale = options.settings.effective_scale;
    if (auto p = hud::install_palettes(image, layer); !p) return std::unexpected(Error(p.error()));
    app.compositor.emplace(layer.canvas_width(), layer.canvas_height());

    art->tables.cell_sizes = front_sprite_sizes(art->tables, art->bank);
    front::prepare_front_side_fills(art->bank, art->tables);

    auto screens = front::ScreenTables::load(image);
    if (!screens) return std::unexpected(std::move(screens.error()));

    app.front.title_box = title_box(art->bank, layer, art->tables.origin_x);
    app.front.title_box_x = static_cast<std::uint16_t>(app.front.title_box.x);
    app.front.text_colours = front::text_colour_codes(layer);
    const auto title_id = static_cast<std::int16_t>(art->tables.title_sprites[0]);
    // An id that is negative as 16 bits names no picture, so the start fails instead of giving the
    // title a size of 0.
    if (title_id < 0) return std::unexpected(Error("number too small to fit in target type"));
    app.front.title_size = {static_cast<std::uint16_t>(16 * art_bytes(art->bank, title_id, false)),
                            static_cast<std::uint16_t>(16 * art_bytes(art->bank, title_id, true))};

    auto attract_art = front::AttractArt::load(image);
    if (!attract_art) return std::unexpected(std::move(attract_art.error()));

    script::InputRecorder recorder;
    recorder.note_no_pad(app.pad_present);

    app.last_frame = std::chrono::steady_clock::now();
    app.ui_strings = locale::UiStrings(options.settings.lang, options.settings.locale_dir);
    app.rumble = rumble::RumbleLevels::load(image);
    app.pacer = pacing::Pacer::from_env();
    app.front.tables = std::move(art->tables);
    app.front.screens = std::move(*screens);
    app.front.attract_art = std::move(*attract_art);
    app.input_script = std::move(*script);
    if (options.first_run) app.state = front::LanguageState{};
    else app.state = front::Attract{};
    // The bank, layer, save, input and sound are moved from here; the local ones must not be read
    // again.
    app.resources.emplace(play::RunResources{*dirs, std::move(art->bank), std::move(layer), std::move(*save),
                                             std::move(*in), std::move(sound), nullptr, std::move(recorder)});
    app.options = std::move(options);
    app.config_file = platform.config_path ? platform.config_path() : config_path();
    app.home_eeprom = home_eeprom;
    app.err = platform.err;
    keep_movie_loader(app);
    app.start_stage_job = [](const play::GameDirs& d, const play::RunSetup& setup, play::JobGpu gpu,
                             std::vector<std::uint64_t> extra) {
        play::start_stage_job(d, setup, std::move(gpu), std::move(extra));
    };
    if (auto r = recompose_ui(app); !r) return std::unexpected(std::move(r.error()));
    return app;
}

// The resources are absent while a run has them. Asking for them then is a mistake in the program,
// so it stops instead of returning an error.
play::RunResources& App::res() {
    if (!resources) {
        std::cerr << "internal error: entered unreachable code: the resources are lent only to a run\n";
        std::abort();
    }
    return *resources;
}

play::RunResources& App::held_resources() {
    if (!resources) {
        std::cerr << "resources\n";
        std::abort();
    }
    return *resources;
}

// Indexed by the variant's position, so the names must follow the order of AppState's alternatives
// and cover each of them; a new state without a name would read past the array. The views point at
// literals and stay valid.
std::string_view trace_label(const AppState& state) {
    static constexpr std::array<std::string_view, 17> names{
        "language", "attract", "title", "options", "control", "value", "port",       "records", "calibrate",
        "exit",     "route",   "levercheck", "board", "wait", "play", "movie", "quit"};
    return names[state.index()];
}

}  // namespace vantrel::app
