/*
 * Turns argument lists into option structs for the game, `play` and the view commands, stopping at
 * the first argument that cannot be accepted. Each parser works on its own copy of the list:
 * Settings::load is handed it first, the drop helpers then erase flags wherever they stand, and an
 * ArgWalk feeds the remainder to the row functions. A row answers true for an argument it used,
 * false for one it does not know, and an Error for a bad value. The walk keeps a reference to the
 * list, so erasing has to be finished before it starts. Separately, the entry functions split the
 * data and disc paths from the other arguments.
 */
#include "vantrel/modes/command/options.hpp"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/base/parse_number.hpp"
#include "vantrel/formats/text_decode.hpp"
#include "vantrel/storage/home/data_folder.hpp"
#include "vantrel/storage/home/home_folder.hpp"
#include "vantrel/english/locale/catalogue_cache.hpp"
#include "vantrel/modes/command/usage.hpp"

namespace vantrel::entry {

namespace fs = std::filesystem;

namespace {

// T appears only in the return type and cannot be deduced, so callers name it, as in
// fail<RunOptions>(...).
template <class T>
std::expected<T, Error> fail(Error e) {
    return std::unexpected(std::move(e));
}

Error usage_error() { return Error(std::string(usage_text())); }
Error unknown_option(std::string_view arg) {
    return Error(fmt::format("unknown option {}\n\n{}", arg, usage_text()));
}

template <class I>
std::expected<I, Error> whole_number(std::string_view text) {
    auto v = parse_int<I>(text);
    if (!v) return std::unexpected(Error(std::move(v.error())));
    return *v;
}

std::expected<float, Error> decimal_number(std::string_view text) {
    auto v = parse_f32(text);
    if (!v) return std::unexpected(Error(std::move(v.error())));
    return *v;
}

// The text of a variable, when it is valid text.
std::optional<std::string> env_text(const fs::path& value) {
#ifdef _WIN32
    return path_text(value);
#else
    // The native form here is plain bytes in no promised encoding, so they are decoded strictly:
    // one bad sequence gives nullopt, and InputOptions::make then carries on as if the variable
    // were unset.
    const std::string& raw = value.native();
    const auto decoded = decode_utf8({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
    if (decoded.had_errors) return std::nullopt;
    return decoded.text;
#endif
}

bool any_equal(const std::vector<std::string>& args, std::string_view word) {
    return std::find(args.begin(), args.end(), word) != args.end();
}

// Removes every copy, so a flag given twice leaves nothing behind for the walk to reject. The
// answer tells whether there was at least one.
bool drop_all(std::vector<std::string>& args, std::string_view word) {
    return std::erase(args, word) > 0;
}

// Walks the arguments after a starting index, handing each to `row`, which takes its value
// through `value()` and answers whether it knew the argument.
class ArgWalk {
public:
    // Keeps a reference and an index, so the list must outlive the walk and must not be changed
    // while it runs. The parsers also hold the reference that next() returns while a row reads
    // further values.
    ArgWalk(const std::vector<std::string>& args, std::size_t first) : args_(args), i_(first) {}
    bool done() const { return i_ >= args_.size(); }
    // Has no bounds check of its own: call it only while done() is false.
    const std::string& next() { return args_[i_++]; }
    // The next argument as the value of `option`, or "{option} needs {wanted}".
    std::expected<std::string, Error> value(std::string_view option, std::string_view wanted) {
        // Only running out of arguments is an error here. The next one is taken whatever it looks
        // like, so a word starting with dashes can be a value too.
        if (done()) return std::unexpected(Error(fmt::format("{} needs {}", option, wanted)));
        return args_[i_++];
    }

private:
    const std::vector<std::string>& args_;
    std::size_t i_;
};

std::expected<FrameSize, Error> frame_size(std::string_view text, std::string_view option) {
    // Splits at the first x: "1280x720" gives the texts "1280" and "720", while "1280" alone fails
    // with "needs WxH". A second x stays in the height's text and is left to the number parser.
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos) return fail<FrameSize>(Error(fmt::format("{} needs WxH", option)));
    auto w = whole_number<std::uint32_t>(text.substr(0, x));
    if (!w) return fail<FrameSize>(std::move(w.error()));
    auto h = whole_number<std::uint32_t>(text.substr(x + 1));
    if (!h) return fail<FrameSize>(std::move(h.error()));
    return FrameSize{*w, *h};
}

// The fields the game and `play` share, filled by the rows of the game's option table.
struct CommonRun {
    // These point into the options struct being filled, so game_row changes that struct although
    // it receives its CommonRun by value. The struct has to stay in place for the whole walk.
    InputOptions* input;
    std::optional<fs::path>* inputs;
    std::optional<fs::path>* save;
    std::optional<fs::path>* replays;
    std::optional<ShotRequest>* shot;
    FrameSize* size;
    bool* mute;
};

// One row of the game's table: false when the argument is none of them.
std::expected<bool, Error> game_row(const std::string& arg, ArgWalk& walk, CommonRun run) {
    // Shared by the rows that take a file. A repeated option overwrites the earlier value, so
    // `--save a --save b` leaves b.
    const auto path_value = [&](std::optional<fs::path>& field) -> std::expected<bool, Error> {
        auto v = walk.value(arg, "a file");
        if (!v) return fail<bool>(std::move(v.error()));
        field = path_from_text(*v);
        return true;
    };
    // The assignment yields the bool just set, so this one statement stores the flag and also
    // answers that the argument was known.
    if (arg == "--mute") return *run.mute = true;
    if (arg == "--save") return path_value(*run.save);
    if (arg == "--combo") return path_value(run.input->combo);
    if (arg == "--inputs") return path_value(*run.inputs);
    if (arg == "--replays") return path_value(*run.replays);
    if (arg == "--joystick-dat") return path_value(run.input->joystick_dat);
    if (arg == "--shot") {
        auto v = walk.value(arg, "TICKS:FILE");
        if (!v) return fail<bool>(std::move(v.error()));
        // The first colon ends the tick count, and later ones belong to the file name:
        // "600:C:\out.png" gives 600 ticks and "C:\out.png".
        const std::size_t colon = v->find(':');
        if (colon == std::string::npos) return fail<bool>(Error("--shot needs TICKS:FILE"));
        auto ticks = whole_number<std::uint64_t>(std::string_view(*v).substr(0, colon));
        if (!ticks) return fail<bool>(std::move(ticks.error()));
        *run.shot = ShotRequest{*ticks, path_from_text(std::string_view(*v).substr(colon + 1))};
        return true;
    }
    if (arg == "--size") {
        auto v = walk.value(arg, "WxH");
        if (!v) return fail<bool>(std::move(v.error()));
        auto size = frame_size(*v, "--size");
        if (!size) return fail<bool>(std::move(size.error()));
        *run.size = *size;
        return true;
    }
    if (arg == "--hint-device") {
        auto v = walk.value(arg, "pad or keyboard");
        if (!v) return fail<bool>(std::move(v.error()));
        auto device = parse_hint_device(*v);
        if (!device) return fail<bool>(std::move(device.error()));
        // InputOptions::make has already run by now, so the command line replaces a device that
        // came from the environment.
        run.input->hint_device = *device;
        return true;
    }
    // Nothing has been taken from the walk on this path, so parse_play_options can offer the same
    // argument to play_row.
    return false;
}

// A number option of `play`: the next argument parsed as I.
template <class I, class Field>
std::expected<bool, Error> number_row(const std::string& arg, ArgWalk& walk, std::string_view wanted, Field& field) {
    auto v = walk.value(arg, wanted);
    if (!v) return fail<bool>(std::move(v.error()));
    auto n = whole_number<I>(*v);
    if (!n) return fail<bool>(std::move(n.error()));
    field = *n;
    return true;
}

std::expected<bool, Error> play_row(const std::string& arg, ArgWalk& walk, PlayOptions& o) {
    if (arg == "--keys") return number_row<std::uint64_t>(arg, walk, "a mode", o.keys);
    if (arg == "--intro") return o.intro = true;
    if (arg == "--replay") return o.replay = true;
    if (arg == "--keep-failed-replay") return o.keep_failed_replay = true;
    if (arg == "--ending") {
        auto v = walk.value(arg, "full or plain");
        if (!v) return fail<bool>(std::move(v.error()));
        // The field has three states for run_play_command: unset lays out no ending, true asks for
        // the full one and false for the plain one.
        o.ending = *v == "full";
        return true;
    }
    if (arg == "--station") return number_row<std::uint64_t>(arg, walk, "a number", o.station);
    if (arg == "--difficulty") {
        // Without this, run_play_command would replace the number given here with the difficulty
        // from the save. Clearing it before the number is parsed does no harm, because a bad
        // number discards the options altogether.
        o.difficulty_from_save = false;
        return number_row<std::uint64_t>(arg, walk, "a number", o.difficulty);
    }
    if (arg == "--speedometer") return number_row<std::uint8_t>(arg, walk, "0, 1 or 2", o.speedometer);
    if (arg == "--global-tick") return number_row<std::uint32_t>(arg, walk, "a number", o.global_tick);
    return false;
}

std::expected<bool, Error> view_row(const std::string& arg, ArgWalk& walk, ViewOptions& o) {
    // The counterpart of number_row for fractional values, which go through decimal_number.
    const auto float_row = [&](std::string_view wanted, float& field) -> std::expected<bool, Error> {
        auto v = walk.value(arg, wanted);
        if (!v) return fail<bool>(std::move(v.error()));
        auto n = decimal_number(*v);
        if (!n) return fail<bool>(std::move(n.error()));
        field = *n;
        return true;
    };
    if (arg == "--at") return float_row("metres", o.at);
    if (arg == "--speed") return float_row("km/h", o.speed);
    if (arg == "--hud") return o.hud = true;
    if (arg == "--out") {
        auto v = walk.value(arg, "a path");
        if (!v) return fail<bool>(std::move(v.error()));
        o.out = path_from_text(*v);
        return true;
    }
    if (arg == "--size") {
        auto v = walk.value(arg, "WxH");
        if (!v) return fail<bool>(std::move(v.error()));
        auto size = frame_size(*v, "--size");
        if (!size) return fail<bool>(std::move(size.error()));
        o.size = *size;
        return true;
    }
    if (arg == "--gradient-variant") return number_row<std::uint64_t>(arg, walk, "0 or 1", o.gradient_variant);
    return false;
}

}  // namespace

std::expected<InputOptions, Error> InputOptions::make(bool hybrid_input, bool keyboard_with_controller,
                                                      bool headless, const EnvReader& env) {
    InputOptions o;
    o.hybrid_input = hybrid_input;
    o.keyboard_with_controller = keyboard_with_controller;
    o.headless = headless;
    // A variable that is unset or not valid text is passed over, but readable text that names no
    // known device fails the whole parse.
    if (const auto value = env("VANTREL_HINT_DEVICE"))
        if (const auto text = env_text(*value)) {
            auto device = parse_hint_device(*text);
            if (!device) return std::unexpected(std::move(device.error()));
            o.hint_device = *device;
        }
    return o;
}

std::expected<script::DeviceHint, Error> parse_hint_device(std::string_view text) {
    if (const auto device = script::parse_device_word(text)) return *device;
    return std::unexpected(Error(fmt::format("hint device {}: pad or keyboard", text)));
}

// Has to run before the walk: game_row has no row for this flag, so a copy left in the list would
// be reported as an unknown option.
bool drop_first_run_args(std::vector<std::string>& args) { return drop_all(args, "--first-run"); }
bool drop_debug_title_args(std::vector<std::string>& args) { return drop_all(args, "--debug-title"); }

OptionSources process_option_sources() {
    // A language that config.toml chose counts when its catalogue loads.
    const LanguageCheck has_language = [](std::string_view code, const std::optional<fs::path>& dir) {
        // Only whether the load succeeds matters here; a catalogue that fails to load answers
        // false instead of stopping the start.
        return locale::load_catalogue(code, dir).has_value();
    };
    return {SettingsInputs{config_path(), process_environment(), has_language, &std::cerr}};
}

std::expected<RunOptions, Error> parse_game_options(std::vector<std::string> args, const OptionSources& sources) {
    RunOptions o;
    // Found by a scan ahead of the walk, because Settings::load and InputOptions::make need the
    // answer before the --shot row is reached.
    const bool headless = any_equal(args, "--shot");
    // Read before the drop calls below shorten the list, so it sees the arguments as they were
    // given.
    o.locks = locked_settings(args, sources.settings.env);
    auto settings = Settings::load(args, headless, sources.settings);
    if (!settings) return fail<RunOptions>(std::move(settings.error()));
    o.settings = std::move(*settings);
    o.debug_title = drop_debug_title_args(args);
    // The drop call must stay on the left of ||. On the right it would be skipped whenever no
    // language was chosen, and the flag would then reach the walk as an unknown option. A headless
    // start counts as a first run only when the flag asks for it.
    o.first_run = drop_first_run_args(args) || (!headless && !o.settings.lang_chosen);
    auto input = InputOptions::make(o.settings.switches.hybrid_input, o.settings.switches.keyboard_with_controller,
                                    headless, sources.settings.env);
    if (!input) return fail<RunOptions>(std::move(input.error()));
    o.input = std::move(*input);
    ArgWalk walk(args, 0);
    const CommonRun common{&o.input, &o.inputs, &o.save, &o.replays, &o.shot, &o.size, &o.mute};
    while (!walk.done()) {
        const std::string& arg = walk.next();
        auto known = game_row(arg, walk, common);
        if (!known) return fail<RunOptions>(std::move(known.error()));
        if (!*known) return fail<RunOptions>(unknown_option(arg));
    }
    // Waits for the end of the walk because --size may have changed the height.
    o.settings.update_ui_scale(o.size.height);
    return o;
}

std::expected<PlayOptions, Error> parse_play_options(std::vector<std::string> args, const OptionSources& sources) {
    PlayOptions o;
    const bool headless = any_equal(args, "--shot");
    auto settings = Settings::load(args, headless, sources.settings);
    if (!settings) return fail<PlayOptions>(std::move(settings.error()));
    o.settings = std::move(*settings);
    o.debug_title = drop_debug_title_args(args);
    // Tested after the title flag is gone, so `play --debug-title` alone still counts as having no
    // stage.
    if (args.empty()) return fail<PlayOptions>(usage_error());
    // The stage must be the first argument left: `3 --mute` parses, while `--mute 3` fails on the
    // word --mute. The walk therefore starts at index 1.
    auto stage = whole_number<std::uint64_t>(args[0]);
    if (!stage) return fail<PlayOptions>(std::move(stage.error()).context("stage must be a number"));
    o.stage = *stage;
    auto input = InputOptions::make(o.settings.switches.hybrid_input, o.settings.switches.keyboard_with_controller,
                                    headless, sources.settings.env);
    if (!input) return fail<PlayOptions>(std::move(input.error()));
    o.input = std::move(*input);
    ArgWalk walk(args, 1);
    const CommonRun common{&o.input, &o.inputs, &o.save, &o.replays, &o.shot, &o.size, &o.mute};
    while (!walk.done()) {
        const std::string& arg = walk.next();
        auto known = game_row(arg, walk, common);
        // play_row is asked only when game_row did not know the argument. An error from game_row
        // skips it and is returned below.
        if (known && !*known) known = play_row(arg, walk, o);
        if (!known) return fail<PlayOptions>(std::move(known.error()));
        if (!*known) return fail<PlayOptions>(unknown_option(arg));
    }
    o.settings.update_ui_scale(o.size.height);
    return o;
}

std::expected<ViewOptions, Error> parse_view_options(std::vector<std::string> args, const OptionSources& sources) {
    ViewOptions o;
    // Noted before Settings::load is handed the list; view_row has no row for this flag.
    o.fog = any_equal(args, "--fog");
    o.shot = !args.empty() && args[0] == "shot";
    auto settings = Settings::load(args, o.shot, sources.settings);
    if (!settings) return fail<ViewOptions>(std::move(settings.error()));
    o.settings = std::move(*settings);
    o.debug_title = drop_debug_title_args(args);
    // Two words are needed, the command word at index 0 and the route at index 1, so options begin
    // at index 2.
    if (args.size() < 2) return fail<ViewOptions>(usage_error());
    o.route = args[1];
    ArgWalk walk(args, 2);
    while (!walk.done()) {
        const std::string& arg = walk.next();
        auto known = view_row(arg, walk, o);
        if (!known) return fail<ViewOptions>(std::move(known.error()));
        if (!*known) return fail<ViewOptions>(unknown_option(arg));
    }
    o.settings.update_ui_scale(o.size.height);
    return o;
}

EntryArgs split_entry_args(const std::vector<std::string>& args) {
    EntryArgs e;
    auto data = take_path_option(args, "--data");
    // Searches what the first call kept, so the final list has lost both options.
    auto disc = take_path_option(data.kept, "--disc");
    e.args = std::move(disc.kept);
    std::erase(e.args, "--console");
    if (data.value) e.data = path_from_text(*data.value);
    if (disc.value) e.disc = path_from_text(*disc.value);
    return e;
}

// Yields the same parts as split_entry_args, but from the flags recorded for the process. Keep
// record_path_flags ahead of the two recorded_ reads.
EntryArgs process_entry_args() {
    EntryArgs e;
    e.args = record_path_flags();
    std::erase(e.args, "--console");
    e.data = recorded_data_option();
    e.disc = recorded_disc_option();
    return e;
}

}  // namespace vantrel::entry
