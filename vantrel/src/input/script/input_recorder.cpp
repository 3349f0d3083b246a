/*
 * Records key and pad changes tick by tick and writes a chosen stretch of them as script text.
 * sample stores an event only when a state differs from the last one it saw. Ticks must be passed
 * in ascending order, because write_script stops at the first key event past the end and picks the
 * starting pad state by position. pad_text spells one sample in the item syntax that the script
 * reader accepts.
 */
#include "vantrel/input/script/input_recorder.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantrel/base/display.hpp"

namespace vantrel::script {

namespace {

struct Range {
    std::uint64_t start, end;
    std::uint8_t code;
};

std::string lever_text(bool found, std::uint32_t position) {
    return found ? fmt::format("{}", position) : std::string("-");
}

}  // namespace

std::string pad_text(const gamepad::PadSample& pad) {
    std::vector<std::string> items;
    const gamepad::PadSnapshot& p = pad.snapshot;
    const std::pair<const char*, float> axes[] = {{"lx", p.left_x}, {"ly", p.left_y}, {"rx", p.right_x},
                                                  {"ry", p.right_y}, {"lt", p.lt},     {"rt", p.rt}};
    // Negative zero is written too: it compares equal to 0 but has its sign bit set.
    for (const auto& [name, value] : axes)
        if (!(value == 0 && !std::signbit(value))) items.push_back(fmt::format("{}={}", name, display_float(value)));
    const std::pair<const char*, bool> buttons[] = {
        {"a", p.a},       {"b", p.b},       {"x", p.x},          {"y", p.y},
        {"lb", p.lb},     {"rb", p.rb},     {"view", p.view == 1}, {"menu", p.menu},
        {"up", p.d_up},   {"down", p.d_down}, {"left", p.d_left},  {"right", p.d_right}};
    for (const auto& [name, down] : buttons)
        if (down) items.push_back(name);
    const bool levers = pad.kind != gamepad::kAnalogSample;
    if (pad.x != 0 || pad.y != 0 || pad.buttons != 0 || levers) {
        std::string joy = fmt::format("joy={},{},{:#x}", pad.x, pad.y, pad.buttons);
        // kind holds a flag in bit 0 and a position in bits 8-15 for the first lever, then bit 16
        // and bits 24-31 for the second. 0x03010501 adds ",5,3"; a clear flag prints "-".
        if (levers)
            joy += fmt::format(",{},{}", lever_text((pad.kind & 1) != 0, (pad.kind >> 8) & 0xFF),
                               lever_text(((pad.kind >> 16) & 1) != 0, pad.kind >> 24));
        items.push_back(std::move(joy));
    }
    // With nothing to list, one axis is named with the value it already has, so the line still
    // carries an item.
    if (items.empty()) return "lx=0";
    return fmt::format("{}", fmt::join(items, " "));
}

bool InputRecorder::sample(std::uint64_t tick, std::span<const std::uint8_t, 256> keys, const PadEntry& pad) {
    for (std::size_t code = 0; code < 256; ++code) {
        const bool down = keys[code] != 0;
        if (down == down_[code]) continue;
        down_[code] = down;
        key_events_.push_back({tick, static_cast<std::uint8_t>(code), down});
    }
    if (pad) {
        if (!last_pad_ || !(*last_pad_ == *pad)) {
            pad_events_.push_back({tick, pad});
            last_pad_ = pad;
        }
    } else if (last_pad_) {
        // A lost pad is stored once, as an empty entry. If no pad was known before, its absence
        // stores nothing.
        pad_events_.push_back({tick, std::nullopt});
        last_pad_ = std::nullopt;
    }
    const bool view_down = pad && pad->snapshot.view == 1;
    // True only on the tick where view goes down; holding it gives false until it has been
    // released.
    const bool pressed = view_down && !view_held_;
    view_held_ = view_down;
    return pressed;
}

void InputRecorder::note_no_pad(bool flag) {
    if (!flag) return;
    // This event has tick 0, so it has to be added before any sampled one to keep the list in
    // order. Setting last_pad_ as well makes an absent pad at the next sample count as a change to
    // off.
    pad_events_.push_back({0, neutral_pad()});
    last_pad_ = neutral_pad();
}

std::string InputRecorder::write_script(std::uint64_t from, std::uint64_t to, std::optional<DeviceHint> hint) const {
    std::string text;
    if (hint) text += hint == DeviceHint::Keyboard ? "hint keyboard\n" : "hint pad\n";

    std::vector<Range> ranges;
    std::map<std::uint8_t, std::uint64_t> starts;
    for (const KeyEvent& e : key_events_) {
        if (e.tick > to) break;
        // Moves earlier events to the first tick of the stretch. With from = 100, a key down at 90
        // and up at 105 becomes 101 to 104, written as 1-4. One released at 95 has both ends at
        // 101 and yields no range.
        const std::uint64_t t = std::max(e.tick, from + 1);
        if (e.down) {
            starts[e.code] = t;
            continue;
        }
        const auto it = starts.find(e.code);
        if (it == starts.end()) continue;
        if (it->second < t) ranges.push_back({it->second, t - 1, e.code});
        starts.erase(it);
    }
    // Keys still down when the events run out are held through `to`.
    for (const auto& [code, start] : starts) ranges.push_back({start, to, code});
    std::erase_if(ranges, [&](const Range& r) { return r.end <= from; });
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
        return std::tie(a.start, a.end, a.code) < std::tie(b.start, b.end, b.code);
    });

    std::vector<PadEvent> pads;
    // The pad state in force at `from` becomes a line at tick 0. The test on the front event
    // guarantees that `after` has a predecessor.
    if (!pad_events_.empty() && pad_events_.front().tick <= from) {
        const auto after = std::find_if(pad_events_.begin(), pad_events_.end(),
                                        [&](const PadEvent& e) { return e.tick > from; });
        pads.push_back({from, std::prev(after)->pad});
    }
    for (const PadEvent& e : pad_events_)
        if (e.tick > from && e.tick <= to) pads.push_back(e);
    // A stretch without a pad at any point gets no pad lines, not even "off".
    if (std::all_of(pads.begin(), pads.end(), [](const PadEvent& e) { return !e.pad; })) pads.clear();

    const auto key_line = [&](const Range& r) {
        const std::string ticks =
            r.start == r.end ? fmt::format("{}", r.start - from) : fmt::format("{}-{}", r.start - from, r.end - from);
        // A code without a name keeps its line and place as "?": the reader refuses it by
        // name rather than replaying the script without the key. (F12, which makes the mark,
        // never reaches the key table.)
        const auto name = key_name(r.code);
        return fmt::format("key {} {}\n", ticks, name ? std::string_view(*name) : std::string_view("?"));
    };
    std::size_t k = 0, p = 0;
    while (k < ranges.size() || p < pads.size()) {
        // Merges the two sorted lists; on equal ticks the pad line goes first.
        if (p < pads.size() && (k == ranges.size() || pads[p].tick <= ranges[k].start)) {
            const PadEvent& e = pads[p++];
            text += fmt::format("pad {} {}\n", e.tick - from, e.pad ? pad_text(*e.pad) : std::string("off"));
        } else {
            text += key_line(ranges[k++]);
        }
    }
    return text;
}

}  // namespace vantrel::script
