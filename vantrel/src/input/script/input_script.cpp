/*
 * Parses the text of an input script and answers what it holds at a given tick. parse_input_script
 * cuts the text into lines and words, Reader::line stores each line by its shape, and the first
 * bad line ends the parse with an error. The `_at` queries binary-search by tick, so they rely on
 * the order set up by parsing: key ranges are inserted in place, while notches and pads are sorted
 * once at the end. One key table serves both directions, name to code and code to name.
 */
#include "vantrel/input/script/input_script.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/base/parse_number.hpp"
#include "vantrel/formats/text_decode.hpp"
#include "input/script/white_space.hpp"

namespace vantrel::script {

namespace {

// Names match exactly, case included. Both lookups return the first match, so a name or code
// entered twice would be found only through its first entry.
constexpr KeyName kKeyNames[] = {
    {"esc", 0x01},    {"1", 0x02},     {"2", 0x03},      {"3", 0x04},     {"4", 0x05},
    {"5", 0x06},      {"r", 0x13},     {"enter", 0x1C},  {"a", 0x1E},     {"lshift", 0x2A},
    {"z", 0x2C},      {"rshift", 0x36}, {"space", 0x39}, {"kp7", 0x47},   {"kp8", 0x48},
    {"kp9", 0x49},    {"kp4", 0x4B},   {"kp5", 0x4C},    {"kp6", 0x4D},   {"kp1", 0x4F},
    {"kp2", 0x50},    {"kp3", 0x51},   {"kp0", 0x52},    {"kpenter", 0x9C}, {"up", 0xC8},
    {"left", 0xCB},   {"right", 0xCD}, {"down", 0xD0},
};

constexpr std::string_view kShapeMessage =
    "expected `tick notch brake`, `key tick name`, `dkey tick name`, `pad tick …` or `hint device`";

template <class I>
std::expected<I, Error> integer(std::string_view text, unsigned radix = 10) {
    auto v = parse_int<I>(text, radix);
    if (!v) return std::unexpected(Error(std::move(v.error())));
    return *v;
}

// The outer result reports a bad number; the inner optional is empty for "-", a lever that was not
// found.
std::expected<std::optional<std::uint8_t>, Error> lever(std::string_view text) {
    if (text == "-") return std::optional<std::uint8_t>();
    auto v = integer<std::uint8_t>(text);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<std::uint8_t>(*v);
}

// "x,y,buttons" or "x,y,buttons,power,brake" into the sample.
std::expected<void, Error> read_joy(std::string_view value, gamepad::PadSample& s) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t comma = value.find(',', start);
        // For the last part comma is npos, and substr clamps the oversized count to the end.
        // "1,2," gives three parts, the last one empty.
        parts.push_back(value.substr(start, comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (parts.size() < 3) return std::unexpected(Error("expected x,y,buttons"));
    if (parts.size() != 3 && parts.size() != 5) return std::unexpected(Error("expected x,y,buttons[,power,brake]"));
    auto x = integer<std::int32_t>(parts[0]);
    if (!x) return std::unexpected(std::move(x.error()));
    auto y = integer<std::int32_t>(parts[1]);
    if (!y) return std::unexpected(std::move(y.error()));
    std::string_view hex = parts[2];
    while (hex.starts_with("0x")) hex.remove_prefix(2);
    auto buttons = integer<std::uint32_t>(hex, 16);
    if (!buttons) return std::unexpected(std::move(buttons.error()));
    std::uint32_t kind = gamepad::kAnalogSample;
    // "0,0,0,5,-" packs to 1 | 5 << 8 = 0x501; a lever given as "-" leaves both its flag and its
    // position at zero.
    if (parts.size() == 5) {
        auto power = lever(parts[3]);
        if (!power) return std::unexpected(std::move(power.error()));
        auto brake = lever(parts[4]);
        if (!brake) return std::unexpected(std::move(brake.error()));
        // The input layer's combo sample: found flag and position of each lever, a byte each.
        kind = (*power ? 1u : 0u) | std::uint32_t{power->value_or(0)} << 8 | (*brake ? 1u : 0u) << 16 |
               std::uint32_t{brake->value_or(0)} << 24;
    }
    // The sample is changed only after every part has parsed.
    s.kind = kind;
    s.x = *x;
    s.y = *y;
    s.buttons = *buttons;
    return {};
}

float* axis_field(gamepad::PadSnapshot& p, std::string_view name) {
    if (name == "lx") return &p.left_x;
    if (name == "ly") return &p.left_y;
    if (name == "lt") return &p.lt;
    if (name == "rt") return &p.rt;
    if (name == "rx") return &p.right_x;
    if (name == "ry") return &p.right_y;
    return nullptr;
}

bool set_button(gamepad::PadSnapshot& p, std::string_view name) {
    // Entry i here belongs to entry i of names, so a new button has to go in at the same place in
    // both.
    bool* const fields[] = {&p.a, &p.b, &p.x, &p.y, &p.lb, &p.rb, &p.d_up, &p.d_down, &p.d_left, &p.d_right, &p.menu};
    constexpr std::string_view names[] = {"a", "b", "x", "y", "lb", "rb", "up", "down", "left", "right", "menu"};
    for (std::size_t i = 0; i < std::size(names); ++i)
        if (name == names[i]) return *fields[i] = true;
    // view takes the number 1, so it cannot share the table of bool pointers.
    if (name == "view") {
        p.view = 1;
        return true;
    }
    return false;
}

// Builds one complete pad state from a line's items. It starts from neutral, so nothing carries
// over from earlier pad lines, and a repeated item overwrites the earlier one. "off" counts only
// when it stands alone; beside other items it is an unknown button.
std::expected<PadEntry, Error> read_pad_items(std::span<const std::string_view> items) {
    if (items.size() == 1 && items[0] == "off") return PadEntry();
    gamepad::PadSample s = neutral_pad();
    for (const std::string_view item : items) {
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (!set_button(s.snapshot, item)) return std::unexpected(Error(fmt::format("unknown button {}", item)));
            continue;
        }
        const std::string_view name = item.substr(0, eq), value = item.substr(eq + 1);
        if (name == "joy") {
            if (auto r = read_joy(value, s); !r)
                return std::unexpected(std::move(r.error()).context(fmt::format("joy={}", value)));
            continue;
        }
        // The number is parsed before the axis name is checked, so an item with both wrong is
        // reported for its number.
        const auto number = parse_f32(value);
        if (!number) return std::unexpected(Error(number.error()).context(fmt::format("{}={}", name, value)));
        float* axis = axis_field(s.snapshot, name);
        if (!axis) return std::unexpected(Error(fmt::format("unknown axis {}", name)));
        *axis = *number;
    }
    return PadEntry(s);
}

// Keeps the list sorted by start, as holds needs; equal starts stay in the order of their lines.
void insert_range(std::vector<KeyRange>& list, KeyRange r) {
    const auto at = std::upper_bound(list.begin(), list.end(), r.from,
                                     [](std::uint64_t from, const KeyRange& k) { return from < k.from; });
    list.insert(at, r);
}

bool holds(const std::map<std::uint8_t, std::vector<KeyRange>>& keys, std::uint8_t code, std::uint64_t tick) {
    const auto it = keys.find(code);
    if (it == keys.end()) return false;
    const auto& list = it->second;
    // Finds the first range that starts after tick; the one before it has the latest start not
    // past tick. Ends are inclusive: 10-12 is held at 12 but not at 13.
    const auto after = std::upper_bound(list.begin(), list.end(), tick,
                                        [](std::uint64_t t, const KeyRange& k) { return t < k.from; });
    return after != list.begin() && std::prev(after)->to >= tick;
}

// Codes that the script does not mention stay 0.
KeyTable table_at(const std::map<std::uint8_t, std::vector<KeyRange>>& keys, std::uint64_t tick) {
    KeyTable t{};
    for (const auto& [code, list] : keys) t[code] = holds(keys, code, tick) ? 1 : 0;
    return t;
}

// Collects the script as lines are fed in. Pads and notches stay in line order here until the
// caller sorts them.
struct Reader {
    InputScript script;

