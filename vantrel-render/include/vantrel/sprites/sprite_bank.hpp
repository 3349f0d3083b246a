#pragma once
// The sprite art and what the compositors derive from it: the 16 × 16 tiles of cg.rom, the
// tilemaps of tbl.rom, the art palettes of the cg.rom trailer, the rules that widen full-width
// art into the side margins of a wide canvas, the English text parts, the text renderers and
// the caches of rendered art.
//
// Two counters let caches notice change: `generation`, raised by every setter, keys the caches
// of rendered art; `unique_id`, drawn from a process-wide counter whenever tiles or tilemaps
// change, keys the GPU copy of the tiles. Setters take the bank to themselves; during a
// composition the bank is shared read-only and every cache filled then has its own lock.
// Nested locks are taken in one order: paper draws, paper models, indexed art.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/paper/margin_table.hpp"
#include "vantrel/paper/paper_fill.hpp"
#include "vantrel/sprites/hires.hpp"
#include "vantrel/text/translated_part.hpp"

namespace vantrel::text {
class TextRenderer;
}

namespace vantrel::sprites {

struct TileBank;

using Tile = std::array<std::uint8_t, 256>;
inline constexpr std::size_t max_tiles = 65536;
inline constexpr std::size_t max_indexed_art = 16;
inline constexpr std::size_t max_paper_models = 32;

// How a full-width art entry continues into the side margins.
struct SideFill {
    // Tile columns outside the art repeat its periodic right part.
    struct Repeat {
        std::int32_t start = 0;
        std::int32_t period = 0;
        bool operator==(const Repeat&) const = default;
    };
    // The margins are a paper fill synthesised from the art's edges.
    struct Paper {
        paper::PaperParams params;
        bool operator==(const Paper&) const = default;
    };
    std::variant<Repeat, Paper> value;
    bool operator==(const SideFill&) const = default;
};

struct IndexedImage {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height palette indices, row-major
    bool operator==(const IndexedImage&) const = default;
};

// A rectangle of whole tiles of an art entry; packed lowest byte first as first column, first
// row, column count, row count.
struct TileWindow {
    std::uint8_t col = 0, row = 0, cols = 0, rows = 0;
    std::uint32_t packed() const {
        return std::uint32_t{col} | std::uint32_t{row} << 8 | std::uint32_t{cols} << 16 | std::uint32_t{rows} << 24;
    }
    static TileWindow unpack(std::uint32_t w) {
        return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w >> 16),
                static_cast<std::uint8_t>(w >> 24)};
    }
    bool operator==(const TileWindow&) const = default;
};

// A built paper fill, kept for its art entry, bank generation, margin and palette.
struct PaperModelRecord {
    std::int16_t tbl = 0;
    std::uint64_t generation = 0;
    std::uint64_t margin = 0;
    std::array<std::uint32_t, 256> palette{};
    paper::PaperModel model;
};

struct IndexedArtRecord {
    std::uint16_t tbl = 0;
    std::uint64_t generation = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
};

struct BankTranslation {
    text::TranslationTable table;
    std::uint64_t multiple = 0;  // the canvas multiple the parts were rendered for
};

struct TextExtent {
    float width = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
    bool operator==(const TextExtent&) const = default;
};

using Renderer = std::shared_ptr<const text::TextRenderer>;

// A value drawn from the process-wide counter (1 first), atomically.
std::uint64_t next_unique_id();

// Tiles `first` … `end` − 1 of the art; a tile that does not decode is none.
std::vector<std::optional<Tile>> decode_tiles(const CgArt& cg, std::size_t first, std::size_t end);

// The art column of each display column `lowest` … `highest` (inclusive): columns outside
// [0, cols) wrap into the repeating part when the art has a repeat fill, others are themselves.
std::vector<std::int32_t> repeat_columns(std::int32_t lowest, std::int32_t highest, std::int32_t cols,
                                         const std::optional<SideFill::Repeat>& repeat);

// start + the non-negative remainder of (column − start) by period; period 0 stops the program.
std::int32_t wrap_column(std::int32_t start, std::int32_t period, std::int32_t column);

// The repeating tile columns at the right edge of a full-width background: (start, period).
struct RepeatPeriod {
    std::uint32_t start = 0;
    std::uint32_t period = 0;
    bool operator==(const RepeatPeriod&) const = default;
};
std::optional<RepeatPeriod> detect_repeat_period(const ArtEntry& entry);

class SpriteBank {
public:
    SpriteBank() : unique_id_(next_unique_id()) {}
    static SpriteBank load(const CgArt& cg, std::vector<ArtEntry> entries);

