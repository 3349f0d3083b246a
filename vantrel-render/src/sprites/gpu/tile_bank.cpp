// The sprite bank's tiles and tilemaps packed into the words the compose shader reads.

#include <mutex>

#include "vantrel/sprites/gpu_frame.hpp"
#include "vantrel/sprites/sprite_bank.hpp"

namespace vantrel::sprites {

// Tile pixels come first, 64 words a tile, so tile t starts at word 64 · t. The tilemaps follow in
// entry order, one word a cell, and offsets holds the word where each one starts.
TileBank pack_tile_bank(const SpriteBank& bank) {
    TileBank out;
    const auto& tiles = bank.tiles();
    out.ntiles = static_cast<std::uint32_t>(tiles.size());
    out.unique_id = bank.unique_id();
    std::size_t total = tiles.size() * 64;
    for (const ArtEntry& e : bank.entries()) total += std::size_t{e.cols} * e.rows;
    out.words.assign(tiles.size() * 64, 0);
    out.words.reserve(total);
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        // A null tile keeps its 64 zero words, so the tiles after it stay at their places.
        if (!tiles[t]) continue;
        // Four pixels share a word, lowest byte first: pixel 5 lands in word 1 of its tile,
        // shifted by 8 bits. The OR relies on the words starting at zero.
        for (std::size_t k = 0; k < 256; ++k) out.words[t * 64 + (k >> 2)] |= std::uint32_t{(*tiles[t])[k]} << ((k & 3) * 8);
    }
    for (const ArtEntry& e : bank.entries()) {
        out.offsets.push_back(static_cast<std::uint32_t>(out.words.size()));
        const std::size_t n = std::size_t{e.cols} * e.rows;
        // A short tilemap's missing cells are empty tiles.
        for (std::size_t i = 0; i < n; ++i) out.words.push_back(i < e.tiles.size() ? e.tiles[i] : 0);
    }
    return out;
}

std::shared_ptr<const TileBank> SpriteBank::bank_words() const {
    std::lock_guard guard(bank_words_->lock);
    // The pack is rebuilt only when the bank's id differs from the packed one. A caller still
    // holding the old pack keeps it alive through its own pointer.
    if (!bank_words_->packed || bank_words_->packed->unique_id != unique_id_)
        bank_words_->packed = std::make_shared<const TileBank>(pack_tile_bank(*this));
    return bank_words_->packed;
}

}  // namespace vantrel::sprites
