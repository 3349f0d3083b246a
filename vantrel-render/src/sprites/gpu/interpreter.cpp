// The CPU reference of the compose shader: the nine record kinds as per-pixel functions over
// the record words, the blob buffer, the tile bank and the palettes, written with the shader's
// own types and helpers (u32 and i32, fdiv, emod, mix8, fmix, round_away) so that the shader
// text follows this file line by line. A read beyond a buffer gives 0 here: the records a
// frame build makes never ask for one.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "vantrel/base/numeric.hpp"
#include "vantrel/sprites/gpu_frame.hpp"

namespace vantrel::sprites {

namespace {

using u32 = std::uint32_t;
using i32 = std::int32_t;
using f32 = float;

// Channels are 0 to 255 held in 32-bit words, so the products in the blends fit. Colour is not
// multiplied by alpha, and a == 0 means nothing has been drawn yet, which several kinds treat as a
// case of its own.
struct Px {
    u32 r = 0, g = 0, b = 0, a = 0;
};

constexpr u32 PARAM = record_param;

// Borrows its buffers, so they must outlive it. s has to be at least 1 because slot divides by it.
struct Shader {
    std::span<const u32> frame;
    std::span<const u32> blobs;
    std::span<const u32> bank;
    std::span<const u32> pals;
    u32 s = 1;
    u32 ntiles = 0;
    u32 zero = 0;

    static u32 at(std::span<const u32> buf, u32 i) { return i < buf.size() ? buf[i] : 0u; }
    // b is the index of the record's first word in frame, and k counts parameters from PARAM, past
    // the kind, box and framing words.
    u32 p(u32 b, u32 k) const { return at(frame, b + PARAM + k); }
    i32 pi(u32 b, u32 k) const { return static_cast<i32>(p(b, k)); }
    u32 blob(u32 i) const { return at(blobs, i); }

    static Px unpack(u32 c) { return {c & 255u, (c >> 8) & 255u, (c >> 16) & 255u, c >> 24}; }
    // Index 0 is transparent whatever the table holds; any other index comes out opaque.
    Px pal(u32 pnum, u32 i) const {
        if (i == 0) return {};
        const u32 v = at(pals, pnum * 256u + i);
        return {(v >> 8) & 255u, (v >> 16) & 255u, v & 255u, 255u};
    }
    // off counts words and i counts bytes, lowest byte first, the order Blob::word packs them in:
    // i = 6 reads bits 16 to 23 of word off + 1.
    u32 byte_at(u32 off, u32 i) const { return (blob(off + (i >> 2)) >> ((i & 3u) * 8u)) & 255u; }
    // Rounds towards minus infinity for a positive b, where plain division rounds towards zero:
    // fdiv(-1, 16) is -1, so pixels left of an origin fall in column -1 and not in column 0.
    static i32 fdiv(i32 a, i32 b) {
        const i32 q = a / b;
        return (a % b != 0 && a < 0) ? q - 1 : q;
    }
    // For a positive b the result lies in 0 to b - 1: emod(-1, 16) is 15.
    static i32 emod(i32 a, i32 b) { return a - fdiv(a, b) * b; }
    // Truncates, yet is exact at both ends: t = 0 gives u and t = 255 gives f. With u = 100, f =
    // 200, t = 128 it is 38300 / 255 = 150.
    static u32 mix8(u32 u, u32 f, u32 t) { return (u * (255u - t) + f * t) / 255u; }
    // zero is 0 where the Shader is built, so the bits pass unchanged; the detour through integers
    // stands between the two products in fmix and their sum.
    f32 opaque(f32 v) const { return std::bit_cast<f32>(std::bit_cast<u32>(v) | zero); }
    // Halves go up, 2.5 to 3, which for the non-negative sums of fmix is away from zero.
    static f32 round_away(f32 v) {
        const f32 fl = std::floor(v);
        return v - fl >= 0.5f ? fl + 1.0f : fl;
    }
    u32 fmix(u32 u, u32 v, f32 a, f32 oma) const {
        // Saturating, as the shader's u32(f32) is.
        return saturate_cast<u32>(round_away(opaque(static_cast<f32>(u) * oma) + opaque(static_cast<f32>(v) * a)));
    }

