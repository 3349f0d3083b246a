/*
 * Rebuilds one dumped frame once per ×4 sprite method and writes each result as a PNG, followed by
 * a sheet of cut-outs. read_frame_inputs comes first, since it supplies the parsed dump and the
 * world picture that recompose_frame works from. For each method the slots' sprites are enlarged,
 * draw_layer_canvas pastes them and the fans on a transparent canvas, and blend_over_world fits
 * that canvas over the world. The finished frames stay in memory beside their methods so that
 * crops_sheet can cut the same regions from each. A method that fails to upscale is reported and
 * left out, while read and write errors end the work.
 */
#include "hud_upscale/recompose.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "hud_upscale/caption_font.hpp"
#include "vantrel/base/files.hpp"

namespace vantrel::tools::hud_upscale {

// Two units meet here: the fan's shift is in pixels of the dumped canvas and scales by r, while
// shake and points are in design pixels and scale by f. With f = 4 and a dump scale of 2, r is 2,
// so shift 10, shake 1 and px 5 give 10 × 2 + (1 + 5) × 4 = 44. The shift moves x alone, and
// nothing is rounded, so fill_triangle gets the exact outline.
std::vector<std::pair<double, double>> fan_points_to_canvas(const DumpFan& fan, std::int32_t shake_x,
                                                            std::int32_t shake_y, std::uint32_t f, double r) {
    std::vector<std::pair<double, double>> points;
    points.reserve(fan.points.size());
    for (const auto& [px, py] : fan.points)
        points.emplace_back(fan.shift * r + (double(shake_x) + px) * f, (double(shake_y) + py) * f);
    return points;
}

namespace {

// Tests each pixel centre in the triangle's clipped bounding box against the three edges; word is
// already packed by rgba_word.
void fill_triangle(PixelImage& canvas, std::pair<double, double> p0, std::pair<double, double> p1,
                   std::pair<double, double> p2, std::uint32_t word) {
    const auto [x0, y0] = p0;
    const auto [x1, y1] = p1;
    const auto [x2, y2] = p2;
    // Widens the range to whole pixels and clips it to the canvas: -3.2 to 5.1 on a side of 4
    // becomes 0 to 4. A triangle wholly off one side gets an empty range, so the loops below don't
    // run.
    const auto span_of = [](double lo, double hi, std::uint32_t size) {
        const double first = std::max(std::floor(lo), 0.0);
        const double last = std::min(std::ceil(hi), double(size));
        return std::pair<std::int64_t, std::int64_t>{static_cast<std::int64_t>(first),
                                                     last > first ? static_cast<std::int64_t>(last)
                                                                  : static_cast<std::int64_t>(first)};
    };
    const auto [xa, xb] = span_of(std::min({x0, x1, x2}), std::max({x0, x1, x2}), canvas.width);
    const auto [ya, yb] = span_of(std::min({y0, y1, y2}), std::max({y0, y1, y2}), canvas.height);
    for (std::int64_t y = ya; y < yb; ++y) {
        for (std::int64_t x = xa; x < xb; ++x) {
            const double cx = double(x) + 0.5, cy = double(y) + 0.5;
            const double e0 = (cy - y0) * (x1 - x0) - (cx - x0) * (y1 - y0);
            const double e1 = (cy - y1) * (x2 - x1) - (cx - x1) * (y2 - y1);
            const double e2 = (cy - y2) * (x0 - x2) - (cx - x2) * (y0 - y2);
            // The three edge values share a sign inside the triangle, and which sign depends on
            // the winding, so both are accepted. Zero counts as inside: a centre on an edge shared
            // by two triangles is painted twice with the same opaque word, which leaves no seam.
            if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0))
                canvas.pixels[static_cast<std::size_t>(y) * canvas.width + static_cast<std::size_t>(x)] = word;
        }
    }
}

}  // namespace

void fill_fan(PixelImage& canvas, std::span<const std::pair<double, double>> points, std::uint32_t argb) {
    if (points.size() < 3) return;
    // The colour's top byte is dropped: 0x80FF2010 is painted as red 255, green 32, blue 16 at
    // full alpha.
    const std::uint32_t word = rgba_word(static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                                         static_cast<std::uint8_t>(argb), 255);
    // Five points give the triangles (0, 1, 2), (0, 2, 3) and (0, 3, 4).
    for (std::size_t i = 1; i + 1 < points.size(); ++i) fill_triangle(canvas, points[0], points[i], points[i + 1], word);
}

