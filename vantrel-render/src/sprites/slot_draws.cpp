// Resolving the slots of a layer into slot draws, and their canvas bounds.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "vantrel/base/numeric.hpp"
#include "vantrel/sprites/slot_draw.hpp"
#include "vantrel/sprites/sprite_bank.hpp"

namespace vantrel::sprites {

namespace {

// Reads the byte as two's complement, so 0x05 stays 5 while 0xFF becomes -1 and 0x80 becomes -128.
// The slot rects depend on this: a first cell below zero is treated as 0, and a count of zero or
// below as not given.
std::int32_t signed_byte(std::uint8_t b) { return static_cast<std::int32_t>(static_cast<std::int8_t>(b)); }

// Compares all 256 colours bytewise; a and b are references to whole arrays, so sizeof a is 1024
// bytes and not the size of a pointer.
bool same_palette(const std::array<std::uint32_t, 256>& a, const std::array<std::uint32_t, 256>& b) {
    return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

// The paper fill of one slot: served from the art's draw record when its margin suffices and
// the record can serve this palette (unchanged or re-tinted), else from the built models of the
// art, margin (rounded up to 64 design pixels) and palette, building one when none matches.
std::shared_ptr<const paper::PaperFill> slot_paper(const SpriteBank& bank, std::int16_t tbl, const ArtEntry& entry,
                                                   const paper::PaperParams& params,
                                                   const std::array<std::uint32_t, 256>& palette,
                                                   std::int64_t needed) {
    // A negative need becomes 0 before the conversion, since as an unsigned value it would turn
    // into an enormous margin.
    std::uint64_t m = static_cast<std::uint64_t>(std::max<std::int64_t>(needed, 0));
    auto& draws = bank.paper_draws();
    // Held until the function returns, so record stays valid across the build below. The lock on
    // the built models is taken inside this one; code that needs both must keep that order or risk
    // a deadlock.
    std::lock_guard draws_guard(draws.lock);
    auto record = std::find_if(draws.records.begin(), draws.records.end(),
                               [&](const paper::PaperModel& r) { return r.tbl == tbl; });
    if (record != draws.records.end()) {
        // A record with more margin than needed also serves. If the refresh reports the palette as
        // not usable, control falls through to the built models.
        if (record->margin_extent >= m) {
            const auto served = paper::refresh_paper_model(*record, palette);
            if (served.usable) return served.fill;
        }
        // A rebuild never narrows the record: with a stored margin of 128 and a need of 40, m
        // stays 128, so a later wide request is not forced to build again.
        m = std::max(m, record->margin_extent);
    }
    // Rounds up to a multiple of 64: 0 stays 0, 1 and 64 give 64, 65 gives 128. Needs that differ
    // by a few pixels therefore share one model.
    m = (m + 63) / 64 * 64;

    paper::PaperModel model;
    {
        auto& models = bank.paper_models();
        std::lock_guard models_guard(models.lock);
        auto built = std::find_if(models.records.begin(), models.records.end(), [&](const PaperModelRecord& r) {
            // The generation is part of the key, so a model built before a change to the bank no
            // longer matches, even for the same art, margin and palette.
            return r.tbl == tbl && r.generation == bank.generation() && r.margin == m && same_palette(r.palette, palette);
        });
        if (built == models.records.end()) {
            // The local shared pointer keeps the pixels alive through the build, even if the
            // bank's cache drops them meanwhile.
            const auto art = bank.art_indexed_cached(static_cast<std::uint16_t>(tbl));
            const paper::PaperPixels pixels{std::uint64_t{entry.cols} * 16, std::uint64_t{entry.rows} * 16, *art};
            PaperModelRecord fresh{tbl, bank.generation(), m, palette,
                                   paper::build_paper_fill(tbl, params, pixels, palette, m)};
            // Evicts the model inserted first; a hit does not move a record, so this is insertion
            // order and not last use. Erasing before the push keeps the list within
            // max_paper_models.
            if (models.records.size() >= max_paper_models) models.records.erase(models.records.begin());
            models.records.push_back(std::move(fresh));
            // The erase and the push invalidate iterators, so built has to be taken again from the
            // end.
            built = models.records.end() - 1;
        }
        // Copied, because the fields set below and the move into the draw record must leave the
        // stored model as it was built.
        model = built->model;
    }
    // The draw record serves this palette from now on: the model as built for it.
    model.current = model.base;
    model.last_palette = palette;
    model.exact = true;
    // Taken before the moves below, after which model must not be read.
    auto fill = model.current;
    if (record != draws.records.end())
        *record = std::move(model);
    else
        draws.records.push_back(std::move(model));
    return fill;
}

}  // namespace

// Rounds towards minus infinity where C++ division rounds towards zero: -1 / 16 gives -1 here
// instead of 0, and -16 / 16 gives -1 exactly. Pixels left of the origin thus fall into column -1
// and not into column 0. The divisor must be positive.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    if (b <= 0) std::abort();
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Clamps each edge on its own and treats the rectangle as half-open. On a canvas 640 wide, -20 to
// 50 becomes 0 to 50, while 700 to 800 collapses to 640 to 640 and returns nothing, as does any
// empty or inverted rectangle.
std::optional<CanvasRect> clip_to_canvas(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                                         std::size_t width, std::size_t height) {
    constexpr auto limit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    // Larger sizes would not survive the conversion to 32-bit signed just below.
    if (width > limit || height > limit) std::abort();
    const auto w = static_cast<std::int32_t>(width), h = static_cast<std::int32_t>(height);
    const CanvasRect r{static_cast<std::size_t>(std::clamp(x0, 0, w)), static_cast<std::size_t>(std::clamp(y0, 0, h)),
                       static_cast<std::size_t>(std::clamp(x1, 0, w)), static_cast<std::size_t>(std::clamp(y1, 0, h))};
    if (r.x0 >= r.x1 || r.y0 >= r.y1) return std::nullopt;
    return r;
}

// A draw with a side fill claims the whole canvas, as the fill reaches beyond the art. Otherwise
// the box is the scaled tile area, enlarged by the translated parts and then clipped.
std::optional<CanvasRect> SlotDraw::bounds(const ComposeTarget& target) const {
    if (full) return clip_to_canvas(0, 0, static_cast<std::int32_t>(std::min<std::size_t>(target.canvas_width, 0x7fffffff)),
                                    static_cast<std::int32_t>(std::min<std::size_t>(target.canvas_height, 0x7fffffff)),
                                    target.canvas_width, target.canvas_height);
    const auto s = static_cast<std::int32_t>(target.scale);
    // Signed 32-bit, wrapping as the GPU's integers do.
    std::int32_t x0 = wrapping_add(wrapping_mul(x, s), shift), y0 = wrapping_mul(y, s);
    // Built on x0, so the shift, which is already in canvas pixels, is counted once and not
    // scaled. With x 10, scale 2, shift 5 and 3 columns, x0 is 25 and x1 is 25 + 96 = 121.
    std::int32_t x1 = wrapping_add(x0, wrapping_mul(static_cast<std::int32_t>(cols) * 16, s));
    std::int32_t y1 = wrapping_mul(wrapping_add(y, static_cast<std::int32_t>(rows) * 16), s);
    if (parts) {
        // The part areas are relative to the slot's original corner, so it is saved before x0 and
        // y0 start to move. The box can grow but not shrink.
        const std::int32_t ox = x0, oy = y0;
        for (const text::TranslatedPart& part : *parts) {
            x0 = std::min(x0, ox + part.area.x);
            y0 = std::min(y0, oy + part.area.y);
            x1 = std::max(x1, ox + part.area.x + part.area.w);
            y1 = std::max(y1, oy + part.area.y + part.area.h);
        }
    }
    return clip_to_canvas(x0, y0, x1, y1, target.canvas_width, target.canvas_height);
}

// Each draw is stored at its slot's index, and a skipped slot keeps its default element. The draws
// point into the bank's entries and the layer's palettes, so both must outlive them and stay
// unchanged while they are in use.
SlotDraws prepare_slot_draws(const SpriteLayer& layer, const SpriteBank& bank, const ComposeTarget& target) {
    SlotDraws draws(layer_slots);
    const auto s = static_cast<std::int64_t>(target.scale);
    const auto& entries = bank.entries();
    // Walks the levels from 3 down to 0 and the slots within a level from last to first; a slot on
    // another level gets no draw. The order does not affect where results are stored, but it is
    // the order in which the shared caches are filled.
    for (int level = 3; level >= 0; --level) {
        for (std::size_t i = layer_slots; i-- > 0;) {
            const Slot& slot = layer.slots[i];
            if (slot.layer != level) continue;
            const auto shift = static_cast<std::int32_t>(anchor_shift(layer.anchors[i], layer.wide, false));
            if (slot.tbl < 0 || static_cast<std::size_t>(slot.tbl) >= entries.size()) continue;
            // A palette counts as present only when its set field is exactly 1.
            if (slot.pal >= layer.palettes.size() || layer.palettes[slot.pal].set != 1) continue;
            const ArtEntry& entry = entries[static_cast<std::size_t>(slot.tbl)];
            const std::array<std::uint32_t, 256>& palette = layer.palettes[slot.pal].colours;

            SlotDraw d;
            d.bank = &bank;
            d.entry = &entry;
            d.palette = &palette;
            d.shift = shift;
            const std::int32_t first_col = signed_byte(slot.rect[0]), first_row = signed_byte(slot.rect[1]);
            const std::int32_t count_cols = signed_byte(slot.rect[2]), count_rows = signed_byte(slot.rect[3]);
            d.col0 = static_cast<std::uint32_t>(std::max(first_col, 0));
            d.row0 = static_cast<std::uint32_t>(std::max(first_row, 0));
            d.cols = count_cols > 0 ? static_cast<std::uint32_t>(count_cols) : entry.cols;
            d.rows = count_rows > 0 ? static_cast<std::uint32_t>(count_rows) : entry.rows;

            // Part areas are added to canvas coordinates unscaled, so the translation applies only
            // at the scale it was made for. The two comparisons also keep the unsigned
            // subtractions below from wrapping.
            if (const auto& tr = bank.translation();
                tr && tr->multiple == target.scale && d.col0 < entry.cols && d.row0 < entry.rows) {
                // The window for the parts is cut to what is left of the art: with 20 columns, a
                // first column of 4 and no count, kc is 16.
                const std::uint32_t left = entry.cols - d.col0, below = entry.rows - d.row0;
                const std::uint32_t kc = count_cols > 0 && static_cast<std::uint32_t>(count_cols) < left
                                             ? static_cast<std::uint32_t>(count_cols) : left;
                const std::uint32_t kr = count_rows > 0 && static_cast<std::uint32_t>(count_rows) < below
                                             ? static_cast<std::uint32_t>(count_rows) : below;
                d.parts = bank.translated_parts(static_cast<std::uint16_t>(slot.tbl),
                                                TileWindow{static_cast<std::uint8_t>(d.col0), static_cast<std::uint8_t>(d.row0),
                                                           static_cast<std::uint8_t>(kc), static_cast<std::uint8_t>(kr)});
            }

            d.columns.resize(d.cols);
            for (std::uint32_t c = 0; c < d.cols; ++c) d.columns[c] = static_cast<std::int32_t>(c);
            d.x = slot.x + layer.shake[0];
            d.y = slot.y + layer.shake[1];

            std::optional<SideFill> fill;
            // The sides are filled only when the whole art is drawn and spans design pixels 0 to
            // 640, for example 42 columns at x -16, which end at 656. The test uses slot.x without
            // the shake, so a shaking layer does not switch its fill on and off.
            const bool whole_art = first_col <= 0 && first_row <= 0 && count_cols <= 0 && count_rows <= 0;
            if (layer.wide != 0 && whole_art && slot.x <= 0 && std::int32_t{entry.cols} * 16 + slot.x >= 640)
                fill = bank.side_fill(slot.tbl);

            // M and N are the canvas edges in design pixels, N being one past the last. With scale
            // 2, shift 100 and a canvas 1480 wide, M is floor(-100 / 2) = -50 and N is floor(1379
            // / 2) + 1 = 690.
            const std::int64_t M = floor_div(-std::int64_t{shift}, s);
            const std::int64_t N = floor_div(static_cast<std::int64_t>(target.canvas_width) - shift - 1, s) + 1;
            if (fill) {
                if (const auto* rep = std::get_if<SideFill::Repeat>(&fill->value)) {
                    // Adds the columns that reach the canvas edges. For M -50, N 690 and 40
                    // columns at x 0, these are -4 to -1 on the left and 40 to 43 on the right.
                    for (std::int64_t c = floor_div(M - d.x, 16); c <= -1; ++c) d.columns.push_back(static_cast<std::int32_t>(c));
                    for (std::int64_t c = d.cols, end = floor_div(N - 1 - d.x, 16); c <= end; ++c)
                        d.columns.push_back(static_cast<std::int32_t>(c));
                    d.repeat = HiresRepeat{rep->start, rep->period};
                    if (!d.columns.empty()) {
                        // The columns are not sorted, since the left ones were appended after the
                        // art's own, so both ends must be searched for.
                        const auto [lo, hi] = std::minmax_element(d.columns.begin(), d.columns.end());
                        d.span = HiresSpan{*lo, *hi};
                    }
                } else {
                    const auto& params = std::get<SideFill::Paper>(fill->value).params;
                    // The wider of the two side gaps: 640 pixels of art at x 0 between -50 and 690
                    // need 50, which slot_paper rounds up to 64.
                    const std::int64_t needed =
                        std::max<std::int64_t>({0, d.x - M, N - (d.x + 16 * std::int64_t{entry.cols})});
                    d.paper = slot_paper(bank, slot.tbl, entry, params, palette, needed);
                    if (d.paper) {
                        const std::int64_t width = d.paper->width, ramp = d.paper->ramp;
                        // Drops columns that lie wholly within a ramp at either end. With width
                        // 640 and ramp 32, columns 0, 1, 38 and 39 go and 2 to 37 stay; a column
                        // partly outside the ramp is kept.
                        std::erase_if(d.columns, [&](std::int32_t c) {
                            return !(16 * std::int64_t{c} < width - ramp && 16 * std::int64_t{c} + 16 > ramp);
                        });
                    }
                }
            }

            if (bank.hires && hires_multiple(target.scale)) {
                auto& hires = bank.hires_cache();
                // Held over the lookup and any build, because hires_art works on the shared cache.
                // The span is in the key, so the same art widened to different columns does not
                // share an entry.
                std::lock_guard guard(hires.lock);
                d.hires = hires_art(hires.cache, HiresKey{slot.tbl, target.scale, d.span}, entry, palette, d.repeat, bank);
            }
            d.full = fill.has_value();
            draws[i] = std::move(d);
        }
    }
    return draws;
}

}  // namespace vantrel::sprites
