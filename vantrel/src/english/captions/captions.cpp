/*
 * Turns caption templates, station names and lettering measured from sprite art into text widgets,
 * and finds where landmark art carries its lettering. Captions::make has to succeed first: it
 * measures one caption sprite and one banner sprite and stores the names by station position.
 * format then combines a template, a name and one of the two styles, and station_line calls it for
 * the HUD with the caption style. landmark_lines works apart from that class but shares
 * measure_lettering with it.
 */
#include "vantrel/english/captions/captions.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel::captions {
namespace {

std::string fill_name(std::string_view text, std::string_view name) {
    static constexpr std::string_view field = "{name}";
    std::string out;
    // The search resumes after the field in the template, not in the output, so a name that itself
    // contains {name} is copied as is and cannot loop.
    for (std::size_t i = 0;;) {
        const std::size_t at = text.find(field, i);
        if (at == std::string_view::npos) {
            out.append(text.substr(i));
            return out;
        }
        out.append(text.substr(i, at - i));
        out.append(name);
        i = at + field.size();
    }
}

}  // namespace

std::optional<Captions> Captions::make(const sprites::SpriteBank& bank, std::span<const CaptionStation> stations,
                                       std::uint16_t caption_station, std::uint16_t banner_station,
                                       const std::map<std::uint16_t, std::string>& sprite_texts, Templates templates,
                                       std::array<FontChoice, 2> fonts) {
    const auto caption_style = measure_lettering(bank, caption_station);
    const auto banner_style = measure_lettering(bank, banner_station);
    if (!caption_style || !banner_style) return std::nullopt;
    Captions c;
    c.templates = std::move(templates);
    // Names are keyed by the station's place in the span, not by its sprite id. A station without
    // a text gets no key, and format answers nullopt for it.
    for (std::size_t i = 0; i < stations.size(); ++i)
        if (auto t = sprite_texts.find(stations[i].caption_name); t != sprite_texts.end()) c.names[i] = t->second;
    c.styles = {*caption_style, *banner_style};
    c.fonts = fonts;
    return c;
}

std::optional<TextWidget> Captions::format(std::size_t position, std::uint32_t kind, std::size_t style,
                                           std::array<float, 4> box, bool centred) const {
    const auto name = names.find(position);
    if (name == names.end() || kind >= caption_kinds || style >= styles.size() || !templates[kind])
        return std::nullopt;
    const LetteringStyle& s = styles[style];
    const float pad = s.has_second ? 1.0f : 0.0f;
    TextWidget w;
    w.text = fill_name(*templates[kind], name->second);
    // Lettering with a second colour gets 1 more on each side for its outline: x 40, width 560
    // becomes x 39, width 562. The height of the given box is ignored in favour of the art's
    // height.
    w.box = {box[0] - pad, box[1] - pad, box[2] + 2.0f * pad, s.height + 2.0f * pad};
    w.style.size = s.size;
    w.style.palette = caption_palette;
    w.style.colour = s.ink;
    if (s.has_second) {
        w.style.outline = 1;
        w.style.outline_palette = caption_palette;
        w.style.outline_colour = s.second;
    }
    if (s.has_backdrop) {
        w.style.backing = 1;
        w.style.backing_palette = caption_palette;
        w.style.backing_colour = s.backdrop;
    }
    w.style.display_font = fonts[style] == FontChoice::Display ? 1 : 0;
    w.style.align = centred ? 1 : 0;
    return w;
}

std::optional<TextWidget> Captions::station_line(const CaptionHud& hud, std::size_t position, std::uint32_t kind,
                                                 float y) {
    if (!hud.captions) return std::nullopt;
    // Only the low four bits choose the template, so 0x12 asks for kind 2. The box height can stay
    // 0 because format replaces it.
    return hud.captions->format(position, kind & 15, 0, {40.0f, y, 560.0f, 0.0f}, true);
}

LandmarkLines landmark_lines(const sprites::SpriteBank& bank, std::span<const LandmarkRecord> records,
                             const std::map<std::uint16_t, std::string>& names) {
    LandmarkLines lines;
    for (const LandmarkRecord& r : records) {
        if (r.sprite & 0x8000) continue;
        const auto name = names.find(r.sprite);
        if (name == names.end()) continue;
        const auto art = bank.art_image(r.sprite);
        if (!art) continue;
        const auto style = measure_lettering(bank, r.sprite);
        if (!style) continue;
        // left starts past the last column and right at 0, so the first non-zero pixel sets both.
        // Pixels in columns 3 to 9 give left 3 and right 10, hence a width of 7.
        std::size_t left = art->width, right = 0, bottom = 0;
        for (std::size_t y = 0; y < art->height; ++y)
            for (std::size_t x = 0; x < art->width; ++x)
                if (art->pixels[y * art->width + x] != 0) {
                    left = std::min(left, x);
                    right = std::max(right, x + 1);
                    bottom = y + 1;
                }
        if (left >= right) continue;
        // Art is at most 255 tiles a side, so its columns and rows fit 16 bits.
        lines.insert_or_assign(r.sprite, LandmarkLine{name->second, *style, static_cast<std::uint16_t>(left),
                                                      static_cast<std::uint16_t>(right - left),
                                                      static_cast<std::uint16_t>(bottom)});
    }
    return lines;
}

}  // namespace vantrel::captions