// Needs dump.canvas to be set with a scale above zero, as both are used unchecked. Painting order
// is the slot order, so a later slot covers an earlier one.
PixelImage draw_layer_canvas(const LayerDump& dump, std::span<const PixelImage> sprites, std::uint32_t f) {
    // Sprites and slots are paired by index below, so a differing count is a caller's mistake and
    // not bad input.
    if (sprites.size() != dump.slots.size()) std::abort();
    const DumpCanvas& c = *dump.canvas;
    // Converts pixels of the dumped canvas to pixels of this one; f converts design pixels.
    const double r = double(f) / c.scale;
    PixelImage canvas = PixelImage::filled(static_cast<std::uint32_t>(layer_canvas_side(c.width, f, c.scale)),
                                           static_cast<std::uint32_t>(layer_canvas_side(c.height, f, c.scale)), 0);
    for (std::size_t i = 0; i < dump.slots.size(); ++i) {
        const DumpSlot& slot = dump.slots[i];
        const PixelImage& sprite = sprites[i];
        // The shift is rounded on its own to keep sprites on whole pixels. With f = 4, r = 2,
        // shift 5, slot.x 10 and shake -1, x0 is 10 + 4 × 9 = 46. The sum is widened to 64 bits
        // before the multiplication so that large dump values don't overflow.
        const std::int64_t x0 = round_half_away(slot.shift * r) + std::int64_t{f} * (std::int64_t{slot.x} + dump.shake_x);
        const std::int64_t y0 = std::int64_t{f} * (std::int64_t{slot.y} + dump.shake_y);
        for (std::int64_t row = 0; row < sprite.height; ++row) {
            const std::int64_t y = y0 + row;
            // The position may be negative or run past the edge, so each row and column is clipped
            // separately.
            if (y < 0 || y >= canvas.height) continue;
            for (std::int64_t col = 0; col < sprite.width; ++col) {
                const std::int64_t x = x0 + col;
                if (x < 0 || x >= canvas.width) continue;
                const std::uint32_t word = sprite.pixels[static_cast<std::size_t>(row) * sprite.width + col];
                // Alpha is cut to all or nothing: 127 leaves what lies below, 128 is stored as
                // 255. The canvas therefore holds just opaque pixels and untouched zeros.
                if ((word >> 24) < 128) continue;
                canvas.pixels[static_cast<std::size_t>(y) * canvas.width + static_cast<std::size_t>(x)] =
                    (word & 0x00FFFFFFu) | 0xFF000000u;
            }
        }
    }
    // The fans go last because they lie over the slots.
    for (const DumpFan& fan : dump.fans) fill_fan(canvas, fan_points_to_canvas(fan, dump.shake_x, dump.shake_y, f, r), fan.argb);
    return canvas;
}

namespace {

// The layer fitted over the world picture and blended in linear light, single precision.
PixelImage blend_over_world(const WorldPicture& world, const PixelImage& layer) {
    // The smaller ratio lets the whole layer fit. A 2560 × 1440 layer on a 1920 × 1200 world has
    // ratios 0.75 and 0.833, so it becomes 1920 × 1080 with 60 rows of bare world above and below.
    const double q = std::min(double(world.width) / layer.width, double(world.height) / layer.height);
    const auto wf = static_cast<std::uint32_t>(std::round(layer.width * q));
    const auto hf = static_cast<std::uint32_t>(std::round(layer.height * q));
    const std::vector<LinearPixel> fitted = resample_sharp_bilinear(layer, wf, hf);
    // The sizes are unsigned, so the comparison keeps the subtraction from wrapping. An odd
    // remainder puts the extra pixel on the right or at the bottom.
    const std::int64_t ox = world.width > wf ? (world.width - wf) / 2 : 0;
    const std::int64_t oy = world.height > hf ? (world.height - hf) / 2 : 0;
    const auto& lin = srgb_to_linear_table();
    PixelImage out{world.width, world.height, std::vector<std::uint32_t>(std::size_t{world.width} * world.height)};
    for (std::int64_t y = 0; y < world.height; ++y) {
        for (std::int64_t x = 0; x < world.width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * world.width + static_cast<std::size_t>(x);
            float c[3] = {lin[world.rgb[at * 3]], lin[world.rgb[at * 3 + 1]], lin[world.rgb[at * 3 + 2]]};
            const std::int64_t lx = x - ox, ly = y - oy;
            // Outside the fitted rectangle the world colour passes through unchanged.
            if (lx >= 0 && ly >= 0 && lx < wf && ly < hf) {
                const LinearPixel& l = fitted[static_cast<std::size_t>(ly) * wf + static_cast<std::size_t>(lx)];
                // The resampled colours are already weighted by their alpha, so the layer is added
                // without another multiplication. Half-covered white is 0.5 with alpha 0.5; over a
                // world value of 0.2 it gives 0.2 × 0.5 + 0.5 = 0.6.
                const float keep = 1.0f - l.a;
                c[0] = c[0] * keep + l.r;
                c[1] = c[1] * keep + l.g;
                c[2] = c[2] * keep + l.b;
            }
            out.pixels[at] = rgba_word(linear_to_srgb_byte(c[0]), linear_to_srgb_byte(c[1]), linear_to_srgb_byte(c[2]), 255);
        }
    }
    return out;
}

}  // namespace

