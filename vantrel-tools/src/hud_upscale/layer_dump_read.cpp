/*
 * Turns a text dump into slots, palettes, fans and a canvas, and a binary PPM into a size and RGB
 * bytes. The dump parser goes line by line, splits each line at blanks and chooses a branch by the
 * first word; the first bad line ends the parse with an error. Checks that compare lines with each
 * other wait until the whole text is read, since the canvas line may stand anywhere. Two path
 * helpers derive a display stem and the world picture's path from the dump's own path.
 */
#include "hud_upscale/recompose.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "data/line_fields.hpp"
#include "vantrel/base/parse_number.hpp"
#include "vantrel/formats/text_decode.hpp"

// The readers of what a layer-dump shot leaves: the dump's text and its world picture. Both
// come from files the user names, so every size is checked before it is used.

namespace vantrel::tools::hud_upscale {

std::expected<std::int64_t, Error> dump_field(std::span<const std::string_view> fields, std::string_view line,
                                              std::size_t n) {
    return line_number_field(fields, line, n);
}

namespace {

constexpr std::string_view kBlanks = " \t\v\f\r";

// Runs of blanks count as one separator, and blanks at either end yield no empty field. The fields
// are views into the line, so its text has to outlive them.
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

// Keeps a slot line's text until the canvas size is known, so that a late error can still quote
// it.
struct SlotLine {
    std::size_t slot = 0;
    std::string line;
};

// Evaluates the expression, returns its error from the enclosing function, or else declares the
// named variable with the value. It expands to several statements and two declarations, so it
// needs a braced block and a name not yet used there.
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
        // The last line counts even without a newline at its end.
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        // The splitter would drop the carriage return anyway; removing it here keeps it out of
        // quoted error lines.
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::vector<std::string_view> fields = split_fields(line);
        if (fields.empty() || fields[0].starts_with('#')) continue;
        const std::string_view kind = fields[0];
        const auto field = [&](std::size_t n) { return dump_field(fields, line, n); };
        if (kind == "canvas") {
            // Width and height stay 64-bit for now, so that a size beyond 32 bits gets the canvas
            // message below and not the general range error.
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
            // A second canvas line replaces the first. A scale of 0 gets this far and is refused
            // after the loop.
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
            // The index is taken before the slot is added, so it is the position the slot is about
            // to get. Swapping these two lines would make it point one too far.
            slot_lines.push_back({dump.slots.size(), std::string(line)});
            dump.slots.push_back(slot);
        } else if (kind == "palette") {
            VANTREL_HUD_TRY(index, narrowed<std::uint8_t>(field(1)));
            // 258 fields are the word, the palette number and 256 colours. The count has to be
            // checked before the loop below indexes the fields directly; a line of 257 fields is
            // reported as having 255 colours.
            if (fields.size() != 258)
                return std::unexpected(Error(fmt::format("palette {}: {} colours", index, fields.size() - 2)));
            Palette colours{};
            for (std::size_t i = 0; i < 256; ++i) {
                VANTREL_HUD_TRY(colour, hex_field(fields[2 + i]));
                colours[i] = colour;
            }
            dump.palettes[index] = colours;
        } else if (kind == "fan") {
            // Two or three fields mean that the colour at position 3 is missing. This test keeps
            // the direct access to that field below within the line.
            if (fields.size() == 2 || fields.size() == 3) return std::unexpected(Error("fan colour"));
            DumpFan fan;
            VANTREL_HUD_TRY(shift, narrowed<std::int32_t>(field(1)));
            fan.shift = shift;
            VANTREL_HUD_TRY(argb, hex_field(fields[3]));
            fan.argb = argb;
            // What follows the colour has to be x and y pairs. Eight fields leave four numbers,
            // which make two points; seven leave three and are refused; exactly four give a fan
            // without points.
            if (fields.size() > 4 && (fields.size() - 4) % 2 != 0)
                return std::unexpected(Error(fmt::format("short line: {}", line)));
            for (std::size_t i = 4; i + 1 < fields.size(); i += 2) {
                VANTREL_HUD_TRY(px, narrowed<std::int32_t>(field(i)));
                VANTREL_HUD_TRY(py, narrowed<std::int32_t>(field(i + 1)));
                fan.points.emplace_back(px, py);
            }
            dump.fans.push_back(std::move(fan));
        } else {
            // Unknown words are errors and are not skipped, so a new kind of line needs its own
            // branch here before a dump can contain it.
            return std::unexpected(Error(fmt::format("unknown dump line: {}", line)));
        }
    }
    // A zero scale is reported like a missing canvas line. This has to come before the side
    // calculation, which divides by the scale.
    if (!dump.canvas || dump.canvas->scale == 0) return std::unexpected(Error("dump has no canvas line"));
    // Sizes that would exhaust memory are refused before anything is drawn: the ×4 layer
    // canvas, and slot cuts larger than the canvas they are drawn on.
    const DumpCanvas& canvas = *dump.canvas;
    const std::uint64_t wide = layer_canvas_side(canvas.width, 4, canvas.scale);
    const std::uint64_t high = layer_canvas_side(canvas.height, 4, canvas.scale);
    // A positive canvas can still round to nothing: side 1 at scale 16 gives 0.25, which becomes
    // 0.
    if (wide < 1 || high < 1)
        return std::unexpected(Error(fmt::format("canvas smaller than a pixel at x4: {}", canvas_line)));
    if (wide > kMaxLayerCanvas || high > kMaxLayerCanvas)
        return std::unexpected(
            Error(fmt::format("canvas larger than {} pixels a side at x4: {}", kMaxLayerCanvas, canvas_line)));
    for (const SlotLine& s : slot_lines) {
        const TileRect& rect = dump.slots[s.slot].rect;
        // Cells are 16 pixels wide and high. On a canvas 320 pixels wide, 20 cells fit and 21 are
        // refused, as 336 is more than 320. The product is taken in 64 bits because 16 times a
        // large 32-bit width would overflow.
        if (16 * std::int64_t{rect.width} > canvas.width || 16 * std::int64_t{rect.height} > canvas.height)
            return std::unexpected(Error(fmt::format("slot rectangle larger than the canvas: {}", s.line)));
    }
    return dump;
}

