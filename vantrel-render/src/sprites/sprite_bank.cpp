/*
 * Holds the decoded tiles and the art entries that arrange them, and turns them into indexed
 * pixels on request. Changes to tiles, entries, fonts or translation raise a generation number,
 * and cached pixels are served only while their generation matches. Side fills are kept per art
 * and consulted when slots are resolved; they come from a detected repeat or from paper
 * parameters. Renders of whole art are shared through a small locked cache, so callers may hold
 * pixels that the cache has already dropped.
 */
#include "vantrel/sprites/sprite_bank.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace vantrel::sprites {

namespace {

// Starts at 1, so 0 is not handed out. Relaxed order is enough, as the ids need to be distinct but
// do not order any other memory.
std::atomic<std::uint64_t> unique_ids{1};

// Compares tile numbers and not pixels: two different tiles that look alike count as different
// columns.
bool same_column(const ArtEntry& e, std::size_t a, std::size_t b) {
    for (std::size_t r = 0; r < e.rows; ++r)
        if (e.tiles.at(r * e.cols + a) != e.tiles.at(r * e.cols + b)) return false;
    return true;
}

template <typename Record, typename Tbl>
void drop_records_of(std::vector<Record>& records, Tbl tbl) {
    std::erase_if(records, [&](const Record& r) { return r.tbl == tbl; });
}

}  // namespace

std::uint64_t next_unique_id() { return unique_ids.fetch_add(1, std::memory_order_relaxed); }

// Tile first + i lands at position i. A tile that cannot be decoded still takes its place as an
// empty entry; skipping it would shift the numbers of all later tiles. An end at or before first
// gives an empty list.
std::vector<std::optional<Tile>> decode_tiles(const CgArt& cg, std::size_t first, std::size_t end) {
    std::vector<std::optional<Tile>> tiles;
    tiles.reserve(end > first ? end - first : 0);
    for (std::size_t i = first; i < end; ++i) {
        auto tile = cg.tile(i);
        if (tile)
            tiles.emplace_back(*tile);
        else
            tiles.emplace_back(std::nullopt);
    }
    return tiles;
}

// Maps any column into the period that begins at start. With start 4 and period 3, column 9 gives
// 5 % 3 = 2 and so 6; column -1 gives -5 % 3 = -2, raised by 3 to 1, and so 5. A period of zero
// aborts.
std::int32_t wrap_column(std::int32_t start, std::int32_t period, std::int32_t column) {
    if (period == 0) std::abort();
    // 64-bit so that extreme starts and columns cannot overflow the difference.
    std::int64_t rem = (std::int64_t{column} - start) % period;
    if (rem < 0) rem += period < 0 ? -std::int64_t{period} : std::int64_t{period};
    return static_cast<std::int32_t>(start + rem);
}

// Lists lowest to highest inclusive, wrapping only columns outside the art. With 40 columns, start
// 36 and period 4, column 40 reads 36 and column -1 reads 39. Without a repeat such columns are
// passed on as they are, and render_tiles leaves them blank.
std::vector<std::int32_t> repeat_columns(std::int32_t lowest, std::int32_t highest, std::int32_t cols,
                                         const std::optional<SideFill::Repeat>& repeat) {
    std::vector<std::int32_t> out;
    if (highest < lowest) return out;
    out.reserve(static_cast<std::size_t>(std::int64_t{highest} - lowest + 1));
    // The counter is 64-bit so that the loop still ends when highest is the largest 32-bit value.
    for (std::int64_t c = lowest; c <= highest; ++c) {
        const auto col = static_cast<std::int32_t>(c);
        if (repeat && (col < 0 || col >= cols))
            out.push_back(wrap_column(repeat->start, repeat->period, col));
        else
            out.push_back(col);
    }
    return out;
}

// Finds the shortest period with which the art's right end repeats. For column patterns A B C D E
// F G H G H, period 1 fails at once; period 2 matches the last two columns, so m is 2 and the
// result is start 10 - 2 - 2 = 6, period 2.
std::optional<RepeatPeriod> detect_repeat_period(const ArtEntry& entry) {
    const std::size_t cols = entry.cols;
    if (cols < 2) return std::nullopt;
    for (std::size_t p = 1; p <= cols / 2; ++p) {
        std::size_t m = 0;
        // Counts matching columns from the right edge. The bound on m is tested first and keeps c
        // - p from going below column 0.
        for (std::size_t c = cols - 1; m < cols - p && same_column(entry, c, c - p); --c) ++m;
        // At least half a period, rounded up, must match: 1 column for period 1, 3 for period 5.
        if (m >= 1 && m >= p - p / 2)
            return RepeatPeriod{static_cast<std::uint32_t>(cols - p - m), static_cast<std::uint32_t>(p)};
    }
    return std::nullopt;
}

