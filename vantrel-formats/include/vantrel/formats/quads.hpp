#pragma once
// The route scene's flat elements as screen-space quads in the 640 × 480 design space: the
// backdrops, the screen panels, texture corners turned into page texels, and the model
// instances of route placements. Every operation is pure.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/formats/route.hpp"
#include "vantrel/formats/scene_tables.hpp"
#include "vantrel/formats/scenery.hpp"
#include "vantrel/formats/track.hpp"

namespace vantrel {

using QuadPoints = std::array<std::array<float, 2>, 4>;

// Corners 0 and 3 form the left side, 1 and 2 the right; edges 0–1 and 3–2 top and bottom.
struct ScreenQuad {
    QuadPoints corners{};
    bool operator==(const ScreenQuad&) const = default;
};

struct ViewRect {
    float centre_x = 248.0f;
    float centre_y = 226.0f;
    float half_width = 0;  // aspect × 348 / 2.1505375
    float half_height = 174.0f;
    float scale_x = 0;
    float scale_y = 0;
};

struct TexturedQuad {
    QuadPoints corners{};
    QuadPoints uv{};
    std::int16_t page_row = 0;
    std::int16_t depth = 0;
    bool operator==(const TexturedQuad&) const = default;
};

inline constexpr std::uint8_t kPlacementPlain = 0;
inline constexpr std::uint8_t kPlacementAnimated = 1;
inline constexpr std::uint8_t kPlacementHidden = 2;

struct PlacementInstance {
    std::uint32_t model = 0;
    Vec3 x_axis, y_axis, z_axis;  // a rotation about the vertical axis
    Vec3 translation;
    std::uint16_t index = 0;
    std::uint8_t state = kPlacementHidden;
};

// Moves the corners on the leftmost x to `lo` and those on the rightmost to `hi`, cutting their
// texture coordinates in proportion along the edge they share a y with.
void stretch_quad(ScreenQuad& quad, QuadPoints& uv, float lo, float hi);
ScreenQuad texture_quad(const CornerBlock& corners, float lo, float hi);

// A texture corner (u, v) in 8.8 fixed point over the texture page.
struct TexCorner {
    std::int16_t u = 0, v = 0;
};
struct PixelCorner {
    std::uint16_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PixelCorner&) const = default;
};
struct PixelRect {
    std::array<PixelCorner, 4> corners{};
    std::int16_t page_row = 0;
};
// `page_rect`: left, top, width − 1 and height of the model's page entry. None with fewer than
// four corners.
std::optional<PixelRect> quad_pixel_rect(std::span<const TexCorner> model_corners,
                                         const std::array<std::uint8_t, 4>& page_rect,
                                         std::int16_t page_row);

// Insets the corners by one texel, then bit 2 of `orientation` reverses them and bits 0 and 1
// rotate them left.
CornerBlock orient_quad(const CornerBlock& corners, std::uint8_t orientation);

// Panel 1 or 2 of the scene tables as seen from `frame`; none for any other panel or when a
// corner is not in front of the camera.
std::optional<TexturedQuad> project_quad(const SceneTables& tables, std::uint32_t panel,
                                         const PoseFrame& frame, const ViewRect& view, bool snap);

// The distant billboard of a scenery sample over the horizontal range (lo, hi): one widened
// quad, or tiles repeated across the range with every odd one mirrored. Anything but a distant
// billboard gives nothing.
std::vector<TexturedQuad> billboard_quad(const SceneTables& tables, const SceneryOverlay& overlay,
                                         std::int16_t view_row, float lo, float hi);

// One entry of the scene's billboard list as a panorama draws it.
struct BillboardObject {
    std::int32_t height = 0;  // texels; 0 draws nothing
    std::int32_t width = 0;
    std::int32_t repeats = 0;  // around the full circle
    std::int32_t offset = 0;   // vertical, in texels
    std::uint32_t word = 0;    // bits 8-31: scroll offset in 8.8; bits 0-7: orientation
};

// A strip of one picture around the horizon, scrolled by the camera's heading.
std::vector<TexturedQuad> panorama_quads(const BillboardObject& object, const QuadRecord& corners,
                                         const PoseFrame& frame, const ViewRect& view, bool snap);

// A texture quad as a horizon band takes it: four corners (u, v) in 8.8 fixed point over the
// page, in corner order, and the page number.
struct BandTexture {
    std::array<std::int16_t, 8> corners{};
    std::uint16_t page = 0;
};

// One tile of a horizon band: corners 0 to 3 as (x, y) in design pixels, the texture pair of
// each corner (a texture value / 256), the page and the depth (always 0x7FF0).
struct BandRecord {
    QuadPoints corners{};
    QuadPoints uv{};
    std::uint16_t page = 0;
    std::uint16_t depth = 0;
    bool operator==(const BandRecord&) const = default;
};

inline constexpr std::uint16_t kBandDepth = 0x7FF0;

// A scene object's horizon band laid out for the camera `frame` (origin the eye; right, up and
// forward the rows for screen x, screen y and depth): one record per tile index from the
// range's start to its end, in ascending order, each tile overlapping the next by 1.2 pixels.
// With `snap` the corners are cut to whole pixels. Empty for a camera with no roll axis
// (right.y and up.y both 0) or an object of height 0.
std::vector<BandRecord> billboard_view_frame(const BillboardObject& object, const BandTexture& texture,
                                             const PoseFrame& frame, const ViewRect& view, bool snap);

// The corner block read as 8.8 fixed point.
QuadPoints quad_corners_8_8(const CornerBlock& corners);

PlacementInstance placement_instance(const Route& route, const SceneTables& tables,
                                     std::uint32_t scene_index, std::int64_t position,
                                     std::size_t index);

}  // namespace vantrel
