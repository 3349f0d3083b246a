/*
 * Gathers the settings from the config file, the environment and the command line, in that order,
 * so a later source overrides an earlier one. Settings::load() runs the layers over one Settings
 * object and removes the flags it understood from the argument list, leaving the others in place.
 * Bad values in the file or the environment never stop the start, while a bad value flag makes
 * load() fail. locked_settings() looks at the same variables and flags without applying them, to
 * tell which settings were fixed from outside and by what. Both use the same lookup and flag
 * parsers, which keeps their answers in agreement.
 */
#include "vantrel/storage/settings/settings_sources.hpp"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/base/parse_number.hpp"
#include "vantrel/storage/config/config_file.hpp"
#include "vantrel/storage/home/home_folder.hpp"
#include "vantrel/storage/home/user_folders.hpp"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConfigSource = "config.toml";

// Matched exactly, with no trimming and no change of case, unlike the words that go through
// DrawDistance::parse() or MovieScaling::parse().
std::optional<HudLayoutMode> hud_layout_word(std::string_view word) {
    if (word == "original") return HudLayoutMode::Original;
    if (word == "enhanced") return HudLayoutMode::Enhanced;
    return std::nullopt;
}

std::optional<UiScaling> ui_scaling_word(std::string_view word) {
    if (word == "smooth") return UiScaling::Smooth;
    if (word == "integer") return UiScaling::Integer;
    if (word == "nearest") return UiScaling::Nearest;
    return std::nullopt;
}

// The resampler's own parser trims ASCII white space only; the settings' words are trimmed of
// all Unicode white space, as every other word here.
std::optional<audio::Resampler> resampler_word(std::string_view text) {
    return audio::Resampler::parse(trim_white_space(text));
}

// An optional "+" and decimal digits, clamped to 1..=4: a number never fails, however long.
// Anything else is the number parser's error.
std::expected<std::uint32_t, std::string> ui_scale_number(std::string_view text) {
    const auto n = parse_int<std::uint32_t>(text);
    // "0" becomes 1 and "7" becomes 4.
    if (n) return std::clamp<std::uint32_t>(*n, 1, 4);
    const std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    // Only a number too large for 32 bits gets here with digits alone, so it takes the upper
    // limit: "99999999999" gives 4. Empty text and a lone "+" are not numbers and keep the
    // parser's error.
    if (all_digits) return 4;
    return std::unexpected(n.error());
}

// Goes through setting_env_var(), so a variable set to empty text counts as not set.
std::optional<std::string> env_text(const EnvReader& env, std::string_view name) {
    if (auto value = setting_env_var(name, env)) return path_text(*value);
    return std::nullopt;
}

// Applies what the file contains and leaves the other settings alone. A word that isn't known is
// warned about and the earlier value stays, so one bad line doesn't cost the rest of the file.
void apply_document(Settings& s, const ConfigFile& file, const fs::path& path, std::ostream& err) {
    // The recorded source names the full path, while the warnings use the short file name.
    const std::string source = fmt::format("{} ({})", kConfigSource, path_text(path));
    apply_config_file(s.switches, file.other, kConfigSource, err);
    const auto bad = [&](std::string_view key, std::string_view expected) {
        err << fmt::format("warning: {}: {} must be {}\n", kConfigSource, key, expected);
    };
    // An empty language counts as no choice, so `lang_chosen` stays unset and the default code is
    // kept.
    if (file.lang && !file.lang->empty()) {
        s.lang = *file.lang;
        s.lang_chosen = true;
        s.sources.lang = source;
    }
    if (file.hud_layout) {
        if (const auto v = hud_layout_word(*file.hud_layout)) s.hud_layout = *v;
        else bad("hud_layout", "\"original\" or \"enhanced\"");
    }
    if (file.ui_scaling) {
        if (const auto v = ui_scaling_word(*file.ui_scaling)) s.ui_scaling = *v;
        else bad("ui_scaling", "\"smooth\", \"integer\" or \"nearest\"");
    }
    if (file.draw_distance) {
        if (const auto v = DrawDistance::parse(*file.draw_distance)) s.draw_distance = *v;
        else bad("draw_distance", "\"original\", \"2x\", \"3x\" or \"max\"");
    }
    if (file.audio_resampler) {
        if (const auto v = resampler_word(*file.audio_resampler)) s.audio_resampler = *v;
        else bad("audio_resampler", "\"linear\", \"nearest\" or \"sinc\"");
    }
    if (file.movie_scaling) {
        if (const auto v = MovieScaling::parse(*file.movie_scaling)) s.movie_scaling = *v;
        else bad("movie_scaling", "\"smooth\", \"sharp\" or \"nearest\"");
    }
    if (file.ui_scale) {
        // A number outside 1 to 4 is refused here with a warning; the variable and the flag clamp
        // it instead.
        if (*file.ui_scale >= 1 && *file.ui_scale <= 4) {
            s.ui_scale = UiScale::fixed_at(static_cast<std::uint32_t>(*file.ui_scale));
            s.effective_scale = static_cast<std::uint32_t>(*file.ui_scale);
        } else {
            bad("ui_scale", fmt::format("1..={}", 4));
        }
    }
    if (file.font) s.font = path_from_text(*file.font), s.sources.font = source;
    if (file.display_font) s.display_font = path_from_text(*file.display_font), s.sources.display_font = source;
    // An empty text means no texture pack here, not a path that is empty.
    if (file.texture_pack && !file.texture_pack->empty()) s.texture_pack = path_from_text(*file.texture_pack);
}

