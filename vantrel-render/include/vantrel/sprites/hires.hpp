#pragma once
// High-resolution slot art: an art entry upscaled with xBRZ at the canvas multiple and held as
// palette indices, so that it is still drawn through the slot's current palette.
//
// An image is built only once the same art has been asked for twice with the same colours (a
// palette fading every frame never builds), and the least recently asked images are evicted
// beyond `hires_memory_limit` bytes of indices. Only the first build's colours shape the edges;
// later palettes recolour the same indices.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "vantrel/formats/tbl_rom.hpp"

namespace vantrel::sprites {

class SpriteBank;

inline constexpr std::uint64_t hires_memory_limit = 0x6000000;
inline constexpr std::size_t hires_max_hashes = 16;

struct HiresImage {
    std::vector<std::uint8_t> pixels;  // width × height palette indices
    std::size_t width = 0;
    std::size_t height = 0;
};
using HiresImagePtr = std::shared_ptr<const HiresImage>;

// The displayed column range of a draw with a repeat fill, inclusive.
struct HiresSpan {
    std::int32_t lowest = 0;
    std::int32_t highest = 0;
    bool operator==(const HiresSpan&) const = default;
};

struct HiresKey {
    std::int16_t tbl = 0;
    std::uint64_t scale = 0;
    std::optional<HiresSpan> span;
    bool operator==(const HiresKey&) const = default;
};

struct HiresEntry {
    HiresKey key;
    std::vector<std::uint16_t> ids;  // the art the entry was made from
    std::uint8_t cols = 0;
    std::uint8_t rows = 0;
    struct Pending {
        std::vector<std::uint64_t> hashes;  // at most 16, oldest first
    };
    std::variant<Pending, HiresImagePtr> state;
    std::uint64_t stamp = 0;
};

struct HiresCache {
    std::vector<HiresEntry> entries;  // unordered: removal moves the last entry into the hole
    std::uint64_t clock = 0;
    std::uint64_t builds = 0;
};

struct HiresRepeat {
    std::int32_t start = 0;
    std::int32_t period = 0;
};

// The canvas multiples at which slots ask for upscaled art.
inline bool hires_multiple(std::uint64_t s) { return s >= 2 && s <= 4; }

// The caller holds the bank's hires lock. `palette`: 256 words, blue, red, green from the low
// byte. None: draw from the tiles.
HiresImagePtr hires_art(HiresCache& cache, const HiresKey& key, const ArtEntry& entry,
                        std::span<const std::uint32_t, 256> palette, const std::optional<HiresRepeat>& repeat,
                        const SpriteBank& bank);

void evict_hires_cache(HiresCache& cache);
void clear_hires_cache(HiresCache& cache);
std::size_t count_hires_images(const HiresCache& cache);

// 64-bit FNV-1a over the red, green and blue of every index present in `art`, ascending.
std::uint64_t hires_colour_hash(std::span<const std::uint8_t> art, std::span<const std::uint32_t, 256> palette);
// 768 bytes of red, green, blue; index 0 is (255, 0, 255).
std::array<std::uint8_t, 768> hires_colour_table(std::span<const std::uint32_t, 256> palette);

}  // namespace vantrel::sprites
