// The retained compositor's diff: a frame's draw items, their comparison with the last
// frame's, and the merging of the damaged rectangles.

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>

#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/legend.hpp"
#include "vantrel/sprites/retained.hpp"

namespace vantrel::sprites {

namespace {

// Finds which parts of the canvas may differ between two frames without comparing canvas pixels.
// retained_items lists a frame's slots, widgets and fans with their content, bounds and palettes,
// in ascending order of pass, kind and index. collect_damage walks the old and the new list side
// by side, which needs that order in both, and gives the bounds of items that came, went, changed
// or use a changed palette. merge_rects then joins these into rectangles that do not overlap. The
// equality helpers decide what counts as a change: a drawn field they passed over would leave
// stale pixels.
constexpr std::uint16_t capped(std::size_t ordinal) {
    return static_cast<std::uint16_t>(std::min<std::size_t>(ordinal, std::numeric_limits<std::uint16_t>::max()));
}

// Float fields compare as floats, so a NaN never equals anything and the item is redrawn.
bool floats_equal(float a, float b) { return a == b; }

bool sizes_equal(const std::optional<float>& a, const std::optional<float>& b) {
    // An absent size equals only another absent one, so going from no size to an explicit one is a
    // change whatever its value.
    if (a.has_value() != b.has_value()) return false;
    return !a || floats_equal(*a, *b);
}

bool styles_equal(const TextStyle& a, const TextStyle& b) {
    return sizes_equal(a.size, b.size) &&
           std::tie(a.palette, a.colour, a.outline, a.outline_palette, a.outline_colour, a.backing, a.backing_palette,
                    a.backing_colour, a.vertical, a.display_font, a.align) ==
               std::tie(b.palette, b.colour, b.outline, b.outline_palette, b.outline_colour, b.backing,
                        b.backing_palette, b.backing_colour, b.vertical, b.display_font, b.align);
}

bool pictures_equal(const std::shared_ptr<const Picture>& a, const std::shared_ptr<const Picture>& b) {
    // The same object needs no look at its pixels, which holds as long as a picture is not written
    // to once it is shared. Separate objects with equal contents are equal too, at the price of
    // comparing the pixels.
    if (a == b) return true;
    if (!a || !b) return false;
    return a->width == b->width && a->height == b->height && a->backdrop == b->backdrop && a->pixels == b->pixels;
}

bool kinds_equal(const WidgetKind& a, const WidgetKind& b) {
    // Equal indices are what lets std::get<K> below read b without throwing.
    if (a.value.index() != b.value.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using K = std::decay_t<decltype(x)>;
            const K& y = std::get<K>(b.value);
            if constexpr (std::is_same_v<K, WidgetKind::Fill> || std::is_same_v<K, WidgetKind::Marker>) {
                return x.palette == y.palette && x.colour == y.colour;
            } else if constexpr (std::is_same_v<K, WidgetKind::Sprite>) {
                return x.palette == y.palette && x.tbl == y.tbl && floats_equal(x.scale, y.scale) && x.source == y.source;
            } else if constexpr (std::is_same_v<K, WidgetKind::Text>) {
                return x.text == y.text && styles_equal(x.style, y.style);
            } else if constexpr (std::is_same_v<K, WidgetKind::Legend>) {
                return x.items.size() == y.items.size() && legend_items_equal(x.items, y.items, x.items.size()) &&
                       styles_equal(x.style, y.style);
            } else {
                return pictures_equal(x.picture, y.picture);
            }
        },
        a.value);
}

bool widgets_equal(const Widget& a, const Widget& b) {
    for (std::size_t k = 0; k < 4; ++k)
        if (!floats_equal(a.box[k], b.box[k])) return false;
    return a.layer == b.layer && a.anchor == b.anchor && kinds_equal(a.kind, b.kind);
}

bool fans_equal(const Fan& a, const Fan& b) {
    // All four points, also the unused fourth of a triangle: the cheaper rule, and never wrong.
    return a.points == b.points && a.argb == b.argb && a.count == b.count && a.anchor == b.anchor;
}

// Lists the palettes whose change must redraw the widget. Outline and backing palettes count only
// while that part is on: with outline 0 and outline_palette 5, a change to palette 5 causes no
// damage through the outline.
std::array<std::optional<std::uint8_t>, 3> widget_palettes(const Widget& w) {
    const auto of_style = [](const TextStyle& s) {
        std::array<std::optional<std::uint8_t>, 3> p{s.palette, std::nullopt, std::nullopt};
        if (s.outline != 0) p[1] = s.outline_palette;
        if (s.backing != 0) p[2] = s.backing_palette;
        return p;
    };
    return std::visit(
        [&](const auto& k) -> std::array<std::optional<std::uint8_t>, 3> {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, WidgetKind::Text> || std::is_same_v<K, WidgetKind::Legend>)
                return of_style(k.style);
            else if constexpr (std::is_same_v<K, WidgetKind::Picture>)
                return {};
            else
                return {k.palette, std::nullopt, std::nullopt};
        },
        w.kind.value);
}