SpriteBank SpriteBank::load(const CgArt& cg, std::vector<ArtEntry> entries) {
    SpriteBank bank;
    bank.tiles_ = decode_tiles(cg, 0, cg.tile_count());
    bank.entries_ = std::move(entries);
    // A trailer that cannot be read counts as none: the art still draws with the executable's
    // palettes.
    if (auto palettes = ArtPalettes::read(cg); palettes && *palettes) bank.art_palettes_ = std::move(**palettes);
    return bank;
}

std::optional<SideFill> SpriteBank::side_fill(std::int16_t tbl) const {
    for (const auto& [t, fill] : side_fills_)
        if (t == tbl) return fill;
    return std::nullopt;
}

// Returns the layer palette number, 128 plus the art's own: 5 becomes 133, the place where
// SpriteLayer::snapshot puts that palette. The first entry for the art decides, and one with the
// high bit already set yields nothing.
std::optional<std::uint8_t> SpriteBank::art_palette(std::int16_t tbl) const {
    for (const auto& e : art_palettes_.entries) {
        if (e.tbl != tbl) continue;
        if (e.palette & 0x80) return std::nullopt;
        return static_cast<std::uint8_t>(e.palette | 0x80);
    }
    return std::nullopt;
}

// Writes one index byte per pixel, row by row. The lists give the tile cells in output order and
// may repeat cells, which is how repeated columns can be drawn. Cells outside the art stay 0.
std::vector<std::uint8_t> SpriteBank::render_tiles(const ArtEntry& entry, std::span<const std::int32_t> columns,
                                                   std::span<const std::int32_t> rows) const {
    const std::size_t width = columns.size() * 16;
    std::vector<std::uint8_t> out(width * rows.size() * 16, 0);
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const std::int32_t r = rows[j];
        if (r < 0 || r >= entry.rows) continue;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::int32_t c = columns[i];
            if (c < 0 || c >= entry.cols) continue;
            // A tilemap shorter than cols × rows is a broken invariant: at() stops the program.
            const std::uint16_t id = entry.tiles.at(static_cast<std::size_t>(r) * entry.cols + c);
            // Tile 0, a number past the end and a tile that failed to decode all leave the cell at
            // index 0.
            if (id == 0 || id >= tiles_.size() || !tiles_[id]) continue;
            const Tile& tile = *tiles_[id];
            for (std::size_t y = 0; y < 16; ++y)
                std::copy_n(tile.begin() + y * 16, 16, out.begin() + (j * 16 + y) * width + i * 16);
        }
    }
    return out;
}

namespace {
std::vector<std::int32_t> run(std::int32_t first, std::size_t count) {
    std::vector<std::int32_t> v(count);
    for (std::size_t i = 0; i < count; ++i) v[i] = first + static_cast<std::int32_t>(i);
    return v;
}
}  // namespace

// An unknown art gives zeros of the window's full size, so the caller can rely on the length;
// art_image reports the same case as no image.
std::vector<std::uint8_t> SpriteBank::art_indexed(std::uint16_t tbl, TileWindow window) const {
    const auto columns = run(window.col, window.cols);
    const auto rows = run(window.row, window.rows);
    if (tbl >= entries_.size()) return std::vector<std::uint8_t>(columns.size() * 16 * rows.size() * 16, 0);
    return render_tiles(entries_[tbl], columns, rows);
}

std::optional<IndexedImage> SpriteBank::art_image(std::uint16_t tbl) const {
    if (tbl >= entries_.size()) return std::nullopt;
    const ArtEntry& e = entries_[tbl];
    return IndexedImage{std::size_t{e.cols} * 16, std::size_t{e.rows} * 16,
                        art_indexed(tbl, TileWindow{0, 0, e.cols, e.rows})};
}

