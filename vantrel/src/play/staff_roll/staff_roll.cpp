/*
 * Replaces the sprites of a staff roll by text laid out on screen, credit by credit.
 * StaffRollText::build reads ink, regions and text heights from the art and derives a name size
 * and a role size. StaffRoll::fits then lowers the name size until the credits that have items can
 * be laid out, and collect_staff_roll makes the final runs at that size, so fits has to run first.
 * Both go through layout_at, which either keeps a credit in place or hands its sprites to
 * place_band for columns above or below the middle. When no size fits, the result is empty and the
 * sprites stay.
 */
#include "vantrel/play/staff_roll.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vantrel::play {

// Parts of the art that are still drawn as sprites beside the new text. Type 0 keeps its place
// within the art, type 1 stands left of the text item with the given index, type 2 gets a row of
// its own after that item, and type 3 goes to the end of the second column.
const std::array<ArtPiece, 7> kArtPieces{{
    {0x3a8, {4, 6, 274, 85}, 0, 0},
    {0x3a8, {290, 56, 169, 28}, 0, 0},
    {0x3bd, {8, 25, 60, 33}, 1, 1},
    {0x3c2, {94, 2, 236, 43}, 2, 0},
    {0x3b5, {272, 18, 32, 16}, 2, 1},
    {0x3b6, {278, 18, 26, 16}, 2, 1},
    {0x3bc, {210, 7, 132, 17}, 3, 0},
}};

