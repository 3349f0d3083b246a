/*
 * Builds the strips that carry a sprite's paper background past its left and right edges, and
 * re-tints them when the palette changes. A build runs in two threaded phases: edge textures and
 * edge profiles first, then the two sides rendered from them. The result is kept in a PaperModel
 * beside the palette it was built for. Later palettes are answered from that model, by reuse or by
 * scaling the finished pixels, or the caller is told that a new build is needed. A refresh changes
 * the model without a lock, so calls on one model must not overlap.
 */
#include "vantrel/paper/paper_fill.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "vantrel/base/numeric.hpp"
#include "vantrel/par/map.hpp"

namespace vantrel::paper {
namespace {

// Read on worker threads as well as on the builder's, hence atomic; a hook must cope with calls
// from several threads at once.
std::atomic<PaperJobHook> job_hook{nullptr};

void enter(PaperJob job) {
    // One load serves both the test and the call, so a hook cleared in between cannot turn into a
    // null call.
    if (const PaperJobHook hook = job_hook.load()) hook(job);
}

// One scoped worker of a build. It runs its job with the builder's parallelism, keeps the
// result or what the job threw, and is always joined: by `take`, or by the destructor when the
// builder's own share throws first, so the scope waits for its workers before the failure goes
// on. Never moved (the thread holds `this`).
template <class R>
class PaperWorker {
public:
    // The job may capture the builder's locals by reference, provided they are declared before the
    // worker and so outlive its join.
    template <class F>
    PaperWorker(std::size_t parallelism, F job) {
        try {
            thread_ = std::thread([this, parallelism, job = std::move(job)] {
                try {
                    par::ScopedParallelism scoped(parallelism);
                    result_.emplace(job());
                } catch (...) {
                    // An exception leaving a thread function would terminate the process, so it is
                    // kept as text and reported after the join.
                    failure_ = par::detail::describe_current_exception();
                }
            });
        } catch (const std::system_error&) {
            par::detail::stop("failed to spawn thread");
        }
    }
    ~PaperWorker() { join(); }
    PaperWorker(const PaperWorker&) = delete;
    PaperWorker& operator=(const PaperWorker&) = delete;

