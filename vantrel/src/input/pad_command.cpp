/*
 * Runs the `pad` subcommands: a live monitor, lever calibration, learning of lever button
 * combinations, and a rumble test. pad_command checks the words and picks the subcommand, which
 * opens its pad through the functions in PadCommandIo and reports failure as an Error. The three
 * interactive subcommands loop on a Ticker and poll a LineChannel for Enter, so that waiting for a
 * line never holds up the pad. A detached thread fills that channel from standard input, and its
 * mutex guards the only state shared between threads. Calibrate and learn write their file once,
 * after the last notch, so a cancelled run leaves nothing behind.
 */
#include "vantrel/input/pad_command.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantrel/base/numeric.hpp"
#include "vantrel/base/atomic_write.hpp"
#include "vantrel/input/calibrator.hpp"
#include "vantrel/input/input.hpp"
#include "vantrel/input/rumble/rumble.hpp"

namespace vantrel::input {

namespace {

constexpr std::string_view kUsage =
    "usage: vantrel pad <monitor|calibrate|learn> [--mode <0..6>] [--joystick-dat <file>] [--combo <file>]\n"
    "       vantrel pad rumble [strong weak [ms]]";
constexpr std::string_view kRumbleUsage = "usage: vantrel pad rumble [strong weak [ms]] (levels 0..1)";

// What the words after monitor, calibrate or learn gave. An absent mode stays distinct from a
// number because its meaning depends on the subcommand: hybrid input for the monitor, mode 6 for
// the other two.
struct Options {
    std::optional<unsigned> mode;
    std::optional<std::filesystem::path> joystick_dat;
    std::optional<std::filesystem::path> combo;
};

Error fail(std::string_view text) { return Error(std::string(text)); }

// Takes the words in pairs of option and value. An option given twice keeps its last value, and
// the word after an option is its value even if it starts with dashes. The range of the mode is
// left to pad_command, since the message differs by subcommand.
std::expected<Options, Error> parse_options(std::span<const std::string> words) {
    Options o;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w != "--mode" && w != "--joystick-dat" && w != "--combo")
            return std::unexpected(fail(fmt::format("unknown option {}\n{}", w, kUsage)));
        if (i + 1 == words.size()) return std::unexpected(fail(fmt::format("{} needs a value", w)));
        // Steps over the value as well, so the loop's own increment lands on the next option.
        const std::string& v = words[++i];
        if (w == "--mode") {
            unsigned n = 0;
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec == std::errc::result_out_of_range)
                return std::unexpected(fail(fmt::format("{}: number too large", v)));
            // from_chars stops at the first character it cannot use, so the end has to be compared
            // too: "5x" parses as 5 but ends before the x and is refused. A minus sign is refused
            // as well, the target being unsigned.
            if (ec != std::errc() || end != v.data() + v.size() || v.empty())
                return std::unexpected(fail(fmt::format("{}: invalid digit found in string", v)));
            o.mode = n;
        } else if (w == "--joystick-dat") {
            o.joystick_dat = v;
        } else {
            o.combo = v;
        }
    }
    return o;
}