// The first frame's size sets the regions and the row height for all rows. No frames give a
// picture of size 0 × 0.
PixelImage crops_sheet(std::span<const std::pair<SpriteMethod, PixelImage>> frames) {
    if (frames.empty()) return {};
    const std::int64_t w = frames[0].second.width, h = frames[0].second.height;
    struct Region {
        std::int64_t x, y, width, height;
    };
    // Multiplying before dividing keeps the integer fractions close. A 640 × 480 frame gives 192 ×
    // 113 at (0, 0), 192 × 113 at (448, 0), 128 × 150 at (0, 330) and 256 × 150 at (192, 330).
    const std::array<Region, 4> regions = {{{0, 0, 3 * w / 10, 113 * h / 480},
                                            {7 * w / 10, 0, 3 * w / 10, 113 * h / 480},
                                            {0, 11 * h / 16, w / 5, 5 * h / 16},
                                            {3 * w / 10, 11 * h / 16, 2 * w / 5, 5 * h / 16}}};
    // The 39 pixels hold the caption above the crops; at 640 × 480 a row is 150 + 39 = 189 high.
    const std::int64_t row_height = std::max(113 * h / 480, 5 * h / 16) + 39;
    // The four region widths plus five gaps of 12: one at each end and three between. The terms
    // must match the regions above.
    const std::int64_t sheet_width = 3 * w / 10 + 3 * w / 10 + w / 5 + 2 * w / 5 + 60;
    PixelImage sheet = PixelImage::filled(static_cast<std::uint32_t>(sheet_width),
                                          static_cast<std::uint32_t>(row_height * std::int64_t(frames.size())),
                                          rgba_word(28, 31, 36, 255));
    for (std::size_t j = 0; j < frames.size(); ++j) {
        const auto& [method, picture] = frames[j];
        const std::int64_t top = std::int64_t(j) * row_height;
        // The label goes by position, so it relies on the frames keeping the order of methods_x4,
        // where nearest comes first.
        draw_caption_text(sheet, 12, top + 12, j == 0 ? method.caption() + " (THE GAME NOW)" : method.caption());
        std::int64_t x = 12;
        for (const Region& region : regions) {
            PixelImage cut{static_cast<std::uint32_t>(region.width), static_cast<std::uint32_t>(region.height), {}};
            // Zero is transparent, so the sheet's background shows wherever a frame is smaller
            // than the first one.
            cut.pixels.assign(std::size_t(region.width) * region.height, 0);
            for (std::int64_t row = 0; row < region.height; ++row) {
                const std::int64_t sy = region.y + row;
                if (sy >= picture.height) break;
                for (std::int64_t col = 0; col < region.width; ++col) {
                    const std::int64_t sx = region.x + col;
                    if (sx >= picture.width) break;
                    cut.pixels[std::size_t(row) * region.width + col] = picture.pixels[std::size_t(sy) * picture.width + sx];
                }
            }
            blend_onto(sheet, cut, x, top + 39);
            x += region.width + 12;
        }
    }
    return sheet;
}

