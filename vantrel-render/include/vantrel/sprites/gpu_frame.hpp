#pragma once
// The GPU frame: a sprite layer turned into fixed-size draw records in drawing order, the
// shared blobs they refer to, the packed tile bank and the 256 palettes, so that a compose
// shader can paint every canvas pixel from its record list alone. `interpret_gpu_frame` is the
// CPU reference of the record kinds: it composes a frame to exactly `compose_layer`'s bytes
// (with the backdrop of `put_backdrop`), and the shader is transcribed from it line by line.
//
// Blobs are shared, never copied: an unchanged item yields the very same blob as in the
// previous frame (the build cache keeps them), so two frames compare by blob identity.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vantrel/paper/paper_fill.hpp"
#include "vantrel/sprites/canvas_rect.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/hires.hpp"
#include "vantrel/sprites/legend.hpp"
#include "vantrel/sprites/slot_draw.hpp"
#include "vantrel/sprites/sprite_layer.hpp"
#include "vantrel/text/translated_part.hpp"

namespace vantrel::sprites {

class SpriteBank;

// --- records -------------------------------------------------------------------------------

enum class DrawKind : std::uint32_t {
    Slot = 1,
    Paper = 2,
    Part = 3,
    Fill = 4,
    Triangles = 5,
    Text = 6,
    LegendBlend = 7,
    Image = 8,
    Resample = 9,
};

inline constexpr std::size_t record_words = 32;
inline constexpr std::size_t record_param = 9;   // word of parameter 0
inline constexpr std::size_t record_params = 23;
inline constexpr std::size_t bin_shift = 6;      // bins of 64 × 64 pixels

// Word 0 kind; 1–4 box x0, y0, x1, y1 (ends exclusive); 5–8 framing fx0, fx1, fy0, fy1 (a pixel on
// rows [fy0, fy1) outside columns [fx0, fx1) is skipped; all 0 when not framed); 9–31 p0 … p22.
using DrawRecord = std::array<std::uint32_t, record_words>;

// Shared read-only data a record refers to. Its identity is the address of the shared data and
// its length in bytes: two blobs are the same only when both agree, whatever their contents.
struct Blob {
    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
    using Words = std::shared_ptr<const std::vector<std::uint32_t>>;
    using Hires = HiresImagePtr;
    std::variant<Bytes, Words, Hires> data;

