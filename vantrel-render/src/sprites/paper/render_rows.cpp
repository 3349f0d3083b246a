/*
 * Renders one side of a paper fill, a run of columns reaching from the ramp inside the art out
 * into the margin. Which texels a pixel uses comes from a shared table that depends on sizes and
 * positions alone; the colours come from the textures, the edge profile and the art. The inputs
 * are first checked against one another, then blocks of rows are rendered in parallel and joined
 * in order. A pixel is a smooth base colour plus texture detail, cross-faded with the art's own
 * pixel in the ramp.
 */
#include <algorithm>
#include <cmath>

#include "vantrel/base/numeric.hpp"
#include "vantrel/paper/margin_table.hpp"
#include "vantrel/par/map.hpp"

namespace vantrel::paper {
namespace {

constexpr std::size_t rows_per_block = 120;

// Detail added to a very dark or very light base can leave the byte range, so the rounded value is
// clamped, not wrapped.
std::uint32_t channel_byte(float v) {
    return static_cast<std::uint32_t>(std::clamp(saturate_round<std::int32_t>(v), 0, 255));
}

}  // namespace

PaperSide render_paper_rows(const PaperTexture& texture, const EdgeProfile& profile,
                            std::int32_t x_from, std::int32_t x_to, MarginEdge edge,
                            const PaperArt& art) {
    const std::size_t cols = x_to > x_from ? static_cast<std::size_t>(std::int64_t{x_to} - x_from) : 0;
    const std::size_t rows = profile.near.size();
    // Holding the shared pointer keeps the table alive even if the cache evicts it during the
    // render.
    const auto table = paper_margin_table(texture.width, texture.rows, rows, x_from, x_to, edge);
    const std::size_t used = std::min(table->columns.size(), cols);

    // Every texel, profile cell and art pixel the rows will read must exist: the table's
    // references stay inside width × rows, the ramp columns inside the art.
    const std::uint64_t cells = texture.width * texture.rows;
    // With no rows or no columns nothing is read, so the inputs need not match and the side has no
    // pixels.
    if (rows != 0 && used != 0) {
        if (profile.far.size() != rows || texture.left.size() != cells || texture.right.size() != cells ||
            table->samples.size() != rows * cols)
            par::detail::stop("paper side inputs differ in size");
        for (std::size_t j = 0; j < used; ++j) {
            const MarginColumn& m = table->columns[j];
            if (m.in_ramp && (m.x < 0 || static_cast<std::uint64_t>(m.x) >= art.width || rows > art.height ||
                              art.pixels.size() != art.width * art.height))
                par::detail::stop("paper ramp outside the art");
        }
    }

    // Rounded up so that a short last block is kept: 250 rows give blocks of 120, 120 and 10.
    const std::size_t blocks = (rows + rows_per_block - 1) / rows_per_block;
    const auto texel = [&](std::uint32_t ref) -> const PaperCell& {
        // Bit 31 picks the texture and the other bits are the cell index: 0x80000005 is cell 5 of
        // the right texture.
        const auto& t = (ref & right_texture_bit) ? texture.right : texture.left;
        return t[ref & ~right_texture_bit];
    };
    auto words = par::map_range(blocks, 1, [&](std::size_t k) {
        const std::size_t y0 = k * rows_per_block;
        const std::size_t y1 = std::min(y0 + rows_per_block, rows);
        std::vector<std::uint32_t> out;
        out.reserve((y1 - y0) * used);
        for (std::size_t y = y0; y < y1; ++y) {
            const PaperCell near = profile.near[y];
            const PaperCell far = profile.far[y];
            for (std::size_t j = 0; j < used; ++j) {
                const MarginColumn& m = table->columns[j];
                const MarginSample& s = table->samples[y * cols + j];
                float v[3];
                // far_mix is 0 in the ramp and reaches 1 at the 96th margin column. At the 48th it
                // is 0.5, so near 100 and far 140 give 120.
                const float base[3] = {(far.r - near.r) * m.far_mix + near.r,
                                       (far.g - near.g) * m.far_mix + near.g,
                                       (far.b - near.b) * m.far_mix + near.b};
                const PaperCell& t0 = texel(s.refs[0]);
                const PaperCell& t1 = texel(s.refs[1]);
                const PaperCell& t2 = texel(s.refs[2]);
                const float tex[3][3] = {{t0.r, t0.g, t0.b}, {t1.r, t1.g, t1.b}, {t2.r, t2.g, t2.b}};
                // The squares of the three weights add up to 1, not the weights themselves, which
                // keeps the contrast of the blended detail; this works because texels are offsets
                // around zero, added to the base afterwards.
                for (int ch = 0; ch < 3; ++ch) {
                    float t = 0.0f;
                    t += s.weights[0] * tex[0][ch];
                    t += s.weights[1] * tex[1][ch];
                    t += s.weights[2] * tex[2][ch];
                    v[ch] = t + base[ch];
                }
                // Blends the offsets from the base, not the colours, again with weights whose
                // squares add up to 1. For p = 0.5, base 100, texture 110 and art 104 the result
                // is 100 + (5 + 2) / 0.7071, about 109.9.
                if (m.in_ramp) {
                    const PaperCell& a = art.colours[art.pixels[y * art.width + static_cast<std::size_t>(m.x)]];
                    const float own[3] = {a.r, a.g, a.b};
                    const float p = m.texture_weight;
                    const float q = 1.0f - p;
                    const float n = std::max(std::sqrt(p * p + q * q), 1.1920929e-7f);
                    for (int ch = 0; ch < 3; ++ch)
                        v[ch] = ((v[ch] - base[ch]) * p + (own[ch] - base[ch]) * q) / n + base[ch];
                }
                // Red goes in the lowest byte and the top byte is opaque, unlike palette words,
                // which hold blue lowest.
                out.push_back(channel_byte(v[0]) | channel_byte(v[1]) << 8 | channel_byte(v[2]) << 16 |
                              0xFF00'0000u);
            }
        }
        return out;
    });

    PaperSide side;
    // PaperFill::at finds a pixel from these two: it subtracts first from the column and steps
    // cols per row.
    side.cols = cols;
    side.first = x_from;
    side.pixels.reserve(rows * used);
    for (auto& block : words) side.pixels.insert(side.pixels.end(), block.begin(), block.end());
    return side;
}

}  // namespace vantrel::paper