bool damage_is_framed(const SpriteLayer& layer, std::size_t slot) {
    return std::find(layer.framed.begin(), layer.framed.end(), slot) != layer.framed.end();
}

// Tuples compare from the left, so pass outranks kind and kind outranks index. Content stays out
// of the key: an item that changes in place keeps its key and meets its old self in
// collect_damage.
std::tuple<std::uint8_t, std::uint8_t, std::uint16_t> key(const RetainedItem& item) {
    return {item.pass, item.kind, item.index};
}

// Empty is caught first because the coordinates are unsigned, and a reversed pair would wrap to a
// huge area.
std::uint64_t area(const PixelRect& r) {
    return r.empty() ? 0 : std::uint64_t{r.x1 - r.x0} * std::uint64_t{r.y1 - r.y0};
}

PixelRect bounding(const PixelRect& a, const PixelRect& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

}  // namespace

// Passes 0 to 3 take layers 3 to 0, each with its slots (kind 0) before its widgets (kind 1); the
// fans follow as pass 4, kind 2. Slots run from the highest down with index layer_slots - 1 - i,
// so the keys ascend as items are pushed and no sort is needed.
std::vector<RetainedItem> retained_items(const SpriteLayer& layer, const SlotDraws& draws,
                                         const ComposeTarget& target) {
    std::vector<RetainedItem> items;
    // Shake enters the bounds but not the content. That suffices because compose_cpu redraws the
    // whole canvas when the shake changes.
    const std::int32_t shake_x = layer.shake[0], shake_y = layer.shake[1];
    for (std::uint8_t pass = 0; pass < 4; ++pass) {
        const std::uint8_t level = static_cast<std::uint8_t>(3 - pass);
        for (std::size_t i = layer_slots; i-- > 0;) {
            // A slot without a prepared draw gives no item, so one that goes blank drops out of
            // the list and its old bounds become damage.
            if (layer.slots[i].layer != level || i >= draws.size() || !draws[i]) continue;
            const SlotDraw& d = *draws[i];
            SlotContent c{layer.slots[i], layer.wide != 0 && damage_is_framed(layer, i), d.shift, d.paper, d.hires, d.parts};
            items.push_back({pass, 0, static_cast<std::uint16_t>(layer_slots - 1 - i), d.bounds(target), std::move(c),
                             {layer.slots[i].pal, std::nullopt, std::nullopt}});
        }
        // Counts this level's widgets alone, so one added on another level renumbers nothing here.
        // One inserted in the middle shifts those after it, which are then compared with different
        // widgets. Ordinals above 65535 share that index, and collect_damage still pairs them in
        // list order.
        std::size_t ordinal = 0;
        for (const Widget& w : layer.widgets) {
            if (w.layer != level) continue;
            const auto shift = static_cast<std::int32_t>(anchor_shift(w.anchor, layer.wide, true));
            // Saturated into i32 as the compositor's own bounds are: a box far off the canvas
            // must not wrap round onto it, nor a box on it lose its damage.
            items.push_back({pass, 1, capped(ordinal++), widget_bounds(w, shake_x, shake_y, shift, target),
                             WidgetContent{shift, w}, widget_palettes(w)});
        }
    }
    for (std::size_t k = 0; k < layer.fans.size(); ++k) {
        const Fan& fan = layer.fans[k];
        const auto shift = static_cast<std::int32_t>(anchor_shift(fan.anchor, layer.wide, false));
        items.push_back({4, 2, capped(k), polygon_bounds(fan, shake_x, shake_y, shift, target), FanContent{shift, fan},
                         {}});
    }
    return items;
}