    const void* address() const;
    std::size_t byte_length() const;
    // Word k as the blob buffer holds it: bytes first byte lowest, the last word zero-filled.
    std::uint32_t word(std::size_t k) const;
    bool same(const Blob& o) const { return address() == o.address() && byte_length() == o.byte_length(); }
};

Blob bytes_blob(std::vector<std::uint8_t> bytes);
Blob words_blob(std::vector<std::uint32_t> words);

// A blob passed with a record: its word offset goes into parameter `param`.
struct BlobRef {
    std::size_t param = 0;
    Blob blob;
};

// At upload, word `word` of record `record` receives the word offset of blob `blob`.
struct BlobEntry {
    std::uint32_t record = 0;
    std::uint8_t word = 0;
    std::uint32_t blob = 0;
    bool operator==(const BlobEntry&) const = default;
};

struct GpuPalette {
    std::uint32_t set = 0;                      // 1 set
    std::array<std::uint32_t, 256> colours{};   // blue, red, green from the low byte; 0 when unset
};

// All tiles (64 words a tile, four indices a word, first index lowest; a tile the bank lacks is
// zeros), then every art entry's tilemap (one tile id a word, row-major).
struct TileBank {
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> offsets;  // word offset of each art entry's tilemap
    std::uint32_t ntiles = 0;            // tile id 0 and ids not below it draw nothing
    std::uint64_t unique_id = 0;         // of the bank it was packed from
};

struct GpuFrame {
    std::vector<DrawRecord> records;
    std::vector<Blob> blobs;
    std::vector<BlobEntry> blob_entries;
    std::vector<GpuPalette> palettes;
    std::shared_ptr<const TileBank> bank;
    std::uint32_t width = 0, height = 0, scale = 1;
    // The backdrop covers columns [bd_x0, bd_x1) of rows [0, bd_y1); all 0 when off.
    std::uint32_t bd_on = 0, bd_rgb = 0, bd_x0 = 0, bd_x1 = 0, bd_y1 = 0;
};

// Appends one record; an empty box appends nothing, more than 23 parameters stops the program.
void push_record(GpuFrame& frame, DrawKind kind, std::array<std::int64_t, 4> box, std::array<std::uint32_t, 4> framing,
                 std::span<const std::uint32_t> params, std::span<const BlobRef> refs = {});

// Whether two frames would compose the same canvas.
bool gpu_frames_equal(const GpuFrame& a, const GpuFrame& b);
bool palettes_equal(std::span<const GpuPalette> a, std::span<const GpuPalette> b);
bool blob_entries_equal(std::span<const BlobEntry> a, std::span<const BlobEntry> b);

// The 64 × 64 bins of a canvas: bin b's entries (record indices, ascending) are
// entries[starts[b] … starts[b + 1]).
struct BinTable {
    std::uint32_t bins_x = 0, bins_y = 0;
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> entries;
};
BinTable bin_records(const GpuFrame& frame);

// --- triangles -----------------------------------------------------------------------------

struct TriangleRuns {
    CanvasRect box;
    std::vector<std::uint32_t> runs;  // (y1 − y0) × n words: first | end << 16 of triangle t on a row
};
// None when no triangle covers a pixel centre of the canvas.
std::optional<TriangleRuns> triangles_runs(std::span<const std::array<Point, 3>> triangles, std::size_t width,
                                           std::size_t height);
// (p0, p[i], p[i + 1]) for i = 1 … n − 2.
std::vector<std::array<Point, 3>> fan_triangles(std::span<const Point> points);

// --- resample lists ------------------------------------------------------------------------

// A canvas pixel's weighted art pixels (palette index, weight). Equal when the same pairs stand
// in the same order, weights compared bit for bit.
struct ResampleList {
    std::vector<std::pair<std::uint8_t, float>> pairs;
    bool operator==(const ResampleList& o) const;
};
struct ResampleListHash {
    std::size_t operator()(const ResampleList& l) const;
};
struct ListInterner {
    std::unordered_map<ResampleList, std::uint32_t, ResampleListHash> numbers;
    std::vector<ResampleList> lists;  // in the order of their numbers
};
// One number per list, in input order: a list met before gets its number, a new one the count
// of lists the interner holds.
void intern_resample_lists(std::vector<ResampleList> lists, ListInterner& interner, std::vector<std::uint32_t>& out);
// table[n] for each n below the table's length, else −1.
std::vector<std::int32_t> map_through_table(std::span<const std::uint32_t> numbers, std::span<const std::int32_t> table);

inline constexpr std::uint32_t no_list = 0xFFFFFFFFu;

// One destination row of a resampled sprite: its distinct lists in order of first appearance
// and each pixel's row-local number (no_list without a visible art pixel).
struct RowLists {
    std::vector<ResampleList> lists;
    std::vector<std::uint32_t> numbers;
};
struct ResampleSource {
    std::span<const std::uint8_t> art;  // the whole art entry, W pixels a row
    std::size_t art_width = 0;
    std::uint32_t sx = 0, sy = 0, w = 0, h = 0;  // source origin and effective size
    float k = 0.0f;                              // canvas pixels per art pixel
    std::size_t dw = 0;
};
RowLists resample_row_lists(const ResampleSource& source, std::size_t row);

// The list raster (dw × dh) and list table of a sprite; rows spread over par::map.
struct ResampleLists {
    Blob raster;
    std::shared_ptr<const std::vector<ResampleList>> table;
};
ResampleLists build_resample_lists(const ResampleSource& source, std::size_t dh);

// Four words per list: colour R | G << 8 | B << 16 | A << 24, alpha as f32 bits, 1 − alpha as f32
// bits, 1 (all four 0 for a list that draws nothing).
std::vector<std::uint32_t> list_colour_words(std::span<const ResampleList> table, std::span<const std::uint32_t> rgba,
                                             float k);

// --- the build cache -----------------------------------------------------------------------

// Least recently used first; a hit moves its entry to the newest.
template <class K, class V>
struct LruList {
    std::size_t limit = 0;
    std::vector<std::pair<K, V>> entries;

    template <class Eq>
    V* find(Eq&& same) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (same(entries[i].first)) {
                auto hit = std::move(entries[i]);
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
                entries.push_back(std::move(hit));
                return &entries.back().second;
            }
        return nullptr;
    }
    V& put(K key, V value) {
        if (entries.size() >= limit && !entries.empty()) entries.erase(entries.begin());
        entries.emplace_back(std::move(key), std::move(value));
        return entries.back().second;
    }
};

