/*
 * Keeps a record, for the whole process, of which sprite slots were drawn, at which tick each
 * first appeared and whether a translated picture stood in for it. note_sprites_seen adds a
 * layer's slots under the record's lock, and write_sprites_seen turns the record into text and
 * writes it to the path from the environment. Without that path both return at once.
 */
#include "vantrel/modes/shot/sprites_seen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>

#include "vantrel/base/files.hpp"

namespace vantrel::shot {

namespace {

// std::mutex knows nothing of a holder that left by an exception, so the record carries that
// mark itself: a half-updated map is not written.
struct Record {
    // Guards both the map and the mark below.
    std::mutex lock;
    SeenRecord map;
    // Set when an update throws and not cleared again, so one failed update spoils the record for
    // the rest of the run.
    bool unusable = false;
};

Record& record() {
    static Record r;  // never destroyed before a late write: the process owns it to the end
    return r;
}

// The file named by the environment, or none when recording is off; read once per process.
const std::optional<std::string>& seen_path() {
    static const std::optional<std::string> path = []() -> std::optional<std::string> {
        const char* value = std::getenv("VANTREL_SPRITES_SEEN");
        if (value == nullptr || *value == '\0') return std::nullopt;
        return std::string(value);
    }();
    return path;
}

}  // namespace

// Works out the part of the entry that the slot shows and asks the bank for translated parts of
// exactly that window. An unknown table index, or a start outside the entry, counts as not
// translated.
bool slot_translated(const sprites::Slot& slot, const sprites::SpriteBank& bank) {
    if (slot.tbl < 0 || static_cast<std::size_t>(slot.tbl) >= bank.entries().size()) return false;
    const ArtEntry& entry = bank.entries()[static_cast<std::size_t>(slot.tbl)];
    // The bytes are read as signed, so 0xFF is -1, which the clamp below turns into 0.
    const auto at = [&](std::size_t k) { return std::int32_t{static_cast<std::int8_t>(slot.rect[k])}; };
    const std::int32_t cols = entry.cols, rows = entry.rows;
    const std::int32_t c = std::max(at(0), 0), r = std::max(at(1), 0);
    if (c >= cols || r >= rows) return false;
    // A size that is zero, negative or too large means the rest of the entry. With 10 columns and
    // a start of 3, a width of 4 stays 4, while 0 and 9 both become 7.
    const std::int32_t w = at(2) > 0 && at(2) < cols - c ? at(2) : cols - c;
    const std::int32_t h = at(3) > 0 && at(3) < rows - r ? at(3) : rows - r;
    const sprites::TileWindow window{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(r),
                                     static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(h)};
    return bank.translated_parts(static_cast<std::uint16_t>(slot.tbl), window) != nullptr;
}

void add_sprites_seen(SeenRecord& map, const sprites::SpriteLayer& layer, const sprites::SpriteBank& bank,
                      std::uint64_t tick) {
    for (const sprites::Slot& slot : layer.slots) {
        if (slot.tbl < 0) continue;
        SeenKey key{slot.tbl, {}};
        // The key holds the raw signed bytes, not the clamped window, so two slots that show the
        // same part may still have separate entries.
        for (std::size_t k = 0; k < 4; ++k) key.rect[k] = static_cast<std::int8_t>(slot.rect[k]);
        const bool translated = slot_translated(slot, bank);
        // An existing entry keeps its first tick, and once translated it stays so.
        auto [it, fresh] = map.try_emplace(key, SeenValue{tick, false});
        it->second.translated = it->second.translated || translated;
    }
}

std::string sprites_seen_text(const SeenRecord& map) {
    std::string out;
    auto line = std::back_inserter(out);
    for (const auto& [key, value] : map)
        fmt::format_to(line, "0x{:03x} {} {} {} {} {} {}\n", static_cast<std::uint16_t>(key.tbl), key.rect[0],
                       key.rect[1], key.rect[2], key.rect[3], value.first_tick,
                       value.translated ? "translated" : "art");
    return out;
}

// The lock is held while f runs and is not recursive, so f must not call back into this function.
void with_sprites_seen_record(const std::function<void(SeenRecord&)>& f) {
    Record& r = record();
    std::lock_guard guard(r.lock);
    try {
        f(r.map);
    } catch (...) {
        r.unusable = true;
        throw;
    }
}

void note_sprites_seen(const sprites::SpriteLayer& layer, const sprites::SpriteBank& bank, std::uint64_t tick) {
    if (!seen_path()) return;
    // Never fails: a failure to grow the map leaves it marked unusable, and the run goes on.
    try {
        with_sprites_seen_record([&](SeenRecord& map) { add_sprites_seen(map, layer, bank, tick); });
    } catch (...) {
    }
}

std::expected<void, Error> write_sprites_seen() {
    const auto& path = seen_path();
    if (!path) return {};
    std::string text;
    {
        Record& r = record();
        std::lock_guard guard(r.lock);
        // An unusable record leaves the text empty, and the file is then written empty. The file
        // is written after the lock is released, so drawing never waits for the disk.
        if (!r.unusable) text = sprites_seen_text(r.map);
    }
    const std::filesystem::path target = path_from_text(*path);
    auto written = write_whole_file(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) return std::unexpected(std::move(written.error()).context(fmt::format("writing {}", *path)));
    return {};
}

}  // namespace vantrel::shot