#undef VANTREL_HUD_TRY

std::uint64_t layer_canvas_side(std::uint64_t side, std::uint32_t f, std::uint32_t scale) {
    // Scales a side by f / scale and rounds halves away from zero: side 101 with f = 4 and scale =
    // 8 gives 50.5 and so 51. The scale must not be 0.
    return static_cast<std::uint64_t>(std::round(static_cast<double>(side) * (double(f) / scale)));
}

std::expected<WorldPicture, Error> parse_world_ppm(std::span<const std::uint8_t> bytes, std::string_view name) {
    const auto is_space = [](std::uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f'; };
    std::array<std::string_view, 4> header;
    std::size_t at = 0;
    // Reads the magic, width, height and maximum value, each ended by white space or the end of
    // the data. Position `at` is left on the byte just after the fourth field.
    for (std::string_view& field : header) {
        while (at < bytes.size() && is_space(bytes[at])) ++at;
        const std::size_t begin = at;
        while (at < bytes.size() && !is_space(bytes[at])) ++at;
        if (at == begin) return std::unexpected(Error(fmt::format("{}: truncated header", name)));
        field = std::string_view(reinterpret_cast<const char*>(bytes.data()) + begin, at - begin);
    }
    // A maximum of 255 means one byte a sample, which the three bytes a pixel below rely on.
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
    // The pixel start was capped at the file size, so this subtraction cannot go below zero even
    // if the file ends right after the header. Bytes beyond the needed ones are ignored.
    if (bytes.size() - data < needed) return std::unexpected(Error(fmt::format("{}: short pixel data", name)));
    // A zero width or height needs no bytes and so passes the length check; it is refused here.
    if (needed == 0) return std::unexpected(Error(fmt::format("{}: the picture is empty", name)));
    WorldPicture picture{*width, *height, {}};
    picture.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(data),
                       bytes.begin() + static_cast<std::ptrdiff_t>(data + needed));
    return picture;
}

std::string dump_stem(const std::filesystem::path& dump) {
    const std::string name = dump.filename().string();
    // A path without a file name, or a name that is not valid UTF-8, becomes "frame", so the
    // result is always valid UTF-8 text.
    if (name.empty() || decode_utf8(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())).had_errors)
        return "frame";
    constexpr std::string_view kEnding = ".layer.txt";
    // "shot.layer.txt" becomes "shot", while a name with another ending, such as "shot.txt", is
    // returned whole.
    if (name.ends_with(kEnding)) return name.substr(0, name.size() - kEnding.size());
    return name;
}

std::filesystem::path world_picture_path(const std::filesystem::path& dump) {
    using Native = std::filesystem::path::string_type;
    // Works on the platform's own string type, so a name that is not valid UTF-8 still leads to
    // the file beside the dump, where the stem above would fall back to "frame".
    Native name = dump.filename().native();
    const Native ending = std::filesystem::path(".layer.txt").native();
    if (name.empty()) name = std::filesystem::path("frame").native();
    else if (name.ends_with(ending)) name.resize(name.size() - ending.size());
    // "a/shot.layer.txt" leads to "a/shot.world.ppm". Without the usual ending the suffix is added
    // to the whole name, so "shot.txt" gives "shot.txt.world.ppm".
    return dump.parent_path() / std::filesystem::path(name + std::filesystem::path(".world.ppm").native());
}

}  // namespace vantrel::tools::hud_upscale