// A float as the command line gives it; NaN and the infinities are refused: a NaN has no
// defined clamp or integer conversion, and an endless length would never stop the motors.
std::optional<double> parse_number(const std::string& w) {
    double v = 0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    // The whole word must be used up, so "0.5x" is refused, and so is "+1", because from_chars
    // takes no leading plus. The finiteness test is needed because from_chars itself accepts "inf"
    // and "nan".
    if (ec != std::errc() || end != w.data() + w.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// One pulse of the rumble test: the name to print, the two motor levels and the length in
// milliseconds.
struct Step {
    std::string name;
    float strong, weak;
    std::uint64_t ms;
};

// Time as rumble_command sees it, taken from PadCommandIo so that a caller can replace both the
// clock and the sleep. It keeps only a reference, so the PadCommandIo must outlive it.
class Clock {
public:
    explicit Clock(const PadCommandIo& io) : io_(io) {}
    std::chrono::steady_clock::time_point now() const { return io_.now(); }
    // Waits `ms`, renewing the rumble's arming meanwhile so that a long pulse keeps playing.
    // Ctrl+C stops the motors and ends the wait with "rumble cancelled": the library would
    // keep a pulse going, or a pad playing, past the program's end.
    std::expected<void, Error> wait(gamepad::PadSlot& slot, std::uint64_t ms, float strong, float weak) const {
        // The longest sleep between two looks at the interrupt flag and two renewals. A wait of
        // 700 ms runs as 250, 250 and 200; a wait of 0 returns without sleeping or checking.
        constexpr std::uint64_t kSlice = 250;
        while (ms > 0) {
            const std::uint64_t step = std::min(ms, kSlice);
            if (io_.wait) io_.wait(std::chrono::milliseconds(step));
            else std::this_thread::sleep_for(std::chrono::milliseconds(step));
            ms -= step;
            if (io_.interrupted && io_.interrupted()) {
                if (auto r = gamepad::set_pad_rumble(slot, 0, 0, now()); !r) return std::unexpected(fail(r.error()));
                return std::unexpected(fail("rumble cancelled"));
            }
            // No renewal after the last slice, since the wait is over and the caller sets the
            // motors next. A silent wait, with both levels 0, has nothing to renew.
            if (ms > 0 && (strong > 0 || weak > 0))
                if (auto r = gamepad::set_pad_rumble(slot, strong, weak, now()); !r)
                    return std::unexpected(fail(r.error()));
        }
        return {};
    }

private:
    const PadCommandIo& io_;
};

// Plays the built-in steps when no numbers are given, or one pulse from two or three numbers. The
// words are parsed, the levels loaded and the steps built before the pad is opened, so a bad
// command line never touches the device.
std::expected<void, Error> rumble_command(const PeImage& image, std::span<const std::string> words,
                                          const PadCommandIo& io) {
    std::vector<double> numbers;
    for (const std::string& w : words) {
        auto v = parse_number(w);
        if (!v) return std::unexpected(fail(fmt::format("{} is not a number", w)));
        numbers.push_back(*v);
    }
    // Loaded even when the levels come from the command line, so an image without them fails the
    // command in both cases.
    auto levels = rumble::RumbleLevels::load_pc(image);
    if (!levels) return std::unexpected(std::move(levels.error()));
    std::vector<Step> steps;
    if (numbers.empty()) {
        // Indexed by k - 1, in step with the levels 1 to 3 asked of jolt_rumble.
        const char* names[] = {"弱 (Low)", "並 (Mid)", "強 (High)"};
        for (int k = 1; k <= 3; ++k) {
            const auto m = rumble::jolt_rumble(*levels, k);
            // The stored length is divided by 1000 to give the milliseconds a Step holds; 200000
            // would play for 200 ms.
            steps.push_back({names[k - 1], m.strong, m.weak, levels->levels[0] / 1000});
        }
        const auto high = rumble::jolt_rumble(*levels, 3);
        steps.push_back({"long pulse 強 (High)", high.strong, high.weak, 1000});
    } else if (numbers.size() == 2) {
        steps.push_back({"pulse", static_cast<float>(numbers[0]), static_cast<float>(numbers[1]), 500});
    } else if (numbers.size() == 3 && numbers[2] >= 0) {
        steps.push_back({"pulse", static_cast<float>(numbers[0]), static_cast<float>(numbers[1]),
                         saturate_cast<std::uint64_t>(numbers[2])});
    } else {
        return std::unexpected(fail(kRumbleUsage));
    }

    gamepad::PadSlot slot = gamepad::open_gamepads(io.open, std::nullopt);
    // Unavailable is told apart from the remaining inactive states so that the user learns whether
    // gamepad support or just the pad is absent.
    if (slot.state == gamepad::SlotState::Unavailable) return std::unexpected(fail("gamepad support unavailable"));
    if (slot.state != gamepad::SlotState::Active) return std::unexpected(fail("no gamepad connected"));
    fmt::print("pad: {}\n", gamepad::describe_pad(slot).value_or(""));
    const bool supported = gamepad::pad_can_rumble(slot);
    fmt::print("SDL force feedback: {}\n", supported ? "supported" : "not supported");
    // Flushed before the step that may fail or take long, so the lines appear in time even when
    // output goes to a pipe.
    std::fflush(stdout);
    if (!supported) return std::unexpected(fail("this pad cannot vibrate through SDL"));

    const Clock clock(io);
    for (const Step& s : steps) {
        const float strong = std::clamp(s.strong, 0.0f, 1.0f), weak = std::clamp(s.weak, 0.0f, 1.0f);
        fmt::print("{}: strong {:.3f}, weak {:.3f}, {} ms\n", s.name, strong, weak, s.ms);
        std::fflush(stdout);
        // Each step starts the motors, holds them through Clock::wait, stops them and then pauses
        // 700 ms so that neighbouring pulses can be felt apart. An interrupt in either wait
        // returns its error and skips the remaining steps.
        if (auto r = gamepad::set_pad_rumble(slot, s.strong, s.weak, clock.now()); !r)
            return std::unexpected(fail(r.error()).context("starting the rumble on SDL's force-feedback thread"));
        if (auto r = clock.wait(slot, s.ms, s.strong, s.weak); !r) return r;
        if (auto r = gamepad::set_pad_rumble(slot, 0, 0, clock.now()); !r) return std::unexpected(fail(r.error()));
        if (auto r = clock.wait(slot, 700, 0, 0); !r) return r;
    }
    fmt::print("done (SDL reports device write errors only in its own log)\n");
    std::fflush(stdout);
    return {};
}

// The 33 ms tick of the interactive subcommands, paced by deadlines on the command's clock; a
// tick that ran late starts the count afresh rather than hurrying the next ones.
class Ticker {
public:
    // The first deadline is counted from construction, so the Ticker is best made right before the
    // loop it paces.
    explicit Ticker(const PadCommandIo& io) : io_(io), next_(io.now()) {}
    // Starts a tick; false once Ctrl+C or a SIGTERM came, which ends the subcommand at once
    // with nothing written.
    [[nodiscard]] bool begin(std::uint64_t tick) const {
        // The hook runs before the interrupt test, so an interrupt raised inside it ends this very
        // tick.
        if (io_.tick) io_.tick(tick);
        return !(io_.interrupted && io_.interrupted());
    }
    void wait() {
        next_ += kTick;
        const auto now = io_.now();
        // Rounded up so that the sleep does not end short of the deadline: 22.3 ms left becomes
        // 23.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_ - now);
        if (left.count() <= 0) {
            // With a deadline of 33 ms and a tick that ended at 40, the count restarts at 40 and
            // the next deadline is 73, not 66.
            next_ = now;
            return;
        }
        if (io_.wait) io_.wait(left);
        else std::this_thread::sleep_for(left);
    }

private:
    static constexpr std::chrono::milliseconds kTick{33};
    const PadCommandIo& io_;
    std::chrono::steady_clock::time_point next_;
};

// The pad in use together with one reading of it, held by value so the rows can be built without
// going back to the library.
struct ActivePad {
    platform::PadInfo info;
    platform::PadReading reading;
};

// Finds the slot's active pad in the library's list by id. Returns nothing when the slot is not
// active, the pad is no longer connected or it gives no reading, and the monitor treats all of
// these as no pad.
std::optional<ActivePad> active_pad(const gamepad::PadSlot& slot) {
    if (slot.state != gamepad::SlotState::Active || !slot.library) return std::nullopt;
    for (const platform::PadInfo& p : slot.library->pads()) {
        if (p.id != slot.active || !p.connected) continue;
        auto reading = slot.library->reading(p.id);
        if (!reading) return std::nullopt;
        return ActivePad{p, std::move(*reading)};
    }
    return std::nullopt;
}

// A pad at rest reports a negated axis as -0: shown as "-0.0" it would look like a stick
// pushed, and a row would change between -0 and +0 with nothing moved.
std::string signed_value(float v) {
    std::string s = fmt::format("{:+.1f}", v);
    // Tested on the text and not on the number, so small negative values that round to zero are
    // caught too: -0.04 formats as "-0.0" and is shown as "+0.0".
    if (s == "-0.0") s = "+0.0";
    return s;
}

std::string mapped_row(const platform::PadReading& r) {
    // Indexed by the position in PadReading's buttons, and kAxes likewise for its axes, so the
    // order of the names must follow the order of those arrays.
    static constexpr std::string_view kButtons[platform::kPadButtons] = {
        "south",         "east",         "north",        "west",     "start",     "select",    "left_shoulder",
        "right_shoulder", "left_trigger", "right_trigger", "dpad_up", "dpad_down", "dpad_left", "dpad_right",
    };
    static constexpr std::string_view kAxes[platform::kPadAxes] = {
        "left_x", "left_y", "left_z", "right_x", "right_y", "right_z", "dpad_x", "dpad_y",
    };
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < platform::kPadButtons; ++i)
        if (r.buttons[i]) parts.push_back(fmt::format("{} {}", kButtons[i], signed_value(*r.buttons[i])));
    for (std::size_t i = 0; i < platform::kPadAxes; ++i)
        if (r.axes[i]) parts.push_back(fmt::format("{} {}", kAxes[i], signed_value(*r.axes[i])));
    return fmt::format("  sdl:   {}", fmt::join(parts, ", "));
}

// Lists every code the pad reported, buttons before axes, by its raw name. It shows controls that
// have no place in the mapped row.
std::string raw_row(const platform::PadReading& r) {
    std::vector<std::string> parts;
    for (const auto* list : {&r.raw_buttons, &r.raw_axes})
        for (const auto& [code, value] : *list)
            parts.push_back(fmt::format("{} {}", pad_code_name(code), signed_value(value)));
    return fmt::format("  raw:   {}", fmt::join(parts, ", "));
}

std::string xbox_row(const gamepad::PadSnapshot& s) {
    const std::pair<bool, std::string_view> buttons[] = {
        {s.a, "A"},         {s.b, "B"},           {s.x, "X"},          {s.y, "Y"},
        {s.lb, "LB"},       {s.rb, "RB"},         {s.view == 1, "View"}, {s.menu, "Menu"},
        {s.d_up, "D-up"},   {s.d_down, "D-down"}, {s.d_left, "D-left"}, {s.d_right, "D-right"},
    };
    std::vector<std::string_view> held;
    for (const auto& [on, name] : buttons)
        if (on) held.push_back(name);
    return fmt::format("  xbox:  left stick {}/{}, right stick {}/{}, LT {:.1f}, RT {:.1f}, held [{}]",
                       signed_value(s.left_x), signed_value(s.left_y), signed_value(s.right_x),
                       signed_value(s.right_y), s.lt, s.rt, fmt::join(held, " "));
}

// Prints `line` when it differs from the last one printed in its place.
void print_changed(std::optional<std::string>& last, std::string line) {
    // An empty `last` equals no string, so the first line is always printed, and resetting `last`
    // makes the next one print again. Flushing is left to the caller.
    if (last == line) return;
    fmt::print("{}\n", line);
    last = std::move(line);
}

// The hybrid slot wins whenever a hybrid pad exists; otherwise it is the primary one. The pointer
// leads into `in` and is null when that slot is empty, so it is fetched afresh each tick.
gamepad::PadSlot* slot_in_use(Input& in) {
    std::optional<gamepad::PadSlot>& slot = in.hybrid_pad ? in.hybrid_slot : in.primary;
    return slot ? &*slot : nullptr;
}

// Enter in the monitor: the train stands at a station again, levers at P0 and B9.
void station_start(Input& in) {
    if (in.primary) {
        in.pad.power = 0;
        in.pad.brake = kEmergencyBrake;
    } else if (in.hybrid_pad && in.hybrid_pad->layout == hybrid::Layout::Joystick) {
        HybridPad& h = *in.hybrid_pad;
        h.pad.power = 0;
        h.pad.brake = kEmergencyBrake;
        // The hybrid joystick keeps its levers twice, so both copies are set together; clearing
        // the arbiter flags below takes both levers away from the keyboard.
        in.keys.power = h.pad.power;
        in.keys.brake = h.pad.brake;
        h.arbiter.power_keyboard = h.arbiter.brake_keyboard = false;
    } else {
        in.keys.power = 0;
        in.keys.brake = kEmergencyBrake;
    }
}

std::expected<void, Error> monitor_command(const PeImage& image, const Options& options, const PadCommandIo& io) {
    InputOptions o;
    o.joystick_dat = options.joystick_dat;
    o.combo = options.combo;
    o.keyboard_with_controller = true;
    // Leaving out --mode is what selects hybrid input; a given mode is run alone, and mode then
    // falls back to 0 just below.
    o.hybrid_input = !options.mode;
    const int mode = static_cast<int>(options.mode.value_or(0));
    auto made = Input::make(image, mode, o, io.open);
    if (!made) return std::unexpected(std::move(made.error()));
    Input& in = *made;
    fmt::print("mode {} ({}; analog levers: {}); Enter = station start, Ctrl+C = quit\n", mode,
               options.mode ? "the selected joystick mode alone" : "hybrid input, pad in the Xbox layout",
               in.analog_levers());
    std::fflush(stdout);
    const std::shared_ptr<LineChannel> lines = io.lines();

    Ticker ticker(io);
    std::optional<std::string> described, mapped, raw, xbox, status;
    // Runs until interrupted unless monitor_ticks sets a limit. An interrupt is the normal way out
    // here, so it breaks to a successful return, unlike in calibrate and learn.
    for (std::uint64_t tick = 0; !io.monitor_ticks || tick < *io.monitor_ticks; ++tick) {
        if (!ticker.begin(tick)) break;
        bool enter = false;
        while (lines->take().line) enter = true;
        if (enter) station_start(in);
        const Controls c = in.poll_controls_without_keys();

        gamepad::PadSlot* slot = slot_in_use(in);
        const std::optional<std::string> description = slot ? gamepad::describe_pad(*slot) : std::nullopt;
        if (description) {
            if (description != described) fmt::print("pad: {}\n", *description);
            described = description;
        } else if (described) {
            fmt::print("pad: none connected\n");
            // Forgetting the description makes the "none connected" line print once, and the same
            // pad is announced again when it returns.
            described.reset();
        }
        if (const std::optional<ActivePad> pad = slot ? active_pad(*slot) : std::nullopt) {
            print_changed(mapped, mapped_row(pad->reading));
            print_changed(raw, raw_row(pad->reading));
            print_changed(xbox, xbox_row(gamepad::snapshot_pad(pad->info, pad->reading)));
        } else {
            // A pad that comes back shows its rows again.
            mapped.reset();
            raw.reset();
            xbox.reset();
        }
        // Printed with or without a pad, since the levers can also be set from the keyboard. The
        // width of 8 includes the 0x, so a held value of 1 shows as 0x000001.
        print_changed(status, fmt::format("P{} B{} buttons {:#08x}", in.power(), in.brake(), c.held));
        std::fflush(stdout);
        ticker.wait();
    }
    return {};
}

// The joystick mode of calibrate and learn, with the pad it found.
std::expected<Input, Error> joystick_input(const PeImage& image, const Options& options, InputOptions o,
                                           const PadCommandIo& io) {
    auto in = Input::make(image, static_cast<int>(options.mode.value_or(6)), o, io.open);
    if (!in) return std::unexpected(std::move(in.error()));
    if (!in->primary) return std::unexpected(fail("no gamepad found"));
    return in;
}

std::string calibration_debug(const Calibration& c) {
    return fmt::format("Calibration {{ mascon: [{}], brake: [{}] }}", fmt::join(c.mascon, ", "),
                       fmt::join(c.brake, ", "));
}

// Asks for one notch after another and passes each tick's sample to the Calibrator, which decides
// when a notch is done and which comes next. `next` only remembers what to prompt for; the file is
// written when the Calibrator reports that it is done.
std::expected<void, Error> calibrate_command(const PeImage& image, const Options& options, const PadCommandIo& io) {
    InputOptions o;
    o.joystick_dat = options.joystick_dat;
    o.combo = options.combo;
    auto made = joystick_input(image, options, o, io);
    if (!made) return std::unexpected(std::move(made.error()));
    if (!options.joystick_dat) return std::unexpected(fail("calibrate needs --joystick-dat"));
    Input& in = *made;
    const std::shared_ptr<LineChannel> lines = io.lines();

    Calibrator calibrator;
    std::variant<CollectingPower, CollectingBrake> next = CollectingPower{};
    std::optional<std::string> prompted;
    Ticker ticker(io);
    for (std::uint64_t tick = 0;; ++tick) {
        if (!ticker.begin(tick)) return std::unexpected(fail("calibration cancelled"));
        if (const auto* p = std::get_if<CollectingPower>(&next))
            print_changed(prompted, fmt::format("mascon to P{}, then Enter", p->index));
        else
            print_changed(prompted, fmt::format("brake to B{}, then Enter", std::get<CollectingBrake>(next).index));
        std::fflush(stdout);
        // A failed read becomes a default sample, so a pad that drops out for a moment does not
        // end the calibration by itself.
        const gamepad::PadSample sample = gamepad::read_pad(*in.primary, in.pad.record).value_or(gamepad::PadSample{});
        const LineChannel::Taken taken = lines->take();
        // The Calibrator gets every tick's sample, not just those with an Enter, and is also told
        // when the input has closed.
        const CalibratorStep step = calibrator.add_sample(sample, taken.line.has_value(), taken.closed);
        if (const auto* p = std::get_if<CollectingPower>(&step.result)) {
            next = *p;
        } else if (const auto* b = std::get_if<CollectingBrake>(&step.result)) {
            next = *b;
        } else if (const auto* done = std::get_if<CalibrationDone>(&step.result)) {
            std::vector<std::uint8_t> bytes;
            for (const std::span<const std::int32_t> list : {std::span<const std::int32_t>(done->calibration.mascon),
                                                             std::span<const std::int32_t>(done->calibration.brake)})
                for (const std::int32_t v : list)
                    for (int shift = 0; shift < 32; shift += 8)
                        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> shift));
            if (auto w = write_atomically(*options.joystick_dat, bytes); !w) return w;
            fmt::print("wrote {}: {}\n", options.joystick_dat->string(), calibration_debug(done->calibration));
            std::fflush(stdout);
            return {};
        } else {
            return std::unexpected(fail("calibration cancelled"));
        }
        ticker.wait();
    }
}