// Runs after the config file and before the flags. Each variable that is set replaces the file's
// value; a word that isn't known is reported under the variable's name and leaves the earlier
// value.
void apply_environment(Settings& s, const EnvReader& env, std::ostream& err) {
    if (auto v = env_text(env, "VANTREL_LANG")) {
        s.lang = std::move(*v);
        s.lang_chosen = true;
        s.sources.lang = "VANTREL_LANG";
    }
    // Paths are taken as the environment gives them and not turned into text and back, which could
    // change a name that isn't valid text.
    if (auto v = setting_env_var("VANTREL_FONT", env)) s.font = std::move(*v), s.sources.font = "VANTREL_FONT";
    if (auto v = setting_env_var("VANTREL_DISPLAY_FONT", env))
        s.display_font = std::move(*v), s.sources.display_font = "VANTREL_DISPLAY_FONT";
    if (auto v = setting_env_var("VANTREL_TEXTURE_PACK", env)) s.texture_pack = std::move(*v);
    if (auto v = setting_env_var("VANTREL_LOCALE_DIR", env)) s.locale_dir = std::move(*v);
    if (auto v = env_text(env, "VANTREL_UI_SCALE"))
        if (const auto n = ui_scale_number(*v)) s.ui_scale = UiScale::fixed_at(*n);
    if (auto v = env_text(env, "VANTREL_HUD_LAYOUT")) {
        if (const auto w = hud_layout_word(*v)) s.hud_layout = *w;
        else err << "VANTREL_HUD_LAYOUT: expected original or enhanced\n";
    }
    if (auto v = env_text(env, "VANTREL_UI_SCALING")) {
        if (const auto w = ui_scaling_word(*v)) s.ui_scaling = *w;
        else err << "VANTREL_UI_SCALING: expected smooth, integer or nearest\n";
    }
    if (auto v = env_text(env, "VANTREL_DRAW_DISTANCE")) {
        if (const auto w = DrawDistance::parse(*v)) s.draw_distance = *w;
        else err << "VANTREL_DRAW_DISTANCE: expected original, 2x, 3x or max\n";
    }
    if (auto v = env_text(env, "VANTREL_AUDIO_RESAMPLER")) {
        if (const auto w = resampler_word(*v)) s.audio_resampler = *w;
        else err << "VANTREL_AUDIO_RESAMPLER: expected linear, nearest or sinc\n";
    }
    if (auto v = env_text(env, "VANTREL_MOVIE_SCALING")) {
        if (const auto w = MovieScaling::parse(*v)) s.movie_scaling = *w;
        else err << "VANTREL_MOVIE_SCALING: expected smooth, sharp or nearest\n";
    }
    // Worked out after both the file and the variable have had their say. A file value of 3 with
    // no variable stays 3, a variable of "7" gives 4, and with no fixed scale it is 1.
    s.effective_scale = s.ui_scale.fixed.value_or(1);
    apply_switch_env(s.switches, env, err);
}