namespace {

constexpr std::string_view kNameSeparator = " · ";

// Gives at least one part: text without the separator comes back whole, and empty text gives one
// empty string. Neighbouring separators give empty parts, so "a\n\nb" split at newlines has three.
// The separator must not be empty, or find would match at 0 for ever.
std::vector<std::string> split(std::string_view text, std::string_view sep) {
    std::vector<std::string> out;
    for (;;) {
        const std::size_t at = text.find(sep);
        if (at == std::string_view::npos) {
            out.emplace_back(text);
            return out;
        }
        out.emplace_back(text.substr(0, at));
        text.remove_prefix(at + sep.size());
    }
}

// The most counted index other than 0 and `skip`, the highest of equals; none when no index
// counts.
std::optional<std::uint8_t> most_counted(const std::array<std::uint64_t, 256>& counts, std::optional<std::uint8_t> skip) {
    std::optional<std::uint8_t> best;
    for (std::size_t i = 1; i < 256; ++i) {
        if (counts[i] == 0 || (skip && i == *skip)) continue;
        if (!best || counts[i] >= counts[*best]) best = static_cast<std::uint8_t>(i);
    }
    return best;
}

// The shared group decides first; only a part in neither group is judged by its text, where a name
// separator marks a list of names.
StaffKind kind_of(const lettering::EntryPart& part) {
    if (part.shared_group == "ending.name") return StaffKind::Name;
    if (part.shared_group == "ending.role") return StaffKind::Role;
    return part.text.find(kNameSeparator) != std::string::npos ? StaffKind::Name : StaffKind::Other;
}

// The sprite's items, or none when it stays art.
std::optional<StaffSprite> analyse(const sprites::SpriteBank& bank, std::uint16_t art,
                                   const std::vector<lettering::EntryPart>& parts) {
    const auto image = bank.art_image(art);
    if (!image || image->width == 0 || image->height == 0) return std::nullopt;
    const std::size_t w = image->width, h = image->height;
    const auto at = [&](std::size_t x, std::size_t y) { return image->pixels[y * w + x]; };
    // The backdrop is taken to be the commonest nonzero index on the one-pixel frame of the art.
    // The top and bottom rows are counted whole and the other rows add their two ends, so no pixel
    // counts twice, not even in art one pixel wide.
    std::array<std::uint64_t, 256> border{};
    for (std::size_t y = 0; y < h; ++y) {
        if (y == 0 || y + 1 == h) {
            for (std::size_t x = 0; x < w; ++x) ++border[at(x, y)];
        } else {
            ++border[at(0, y)];
            if (w > 1) ++border[at(w - 1, y)];
        }
    }
    const auto backdrop = most_counted(border, std::nullopt);
    if (!backdrop) return std::nullopt;

    StaffSprite out{static_cast<std::uint16_t>(std::min<std::size_t>(w, 0xFFFF)),
                    static_cast<std::uint16_t>(std::min<std::size_t>(h, 0xFFFF)), {}};
    const std::optional<std::uint8_t> palette = bank.art_palette(static_cast<std::int16_t>(art));
    for (const lettering::EntryPart& part : parts) {
        // The region comes from a catalogue the user may edit: only its part inside the art
        // is counted, and a region wholly outside has no ink.
        const lettering::PixelRect r = part.region.value_or(
            lettering::PixelRect{0, 0, static_cast<std::uint16_t>(out.width), static_cast<std::uint16_t>(out.height)});
        // The sums are made in size_t, so a large start plus width cannot wrap in a narrower type.
        // In art 320 wide, a region at 300 with width 100 gives 300 to 320; one starting at 400
        // gives 320 to 320, and the loops below do not run.
        const std::size_t x0 = std::min<std::size_t>(r.x, w), x1 = std::min<std::size_t>(std::size_t{r.x} + r.w, w);
        const std::size_t y0 = std::min<std::size_t>(r.y, h), y1 = std::min<std::size_t>(std::size_t{r.y} + r.h, h);
        std::array<std::uint64_t, 256> counts{};
        for (std::size_t y = y0; y < y1; ++y)
            for (std::size_t x = x0; x < x1; ++x) ++counts[at(x, y)];
        const auto ink = most_counted(counts, backdrop);
        // One part without ink empties the whole sprite. It is still returned, with no items, so
        // that has_items refuses each credit using it rather than showing part of its text.
        if (!ink) return StaffSprite{out.width, out.height, {}};
        // The start values are the wrong way round on purpose: the first ink pixel sets both.
        // There is at least one, since the ink was counted in this same region.
        std::size_t first = y1, last = 0;
        for (std::size_t y = y0; y < y1; ++y)
            for (std::size_t x = x0; x < x1; ++x)
                if (at(x, y) == *ink) {
                    first = std::min(first, y);
                    last = std::max(last, y);
                }
        StaffItem item;
        item.kind = kind_of(part);
        // Names get a line each, so "A · B\nC" becomes three lines for a name item, while other
        // kinds break at newlines only.
        for (std::string& line : split(part.text, "\n")) {
            if (item.kind == StaffKind::Name) {
                for (std::string& name : split(line, kNameSeparator)) item.lines.push_back(std::move(name));
            } else {
                item.lines.push_back(std::move(line));
            }
        }
        if (item.kind == StaffKind::Name && part.kanji) {
            auto kanji = split(*part.kanji, kNameSeparator);
            // Kanji are matched to names by index, so a list of another length is dropped whole
            // instead of being paired wrongly.
            if (kanji.size() == item.lines.size()) item.kanji = std::move(kanji);
        }
        item.region = {static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(y0),
                       static_cast<std::uint16_t>(x1 - x0), static_cast<std::uint16_t>(y1 - y0)};
        item.ink = *ink;
        item.palette = palette.value_or(kStaffPalette);
        // Both end rows count: ink from row 4 to row 15 is 12 high.
        item.height = static_cast<float>(last - first + 1);
        out.items.push_back(std::move(item));
    }
    return out;
}

// The list must not be empty, which build checks before calling. With an even count the upper of
// the middle two is used: 10, 12, 16, 20 picks 16 and gives 12.
float median_size(std::vector<float> heights) {
    std::sort(heights.begin(), heights.end());
    return 0.75f * heights[heights.size() / 2];
}

// The pointer leads into text.sprites and holds only while that entry stays in the map.
const StaffSprite* sprite_of(const StaffRollText& text, std::uint16_t art) {
    const auto it = text.sprites.find(art);
    return it == text.sprites.end() ? nullptr : &it->second;
}

// Must hold before place_band runs, since that reads the result of sprite_of without a null test.
// An empty list counts as having no items.
bool has_items(const StaffRollText& text, const std::vector<StaffItemPlacement>& sprites) {
    return !sprites.empty() && std::all_of(sprites.begin(), sprites.end(), [&](const StaffItemPlacement& p) {
        const StaffSprite* s = sprite_of(text, p.art);
        return s && !s->items.empty();
    });
}

// True for a credit of exactly one sprite whose art has a type 0 piece. Such a credit is not
// rearranged into columns; with more sprites the piece still keeps its place, but the text goes
// through place_band.
bool in_place(const std::vector<StaffItemPlacement>& sprites) {
    return sprites.size() == 1 && std::any_of(kArtPieces.begin(), kArtPieces.end(), [&](const ArtPiece& a) {
               return a.art == sprites[0].art && a.type == 0;
           });
}

// One element of a text column: a text item, or an art piece placed as a sprite item.
struct Element {
    StaffItem item;
    bool sprite = false;
    std::uint16_t art = 0;
    ArtPiece piece;                 // the sprite item
    std::optional<ArtPiece> beside;  // the sprite beside the text
    float edge = 0;                 // where the item's region starts on screen
    float sx = 0, sy = 0;
};
using Column = std::vector<Element>;

// Measures items and columns at the sizes held in the text. It keeps references, so it sees the
// name size in force at each call, and both the text and the measure must outlive it.
struct Sizer {
    const StaffRollText& text;
    const StaffMeasure& measure;

