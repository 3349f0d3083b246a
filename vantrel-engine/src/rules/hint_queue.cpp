#include "vantrel/engine/hint_queue.hpp"

#include <cstddef>
#include <utility>

#include "vantrel/base/numeric.hpp"

namespace vantrel::engine {

namespace {
// The odometer is single precision and the end positions whole metres; compared exactly, as
// the x87 compares a float with a loaded integer.
bool not_past(float odometer, std::int32_t end) {
    return static_cast<double>(odometer) <= static_cast<double>(end);
}
}  // namespace

bool HintQueue::push(std::int16_t id, bool forced, std::int32_t ticks, std::int32_t distance,
                     std::int32_t start, std::uint8_t flags) {
    if (last && *last < entries.size()) {
        HintEntry& prev = entries[*last];
        if (prev.id == id) return false;
        if (forced) {
            prev.ticks = 5;
            prev.distance = 0;
        } else {
            prev.active = 0;
        }
        prev.flags |= flags;
    }
    entries.push_back(HintEntry{
        .ticks = ticks,
        .delay = 5,
        .distance = distance != 0 ? wrapping_add(start, distance) : 0,
        .id = id,
        .active = 1,
        .flags = flags,
    });
    last = entries.size() - 1;
    return true;
}

void HintQueue::tick(float odometer) {
    std::size_t i = 0;
    while (i < entries.size()) {
        HintEntry& e = entries[i];
        if (e.flags != 0) {
            e.flags = 0;
            ++i;
            continue;
        }
        if (e.delay > 0) {
            e.delay -= 1;
            ++i;
            continue;
        }
        if (e.delay == 0) e.delay = -1;
        else e.ticks = wrapping_sub(e.ticks, std::int32_t{1});
        const bool displayable =
            e.active == 1 && (e.distance == 0 ? e.ticks >= 0 : not_past(odometer, e.distance));
        if (displayable) {
            shown = 1;
            shown_id = e.id;
            ++i;
            continue;
        }
        // The entries behind move up, so the same position is examined again.
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
        shown = 0;
        if (last) {
            if (*last == i) last.reset();
            else if (*last > i) *last -= 1;
        }
    }
}

void HintQueue::clear() {
    entries.clear();
    last.reset();
    shown = 0;
    shown_id = 0;
}

void HintTimers::push(std::int32_t ticks, std::int32_t end_odo, std::uint8_t deferred) {
    if (active != 0 && !entries.empty()) {
        HintTimer& prev = entries.back();
        prev.ticks = 5;
        prev.end_odo = 0;
        prev.deferred |= deferred;
    }
    entries.push_back(HintTimer{
        .delay = 5, .ticks = ticks, .end_odo = end_odo, .visible = 1, .deferred = deferred});
    active = 1;
}

void HintTimers::hide_last() {
    if (active != 0 && !entries.empty()) entries.back().visible = 0;
}

void HintTimers::advance(float odometer) {
    // Compacted in place: the list is advanced every tick, so it must not allocate.
    const std::size_t n = entries.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        HintTimer e = entries[i];
        if (e.deferred != 0) {
            e.deferred = 0;
            entries[kept++] = e;
            continue;
        }
        if (e.delay > 0) {
            e.delay -= 1;
            entries[kept++] = e;
            continue;
        }
        // Unlike the sprite queue's test, the odometer test applies with an end of 0 too: a
        // timer stays while the odometer is not above 0, however its ticks stand.
        const std::int32_t left = wrapping_sub(e.ticks, std::int32_t{1});
        const bool stays =
            e.visible != 0 && ((e.end_odo == 0 && left >= 0) || not_past(odometer, e.end_odo));
        if (stays) {
            e.ticks = left;
            e.visible = 1;
            e.deferred = 0;
            entries[kept++] = e;
        }
    }
    // Only an emptied list goes inactive: while an older entry is still held, a push must
    // still cut it and a hide must still reach it.
    if (n != 0 && kept == 0) active = 0;
    entries.resize(kept);
}

}  // namespace vantrel::engine