// Records the set of codes the pad reports at each notch. The sets are appended in prompt order,
// so an entry's index in combos.power or combos.brake is its notch number.
std::expected<void, Error> learn_command(const PeImage& image, const Options& options, const PadCommandIo& io) {
    InputOptions o;
    o.joystick_dat = options.joystick_dat;
    auto made = joystick_input(image, options, o, io);
    if (!made) return std::unexpected(std::move(made.error()));
    if (!options.combo) return std::unexpected(fail("learn needs --combo"));
    Input& in = *made;
    const std::shared_ptr<LineChannel> lines = io.lines();

    LeverCombos combos;
    Ticker ticker(io);
    // Declared outside both loops so that the tick number passed to the hook runs on from one
    // notch to the next.
    std::uint64_t tick = 0;
    // Steps 0 to 5 are P0 to P5 and steps 6 to 15 are B0 to B9, so k = 15 asks for B9.
    for (int k = 0; k < 16; ++k) {
        const bool power = k < 6;
        if (power)
            fmt::print("power handle to P{} (leave the brake alone), then Enter\n", k);
        else
            fmt::print("brake handle to B{} (leave the power alone), then Enter\n", k - 6);
        std::fflush(stdout);
        for (;; ++tick) {
            if (!ticker.begin(tick)) return std::unexpected(fail("learning cancelled"));
            const LineChannel::Taken taken = lines->take();
            // One line answers one prompt, so lines typed ahead are used up by the prompts that
            // follow, without a wait between them.
            if (taken.line) break;
            if (taken.closed) {
                if (taken.error) return std::unexpected(fail(*taken.error));
                return std::unexpected(fail("learning cancelled"));
            }
            ticker.wait();
        }
        // The break skipped the loop's own increment, so the tick that took the line is counted
        // here.
        ++tick;
        std::optional<ComboSet> codes = gamepad::read_pad_codes(*in.primary);
        // A set cannot be left out without shifting the later notches, so a lost pad ends the
        // whole run before anything is written.
        if (!codes) return std::unexpected(fail("gamepad disconnected"));
        std::vector<std::string> hex;
        for (const RawCode code : *codes) hex.push_back(fmt::format("{:x}", code));
        fmt::print("  {{{}}}\n", fmt::join(hex, ", "));
        (power ? combos.power : combos.brake).push_back(std::move(*codes));
    }
    const std::string text = write_combo_file(combos);
    // The span only views `text`, which has to stay alive and unchanged until the write returns.
    const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
    if (auto w = write_atomically(*options.combo, std::span(begin, text.size())); !w) return w;
    fmt::print("wrote {}\n", options.combo->string());
    std::fflush(stdout);
    return {};
}

}  // namespace