    float size(const StaffItem& item) const { return item.kind == StaffKind::Name ? text.name_size : text.role_size; }
    // The distance between lines, larger than the font size: names at 20 are 34 apart, roles at 10
    // are 16 apart.
    float step(const StaffItem& item) const {
        return item.kind == StaffKind::Name ? 1.7f * text.name_size : 1.6f * text.role_size;
    }
    // Used both for measuring and for placing, so that a line is given room for kanji exactly when
    // they are drawn. An item whose kanji were dropped has an empty list and fails the index test.
    bool shows_kanji(const StaffItem& item, std::size_t line) const {
        return item.kind == StaffKind::Name && text.kanji_template && line < item.kanji.size();
    }
    float kanji_extra(const StaffItem& item, std::size_t line) const {
        if (!shows_kanji(item, line)) return 0.0f;
        return measure(" ", text.name_size).width +
               measure(format_staff_kanji(*text.kanji_template, item.kanji[line]), text.role_size).width;
    }
    float line_width(const StaffItem& item, std::size_t line) const {
        return measure(item.lines[line], size(item)).width + kanji_extra(item, line);
    }
    // A piece beside the text widens the whole item by its own width and a gap, the same gap
    // place_column steps over. Text 120 wide with a 60 wide piece at role size 10 takes 186.
    float width(const Element& e) const {
        if (e.sprite) return e.piece.rect.w;
        float w = 0;
        for (std::size_t i = 0; i < e.item.lines.size(); ++i) w = std::max(w, line_width(e.item, i));
        if (e.beside) w += e.beside->rect.w + 0.6f * text.role_size;
        return w;
    }
    float width(const Column& c) const {
        float w = 0;
        for (const Element& e : c) w = std::max(w, width(e));
        return w;
    }
    // An item with a piece beside it is as tall as the taller of the two. Two name lines at 20
    // take 68, which covers a piece 33 high with its gap of 6.
    float height(const Element& e) const {
        const float gap = 0.6f * text.role_size;
        if (e.sprite) return e.piece.rect.h + gap;
        const float lines = static_cast<float>(e.item.lines.size()) * step(e.item);
        return e.beside ? std::max(lines, e.beside->rect.h + gap) : lines;
    }
    // Looks at the names of all sprites, not of one credit, so that second columns can start at
    // the same offset from credit to credit. It depends on the name size and has to be measured
    // again when that changes.
    float shared_width() const {
        float w = 0;
        for (const auto& [art, sprite] : text.sprites)
            for (const StaffItem& item : sprite.items)
                if (item.kind == StaffKind::Name)
                    for (std::size_t i = 0; i < item.lines.size(); ++i) w = std::max(w, line_width(item, i));
        return w;
    }
    // The extent is relative to ref, and the box is centred on it. With top -12, bottom 4 and size
    // 20 the text is 16 high and the box 60, so the box starts at ref - 34 and its centre, like
    // the text's, is at ref - 4.
    TextRun run(std::string line, float x, float ref, float size, const sprites::TextExtent& ext, std::uint8_t ink,
                std::uint8_t palette) const {
        const float h = ext.bottom - ext.top;
        const float box = std::max(h + 4.0f, 3.0f * size);
        return {std::move(line), x, ref + ext.top - (box - h) / 2.0f, ext.width, box, size, ink, palette,
                text.font == lettering::FontChoice::Display};
    }
};

// Splits the widest line with a space among the role and other items of the column.
bool split_widest(Column& column, const Sizer& sz) {
    Element* best = nullptr;
    std::size_t best_line = 0;
    float best_width = -1;
    for (Element& e : column) {
        if (e.sprite || e.item.kind == StaffKind::Name) continue;
        for (std::size_t i = 0; i < e.item.lines.size(); ++i) {
            // A split uses up the space it cuts at, so each successful call leaves one space fewer
            // in the column. That is what makes the loop in place_band end.
            if (e.item.lines[i].find(' ') == std::string::npos) continue;
            const float w = sz.measure(e.item.lines[i], sz.text.role_size).width;
            if (w > best_width) {
                best = &e;
                best_line = i;
                best_width = w;
            }
        }
    }
    if (!best) return false;
    auto halves = split_text_widths(best->item.lines[best_line], sz.text.role_size, sz.measure);
    if (!halves) return false;
    auto& lines = best->item.lines;
    lines[best_line] = std::move(halves->first);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(best_line) + 1, std::move(halves->second));
    return true;
}

