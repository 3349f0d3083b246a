#pragma once
// Paper fills: the side margins of an art entry synthesised from the art's own edges (the
// colour of each edge row by row, plus the grain of its edge strips as a texture that repeats
// without seams, blended into the art's outermost columns), kept in a model that follows
// palette fades by a gain instead of rebuilding.
//
// A build runs on short-lived threads in two scopes: the two texture syntheses and the two edge
// profiles at once (three workers and the caller), then the two sides (one worker and the
// caller). Workers take the caller's `par::available_parallelism` with them, so a
// `par::ScopedParallelism` around a build reaches every `par::map` inside it. A worker that
// fails stops the program with "paper worker"; no worker outlives the build.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/paper/margin_table.hpp"

namespace vantrel::paper {

// Immutable once built, shared by the model and the slot draws.
struct PaperFill {
    PaperSide left;   // art columns [−margin_extent, ramp)
    PaperSide right;  // art columns [width − ramp, width + margin_extent)
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t ramp = 0;

    // The word of art pixel (px, py): none outside the rows, between the ramps (the art shows
    // its own pixels there) and beyond the sides' columns.
    std::optional<std::uint32_t> at(std::int32_t px, std::int32_t py) const;
    bool operator==(const PaperFill&) const = default;
};

// One per art entry and margin extent.
struct PaperModel {
    std::vector<std::uint8_t> used_indices;           // indices 1 … 255 in the art, ascending
    std::array<std::uint32_t, 256> last_palette{};    // last seen by refresh_paper_model
    std::shared_ptr<const PaperFill> current;         // serving last_palette; may be none
    bool exact = true;                                // current was built for last_palette
    std::uint64_t margin_extent = 0;
    std::array<std::uint32_t, 256> base_palette{};
    std::shared_ptr<const PaperFill> base;            // none when the art cannot take paper
    std::int16_t tbl = 0;
};

// The art as the builder receives it: width × height palette indices, row-major.
struct PaperPixels {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::span<const std::uint8_t> pixels;
};

PaperModel build_paper_fill(std::int16_t tbl, const PaperParams& params, const PaperPixels& art,
                            std::span<const std::uint32_t, 256> palette, std::uint64_t margin_extent);

struct PaperRefresh {
    bool usable = false;                     // false: build a new model for this palette
    std::shared_ptr<const PaperFill> fill;   // when usable; none means no paper
};

// Serves `palette` from the model: its base fill, a copy scaled by the least-squares gain of
// the palette against the base palette, or (usable false) nothing when the palette is no
// uniform gain of the base one or a re-tinted palette is asked for a second time.
PaperRefresh refresh_paper_model(PaperModel& model, std::span<const std::uint32_t, 256> palette);

// (Σ p·b, Σ b·b) over the used indices' R, G, B, in f32.
std::pair<float, float> palette_gain_sums(std::span<const std::uint8_t> used_indices,
                                          std::span<const std::uint32_t, 256> palette,
                                          std::span<const std::uint32_t, 256> base_palette);

// --- the analysis --------------------------------------------------------------------------

// ceil(3σ) as an integer (saturating, NaN giving 0): 36 for σ 12, 120 for σ 40.
std::int32_t gaussian_radius(float sigma);
// exp(−k² / (2σ²)) for k = −radius … radius.
std::vector<float> gaussian_weights(float sigma, std::int32_t radius);
// Each cell the normalised weighted sum of its neighbours, the end cells repeated beyond the
// ends.
std::vector<PaperCell> gaussian_smooth(std::span<const PaperCell> cells, float sigma);

// The mean colour of columns [x0, x1) of every art row, smoothed over 12 and 40 rows.
EdgeProfile edge_profile(const PaperArt& art, std::uint64_t x0, std::uint64_t x1);

// The strip of th rows × tw columns, less its smoothed row and column means, cross-faded with
// itself shifted by half its width and then by half its height so that it tiles seamlessly.
std::vector<PaperCell> synthesize_paper_rows(std::span<const PaperCell> cells, std::uint64_t tw,
                                             std::uint64_t th);

// --- the jobs of the build's threads ------------------------------------------------------

// The texture of the strip of columns [c0, c0 + exemplar_width) and rows [row_from, row_to).
std::vector<PaperCell> exemplar_tile_job(const PaperArt& art, const PaperParams& params,
                                         std::uint64_t c0);

// The left side: margin columns [−margin, ramp) with the left ramp inside the art.
PaperSide margin_rows_job(const PaperTexture& texture, const EdgeProfile& left, std::int32_t margin,
                          std::int32_t ramp, const PaperArt& art);

// The jobs of a build, as a test hook sees them.
enum class PaperJob { LeftTile, LeftProfile, RightProfile, RightTile, LeftSide, RightSide };

// Called at the start of every job of every build (nullptr: none). A hook that throws in a
// worker's job makes that worker fail; in the builder's own share the exception reaches the
// builder's caller once the scope's workers have ended. For tests.
using PaperJobHook = void (*)(PaperJob);
void set_paper_job_hook(PaperJobHook hook);

}  // namespace vantrel::paper