    Px slot(u32 b, i32 x, i32 y, Px px) const {
        const i32 si = static_cast<i32>(s);
        // x less the shift may be negative and needs fdiv; y is a canvas row, never negative, so
        // plain division does.
        const i32 ax = fdiv(x - pi(b, 2), si) - pi(b, 0);
        const i32 ay = y / si - pi(b, 1);
        const i32 tx = fdiv(ax, 16), ty = fdiv(ay, 16);
        if (tx < pi(b, 3) || tx >= pi(b, 4) || ty < 0 || ty >= pi(b, 5)) return px;
        i32 mc = pi(b, 7) + tx;
        const i32 mr = pi(b, 8) + ty;
        // Columns outside the slot's own width repeat a stretch of the map. With start 2 and
        // period 4, tx = -1 gives 2 + emod(-3, 4) = 3, and tx = 7 gives 3 as well.
        if (pi(b, 14) > 0 && (tx < 0 || tx >= pi(b, 6))) mc = pi(b, 13) + emod(tx - pi(b, 13), pi(b, 14));
        // Has to precede the lookups below, which turn mc and mr into unsigned offsets.
        if (mc < 0 || mc >= pi(b, 9) || mr < 0 || mr >= pi(b, 10)) return px;
        const i32 lx = ax - tx * 16, ly = ay - ty * 16;
        u32 index = 0;
        if (p(b, 21) != 0) {
            i32 ic = mc, ir = mr;
            // The raster is addressed either by map cell or by the slot's own columns, counted
            // from parameter 18.
            if (p(b, 17) != 0) {
                ic = tx - pi(b, 18);
                ir = ty;
            }
            const i32 t = 16 * si;
            // Position in the raster at canvas resolution: at scale 2 a cell is 32 wide, so cell 3
            // and 5 pixels into the tile give hx = 101.
            const i32 hx = ic * t + (x - ((pi(b, 0) + tx * 16) * si + pi(b, 2)));
            const i32 hy = ir * t + (y - (pi(b, 1) + ty * 16) * si);
            if (hx < 0 || hx >= pi(b, 16) || hy < 0 || hy >= pi(b, 22)) return px;
            index = byte_at(p(b, 15), static_cast<u32>(hy * pi(b, 16) + hx));
        } else {
            const u32 id = at(bank, p(b, 11) + static_cast<u32>(mr) * p(b, 9) + static_cast<u32>(mc));
            // Tile 0 is the empty cell, and an id past the bank draws nothing.
            if (id == 0 || id >= ntiles) return px;
            const u32 k = static_cast<u32>(ly * 16 + lx);
            // A tile is 16 by 16 bytes in 64 words. For lx = 5, ly = 2, k is 37: word 9 of the
            // tile, byte 1.
            index = (at(bank, id * 64u + (k >> 2)) >> ((k & 3u) * 8u)) & 255u;
        }
        if (index == 0) return px;
        // Cut-out rectangles apply to the slot's own columns and not to repeated ones. bx and by
        // are the first canvas pixel of the design pixel, so a scaled block is cut or kept whole.
        if (pi(b, 20) > 0 && tx >= 0 && tx < pi(b, 6)) {
            const i32 bx = (tx * 16 + lx) * si, by = (ty * 16 + ly) * si;
            for (i32 k = 0; k < pi(b, 20); ++k) {
                const u32 o = p(b, 19) + 4u * static_cast<u32>(k);
                const i32 rx = static_cast<i32>(blob(o)), ry = static_cast<i32>(blob(o + 1));
                const i32 rw = static_cast<i32>(blob(o + 2)), rh = static_cast<i32>(blob(o + 3));
                if (rx <= bx && bx < rx + rw && ry <= by && by < ry + rh) return px;
            }
        }
        return pal(p(b, 12), index);
    }

