#include "hud_upscale/recompose.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "data/line_fields.hpp"
#include "hud_upscale/caption_font.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/base/parse_number.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace vantrel::tools::hud_upscale {

std::expected<std::int64_t, Error> dump_field(std::span<const std::string_view> fields, std::string_view line,
                                              std::size_t n) {
    return line_number_field(fields, line, n);
}

namespace {

constexpr std::string_view kBlanks = " \t\v\f\r";

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = line.find_first_not_of(kBlanks);
    while (i != std::string_view::npos) {
        const std::size_t end = line.find_first_of(kBlanks, i);
        fields.push_back(line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
        i = end == std::string_view::npos ? end : line.find_first_not_of(kBlanks, end);
    }
    return fields;
}

template <class T>
std::expected<T, Error> narrowed(std::expected<std::int64_t, Error> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value > std::int64_t{std::numeric_limits<T>::max()})
        return std::unexpected(Error("number too large to fit in target type"));
    if (*value < std::int64_t{std::numeric_limits<T>::min()})
        return std::unexpected(Error("number too small to fit in target type"));
    return static_cast<T>(*value);
}

std::expected<std::uint32_t, Error> hex_field(std::string_view field) {
    auto value = parse_int<std::uint32_t>(field, 16);
    if (!value) return std::unexpected(Error(value.error()));
    return *value;
}

// Half away from zero.
std::int64_t round_half_away(double v) { return static_cast<std::int64_t>(std::round(v)); }

std::uint64_t layer_side(std::uint64_t side, double r) {
    return static_cast<std::uint64_t>(std::round(static_cast<double>(side) * r));
}

struct SlotLine {
    std::size_t slot = 0;
    std::string line;
};

#define VANTREL_HUD_TRY(var, expr)                                         \
    auto var##_result = (expr);                                       \
    if (!var##_result) return std::unexpected(std::move(var##_result.error())); \
    auto var = *var##_result

}  // namespace

