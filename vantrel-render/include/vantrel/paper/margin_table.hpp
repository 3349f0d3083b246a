#pragma once
// The lower layer of paper fills: the per-pixel recipes of margin spans, their process-wide
// cache, the rendering of one side of an art from a recipe, and the prewarming of the recipes
// an art will need.
//
// Coordinates are art pixels: column 0 is the art's leftmost column, negative columns lie in the
// left margin, columns from the art's width on in the right margin; row 0 is the top row.
//
// A recipe (`MarginTable`) depends only on geometry: the texture size, the art's row count and
// the span with its edge. Palette changes and new analyses of the same art therefore render
// from the cached recipe without touching the lattice again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vantrel::paper {

// A colour in palette units (0 to 255 for palette colours; residuals may leave that range).
struct PaperCell {
    float r = 0;
    float g = 0;
    float b = 0;
    bool operator==(const PaperCell&) const = default;
};

// The art being widened. The pixels are borrowed: the art outlives every call it is given to.
struct PaperArt {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::span<const std::uint8_t> pixels;  // width × height palette indices, row-major
    std::array<PaperCell, 256> colours{};  // see `paper_colours`
};

// The palette as paper cells: index 0 is black; index i takes R, G, B from bytes 1, 2 and 0 of
// palette word i (the words hold the bytes B, R, G, unused).
std::array<PaperCell, 256> paper_colours(std::span<const std::uint32_t, 256> palette);

// The two tileable residual textures of an art's edge strips, each width × rows, row-major.
struct PaperTexture {
    std::vector<PaperCell> left;
    std::vector<PaperCell> right;
    std::uint64_t width = 0;
    std::uint64_t rows = 0;
};

// The colour of one edge, one cell per art row, smoothed over 12 and over 40 rows.
struct EdgeProfile {
    std::vector<PaperCell> near;
    std::vector<PaperCell> far;
};

// The rendered pixels of one side: rows × cols words R | G << 8 | B << 16 | 0xFF << 24.
struct PaperSide {
    std::vector<std::uint32_t> pixels;
    std::uint64_t cols = 0;
    std::int32_t first = 0;  // the art column of table column 0
    bool operator==(const PaperSide&) const = default;
};

// The payload of a paper side fill. The game marks one art entry with (256, 480, 128, 24, 1, 12).
struct PaperParams {
    std::uint16_t row_from = 0;        // the edge strips are the art rows [row_from, row_to)
    std::uint16_t row_to = 0;
    std::uint16_t exemplar_width = 0;  // columns of each edge strip
    std::uint16_t ramp = 0;            // columns at each edge of the art the fill blends over
    std::uint16_t profile_offset = 0;  // the profile band starts this far from each edge
    std::uint16_t profile_width = 0;
    bool operator==(const PaperParams&) const = default;
};

// Whether an art of width × height can take a fill with these parameters: the strips, the
// ramps and the profile bands all lie inside the art, the strips and the bands of the two
// edges do not overlap, and the strips have at least 2 × 2 cells.
bool paper_params_fit(const PaperParams& params, std::uint64_t width, std::uint64_t height);

// (edge, direction, ramp) of a span. The two sides of an art of width W with ramp r and margin
// e are asked as: left [−e, r) with (r − 1, −1, r); right [W − r, W + e) with (W − r, +1, r).
struct MarginEdge {
    std::int32_t edge = 0;       // the inner column of the ramp band
    std::int32_t direction = 0;  // −1 towards the left, +1 towards the right
    std::int32_t ramp = 0;
    bool operator==(const MarginEdge&) const = default;
};

struct MarginColumn {
    std::int32_t x = 0;           // the art column
    float far_mix = 0;            // weight of the far profile against the near one
    std::uint32_t in_ramp = 0;    // 1: inside the art, in its ramp band
    float texture_weight = 0;     // synthesised colour against the art's pixel (ramp columns)
    bool operator==(const MarginColumn&) const = default;
};

// Bits 0–30 of a reference hold the texel index (row × texture width + column); bit 31 selects
// the right texture.
inline constexpr std::uint32_t right_texture_bit = 0x8000'0000u;

struct MarginSample {
    std::array<std::uint32_t, 3> refs{};
    std::array<float, 3> weights{};
    bool operator==(const MarginSample&) const = default;
};

// Immutable once built; shared by the cache and its callers.
struct MarginTable {
    std::vector<MarginColumn> columns;
    std::vector<MarginSample> samples;  // art rows × span columns, row-major
    bool operator==(const MarginTable&) const = default;
};

struct MarginKey {
    std::uint64_t texture_width = 0;
    std::uint64_t texture_rows = 0;
    std::uint64_t art_rows = 0;
    std::int32_t x_from = 0;
    std::int32_t x_to = 0;
    MarginEdge edge;
    bool operator==(const MarginKey&) const = default;
};

// One record per column of [x_from, x_to), in column order.
std::vector<MarginColumn> margin_columns(std::int32_t x_from, std::int32_t x_to, MarginEdge edge);

// Per span column x, the Euclidean remainder of x by tw (never negative). tw ≥ 1.
std::vector<std::int32_t> texture_columns(std::int32_t x_from, std::int32_t x_to, std::uint64_t tw);

// The sample of art pixel (x, y), whose place in the tiled texture is (ox, oy), 0 ≤ ox < tw and
// 0 ≤ oy < th. The plane is a triangle lattice of 40-pixel cells; each vertex shows the texture
// at its own hashed offset and from a hashed side, and the pixel blends its triangle's three.
// A texel index of 2^31 or more (which bit 31 could not tell from the texture choice) stops the
// program with "exemplar index".
MarginSample exemplar_sample(std::uint64_t tw, std::uint64_t th, std::int32_t x, std::int32_t y,
                             std::uint64_t ox, std::uint64_t oy);

// The shared table of the span [x_from, x_to), from the cache or newly built (outside the
// cache's lock; when another thread inserted the same key meanwhile, its table is returned).
// The cache keeps the 8 tables inserted last; finding a table does not refresh its place.
std::shared_ptr<const MarginTable> paper_margin_table(std::uint64_t tw, std::uint64_t th,
                                                      std::uint64_t art_rows, std::int32_t x_from,
                                                      std::int32_t x_to, MarginEdge edge);

// The side of the span [x_from, x_to) for every row of the profile (the art's rows).
PaperSide render_paper_rows(const PaperTexture& texture, const EdgeProfile& profile,
                            std::int32_t x_from, std::int32_t x_to, MarginEdge edge,
                            const PaperArt& art);

// Builds, on one detached thread, the tables of the margins of 64 and 128 pixels on both sides
// of an art of width × height, so that its first paper fill finds them cached. Parameters that
// no fill of such an art accepts (`paper_params_fit`) start nothing. Returns whether a thread
// was started.
bool prewarm_paper_margins(const PaperParams& params, std::int32_t width, std::uint64_t height);

// The prewarm thread's work: the four tables of margins 64 and 128, left then right.
void prewarm_margin_tables(std::uint64_t tw, std::uint64_t th, std::uint64_t art_rows,
                           std::int32_t ramp, std::int32_t width);

// --- observing the cache (tests, diagnostics) ---------------------------------------------

// The cached keys, oldest first.
std::vector<MarginKey> margin_cache_keys();
// Empties the cache; tables still held elsewhere live on.
void clear_margin_cache();
// Tables built since the process started, including those dropped because another thread
// inserted the same key first.
std::uint64_t margin_tables_built();
// Prewarm threads that have started and not yet ended.
std::size_t prewarm_threads_running();

}  // namespace vantrel::paper