// Lays out the sprites of one band between top and bottom, names in the first column and the rest
// in the second. On false, out may already hold some runs, so the caller must discard it.
bool place_band(const StaffRollText& text, const StaffMeasure& measure, const std::vector<StaffItemPlacement>& band,
                float top, float bottom, float shared, LaidOutCredit& out) {
    const Sizer sz{text, measure};
    bool names = false;
    // Has to be known before the items are sorted into columns: a band without names puts all its
    // items in the first column, whatever their kind.
    for (const StaffItemPlacement& p : band)
        for (const StaffItem& item : sprite_of(text, p.art)->items) names = names || item.kind == StaffKind::Name;

    Column first, second;
    std::vector<Element> tail;
    float lowest = 0, highest = 0;
    bool any = false;
    for (const StaffItemPlacement& p : band) {
        const StaffSprite& s = *sprite_of(text, p.art);
        const float sx = p.x, sy = p.y;
        // Despite the names, lowest is the smallest y, the upper end of the art, and highest its
        // bottom end. Together they give the centre around which the columns are placed.
        lowest = any ? std::min(lowest, sy) : sy;
        highest = any ? std::max(highest, sy + s.height) : sy + s.height;
        any = true;
        for (std::size_t idx = 0; idx < s.items.size(); ++idx) {
            Element e;
            e.item = s.items[idx];
            e.art = p.art;
            e.edge = sx + e.item.region.x;
            e.sx = sx;
            e.sy = sy;
            // The piece must be set before the element goes into the column, because the column
            // stores a copy.
            for (const ArtPiece& a : kArtPieces)
                if (a.art == p.art && a.type == 1 && a.item == idx) e.beside = a;
            Column& col = !names || e.item.kind == StaffKind::Name ? first : second;
            col.push_back(e);
            for (const ArtPiece& a : kArtPieces)
                if (a.art == p.art && a.type == 2 && a.item == idx) {
                    Element piece;
                    piece.sprite = true;
                    piece.art = p.art;
                    piece.piece = a;
                    col.push_back(piece);
                }
        }
        for (const ArtPiece& a : kArtPieces) {
            if (a.art != p.art) continue;
            if (a.type == 3) {
                Element piece;
                piece.sprite = true;
                piece.art = p.art;
                piece.piece = a;
                tail.push_back(piece);
            } else if (a.type == 0) {
                // A piece that stays where it is keeps its place in a credit of several sprites.
                out.push_back(SpriteRun{p.art, sx + a.rect.x, sy + a.rect.y, a.rect});
            }
        }
    }
    // Held back until now so that these pieces follow the items of every sprite in the band. They
    // can fill the second column on their own.
    second.insert(second.end(), tail.begin(), tail.end());

    // Sprite rows are left out because their edge is still 0 and would pull the column to the left
    // side. The first column holds at least one text item here, given that has_items was true.
    float edge = 0;
    bool has_edge = false;
    for (const Element& e : first)
        if (!e.sprite) {
            edge = has_edge ? std::min(edge, e.edge) : e.edge;
            has_edge = true;
        }

    bool use_shared = true;
    float start = 0, offset = 0;
    for (;;) {
        const float w1 = sz.width(first), w2 = sz.width(second);
        // The block ends at 624 at most, and starts at the art's own left edge if there is room.
        // With a shared width of 200, a first column of 150, a name size of 20 and a second column
        // of 180, the offset is 220 and the block 400, so it may start at up to 224. A second
        // column of 420 gives -16, and something has to become narrower.
        offset = use_shared ? std::max(shared + text.name_size, w1 + text.name_size) : w1 + text.name_size;
        const float block = second.empty() ? w1 : offset + w2;
        start = std::min(624.0f - block, edge);
        if (start >= 15.99f) break;
        const bool second_has_sprite =
            std::any_of(second.begin(), second.end(), [](const Element& e) { return e.sprite; });
        // Giving up the shared offset comes before breaking lines, but only where the second
        // column holds a sprite. It happens once, as the flag is never set again.
        if (use_shared && second_has_sprite) {
            use_shared = false;
            continue;
        }
        // Lines of the second column are broken before those of the first. Names are never broken,
        // so when no other line has a space left the band fails.
        if (!split_widest(second, sz) && !split_widest(first, sz)) return false;
    }

    const float centre = (lowest + highest) / 2.0f;
    const auto place_column = [&](const Column& col, float x) {
        float total = 0;
        for (const Element& e : col) total += sz.height(e);
        if (total > bottom - top + 0.01f) return false;
        // Centres the column on the art, then keeps it inside the band. In a band from 4 to 150, a
        // column 100 high starts at 10 for a centre of 60, and at 4 for a centre of 30.
        float y = std::max(top, std::min(centre - total / 2.0f, bottom - total));
        for (const Element& e : col) {
            const float h = sz.height(e);
            if (e.sprite) {
                out.push_back(SpriteRun{e.art, x, y + (h - e.piece.rect.h) / 2.0f, e.piece.rect});
                y += h;
                continue;
            }
            float tx = x;
            if (e.beside) {
                out.push_back(SpriteRun{e.art, x, y + (h - e.beside->rect.h) / 2.0f, e.beside->rect});
                tx += e.beside->rect.w + 0.6f * text.role_size;
            }
            const float step = sz.step(e.item), size = sz.size(e.item);
            // Centres the lines in the item's height, which matters when the piece beside them is
            // the taller.
            const float text_top = y + (h - static_cast<float>(e.item.lines.size()) * step) / 2.0f;
            for (std::size_t i = 0; i < e.item.lines.size(); ++i) {
                // Leaves equal room above and below the font size within the line: with step 34
                // and size 20 the reference lies 27 down, 7 above the end of the line.
                const float ref = text_top + static_cast<float>(i) * step + (step + size) / 2.0f;
                const sprites::TextExtent ext = measure(e.item.lines[i], size);
                out.push_back(sz.run(e.item.lines[i], tx, ref, size, ext, e.item.ink, e.item.palette));
                if (sz.shows_kanji(e.item, i)) {
                    std::string k = format_staff_kanji(*text.kanji_template, e.item.kanji[i]);
                    const sprites::TextExtent kext = measure(k, text.role_size);
                    // The same sum as in kanji_extra, so the run ends within the width measured
                    // for the column. The shared ref keeps the kanji level with the name.
                    const float kx = tx + ext.width + measure(" ", text.name_size).width;
                    const std::uint8_t ink = e.item.ink == 7 ? 78 : e.item.ink;
                    out.push_back(sz.run(std::move(k), kx, ref, text.role_size, kext, ink, e.item.palette));
                }
            }
            y += h;
        }
        return true;
    };
    if (!place_column(first, start)) return false;
    if (!second.empty() && !place_column(second, start + offset)) return false;
    return true;
}