    // Draws two side strips from one blob, leaving columns from parameter 3 up to 4 alone. With
    // width 256 and strip width 8 the strips are px_d below 8 and from 248 on; where they overlap,
    // the left one wins. The test on c bounds both strips outwards.
    Px paper(u32 b, i32 x, i32 y, Px px) const {
        if (pi(b, 3) <= x && x < pi(b, 4)) return px;
        const i32 si = static_cast<i32>(s);
        const i32 px_d = fdiv(x - pi(b, 2), si) - pi(b, 0);
        const i32 py = y / si - pi(b, 1);
        if (py < 0 || py >= pi(b, 6)) return px;
        u32 off = 0;
        i32 first = 0, cols = 0;
        if (px_d < pi(b, 7)) {
            off = p(b, 8);
            first = pi(b, 9);
            cols = pi(b, 10);
        } else if (px_d >= pi(b, 5) - pi(b, 7)) {
            off = p(b, 8) + p(b, 11);
            first = pi(b, 12);
            cols = pi(b, 13);
        } else {
            return px;
        }
        const i32 c = px_d - first;
        if (c < 0 || c >= cols) return px;
        // The stored word replaces the pixel with its alpha, so a zero word clears what was
        // beneath.
        return unpack(blob(off + static_cast<u32>(py * cols + c)));
    }

    // Lays an optional base pixel, then ink at coverage c. There is no bounds test on rx and ry:
    // the record's box must lie within the rasters.
    Px part(u32 b, i32 x, i32 y, Px px) const {
        const i32 rx = x - pi(b, 0) - pi(b, 2), ry = y - pi(b, 1) - pi(b, 3);
        const u32 i = static_cast<u32>(ry * pi(b, 4) + rx);
        const u32 base = byte_at(p(b, 6), i), c = byte_at(p(b, 8), i);
        if (base == 0 && c == 0) return px;
        // Bit 0 of parameter 10 selects an ink index per pixel; otherwise the bits from 8 up hold
        // one index for the whole part, so 0x500 means index 5.
        const u32 ink = (p(b, 10) & 1u) != 0 ? byte_at(p(b, 9), i) : p(b, 10) >> 8;
        const Px fg = pal(p(b, 7), ink);
        const Px under = base != 0 ? pal(p(b, 7), base) : px;
        // Over an empty pixel the coverage becomes the alpha, so that a later backdrop can still
        // show through.
        if (c == 255 || (under.a == 0 && c > 0)) return {fg.r, fg.g, fg.b, c == 255 ? 255u : c};
        return {mix8(under.r, fg.r, c), mix8(under.g, fg.g, c), mix8(under.b, fg.b, c), 255u};
    }

    // Takes no px: the colour replaces what earlier records left, alpha included.
    Px fill(u32 b) const { return unpack(p(b, 0)); }

    // Reads the layout of triangles_runs, one word per row and triangle, start in the low half and
    // exclusive end in the high half: 0x00140005 covers x 5 to 19, and 0 covers nothing. The first
    // hit returns, so overlapping triangles do not count twice.
    Px triangles(u32 b, i32 x, i32 y, Px px) const {
        const u32 k = p(b, 4);
        const u32 row = static_cast<u32>(y - pi(b, 2));
        for (u32 t = 0; t < k; ++t) {
            const u32 r = blob(p(b, 3) + row * k + t);
            if (static_cast<i32>(r & 65535u) <= x && x < static_cast<i32>(r >> 16)) return unpack(p(b, 0));
        }
        return px;
    }