void LineChannel::push(std::string line) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

// Lines already queued stay there; take hands them out before it reports the end.
void LineChannel::close(std::optional<std::string> error) {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    error_ = std::move(error);
}

// Never waits for a line: an empty result with closed unset means nothing has been typed yet. The
// end is reported only once the queue is empty, so a line typed just before the end of input is
// not lost.
LineChannel::Taken LineChannel::take() {
    const std::lock_guard lock(mutex_);
    Taken t;
    if (!lines_.empty()) {
        t.line = std::move(lines_.front());
        lines_.pop_front();
    } else if (closed_) {
        t.closed = true;
        // Copied and not moved, so each later call reports the same end and the same error.
        t.error = error_;
    }
    return t;
}

// Returns the one channel of the process, started on first use. A second reader would compete for
// the same input and each would get only some of the lines.
std::shared_ptr<LineChannel> standard_input_lines() {
    static const std::shared_ptr<LineChannel> channel = [] {
        auto c = std::make_shared<LineChannel>();
        try {
            // Detached because a blocked getline cannot be called off, and joining would hang
            // until the next line. The thread has its own shared_ptr to the channel, so the
            // channel lives as long as either side needs it.
            std::thread([c] {
                try {
                    std::string line;
                    while (std::getline(std::cin, line)) c->push(std::move(line));
                    c->close(std::cin.bad() ? std::optional<std::string>("standard input could not be read")
                                            : std::nullopt);
                } catch (const std::exception& e) {
                    // An exception leaving a thread's function would terminate the program, and
                    // close can throw too, so it has its own handler.
                    try {
                        c->close(fmt::format("reading standard input: {}", e.what()));
                    } catch (...) {
                    }
                } catch (...) {
                    try {
                        c->close("reading standard input failed");
                    } catch (...) {
                    }
                }
            }).detach();
        } catch (const std::exception& e) {
            // Without a reader no line would ever come, so the channel is closed at once and
            // callers see the error in place of an endless wait.
            c->close(fmt::format("could not start the reader of standard input: {}", e.what()));
        }
        return c;
    }();
    return channel;
}