// One credit at the roll's shared width (the same for every credit at one name size, so
// measured once for all of them).
std::optional<LaidOutCredit> layout_at(const StaffRollText& text, const StaffMeasure& measure,
                                       const std::vector<StaffItemPlacement>& sprites, float upper, float lower,
                                       float shared);

}  // namespace

// Replaces each mark in the template; one without a mark comes back unchanged and the kanji do not
// appear. Inserted text is not searched again, because the search goes on after the mark.
std::string format_staff_kanji(std::string_view templ, std::string_view kanji) {
    constexpr std::string_view mark = "{kanji}";
    std::string out;
    for (;;) {
        const std::size_t at = templ.find(mark);
        if (at == std::string_view::npos) {
            out += templ;
            return out;
        }
        out += templ.substr(0, at);
        out += kanji;
        templ.remove_prefix(at + mark.size());
    }
}

// Tries each space and keeps the cut whose wider half is narrowest, the first of equals; the space
// itself is dropped. If each character were one wide, "Sound and Music" would give 9 at both cuts,
// and the result would be "Sound" and "and Music". Text without a space gives nothing.
std::optional<std::pair<std::string, std::string>> split_text_widths(std::string_view text, float size,
                                                                     const StaffMeasure& measure) {
    std::optional<std::size_t> best;
    float best_wider = 0;
    for (std::size_t at = text.find(' '); at != std::string_view::npos; at = text.find(' ', at + 1)) {
        const float wider = std::max(measure(text.substr(0, at), size).width, measure(text.substr(at + 1), size).width);
        if (!best || wider < best_wider) {
            best = at;
            best_wider = wider;
        }
    }
    if (!best) return std::nullopt;
    return std::pair{std::string(text.substr(0, *best)), std::string(text.substr(*best + 1))};
}