    // --- reading ---------------------------------------------------------------------------
    const std::vector<std::optional<Tile>>& tiles() const { return tiles_; }
    const std::vector<ArtEntry>& entries() const { return entries_; }
    const std::vector<std::pair<std::int16_t, SideFill>>& side_fills() const { return side_fills_; }
    std::optional<SideFill> side_fill(std::int16_t tbl) const;
    const ArtPalettes& art_palettes() const { return art_palettes_; }
    std::uint64_t generation() const { return generation_; }
    std::uint64_t unique_id() const { return unique_id_; }
    const std::optional<BankTranslation>& translation() const { return translation_; }
    const Renderer& body_font() const { return body_font_; }
    const Renderer& display_font() const { return display_font_; }
    const Renderer& fallback_font() const { return fallback_font_; }
    bool hires = false;

    // The layer palette (128 + byte) of the first assignment naming `tbl`, unless its byte has
    // bit 7 set or none names it.
    std::optional<std::uint8_t> art_palette(std::int16_t tbl) const;
    // The window rendered from its tiles: (cols × 16) × (rows × 16) indices; zeros for a `tbl`
    // past the entries.
    std::vector<std::uint8_t> art_indexed(std::uint16_t tbl, TileWindow window) const;
    std::optional<IndexedImage> art_image(std::uint16_t tbl) const;
    // The whole art, shared, from the cache of 16. Any thread.
    std::shared_ptr<const std::vector<std::uint8_t>> art_indexed_cached(std::uint16_t tbl) const;
    // The tiles of `entry` at the given art columns and rows: (columns × 16) × (rows × 16).
    std::vector<std::uint8_t> render_tiles(const ArtEntry& entry, std::span<const std::int32_t> columns,
                                           std::span<const std::int32_t> rows) const;
    text::PartList translated_parts(std::uint16_t tbl, TileWindow window) const;
    // The tiles and tilemaps packed for the GPU, kept for the unique id they were packed from.
    // Any thread.
    std::shared_ptr<const TileBank> bank_words() const;

    std::optional<float> text_width(std::string_view text, float height) const;
    std::optional<TextExtent> text_extent(std::string_view text, float height, bool display) const;

    // --- setters ---------------------------------------------------------------------------
    std::optional<std::uint16_t> add_tile(const Tile& pixels);
    void set_art_entry(std::size_t tbl, ArtEntry entry);
    void set_side_fill(std::int16_t tbl, SideFill fill);
    bool widen_by_repeat(std::uint16_t tbl);
    bool widen_by_paper(std::uint16_t tbl, const paper::PaperParams& params);
    void set_body_font(Renderer renderer);
    void set_display_font(Renderer renderer);
    void set_fallback_font(Renderer renderer);
    void set_translation(std::optional<BankTranslation> table);
    void clear_hires();
    std::uint64_t hires_builds() const;

    // --- caches (each under its own lock) --------------------------------------------------
    struct PaperDraws {
        mutable std::mutex lock;
        std::vector<paper::PaperModel> records;
    };
    struct PaperModels {
        mutable std::mutex lock;
        std::vector<PaperModelRecord> records;
    };
    struct IndexedArt {
        mutable std::mutex lock;
        std::vector<IndexedArtRecord> records;
    };
    struct Hires {
        mutable std::mutex lock;
        HiresCache cache;
    };
    PaperDraws& paper_draws() const { return *paper_draws_; }
    PaperModels& paper_models() const { return *paper_models_; }
    IndexedArt& indexed_art() const { return *indexed_art_; }
    Hires& hires_cache() const { return *hires_; }
    struct BankWords {
        mutable std::mutex lock;
        std::shared_ptr<const TileBank> packed;
    };

private:
    std::vector<std::optional<Tile>> tiles_;
    std::vector<ArtEntry> entries_;
    std::vector<std::pair<std::int16_t, SideFill>> side_fills_;
    ArtPalettes art_palettes_;
    std::uint64_t generation_ = 0;
    std::uint64_t unique_id_ = 0;
    std::optional<BankTranslation> translation_;
    Renderer body_font_, display_font_, fallback_font_;
    std::unique_ptr<PaperDraws> paper_draws_ = std::make_unique<PaperDraws>();
    std::unique_ptr<PaperModels> paper_models_ = std::make_unique<PaperModels>();
    std::unique_ptr<IndexedArt> indexed_art_ = std::make_unique<IndexedArt>();
    std::unique_ptr<Hires> hires_ = std::make_unique<Hires>();
    std::unique_ptr<BankWords> bank_words_ = std::make_unique<BankWords>();
};

}  // namespace vantrel::sprites
