#pragma once
// Fixtures of the options and port settings tests: front-end tables built in code, interface
// strings from a small catalogue (a key it leaves out answers with itself), and the layer's
// widgets as lines with their text style.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantrel/front/front_tables.hpp"
#include "vantrel/front/menu.hpp"
#include "vantrel/english/locale/ui_strings.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/layer_dump.hpp"

namespace vantrel::front::test {

// Option lists of 7, 4, 2, 2, 3 and 1 values over cells 0 … 23; selected cell k is sprite
// 600 + k, normal cell k sprite 700 + k, both with rectangle (k mod 3, 0 or 1, 4, 2).
inline FrontTables option_tables(std::size_t cells = 38, bool dreamcast = false) {
    FrontTables t;
    t.origin_x = 16;
    t.origin_y = 8;
    t.is_dreamcast = dreamcast;
    for (std::size_t i = 0; i < 11; ++i) {
        t.title_sprites[i] = static_cast<std::uint16_t>(1500 + i);
        t.subtitle_cells[i] = {static_cast<std::int16_t>(2000 + i), 0, 0, 6, 2};
    }
    for (std::size_t i = 0; i < 10; ++i) t.guide_cells[i] = {static_cast<std::int16_t>(2100 + i), 0, 0, 3, 2};
    t.option_lists = {{{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12}, {13, 14, 15}, {16, 17, 18}, {19, 20, 21, 22},
                       {23, 24}}};
    for (std::size_t k = 0; k < cells; ++k) {
        const auto r = static_cast<std::uint8_t>(k % 3);
        t.selected_cells.push_back({static_cast<std::int16_t>(600 + k), r, 0, 4, 2});
        t.normal_cells.push_back({static_cast<std::int16_t>(700 + k), r, 1, 4, 2});
    }
    t.mode_captions = {1190, 1191, 1192, 1193, 1194, 1195};
    return t;
}

// White, grey, gold, blue and black as entries 1 to 5 of palette 24.
inline const TextColours kColours{{{24, 1}, {24, 2}, {24, 3}, {24, 4}, {24, 5}}};

// An English catalogue of four texts in a folder of its own.
struct TestStrings {
    testkit::TempDir dir;
    locale::UiStrings strings = make(dir);

private:
    static locale::UiStrings make(const testkit::TempDir& d) {
        testkit::write_file(d / "en.toml", testkit::ascii("[meta]\nlanguage = \"en\"\nname = \"x\"\n[ui]\n"
                                                          "status_flag = \"set by {src}, {src}\"\n"
                                                          "status_env = \"from {src}\"\non = \"On\"\noff = \"Off\"\n"));
        return locale::UiStrings("en", d.path());
    }
};

// The slot lines of slots first … last.
inline std::vector<std::string> slot_lines(const sprites::SpriteLayer& layer, std::size_t first, std::size_t last) {
    std::vector<std::string> out;
    for (std::size_t n = first; n <= last; ++n)
        if (!(layer.slots[n] == sprites::Slot{})) out.push_back(testkit::slot_line(n, layer.slots[n]));
    return out;
}

// Each widget's dump line followed by its colours: " ink p,c" and " outline p,c" for texts,
// " ink p,c" for legends.
inline std::vector<std::string> widget_lines(const sprites::SpriteLayer& layer) {
    std::vector<std::string> dump = testkit::layer_dump(layer);
    std::vector<std::string> out;
    const std::size_t first = dump.size() - layer.widgets.size() - layer.fans.size();
    for (std::size_t i = 0; i < layer.widgets.size(); ++i) {
        std::string line = dump[first + i];
        if (const auto* t = std::get_if<sprites::WidgetKind::Text>(&layer.widgets[i].kind.value)) {
            line += fmt::format(" size {} ink {},{}", t->style.size.value_or(-1.0f), t->style.palette, t->style.colour);
            if (t->style.outline) line += fmt::format(" outline {},{}", t->style.outline_palette, t->style.outline_colour);
        } else if (const auto* l = std::get_if<sprites::WidgetKind::Legend>(&layer.widgets[i].kind.value)) {
            line += fmt::format(" ink {},{}", l->style.palette, l->style.colour);
        }
        out.push_back(line);
    }
    return out;
}

}  // namespace vantrel::front::test
