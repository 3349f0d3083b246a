#include "vantrel/input/pad_command.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "vantrel/base/numeric.hpp"
#include "vantrel/input/input.hpp"
#include "vantrel/rumble/rumble.hpp"

namespace vantrel::input {

namespace {

constexpr std::string_view kUsage =
    "usage: vantrel pad <monitor|calibrate|learn> [--mode <0..6>] [--joystick-dat <file>] [--combo <file>]\n"
    "       vantrel pad rumble [strong weak [ms]]";
constexpr std::string_view kRumbleUsage = "usage: vantrel pad rumble [strong weak [ms]] (levels 0..1)";

struct Options {
    std::optional<unsigned> mode;
    std::optional<std::filesystem::path> joystick_dat;
    std::optional<std::filesystem::path> combo;
};

Error fail(std::string_view text) { return Error(std::string(text)); }

std::expected<Options, Error> parse_options(std::span<const std::string> words) {
    Options o;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w != "--mode" && w != "--joystick-dat" && w != "--combo")
            return std::unexpected(fail(fmt::format("unknown option {}\n{}", w, kUsage)));
        if (i + 1 == words.size()) return std::unexpected(fail(fmt::format("{} needs a value", w)));
        const std::string& v = words[++i];
        if (w == "--mode") {
            unsigned n = 0;
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec == std::errc::result_out_of_range)
                return std::unexpected(fail(fmt::format("{}: number too large", v)));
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
    if (ec != std::errc() || end != w.data() + w.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

struct Step {
    std::string name;
    float strong, weak;
    std::uint64_t ms;
};

class Clock {
public:
    explicit Clock(const PadCommandIo& io) : io_(io) {}
    std::chrono::steady_clock::time_point now() const { return io_.now(); }
    // Waits `ms`, renewing the rumble's arming meanwhile so that a long pulse keeps playing.
    std::expected<void, Error> wait(gamepad::PadSlot& slot, std::uint64_t ms, float strong, float weak) const {
        constexpr std::uint64_t kSlice = 250;
        while (ms > 0) {
            const std::uint64_t step = std::min(ms, kSlice);
            if (io_.wait) io_.wait(std::chrono::milliseconds(step));
            else std::this_thread::sleep_for(std::chrono::milliseconds(step));
            ms -= step;
            if (ms > 0 && (strong > 0 || weak > 0))
                if (auto r = gamepad::set_pad_rumble(slot, strong, weak, now()); !r)
                    return std::unexpected(fail(r.error()));
        }
        return {};
    }

private:
    const PadCommandIo& io_;
};

std::expected<void, Error> rumble_command(const PeImage& image, std::span<const std::string> words,
                                          const PadCommandIo& io) {
    std::vector<double> numbers;
    for (const std::string& w : words) {
        auto v = parse_number(w);
        if (!v) return std::unexpected(fail(fmt::format("{} is not a number", w)));
        numbers.push_back(*v);
    }
    auto levels = rumble::RumbleLevels::load_pc(image);
    if (!levels) return std::unexpected(std::move(levels.error()));
    std::vector<Step> steps;
    if (numbers.empty()) {
        const char* names[] = {"弱 (Low)", "並 (Mid)", "強 (High)"};
        for (int k = 1; k <= 3; ++k) {
            const auto m = rumble::jolt_rumble(*levels, k);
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
    if (slot.state == gamepad::SlotState::Unavailable) return std::unexpected(fail("gamepad support unavailable"));
    if (slot.state != gamepad::SlotState::Active) return std::unexpected(fail("no gamepad connected"));
    fmt::print("pad: {}\n", gamepad::describe_pad(slot).value_or(""));
    const bool supported = gamepad::pad_can_rumble(slot);
    fmt::print("SDL force feedback: {}\n", supported ? "supported" : "not supported");
    std::fflush(stdout);
    if (!supported) return std::unexpected(fail("this pad cannot vibrate through SDL"));

    const Clock clock(io);
    for (const Step& s : steps) {
        const float strong = std::clamp(s.strong, 0.0f, 1.0f), weak = std::clamp(s.weak, 0.0f, 1.0f);
        fmt::print("{}: strong {:.3f}, weak {:.3f}, {} ms\n", s.name, strong, weak, s.ms);
        std::fflush(stdout);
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

}  // namespace

std::string pad_code_name(std::uint32_t raw) {
    static constexpr std::string_view kButtons[] = {
        "BTN_SOUTH", "BTN_EAST", "BTN_C",      "BTN_NORTH",  "BTN_WEST",   "BTN_Z",      "BTN_TL",    "BTN_TR",
        "BTN_TL2",   "BTN_TR2",  "BTN_SELECT", "BTN_START",  "BTN_MODE",   "BTN_THUMBL", "BTN_THUMBR",
    };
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
    if (sub == "rumble") return rumble_command(image, args.subspan(1), io);
    if (sub != "monitor" && sub != "calibrate" && sub != "learn") return std::unexpected(fail(kUsage));
    auto options = parse_options(args.subspan(1));
    if (!options) return std::unexpected(std::move(options.error()));
    if (sub == "monitor") {
        if (options->mode && (*options->mode < 4 || *options->mode > 6))
            return std::unexpected(fail(fmt::format(
                "monitor: --mode {} is not a joystick mode (4..=6); omit it for the Xbox layout", *options->mode)));
    } else if (options->mode.value_or(6) < 4 || options->mode.value_or(6) > 6) {
        return std::unexpected(fail("joystick modes are 4..=6"));
    }
    if (sub != "monitor") {
        InputOptions o;
        o.joystick_dat = options->joystick_dat;
        if (sub == "calibrate") o.combo = options->combo;
        auto in = Input::make(image, static_cast<int>(options->mode.value_or(6)), o, io.open);
        if (!in) return std::unexpected(std::move(in.error()));
        if (!in->primary) return std::unexpected(fail("no gamepad found"));
        if (sub == "calibrate" && !options->joystick_dat) return std::unexpected(fail("calibrate needs --joystick-dat"));
        if (sub == "learn" && !options->combo) return std::unexpected(fail("learn needs --combo"));
    }
    return std::unexpected(fail(fmt::format("pad {} is not available yet", sub)));
}

}  // namespace vantrel::input