// Names a raw code by the Linux input event constants: the upper 16 bits are the event type, 1 for
// keys and 3 for absolute axes, and the lower 16 the code. 0x10130 splits into 1 and 304 and gives
// BTN_SOUTH; 0x30010 gives ABS_HAT0X. Anything not in the tables comes back as hex.
std::string pad_code_name(std::uint32_t raw) {
    static constexpr std::string_view kButtons[] = {
        "BTN_SOUTH", "BTN_EAST", "BTN_C",      "BTN_NORTH",  "BTN_WEST",   "BTN_Z",      "BTN_TL",    "BTN_TR",
        "BTN_TL2",   "BTN_TR2",  "BTN_SELECT", "BTN_START",  "BTN_MODE",   "BTN_THUMBL", "BTN_THUMBR",
    };
    // The axis codes have gaps, so they are searched as pairs, while the buttons run from 304 to
    // 318 without one and are indexed directly.
    static constexpr std::pair<std::uint32_t, std::string_view> kAxes[] = {
        {0, "ABS_X"},    {1, "ABS_Y"},      {2, "ABS_Z"},       {3, "ABS_RX"},      {4, "ABS_RY"},
        {5, "ABS_RZ"},   {9, "ABS_GAS"},    {10, "ABS_BRAKE"}, {16, "ABS_HAT0X"}, {17, "ABS_HAT0Y"},
    };
    const std::uint32_t kind = raw >> 16, code = raw & 0xFFFF;
    if (kind == 1 && code >= 304 && code <= 318) return std::string(kButtons[code - 304]);
    if (kind == 3)
        for (const auto& [c, name] : kAxes)
            if (c == code) return std::string(name);
    return fmt::format("{:#x}", raw);
}