    // One line's tokens; the error without the line's context where the context is added.
    std::expected<void, Error> line(std::span<const std::string_view> t, const std::string& where) {
        // Adds the line number to errors from the number and item parsers. Messages formatted with
        // `where` directly bypass it, or the line would be named twice.
        const auto in_line = [&](Error e) { return std::unexpected(std::move(e).context(where)); };
        const std::size_t n = t.size();
        if (n == 3 && (t[0] == "key" || t[0] == "dkey")) {
            const auto code = key_code(t[2]);
            if (!code) return std::unexpected(Error(fmt::format("{}: unknown key {}", where, t[2])));
            const std::string_view ticks = t[1];
            const std::size_t dash = ticks.find('-');
            // Without a dash, dash is npos and substr takes the whole word, so a single tick
            // becomes a range of one.
            auto from = integer<std::uint64_t>(ticks.substr(0, dash));
            if (!from) return in_line(std::move(from.error()));
            std::uint64_t to = *from;
            if (dash != std::string_view::npos) {
                auto end = integer<std::uint64_t>(ticks.substr(dash + 1));
                if (!end) return in_line(std::move(end.error()));
                to = *end;
            }
            insert_range((t[0] == "key" ? script.keys : script.dkeys)[*code], {*from, to});
            return {};
        }
        if (n >= 2 && t[0] == "pad") {
            // The item list may be empty: `pad 5` alone gives a neutral pad.
            auto pad = read_pad_items(t.subspan(2));
            if (!pad) return in_line(std::move(pad.error()));
            auto tick = integer<std::uint64_t>(t[1]);
            if (!tick) return in_line(std::move(tick.error()));
            script.pads.push_back({*tick, std::move(*pad)});
            return {};
        }
        if (n == 2 && t[0] == "hint") {
            const auto hint = parse_device_word(t[1]);
            if (!hint) return std::unexpected(Error(fmt::format("{}: hint {}", where, t[1])));
            script.hint = hint;
            return {};
        }
        // Three other words are read as numbers. This has to come after the key and pad shapes,
        // which can have three words too.
        if (n == 3) {
            auto tick = integer<std::uint64_t>(t[0]);
            if (!tick) return in_line(std::move(tick.error()));
            auto power = integer<std::uint8_t>(t[1]);
            if (!power) return in_line(std::move(power.error()));
            auto brake = integer<std::uint8_t>(t[2]);
            if (!brake) return in_line(std::move(brake.error()));
            script.notches.push_back({*tick, *power, *brake});
            return {};
        }
        return std::unexpected(Error(fmt::format("{}: {}", where, kShapeMessage)));
    }
};

}  // namespace

std::optional<DeviceHint> parse_device_word(std::string_view text) {
    // Case and surrounding white space do not matter: " Keys " selects the keyboard.
    const std::string word = ascii_lower(trim_unicode_white_space(text));
    if (word == "pad" || word == "gamepad" || word == "controller") return DeviceHint::Pad;
    if (word == "keys" || word == "keyboard") return DeviceHint::Keyboard;
    return std::nullopt;
}

// Turns the no-pad sample into an empty entry; injected_sample makes the opposite step.
PadEntry pad_entry(const gamepad::PadSample& sample) {
    if (sample.is_no_pad()) return std::nullopt;
    return sample;
}

gamepad::PadSample injected_sample(const PadEntry& entry) {
    return entry ? *entry : gamepad::PadSample::no_pad();
}

gamepad::PadSample neutral_pad() { return gamepad::PadSample{}; }

std::span<const KeyName> key_names() { return kKeyNames; }

std::optional<std::uint8_t> key_code(std::string_view name) {
    for (const KeyName& k : kKeyNames)
        if (k.name == name) return k.code;
    return std::nullopt;
}

std::optional<std::string_view> key_name(std::uint8_t code) {
    for (const KeyName& k : kKeyNames)
        if (k.code == code) return k.name;
    return std::nullopt;
}

// Built from the `key` lines alone; `dkey` lines show up only in keys_held_at.
KeyTable InputScript::keys_down_at(std::uint64_t tick) const { return table_at(keys, tick); }
KeyTable InputScript::keys_held_at(std::uint64_t tick) const { return table_at(dkeys, tick); }

// An empty outer optional means that no pad line has come yet, while a present but empty entry
// means "off". A line stays in force until the next one.
std::optional<PadEntry> InputScript::pad_at(std::uint64_t tick) const {
    const auto after = std::upper_bound(pads.begin(), pads.end(), tick,
                                        [](std::uint64_t t, const PadLine& p) { return t < p.tick; });
    if (after == pads.begin()) return std::nullopt;
    return std::prev(after)->pad;
}

// The latest notch line at or before tick stays in force; before the first line there is no value.
std::optional<NotchPair> InputScript::notches_at(std::uint64_t tick) const {
    const auto after = std::upper_bound(notches.begin(), notches.end(), tick,
                                        [](std::uint64_t t, const NotchPair& p) { return t < p.tick; });
    if (after == notches.begin()) return std::nullopt;
    return *std::prev(after);
}

std::expected<InputScript, Error> parse_input_script(std::string_view text) {
    Reader reader;
    std::size_t number = 0;
    std::vector<std::string_view> tokens;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        // Blank and comment lines are counted too, so the number in an error matches the text.
        ++number;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = line.substr(0, line.find('#'));
        split_unicode_white_space(line, tokens);
        if (tokens.empty()) continue;
        if (auto r = reader.line(tokens, fmt::format("line {}", number)); !r) return std::unexpected(std::move(r.error()));
    }
    const auto by_tick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    // Stable sorting keeps lines of the same tick in text order. The queries step back from
    // upper_bound to the last of them, so the later line wins.
    std::stable_sort(reader.script.notches.begin(), reader.script.notches.end(), by_tick);
    std::stable_sort(reader.script.pads.begin(), reader.script.pads.end(), by_tick);
    return std::move(reader.script);
}

}  // namespace vantrel::script