std::optional<StaffRollText> StaffRollText::build(
    const sprites::SpriteBank& bank, const std::map<std::uint16_t, std::vector<lettering::EntryPart>>& parts,
    const std::vector<StaffGroup>& full, const std::vector<StaffGroup>& plain, lettering::FontChoice font,
    std::optional<std::string> kanji_template) {
    StaffRollText out;
    out.font = font;
    out.kanji_template = std::move(kanji_template);
    std::vector<float> names, roles;
    for (const std::vector<StaffGroup>* list : {&full, &plain})
        for (const StaffGroup& g : *list)
            for (const StaffItemPlacement& p : g.items) {
                // Numbers that are negative as signed 16-bit values, 0x8000 and up, are not
                // analysed. Art already in the map is passed over too, so a sprite used in both
                // lists counts once in the medians.
                if (static_cast<std::int16_t>(p.art) < 0 || out.sprites.contains(p.art)) continue;
                const auto it = parts.find(p.art);
                if (it == parts.end()) continue;
                auto sprite = analyse(bank, p.art, it->second);
                if (!sprite) continue;
                for (const StaffItem& item : sprite->items) {
                    if (item.kind == StaffKind::Name) names.push_back(item.height);
                    if (item.kind == StaffKind::Role) roles.push_back(item.height);
                }
                // Sprites without items are stored as well; they add no heights, and has_items
                // turns their credits down later.
                out.sprites.emplace(p.art, std::move(*sprite));
            }
    // Both medians need at least one height, so without a name or without a role there is no text
    // at all.
    if (names.empty() || roles.empty()) return std::nullopt;
    out.name_size = median_size(std::move(names));
    out.role_size = median_size(std::move(roles));
    return out;
}

