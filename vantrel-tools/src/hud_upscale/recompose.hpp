#pragma once
// A game shot recomposed with each ×4 sprite method: the shot's layer dump and world picture
// read back, every slot's sprite cut from the game's art and upscaled, the 2D layer redrawn at
// four times the design size, fitted over the world picture in linear light, one picture per
// method, and a sheet of four HUD regions of every method side by side.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hud_upscale/hud_groups.hpp"
#include "hud_upscale/sprite_methods.hpp"
#include "vantrel/base/error.hpp"

namespace vantrel::tools::hud_upscale {

struct DumpSlot {
    std::uint16_t tbl = 0;
    std::int32_t x = 0, y = 0;
    TileRect rect;
    std::uint8_t pal = 0;
    std::int32_t shift = 0;
};

struct DumpFan {
    std::int32_t shift = 0;
    std::uint32_t argb = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> points;
};

struct DumpCanvas {
    std::uint32_t width = 0, height = 0, scale = 0;
};

struct LayerDump {
    std::optional<DumpCanvas> canvas;  // the last "canvas" line
    std::int32_t shake_x = 0, shake_y = 0;
    std::int64_t widgets = 0;
    std::vector<DumpSlot> slots;
    std::map<std::uint8_t, Palette> palettes;
    std::vector<DumpFan> fans;
};

// A layer canvas wider or higher than this at ×4 is refused.
inline constexpr std::uint64_t kMaxLayerCanvas = 16384;

// Field n of a dump line as a signed 64-bit number ("short line: {}", "bad number in: {}").
std::expected<std::int64_t, Error> dump_field(std::span<const std::string_view> fields, std::string_view line,
                                              std::size_t n);

// The text of a layer dump, checked as far as it can be without the art.
std::expected<LayerDump, Error> parse_layer_dump(std::string_view text);

struct WorldPicture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};
// A binary P6 PPM with maxval 255; `name` is the path the messages give.
std::expected<WorldPicture, Error> parse_world_ppm(std::span<const std::uint8_t> bytes, std::string_view name);

// round(side × f / scale): a side of the layer canvas at method scale f.
std::uint64_t layer_canvas_side(std::uint64_t side, std::uint32_t f, std::uint32_t scale);

// The dump's file name without ".layer.txt"; "frame" when it has no usable name.
std::string dump_stem(const std::filesystem::path& dump);
// The world picture beside the dump: its own file name, as the system holds it, with
// ".layer.txt" replaced by ".world.ppm" (or ".world.ppm" appended). A name that is not text
// still names its own picture, not one of the stem "frame".
std::filesystem::path world_picture_path(const std::filesystem::path& dump);

// The fan's points in layer-canvas pixels at method scale f with r = f / dump scale.
std::vector<std::pair<double, double>> fan_points_to_canvas(const DumpFan& fan, std::int32_t shake_x,
                                                            std::int32_t shake_y, std::uint32_t f, double r);

// The 2D layer at method scale f: the slots' upscaled sprites (one per slot, in order), then
// the fans.
PixelImage draw_layer_canvas(const LayerDump& dump, std::span<const PixelImage> sprites, std::uint32_t f);

// Fills the triangles (P0, Pi, Pi+1) with the fan's colour, opaque.
void fill_fan(PixelImage& canvas, std::span<const std::pair<double, double>> points, std::uint32_t argb);

// A shot's layer dump and world picture, read and checked before any work starts.
struct FrameInputs {
    std::string stem;
    LayerDump dump;
    WorldPicture world;
};
// The dump at `dump` and the world picture beside it; the dump's widgets that will not be
// recomposed are said on `err`.
std::expected<FrameInputs, Error> read_frame_inputs(const std::filesystem::path& dump, std::ostream& err);

// The recomposed frames and the crops sheet in `out`; the first error ends it. Progress and
// skipped methods go to `err`.
std::expected<void, Error> recompose_frame(const FrameInputs& inputs, const HudArt& art,
                                           const std::filesystem::path& out, const ExternalTools& tools,
                                           bool allow_external, std::ostream& err);

// The crops sheet of the recomposed frames (one row per method, the first "THE GAME NOW").
PixelImage crops_sheet(std::span<const std::pair<SpriteMethod, PixelImage>> frames);
// Writes it, or, with no frame, says on `err` that there is none.
std::expected<void, Error> write_crops_sheet(std::span<const std::pair<SpriteMethod, PixelImage>> frames,
                                             const std::filesystem::path& path, std::string_view stem,
                                             std::ostream& err);

}  // namespace vantrel::tools::hud_upscale
