#pragma once
// Input scripts: a line-oriented text of keys held over ticks, pad states, forced notch pairs
// and the device the recording was made with, which drives a run without a person at the
// keyboard and plays an issue mark's inputs again (docs/marks.md, "Input scripts").

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/input/gamepad/pad_sample.hpp"

namespace vantrel::script {

// The device a recording was made with, or that a hint fixes.
enum class DeviceHint : std::uint8_t { Keyboard, Pad };

// "pad", "gamepad" and "controller" give Pad, "keys" and "keyboard" Keyboard, after trimming
// white space and lower-casing ASCII letters; anything else (the empty word too) none.
std::optional<DeviceHint> parse_device_word(std::string_view text);

// One pad state of a script or a recording: the sample, or none when no pad is present. The
// sample's kind word holds the joystick item's levers (2 when it has none), as the input layer
// reads it; its View byte is 0 or 1, never the input layer's no-pad mark.
using PadEntry = std::optional<gamepad::PadSample>;
// The entry a reading of the input layer stands for (its no-pad mark becomes none), and back.
PadEntry pad_entry(const gamepad::PadSample& sample);
gamepad::PadSample injected_sample(const PadEntry& entry);

// The neutral pad: no levers, every number 0, every button up.
gamepad::PadSample neutral_pad();

// The 28 key names of scripts and their DirectInput scan codes, in the table's order.
struct KeyName {
    std::string_view name;
    std::uint8_t code;
};
std::span<const KeyName> key_names();
std::optional<std::uint8_t> key_code(std::string_view name);  // case-sensitive
std::optional<std::string_view> key_name(std::uint8_t code);

struct KeyRange {
    std::uint64_t from = 0;
    std::uint64_t to = 0;  // inclusive; a range with from > to holds no tick
    bool operator==(const KeyRange&) const = default;
};
struct NotchPair {
    std::uint64_t tick = 0;
    std::uint8_t power = 0;
    std::uint8_t brake = 0;
    bool operator==(const NotchPair&) const = default;
};
struct PadLine {
    std::uint64_t tick = 0;
    PadEntry pad;
};

using KeyTable = std::array<std::uint8_t, 256>;

struct InputScript {
    std::vector<NotchPair> notches;  // by tick, equal ticks in line order
    std::vector<PadLine> pads;       // by tick, equal ticks in line order
    // Each key's ranges ordered by from, equal froms in line order.
    std::map<std::uint8_t, std::vector<KeyRange>> keys;
    std::map<std::uint8_t, std::vector<KeyRange>> dkeys;
    std::optional<DeviceHint> hint;

    // 1 at every key code whose ranges hold the tick. Of a key's ranges only the last one
    // starting at or before the tick is looked at.
    KeyTable keys_down_at(std::uint64_t tick) const;
    KeyTable keys_held_at(std::uint64_t tick) const;
    // The entry in force (the last at or before the tick); none before the first, where the
    // live devices apply.
    std::optional<PadEntry> pad_at(std::uint64_t tick) const;
    std::optional<NotchPair> notches_at(std::uint64_t tick) const;
};

// The whole text, or the error of its first bad line (under the context "line N").
std::expected<InputScript, Error> parse_input_script(std::string_view text);

}  // namespace vantrel::script