// One value flag and its value: none when the flag is not one.
std::optional<std::expected<void, Error>> apply_value_flag(Settings& s, std::string_view flag,
                                                           const std::string* value) {
    // For flags that accept any text: the value is stored before this is called, and the call
    // fails only when no argument was left to take.
    const auto missing = [&](std::string_view message) -> std::expected<void, Error> {
        if (!value) return std::unexpected(Error(std::string(message)));
        return {};
    };
    // For flags that accept a fixed set of words: a missing value and an unknown word both arrive
    // as none and give the same message. The field changes only on success.
    const auto word = [&]<class T>(std::optional<T> parsed, T& field, std::string_view message)
        -> std::expected<void, Error> {
        if (!parsed) return std::unexpected(Error(std::string(message)));
        field = *parsed;
        return {};
    };
    // The source is recorded with the value, so the flag replaces whatever the file or the
    // environment put there.
    if (flag == "--lang") {
        if (value) s.lang = *value, s.lang_chosen = true, s.sources.lang = flag;
        return missing("--lang needs a code");
    }
    if (flag == "--font") {
        if (value) s.font = path_from_text(*value), s.sources.font = flag;
        return missing("--font needs a file");
    }
    if (flag == "--display-font") {
        if (value) s.display_font = path_from_text(*value), s.sources.display_font = flag;
        return missing("--display-font needs a file");
    }
    if (flag == "--texture-pack") {
        if (value) s.texture_pack = path_from_text(*value);
        return missing("--texture-pack needs a dir");
    }
    if (flag == "--locale-dir") {
        if (value) s.locale_dir = path_from_text(*value);
        return missing("--locale-dir needs a dir");
    }
    if (flag == "--ui-scale") {
        // The end of the list reads as the empty text, so the cause says what is missing.
        const auto n = ui_scale_number(value ? std::string_view(*value) : std::string_view{});
        if (!n) return std::unexpected(Error(n.error()).context("--ui-scale needs 1..=4"));
        // Both fields are set together because apply_environment() has already worked out the
        // effective scale and nothing in load() does so again.
        s.ui_scale = UiScale::fixed_at(*n);
        s.effective_scale = *n;
        return std::expected<void, Error>{};
    }
    const std::string_view text = value ? std::string_view(*value) : std::string_view{};
    // Kept apart from the text, since a missing value and an empty one look the same there.
    const bool given = value != nullptr;
    if (flag == "--hud-layout")
        return word(given ? hud_layout_word(text) : std::nullopt, s.hud_layout,
                    "--hud-layout needs original or enhanced");
    if (flag == "--ui-scaling")
        return word(given ? ui_scaling_word(text) : std::nullopt, s.ui_scaling,
                    "--ui-scaling needs smooth, integer or nearest");
    if (flag == "--draw-distance")
        return word(given ? DrawDistance::parse(text) : std::nullopt, s.draw_distance,
                    "--draw-distance needs original, 2x, 3x or max");
    if (flag == "--audio-resampler")
        return word(given ? resampler_word(text) : std::nullopt, s.audio_resampler,
                    "--audio-resampler needs linear, nearest or sinc");
    if (flag == "--movie-scaling")
        return word(given ? MovieScaling::parse(text) : std::nullopt, s.movie_scaling,
                    "--movie-scaling needs smooth, sharp or nearest");
    // The outer none means "not a value flag" and the caller moves on; an inner error means the
    // flag was recognised but its value was not usable.
    return std::nullopt;
}

std::expected<void, Error> apply_value_flags(Settings& s, std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size();) {
        // The next argument is the value whatever it looks like, even when it begins with "--".
        // The pointer is into `args` and is used only before the erase below.
        const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
        const auto applied = apply_value_flag(s, args[i], value);
        if (!applied) {
            ++i;
            continue;
        }
        if (!*applied) return std::unexpected(std::move(applied->error()));
        // A flag succeeds only with a value present, so two elements are there to remove. The
        // index stays, as the next argument has moved into its place: {"--lang", "en", "x"}
        // becomes {"x"}.
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    }
    return {};
}

// `key` is written only when the answer is true.
bool is_value_flag(std::string_view arg, std::string_view& key) {
    for (const ValueFlag& f : VALUE_FLAGS)
        if (f.flag == arg) {
            key = f.key;
            return true;
        }
    return false;
}

}  // namespace

EnvReader process_environment() {
    return [](std::string_view name) { return env_path(name); };
}

