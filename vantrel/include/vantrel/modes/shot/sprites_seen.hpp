#pragma once
// The record of which sprite art windows the slots showed during a headless run, and whether a
// translated text part covered each: on when VANTREL_SPRITES_SEEN names a file (decided once per
// process, at the first call), process-wide behind one lock, kept until the process ends.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>

#include "vantrel/base/error.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::shot {

// The slot's tbl and its rect as the slot holds them, ordered as signed numbers.
struct SeenKey {
    std::int16_t tbl = 0;
    std::array<std::int8_t, 4> rect{};
    auto operator<=>(const SeenKey&) const = default;
};

struct SeenValue {
    std::uint64_t first_tick = 0;
    bool translated = false;
};

using SeenRecord = std::map<SeenKey, SeenValue>;

// Adds this frame's shown slots to the record when recording is on; never fails.
void note_sprites_seen(const sprites::SpriteLayer& layer, const sprites::SpriteBank& bank, std::uint64_t tick);

// Writes the record to the file VANTREL_SPRITES_SEEN names, in one write; unset or empty does
// nothing. An earlier holder of the lock that ended abnormally leaves an empty file.
std::expected<void, Error> write_sprites_seen();

// --- the pieces, for the tests ----------------------------------------------------------
// Whether the slot's window, clipped to its art entry, has translated parts in the bank.
bool slot_translated(const sprites::Slot& slot, const sprites::SpriteBank& bank);
// The frame's slots added to `record` at `tick`.
void add_sprites_seen(SeenRecord& record, const sprites::SpriteLayer& layer, const sprites::SpriteBank& bank,
                      std::uint64_t tick);
// The file's text: one line per entry in key order.
std::string sprites_seen_text(const SeenRecord& record);
// Runs `f` on the process-wide record under its lock; when `f` throws, the record is marked
// unusable before the exception goes on.
void with_sprites_seen_record(const std::function<void(SeenRecord&)>& f);

}  // namespace vantrel::shot