std::expected<LayerDump, Error> parse_layer_dump(std::string_view text) {
    LayerDump dump;
    std::string canvas_line;
    std::vector<SlotLine> slot_lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::vector<std::string_view> fields = split_fields(line);
        if (fields.empty() || fields[0].starts_with('#')) continue;
        const std::string_view kind = fields[0];
        const auto field = [&](std::size_t n) { return dump_field(fields, line, n); };
        if (kind == "canvas") {
            VANTREL_HUD_TRY(width, field(1));
            VANTREL_HUD_TRY(height, field(2));
            VANTREL_HUD_TRY(scale, narrowed<std::uint32_t>(field(4)));
            VANTREL_HUD_TRY(shake_x, narrowed<std::int32_t>(field(8)));
            VANTREL_HUD_TRY(shake_y, narrowed<std::int32_t>(field(9)));
            // A size of 0 would divide the fit by zero; the writer never gives one.
            if (width < 1 || height < 1)
                return std::unexpected(Error(fmt::format("canvas size not positive: {}", line)));
            if (width > std::int64_t{std::numeric_limits<std::uint32_t>::max()} ||
                height > std::int64_t{std::numeric_limits<std::uint32_t>::max()})
                return std::unexpected(Error(fmt::format("canvas larger than {} pixels a side at x4: {}",
                                                         kMaxLayerCanvas, line)));
            dump.canvas = DumpCanvas{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), scale};
            dump.shake_x = shake_x;
            dump.shake_y = shake_y;
            canvas_line = line;
        } else if (kind == "widgets") {
            VANTREL_HUD_TRY(count, field(1));
            dump.widgets = count;
        } else if (kind == "slot") {
            DumpSlot slot;
            VANTREL_HUD_TRY(tbl, narrowed<std::uint16_t>(field(3)));
            VANTREL_HUD_TRY(x, narrowed<std::int32_t>(field(5)));
            VANTREL_HUD_TRY(y, narrowed<std::int32_t>(field(7)));
            VANTREL_HUD_TRY(rx, narrowed<std::int32_t>(field(9)));
            VANTREL_HUD_TRY(ry, narrowed<std::int32_t>(field(10)));
            VANTREL_HUD_TRY(rw, narrowed<std::int32_t>(field(11)));
            VANTREL_HUD_TRY(rh, narrowed<std::int32_t>(field(12)));
            VANTREL_HUD_TRY(pal, narrowed<std::uint8_t>(field(14)));
            VANTREL_HUD_TRY(shift, narrowed<std::int32_t>(field(18)));
            slot = DumpSlot{tbl, x, y, TileRect{rx, ry, rw, rh}, pal, shift};
            slot_lines.push_back({dump.slots.size(), std::string(line)});
            dump.slots.push_back(slot);
        } else if (kind == "palette") {
            VANTREL_HUD_TRY(index, narrowed<std::uint8_t>(field(1)));
            if (fields.size() != 258)
                return std::unexpected(Error(fmt::format("palette {}: {} colours", index, fields.size() - 2)));
            Palette colours{};
            for (std::size_t i = 0; i < 256; ++i) {
                VANTREL_HUD_TRY(colour, hex_field(fields[2 + i]));
                colours[i] = colour;
            }
            dump.palettes[index] = colours;
        } else if (kind == "fan") {
            if (fields.size() == 2 || fields.size() == 3) return std::unexpected(Error("fan colour"));
            DumpFan fan;
            VANTREL_HUD_TRY(shift, narrowed<std::int32_t>(field(1)));
            fan.shift = shift;
            VANTREL_HUD_TRY(argb, hex_field(fields[3]));
            fan.argb = argb;
            if (fields.size() > 4 && (fields.size() - 4) % 2 != 0)
                return std::unexpected(Error(fmt::format("short line: {}", line)));
            for (std::size_t i = 4; i + 1 < fields.size(); i += 2) {
                VANTREL_HUD_TRY(px, narrowed<std::int32_t>(field(i)));
                VANTREL_HUD_TRY(py, narrowed<std::int32_t>(field(i + 1)));
                fan.points.emplace_back(px, py);
            }
            dump.fans.push_back(std::move(fan));
        } else {
            return std::unexpected(Error(fmt::format("unknown dump line: {}", line)));
        }
    }
    if (!dump.canvas || dump.canvas->scale == 0) return std::unexpected(Error("dump has no canvas line"));
    // Sizes that would exhaust memory are refused before anything is drawn: the ×4 layer
    // canvas, and slot cuts larger than the canvas they are drawn on.
    const DumpCanvas& canvas = *dump.canvas;
    const double r = 4.0 / canvas.scale;
    if (layer_side(canvas.width, r) < 1 || layer_side(canvas.height, r) < 1)
        return std::unexpected(Error(fmt::format("canvas smaller than a pixel at x4: {}", canvas_line)));
    if (layer_side(canvas.width, r) > kMaxLayerCanvas || layer_side(canvas.height, r) > kMaxLayerCanvas)
        return std::unexpected(
            Error(fmt::format("canvas larger than {} pixels a side at x4: {}", kMaxLayerCanvas, canvas_line)));
    for (const SlotLine& s : slot_lines) {
        const TileRect& rect = dump.slots[s.slot].rect;
        if (16 * std::int64_t{rect.width} > canvas.width || 16 * std::int64_t{rect.height} > canvas.height)
            return std::unexpected(Error(fmt::format("slot rectangle larger than the canvas: {}", s.line)));
    }
    return dump;
}

#undef VANTREL_HUD_TRY

std::expected<WorldPicture, Error> parse_world_ppm(std::span<const std::uint8_t> bytes, std::string_view name) {
    const auto is_space = [](std::uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f'; };
    std::array<std::string_view, 4> header;
    std::size_t at = 0;
    for (std::string_view& field : header) {
        while (at < bytes.size() && is_space(bytes[at])) ++at;
        const std::size_t begin = at;
        while (at < bytes.size() && !is_space(bytes[at])) ++at;
        if (at == begin) return std::unexpected(Error(fmt::format("{}: truncated header", name)));
        field = std::string_view(reinterpret_cast<const char*>(bytes.data()) + begin, at - begin);
    }
    if (header[0] != "P6" || header[3] != "255")
        return std::unexpected(Error(fmt::format("{}: not an 8-bit P6 PPM", name)));
    auto width = parse_int<std::uint32_t>(header[1]);
    if (!width) return std::unexpected(Error(width.error()));
    auto height = parse_int<std::uint32_t>(header[2]);
    if (!height) return std::unexpected(Error(height.error()));
    // The pixels start one byte after "255"; their size is checked against what the file
    // holds before anything is allocated for them.
    const std::uint64_t data = std::min<std::uint64_t>(at + 1, bytes.size());
    const std::uint64_t needed = std::uint64_t{*width} * *height * 3;
    if (bytes.size() - data < needed) return std::unexpected(Error(fmt::format("{}: short pixel data", name)));
    if (needed == 0) return std::unexpected(Error(fmt::format("{}: the picture is empty", name)));
    WorldPicture picture{*width, *height, {}};
    picture.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(data),
                       bytes.begin() + static_cast<std::ptrdiff_t>(data + needed));
    return picture;
}