std::expected<void, Error> pad_command(const PeImage& image, std::span<const std::string> args,
                                       const PadCommandIo& io) {
    if (args.empty()) return std::unexpected(fail(kUsage));
    const std::string& sub = args[0];
    // Handled before the options are parsed, because rumble takes plain numbers that parse_options
    // would refuse.
    if (sub == "rumble") return rumble_command(image, args.subspan(1), io);
    if (sub != "monitor" && sub != "calibrate" && sub != "learn") return std::unexpected(fail(kUsage));
    auto options = parse_options(args.subspan(1));
    if (!options) return std::unexpected(std::move(options.error()));
    if (sub == "monitor") {
        // Only a mode that was given is checked, as leaving it out is valid here and means hybrid
        // input. The range also keeps the later casts to int in bounds.
        if (options->mode && (*options->mode < 4 || *options->mode > 6))
            return std::unexpected(fail(fmt::format(
                "monitor: --mode {} is not a joystick mode (4..=6); omit it for the Xbox layout", *options->mode)));
    } else if (options->mode.value_or(6) < 4 || options->mode.value_or(6) > 6) {
        return std::unexpected(fail("joystick modes are 4..=6"));
    }
    if (sub == "monitor") return monitor_command(image, *options, io);
    if (sub == "calibrate") return calibrate_command(image, *options, io);
    return learn_command(image, *options, io);
}

}  // namespace vantrel::input