bool item_content_equal(const ItemContent& a, const ItemContent& b) {
    if (a.index() != b.index()) return false;
    if (const auto* x = std::get_if<SlotContent>(&a)) {
        const auto& y = std::get<SlotContent>(b);
        return x->slot == y.slot && x->framed == y.framed && x->shift == y.shift && x->paper == y.paper &&
               x->hires == y.hires && x->parts == y.parts;
    }
    if (const auto* x = std::get_if<WidgetContent>(&a)) {
        const auto& y = std::get<WidgetContent>(b);
        return x->shift == y.shift && widgets_equal(x->widget, y.widget);
    }
    const auto& x = std::get<FanContent>(a);
    const auto& y = std::get<FanContent>(b);
    return x.shift == y.shift && fans_equal(x.fan, y.fan);
}

std::vector<PixelRect> collect_damage(std::span<const RetainedItem> old_items, std::span<const RetainedItem> new_items,
                                      const PaletteCopy& old_palettes, std::span<const Palette> new_palettes) {
    const std::size_t n = std::max(old_palettes.size(), new_palettes.size());
    std::vector<bool> changed(n, false);
    for (std::size_t p = 0; p < n; ++p) {
        if (p >= old_palettes.size() || p >= new_palettes.size()) {
            changed[p] = true;
            continue;
        }
        const auto& o = old_palettes[p];
        const Palette& q = new_palettes[p];
        // Colours matter only while the palette is set: two unset entries are equal whatever
        // colours the new one holds.
        const bool set = q.set == 1;
        if (o.has_value() != set)
            changed[p] = true;
        else if (set)
            changed[p] = *o != q.colours;
    }
    const auto palettes_changed = [&](const RetainedItem& item) {
        for (const auto& p : item.palettes)
            if (p && *p < changed.size() && changed[*p]) return true;
        return false;
    };

    std::vector<PixelRect> damage;
    const auto add = [&](const std::optional<PixelRect>& r) {
        if (r) damage.push_back(*r);
    };
    std::size_t i = 0, j = 0;
    while (i < old_items.size() || j < new_items.size()) {
        // The end tests come first so that neither list is read past its end. Take old keys
        // (0,0,3), (0,1,0) and new keys (0,1,0), (0,1,1): the first old item has gone and gives
        // its old bounds, the (0,1,0) pair is compared, and the last new item gives its new
        // bounds.
        if (j == new_items.size() || (i < old_items.size() && key(old_items[i]) < key(new_items[j]))) {
            add(old_items[i++].bounds);
        } else if (i == old_items.size() || key(new_items[j]) < key(old_items[i])) {
            add(new_items[j++].bounds);
        } else {
            const RetainedItem& o = old_items[i++];
            const RetainedItem& q = new_items[j++];
            const bool same = item_content_equal(o.content, q.content) && !palettes_changed(o) &&
                              !palettes_changed(q) && o.bounds == q.bounds;
            if (!same) {
                // The old bounds are redrawn to remove what stood there, the new ones to show the
                // item in its present place.
                add(o.bounds);
                add(q.bounds);
            }
        }
    }
    return damage;
}

std::vector<PixelRect> merge_rects(std::vector<PixelRect> rects) {
    // An empty rectangle has no pixels, yet bounding would stretch a box to reach it.
    std::erase_if(rects, [](const PixelRect& r) { return r.empty(); });
    // The pass starts again from the first rectangle after every merge, and the last
    // rectangle takes the merged one's place: the result depends on this order, which the
    // upload list and the verification message show.
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < rects.size() && !merged; ++i)
            for (std::size_t j = i + 1; j < rects.size(); ++j) {
                const PixelRect& a = rects[i];
                const PixelRect& b = rects[j];
                const PixelRect box = bounding(a, b);
                // Two rectangles are joined when they overlap or together fill at least four
                // fifths of their box. Two 10 × 10 squares with a gap of 2 give 5 · 200 = 1000
                // against 4 · 220 = 880 and are joined; with a gap of 20 the box has 400 pixels,
                // 1000 is below 1600, and they stay apart.
                if (!a.overlaps(b) && 5 * (area(a) + area(b)) < 4 * area(box)) continue;
                rects[i] = box;
                rects[j] = rects.back();
                rects.pop_back();
                merged = true;
                break;
            }
    }
    return rects;
}

}  // namespace vantrel::sprites