struct TextRasterKey {
    std::string text;
    TextStyle style;
    bool outline = false, shadow = false;
    std::size_t width = 0, height = 0, scale = 0;
    std::uint64_t generation = 0;
    bool operator==(const TextRasterKey& o) const;
};

struct LegendKey {
    std::uint64_t generation = 0;
    std::vector<LegendItem> items;
    TextStyle style;
    std::uint32_t text_colour = 0;
    std::optional<std::uint32_t> outline;
    float size = 0.0f;
    CanvasRect box;
    std::size_t canvas_width = 0, canvas_height = 0;
    bool operator==(const LegendKey& o) const;
};

struct LegendGroup {
    Blob grid;          // (x1 − x0) × (y1 − y0) coverage bytes over the box
    CanvasRect box;
    std::uint32_t colour = 0;  // R | G << 8 | B << 16
};

struct ResampleKey {
    std::uint32_t sx = 0, sy = 0, w = 0, h = 0;
    std::uint64_t generation = 0;
    std::uint32_t k_bits = 0;
    std::uint16_t tbl = 0;
    bool operator==(const ResampleKey&) const = default;
};

// Keys by object hold a share of the object: a freed object's address may be reused by a new
// one, which must not hit the old entry.
struct ListColourKey {
    std::shared_ptr<const std::vector<ResampleList>> table;
    std::vector<std::uint32_t> colours;  // the palette's 256 RGBA words
};

struct PictureKey {
    std::shared_ptr<const Picture> picture;
    std::uint32_t dw = 0, dh = 0;
};

// The run tables of markers and fans, by their triangles' coordinates (compared bit for bit):
// an unchanged marker or fan keeps its blob, so that an unchanged layer gives an equal frame.
struct TriangleKey {
    std::vector<std::array<Point, 3>> triangles;
    std::size_t width = 0, height = 0;
    bool operator==(const TriangleKey& o) const;
};
struct CachedRuns {
    CanvasRect box;
    Blob runs;
};

struct PaperBlob {
    std::weak_ptr<const paper::PaperFill> fill;
    Blob words;
};

struct PartBlobs {
    text::PartList parts;
    Blob regions;
    struct Planes {
        Blob base, coverage;
        std::optional<Blob> ink;
    };
    std::vector<Planes> planes;
};

struct GpuBuildCache {
    std::shared_ptr<const TileBank> bank;
    std::vector<PaperBlob> paper;
    std::vector<PartBlobs> parts;
    std::optional<std::uint64_t> parts_generation;
    LruList<TextRasterKey, Blob> texts{64, {}};
    LruList<LegendKey, std::vector<LegendGroup>> legends{16, {}};
    LruList<ResampleKey, ResampleLists> resamples{16, {}};
    LruList<ListColourKey, Blob> list_colours{32, {}};
    LruList<PictureKey, Blob> pictures{8, {}};
    LruList<TriangleKey, std::optional<CachedRuns>> triangles{32, {}};
};

// The bank's tiles and tilemaps packed for the GPU.
TileBank pack_tile_bank(const SpriteBank& bank);

// The frame of `layer` (a snapshot's layer) with its slot draws; `target` gives the canvas size
// and scale; `backdrop`: bit 0 on, bits 8–31 the colour R, G, B from the low end.
GpuFrame build_gpu_frame(const SpriteLayer& layer, const SpriteBank& bank, const SlotDraws& draws,
                         const ComposeTarget& target, GpuBuildCache& cache, std::uint32_t backdrop);

// The coverage grid of one legend blend group over its cells' box; none without cells.
std::optional<LegendGroup> dense_cell_grid(const BlendGroup& group);

// --- the CPU reference of the compose shader -----------------------------------------------

// The blob buffer of a frame as a fresh upload lays it out (each blob at a word offset, taking
// max(round-up-4(length), 4) bytes) and the records with those offsets patched in. A blob entry
// out of range stops the program.
struct PlacedFrame {
    std::vector<std::uint32_t> records;  // 32 words a record
    std::vector<std::uint32_t> blobs;
    std::vector<std::uint32_t> offsets;  // word offset of each blob of the frame
};
PlacedFrame place_frame(const GpuFrame& frame);

// The canvas (width × height RGBA bytes) the compose shader gives for the frame: every pixel
// applies its bin's records in order, then the backdrop.
std::vector<std::uint8_t> interpret_gpu_frame(const GpuFrame& frame);

}  // namespace vantrel::sprites
