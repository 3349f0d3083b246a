/*
 * Finds where the names stand on a board picture and sets English names beneath them. Building
 * measures each picture into a grid of cells from its pixels, and each name at size 1, so that the
 * later layout needs only arithmetic. The layout pairs cell k with station k, seeks a free place
 * for each known name and gives boxes relative to the picture. Drawing repeats that layout, shifts
 * the boxes to the slot's position and pushes them as text widgets.
 */
#include "vantrel/english/board_en/board_en.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vantrel/par/map.hpp"

namespace vantrel::board_en {

namespace {

// Holds a reference, so the image must outlive it. Until backdrop is set, only index 0 counts as
// empty.
struct Art {
    const sprites::IndexedImage& image;
    std::uint8_t backdrop = 0;
    bool lettering(std::size_t x, std::size_t y) const {
        const std::uint8_t p = image.pixels[y * image.width + x];
        return p != 0 && p != backdrop;
    }
};

// The index of the code point that starts at each byte of UTF-8 text, decoded leniently: a
// byte that starts no sequence counts as a character of its own.
std::vector<std::size_t> code_point_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    return starts;
}

}  // namespace

// Scans downwards: the first row that is mostly but not almost wholly filled is the bar, the first
// empty row after it opens the name band, and the next solid row or the picture's end closes it.
// Runs of inked columns inside the band become the cells, left to right. Gives nothing for a
// missing, empty or short image, or when no bar or no empty row turns up.
std::optional<BoardGrid> find_board_grid(const sprites::SpriteBank& bank, std::uint16_t id) {
    const auto image = bank.art_image(id);
    if (!image) return std::nullopt;
    const std::size_t w = image->width, h = image->height;
    if (h == 0 || w == 0 || image->pixels.size() < w * h) return std::nullopt;
    std::array<std::uint64_t, 256> counts{};
    for (std::size_t i = 0; i < w * h; ++i) ++counts[image->pixels[i]];
    Art art{*image};
    std::uint64_t most = 0;
    // The commonest index other than 0 becomes the backdrop; the >= lets the higher index win a
    // tie.
    for (std::size_t i = 1; i < 256; ++i)
        if (counts[i] > 0 && counts[i] >= most) {
            most = counts[i];
            art.backdrop = static_cast<std::uint8_t>(i);
        }

    std::vector<bool> solid_column(w);
    std::size_t samples = 0;
    for (std::size_t x = 0; x < w; ++x) {
        std::uint64_t n = 0;
        for (std::size_t y = 0; y < h; ++y) n += art.lettering(x, y);
        // Nine tenths of lettering makes a column solid, reckoned in whole numbers: with h = 50,
        // 45 pixels do and 44 do not. Solid columns stay out of the row counts, or they would keep
        // every row from counting as empty.
        solid_column[x] = n * 10 >= h * 9;
        samples += !solid_column[x];
    }
    if (samples == 0) return std::nullopt;
    const auto row_count = [&](std::size_t y) {
        std::uint64_t n = 0;
        for (std::size_t x = 0; x < w; ++x) n += !solid_column[x] && art.lettering(x, y);
        return n;
    };
    const auto solid_row = [&](std::size_t y) { return row_count(y) * 10 >= samples * 9; };

    std::optional<std::size_t> bar;
    // With 200 sampled columns, a bar row has 101 to 179 lettering pixels; from 180 on it is solid
    // and passed over.
    for (std::size_t y = 0; y < h && !bar; ++y)
        if (!solid_row(y) && 2 * row_count(y) > samples) bar = y;
    if (!bar) return std::nullopt;
    std::optional<std::size_t> top;
    for (std::size_t y = *bar; y < h && !top; ++y)
        if (row_count(y) == 0) top = y;
    if (!top) return std::nullopt;
    std::size_t bottom = h;
    // The row at top has no lettering and samples is at least 1, so that row is never solid and
    // bottom always ends up greater than top.
    for (std::size_t y = *top; y < h; ++y)
        if (solid_row(y)) {
            bottom = y;
            break;
        }

    const auto band_ink = [&](std::size_t x) {
        if (solid_column[x]) return false;
        for (std::size_t y = *top; y < bottom; ++y)
            if (art.lettering(x, y)) return true;
        return false;
    };
    BoardGrid grid;
    grid.top = static_cast<std::uint16_t>(*top);
    grid.bottom = static_cast<std::uint16_t>(bottom);
    grid.width = static_cast<std::uint16_t>(std::min<std::size_t>(w, 0xFFFF));
    std::size_t x = 0;
    while (x < w) {
        if (!band_ink(x)) {
            ++x;
            continue;
        }
        const std::size_t start = x;
        std::size_t end = x + 1, gap = 0;
        // Up to six blank columns are bridged, so the strokes and characters of one name stay
        // together. With ink up to column 20 and again at 27, the run goes on; if 27 is blank too,
        // it ends with end = 21.
        for (std::size_t d = x + 1; d < w; ++d) {
            if (band_ink(d)) {
                end = d + 1;
                gap = 0;
            } else if (++gap > 6) {
                break;
            }
        }
        x = end;
        // A run under four columns makes no cell and so uses up no station, which matters because
        // layout pairs the two by index.
        if (end - start < 4) continue;
        std::array<std::uint64_t, 256> inks{};
        std::size_t ink_bottom = *top;
        for (std::size_t y = *top; y < bottom; ++y)
            for (std::size_t c = start; c < end; ++c)
                if (art.lettering(c, y)) {
                    ++inks[image->pixels[y * w + c]];
                    ink_bottom = y + 1;
                }
        std::uint8_t colour = 0;
        std::uint64_t best = 0;
        // The cell takes its commonest ink, the higher index winning a tie; 255 is weighed last by
        // the same rule.
        for (std::size_t i = 1; i < 255; ++i)
            if (inks[i] > 0 && inks[i] >= best) {
                best = inks[i];
                colour = static_cast<std::uint8_t>(i);
            }
        if (inks[255] > 0 && inks[255] >= best) colour = 255;
        grid.cells.push_back({static_cast<float>(start), static_cast<float>(end),
                              static_cast<std::uint16_t>(ink_bottom), colour});
    }
    return grid;
}

