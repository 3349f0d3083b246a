/*
 * Keeps enlarged copies of tile art in a cache and builds one only once the same colours have
 * turned up before. A lookup draws the entry's tiles to palette indices, hashes the colours they
 * use and either notes the hash or scales the art with xBRZ. Until an image exists the caller gets
 * a null pointer. Each lookup takes a new stamp from the cache's clock, and eviction uses these
 * stamps to drop the least recently used entries once the images exceed the memory limit.
 */
#include <algorithm>

#include "vantrel/sprites/hires.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/xbrz/xbrz.hpp"

namespace vantrel::sprites {

namespace {

std::size_t image_bytes(const HiresEntry& e) {
    const auto* image = std::get_if<HiresImagePtr>(&e.state);
    return image && *image ? (*image)->pixels.size() : 0;
}

// The last entry fills the gap, so the order of entries is not kept and indices into the cache go
// stale. The test avoids moving an entry onto itself.
void remove_entry(HiresCache& cache, std::size_t i) {
    if (i + 1 != cache.entries.size()) cache.entries[i] = std::move(cache.entries.back());
    cache.entries.pop_back();
}

}  // namespace

// Index 0 is magenta whatever the palette says. The other entries take bits 8–15, then 16–23, then
// 0–7: 0x332211 gives 0x22, 0x33, 0x11.
std::array<std::uint8_t, 768> hires_colour_table(std::span<const std::uint32_t, 256> palette) {
    std::array<std::uint8_t, 768> table{};
    table[0] = 255;
    table[1] = 0;
    table[2] = 255;
    for (std::size_t i = 1; i < 256; ++i) {
        table[3 * i] = static_cast<std::uint8_t>(palette[i] >> 8);
        table[3 * i + 1] = static_cast<std::uint8_t>(palette[i] >> 16);
        table[3 * i + 2] = static_cast<std::uint8_t>(palette[i]);
    }
    return table;
}

// FNV-1a over the colours of the indices the art uses, in index order, so a change to an unused
// colour leaves the hash alone. Where the pixels lie does not enter it.
std::uint64_t hires_colour_hash(std::span<const std::uint8_t> art, std::span<const std::uint32_t, 256> palette) {
    std::array<bool, 256> present{};
    for (const std::uint8_t i : art) present[i] = true;
    const auto table = hires_colour_table(palette);
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < 256; ++i) {
        if (!present[i]) continue;
        for (std::size_t k = 0; k < 3; ++k) {
            hash ^= table[3 * i + k];
            hash *= 0x100000001b3ULL;
        }
    }
    return hash;
}

HiresImagePtr hires_art(HiresCache& cache, const HiresKey& key, const ArtEntry& entry,
                        std::span<const std::uint32_t, 256> palette, const std::optional<HiresRepeat>& repeat,
                        const SpriteBank& bank) {
    const std::uint64_t stamp = ++cache.clock;
    auto found = std::find_if(cache.entries.begin(), cache.entries.end(),
                              [&](const HiresEntry& e) { return e.key == key; });
    if (found != cache.entries.end()) {
        // Changed tiles or dimensions drop the image and the noted hashes, so the new art must
        // again be seen twice before it is scaled.
        if (found->cols != entry.cols || found->rows != entry.rows || found->ids != entry.tiles) {
            found->ids = entry.tiles;
            found->cols = entry.cols;
            found->rows = entry.rows;
            found->state = HiresEntry::Pending{};
        } else {
            found->stamp = stamp;
            // A finished image is returned before any art is drawn or hashed, so a later palette
            // change does not rebuild it.
            if (const auto* image = std::get_if<HiresImagePtr>(&found->state)) return *image;
        }
    }

    std::vector<std::int32_t> columns;
    if (key.span) {
        std::optional<SideFill::Repeat> fill;
        if (repeat) fill = SideFill::Repeat{repeat->start, repeat->period};
        columns = repeat_columns(key.span->lowest, key.span->highest, entry.cols, fill);
    } else {
        columns = repeat_columns(0, std::int32_t{entry.cols} - 1, entry.cols, std::nullopt);
    }
    std::vector<std::int32_t> rows(entry.rows);
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = static_cast<std::int32_t>(r);
    const auto art = bank.render_tiles(entry, columns, rows);
    const std::size_t width = columns.size() * 16;
    const std::size_t height = rows.size() * 16;
    const std::uint64_t hash = hires_colour_hash(art, palette);

    HiresImagePtr result;
    auto* pending = found != cache.entries.end() ? std::get_if<HiresEntry::Pending>(&found->state) : nullptr;
    // The hash need not come from the call just before: with colours A, B, A the third call
    // builds, provided A is still in the list.
    if (pending && std::find(pending->hashes.begin(), pending->hashes.end(), hash) != pending->hashes.end()) {
        const auto table = hires_colour_table(palette);
        const auto distances = xbrz::palette_distances(table);
        auto image = std::make_shared<HiresImage>();
        image->pixels = xbrz::scale_indexed(art, width, height, key.scale, distances);
        image->width = width * key.scale;
        image->height = height * key.scale;
        ++cache.builds;
        result = std::move(image);
        found->state = result;
    } else if (pending) {
        // The oldest hash makes room, which bounds the list while colours keep changing.
        if (pending->hashes.size() >= hires_max_hashes) pending->hashes.erase(pending->hashes.begin());
        pending->hashes.push_back(hash);
    } else {
        HiresEntry fresh;
        fresh.key = key;
        fresh.ids = entry.tiles;
        fresh.cols = entry.cols;
        fresh.rows = entry.rows;
        fresh.state = HiresEntry::Pending{{hash}};
        cache.entries.push_back(std::move(fresh));
        // The push may reallocate the entries, so the iterator is taken afresh before the stamp is
        // written through it.
        found = cache.entries.end() - 1;
    }
    found->stamp = stamp;
    // Stamping comes first, so this entry is the newest and survives. Eviction may move entries,
    // so the iterator must not be used afterwards.
    evict_hires_cache(cache);
    return result;
}

void evict_hires_cache(HiresCache& cache) {
    std::uint64_t total = 0;
    for (const auto& e : cache.entries) total += image_bytes(e);
    // The last entry stays even if its image alone exceeds the limit. Pending entries count as
    // zero bytes but are still removed when they are the oldest.
    while (total > hires_memory_limit && cache.entries.size() >= 2) {
        std::size_t oldest = 0;
        for (std::size_t i = 1; i < cache.entries.size(); ++i)
            if (cache.entries[i].stamp < cache.entries[oldest].stamp) oldest = i;
        total -= image_bytes(cache.entries[oldest]);
        remove_entry(cache, oldest);
    }
}

void clear_hires_cache(HiresCache& cache) { cache.entries.clear(); }

std::size_t count_hires_images(const HiresCache& cache) {
    return static_cast<std::size_t>(std::count_if(cache.entries.begin(), cache.entries.end(), [](const HiresEntry& e) {
        return std::holds_alternative<HiresImagePtr>(e.state);
    }));
}

}  // namespace vantrel::sprites
