// Building a GPU frame from a sprite layer: the records of every slot, widget and fan in
// drawing order, with their blobs from the build cache.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "frame_build.hpp"
#include "vantrel/base/numeric.hpp"
#include "vantrel/sprites/sprite_bank.hpp"

namespace vantrel::sprites {

namespace gpu_build {

// A sprite layer is turned into a list of draw records whose order is the drawing order.
// build_gpu_frame first refreshes the cache and renders texts ahead, then walks the levels from 3
// down to 0, sending slots to slot_records and widgets to widget_records, and adds the fans last.
// The helpers work out a box in canvas pixels, pack their numbers into 32-bit words and call
// push_record with the blobs they refer to. Costly blobs are looked up in GpuBuildCache first, so
// a key has to cover the inputs that shape its blob. Positions and colours mostly travel in the
// words instead, which lets a moved or recoloured item reuse its blob.
bool palette_usable(const SpriteLayer& layer, std::uint8_t p) {
    return p < layer.palettes.size() && layer.palettes[p].set == 1;
}

// Red is the lowest byte: r 0x11, g 0x22, b 0x33, a 0xFF give 0xFF332211. The palette number is
// not checked here, so callers ask palette_usable first.
std::uint32_t colour_word(const SpriteLayer& layer, std::uint8_t palette, std::uint8_t index) {
    const Colour c = layer.palettes[palette].rgba(index);
    return std::uint32_t{c.r} | std::uint32_t{c.g} << 8 | std::uint32_t{c.b} << 16 | std::uint32_t{c.a} << 24;
}

// Both edges are rounded on their own instead of rounding a width, so widgets that share an edge
// meet without a gap. The shift is already in canvas pixels and is added after scaling. Clamping
// comes before the unsigned cast, as a negative edge would wrap; a box left empty gives nullopt.
std::optional<CanvasRect> widget_box(const Widget& w, const SpriteLayer& layer, const Canvas& canvas) {
    const auto shift = static_cast<std::int64_t>(anchor_shift(w.anchor, layer.wide, true));
    const float s = static_cast<float>(canvas.scale);
    const float sx = layer.shake[0], sy = layer.shake[1];
    const auto& [x, y, bw, bh] = w.box;
    const auto cx = [&](std::int64_t v) { return std::clamp<std::int64_t>(v, 0, canvas.width); };
    const auto cy = [&](std::int64_t v) { return std::clamp<std::int64_t>(v, 0, canvas.height); };
    const CanvasRect r{static_cast<std::size_t>(cx(std::int64_t{round_i32((x + sx) * s)} + shift)),
                       static_cast<std::size_t>(cy(round_i32((y + sy) * s))),
                       static_cast<std::size_t>(cx(std::int64_t{round_i32((x + bw + sx) * s)} + shift)),
                       static_cast<std::size_t>(cy(round_i32((y + bh + sy) * s)))};
    if (r.empty()) return std::nullopt;
    return r;
}

}  // namespace gpu_build

using namespace gpu_build;

namespace {

// A style field that changes the drawn text must be compared here, or both key types below would
// match a raster made with another style.
bool same_style(const TextStyle& a, const TextStyle& b) {
    return a.size == b.size && a.palette == b.palette && a.colour == b.colour && a.outline == b.outline &&
           a.outline_palette == b.outline_palette && a.outline_colour == b.outline_colour && a.backing == b.backing &&
           a.backing_palette == b.backing_palette && a.backing_colour == b.backing_colour && a.vertical == b.vertical &&
           a.display_font == b.display_font && a.align == b.align;
}

}  // namespace

// The bank generation is part of the key, so a raster made before a bank change is not matched
// afterwards.
bool TextRasterKey::operator==(const TextRasterKey& o) const {
    return text == o.text && same_style(style, o.style) && outline == o.outline && shadow == o.shadow &&
           width == o.width && height == o.height && scale == o.scale && generation == o.generation;
}

// The item counts are compared before legend_items_equal, which receives one count for both lists.
bool LegendKey::operator==(const LegendKey& o) const {
    return generation == o.generation && items.size() == o.items.size() &&
           legend_items_equal(items, o.items, items.size()) && same_style(style, o.style) &&
           text_colour == o.text_colour && outline == o.outline && size == o.size && box == o.box &&
           canvas_width == o.canvas_width && canvas_height == o.canvas_height;
}


// Sparse points become a row-major byte grid over their tight box, with 0 where no point lies.
// Points (3,5) and (5,6) give the box 3 to 6 by 5 to 7, so w is 3 and they land at indices 0 and 5
// of 6 bytes. The colour word leaves its top byte zero.
std::optional<LegendGroup> dense_cell_grid(const BlendGroup& group) {
    // Without points the minima would keep their starting maximum and the width would wrap.
    if (group.points.empty()) return std::nullopt;
    std::uint32_t x0 = std::numeric_limits<std::uint32_t>::max(), y0 = x0, x1 = 0, y1 = 0;
    for (const BlendPoint& p : group.points) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x + 1);
        y1 = std::max(y1, p.y + 1);
    }
    const std::size_t w = x1 - x0;
    std::vector<std::uint8_t> grid(w * (y1 - y0), 0);
    // If two points name the same cell, the later one wins.
    for (const BlendPoint& p : group.points) grid[(p.y - y0) * w + (p.x - x0)] = p.coverage;
    return LegendGroup{bytes_blob(std::move(grid)), {x0, y0, x1, y1},
                       std::uint32_t{group.colour.r} | std::uint32_t{group.colour.g} << 8 |
                           std::uint32_t{group.colour.b} << 16};
}