// The flag in the key tells the two lists apart, so groups with the same start do not collide. It
// also goes with the lower bound, which differs between the lists.
std::vector<StaffCredit> staff_credits(const std::vector<StaffGroup>& full, const std::vector<StaffGroup>& plain) {
    std::vector<StaffCredit> out;
    for (const StaffGroup& g : full)
        if (!g.items.empty()) out.push_back({{true, g.start}, g.items, kStaffUpperBound, kFullLowerBound});
    for (const StaffGroup& g : plain)
        if (!g.items.empty()) out.push_back({{false, g.start}, g.items, kStaffUpperBound, kPlainLowerBound});
    return out;
}

// Lays out a single credit and measures the shared width itself. The loops over many credits call
// layout_at instead, with a width measured once.
std::optional<LaidOutCredit> StaffRoll::layout(const StaffRollText& text, const StaffMeasure& measure,
                                               const std::vector<StaffItemPlacement>& sprites, float upper,
                                               float lower) {
    if (!has_items(text, sprites)) return std::nullopt;
    return layout_at(text, measure, sprites, upper, lower, Sizer{text, measure}.shared_width());
}

namespace {

std::optional<LaidOutCredit> layout_at(const StaffRollText& text, const StaffMeasure& measure,
                                       const std::vector<StaffItemPlacement>& sprites, float upper, float lower,
                                       float shared) {
    // Needed here as well, since collect_staff_roll passes in credits without testing them.
    if (!has_items(text, sprites)) return std::nullopt;
    LaidOutCredit out;
    if (in_place(sprites)) {
        const StaffItemPlacement& p = sprites[0];
        for (const ArtPiece& a : kArtPieces)
            if (a.art == p.art) out.push_back(SpriteRun{p.art, static_cast<float>(p.x) + a.rect.x,
                                                        static_cast<float>(p.y) + a.rect.y, a.rect});
        const Sizer sz{text, measure};
        for (const StaffItem& item : sprite_of(text, p.art)->items) {
            std::string joined;
            // The lines of an item become one run, with a space put in only once some text is
            // there.
            for (const std::string& line : item.lines) joined += (joined.empty() ? "" : " ") + line;
            const sprites::TextExtent ext = measure(joined, text.name_size);
            const float h = ext.bottom - ext.top;
            const float box = std::max(h + 4.0f, 3.0f * text.name_size);
            // Unlike in Sizer::run, the box is centred on the item's region, not on the measured
            // text. A sprite at y 100 with a region at 20, 30 high, has its centre at 135; a box
            // of 60 then starts at 105.
            const float centre = static_cast<float>(p.y) + item.region.y + item.region.h / 2.0f;
            out.push_back(TextRun{std::move(joined), static_cast<float>(p.x) + item.region.x, centre - box / 2.0f,
                                  ext.width, box, text.name_size, item.ink, item.palette,
                                  sz.text.font == lettering::FontChoice::Display});
        }
        return out;
    }
    // Sorts the sprites by their centres into the bands over and under the space between upper and
    // lower. With bounds 200 and 280 the middle is 240: a sprite at y 210, 40 high, has its centre
    // at 230 and goes above, while one centred on 240 goes below.
    const float middle = (upper + lower) / 2.0f;
    std::vector<StaffItemPlacement> above, below;
    for (const StaffItemPlacement& p : sprites) {
        const float centre = static_cast<float>(p.y) + sprite_of(text, p.art)->height / 2.0f;
        (centre < middle ? above : below).push_back(p);
    }
    // One band that does not fit drops the whole credit, including the runs already added.
    if (!above.empty() && !place_band(text, measure, above, 4.0f, upper - 4.0f, shared, out)) return std::nullopt;
    if (!below.empty() && !place_band(text, measure, below, lower + 4.0f, 476.0f, shared, out)) return std::nullopt;
    return out;
}

}  // namespace