// The one place that decides whether a variable is set, used by both the loading and the locks. It
// returns a path so that the system's own form of the value is kept.
std::optional<fs::path> setting_env_var(std::string_view name, const EnvReader& env) {
    // A value of its own wins over the launcher: VANTREL_FULLSCREEN=0 returns here, before the
    // launcher's mode is looked at.
    if (auto value = env(name); value && !value->empty()) return value;
    if (name == "VANTREL_FULLSCREEN")
        if (const auto mode = env(LAUNCHER_MODE_VARIABLE); mode && mode->native() == fs::path("bigpicture").native())
            return fs::path("1");
    return std::nullopt;
}

// Reads the keys it knows out of the table and says nothing about others. A switch must be a real
// TOML boolean; the text "on" or the number 1 is refused with a warning.
void apply_config_file(SwitchSet& set, const toml::table& other, std::string_view source, std::ostream& err) {
    for (const std::string_view key : SWITCHES) {
        const toml::node* node = other.get(key);
        if (!node) continue;
        // The dereference relies on the key coming from SWITCHES, for which switch_mut() finds a
        // member.
        if (const auto* b = node->as_boolean()) *set.switch_mut(key) = b->get();
        else err << fmt::format("warning: {}: {} must be true or false\n", source, key);
    }
    for (const std::string_view key : LEVELS) {
        const toml::node* node = other.get(key);
        if (!node) continue;
        // Stays empty for any other type, `true` included, and parse_level() then warns. A level
        // may be written as 4, "4" or false, which becomes "off".
        std::string text;
        if (const auto* s = node->as_string()) text = s->get();
        else if (const auto* i = node->as_integer()) text = fmt::format("{}", i->get());
        else if (const auto* b = node->as_boolean(); b && !b->get()) text = "off";
        parse_level(set, key, text, source, err);
    }
}

void apply_switch_env(SwitchSet& set, const EnvReader& env, std::ostream& err) {
    for (const std::string_view key : SWITCHES) {
        const std::string name = setting_env_name(key);
        const auto value = env_text(env, name);
        if (!value) continue;
        // Variables take the looser words of parse_switch_word(), such as "yes" or "off", and not
        // just the 1 or 0 that the warning names.
        if (const auto on = parse_switch_word(*value)) *set.switch_mut(key) = *on;
        else err << fmt::format("warning: {}: expected 1 or 0 (true or false)\n", name);
    }
    for (const std::string_view key : LEVELS) {
        const std::string name = setting_env_name(key);
        if (const auto value = env_text(env, name)) parse_level(set, key, *value, name, err);
    }
}

// Expects the value flags to be gone already. A level flag and its value are removed even when the
// value is bad and only gives a warning; arguments that are neither level nor switch stay in their
// order.
void apply_switch_flags(SwitchSet& set, std::vector<std::string>& args, std::ostream& err) {
    for (std::size_t i = 0; i < args.size();) {
        if (auto level = parse_level_flag(args[i])) {
            // Copied because the erase below removes the argument, while the warning still has to
            // name it.
            const std::string source = args[i];
            std::string value;
            std::size_t taken = 1;
            // "--msaa=8" brings its value along and takes one argument; "--msaa" followed by "8"
            // takes two. As the last argument "--msaa" has an empty value, which gives the
            // warning.
            if (level->second) {
                value = *level->second;
            } else if (i + 1 < args.size()) {
                value = args[i + 1];
                taken = 2;
            }
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i + taken));
            // The key is still valid after the erase because it views an entry of LEVELS and not
            // the argument.
            parse_level(set, level->first, value, source, err);
        } else if (const auto sw = parse_switch_flag(args[i])) {
            *set.switch_mut(sw->first) = sw->second;
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

// Returns the key and the state the flag asks for. An alias flag turns its switch off and must
// match exactly, so it has no "--no-" form.
std::optional<std::pair<std::string_view, bool>> parse_switch_flag(std::string_view argument) {
    for (const auto& [flag, key] : ALIAS_FLAGS)
        if (argument == flag) return std::pair{key, false};
    const bool negated = argument.starts_with("--no-");
    // The five characters of "--no-" are replaced by "--", so "--no-fullscreen" is compared as
    // "--fullscreen" and gives false.
    const std::string compared = negated ? "--" + std::string(argument.substr(5)) : std::string(argument);
    for (const std::string_view key : SWITCHES)
        if (switch_flag_name(key) == compared) return std::pair{key, !negated};
    return std::nullopt;
}

std::optional<std::pair<std::string_view, std::optional<std::string>>> parse_level_flag(std::string_view argument) {
    const std::size_t eq = argument.find('=');
    // Without "=" the position is npos, and the whole argument is the name.
    const std::string_view name = argument.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string_view::npos) value = std::string(argument.substr(eq + 1));
    const bool negated = name.starts_with("--no-");
    const std::string compared = negated ? "--" + std::string(name.substr(5)) : std::string(name);
    for (const std::string_view key : LEVELS) {
        if (switch_flag_name(key) != compared) continue;
        // No value here tells the caller to take the next argument. "--msaa=" has an empty value,
        // which counts as given, so the next argument is left alone.
        if (!negated) return std::pair{key, std::move(value)};
        // "--no-" already says off, so "--no-msaa=2" is not a level flag and is left in the
        // arguments.
        if (value) return std::nullopt;
        return std::pair{key, std::optional<std::string>("off")};
    }
    return std::nullopt;
}