// The corners are compared as bytes, so 0.0 and -0.0 count as different; that costs a rebuild but
// cannot match wrong runs. The counts must agree first, since memcmp reads one length from both
// lists.
bool TriangleKey::operator==(const TriangleKey& o) const {
    return width == o.width && height == o.height && triangles.size() == o.triangles.size() &&
           std::memcmp(triangles.data(), o.triangles.data(), triangles.size() * sizeof(triangles[0])) == 0;
}

namespace {

// Negative values keep their low 32 bits in two's complement, so -1 becomes 0xFFFFFFFF.
std::uint32_t build_u32(std::int64_t v) { return static_cast<std::uint32_t>(v); }

// A miss builds the blobs and stores them with the part list. The result refers into the cache;
// slot_records is done with it before another slot can add an entry.
const PartBlobs& part_blobs(GpuBuildCache& cache, const text::PartList& parts) {
    for (const PartBlobs& e : cache.parts)
        if (e.parts == parts) return e;
    PartBlobs e;
    e.parts = parts;
    std::vector<std::uint32_t> regions;
    for (const text::TranslatedPart& p : *parts) {
        // Four words per part, in list order, so region k belongs to planes[k].
        regions.insert(regions.end(), {p.area.x, p.area.y, p.area.w, p.area.h});
        PartBlobs::Planes planes{{p.base}, {p.coverage}, std::nullopt};
        // An empty ink plane counts as none, and the part then falls back to its single ink index.
        if (p.ink_plane && !p.ink_plane->empty()) planes.ink = Blob{p.ink_plane};
        e.planes.push_back(std::move(planes));
    }
    e.regions = words_blob(std::move(regions));
    cache.parts.push_back(std::move(e));
    return cache.parts.back();
}

// Entries do not keep the fill alive, so they are matched by owner, not by address: neither side
// ordering before the other means the same owner. A new fill at a freed address therefore cannot
// hit an old entry.
const Blob& paper_blob(GpuBuildCache& cache, const std::shared_ptr<const paper::PaperFill>& fill) {
    for (const PaperBlob& e : cache.paper)
        if (!e.fill.owner_before(fill) && !fill.owner_before(e.fill)) return e.words;
    // Left pixels come first and right pixels follow; the paper record stores the left count,
    // which is where the right part begins.
    std::vector<std::uint32_t> words(fill->left.pixels);
    words.insert(words.end(), fill->right.pixels.begin(), fill->right.pixels.end());
    cache.paper.push_back({fill, words_blob(std::move(words))});
    return cache.paper.back().words;
}

// Emits the slot's cell records first, then its paper, then its translated parts, so later ones
// are drawn over earlier ones.
void slot_records(GpuFrame& f, const SlotDraw& d, std::size_t i, const SpriteLayer& layer, const ComposeTarget& target,
                  const Canvas& cv, GpuBuildCache& cache) {
    const std::int64_t s = cv.scale, cw = cv.width, ch = cv.height;
    std::array<std::uint32_t, 4> framing{};
    // The framing stays all zero unless the layer is wide and lists this slot. With shift 100,
    // scale 2, y 10 and 2 rows it spans columns 100 to 1380 and rows 20 to 84.
    if (layer.wide != 0 && std::find(layer.framed.begin(), layer.framed.end(), i) != layer.framed.end())
        framing = {build_u32(std::clamp<std::int64_t>(d.shift, 0, cw)), build_u32(std::clamp<std::int64_t>(d.shift + 640 * s, 0, cw)),
                   build_u32(std::clamp<std::int64_t>(std::int64_t{d.y} * s, 0, ch)),
                   build_u32(std::clamp<std::int64_t>((std::int64_t{d.y} + std::int64_t{d.rows} * 16) * s, 0, ch))};
    // A slot without bounds in the target emits nothing, its paper and parts included.
    const auto bounds = d.bounds(target);
    if (!bounds) return;
    const std::array<std::int64_t, 4> box{static_cast<std::int64_t>(bounds->x0), static_cast<std::int64_t>(bounds->y0),
                                          static_cast<std::int64_t>(bounds->x1), static_cast<std::int64_t>(bounds->y1)};
    const Slot& slot = layer.slots[i];
    const bool has_parts = d.parts && !d.parts->empty();
    const PartBlobs* parts = has_parts ? &part_blobs(cache, d.parts) : nullptr;

    // A sorted copy is needed because the grouping below compares neighbours.
    std::vector<std::int32_t> columns = d.columns;
    std::sort(columns.begin(), columns.end());
    const auto tbl = static_cast<std::size_t>(slot.tbl);
    const auto& offsets = f.bank->offsets;
    for (std::size_t a = 0; a < columns.size();) {
        // A run goes on while the next column repeats or follows the last one: 2, 3, 3, 4, 7 gives
        // the half-open runs 2 to 5 and 7 to 8, with a record for each.
        std::size_t b = a + 1;
        while (b < columns.size() && columns[b] <= columns[b - 1] + 1) ++b;
        std::array<std::uint32_t, record_params> p{};
        p[0] = build_u32(d.x);
        p[1] = build_u32(d.y);
        p[2] = build_u32(d.shift);
        p[3] = build_u32(columns[a]);
        p[4] = build_u32(std::int64_t{columns[b - 1]} + 1);
        p[5] = d.rows;
        p[6] = d.cols;
        p[7] = d.col0;
        p[8] = d.row0;
        p[9] = d.entry->cols;
        p[10] = d.entry->rows;
        // A table number past the end of the bank's offsets uses offset 0 instead of reading
        // outside the list.
        p[11] = tbl < offsets.size() ? offsets[tbl] : 0;
        p[12] = slot.pal;
        if (d.repeat) {
            p[13] = build_u32(d.repeat->start);
            p[14] = build_u32(d.repeat->period);
        }
        std::vector<BlobRef> refs;
        // Word 15 stays zero here, since the blob reference names it. Word 21 tells that these
        // pixels exist.
        if (d.hires) {
            refs.push_back({15, Blob{d.hires}});
            p[16] = build_u32(static_cast<std::int64_t>(d.hires->width));
            // The flag is separate from the value so that a span whose lowest is 0 differs from no
            // span.
            p[17] = d.span ? 1 : 0;
            p[18] = d.span ? build_u32(d.span->lowest) : 0;
            p[21] = 1;
            p[22] = build_u32(static_cast<std::int64_t>(d.hires->height));
        }
        if (parts) {
            refs.push_back({19, parts->regions});
            p[20] = static_cast<std::uint32_t>(d.parts->size());
        }
        push_record(f, DrawKind::Slot, box, framing, p, refs);
        a = b;
    }

    if (d.paper) {
        const paper::PaperFill& pf = *d.paper;
        const std::int64_t x = d.x, shift = d.shift;
        std::array<std::uint32_t, 14> p{};
        p[0] = build_u32(d.x);
        p[1] = build_u32(d.y);
        p[2] = build_u32(d.shift);
        // Words 3 and 4 are the canvas columns where the left ramp ends and the right ramp begins.
        // With x 10, width 100, ramp 8, scale 2 and no shift they are 36 and 204.
        p[3] = build_u32(std::clamp<std::int64_t>((x + pf.ramp) * s + shift, 0, cw));
        p[4] = build_u32(std::clamp<std::int64_t>((x + pf.width - pf.ramp) * s + shift, 0, cw));
        p[5] = build_u32(pf.width);
        p[6] = build_u32(pf.height);
        p[7] = build_u32(pf.ramp);
        p[9] = build_u32(pf.left.first);
        p[10] = static_cast<std::uint32_t>(pf.left.cols);
        p[11] = static_cast<std::uint32_t>(pf.left.pixels.size());
        p[12] = build_u32(pf.right.first);
        p[13] = static_cast<std::uint32_t>(pf.right.cols);
        const BlobRef refs[] = {{8, paper_blob(cache, d.paper)}};
        push_record(f, DrawKind::Paper, box, framing, p, refs);
    }

    if (parts) {
        // Only the slot's origin is scaled; part areas are added as they are, so they must already
        // be in canvas pixels.
        const std::int64_t ox = std::int64_t{d.x} * s + d.shift, oy = std::int64_t{d.y} * s;
        for (std::size_t k = 0; k < d.parts->size(); ++k) {
            const text::TranslatedPart& part = (*d.parts)[k];
            const auto& a = part.area;
            const std::array<std::int64_t, 4> pbox{
                std::clamp<std::int64_t>(ox + a.x, 0, cw), std::clamp<std::int64_t>(oy + a.y, 0, ch),
                std::clamp<std::int64_t>(ox + a.x + a.w, 0, cw), std::clamp<std::int64_t>(oy + a.y + a.h, 0, ch)};
            const auto& planes = parts->planes[k];
            // The last word holds 1 when an ink plane is present, otherwise the ink index from bit
            // 8 up, so index 5 gives 0x500. Words 6, 8 and 9 are zero because the references below
            // name them.
            std::array<std::uint32_t, 11> p{build_u32(ox), build_u32(oy), a.x, a.y, a.w, a.h, 0, slot.pal, 0, 0,
                                            planes.ink ? 1u : std::uint32_t{part.ink_index} << 8};
            std::vector<BlobRef> refs{{6, planes.base}, {8, planes.coverage}};
            if (planes.ink) refs.push_back({9, *planes.ink});
            push_record(f, DrawKind::Part, pbox, framing, p, refs);
        }
    }
}

// Draws a cropped piece of one bank entry, scaled and centred in the widget's box, through cached
// resampling lists.
void sprite_records(GpuFrame& f, const WidgetKind::Sprite& sp, const Widget& w, const SpriteLayer& layer,
                    const SpriteBank& bank, CanvasRect R, const Canvas& cv, GpuBuildCache& cache) {
    if (!palette_usable(layer, sp.palette) || sp.tbl >= bank.entries().size()) return;
    const ArtEntry& entry = bank.entries()[sp.tbl];
    const std::uint64_t W = std::uint64_t{entry.cols} * 16, H = std::uint64_t{entry.rows} * 16;
    const auto [qx, qy, qw, qh] = sp.source;
    // The source is cut to the art: W 64, qx 40 and qw 32 leave 24. The comparison comes first
    // because W - qx is unsigned and would wrap.
    const std::uint64_t ew = qx >= W ? 0 : std::min<std::uint64_t>(qw, W - qx);
    const std::uint64_t eh = qy >= H ? 0 : std::min<std::uint64_t>(qh, H - qy);
    const float s = static_cast<float>(cv.scale);
    const float k = sp.scale * s;
    // Written as a negation so that a NaN scale is rejected too.
    if (eh == 0 || !(k > 0.0f) || ew == 0) return;
    const float fshift = static_cast<float>(anchor_shift(w.anchor, layer.wide, true));
    const float sx = layer.shake[0], sy = layer.shake[1];
    const auto& [x, y, bw, bh] = w.box;
    const float few = static_cast<float>(ew), feh = static_cast<float>(eh);
    // The piece is centred by taking half its drawn size from the box centre: 24 source pixels at
    // k 2 are 48 wide, so a centre at 100 gives ox 76.
    const std::int64_t ox = std::int64_t{round_i32(((x + sx) + bw * 0.5f) * s + fshift)} -
                            saturate_cast<std::int64_t>(std::floor(few * k * 0.5f));
    const std::int64_t oy = std::int64_t{round_i32(((y + sy) + bh * 0.5f) * s)} -
                            saturate_cast<std::int64_t>(std::floor(feh * k * 0.5f));
    // Rounding up keeps a last column that is only partly covered.
    const std::int64_t dw = saturate_cast<std::int64_t>(std::ceil(few * k));
    const std::int64_t dh = saturate_cast<std::int64_t>(std::ceil(feh * k));
    // A piece larger than the widget is cut to R, while ox and oy keep the uncut origin for the
    // record.
    const std::array<std::int64_t, 4> box{std::max<std::int64_t>(ox, static_cast<std::int64_t>(R.x0)),
                                          std::max<std::int64_t>(oy, static_cast<std::int64_t>(R.y0)),
                                          std::min<std::int64_t>(static_cast<std::int64_t>(R.x1), ox + dw),
                                          std::min<std::int64_t>(static_cast<std::int64_t>(R.y1), oy + dh)};
    if (box[0] >= box[2] || box[1] >= box[3]) return;

    // The destination size is left out because it follows from the source size and k. The position
    // is absent too, so a sprite that moves reuses its lists.
    const ResampleKey key{qx, qy, static_cast<std::uint32_t>(ew), static_cast<std::uint32_t>(eh), bank.generation(),
                          std::bit_cast<std::uint32_t>(k), sp.tbl};
    ResampleLists* lists = cache.resamples.find([&](const ResampleKey& k2) { return k2 == key; });
    if (!lists) {
        const auto art = bank.art_indexed_cached(sp.tbl);
        const ResampleSource src{*art, static_cast<std::size_t>(W), qx, qy, static_cast<std::uint32_t>(ew),
                                 static_cast<std::uint32_t>(eh), k, static_cast<std::size_t>(dw)};
        lists = &cache.resamples.put(key, build_resample_lists(src, static_cast<std::size_t>(dh)));
    }
    const ResampleLists value = *lists;  // the next put may move the entry
    // Colours have their own cache, so a palette change rebuilds the colour words but not the
    // resampling lists.
    auto colours = palette_range_colours(layer.palettes[sp.palette].colours, 0, 255);
    Blob* list_colours = cache.list_colours.find(
        [&](const ListColourKey& c) { return c.table == value.table && c.colours == colours; });
    if (!list_colours) {
        Blob b = words_blob(list_colour_words(*value.table, colours, k));
        list_colours = &cache.list_colours.put({value.table, std::move(colours)}, std::move(b));
    }
    const std::uint32_t p[] = {build_u32(ox), build_u32(oy), build_u32(dw), 0, 0};
    const BlobRef refs[] = {{3, value.raster}, {4, *list_colours}};
    push_record(f, DrawKind::Resample, box, {}, p, refs);
}

void picture_records(GpuFrame& f, const std::shared_ptr<const Picture>& picture, const Widget& w,
                     const SpriteLayer& layer, CanvasRect R, const Canvas& cv, GpuBuildCache& cache) {
    if (!picture) return;
    const Picture& pic = *picture;
    if (pic.width == 0 || pic.height == 0) return;
    const float s = static_cast<float>(cv.scale);
    const float fshift = static_cast<float>(anchor_shift(w.anchor, layer.wide, true));
    const float sx = layer.shake[0], sy = layer.shake[1];
    const auto& [x, y, bw, bh] = w.box;
    const float pw = static_cast<float>(pic.width), ph = static_cast<float>(pic.height);
    // The smaller ratio keeps the whole picture inside the box: 200 by 100 in a 100 by 100 box at
    // scale 2 has ratios 1 and 2, so it is drawn 200 by 100 and starts 50 pixels down.
    const float fit = std::fmin(bw * s / pw, bh * s / ph);
    const std::int32_t dw = round_i32(fit * pw), dh = round_i32(fit * ph);
    // A tiny or negative box can round to no pixels, which must not reach the unsigned sizes
    // below.
    if (dw <= 0 || dh <= 0) return;
    const std::int64_t ox = round_i32((x + sx) * s + fshift + (bw * s - static_cast<float>(dw)) * 0.5f);
    const std::int64_t oy = round_i32((y + sy) * s + (bh * s - static_cast<float>(dh)) * 0.5f);
    const std::array<std::int64_t, 4> box{std::max<std::int64_t>(ox, static_cast<std::int64_t>(R.x0)),
                                          std::max<std::int64_t>(oy, static_cast<std::int64_t>(R.y0)),
                                          std::min<std::int64_t>(static_cast<std::int64_t>(R.x1), ox + dw),
                                          std::min<std::int64_t>(static_cast<std::int64_t>(R.y1), oy + dh)};
    if (box[0] >= box[2] || box[1] >= box[3]) return;
    const auto udw = static_cast<std::uint32_t>(dw), udh = static_cast<std::uint32_t>(dh);
    Blob* pixels = cache.pictures.find(
        [&](const PictureKey& k) { return k.picture == picture && k.dw == udw && k.dh == udh; });
    if (!pixels) pixels = &cache.pictures.put({picture, udw, udh}, Blob{pic.scaled(udw, udh)});
    // A backdrop is made opaque. The last word flags its presence, so a missing backdrop is told
    // apart from a black one.
    std::uint32_t background = 0;
    if (pic.backdrop)
        background = std::uint32_t{(*pic.backdrop)[0]} | std::uint32_t{(*pic.backdrop)[1]} << 8 |
                     std::uint32_t{(*pic.backdrop)[2]} << 16 | 0xFF000000u;
    const std::uint32_t p[] = {build_u32(ox), build_u32(oy), udw, 0, background, pic.backdrop ? 1u : 0u};
    const BlobRef refs[] = {{3, *pixels}};
    push_record(f, DrawKind::Image, box, {}, p, refs);
}

void triangle_record(GpuFrame& f, std::vector<std::array<Point, 3>> triangles, std::uint32_t colour,
                     const Canvas& cv, GpuBuildCache& cache) {
    const auto w = static_cast<std::size_t>(cv.width), h = static_cast<std::size_t>(cv.height);
    // The count is taken before the list is moved into the key.
    const std::size_t n = triangles.size();
    TriangleKey key{std::move(triangles), w, h};
    // Two levels of absence: a null pointer means not cached yet, while an empty optional behind
    // it means these triangles were scanned and gave no runs. The second is cached too, so they
    // are not scanned again. The colour is not in the key.
    std::optional<CachedRuns>* runs = cache.triangles.find([&](const TriangleKey& k) { return k == key; });
    if (!runs) {
        std::optional<CachedRuns> made;
        if (auto table = triangles_runs(key.triangles, w, h)) made = CachedRuns{table->box, words_blob(std::move(table->runs))};
        runs = &cache.triangles.put(std::move(key), std::move(made));
    }
    if (!*runs) return;
    const CanvasRect& b = (*runs)->box;
    const std::uint32_t p[] = {colour, 0, static_cast<std::uint32_t>(b.y0), 0, static_cast<std::uint32_t>(n)};
    const BlobRef refs[] = {{3, (*runs)->runs}};
    push_record(f, DrawKind::Triangles,
                {static_cast<std::int64_t>(b.x0), static_cast<std::int64_t>(b.y0), static_cast<std::int64_t>(b.x1),
                 static_cast<std::int64_t>(b.y1)},
                {}, p, refs);
}

// The box is worked out once, and a widget without one emits nothing whatever its kind. The visit
// then picks the branch at compile time; the final else takes any remaining kind and needs a
// picture member.
void widget_records(GpuFrame& f, const Widget& w, const SpriteLayer& layer, const SpriteBank& bank, const Canvas& cv,
                    GpuBuildCache& cache, RenderedTexts& ahead) {
    const auto R = widget_box(w, layer, cv);
    if (!R) return;
    const float s = static_cast<float>(cv.scale);
    const float fshift = static_cast<float>(anchor_shift(w.anchor, layer.wide, true));
    const float sx = layer.shake[0], sy = layer.shake[1];
    std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, WidgetKind::Fill>) {
                if (!palette_usable(layer, kind.palette)) return;
                const std::uint32_t p[] = {colour_word(layer, kind.palette, kind.colour)};
                push_record(f, DrawKind::Fill,
                            {static_cast<std::int64_t>(R->x0), static_cast<std::int64_t>(R->y0),
                             static_cast<std::int64_t>(R->x1), static_cast<std::int64_t>(R->y1)},
                            {}, p);
            } else if constexpr (std::is_same_v<K, WidgetKind::Marker>) {
                if (!palette_usable(layer, kind.palette)) return;
                const auto& [x, y, bw, bh] = w.box;
                // A and B are the top corners and C the middle of the bottom edge. They are not
                // rounded: a box at (10,20) of 8 by 6 at scale 2 without shift or shake gives
                // (20,40), (36,40) and (28,52).
                const Point A{(x + sx) * s + fshift, (y + sy) * s};
                const Point B{(x + bw + sx) * s + fshift, (y + sy) * s};
                const Point C{(A[0] + B[0]) * 0.5f, (y + bh + sy) * s};
                triangle_record(f, {{A, B, C}}, colour_word(layer, kind.palette, kind.colour), cv, cache);
            } else if constexpr (std::is_same_v<K, WidgetKind::Sprite>) {
                sprite_records(f, kind, w, layer, bank, *R, cv, cache);
            } else if constexpr (std::is_same_v<K, WidgetKind::Text>) {
                text_records(f, kind, layer, bank, *R, cv, cache, ahead);
            } else if constexpr (std::is_same_v<K, WidgetKind::Legend>) {
                legend_records(f, kind, layer, bank, *R, cv, cache);
            } else {
                picture_records(f, kind.picture, w, layer, *R, cv, cache);
            }
        },
        w.kind.value);
}