    // Reads the words of widen_raster_words and paints backing, then outline, then glyph. The word
    // 0x340 is backing, outline and coverage 64.
    Px text(u32 b, i32 x, i32 y, Px px) const {
        const u32 d = blob(p(b, 3) + static_cast<u32>((y - pi(b, 1)) * pi(b, 2) + x - pi(b, 0)));
        if ((p(b, 7) & 2u) != 0 && (d & 512u) != 0) px = unpack(p(b, 6));
        if ((p(b, 7) & 1u) != 0 && (d & 256u) != 0) px = unpack(p(b, 5));
        const u32 cov = d & 255u;
        if (cov != 0) {
            const Px fg = unpack(p(b, 4));
            if (px.a == 0) return {fg.r, fg.g, fg.b, cov};
            return {mix8(px.r, fg.r, cov), mix8(px.g, fg.g, cov), mix8(px.b, fg.b, cov), 255u};
        }
        return px;
    }

    Px legend_blend(u32 b, i32 x, i32 y, Px px) const {
        const u32 i = static_cast<u32>((y - pi(b, 2)) * pi(b, 3) + x - pi(b, 1));
        const u32 cov = byte_at(p(b, 4), i);
        if (cov == 0) return px;
        const Px c = unpack(p(b, 0));
        if (px.a == 0) return {c.r, c.g, c.b, cov};
        // Keeps the larger alpha, where text makes the pixel opaque: coverage 64 over alpha 100
        // leaves 100.
        return {mix8(px.r, c.r, cov), mix8(px.g, c.g, cov), mix8(px.b, c.b, cov), std::max(px.a, cov)};
    }

    // Source over destination in integers. Parameter 5 tells whether an empty pixel first takes
    // the ground colour of parameter 4; without it the source is copied as it is.
    Px image(u32 b, i32 x, i32 y, Px px) const {
        const Px src = unpack(blob(p(b, 3) + static_cast<u32>((y - pi(b, 1)) * pi(b, 2) + x - pi(b, 0))));
        Px under = px;
        if (under.a == 0) {
            if (p(b, 5) == 0) return src;
            under = unpack(p(b, 4));
        }
        const u32 a = src.a;
        if (a == 0) return under;
        const u32 ua = under.a;
        // oa is the result's alpha times 255, and not 0 because a is not. With a = 128 over an
        // opaque pixel it is 65025, and red 200 over 100 gives 150.
        const u32 oa = a * 255u + ua * (255u - a);
        const u32 k = ua * (255u - a);
        return {(src.r * a * 255u + under.r * k + oa / 2u) / oa, (src.g * a * 255u + under.g * k + oa / 2u) / oa,
                (src.b * a * 255u + under.b * k + oa / 2u) / oa, (oa + 127u) / 255u};
    }

    Px resample(u32 b, i32 x, i32 y, Px px) const {
        const u32 list = blob(p(b, 3) + static_cast<u32>((y - pi(b, 1)) * pi(b, 2) + x - pi(b, 0)));
        // The value map_through_table's -1 turns into, for a pixel with no list.
        if (list == 0xFFFFFFFFu) return px;
        // Four words per list, as list_colour_words writes them: colour, a, 1 - a, and a flag that
        // is 0 when there is nothing to draw.
        const u32 o = p(b, 4) + 4u * list;
        if (blob(o + 3) == 0) return px;
        const Px c = unpack(blob(o));
        const f32 a = std::bit_cast<f32>(blob(o + 1));
        if (a >= 1.0f) return {c.r, c.g, c.b, 255u};
        if (px.a == 0) return c;
        const f32 oma = std::bit_cast<f32>(blob(o + 2));
        return {fmix(px.r, c.r, a, oma), fmix(px.g, c.g, a, oma), fmix(px.b, c.b, a, oma), std::max(px.a, c.a)};
    }