// The lock is held while rendering, so two threads asking for the same art do not both render it.
// An unknown art is cached as an empty vector, not a null pointer.
std::shared_ptr<const std::vector<std::uint8_t>> SpriteBank::art_indexed_cached(std::uint16_t tbl) const {
    std::lock_guard guard(indexed_art_->lock);
    auto& records = indexed_art_->records;
    for (const auto& r : records)
        if (r.tbl == tbl && r.generation == generation_) return r.pixels;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
    if (tbl < entries_.size()) {
        const ArtEntry& e = entries_[tbl];
        pixels = std::make_shared<const std::vector<std::uint8_t>>(art_indexed(tbl, TileWindow{0, 0, e.cols, e.rows}));
    } else {
        pixels = std::make_shared<const std::vector<std::uint8_t>>();
    }
    // Records of older generations can no longer match and go first; the oldest remaining one is
    // evicted only if the cache is still full.
    std::erase_if(records, [&](const IndexedArtRecord& r) { return r.generation != generation_; });
    if (records.size() >= max_indexed_art) records.erase(records.begin());
    records.push_back({tbl, generation_, pixels});
    return pixels;
}

text::PartList SpriteBank::translated_parts(std::uint16_t tbl, TileWindow window) const {
    if (!translation_) return nullptr;
    return text::translated_parts(translation_->table, tbl, window.col, window.row, window.cols, window.rows);
}

// Returns the new tile's number, or nothing when the bank is full. The generation and the unique
// id move on in both cases.
std::optional<std::uint16_t> SpriteBank::add_tile(const Tile& pixels) {
    ++generation_;
    unique_id_ = next_unique_id();
    if (tiles_.size() >= max_tiles) return std::nullopt;
    tiles_.emplace_back(pixels);
    return static_cast<std::uint16_t>(tiles_.size() - 1);
}

// An index past the end changes no entry, though the generation and id still advance.
void SpriteBank::set_art_entry(std::size_t tbl, ArtEntry entry) {
    ++generation_;
    unique_id_ = next_unique_id();
    if (tbl < entries_.size()) entries_[tbl] = std::move(entry);
}

void SpriteBank::set_side_fill(std::int16_t tbl, SideFill fill) {
    // Both kinds of paper record must go: slot_paper finds draw records by art alone, so an old
    // one would keep serving paper made with the former parameters.
    drop_records_of(paper_models_->records, tbl);
    drop_records_of(paper_draws_->records, tbl);
    for (auto& [t, f] : side_fills_) {
        if (t == tbl) {
            f = std::move(fill);
            return;
        }
    }
    side_fills_.emplace_back(tbl, std::move(fill));
}

// Returns false for an unknown art or one without a repeat, and leaves any earlier side fill in
// place.
bool SpriteBank::widen_by_repeat(std::uint16_t tbl) {
    ++generation_;
    if (tbl >= entries_.size()) return false;
    const auto period = detect_repeat_period(entries_[tbl]);
    if (!period) return false;
    set_side_fill(static_cast<std::int16_t>(tbl), SideFill{SideFill::Repeat{static_cast<std::int32_t>(period->start),
                                                                            static_cast<std::int32_t>(period->period)}});
    return true;
}

bool SpriteBank::widen_by_paper(std::uint16_t tbl, const paper::PaperParams& params) {
    ++generation_;
    if (tbl >= entries_.size()) return false;
    const ArtEntry& e = entries_[tbl];
    // Sizes are passed in design pixels, 16 to a tile, matching those slot_paper hands to the
    // build.
    paper::prewarm_paper_margins(params, std::int32_t{e.cols} * 16, std::uint64_t{e.rows} * 16);
    set_side_fill(static_cast<std::int16_t>(tbl), SideFill{SideFill::Paper{params}});
    return true;
}

void SpriteBank::set_body_font(Renderer renderer) {
    ++generation_;
    body_font_ = std::move(renderer);
}
void SpriteBank::set_display_font(Renderer renderer) {
    ++generation_;
    display_font_ = std::move(renderer);
}
void SpriteBank::set_fallback_font(Renderer renderer) {
    ++generation_;
    fallback_font_ = std::move(renderer);
}
// Passing no table removes the translation, after which translated_parts returns null.
void SpriteBank::set_translation(std::optional<BankTranslation> table) {
    ++generation_;
    translation_ = std::move(table);
}
void SpriteBank::clear_hires() {
    ++generation_;
    clear_hires_cache(hires_->cache);
}
std::uint64_t SpriteBank::hires_builds() const {
    // prepare_slot_draws updates this cache under the same lock, so the count is not read in the
    // middle of a build.
    std::lock_guard guard(hires_->lock);
    return hires_->cache.builds;
}

}  // namespace vantrel::sprites