std::expected<FrameInputs, Error> read_frame_inputs(const std::filesystem::path& dump_path, std::ostream& err) {
    auto text = read_whole_file(dump_path);
    // The path is added here because the reader is given no separate name for its messages;
    // parse_world_ppm takes the name as an argument, so its error is passed on as it is.
    if (!text) return std::unexpected(std::move(text.error()).context(path_text(dump_path)));
    auto dump = parse_layer_dump(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!dump) return std::unexpected(std::move(dump.error()).context(path_text(dump_path)));
    // Widgets are no error: the frame is still rebuilt, without them.
    if (dump->widgets != 0) {
        err << fmt::format("{}: {} text widgets are not recomposed (shoot with --lang ja)\n", path_text(dump_path),
                           dump->widgets);
        err.flush();
    }
    std::string stem = dump_stem(dump_path);
    const std::filesystem::path world_path = world_picture_path(dump_path);
    auto world_bytes = read_whole_file(world_path);
    if (!world_bytes) return std::unexpected(std::move(world_bytes.error()).context(path_text(world_path)));
    auto world = parse_world_ppm(*world_bytes, path_text(world_path));
    if (!world) return std::unexpected(std::move(world.error()));
    return FrameInputs{std::move(stem), std::move(*dump), std::move(*world)};
}

// The sprites are cut once and shared by all methods. A slot whose sprite can't be cut ends the
// call before a folder is created.
std::expected<void, Error> recompose_frame(const FrameInputs& inputs, const HudArt& art,
                                           const std::filesystem::path& out, const ExternalTools& tools,
                                           bool allow_external, std::ostream& err) {
    const LayerDump* dump = &inputs.dump;
    const WorldPicture* world = &inputs.world;
    const std::string& stem = inputs.stem;
    std::vector<IndexedSprite> sprites;
    sprites.reserve(dump->slots.size());
    for (const DumpSlot& slot : dump->slots) {
        auto sprite = dump_slot_sprite(art, dump->palettes, slot.tbl, slot.pal, slot.rect);
        if (!sprite) return std::unexpected(std::move(sprite.error()));
        // Slot order must be kept, because draw_layer_canvas matches sprite i to slot i.
        sprites.push_back(std::move(*sprite));
    }
    const std::filesystem::path frames_folder = out / "frames";
    std::error_code ec;
    // A folder that already exists sets no error, so repeated runs into the same place work.
    std::filesystem::create_directories(frames_folder, ec);
    if (ec) return std::unexpected(system_error(ec).context("creating " + path_display_text(frames_folder)));

    std::vector<std::pair<SpriteMethod, PixelImage>> frames;
    for (const SpriteMethod& method : methods_x4()) {
        // This method's sprites come out at 4 × 5/6, about 3.33 times their size, while
        // draw_layer_canvas places slots at the whole method.scale, so they wouldn't fill their
        // places.
        if (method.kind == SpriteMethod::Kind::SharpBilinear) continue;
        if (method.external() && !allow_external) continue;
        auto upscaled = apply_sprite_method(sprites, method, tools);
        // A failed upscale costs this one method, whereas a failed write below ends the call.
        if (!upscaled) {
            err << fmt::format("{}: skipped ({})\n", method.id(), upscaled.error().short_form());
            err.flush();
            continue;
        }
        PixelImage picture = blend_over_world(*world, draw_layer_canvas(*dump, *upscaled, method.scale));
        auto written = write_sheet_png(picture, frames_folder / fmt::format("{}_{}.png", stem, method.id()));
        if (!written) return std::unexpected(std::move(written.error()));
        err << fmt::format("{}: {}\n", stem, method.id());
        err.flush();
        // The picture is moved away here, so this has to follow the write.
        frames.emplace_back(method, std::move(picture));
    }
    return write_crops_sheet(frames, out / (stem + "_crops.png"), stem, err);
}

std::expected<void, Error> write_crops_sheet(std::span<const std::pair<SpriteMethod, PixelImage>> frames,
                                             const std::filesystem::path& path, std::string_view stem,
                                             std::ostream& err) {
    if (frames.empty()) {
        // A sheet of no rows would be a PNG 0 pixels high.
        err << fmt::format("{}: no method recomposed the frame, so there is no crops sheet\n", stem);
        err.flush();
        // Having nothing to show counts as success, and no file is written.
        return {};
    }
    return write_sheet_png(crops_sheet(frames), path);
}

}  // namespace vantrel::tools::hud_upscale