    Px apply(u32 b, i32 x, i32 y, Px px) const {
        // push_record stores the DrawKind value here, so these numbers must stay in step with that
        // enum; an unknown kind leaves the pixel alone.
        switch (at(frame, b)) {
            case 1: return slot(b, x, y, px);
            case 2: return paper(b, x, y, px);
            case 3: return part(b, x, y, px);
            case 4: return fill(b);
            case 5: return triangles(b, x, y, px);
            case 6: return text(b, x, y, px);
            case 7: return legend_blend(b, x, y, px);
            case 8: return image(b, x, y, px);
            case 9: return resample(b, x, y, px);
            default: return px;
        }
    }
};

}  // namespace

std::vector<std::uint8_t> interpret_gpu_frame(const GpuFrame& frame) {
    const PlacedFrame placed = place_frame(frame);
    const BinTable bins = bin_records(frame);
    // Palettes that are not set stay zero, which pal turns into opaque black for a non-zero index.
    std::vector<u32> pals(256 * 256, 0);
    for (std::size_t p = 0; p < std::min<std::size_t>(frame.palettes.size(), 256); ++p)
        if (frame.palettes[p].set == 1) std::copy_n(frame.palettes[p].colours.begin(), 256, pals.begin() + p * 256);
    static const std::vector<u32> no_bank;
    // Without a bank ntiles is 0, so slot rejects any tile id.
    const Shader sh{placed.records, placed.blobs, frame.bank ? std::span<const u32>(frame.bank->words) : no_bank, pals,
                    std::max<u32>(frame.scale, 1), frame.bank ? frame.bank->ntiles : 0, 0};
    const u32 cw = frame.width, ch = frame.height;
    std::vector<std::uint8_t> canvas(std::size_t{cw} * ch * 4, 0);
    for (u32 y = 0; y < ch; ++y)
        for (u32 x = 0; x < cw; ++x) {
            const u32 bin = (y >> bin_shift) * bins.bins_x + (x >> bin_shift);
            Px px;
            // A bin lists its records in ascending order, so px passes through them in draw order.
            for (u32 e = bins.starts[bin]; e < bins.starts[bin + 1]; ++e) {
                // 32 must equal record_words, the stride place_frame uses.
                const u32 b = bins.entries[e] * 32u;
                const auto w = [&](u32 k) { return placed.records[b + k]; };
                // Still needed after binning, since a bin takes in pixels outside the box.
                if (x < w(1) || y < w(2) || x >= w(3) || y >= w(4)) continue;
                // The framing limits columns within rows w(7) to w(8) - 1 and leaves other rows
                // alone. Four zeros name no row and so clip nothing.
                if (y >= w(7) && y < w(8) && (x < w(5) || x >= w(6))) continue;
                px = sh.apply(b, static_cast<i32>(x), static_cast<i32>(y), px);
            }
            // The backdrop under the design rectangle, wrapping as the CPU's does.
            if (frame.bd_on != 0 && frame.bd_x0 <= x && x < frame.bd_x1 && y < frame.bd_y1) {
                const u32 under = 255u - px.a;
                const u32 bd[3] = {frame.bd_rgb & 255u, (frame.bd_rgb >> 8) & 255u, (frame.bd_rgb >> 16) & 255u};
                // Red 200 at alpha 64 over backdrop red 200 gives 200 + 149 = 349, stored as 93.
                px.r = (px.r + bd[0] * under / 255u) & 255u;
                px.g = (px.g + bd[1] * under / 255u) & 255u;
                px.b = (px.b + bd[2] * under / 255u) & 255u;
                px.a = 255u;
            }
            std::uint8_t* out = canvas.data() + (std::size_t{y} * cw + x) * 4;
            out[0] = static_cast<std::uint8_t>(px.r);
            out[1] = static_cast<std::uint8_t>(px.g);
            out[2] = static_cast<std::uint8_t>(px.b);
            out[3] = static_cast<std::uint8_t>(px.a);
        }
    return canvas;
}

}  // namespace vantrel::sprites