std::string dump_stem(const std::filesystem::path& dump) {
    const std::string name = dump.filename().string();
    if (name.empty() || decode_utf8(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())).had_errors)
        return "frame";
    constexpr std::string_view kEnding = ".layer.txt";
    if (name.ends_with(kEnding)) return name.substr(0, name.size() - kEnding.size());
    return name;
}

std::vector<std::pair<double, double>> fan_points_to_canvas(const DumpFan& fan, std::int32_t shake_x,
                                                            std::int32_t shake_y, std::uint32_t f, double r) {
    std::vector<std::pair<double, double>> points;
    points.reserve(fan.points.size());
    for (const auto& [px, py] : fan.points)
        points.emplace_back(fan.shift * r + (double(shake_x) + px) * f, (double(shake_y) + py) * f);
    return points;
}

namespace {

void fill_triangle(PixelImage& canvas, std::pair<double, double> p0, std::pair<double, double> p1,
                   std::pair<double, double> p2, std::uint32_t word) {
    const auto [x0, y0] = p0;
    const auto [x1, y1] = p1;
    const auto [x2, y2] = p2;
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
            if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0))
                canvas.pixels[static_cast<std::size_t>(y) * canvas.width + static_cast<std::size_t>(x)] = word;
        }
    }
}

}  // namespace

void fill_fan(PixelImage& canvas, std::span<const std::pair<double, double>> points, std::uint32_t argb) {
    if (points.size() < 3) return;
    const std::uint32_t word = rgba_word(static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                                         static_cast<std::uint8_t>(argb), 255);
    for (std::size_t i = 1; i + 1 < points.size(); ++i) fill_triangle(canvas, points[0], points[i], points[i + 1], word);
}

PixelImage draw_layer_canvas(const LayerDump& dump, std::span<const PixelImage> sprites, std::uint32_t f) {
    if (sprites.size() != dump.slots.size()) std::abort();
    const DumpCanvas& c = *dump.canvas;
    const double r = double(f) / c.scale;
    PixelImage canvas = PixelImage::filled(static_cast<std::uint32_t>(layer_side(c.width, r)),
                                           static_cast<std::uint32_t>(layer_side(c.height, r)), 0);
    for (std::size_t i = 0; i < dump.slots.size(); ++i) {
        const DumpSlot& slot = dump.slots[i];
        const PixelImage& sprite = sprites[i];
        const std::int64_t x0 = round_half_away(slot.shift * r) + std::int64_t{f} * (std::int64_t{slot.x} + dump.shake_x);
        const std::int64_t y0 = std::int64_t{f} * (std::int64_t{slot.y} + dump.shake_y);
        for (std::int64_t row = 0; row < sprite.height; ++row) {
            const std::int64_t y = y0 + row;
            if (y < 0 || y >= canvas.height) continue;
            for (std::int64_t col = 0; col < sprite.width; ++col) {
                const std::int64_t x = x0 + col;
                if (x < 0 || x >= canvas.width) continue;
                const std::uint32_t word = sprite.pixels[static_cast<std::size_t>(row) * sprite.width + col];
                if ((word >> 24) < 128) continue;
                canvas.pixels[static_cast<std::size_t>(y) * canvas.width + static_cast<std::size_t>(x)] =
                    (word & 0x00FFFFFFu) | 0xFF000000u;
            }
        }
    }
    for (const DumpFan& fan : dump.fans) fill_fan(canvas, fan_points_to_canvas(fan, dump.shake_x, dump.shake_y, f, r), fan.argb);
    return canvas;
}