    void join() {
        // The test lets join run more than once: `take` follows an explicit join, and the
        // destructor follows both.
        if (thread_.joinable()) thread_.join();
    }
    // Joins the worker; a worker that failed stops the program.
    R take() {
        join();
        if (!result_) par::detail::stop("paper worker: " + failure_);
        return std::move(*result_);
    }

private:
    // Written by the worker thread and read after the join, which orders the two without a lock.
    // An empty result_ is what marks a failed job.
    std::optional<R> result_;
    std::string failure_;
    std::thread thread_;
};

// Copies rows row_from up to, but not including, row_to as colours in row-major order, starting at
// column c0. Needs parameters that passed paper_params_fit, as no index is checked here.
std::vector<PaperCell> strip(const PaperArt& art, const PaperParams& p, std::uint64_t c0) {
    std::vector<PaperCell> cells;
    cells.reserve(std::uint64_t{p.exemplar_width} * (p.row_to - p.row_from));
    for (std::uint64_t y = p.row_from; y < p.row_to; ++y)
        for (std::uint64_t x = c0; x < c0 + p.exemplar_width; ++x) cells.push_back(art.colours[art.pixels[y * art.width + x]]);
    return cells;
}

// One table serves all three colour bytes, so their order in the word does not matter; the top
// byte passes through unchanged.
std::uint32_t scale_word(std::uint32_t w, const std::array<std::uint8_t, 256>& lut) {
    return std::uint32_t{lut[w & 0xFF]} | std::uint32_t{lut[(w >> 8) & 0xFF]} << 8 |
           std::uint32_t{lut[(w >> 16) & 0xFF]} << 16 | (w & 0xFF00'0000u);
}

PaperSide scale_side(const PaperSide& side, const std::array<std::uint8_t, 256>& lut) {
    PaperSide out;
    out.cols = side.cols;
    out.first = side.first;
    out.pixels.reserve(side.pixels.size());
    for (std::uint32_t w : side.pixels) out.pixels.push_back(scale_word(w, lut));
    return out;
}

bool same(std::span<const std::uint32_t, 256> a, const std::array<std::uint32_t, 256>& b) {
    return std::equal(a.begin(), a.end(), b.begin());
}

// R, G, B of a palette word: bytes 1, 2 and 0.
std::array<float, 3> rgb(std::uint32_t w) {
    return {static_cast<float>((w >> 8) & 0xFF), static_cast<float>((w >> 16) & 0xFF), static_cast<float>(w & 0xFF)};
}

}  // namespace

// px is in art coordinates, so margin columns are negative on the left and start at width on the
// right. With a margin of 64 and a ramp of 16 the left side has first = −64 and 80 columns: px =
// −64 reads column 0, px = 15 reads column 79, and px = −65 gives nothing. The art between the two
// ramps has no fill pixel either.
std::optional<std::uint32_t> PaperFill::at(std::int32_t px, std::int32_t py) const {
    if (py < 0 || py >= height) return std::nullopt;
    const PaperSide* side = nullptr;
    if (px < ramp) side = &left;
    else if (px >= std::int64_t{width} - ramp) side = &right;
    else return std::nullopt;
    const std::int64_t c = std::int64_t{px} - side->first;
    if (c < 0 || static_cast<std::uint64_t>(c) >= side->cols) return std::nullopt;
    const std::uint64_t i = static_cast<std::uint64_t>(py) * side->cols + static_cast<std::uint64_t>(c);
    if (i >= side->pixels.size()) return std::nullopt;
    return side->pixels[i];
}

void set_paper_job_hook(PaperJobHook hook) { job_hook.store(hook); }

// The tile holds what is left of the strip after its smoothed row and column means are removed, so
// its cells are signed offsets, not colours.
std::vector<PaperCell> exemplar_tile_job(const PaperArt& art, const PaperParams& params, std::uint64_t c0) {
    std::vector<PaperCell> cells = strip(art, params, c0);
    return synthesize_paper_rows(cells, params.exemplar_width, std::uint64_t{params.row_to} - params.row_from);
}

// The edge counts outwards to the left from column ramp − 1, mirroring the right side. Range and
// edge must stay equal to those in prewarm_margin_tables, or a prewarmed table is not found under
// this key.
PaperSide margin_rows_job(const PaperTexture& texture, const EdgeProfile& left, std::int32_t margin,
                          std::int32_t ramp, const PaperArt& art) {
    return render_paper_rows(texture, left, wrapping_sub(0, margin), ramp, {wrapping_sub(ramp, 1), -1, ramp}, art);
}

PaperModel build_paper_fill(std::int16_t tbl, const PaperParams& params, const PaperPixels& pixels,
                            std::span<const std::uint32_t, 256> palette, std::uint64_t margin_extent) {
    PaperModel model;
    model.tbl = tbl;
    model.margin_extent = margin_extent;
    std::copy(palette.begin(), palette.end(), model.base_palette.begin());
    model.last_palette = model.base_palette;
    model.exact = true;
    {
        std::array<bool, 256> seen{};
        for (std::uint8_t v : pixels.pixels) seen[v] = true;
        // Index 0 is left out because paper_colours ignores its palette word, so a change there
        // must not affect the tint.
        for (std::size_t i = 1; i < 256; ++i)
            if (seen[i]) model.used_indices.push_back(static_cast<std::uint8_t>(i));
    }
    const std::uint64_t W = pixels.width;
    const std::uint64_t H = pixels.height;
    // Without a usable layout the model has no fill but still records its palette and indices, so
    // refresh_paper_model can answer for it with a null fill.
    if (!paper_params_fit(params, W, H) || pixels.pixels.size() != W * H) return model;

    PaperArt art{W, H, pixels.pixels, paper_colours(palette)};
    const std::size_t parallelism = par::available_parallelism();
    const std::uint64_t tw = params.exemplar_width;
    const std::uint64_t th = std::uint64_t{params.row_to} - params.row_from;

    PaperTexture texture{{}, {}, tw, th};
    EdgeProfile left_profile, right_profile;
    {
        // Both tiles and both profiles are independent of one another, so three run on workers
        // while this thread does the right tile.
        PaperWorker<std::vector<PaperCell>> w1(parallelism, [&] {
            enter(PaperJob::LeftTile);
            return exemplar_tile_job(art, params, 0);
        });
        PaperWorker<EdgeProfile> w2(parallelism, [&] {
            enter(PaperJob::LeftProfile);
            return edge_profile(art, params.profile_offset, std::uint64_t{params.profile_offset} + params.profile_width);
        });
        PaperWorker<EdgeProfile> w3(parallelism, [&] {
            enter(PaperJob::RightProfile);
            // The fit check keeps offset + width within half the art, so this cannot underflow.
            // For W = 1000, offset 10 and width 30 the band is columns 960 to 989, the mirror of
            // 10 to 39.
            return edge_profile(art, W - params.profile_offset - params.profile_width, W - params.profile_offset);
        });
        enter(PaperJob::RightTile);
        texture.right = exemplar_tile_job(art, params, W - tw);
        // All three are joined before the first take, so no worker is still running when a failure
        // is reported.
        w1.join();
        w2.join();
        w3.join();
        texture.left = w1.take();
        left_profile = w2.take();
        right_profile = w3.take();
    }

    const auto w = wrap_to<std::int32_t>(W);
    const auto e = wrap_to<std::int32_t>(margin_extent);
    const std::int32_t r = params.ramp;
    auto fill = std::make_shared<PaperFill>();
    {
        // Has to wait for the whole first phase: a side draws texels from both textures, not just
        // the one from its own edge.
        PaperWorker<PaperSide> w4(parallelism, [&] {
            enter(PaperJob::LeftSide);
            return margin_rows_job(texture, left_profile, e, r, art);
        });
        enter(PaperJob::RightSide);
        // For w = 1000, r = 20 and e = 64 this covers columns 980 to 1063, of which 980 to 999 are
        // the ramp over the art.
        fill->right = render_paper_rows(texture, right_profile, wrapping_sub(w, r), wrapping_add(w, e),
                                        {wrapping_sub(w, r), +1, r}, art);
        fill->left = w4.take();
    }
    fill->width = w;
    fill->height = wrap_to<std::int32_t>(H);
    fill->ramp = r;
    model.base = fill;
    model.current = fill;
    return model;
}

// Numerator and denominator of the least-squares gain that brings the scaled base closest to the
// palette over the used colours. If the one used colour goes from (200, 100, 50) to (100, 50, 25),
// the sums are 26250 and 52500, a gain of 0.5.
std::pair<float, float> palette_gain_sums(std::span<const std::uint8_t> used,
                                          std::span<const std::uint32_t, 256> palette,
                                          std::span<const std::uint32_t, 256> base) {
    float num = 0.0f;
    float den = 0.0f;
    for (std::uint8_t i : used) {
        const auto p = rgb(palette[i]);
        const auto b = rgb(base[i]);
        num += p[0] * b[0] + p[1] * b[1] + p[2] * b[2];
        den += b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
    }
    return {num, den};
}

// The first field of the answer says whether the second can be used; false asks the caller for a
// new build.
PaperRefresh refresh_paper_model(PaperModel& m, std::span<const std::uint32_t, 256> palette) {
    if (same(palette, m.last_palette)) {
        // A re-tinted fill serves only the call its palette first appeared in; asked again,
        // the palette gets an exact build.
        if (m.exact) return {true, m.current};
        return {false, nullptr};
    }
    // Tested before a gain is fitted, so going back to the built palette returns the original
    // pixels and makes the model exact again.
    if (same(palette, m.base_palette)) {
        m.current = m.base;
        m.last_palette = m.base_palette;
        m.exact = true;
        return {true, m.base};
    }
    const auto [num, den] = palette_gain_sums(m.used_indices, palette, m.base_palette);
    // den is zero when no index above 0 is used or the used base colours are all black; a gain of
    // 0 then passes if the new colours are within 1 of black.
    const float g = den > 0.0f ? num / den : 0.0f;
    if (!(g >= 0.0f && g <= 2.0f)) return {false, nullptr};
    for (std::uint8_t i : m.used_indices) {
        const auto p = rgb(palette[i]);
        const auto b = rgb(m.base_palette[i]);
        // One gain must explain each channel of each used colour. With g = 0.5 a base value of 100
        // predicts 50, and the tolerance of 1.5 admits 51 but refuses 52, so a shift in hue leads
        // to a new build.
        for (int ch = 0; ch < 3; ++ch)
            if (std::fabs(p[ch] - g * b[ch]) > 1.0f + g) return {false, nullptr};
    }
    // Stored after the last check, so a refused palette leaves the model as it was.
    std::copy(palette.begin(), palette.end(), m.last_palette.begin());
    m.exact = false;
    if (!m.base) {
        m.current = nullptr;
        return {true, nullptr};
    }
    std::array<std::uint8_t, 256> lut{};
    // Channels are bytes, so 256 entries cover them. With g = 1.5, 100 becomes 150 and 200 becomes
    // 300, clamped to 255.
    for (int v = 0; v < 256; ++v)
        lut[static_cast<std::size_t>(v)] =
            static_cast<std::uint8_t>(std::clamp(saturate_round<std::int32_t>(static_cast<float>(v) * g), 0, 255));
    // Scaled from the base into a new fill, so rounding does not build up over successive tints
    // and holders of an earlier fill see no change.
    auto fill = std::make_shared<PaperFill>();
    fill->left = scale_side(m.base->left, lut);
    fill->right = scale_side(m.base->right, lut);
    fill->width = m.base->width;
    fill->height = m.base->height;
    fill->ramp = m.base->ramp;
    m.current = fill;
    return {true, fill};
}

}  // namespace vantrel::paper
