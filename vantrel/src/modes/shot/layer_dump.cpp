/*
 * Writes a sprite layer as plain text, one record per line: canvas and widget count, then the
 * slots in use, the palettes those slots name, and the fans. Slots are walked before palettes
 * because the walk marks which palettes are needed. The text is built in memory and then written
 * in one call.
 */
#include "vantrel/modes/shot/layer_dump.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <span>

#include "vantrel/base/files.hpp"

namespace vantrel::shot {

namespace {

// Anchors above 2 act as right for slots and fans, as the compositors place them.
std::size_t shift_of(sprites::Anchor anchor, std::size_t wide) {
    return sprites::anchor_shift(anchor, wide, false);
}

}  // namespace

std::string layer_dump_text(const sprites::SpriteLayer& layer) {
    std::string out;
    auto line = std::back_inserter(out);
    fmt::format_to(line, "canvas {} {} scale {} wide {} shake {} {}\n", layer.canvas_width(), layer.canvas_height(),
                   layer.scale, layer.wide, layer.shake[0], layer.shake[1]);
    fmt::format_to(line, "widgets {}\n", layer.widgets.size());

    std::array<bool, sprites::layer_palettes> used{};
    // Goes from level 3 down to 0, and from the highest slot index to the lowest within each
    // level. A slot whose level lies outside that range is not listed. The inner test compares
    // before it decrements, so slot 0 is visited and the unsigned index does not wrap.
    for (int level = 3; level >= 0; --level) {
        for (std::size_t i = sprites::layer_slots; i-- > 0;) {
            const sprites::Slot& s = layer.slots[i];
            if (s.layer != level || s.tbl < 0) continue;
            // Rectangle bytes are shown as signed, so 255 prints as -1.
            const auto rect = [&](std::size_t k) { return static_cast<std::int8_t>(s.rect[k]); };
            fmt::format_to(line, "slot {} tbl {} x {} y {} rect {} {} {} {} pal {} layer {} shift {}\n", i, s.tbl, s.x,
                           s.y, rect(0), rect(1), rect(2), rect(3), s.pal, s.layer,
                           shift_of(layer.anchors[i], layer.wide));
            used[s.pal] = true;
        }
    }
    for (std::size_t p = 0; p < used.size(); ++p) {
        if (!used[p] || p >= layer.palettes.size() || layer.palettes[p].set != 1) continue;  // drawn only when 1
        fmt::format_to(line, "palette {}", p);
        for (const std::uint32_t colour : layer.palettes[p].colours) fmt::format_to(line, " {:08x}", colour);
        out += '\n';
    }
    for (const sprites::Fan& fan : layer.fans) {
        fmt::format_to(line, "fan {} argb {:08x}", shift_of(fan.anchor, layer.wide), fan.argb);
        // The count is capped by the size of the point list, so a larger count cannot read past
        // its end.
        const std::size_t n = std::min<std::size_t>(fan.count, fan.points.size());
        for (std::size_t k = 0; k < n; ++k) fmt::format_to(line, " {} {}", fan.points[k][0], fan.points[k][1]);
        out += '\n';
    }
    return out;
}

// An error from the write gains the path as context, so the caller can tell which file failed.
std::expected<void, Error> write_layer_dump(const sprites::SpriteLayer& layer, const std::filesystem::path& path) {
    const std::string text = layer_dump_text(layer);
    auto written = write_whole_file(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) return std::unexpected(std::move(written.error()).context(fmt::format("writing {}", path_text(path))));
    return {};
}

}  // namespace vantrel::shot