// Breaks at the space or hyphen nearest the middle, counted in code points so that multi-byte
// letters do not shift it. A hyphen stays on the first line, a space is dropped: "North-East Gate"
// has 15 characters and half = 7, so the hyphen at 5 beats the space at 10. The earlier break wins
// a tie, and a name with neither comes back whole.
std::string split_two_lines(std::string_view name) {
    const std::vector<std::size_t> starts = code_point_starts(name);
    const std::size_t half = starts.size() / 2;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const char c = name[starts[i]];
        if (c != ' ' && c != '-') continue;
        const auto distance = [&](std::size_t k) { return k > half ? k - half : half - k; };
        if (!best || distance(i) < distance(*best)) best = i;
    }
    if (!best) return std::string(name);
    const std::size_t at = starts[*best];
    const bool hyphen = name[at] == '-';
    std::string out(name.substr(0, hyphen ? at + 1 : at));
    out += '\n';
    out += name.substr(at + 1);
    return out;
}

// The lambda refers to bank, but the result does not keep it: widths are measured only during the
// call.
BoardEn BoardEn::build(const sprites::SpriteBank& bank, std::span<const std::uint16_t> arts,
                       const std::map<std::uint64_t, std::string>& names) {
    return build(bank, arts, names, bank.body_font() != nullptr,
                 [&bank](std::string_view text, float size) { return bank.text_width(text, size); });
}