void fan_record(GpuFrame& f, const Fan& fan, const SpriteLayer& layer, const Canvas& cv, GpuBuildCache& cache) {
    // More than four points is a caller error and stops the program; fewer than three enclose no
    // area and are skipped.
    if (fan.count > 4) std::abort();
    if (fan.count < 3) return;
    const float s = static_cast<float>(cv.scale);
    const float shift = static_cast<float>(anchor_shift(fan.anchor, layer.wide, false));
    const float sx = layer.shake[0], sy = layer.shake[1];
    std::vector<Point> points;
    for (std::size_t k = 0; k < fan.count; ++k)
        points.push_back({(static_cast<float>(fan.points[k][0]) + sx) * s + shift,
                          (static_cast<float>(fan.points[k][1]) + sy) * s});
    // Red and blue trade places and the source alpha is replaced by 0xFF, so 0x00112233 becomes
    // 0xFF332211.
    const std::uint32_t rgba =
        ((fan.argb >> 16) & 0xFF) | (fan.argb & 0xFF00) | (fan.argb & 0xFF) << 16 | 0xFF000000u;
    triangle_record(f, fan_triangles(points), rgba, cv, cache);
}

}  // namespace

GpuFrame build_gpu_frame(const SpriteLayer& layer, const SpriteBank& bank, const SlotDraws& draws,
                         const ComposeTarget& target, GpuBuildCache& cache, std::uint32_t backdrop) {
    // draws is indexed by slot number below, so its size has to match exactly.
    if (draws.size() != layer_slots) std::abort();
    constexpr auto limit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    // Larger sizes would not fit the signed 32-bit range of pixel positions.
    if (target.canvas_width > limit || target.canvas_height > limit) std::abort();
    const Canvas cv{static_cast<std::int64_t>(target.canvas_width), static_cast<std::int64_t>(target.canvas_height),
                    static_cast<std::int64_t>(std::max<std::size_t>(target.scale, 1))};
    GpuFrame f;
    // The bank words are fetched again only when the bank's id differs from the cached one.
    if (!cache.bank || cache.bank->unique_id != bank.unique_id()) cache.bank = bank.bank_words();
    f.bank = cache.bank;
    // Part blobs belong to one bank generation and are dropped as a whole, before any slot asks
    // for them.
    if (cache.parts_generation != bank.generation()) {
        cache.parts.clear();
        cache.parts_generation = bank.generation();
    }
    // Entries whose fill is gone can never match again, so they are removed to keep the list from
    // growing.
    std::erase_if(cache.paper, [](const PaperBlob& e) { return e.fill.expired(); });

    RenderedTexts ahead;
    // This has to come before the loop, whose text widgets receive the results through ahead.
    render_texts_ahead(layer, bank, cv, cache, ahead);

    // Level 3 is drawn first and level 0 last, so lower levels end up on top. Within a level,
    // slots run from the highest index down to 0, then widgets follow in list order. A level
    // outside 0 to 3 is never drawn.
    for (int level = 3; level >= 0; --level) {
        for (std::size_t i = layer_slots; i-- > 0;)
            if (layer.slots[i].layer == level && draws[i]) slot_records(f, *draws[i], i, layer, target, cv, cache);
        for (const Widget& w : layer.widgets)
            if (w.layer == level) widget_records(f, w, layer, bank, cv, cache, ahead);
    }
    for (const Fan& fan : layer.fans) fan_record(f, fan, layer, cv, cache);

    // Bit 0 switches the backdrop on and the upper 24 bits are its colour: 0x11223301 gives
    // 0x112233. Its edges are limited to the canvas.
    if (backdrop & 1) {
        const std::size_t S = layer.multiple();
        const std::size_t cw = target.canvas_width, ch = target.canvas_height;
        f.bd_on = 1;
        f.bd_rgb = backdrop >> 8;
        f.bd_x0 = static_cast<std::uint32_t>(std::min(layer.wide / 2, cw));
        f.bd_x1 = static_cast<std::uint32_t>(std::min(S * design_width + layer.wide / 2, cw));
        f.bd_y1 = static_cast<std::uint32_t>(std::min(S * design_height, ch));
    }
    // Unset palettes keep their place with default contents, so the palette numbers stored in the
    // records still fit.
    f.palettes.resize(layer.palettes.size());
    for (std::size_t p = 0; p < layer.palettes.size(); ++p)
        if (layer.palettes[p].set == 1) f.palettes[p] = {1, layer.palettes[p].colours};
    f.width = static_cast<std::uint32_t>(cv.width);
    f.height = static_cast<std::uint32_t>(cv.height);
    f.scale = static_cast<std::uint32_t>(cv.scale);
    return f;
}

}  // namespace vantrel::sprites
