/*
 * Carries out changes made in the front end's menus: game options, port settings and the language.
 * `landed_front_changes` hands these functions out as a table of callbacks. A game option is
 * applied to the save image and then saved through `save_on_change`, while a port setting or
 * language takes effect in the running program first and is then posted to `writes_behind` for the
 * config file. That write is skipped in shot mode, and replaced by a warning when there is no
 * config file. The functions take the resources from the App, so they belong to the time when no
 * run holds them.
 */
#include "vantrel/app/front_changes.hpp"

#include <fmt/format.h>

#include <iostream>
#include <string>
#include <string_view>

#include "vantrel/base/files.hpp"
#include "vantrel/storage/config/config_file.hpp"
#include "vantrel/front/options.hpp"
#include "vantrel/front/port_settings.hpp"
#include "vantrel/play/run_graphics_gpu.hpp"
#include "vantrel/modes/shot/ppm.hpp"
#include "vantrel/window/graphics.hpp"

namespace vantrel::app {

namespace {

// The sound number sits in the upper 16 bits and a zero lower half means play, the same layout
// `apply_mute` takes apart.
constexpr std::uint32_t kMenuMusicPlay = std::uint32_t{front::kMenuMusicSound} << 16;

std::ostream& err_of(const App& app) { return app.err ? *app.err : std::cerr; }

// Null while there are no graphics, for instance before the first resume, so callers test it.
window::Graphics* window_of(play::RunResources& r) { return r.graphics ? r.graphics->window : nullptr; }

bool one_of(std::string_view key, std::initializer_list<std::string_view> keys) {
    for (const std::string_view k : keys)
        if (k == key) return true;
    return false;
}

// The reaction to a changed port setting, by its key; the keys not named need none (they take
// effect where the settings are next read).
std::expected<void, Error> react_to_setting(App& app, std::string_view key) {
    play::RunResources& r = app.held_resources();
    const Settings& s = app.options.settings;
    const SwitchSet& sw = s.switches;
    if (key == "lang") return apply_language(app, true);
    // The shot scaling is set even without a window; the recompose then redraws the canvas under
    // the new values.
    if (one_of(key, {"ui_scaling", "ui_scale", "wide_menus"})) {
        shot::set_shot_ui_scaling(s.ui_scaling);
        if (window::Graphics* w = window_of(r)) w->overlay().scaling = static_cast<std::uint8_t>(s.ui_scaling);
        return recompose_ui(app);
    }
    if (key == "fullscreen") {
        if (window::Graphics* w = window_of(r)) w->set_fullscreen(sw.fullscreen);
        return {};
    }
    if (key == "hud_upscale") {
        // The upscaled sprites are built again for the new switch.
        if (r.bank.hires != sw.hud_upscale) {
            r.bank.hires = sw.hud_upscale;
            r.bank.clear_hires();
        }
        return {};
    }
    if (key == "save_on_change") {
        r.save.save_on_change_switch = sw.save_on_change;
        return {};
    }
    if (one_of(key, {"master_volume", "audio_resampler", "smooth_volume", "extra_sound_voices"})) {
        if (r.sound) r.sound->apply_settings(audio_settings(s));
        return {};
    }
    // The control mode stays as the save image has it; only the input around it is made again.
    if (one_of(key, {"hybrid_input", "keyboard_with_controller"}))
        return rebuild_input(app, r.save.image[play::kSaveControlMode]);
    return {};
}

}  // namespace

FrontChanges landed_front_changes() {
    FrontChanges c;
    c.option = apply_option_change;
    c.setting = apply_port_setting;
    c.language = choose_language;
    c.calibration = store_calibration;
    return c;
}

sound::AudioSettings audio_settings(const Settings& s) {
    return {s.switches.master_volume, s.audio_resampler.byte(), static_cast<std::uint8_t>(s.switches.smooth_volume),
            static_cast<std::uint8_t>(s.switches.extra_sound_voices)};
}

// Plays the plain play codes at once, before the sound option changes, and leaves the others
// queued in their order. For example, 0x00050000 plays sound 5 now, while 0x019e0002 has a lower
// half of 2 and is kept.
void apply_mute(sound::Sound& sound, front::SoundCodes& sounds, bool muted) {
    front::SoundCodes kept;
    for (const std::uint32_t code : sounds) {
        if ((code & 0xFFFF) == 0) sound.play(static_cast<std::uint16_t>(code >> 16));
        else kept.push_back(code);
    }
    sounds = std::move(kept);
    // Queued after the split, since the loop above would have played this code at once instead of
    // leaving it to the caller.
    if (sound.set_sound_option(muted ? 1 : 0) == 1) sounds.push_back(kMenuMusicPlay);
}

std::expected<void, Error> apply_option_change(App& app, std::size_t row, std::int32_t value,
                                               front::SoundCodes& sounds) {
    play::RunResources& r = app.held_resources();
    switch (front::apply_option_value(r.save.image, row, value)) {
    case front::OptionEffect::RebuildInput:
        // A failed rebuild returns before the save below.
        if (auto rebuilt = rebuild_input(app, r.save.image[play::kSaveControlMode]); !rebuilt) return rebuilt;
        break;
    // Both effects take one path, because the option byte read after the change decides between
    // muted and not.
    case front::OptionEffect::StopSounds:
    case front::OptionEffect::PlayMenuMusic:
        if (r.sound) apply_mute(*r.sound, sounds, r.save.image[front::option_byte::option3] != 0);
        break;
    case front::OptionEffect::None:
        break;
    }
    r.save.save_on_change("an options change");
    return {};
}

std::expected<void, Error> choose_language(App& app, std::uint8_t language) {
    // Zero is English and any other value Japanese.
    const std::string code = language == 0 ? "en" : "ja";
    app.options.settings.lang = code;
    app.options.settings.lang_chosen = true;
    // A language that fails to install returns here and is not written to the config file.
    if (auto installed = apply_language(app, false); !installed) return installed;
    if (app.options.shot) return {};
    std::ostream& err = err_of(app);
    if (!app.config_file) {
        err << "warning: no config dir; the language is not remembered\n";
        return {};
    }
    const std::filesystem::path config = *app.config_file;
    // The job holds its own copies of the path and code, so it does not depend on this call's
    // locals.
    app.writes_behind.post(config_change(
                               [config, code](std::ostream& warnings) {
                                   const toml::value<std::string> value(code);
                                   return update_config_file(config, "lang", &value, warnings);
                               },
                               "warning: the language is not remembered: ",
                               fmt::format("language {} written to {}\n", code, path_text(config))),
                           app.err);
    return {};
}

std::expected<void, Error> apply_port_setting(App& app, std::size_t item) {
    // An item past the end of the table is ignored without an error.
    if (item >= PORT_SETTINGS_ITEMS.size()) return {};
    const PortSettingsItem& setting = PORT_SETTINGS_ITEMS[item];
    // The reaction comes first, so a setting that could not be applied is not written.
    if (auto reacted = react_to_setting(app, setting.key); !reacted) return reacted;
    if (app.options.shot) return {};
    std::ostream& err = err_of(app);
    if (!app.config_file) {
        err << fmt::format("warning: no config dir; {} is not remembered\n", setting.key);
        return {};
    }
    // The settings are copied as they stand now, so a later change cannot alter this write;
    // `setting` may be held by reference because it names a table entry and not a local.
    app.writes_behind.post(config_change(
                               [config = *app.config_file, &setting, settings = app.options.settings](std::ostream& warnings) {
                                   return write_setting(config, setting, settings, warnings);
                               },
                               fmt::format("warning: {} is not remembered: ", setting.key), ""),
                           app.err);
    return {};
}

}  // namespace vantrel::app