// Takes the arguments as they were given: load() removes the flags it applies, so a list that has
// been through it would show no locks for them.
SettingLocks locked_settings(const std::vector<std::string>& args, const EnvReader& env) {
    SettingLocks locks;
    const auto by_env = [&](std::string_view key) {
        std::string name = setting_env_name(key);
        // Uses the same test as the loading, so an empty variable locks nothing and the launcher's
        // mode locks fullscreen.
        if (setting_env_var(name, env)) locks.insert_or_assign(std::string(key), SettingLock::env(std::move(name)));
    };
    for (const ValueFlag& f : VALUE_FLAGS) by_env(f.key);
    for (const std::string_view key : SWITCHES) by_env(key);
    for (const std::string_view key : LEVELS) by_env(key);
    // Flags come after the variables and replace their locks, just as flags win when loading. When
    // a setting has several flags, the last one is kept.
    for (const std::string& arg : args) {
        std::string_view key;
        // Nothing to do in this branch: the call has already filled in the key.
        if (is_value_flag(arg, key)) {
        } else if (const auto sw = parse_switch_flag(arg)) {
            key = sw->first;
        } else if (const auto level = parse_level_flag(arg)) {
            key = level->first;
        } else {
            continue;
        }
        // The lock records the argument as written, so for "--msaa=4" it includes the value.
        locks.insert_or_assign(std::string(key), SettingLock::flag(arg));
    }
    return locks;
}

SettingLocks locked_settings(const std::vector<std::string>& args) {
    return locked_settings(args, process_environment());
}

std::expected<Settings, Error> Settings::load(std::vector<std::string>& args, bool headless,
                                              const SettingsInputs& in) {
    std::ostream& err = in.err ? *in.err : std::cerr;
    std::optional<ConfigFile> file;
    // A headless run ignores the user's config file, but the environment and the flags still
    // apply.
    if (!headless && in.config_file) file = read_config_file(*in.config_file, err);
    Settings s;
    if (file) apply_document(s, *file, *in.config_file, err);
    apply_environment(s, in.env, err);
    // Before the switch flags, because a value may look like one: the argument after "--lang" must
    // be taken as the code before apply_switch_flags() sees the list.
    if (auto applied = apply_value_flags(s, args); !applied) return std::unexpected(std::move(applied.error()));
    apply_switch_flags(s.switches, args, err);
    // Checked last, when the language and the locale folder are both settled. A different code
    // from the environment or a flag is not checked, and "ja", the fallback, needs no check.
    // Clearing `lang_chosen` marks the language as not chosen, so a stale code in the file can't
    // stand as the user's choice.
    if (file && file->lang && *file->lang == s.lang && s.lang != "ja" && !in.has_language(s.lang, s.locale_dir)) {
        err << fmt::format("warning: {}: no language {}; asking again\n", kConfigSource, s.lang);
        s.lang = "ja";
        s.lang_chosen = false;
        s.sources.lang.clear();
    }
    return s;
}

// The everyday form, with the user's config path, the process environment and standard error. The
// other overload takes these as inputs, so a caller can load settings without touching the real
// ones.
std::expected<Settings, Error> Settings::load(std::vector<std::string>& args, bool headless,
                                              const LanguageCheck& has_language) {
    return load(args, headless, SettingsInputs{config_path(), process_environment(), has_language, &std::cerr});
}

}  // namespace vantrel
