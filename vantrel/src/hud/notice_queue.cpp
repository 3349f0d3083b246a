/*
 * Queues notices and draws them into one frame slot and one text slot that they share. push works
 * out the art and cuts short the notice before it; tick counts down each delay, draws the notice
 * and removes it once its time or distance is past. Items stay in order of arrival, so a new
 * notice draws after the old one has cleared the slots.
 */
#include "vantrel/hud/notice_queue.hpp"

namespace vantrel::play {

namespace {
void show_art(sprites::SpriteLayer& layer, std::size_t slot, std::int16_t art) {
    // Position and palette stay as the HUD laid them out.
    sprites::Slot& s = layer.slots[slot];
    s.tbl = art;
    s.rect = {};
    s.keep = true;
}
}  // namespace

void NoticeQueue::push(std::int16_t id, std::int32_t ticks, std::int32_t distance_m, std::int32_t start_m,
                       std::int32_t frame_value, bool deferred) {
    if (id > 33) return;
    if (showing && !items.empty()) {
        // The notice on screen leaves when the new one comes on, five ticks from now.
        items.back().by_distance = false;
        // Old and new meet on the sixth tick: lifetime 5 falls to -1 just when the new delay has
        // run from 5 to 0. A deferred notice comes one tick later.
        items.back().lifetime = 5;
    }
    std::uint16_t frame_art = 343;
    if (id == 29 || id == 30) frame_art = 346;
    else if (id == 18) frame_art = 345;
    else if (frame_value >= 2) frame_art = 344;
    const std::uint16_t text_art =
        id == 11 ? static_cast<std::uint16_t>(variant | 8 | 0x500) : static_cast<std::uint16_t>(309 + id);
    items.push_back(Notice{.by_distance = distance_m != 0,
                           .end_distance = static_cast<std::int32_t>(static_cast<std::int64_t>(distance_m) + start_m),
                           .delay = 5,
                           .lifetime = ticks,
                           .frame_art = frame_art,
                           .text_art = text_art,
                           .alive = true,
                           .is_new = deferred});
    showing = true;
}

void NoticeQueue::tick(sprites::SpriteLayer& layer, float distance) {
    const std::size_t count_at_start = items.size();
    std::size_t i = 0;
    for (std::size_t original = 0; original < count_at_start; ++original) {
        Notice& n = items[i];
        if (n.is_new) {
            n.is_new = false;
            ++i;
            continue;
        }
        if (n.delay > 0) {
            --n.delay;
            ++i;
            continue;
        }
        // Lifetime falls before the test, so 60 gives 60 drawn ticks and the 61st clears the
        // slots.
        --n.lifetime;
        show_art(layer, kNoticeFrameSlot, static_cast<std::int16_t>(n.frame_art));
        show_art(layer, kNoticeTextSlot, static_cast<std::int16_t>(n.text_art));
        const bool ran_out = n.by_distance ? static_cast<float>(n.end_distance) < distance : n.lifetime < 0;
        if (n.alive && !ran_out) {
            ++i;
            continue;
        }
        // The index stays put, as the next item moves into this place.
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        show_art(layer, kNoticeFrameSlot, -1);
        show_art(layer, kNoticeTextSlot, -1);
        // Only the end of the newest item clears showing; an older one leaves a successor behind.
        if (original + 1 == count_at_start && showing) showing = false;
    }
}

}  // namespace vantrel::play