namespace {

// The layer fitted over the world picture and blended in linear light, single precision.
PixelImage blend_over_world(const WorldPicture& world, const PixelImage& layer) {
    const double q = std::min(double(world.width) / layer.width, double(world.height) / layer.height);
    const auto wf = static_cast<std::uint32_t>(std::round(layer.width * q));
    const auto hf = static_cast<std::uint32_t>(std::round(layer.height * q));
    const std::vector<LinearPixel> fitted = resample_sharp_bilinear(layer, wf, hf);
    const std::int64_t ox = world.width > wf ? (world.width - wf) / 2 : 0;
    const std::int64_t oy = world.height > hf ? (world.height - hf) / 2 : 0;
    const auto& lin = srgb_to_linear_table();
    PixelImage out{world.width, world.height, std::vector<std::uint32_t>(std::size_t{world.width} * world.height)};
    for (std::int64_t y = 0; y < world.height; ++y) {
        for (std::int64_t x = 0; x < world.width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * world.width + static_cast<std::size_t>(x);
            float c[3] = {lin[world.rgb[at * 3]], lin[world.rgb[at * 3 + 1]], lin[world.rgb[at * 3 + 2]]};
            const std::int64_t lx = x - ox, ly = y - oy;
            if (lx >= 0 && ly >= 0 && lx < wf && ly < hf) {
                const LinearPixel& l = fitted[static_cast<std::size_t>(ly) * wf + static_cast<std::size_t>(lx)];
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

PixelImage crops_sheet(std::span<const std::pair<SpriteMethod, PixelImage>> frames) {
    if (frames.empty()) return {};
    const std::int64_t w = frames[0].second.width, h = frames[0].second.height;
    struct Region {
        std::int64_t x, y, width, height;
    };
    const std::array<Region, 4> regions = {{{0, 0, 3 * w / 10, 113 * h / 480},
                                            {7 * w / 10, 0, 3 * w / 10, 113 * h / 480},
                                            {0, 11 * h / 16, w / 5, 5 * h / 16},
                                            {3 * w / 10, 11 * h / 16, 2 * w / 5, 5 * h / 16}}};
    const std::int64_t row_height = std::max(113 * h / 480, 5 * h / 16) + 39;
    const std::int64_t sheet_width = 3 * w / 10 + 3 * w / 10 + w / 5 + 2 * w / 5 + 60;
    PixelImage sheet = PixelImage::filled(static_cast<std::uint32_t>(sheet_width),
                                          static_cast<std::uint32_t>(row_height * std::int64_t(frames.size())),
                                          rgba_word(28, 31, 36, 255));
    for (std::size_t j = 0; j < frames.size(); ++j) {
        const auto& [method, picture] = frames[j];
        const std::int64_t top = std::int64_t(j) * row_height;
        draw_caption_text(sheet, 12, top + 12, j == 0 ? method.caption() + " (THE GAME NOW)" : method.caption());
        std::int64_t x = 12;
        for (const Region& region : regions) {
            PixelImage cut{static_cast<std::uint32_t>(region.width), static_cast<std::uint32_t>(region.height), {}};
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

std::expected<void, Error> recompose_frame(const std::filesystem::path& dump_path, const HudArt& art,
                                           const std::filesystem::path& out, const ExternalTools& tools,
                                           bool allow_external, std::ostream& err) {
    auto text = read_whole_file(dump_path);
    if (!text) return std::unexpected(std::move(text.error()).context(path_text(dump_path)));
    auto dump = parse_layer_dump(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!dump) return std::unexpected(std::move(dump.error()));
    if (dump->widgets != 0) {
        err << fmt::format("{}: {} text widgets are not recomposed (shoot with --lang ja)\n", path_text(dump_path),
                           dump->widgets);
        err.flush();
    }
    const std::string stem = dump_stem(dump_path);
    const std::filesystem::path world_path = dump_path.parent_path() / (stem + ".world.ppm");
    auto world_bytes = read_whole_file(world_path);
    if (!world_bytes) return std::unexpected(std::move(world_bytes.error()).context(path_text(world_path)));
    auto world = parse_world_ppm(*world_bytes, path_text(world_path));
    if (!world) return std::unexpected(std::move(world.error()));
    world_bytes->clear();
    world_bytes->shrink_to_fit();

    std::vector<IndexedSprite> sprites;
    sprites.reserve(dump->slots.size());
    for (const DumpSlot& slot : dump->slots) {
        auto sprite = dump_slot_sprite(art, dump->palettes, slot.tbl, slot.pal, slot.rect);
        if (!sprite) return std::unexpected(std::move(sprite.error()));
        sprites.push_back(std::move(*sprite));
    }
    const std::filesystem::path frames_folder = out / "frames";
    std::error_code ec;
    std::filesystem::create_directories(frames_folder, ec);
    if (ec) return std::unexpected(system_error(ec));

    std::vector<std::pair<SpriteMethod, PixelImage>> frames;
    for (const SpriteMethod& method : methods_x4()) {
        if (method.kind == SpriteMethod::Kind::SharpBilinear) continue;
        if (method.external() && !allow_external) continue;
        auto upscaled = apply_sprite_method(sprites, method, tools);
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
        frames.emplace_back(method, std::move(picture));
    }
    if (frames.empty()) {
        // A sheet of no rows would be a PNG 0 pixels high.
        err << fmt::format("{}: no method recomposed the frame, so there is no crops sheet\n", stem);
        err.flush();
        return {};
    }
    return write_sheet_png(crops_sheet(frames), out / (stem + "_crops.png"));
}

}  // namespace vantrel::tools::hud_upscale