// Tries name sizes downwards in steps of 0.5 and leaves the first that works in text, where
// collect_staff_roll reads it. With a measured size of 20 and a role size of 12 it tries 20, 19.5,
// 19, 18.5 and 18. A measured size under 1.5 role sizes fails at once, and any failure leaves the
// measured size in place.
bool StaffRoll::fits(StaffRollText& text, const StaffMeasure& measure, const std::vector<StaffCredit>& credits) {
    const float measured = text.name_size;
    const float floor = 1.5f * text.role_size;
    if (measured < floor) return false;
    for (float s = measured; s >= floor; s -= 0.5f) {
        text.name_size = s;
        const float shared = Sizer{text, measure}.shared_width();
        const bool all = std::all_of(credits.begin(), credits.end(), [&](const StaffCredit& c) {
            // A credit without usable items does not count against the size; it gets no entry
            // later and stays as sprites.
            return !has_items(text, c.sprites) ||
                   layout_at(text, measure, c.sprites, c.upper, c.lower, shared).has_value();
        });
        if (all) return true;
    }
    text.name_size = measured;
    return false;
}

// Expects the text as fits left it. A credit that cannot be laid out has no entry, and of two with
// the same key the first is kept.
std::map<CreditKey, LaidOutCredit> collect_staff_roll(const StaffRollText& text, const StaffMeasure& measure,
                                                      const std::vector<StaffCredit>& credits) {
    std::map<CreditKey, LaidOutCredit> out;
    const float shared = Sizer{text, measure}.shared_width();
    for (const StaffCredit& c : credits)
        if (auto laid = layout_at(text, measure, c.sprites, c.upper, c.lower, shared)) out.emplace(c.key, std::move(*laid));
    return out;
}

// A trial call decides whether the bank can measure this font at all. The returned function refers
// to the bank, which must outlive it, and gives a default extent for text the bank cannot measure.
std::optional<StaffMeasure> bank_measure(const sprites::SpriteBank& bank, lettering::FontChoice font) {
    const bool display = font == lettering::FontChoice::Display;
    if (!bank.text_extent("", 1.0f, display)) return std::nullopt;
    return StaffMeasure([&bank, display](std::string_view text, float size) {
        return bank.text_extent(text, size, display).value_or(sprites::TextExtent{});
    });
}

std::map<CreditKey, LaidOutCredit> lay_out_staff_roll(
    const sprites::SpriteBank& bank, const StaffMeasure& measure,
    const std::map<std::uint16_t, std::vector<lettering::EntryPart>>& parts, const EndingTables& tables,
    lettering::FontChoice font, std::optional<std::string> kanji_template) {
    const auto full = ending_item_list(tables, true);
    const auto plain = ending_item_list(tables, false);
    auto text = StaffRollText::build(bank, parts, full, plain, font, std::move(kanji_template));
    if (!text) return {};
    const auto credits = staff_credits(full, plain);
    if (!StaffRoll::fits(*text, measure, credits)) {
        std::fputs("[ending] staff roll does not fit as text; the sprites stay\n", stdout);
        return {};
    }
    return collect_staff_roll(*text, measure, credits);
}

// The same font serves for measuring and for the runs, so widths match what is drawn. Without
// staff_kanji no template is passed, and that alone switches the kanji off in measuring and
// placing.
std::map<CreditKey, LaidOutCredit> lay_out_staff_roll(const sprites::SpriteBank& bank, const EndingTables& tables,
                                                      const locale::CaptionTemplates& templates, bool staff_kanji) {
    const lettering::FontChoice font = templates.fonts[0];
    const auto measure = bank_measure(bank, font);
    if (!measure) return {};
    return lay_out_staff_roll(bank, *measure, templates.sprite_parts, tables, font,
                              staff_kanji ? std::optional(templates.staff_kanji) : std::nullopt);
}

}  // namespace vantrel::play