// Without a renderer the grids are still filled but names stays empty, and layout then returns no
// labels.
BoardEn BoardEn::build(const sprites::SpriteBank& bank, std::span<const std::uint16_t> arts,
                       const std::map<std::uint64_t, std::string>& names, bool has_renderer,
                       const TextWidth& width) {
    BoardEn out;
    const auto grids = par::map(arts, 1, [&bank](const std::uint16_t& id) { return find_board_grid(bank, id); });
    for (std::size_t k = 0; k < arts.size(); ++k)
        if (grids[k]) out.grids.emplace(arts[k], *grids[k]);
    if (!has_renderer) return out;
    for (const auto& [position, name] : names) {
        // Widths are taken at size 1 because layout scales them by the size it tries.
        BoardName n{name, split_two_lines(name), 0.0f, 0.0f};
        // Lettering that cannot be measured only loses its name.
        const auto w1 = width(n.name, 1.0f);
        const auto w2 = width(n.split, 1.0f);
        if (!w1 || !w2) continue;
        n.width1 = *w1;
        n.width2 = *w2;
        out.names.emplace(position, std::move(n));
    }
    return out;
}

// Each result pairs a cell index with its label. Names are placed from left to right, each trying
// one line, two lines, a vertical strip and smaller sizes in turn, so an earlier name can take the
// room of a later one.
std::vector<std::pair<std::size_t, Label>> BoardEn::layout(std::int16_t art, std::size_t multiple,
                                                           std::span<const std::uint64_t> stations) const {
    std::vector<std::pair<std::size_t, Label>> labels;
    if (art < 0) return labels;
    const auto g = grids.find(static_cast<std::uint16_t>(art));
    if (g == grids.end()) return labels;
    const BoardGrid& grid = g->second;
    std::vector<std::pair<std::size_t, const BoardName*>> items;
    // Cells without a station, or whose station has no name, get no label, but their lettering
    // still blocks others.
    for (std::size_t k = 0; k < grid.cells.size() && k < stations.size(); ++k)
        if (const auto n = names.find(stations[k]); n != names.end()) items.emplace_back(k, &n->second);
    if (items.empty()) return labels;

    // The size is 6 at multiple 1 and 5.5 from 2 upwards; a multiple of 0 counts as 1.
    const float m = std::max(6.0f / static_cast<float>(multiple == 0 ? 1 : multiple), 5.5f);
    using Rect = std::array<float, 4>;
    std::vector<Rect> obstacles;
    // One obstacle per cell in the same order, so that place_label can skip the cell's own by
    // index.
    for (const BoardCell& c : grid.cells)
        obstacles.push_back({c.x0, static_cast<float>(grid.top), c.x1 - c.x0,
                             static_cast<float>(c.ink_bottom) - static_cast<float>(grid.top)});
    std::vector<Rect> placed;
    // Three pixels of margin left and right, none above and below.
    const auto meets = [](const Rect& b, const Rect& r) {
        return b[0] < r[0] + r[2] + 3.0f && b[0] + b[2] + 3.0f > r[0] && b[1] + b[3] > r[1] && b[1] < r[1] + r[3];
    };
    const auto free_of_placed = [&](const Rect& b) {
        return std::none_of(placed.begin(), placed.end(), [&](const Rect& r) { return meets(b, r); });
    };
    const float width = grid.width, top = grid.top, bottom = grid.bottom;
    const auto centre = [&](std::size_t k) { return (grid.cells[k].x0 + grid.cells[k].x1) / 2.0f; };

    for (const auto& [k, name] : items) {
        const BoardCell& cell = grid.cells[k];
        const float s_row = static_cast<float>(cell.ink_bottom) + 1.0f, c = centre(k);
        const float w1 = name->width1 * m, w2 = name->width2 * m;
        // Tries a box of text width a, size s and height f * s, centred under the cell. A box over
        // the left or right edge fails at once, since moving down cannot help; otherwise it steps
        // down one line height, 2.2 * s, until it is free or passes bottom.
        const auto place_label = [&](float a, float f, float s, bool two) -> std::optional<Label> {
            const float hgt = f * s;
            float y = s_row;
            if (y + hgt > bottom) return std::nullopt;
            const float x = c - a / 2.0f - 1.0f;
            if (x < 0.0f || x + a + 2.0f > width) return std::nullopt;
            while (y + hgt <= bottom) {
                const Rect b{x, y, a + 2.0f, hgt};
                bool free = free_of_placed(b);
                for (std::size_t o = 0; o < obstacles.size() && free; ++o)
                    if (o != k && meets(b, obstacles[o])) free = false;
                if (free) return Label{b, s, two, false};
                y += 2.2f * s;
            }
            return std::nullopt;
        };
        std::optional<Label> label = place_label(w1, 2.2f, m, false);
        // Two lines are tried only if the split made the name narrower.
        if (!label && w1 > w2) label = place_label(w2, 3.8f, m, true);
        // When not even one full-size line fits below, the name may run down the gap to the right
        // of the cell. A gap of 11 gives v = 11 / 2.2 = 5, and a w1 of 60 at m = 6 then needs 60 *
        // 5 / 6 + 2 = 52 pixels of height. A gap under 6.6, or a negative one, fails the v >= 3
        // test.
        if (!label && s_row + 2.2f * m > bottom) {
            const float next = k + 1 < grid.cells.size() ? grid.cells[k + 1].x0 : width;
            const float gap = next - cell.x1 - 2.0f;
            const float v = std::min(m, gap / 2.2f);
            const float hgt = w1 * v / m + 2.0f;
            const Rect b{cell.x1 + 1.0f, top, gap, hgt};
            if (top + hgt <= bottom && v >= 3.0f && free_of_placed(b)) label = Label{b, v, false, true};
        }
        for (const float f : {0.9f, 0.8f, 0.7f})
            if (!label) label = place_label(w1 * f, 2.2f, f * m, false);
        // Last resort, taken without any overlap test, so that each name gets a label. The width
        // is limited by the nearer neighbour's centre: with centres at 40, 100 and 150, the middle
        // cell gets 50 - 3 = 47.
        if (!label) {
            float room = 0.0f;
            if (k > 0) {
                room = c - centre(k - 1);
                if (k + 1 < grid.cells.size()) room = std::min(room, centre(k + 1) - c);
            } else if (grid.cells.size() > 1) {
                room = centre(1) - c;
            } else {
                room = 2.0f * std::min(c, width - c);
            }
            room -= 3.0f;
            label = Label{{c - room / 2.0f, s_row, room, std::max(std::min(2.2f * m, bottom - s_row), 0.0f)},
                          m, false, false, true};
        }
        // Last-resort boxes are recorded too, so later names keep clear of them.
        placed.push_back(label->box);
        labels.emplace_back(k, *label);
    }
    return labels;
}

void BoardEn::draw(sprites::SpriteLayer& layer, const BoardSlot& slot, std::span<const std::uint64_t> stations) const {
    const auto labels = layout(slot.art, layer.multiple(), stations);
    if (labels.empty()) return;
    // The lookups here and below cannot fail: a label exists only if layout found this grid and
    // this station's name.
    const BoardGrid& grid = grids.at(static_cast<std::uint16_t>(slot.art));
    for (const auto& [k, label] : labels) {
        const BoardName& name = names.at(stations[k]);
        sprites::TextStyle style;
        style.size = label.size;
        style.palette = slot.palette;
        style.colour = grid.cells[k].colour;
        style.vertical = label.vertical ? 1 : 0;
        style.align = label.vertical ? 0 : 1;
        layer.push_widget(slot.layer,
                          {label.box[0] + static_cast<float>(slot.x), label.box[1] + static_cast<float>(slot.y),
                           label.box[2], label.box[3]},
                          {sprites::WidgetKind::Text{style, label.two_lines ? name.split : name.name}});
    }
}

}  // namespace vantrel::board_en
